// Opening the user's browser on the program's own loopback address. The
// launcher is started directly (no shell), its output is discarded, and a
// task of its own waits for it so that it never lingers as a finished child.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "base/strings.h"

extern char** environ;

namespace app {

namespace {

constexpr std::string_view kLoopbackNames[] = {"::1", "127.0.0.1", "localhost"};
constexpr std::string_view kLinuxLaunchers[] = {"xdg-open", "wslview"};
constexpr std::string_view kWSLRundll = "/mnt/c/Windows/System32/rundll32.exe";
constexpr std::string_view kFileProtocolHandler = "url.dll,FileProtocolHandler";

const base::Error kRefused{"browser: only http(s) loopback URLs may be opened"};

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool exists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

std::string systemName() { return "linux"; }

}  // namespace

base::Status validate(std::string_view url) {
  // An address with a control character does not parse.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return base::fail(kRefused);
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::fail(kRefused);
  std::string scheme = base::toLowerASCII(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return base::fail(kRefused);
  std::string_view rest = url.substr(colon + 1);
  if (!base::startsWith(rest, "//")) return base::fail(kRefused);
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return base::fail(kRefused);
  std::string_view host, port;
  if (base::startsWith(authority, "[")) {
    size_t end = authority.find(']');
    if (end == std::string_view::npos) return base::fail(kRefused);
    host = authority.substr(1, end - 1);
    std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::fail(kRefused);
      port = after.substr(1);
    }
  } else {
    size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  for (char ch : port)
    if (ch < '0' || ch > '9') return base::fail(kRefused);
  for (std::string_view name : kLoopbackNames)
    if (host == name) return {};
  return base::fail(kRefused);
}

std::string lookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return isExecutableFile(std::string(name)) ? std::string(name) : "";
  const char* path = std::getenv("PATH");
  if (!path) return {};
  for (std::string_view dir : base::split(path, ':')) {
    if (dir.empty() || dir[0] != '/') continue;  // relative entries are never trusted
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

bool isWSL() {
  std::ifstream f("/proc/sys/kernel/osrelease");
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  return base::toLowerASCII(ss.str()).find("microsoft") != std::string::npos;
}

base::Result<Launcher> launcher(std::string_view system) {
  if (system == "windows") {
    const char* root = std::getenv("SystemRoot");
    std::string dir = root && *root ? root : "C:\\Windows";
    return Launcher{dir + "\\System32\\rundll32.exe", {std::string(kFileProtocolHandler)}};
  }
  if (system == "darwin") return Launcher{"/usr/bin/open", {}};
  for (std::string_view name : kLinuxLaunchers)
    if (std::string p = lookPath(name); !p.empty()) return Launcher{p, {}};
  if (isWSL() && exists(kWSLRundll)) return Launcher{std::string(kWSLRundll), {std::string(kFileProtocolHandler)}};
  return base::fail("browser: no launcher found (install xdg-utils)");
}

base::Status Open(const base::Context& ctx, std::string_view url) {
  if (auto st = validate(url); !st) return st;
  auto l = launcher(systemName());
  if (!l) return base::fail(l.error());

  std::vector<std::string> argv{l->program};
  for (const auto& a : l->args) argv.push_back(a);
  argv.emplace_back(url);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launcher starts with default signal handling and an empty mask,
  // whatever this process blocks for its signal watch.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, l->program.c_str(), &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string why = std::strerror(rc);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return base::fail("start " + l->program + ": fork/exec " + l->program + ": " + why);
  }

  // Ends the launcher if the context ends while it still runs. The child is
  // marked reaped under the lock before it is collected, so a late kill can
  // never reach a process id that was given to someone else.
  struct Child {
    std::mutex mu;
    bool reaped = false;
  };
  auto child = std::make_shared<Child>();
  auto reg = std::make_shared<base::DoneRegistration>(ctx.onDone([child, pid] {
    std::lock_guard lk(child->mu);
    if (!child->reaped) ::kill(pid, SIGKILL);
  }));
  std::thread([child, pid, reg]() mutable {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard lk(child->mu);
      child->reaped = true;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reg.reset();
  }).detach();
  return {};
}

std::function<base::Status(const base::Context&, std::string_view)> openBrowser = Open;

}  // namespace app

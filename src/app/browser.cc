// Opening the user's browser on the program's own loopback address. The
// launcher is started directly (no shell), its output is discarded, and a
// thread of the reaper below waits for it so that it never lingers as a
// finished child.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "base/strings.h"
#include "base/thread_annotations.h"

extern char** environ;

namespace app {

namespace {

constexpr std::string_view kLoopbackNames[] = {"::1", "127.0.0.1", "localhost"};
constexpr std::string_view kLinuxLaunchers[] = {"xdg-open", "wslview"};
constexpr std::string_view kWSLRundll = "/mnt/c/Windows/System32/rundll32.exe";
constexpr std::string_view kFileProtocolHandler = "url.dll,FileProtocolHandler";

const base::Error kRefused{"browser: only http(s) loopback URLs may be opened"};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool exists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

std::string systemName() { return "linux"; }

// A launcher that was started. The context's end kills it while it still
// runs; it is marked reaped under the lock before it is collected, so that a
// late kill never reaches a process id that was given to someone else.
struct Child {
  explicit Child(pid_t p) : pid(p) {}
  void kill() EXCLUDES(mu) {
    base::MutexLock lk(mu);
    if (!reaped) ::kill(pid, SIGKILL);
  }
  // Collects the ended launcher.
  void reap() EXCLUDES(mu) {
    {
      base::MutexLock lk(mu);
      reaped = true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  const pid_t pid;
  base::Mutex mu;
  bool reaped GUARDED_BY(mu) = false;
};

// Owns the threads that wait for the launchers, one each. A thread ends
// once its launcher has ended and been collected, and is joined at the next
// launch. As the process exits, the threads still waiting stop waiting and
// all are joined: a launcher still running then (the browser itself, for
// some launchers) is left to run, and the exit never waits for it.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper r;
    return r;
  }
  ~Reaper() {
    std::list<Slot> all;
    {
      base::MutexLock lk(mu_);
      stopping_ = true;
      all.splice(all.end(), slots_);
    }
    if (stopFd_ >= 0) {
      uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
    }
    for (Slot& s : all) s.thread.join();
    if (stopFd_ >= 0) ::close(stopFd_);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // Waits for the launcher on a thread of its own, and kills it when ctx
  // ends first.
  base::Status watch(const base::Context& ctx, pid_t pid) EXCLUDES(mu_) {
    joinEnded();
    auto child = std::make_shared<Child>(pid);
    base::DoneRegistration reg = ctx.onDone([child] { child->kill(); });
    base::MutexLock lk(mu_);
    auto slot = slots_.emplace(slots_.end());
    try {
      slot->thread = std::thread([this, slot, child, reg = std::move(reg)]() mutable {
        if (waitEnd(child->pid)) child->reap();
        reg.reset();
        base::MutexLock done(mu_);
        slot->done = true;
        changed_.notify_all();
      });
    } catch (const std::system_error& e) {
      slots_.erase(slot);
      lk.unlock();
      child->kill();
      child->reap();
      return base::fail(std::string("browser: wait for the launcher: ") + e.what());
    }
    return {};
  }

  // Waits until every launcher has ended and been collected, or the time
  // has passed; whether they all have.
  bool waitIdle(base::SteadyClock::duration limit) EXCLUDES(mu_) {
    auto until = base::SteadyClock::now() + limit;
    base::MutexLock lk(mu_);
    while (busy())
      if (changed_.wait_until(mu_, until) == std::cv_status::timeout) return !busy();
    return true;
  }

 private:
  struct Slot {
    std::thread thread;
    bool done = false;
  };

  Reaper() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Waits until the launcher has ended (true) or the reaper stops (false).
  // Where the system has no process handles to wait on, the end is looked
  // for ten times a second.
  bool waitEnd(pid_t pid) EXCLUDES(mu_) {
    int pidfd = -1;
#if defined(SYS_pidfd_open)
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    bool ended = false;
    for (;;) {
      siginfo_t info{};
      int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((rc == 0 && info.si_pid == pid) || (rc != 0 && errno != EINTR)) {
        ended = true;
        break;
      }
      {
        base::MutexLock lk(mu_);
        if (stopping_) break;
      }
      pollfd fds[2] = {{stopFd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
      bool handles = stopFd_ >= 0 && pidfd >= 0;
      ::poll(fds, 2, handles ? -1 : 100);
    }
    if (pidfd >= 0) ::close(pidfd);
    return ended;
  }

  bool busy() const REQUIRES(mu_) {
    for (const Slot& s : slots_)
      if (!s.done) return true;
    return false;
  }

  // Joins the threads whose launchers have been collected.
  void joinEnded() EXCLUDES(mu_) {
    std::list<Slot> ended;
    {
      base::MutexLock lk(mu_);
      for (auto it = slots_.begin(); it != slots_.end();) {
        auto next = std::next(it);
        if (it->done) ended.splice(ended.end(), slots_, it);
        it = next;
      }
    }
    for (Slot& s : ended) s.thread.join();
  }

  const int stopFd_;  // raised when the process exits
  mutable base::Mutex mu_;
  std::condition_variable_any changed_;  // a thread is done
  std::list<Slot> slots_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
};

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
  return Reaper::get().watch(ctx, pid);
}

bool waitForLaunchers(base::SteadyClock::duration limit) { return Reaper::get().waitIdle(limit); }

std::function<base::Status(const base::Context&, std::string_view)> openBrowser = Open;

}  // namespace app

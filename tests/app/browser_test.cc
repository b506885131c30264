#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The ceiling of every wait for the launcher: each ends as soon as it
// happens; only a broken build waits this long.
constexpr milliseconds kWait{30'000};

// A FIFO the launcher stand-in writes to. The read end is open before the
// launcher starts, so the launcher's open never blocks, and the test wakes
// on each write and when the last writer closes it.
class Fifo {
 public:
  explicit Fifo(const fs::path& p) {
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
    fd_ = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << std::strerror(errno);
  }
  ~Fifo() {
    if (fd_ >= 0) close(fd_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Reads until the text holds `until` (empty: until every writer has closed
  // the FIFO) or the time is up; the text so far.
  const std::string& read(milliseconds timeout, std::string_view until = {}) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && (until.empty() || text_.find(until) == std::string::npos)) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      // Until a writer has opened it, the FIFO reports nothing; after the
      // last one closed it, it reports a hang-up.
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[256];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        text_.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        closed_ = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    return text_;
  }
  // Whether a writer opened it and every writer has closed it since.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string text_;
  bool closed_ = false;
};

TEST(Browser, Validate) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:50123/#boot=abc", true},
      {"https://[::1]:8443/", true},
      {"http://localhost/", true},
      {"HTTP://127.0.0.1:1/", true},
      {"http://127.0.0.1", true},
      {"http://example.com/", false},
      {"http://127.0.0.2:80/", false},
      {"http://192.168.1.1/", false},
      {"http://[::2]/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://127.0.0.1/", false},
      {"http://user@127.0.0.1/", false},
      {"http://user:pw@127.0.0.1:80/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1:80x/", false},
      {"127.0.0.1:80", false},
      {"http://127.0.0.1:80/\n--new-window", false},
      {"http://127.0.0.1:80/\x7f", false},
      {"", false},
  };
  for (auto [url, ok] : cases) {
    auto st = app::validate(url);
    EXPECT_EQ(st.has_value(), ok) << url;
    if (!ok) {
      EXPECT_EQ(st.error().message(), "browser: only http(s) loopback URLs may be opened");
    }
  }
}

class PathEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gf-browser-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const char* p = std::getenv("PATH");
    saved_ = p ? p : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void script(const std::string& name, const std::string& body) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n" << body;
    chmod((dir_ / name).c_str(), 0755);
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(PathEnv, LauncherByOperatingSystem) {
  unsetenv("SystemRoot");
  auto win = app::launcher("windows");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->program, "C:\\Windows\\System32\\rundll32.exe");
  EXPECT_EQ(win->args, std::vector<std::string>{"url.dll,FileProtocolHandler"});
  setenv("SystemRoot", "D:\\Win", 1);
  EXPECT_EQ(app::launcher("windows")->program, "D:\\Win\\System32\\rundll32.exe");
  unsetenv("SystemRoot");
  EXPECT_EQ(app::launcher("darwin")->program, "/usr/bin/open");

  if (!app::isWSL()) {
    auto none = app::launcher("linux");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "browser: no launcher found (install xdg-utils)");
  }
  script("wslview", "exit 0\n");
  EXPECT_EQ(app::launcher("linux")->program, (dir_ / "wslview").string());
  script("xdg-open", "exit 0\n");
  EXPECT_EQ(app::launcher("linux")->program, (dir_ / "xdg-open").string());
}

TEST_F(PathEnv, OpenStartsTheLauncherWithTheAddress) {
  fs::path record = dir_ / "opened";
  Fifo opened(record);
  script("xdg-open", "printf '%s|%s' \"$#\" \"$1\" > '" + record.string() + "'\necho noise; echo more >&2\n");
  std::string url = "http://127.0.0.1:50123/#boot=abc; rm -rf /";
  ASSERT_TRUE(app::Open(base::Context(), url));
  EXPECT_EQ(opened.read(kWait), "1|" + url);  // one argument, no shell in between
  EXPECT_TRUE(opened.closed()) << "the launcher did not run";
}

TEST_F(PathEnv, OpenRefusesBeforeStarting) {
  fs::path record = dir_ / "opened";
  Fifo opened(record);
  script("xdg-open", "echo started > '" + record.string() + "'\n");
  auto st = app::Open(base::Context(), "http://example.com/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "browser: only http(s) loopback URLs may be opened");
  // A launcher started all the same would write at once and end the wait.
  EXPECT_EQ(opened.read(milliseconds(100), "started"), "");
}

TEST_F(PathEnv, LauncherEndsWithTheContext) {
  // The launcher sends its process id, then would run for two minutes, holding
  // the FIFO open until it ends.
  fs::path record = dir_ / "pid";
  Fifo launcher(record);
  script("xdg-open", "exec 3> '" + record.string() + "'; echo $$ >&3; exec /bin/sleep 120\n");
  auto [ctx, cancel] = base::withCancel(base::Context());
  ASSERT_TRUE(app::Open(ctx, "http://127.0.0.1:1/"));
  pid_t pid = std::atoi(launcher.read(kWait, "\n").c_str());
  ASSERT_GT(pid, 0) << "the launcher did not start";
  cancel();
  launcher.read(kWait);
  EXPECT_TRUE(launcher.closed()) << "the launcher still runs after the context ended";
  // Ended and collected: the process id is gone.
  EXPECT_TRUE(app::waitForLaunchers(kWait)) << "the ended launcher was not collected";
  bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "the launcher's process id is still taken";
  if (!gone) ::kill(pid, SIGKILL);
}

// A launcher that runs until the program has ended (some launchers run the
// browser itself) is left running as the program exits, never waited for.
// It runs in a fresh process ("threadsafe" death tests start the program
// anew); the launcher holds a FIFO open that ends only with that process.
[[noreturn]] void exitWhileALauncherRuns() {
  alarm(static_cast<unsigned>(kWait.count() / 1000));  // an exit that waits for the launcher ends by this signal
  char tmpl[] = "/tmp/gf-browser-exit-XXXXXX";
  if (!mkdtemp(tmpl)) std::_Exit(2);
  fs::path dir = tmpl;
  fs::path alive = dir / "alive", started = dir / "started";
  if (mkfifo(alive.c_str(), 0600) != 0) std::_Exit(2);
  int held = open(alive.c_str(), O_RDWR | O_CLOEXEC);  // the FIFO's only writer
  Fifo launcherRuns(started);
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nexec 3< '" << alive.string() << "'\necho started > '"
                                  << started.string() << "'\nread x <&3\n";
  chmod((dir / "xdg-open").c_str(), 0755);
  setenv("PATH", dir.c_str(), 1);
  if (held < 0 || !app::Open(base::Context(), "http://127.0.0.1:1/")) std::_Exit(3);
  if (launcherRuns.read(kWait, "started\n") != "started\n") std::_Exit(4);
  fs::remove_all(dir);
  std::exit(0);
}

TEST(BrowserDeathTest, ExitLeavesALauncherRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileALauncherRuns(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

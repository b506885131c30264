#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"

namespace {

namespace fs = std::filesystem;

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
  script("xdg-open", "printf '%s|%s' \"$#\" \"$1\" > '" + record.string() + ".tmp'; /bin/mv '" + record.string() +
                         ".tmp' '" + record.string() + "'\necho noise; echo more >&2\n");
  std::string url = "http://127.0.0.1:50123/#boot=abc; rm -rf /";
  ASSERT_TRUE(app::Open(base::Context(), url));
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|" + url);  // one argument, no shell in between
}

TEST_F(PathEnv, OpenRefusesBeforeStarting) {
  fs::path record = dir_ / "opened";
  script("xdg-open", "/usr/bin/touch '" + record.string() + "'\n");
  auto st = app::Open(base::Context(), "http://example.com/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "browser: only http(s) loopback URLs may be opened");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(PathEnv, LauncherEndsWithTheContext) {
  // The launcher records its process id, then would run for two minutes.
  fs::path record = dir_ / "pid";
  script("xdg-open", "echo $$ > '" + record.string() + ".tmp'; /bin/mv '" + record.string() + ".tmp' '" +
                         record.string() + "'; exec /bin/sleep 120\n");
  auto [ctx, cancel] = base::withCancel(base::Context());
  ASSERT_TRUE(app::Open(ctx, "http://127.0.0.1:1/"));
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t pid = 0;
  std::ifstream(record) >> pid;
  ASSERT_GT(pid, 0) << "the launcher did not start";
  cancel();
  // Ended and collected: the process id is gone.
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the launcher still runs after the context ended";
  if (!gone) ::kill(pid, SIGKILL);
}

}  // namespace

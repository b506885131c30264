// New passwords: from a terminal without echo and typed twice, from
// standard input as its first line, and refused when too short, too long or
// with control characters.
#include "pro/team/password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace team {
namespace {

// A pipe whose reading end is a stream, with text written (and closed) first.
std::FILE* piped(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return ::fdopen(fds[0], "r");
}

TEST(NewPassword, FirstLineOfStandardInput) {
  struct Case {
    std::string input;
    std::string want;  // empty: refused with wantError in the message
    std::string wantError;
  } cases[] = {
      {"correct horse\n", "correct horse", ""},
      {"correct horse\r\nmore lines\n", "correct horse", ""},
      {"no line feed at all", "no line feed at all", ""},
      {"pässwörd-ü\n", "pässwörd-ü", ""},
      {"", "", "no password given"},
      {"short\n", "", "at least 8"},
      {std::string(1025, 'x') + "\n", "", "at most 1024"},
      {"tab\there-ok?\n", "", "control character"},
      {"\xff\xfe-not-utf8\n", "", "UTF-8"},
  };
  for (const Case& c : cases) {
    std::FILE* in = piped(c.input);
    ASSERT_NE(in, nullptr);
    auto got = readNewPassword(base::Context(), in, stderr, "alice");
    std::fclose(in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.input;
      EXPECT_NE(got.error().message().find(c.wantError), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.input << ": " << got.error().message();
      EXPECT_EQ(got->view(), c.want);
    }
  }
}

// Reads what the terminal shows from the pseudo-terminal's master side
// until it holds want (or a generous ceiling passes); all that was read.
std::string readUntil(int master, std::string& seen, std::string_view want) {
  char buf[512];
  for (int waited = 0; seen.find(want) == std::string::npos && waited < 300; ++waited) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST(NewPassword, FromATerminalWithoutEchoAndTwice) {
  struct Case {
    std::string first, second;
    bool ok;
  } cases[] = {{"secret-words", "secret-words", true}, {"secret-words", "secret-wordz", false}};
  for (const Case& c : cases) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* in = ::fdopen(slave, "r+");
    ASSERT_NE(in, nullptr);
    base::Result<Secret> got = base::fail("not read");
    std::thread reader([&] { got = readNewPassword(base::Context(), in, in, "alice"); });
    // Typed only once asked, as a person would: echo is off by then.
    std::string screen;
    readUntil(master, screen, "New password for alice: ");
    ASSERT_EQ(::write(master, (c.first + "\n").data(), c.first.size() + 1), static_cast<ssize_t>(c.first.size() + 1));
    readUntil(master, screen, "Type it again: ");
    ASSERT_EQ(::write(master, (c.second + "\n").data(), c.second.size() + 1),
              static_cast<ssize_t>(c.second.size() + 1));
    reader.join();
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {  // the rest of what it shows
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got.has_value(), c.ok) << c.second;
    if (c.ok) {
      EXPECT_EQ(got->view(), "secret-words");
    } else {
      EXPECT_EQ(got.error().message(), "the two passwords differ");
    }
    EXPECT_NE(screen.find("Type it again: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("secret-word"), std::string::npos) << "echoed: " << screen;
    // The terminal echoes again afterwards.
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    std::fclose(in);
    ::close(master);
  }
}

TEST(NewPassword, AnInterruptEndsTheWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // nothing is ever written
  std::FILE* in = ::fdopen(fds[0], "r");
  auto [ctx, cancel] = base::withTimeout(base::Context(), std::chrono::milliseconds(50));
  auto got = readNewPassword(ctx, in, stderr, "alice");
  cancel();
  EXPECT_FALSE(got);
  std::fclose(in);
  ::close(fds[1]);
}

}  // namespace
}  // namespace team

#include "pro/team/password.h"

#include <poll.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/strings.h"
#include "pro/team/files.h"

namespace team {

const HashCost kInteractive{crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
const HashCost kCheapest{crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};

base::Status initCrypto() {
  // Safe to call again and from several threads; 1 means "already done".
  if (sodium_init() < 0) return base::fail("libsodium could not be initialised");
  return {};
}

base::Result<std::string> hashPassword(std::string_view password, HashCost cost) {
  if (auto st = initCrypto(); !st) return base::fail(st.error());
  char out[crypto_pwhash_argon2id_STRBYTES];
  if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), cost.ops, cost.memory) != 0)
    return base::fail("password hash: out of memory");
  return std::string(out);
}

bool verifyPassword(std::string_view hash, std::string_view password) {
  // libsodium wants the text terminated within its fixed buffer size.
  if (hash.size() >= crypto_pwhash_argon2id_STRBYTES || !initCrypto()) return false;
  char text[crypto_pwhash_argon2id_STRBYTES] = {};
  std::memcpy(text, hash.data(), hash.size());
  return crypto_pwhash_argon2id_str_verify(text, password.data(), password.size()) == 0;
}

Secret::~Secret() { wipe(); }
Secret::Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
Secret& Secret::operator=(Secret&& o) noexcept {
  if (this != &o) {
    wipe();
    s_ = std::move(o.s_);
    o.wipe();
  }
  return *this;
}
void Secret::wipe() {
  if (!s_.empty()) sodium_memzero(s_.data(), s_.size());
  s_.clear();
  s_.shrink_to_fit();
}

namespace {

// Turns terminal echo off for its scope.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line feed still shows, so the next prompt starts a line
    ok_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (ok_) (void)::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  termios saved_{};
  bool ok_ = false;
};

// One line from fd, a byte at a time so that nothing after it is consumed
// and no copy of it lingers in a stream's buffer. Waits in short steps, so
// that an interrupt (ctx) ends the wait. The line may be longer than
// kMaxPassword only by the bytes that tell it is too long.
base::Result<Secret> readLine(const base::Context& ctx, int fd) {
  Secret line;
  line.text().reserve(kMaxPassword + 2);
  for (;;) {
    if (ctx.done()) return base::fail("interrupted");
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return base::fail("read password: " + errnoText(errno));
    if (ready <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::fail("read password: " + errnoText(errno));
    }
    if (n == 0) {
      if (line.view().empty()) return base::fail("no password given on standard input");
      break;
    }
    if (c == '\n') break;
    if (line.view().size() > kMaxPassword) continue;  // too long already: read on to the line's end
    line.text().push_back(c);
  }
  if (base::endsWith(line.view(), "\r")) line.text().pop_back();
  return line;
}

base::Status checkNew(std::string_view pw) {
  if (pw.size() < kMinNewPassword)
    return base::fail("the password must have at least " + std::to_string(kMinNewPassword) + " characters");
  if (pw.size() > kMaxPassword)
    return base::fail("the password must have at most " + std::to_string(kMaxPassword) + " bytes");
  if (!base::validUTF8(pw)) return base::fail("the password is not valid UTF-8 text");
  for (unsigned char c : pw)
    if (c < 0x20 || c == 0x7f) return base::fail("the password has a control character");
  return {};
}

}  // namespace

base::Result<Secret> readNewPassword(const base::Context& ctx, std::FILE* in, std::FILE* prompt,
                                     std::string_view account) {
  const int fd = ::fileno(in);
  if (!::isatty(fd)) {
    auto pw = readLine(ctx, fd);
    if (!pw) return pw;
    if (auto st = checkNew(pw->view()); !st) return base::fail(st.error());
    return pw;
  }
  NoEcho quiet(fd);
  if (!quiet.ok()) return base::fail("the terminal's echo could not be turned off; pipe the password in instead");
  std::fprintf(prompt, "New password for %.*s: ", static_cast<int>(account.size()), account.data());
  std::fflush(prompt);
  auto first = readLine(ctx, fd);
  if (!first) return first;
  if (auto st = checkNew(first->view()); !st) return base::fail(st.error());
  std::fprintf(prompt, "Type it again: ");
  std::fflush(prompt);
  auto again = readLine(ctx, fd);
  if (!again) return again;
  if (first->view().size() != again->view().size() ||
      sodium_memcmp(first->view().data(), again->view().data(), first->view().size()) != 0)
    return base::fail("the two passwords differ");
  return first;
}

}  // namespace team

// Passwords of the team server's accounts: Argon2id hashes in libsodium's
// self-describing text form (the cost is part of the text, so hashes made
// with other limits still verify), and reading a new password from the
// terminal without echo or from standard input, never from the command line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace team {

// The Argon2id work factors: passes over memory and memory in bytes.
struct HashCost {
  unsigned long long ops;
  size_t memory;
};

// libsodium's interactive limits (2 passes over 64 MiB): the cost of every
// hash the commands write. A sign-in takes this much memory while it is
// checked, which is why the server checks only a few at once.
extern const HashCost kInteractive;
// The smallest cost libsodium allows, for tests that make many hashes.
extern const HashCost kCheapest;

// Whether libsodium could be set up; every call below needs it.
base::Status initCrypto();

// The hash text of password ("$argon2id$v=19$m=65536,t=2,p=1$...").
base::Result<std::string> hashPassword(std::string_view password, HashCost cost);
// Whether password matches the hash text; false for a text that is no hash.
bool verifyPassword(std::string_view hash, std::string_view password);

// The longest password accepted: the sign-in page's limit.
inline constexpr size_t kMaxPassword = 1024;
// The shortest new password: a team server is reachable from the network.
inline constexpr size_t kMinNewPassword = 8;

// Keeps a secret's bytes and wipes them when it goes.
class Secret {
 public:
  Secret() = default;
  ~Secret();
  Secret(Secret&& o) noexcept;
  Secret& operator=(Secret&& o) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string& text() { return s_; }
  std::string_view view() const { return s_; }
  void wipe();

 private:
  std::string s_;
};

// Reads a new password for account. From a terminal (in is one): asks on
// prompt with echo off, twice, and the two must match. Otherwise: the first
// line of in (the line feed, and a carriage return before it, are not part
// of it). The password must be kMinNewPassword to kMaxPassword bytes of
// valid UTF-8 without control characters. An interrupt (ctx ends) stops the
// wait and puts the terminal back as it was.
base::Result<Secret> readNewPassword(const base::Context& ctx, std::FILE* in, std::FILE* prompt,
                                     std::string_view account);

}  // namespace team

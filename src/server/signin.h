// Network sign-in. Users sign in with an account the edition checks
// (edition::NetworkConfig: authenticate and stamp), get a session token and
// send it as a bearer token instead of the per-run access token. The
// sessions are kept in a SessionTable (server/sessions.h); failed sign-ins
// are counted per address, per account and address, and per account in a
// FailureLimiter (server/limiter.h), and a key that reaches its limit is
// blocked for a while. Only accounts that exist (the edition's stamp knows
// them) are counted per account. Passwords and tokens are never logged.
//
// The two tables have a lock each, taken alone; the edition's authenticate
// and stamp run outside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "edition/hooks.h"
#include "server/limiter.h"
#include "server/sessions.h"

namespace server {

inline constexpr size_t kUsernameMax = 64;
inline constexpr size_t kPasswordMax = 1024;
inline constexpr base::Duration kAuthenticateLimit = std::chrono::seconds(10);

// The failure key of a remote address: an IPv6 address stands for its whole
// /64 network ("ip:2001:db8:1:2::/64"), since one host usually holds all of
// it, and a link-local one keeps its zone, the link it came over
// ("ip:fe80::/64%eth0"); an IPv4 address, an IPv4 address in IPv6 form, or
// a text that is not an address is kept as given ("ip:192.0.2.7").
std::string addressKey(std::string_view address);

// The host part of a peer address ("[2001:db8::1]:443" gives "2001:db8::1",
// "192.0.2.7:5555" gives "192.0.2.7"); the whole text when it has no port.
std::string_view remoteHost(std::string_view peer);

// The Authorization value without a leading "Bearer " (used whole without it).
std::string_view bearer(std::string_view authorization);

// Why a sign-in was refused, carried as the payload of its error; the
// error's message is the sentence for the user.
struct LoginRefused {
  int status = 0;          // 400, 401, 429 or 503
  int64_t retryAfter = 0;  // whole seconds, for 429 only
};

class Logins {
 public:
  using Clock = std::function<base::Time()>;

  struct SignedIn {
    std::string token;
    std::string user;
  };

  // A non-positive sessionTTL or idleTTL in cfg means the default. An empty
  // clock is the system clock. onGone is told of each user whose last
  // session has ended (SessionTable).
  Logins(edition::NetworkConfig cfg, Clock now = {}, base::Logger log = {}, SessionTable::Gone onGone = {});
  Logins(const Logins&) = delete;
  Logins& operator=(const Logins&) = delete;

  // Signs in with a username and password from the peer address of the
  // connection. Refusals fail with a LoginRefused payload. ctx is the
  // request's context; authenticate gets it limited to 10 seconds.
  base::Result<SignedIn> login(const base::Context& ctx, std::string_view username, std::string_view password,
                               std::string_view peer);
  // The user of a valid session (SessionTable::user).
  std::optional<std::string> user(std::string_view token) { return sessions_.user(token); }
  // The distinct users signed in, sorted.
  std::vector<std::string> users() { return sessions_.users(); }
  // Whether the user has a session that has not expired.
  bool signedIn(std::string_view user) const { return sessions_.has(user); }
  // Ends the session; returns its user, or nothing when there was none.
  std::optional<std::string> logout(std::string_view token, std::string_view peer);

  const SessionTable& sessions() const { return sessions_; }
  const FailureLimiter& failures() const { return failures_; }

 private:
  // The account's stamp and whether the account is known; without a
  // configured stamp every account answers an empty stamp and yes.
  std::pair<std::string, bool> stamp(std::string_view user) const;

  const edition::NetworkConfig cfg_;
  const Clock now_;
  const base::Logger log_;
  SessionTable sessions_;
  FailureLimiter failures_;
};

}  // namespace server

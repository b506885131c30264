// The sign-in state of network mode. Users sign in with an account the
// edition checks, get a session token and send it as a bearer token instead
// of the per-run access token. Sessions have a fixed life and an idle limit
// and are tied to the account's stamp, so a changed password or a disabled
// account ends every session of that account at its next request. Failed
// sign-ins are counted per address, per account and address, and per
// account; a key that reaches its limit is blocked for a while.
//
// The account checks come from the edition's network configuration
// (edition::NetworkConfig in server/hooks.h: authenticate and stamp). The state keeps a
// SHA-256 digest of each session token rather than the token itself, so a
// copy of the table does not hand out sessions; lookups walk the whole
// table comparing digests in constant time. Passwords and tokens are never
// logged.
//
// One lock, mu_, guards both tables; it is taken alone, never while another
// lock of the web service is held, and the edition's authenticate and stamp
// run outside it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/hooks.h"

namespace server {

inline constexpr base::Duration kDefaultSessionTTL = std::chrono::hours(12);
inline constexpr base::Duration kDefaultIdleTTL = std::chrono::hours(1);
inline constexpr size_t kSessionsPerAccount = 20;
inline constexpr size_t kSessionsInAll = 1000;
inline constexpr size_t kFailureKeysKept = 10000;
inline constexpr base::Duration kFailureWindow = std::chrono::minutes(15);
inline constexpr base::Duration kBlockTime = std::chrono::minutes(15);
inline constexpr int kAddressLimit = 5;
inline constexpr int kAccountAddressLimit = 5;
inline constexpr int kAccountLimit = 50;
inline constexpr size_t kUsernameMax = 64;
inline constexpr size_t kPasswordMax = 1024;
inline constexpr base::Duration kAuthenticateLimit = std::chrono::seconds(10);

// The failure key of a remote address: an IPv6 address stands for its whole
// /64 network ("ip:2001:db8:1:2::/64"), since one host usually holds all of
// it; an IPv4 address, an IPv4 address in IPv6 form, or a text that is not
// an address is kept as given ("ip:192.0.2.7").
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

  struct Session {
    std::string user;   // the account name, lower case
    std::string stamp;  // the account's stamp at sign-in
    base::Time created;
    base::Time lastSeen;
  };

  struct Failures {
    int n = 0;          // failed attempts in the current window
    base::Time first;   // start of the window
    std::optional<base::Time> until;  // blocked until then
  };

  struct SignedIn {
    std::string token;
    std::string user;
  };

  // A non-positive sessionTTL or idleTTL in cfg means the default. An empty
  // clock is the system clock.
  Logins(edition::NetworkConfig cfg, Clock now = {}, base::Logger log = {});
  Logins(const Logins&) = delete;
  Logins& operator=(const Logins&) = delete;

  // Signs in with a username and password from the peer address of the
  // connection. Refusals fail with a LoginRefused payload. ctx is the
  // request's context; authenticate gets it limited to 10 seconds.
  base::Result<SignedIn> login(const base::Context& ctx, std::string_view username, std::string_view password,
                               std::string_view peer);
  // The user of a valid session, refreshing its idle time; an expired session,
  // or one whose account stamp changed, is deleted.
  std::optional<std::string> user(std::string_view token);
  // The distinct users signed in, sorted; expired sessions are deleted.
  std::vector<std::string> users();
  // Ends the session; returns its user, or nothing when there was none.
  std::optional<std::string> logout(std::string_view token, std::string_view peer);

  // The account's stamp and whether the account is known; without a
  // configured stamp every account answers an empty stamp and yes.
  std::pair<std::string, bool> stamp(std::string_view user) const;
  bool expired(const Session& s, base::Time now) const;

  base::Duration ttl() const { return ttl_; }
  base::Duration idle() const { return idle_; }

  // The lock of both tables. The bookkeeping steps below need it held, so
  // that login can run several of them as one step; tests hold it to drive
  // the tables at chosen times.
  base::Mutex& lock() const RETURN_CAPABILITY(mu_) { return mu_; }

  // Stores the session under the token, first deleting expired sessions and,
  // when the user already has 20, the user's oldest; false when 1000
  // sessions are held.
  bool add(std::string_view token, Session s, base::Time now) REQUIRES(mu_);
  // When the key is blocked, until when; a record whose window is over is
  // deleted.
  std::optional<base::Time> blocked(const std::string& key, base::Time now) REQUIRES(mu_);
  // Counts a failure on the key; blocks it when the count reaches limit.
  // Returns the start of the window the failure was counted in.
  base::Time fail(const std::string& key, int limit, base::Time now) REQUIRES(mu_);
  // Takes back a failure counted in the window that began at first; nothing
  // when that window has since been replaced or forgotten.
  void refund(const std::string& key, int limit, base::Time first) REQUIRES(mu_);
  // Makes room for one more failure record.
  void makeRoom(base::Time now) REQUIRES(mu_);

  // The key's record, or nullptr; valid while the lock is held.
  const Failures* failed(const std::string& key) const REQUIRES(mu_);
  size_t failedKeys() const REQUIRES(mu_) { return failed_.size(); }
  size_t sessionCount() const REQUIRES(mu_) { return sessions_.size(); }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    Digest key;  // SHA-256 of the token
    Session s;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  static Digest digest(std::string_view token);
  size_t find(const Digest& key) const REQUIRES(mu_);
  void erase(size_t i) REQUIRES(mu_);
  void dropExpired(base::Time now) REQUIRES(mu_);
  bool windowOver(const Failures& f, base::Time now) const { return now.sub(f.first) > kFailureWindow; }

  edition::NetworkConfig cfg_;
  base::Duration ttl_;
  base::Duration idle_;
  Clock now_;
  base::Logger log_;
  mutable base::Mutex mu_;
  std::vector<Entry> sessions_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Failures> failed_ GUARDED_BY(mu_);
};

}  // namespace server

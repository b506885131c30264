// The sessions of network sign-in: token → signed-in user. A session has a
// fixed life and an idle limit and is tied to the account's stamp, so a
// changed password or a disabled account ends every session of that account
// at its next request. The table keeps a SHA-256 digest of each token
// rather than the token itself, so a copy of it does not hand out sessions;
// lookups walk the whole table comparing digests in constant time.
//
// When the last session of a user ends, however it ends (a sign-out, its
// life or idle time running out, a changed stamp, a newer session pushing
// it out), the table says so (Gone), outside its lock, so that what the
// user held can go too. An expiry is noticed at the next operation that
// sees it; a lookup looks over the whole table at most once a minute.
//
// One lock guards the table; it is taken alone, and the edition's stamp
// and the Gone callback run outside it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"

namespace server {

inline constexpr base::Duration kDefaultSessionTTL = std::chrono::hours(12);
inline constexpr base::Duration kDefaultIdleTTL = std::chrono::hours(1);
inline constexpr size_t kSessionsPerAccount = 20;
inline constexpr size_t kSessionsInAll = 1000;

class SessionTable {
 public:
  using Clock = std::function<base::Time()>;
  // The account's current stamp and whether the account is known.
  using Stamp = std::function<std::pair<std::string, bool>(std::string_view user)>;

  // Told the name of a user whose last session has ended.
  using Gone = std::function<void(const std::string& user)>;

  // A non-positive ttl or idle means the default; an empty clock is the
  // system clock; without a stamp every account has an empty one.
  SessionTable(base::Duration ttl, base::Duration idle, Stamp stamp, Clock now, Gone gone = {});
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Stores a session of user, signed in now with the account's stamp, under
  // token: expired sessions go first and, when the user already has 20,
  // the user's oldest. False when 1000 sessions are held.
  bool add(std::string_view token, std::string user, std::string stamp) EXCLUDES(mu_);
  // The user of a valid session, refreshing its idle time; an expired
  // session, or one whose account stamp changed, is deleted.
  std::optional<std::string> user(std::string_view token) EXCLUDES(mu_);
  // The distinct users signed in, sorted; expired sessions are deleted.
  std::vector<std::string> users() EXCLUDES(mu_);
  // Ends the session; its user, or nothing when there was none.
  std::optional<std::string> remove(std::string_view token) EXCLUDES(mu_);
  // Whether the user has a session that has not expired (its stamp is
  // checked at its next lookup); nothing is deleted or told.
  bool has(std::string_view user) const EXCLUDES(mu_);
  // Sessions held, expired ones included until they are noticed.
  size_t size() const EXCLUDES(mu_);

  base::Duration ttl() const { return ttl_; }
  base::Duration idle() const { return idle_; }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Session {
    Digest key;         // SHA-256 of the token
    std::string user;   // the account name, lower case
    std::string stamp;  // the account's stamp at sign-in
    base::Time created;
    base::Time lastSeen;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  static Digest digest(std::string_view token);
  std::pair<std::string, bool> stampOf(std::string_view user) const;
  bool expired(const Session& s, base::Time now) const;
  size_t find(const Digest& key) const REQUIRES(mu_);
  void erase(size_t i) REQUIRES(mu_);
  void dropExpired(base::Time now) REQUIRES(mu_);
  // The users whose last session was deleted since the last call.
  std::vector<std::string> takeGone() REQUIRES(mu_);
  // Tells gone_ of each (without the lock).
  void tell(const std::vector<std::string>& users) const EXCLUDES(mu_);

  const base::Duration ttl_;
  const base::Duration idle_;
  const Stamp stamp_;
  const Clock now_;
  const Gone gone_;
  mutable base::Mutex mu_;
  std::vector<Session> sessions_ GUARDED_BY(mu_);
  std::vector<std::string> ended_ GUARDED_BY(mu_);  // users of deleted sessions, for takeGone
  base::Time swept_ GUARDED_BY(mu_);                // when a lookup last dropped expired sessions
};

}  // namespace server

/*
 * Keeps signed-in sessions in an unordered vector and finds them by the digest of their token.
 * Operations that delete work in one pattern: under the lock, erase notes the user in ended_ and
 * takeGone picks those with no session left; after the lock is released, tell passes them on.
 * takeGone must therefore follow an erase within the same locked section. A token lookup locks
 * twice, with the stamp fetched in between.
 */
#include "server/sessions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/token.h"

namespace server {

namespace {

// How often a lookup looks over the whole table for sessions that expired.
constexpr auto kSweepEvery = std::chrono::minutes(1);

}  // namespace

SessionTable::SessionTable(base::Duration ttl, base::Duration idle, Stamp stamp, Clock now, Gone gone)
    : ttl_(ttl > base::Duration::zero() ? ttl : kDefaultSessionTTL),
      idle_(idle > base::Duration::zero() ? idle : kDefaultIdleTTL),
      stamp_(std::move(stamp)),
      now_(now ? std::move(now) : Clock(&base::Time::now)),
      gone_(std::move(gone)) {}

SessionTable::Digest SessionTable::digest(std::string_view token) {
  Digest d{};
  unsigned len = 0;
  if (EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size()) {
    // Without a digest no token can be told apart; nothing sensible can continue.
    std::fputs("glimmerfold: SHA-256 failed\n", stderr);
    std::abort();
  }
  return d;
}

std::pair<std::string, bool> SessionTable::stampOf(std::string_view user) const {
  if (!stamp_) return {std::string(), true};
  return stamp_(user);
}

// Either limit ends a session, and reaching one exactly does not. Activity moves lastSeen but not
// created, so with the defaults a session in constant use still ends after 12 hours.
bool SessionTable::expired(const Session& s, base::Time now) const {
  return now.sub(s.created) > ttl_ || now.sub(s.lastSeen) > idle_;
}

// Every entry is compared, whatever matches, and the match is picked without
// a branch, so the time taken says nothing about where (or whether) the
// token is in the table.
size_t SessionTable::find(const Digest& key) const {
  const std::string_view want(reinterpret_cast<const char*>(key.data()), key.size());
  size_t at = npos;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    const std::string_view have(reinterpret_cast<const char*>(sessions_[i].key.data()), key.size());
    // A match gives all one bits and a miss gives zero. If entry 2 matches, at becomes 2, and
    // later misses leave it there.
    size_t match = -static_cast<size_t>(base::constantTimeEqual(have, want));
    at = (at & ~match) | (i & match);
  }
  return at;
}

// Fills the gap with the last session, so order is not kept and an index or reference held from
// before may mean another session afterwards.
void SessionTable::erase(size_t i) {
  ended_.push_back(std::move(sessions_[i].user));
  if (i + 1 != sessions_.size()) sessions_[i] = std::move(sessions_.back());
  sessions_.pop_back();
}

// Goes backwards because of how erase fills gaps: dropping entry 1 of 3 moves entry 2 there, which
// has already been checked.
void SessionTable::dropExpired(base::Time now) {
  for (size_t i = sessions_.size(); i-- > 0;)
    if (expired(sessions_[i], now)) erase(i);
}

// A user who lost two sessions but still has a third is not reported; one who lost them all is
// reported once.
std::vector<std::string> SessionTable::takeGone() {
  std::vector<std::string> gone;
  std::sort(ended_.begin(), ended_.end());
  ended_.erase(std::unique(ended_.begin(), ended_.end()), ended_.end());
  for (std::string& u : ended_)
    if (std::none_of(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.user == u; }))
      gone.push_back(std::move(u));
  ended_.clear();
  return gone;
}

void SessionTable::tell(const std::vector<std::string>& users) const {
  if (!gone_) return;
  for (const std::string& u : users) gone_(u);
}

bool SessionTable::add(std::string_view token, std::string user, std::string stamp) {
  const Digest key = digest(token);
  std::vector<std::string> gone;
  bool added = false;
  {
    base::MutexLock h(mu_);
    const base::Time now = now_();
    dropExpired(now);
    size_t oldest = npos, mine = 0;
    for (size_t i = 0; i < sessions_.size(); ++i) {
      if (sessions_[i].user != user) continue;
      ++mine;
      if (oldest == npos || sessions_[i].created < sessions_[oldest].created) oldest = i;
    }
    // Reaching the limit implies that oldest was set. This runs before the check on the total, so
    // with 1000 held, a user with 20 gives up one and still gets in.
    if (mine >= kSessionsPerAccount) erase(oldest);
    if (sessions_.size() < kSessionsInAll) {
      sessions_.push_back(Session{key, std::move(user), std::move(stamp), now, now});
      added = true;
    }
    gone = takeGone();
  }
  tell(gone);
  return added;
}

std::optional<std::string> SessionTable::user(std::string_view token) {
  const Digest key = digest(token);
  std::vector<std::string> gone;
  std::string name;
  base::Time now;
  bool found = false;
  {
    base::MutexLock h(mu_);
    now = now_();
    // A clock set back would otherwise put off the next sweep until it had caught up with swept_.
    if (now < swept_ || now.sub(swept_) >= kSweepEvery) {
      swept_ = now;
      dropExpired(now);
    }
    if (size_t i = find(key); i != npos) {
      if (expired(sessions_[i], now)) {
        erase(i);
      } else {
        name = sessions_[i].user;
        found = true;
      }
    }
    gone = takeGone();
  }
  tell(gone);
  if (!found) return std::nullopt;
  // The edition's stamp may be slow (it may read an account store); every
  // request passes here, so it is asked without the lock held.
  const auto [current, known] = stampOf(name);
  std::optional<std::string> out;
  {
    base::MutexLock h(mu_);
    // Searched again because an erase by another request may have moved the session while the lock
    // was free.
    size_t i = find(key);
    if (i == npos) return std::nullopt;  // signed out meanwhile
    Session& s = sessions_[i];
    if (!known || current != s.stamp) {
      erase(i);
    } else {
      // now was read before the stamp was fetched, so a parallel request may have stored a later
      // time, which must not be moved back.
      if (now > s.lastSeen) s.lastSeen = now;
      out = s.user;
    }
    gone = takeGone();
  }
  tell(gone);
  return out;
}

// Stamps are not checked here, so a user whose stamp has changed stays listed until a lookup
// deletes the session.
std::vector<std::string> SessionTable::users() {
  std::vector<std::string> out, gone;
  {
    base::MutexLock h(mu_);
    dropExpired(now_());
    out.reserve(sessions_.size());
    for (const Session& s : sessions_) out.push_back(s.user);
    gone = takeGone();
  }
  tell(gone);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Expiry is not checked, so an expired session that is still in the table also returns its user.
std::optional<std::string> SessionTable::remove(std::string_view token) {
  const Digest key = digest(token);
  std::optional<std::string> user;
  std::vector<std::string> gone;
  {
    base::MutexLock h(mu_);
    size_t i = find(key);
    if (i == npos) return std::nullopt;
    user = sessions_[i].user;
    erase(i);
    gone = takeGone();
  }
  tell(gone);
  return user;
}

bool SessionTable::has(std::string_view user) const {
  base::MutexLock h(mu_);
  const base::Time now = now_();
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const Session& s) { return s.user == user && !expired(s, now); });
}

size_t SessionTable::size() const {
  base::MutexLock h(mu_);
  return sessions_.size();
}

}  // namespace server

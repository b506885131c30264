#include "server/sessions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/token.h"

namespace server {

SessionTable::SessionTable(base::Duration ttl, base::Duration idle, Stamp stamp, Clock now)
    : ttl_(ttl > base::Duration::zero() ? ttl : kDefaultSessionTTL),
      idle_(idle > base::Duration::zero() ? idle : kDefaultIdleTTL),
      stamp_(std::move(stamp)),
      now_(now ? std::move(now) : Clock(&base::Time::now)) {}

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
    size_t match = -static_cast<size_t>(base::constantTimeEqual(have, want));
    at = (at & ~match) | (i & match);
  }
  return at;
}

void SessionTable::erase(size_t i) {
  if (i + 1 != sessions_.size()) sessions_[i] = std::move(sessions_.back());
  sessions_.pop_back();
}

void SessionTable::dropExpired(base::Time now) {
  std::erase_if(sessions_, [&](const Session& s) { return expired(s, now); });
}

bool SessionTable::add(std::string_view token, std::string user, std::string stamp) {
  const Digest key = digest(token);
  base::MutexLock h(mu_);
  const base::Time now = now_();
  dropExpired(now);
  size_t oldest = npos, mine = 0;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].user != user) continue;
    ++mine;
    if (oldest == npos || sessions_[i].created < sessions_[oldest].created) oldest = i;
  }
  if (mine >= kSessionsPerAccount) erase(oldest);
  if (sessions_.size() >= kSessionsInAll) return false;
  sessions_.push_back(Session{key, std::move(user), std::move(stamp), now, now});
  return true;
}

std::optional<std::string> SessionTable::user(std::string_view token) {
  const Digest key = digest(token);
  std::string name;
  base::Time now;
  {
    base::MutexLock h(mu_);
    now = now_();
    size_t i = find(key);
    if (i == npos) return std::nullopt;
    if (expired(sessions_[i], now)) {
      erase(i);
      return std::nullopt;
    }
    name = sessions_[i].user;
  }
  // The edition's stamp may be slow (it may read an account store); every
  // request passes here, so it is asked without the lock held.
  const auto [current, known] = stampOf(name);
  base::MutexLock h(mu_);
  size_t i = find(key);
  if (i == npos) return std::nullopt;  // signed out meanwhile
  Session& s = sessions_[i];
  if (!known || current != s.stamp) {
    erase(i);
    return std::nullopt;
  }
  if (now > s.lastSeen) s.lastSeen = now;
  return s.user;
}

std::vector<std::string> SessionTable::users() {
  std::vector<std::string> out;
  {
    base::MutexLock h(mu_);
    dropExpired(now_());
    out.reserve(sessions_.size());
    for (const Session& s : sessions_) out.push_back(s.user);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> SessionTable::remove(std::string_view token) {
  const Digest key = digest(token);
  base::MutexLock h(mu_);
  size_t i = find(key);
  if (i == npos) return std::nullopt;
  std::string user = std::move(sessions_[i].user);
  erase(i);
  return user;
}

size_t SessionTable::size() const {
  base::MutexLock h(mu_);
  return sessions_.size();
}

}  // namespace server

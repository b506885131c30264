#include "server/limiter.h"

#include <algorithm>

namespace server {

FailureLimiter::Counted FailureLimiter::count(std::span<const Key> keys, base::Time now) {
  Counted out;
  base::MutexLock h(mu_);
  for (const Key& k : keys)
    if (auto u = blockedLocked(k.name, now); u && (!out.blockedUntil || *u > *out.blockedUntil)) out.blockedUntil = u;
  if (out.blockedUntil) return out;
  for (const Key& k : keys) out.windows.push_back(failLocked(k.name, k.limit, now));
  return out;
}

void FailureLimiter::refund(std::span<const Key> keys, const Counted& counted) {
  base::MutexLock h(mu_);
  for (size_t i = 0; i < keys.size() && i < counted.windows.size(); ++i)
    refundLocked(keys[i].name, keys[i].limit, counted.windows[i]);
}

std::optional<base::Time> FailureLimiter::blocked(const std::string& key, base::Time now) {
  base::MutexLock h(mu_);
  return blockedLocked(key, now);
}

base::Time FailureLimiter::fail(const std::string& key, int limit, base::Time now) {
  base::MutexLock h(mu_);
  return failLocked(key, limit, now);
}

void FailureLimiter::refund(const std::string& key, int limit, base::Time first) {
  base::MutexLock h(mu_);
  refundLocked(key, limit, first);
}

std::optional<FailureLimiter::Failures> FailureLimiter::record(const std::string& key) const {
  base::MutexLock h(mu_);
  auto it = failed_.find(key);
  if (it == failed_.end()) return std::nullopt;
  return it->second;
}

size_t FailureLimiter::size() const {
  base::MutexLock h(mu_);
  return failed_.size();
}

std::optional<base::Time> FailureLimiter::blockedLocked(const std::string& key, base::Time now) {
  auto it = failed_.find(key);
  if (it == failed_.end()) return std::nullopt;
  if (it->second.until && now < *it->second.until) return it->second.until;
  if (windowOver(it->second, now)) failed_.erase(it);
  return std::nullopt;
}

base::Time FailureLimiter::failLocked(const std::string& key, int limit, base::Time now) {
  auto it = failed_.find(key);
  if (it == failed_.end()) {
    if (failed_.size() >= kFailureKeysKept) makeRoom(now);
    it = failed_.emplace(key, Failures{.n = 0, .first = now, .until = std::nullopt}).first;
  } else if (windowOver(it->second, now)) {
    it->second = Failures{.n = 0, .first = now, .until = std::nullopt};
  }
  Failures& f = it->second;
  ++f.n;
  if (f.n == limit) f.until = now.add(kBlockTime);
  return f.first;
}

void FailureLimiter::refundLocked(const std::string& key, int limit, base::Time first) {
  auto it = failed_.find(key);
  // A window begun since, by other attempts, holds none of this attempt's count.
  if (it == failed_.end() || it->second.first != first) return;
  Failures& f = it->second;
  if (--f.n <= 0) {
    failed_.erase(it);
    return;
  }
  if (f.n < limit) f.until.reset();
}

void FailureLimiter::makeRoom(base::Time now) {
  std::erase_if(failed_, [&](const auto& kv) {
    const Failures& f = kv.second;
    bool stillBlocked = f.until && now < *f.until;
    return !stillBlocked && windowOver(f, now);
  });
  if (failed_.size() < kFailureKeysKept) return;
  // A full table gives up the record whose window began first, but a record
  // that still blocks goes only when every record does: otherwise failures
  // spread over many addresses could push a blocked account out and lift
  // its block.
  auto older = [](const auto& a, const auto& b) { return a.second.first < b.second.first; };
  auto first = failed_.end();
  for (auto it = failed_.begin(); it != failed_.end(); ++it) {
    bool stillBlocked = it->second.until && now < *it->second.until;
    if (!stillBlocked && (first == failed_.end() || older(*it, *first))) first = it;
  }
  if (first == failed_.end()) first = std::min_element(failed_.begin(), failed_.end(), older);
  failed_.erase(first);
}

}  // namespace server

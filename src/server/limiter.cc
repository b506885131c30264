#include "server/limiter.h"

#include <algorithm>

namespace server {

namespace {

using Failures = FailureLimiter::Failures;

bool blocking(const Failures& f, base::Time now) { return f.until && now < *f.until; }
bool windowOver(const Failures& f, base::Time now) { return now.sub(f.first) > kFailureWindow; }
// Whether the record still counts for anything: a block, or failures in an open window.
bool counts(const Failures& f, base::Time now) { return f.n > 0 && (blocking(f, now) || !windowOver(f, now)); }

// Counts one failure, in a new window when the record has none open; the
// start of the window it was counted in.
base::Time add(Failures& f, int limit, base::Time now) {
  if (!counts(f, now)) f = Failures{.n = 0, .first = now, .until = std::nullopt};
  ++f.n;
  if (f.n == limit) f.until = now.add(kBlockTime);
  return f.first;
}

// Takes back one failure counted in the window that began at first; true
// when the record counts none any more.
bool takeBack(Failures& f, int limit, base::Time first) {
  // A window begun since, by other attempts, holds none of this attempt's count.
  if (f.n == 0 || f.first != first) return false;
  if (--f.n <= 0) {
    f = Failures{};
    return true;
  }
  if (f.n < limit) f.until.reset();
  return false;
}

std::optional<Failures> ifCounting(const Failures& f) { return f.n > 0 ? std::optional<Failures>(f) : std::nullopt; }

}  // namespace

std::string FailureLimiter::pairKey(std::string_view account, std::string_view address) {
  std::string key = "user:";
  key.append(account).append("|").append(address);
  return key;
}

FailureLimiter::Account* FailureLimiter::account(const Attempt& a, base::Time now) {
  if (auto it = accounts_.find(a.account); it != accounts_.end()) return &it->second;
  if (accounts_.size() >= kAccountsKept) {
    std::erase_if(accounts_, [&](const auto& kv) {
      const Account& acct = kv.second;
      return !counts(acct.failures, now) &&
             std::none_of(acct.trusted.begin(), acct.trusted.end(),
                          [&](const Trusted& t) { return now.sub(t.last) <= kTrustedFor || counts(t.failures, now); });
    });
    if (accounts_.size() >= kAccountsKept) return nullptr;
  }
  return &accounts_[a.account];
}

FailureLimiter::Trusted* FailureLimiter::trustedOf(Account& acct, std::string_view address, base::Time now) {
  std::erase_if(acct.trusted,
                [&](const Trusted& t) { return now.sub(t.last) > kTrustedFor && !counts(t.failures, now); });
  for (Trusted& t : acct.trusted)
    if (t.address == address && now.sub(t.last) <= kTrustedFor) return &t;
  return nullptr;
}

bool FailureLimiter::room(size_t n, base::Time now) {
  if (addresses_.size() + n <= kFailureKeysKept) return true;
  // Walking the whole table once a second is plenty: what no longer counts
  // only becomes more with time.
  if (!lastPurge_ || now < *lastPurge_ || now.sub(*lastPurge_) >= std::chrono::seconds(1)) {
    lastPurge_ = now;
    std::erase_if(addresses_, [&](const auto& kv) { return !counts(kv.second, now); });
  }
  return addresses_.size() + n <= kFailureKeysKept;
}

FailureLimiter::Counted FailureLimiter::count(const Attempt& a, base::Time now) {
  using Where = Mark::Where;
  // One record an attempt counts against; a missing address-table record
  // (f null) is made when the failure is counted.
  struct Slot {
    Failures* f;
    int limit;
    bool blocks;
    Where where;
    std::string key;
  };
  Counted out;
  base::MutexLock h(mu_);
  Account* acct = a.exists ? account(a, now) : nullptr;
  Trusted* own = acct ? trustedOf(*acct, a.address, now) : nullptr;

  std::vector<std::pair<std::string, int>> keys{{a.address, kAddressLimit}};
  if (!own) keys.emplace_back(pairKey(a.account, a.address), kAccountAddressLimit);
  size_t missing = 0;
  for (const auto& k : keys) missing += addresses_.contains(k.first) ? 0 : 1;
  const bool fits = missing == 0 || room(missing, now);

  std::vector<Slot> slots;
  bool overflowed = false;
  for (auto& [key, limit] : keys) {
    if (auto it = addresses_.find(key); it != addresses_.end()) {
      slots.push_back({&it->second, limit, true, Where::address, std::move(key)});
    } else if (fits) {
      slots.push_back({nullptr, limit, true, Where::address, std::move(key)});
    } else if (!own && !overflowed) {
      // Never a fresh record while the table is full of ones that count.
      overflowed = true;
      slots.push_back({&overflow_, kAddressLimit, true, Where::overflow, {}});
    }
  }
  if (own) slots.push_back({&own->failures, kAccountAddressLimit, true, Where::trusted, {}});
  // From the owner's own address the account's block does not apply; its
  // failures there still count.
  if (acct) slots.push_back({&acct->failures, kAccountLimit, !own, Where::account, {}});

  for (const Slot& s : slots)
    if (s.f && s.blocks && blocking(*s.f, now) && (!out.blockedUntil || *s.f->until > *out.blockedUntil))
      out.blockedUntil = s.f->until;
  if (out.blockedUntil) return out;
  for (Slot& s : slots) {
    Failures& f = s.f ? *s.f : addresses_[s.key];
    out.marks.push_back({s.where, std::move(s.key), s.limit, add(f, s.limit, now)});
  }
  return out;
}

void FailureLimiter::refundOne(const Attempt& a, const Mark& m) {
  using Where = Mark::Where;
  switch (m.where) {
    case Where::address:
      if (auto it = addresses_.find(m.key); it != addresses_.end() && takeBack(it->second, m.limit, m.first))
        addresses_.erase(it);
      return;
    case Where::overflow:
      (void)takeBack(overflow_, m.limit, m.first);
      return;
    case Where::account:
    case Where::trusted:
      break;
  }
  auto it = accounts_.find(a.account);
  if (it == accounts_.end()) return;
  if (m.where == Where::account) {
    (void)takeBack(it->second.failures, m.limit, m.first);
    return;
  }
  for (Trusted& t : it->second.trusted)
    if (t.address == a.address) (void)takeBack(t.failures, m.limit, m.first);
}

void FailureLimiter::refund(const Attempt& a, const Counted& counted) {
  base::MutexLock h(mu_);
  for (const Mark& m : counted.marks) refundOne(a, m);
}

void FailureLimiter::signedIn(const Attempt& a, base::Time now) {
  if (!a.exists) return;
  base::MutexLock h(mu_);
  Account* acct = account(a, now);
  if (!acct) return;
  auto& list = acct->trusted;
  auto it = std::find_if(list.begin(), list.end(), [&](const Trusted& t) { return t.address == a.address; });
  if (it != list.end()) {
    it->last = now;
    return;
  }
  list.push_back(Trusted{a.address, now, {}});
  if (list.size() > kTrustedPerAccount)
    list.erase(
        std::min_element(list.begin(), list.end(), [](const Trusted& x, const Trusted& y) { return x.last < y.last; }));
}

std::optional<FailureLimiter::Failures> FailureLimiter::record(std::string_view key) const {
  base::MutexLock h(mu_);
  if (key == kOverflowKey) return ifCounting(overflow_);
  if (auto it = addresses_.find(std::string(key)); it != addresses_.end()) return it->second;
  if (!key.starts_with("user:")) return std::nullopt;
  std::string_view rest = key.substr(5);
  const size_t bar = rest.find('|');
  auto acct = accounts_.find(std::string(rest.substr(0, bar)));
  if (acct == accounts_.end()) return std::nullopt;
  if (bar == std::string_view::npos) return ifCounting(acct->second.failures);
  for (const Trusted& t : acct->second.trusted)
    if (t.address == rest.substr(bar + 1)) return ifCounting(t.failures);
  return std::nullopt;
}

size_t FailureLimiter::size() const {
  base::MutexLock h(mu_);
  size_t n = addresses_.size() + (overflow_.n > 0 ? 1 : 0);
  for (const auto& [name, acct] : accounts_) {
    n += acct.failures.n > 0 ? 1 : 0;
    for (const Trusted& t : acct.trusted) n += t.failures.n > 0 ? 1 : 0;
  }
  return n;
}

}  // namespace server

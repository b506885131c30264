/*
 * Keeps the sign-in state of network mode in two in-memory tables under one lock: sessions, stored
 * by token digest, and failure records, stored by address and account keys. A login is counted as
 * a failure on three keys first, then checked by the edition outside the lock, and its counts are
 * taken back when it succeeds or times out. A success stores a session, which user() looks up on
 * later requests, comparing the account's stamp again and moving the idle time on. Expired records
 * are dropped in passing, by the calls that touch the tables, so no timer is needed.
 */
#include "server/signin.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/token.h"
#include "server/auth.h"

namespace server {

namespace {

// Also the answer for a username with a space inside or a password over 1024 bytes: whatever fails
// the shape check at the top of login.
constexpr std::string_view kEnterCredentials = "enter your username and password";
constexpr std::string_view kWrongCredentials = "Wrong username or password.";
constexpr std::string_view kBusy = "The server is busy signing people in. Try again in a moment.";
constexpr std::string_view kFull = "too many people are signed in; try again later";
constexpr std::string_view kUnknownAccount = "(unknown account)";

// The status and retry time travel as a typed payload beside the message; handleLogin reads them
// back to choose the HTTP status and the Retry-After header.
base::Unexpected refuse(int status, std::string message, int64_t retryAfter = 0) {
  return base::fail(base::Error::typed(LoginRefused{status, retryAfter}, std::move(message)));
}

bool validUsername(std::string_view name) {
  if (name.empty() || name.size() > kUsernameMax) return false;
  // Printable ASCII without the space. A byte of 0x80 or more fails whether char is signed
  // (negative) or unsigned (above 126), so lowering ASCII letters is enough to give an account one
  // spelling.
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 33 && c <= 126; });
}

}  // namespace

std::string addressKey(std::string_view address) {
  // A zone ("fe80::1%eth0") names the receiving interface, not the peer; left
  // in, every link-local address would be a key of its own.
  std::string bare(address.substr(0, address.find('%')));
  in6_addr a;
  // An IPv4-mapped address must skip the masking: its IPv4 part lies in the last 8 bytes, so
  // clearing them would put every such client under the single key "ip:::/64".
  if (bare.find(':') != std::string::npos && inet_pton(AF_INET6, bare.c_str(), &a) == 1 &&
      !IN6_IS_ADDR_V4MAPPED(&a)) {
    // Clears the host half: 2001:db8:1:2:a:b:c:d becomes 2001:db8:1:2::, so changing the lower 64
    // bits does not give a client a new count.
    std::memset(a.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &a, text, sizeof text)) return "ip:" + std::string(text) + "/64";
  }
  return "ip:" + std::string(address);
}

std::string_view remoteHost(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    size_t end = peer.find(']');
    // Needs "]:" followed by no further colon. For "[::1]:443" the bracket is at index 4, and the
    // three characters from index 1 give "::1". The result is a view into peer and lives no longer
    // than it.
    if (end != std::string_view::npos && end + 1 < peer.size() && peer[end + 1] == ':' &&
        peer.find(':', end + 2) == std::string_view::npos)
      return peer.substr(1, end - 1);
    return peer;
  }
  size_t colon = peer.find(':');
  // Exactly one colon means host and port. Two or more mean a bare IPv6 address such as "::1",
  // which has no port to cut off.
  if (colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos)
    return peer.substr(0, colon);
  return peer;
}

std::string_view bearer(std::string_view authorization) {
  if (base::startsWith(authorization, "Bearer ")) authorization.remove_prefix(7);
  return authorization;
}

// Members are initialised in the order they are declared, so cfg_ must stay declared ahead of ttl_
// and idle_: both read it, as the cfg parameter has been moved from by then.
Logins::Logins(edition::NetworkConfig cfg, Clock now, base::Logger log)
    : cfg_(std::move(cfg)),
      ttl_(cfg_.sessionTTL > base::Duration::zero() ? cfg_.sessionTTL : kDefaultSessionTTL),
      idle_(cfg_.idleTTL > base::Duration::zero() ? cfg_.idleTTL : kDefaultIdleTTL),
      now_(now ? std::move(now) : Clock(&base::Time::now)),
      log_(std::move(log)) {}

Logins::Digest Logins::digest(std::string_view token) {
  Digest d{};
  unsigned len = 0;
  if (EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size()) {
    // Without a digest no token can be told apart; nothing sensible can continue.
    std::fputs("glimmerfold: SHA-256 failed\n", stderr);
    std::abort();
  }
  return d;
}

std::pair<std::string, bool> Logins::stamp(std::string_view user) const {
  if (!cfg_.stamp) return {std::string(), true};
  // Called without mu_, so calls from several requests may overlap in the edition's function.
  return cfg_.stamp(user);
}

bool Logins::expired(const Session& s, base::Time now) const {
  // Both limits are strict: a session exactly 12 hours old still counts under the default. created
  // never moves, so steady use extends the idle limit but not the total life.
  return now.sub(s.created) > ttl_ || now.sub(s.lastSeen) > idle_;
}

// Every entry is compared, whatever matches, and the match is picked without
// a branch, so the time taken says nothing about where (or whether) the
// token is in the table.
size_t Logins::find(const Digest& key) const {
  const std::string_view want(reinterpret_cast<const char*>(key.data()), key.size());
  size_t at = npos;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    const std::string_view have(reinterpret_cast<const char*>(sessions_[i].key.data()), key.size());
    // A match turns 1 into all one bits, no match stays 0. With the token at index 1 of three, at
    // goes npos, 1, 1: the mask takes i once and keeps at otherwise.
    size_t match = -static_cast<size_t>(base::constantTimeEqual(have, want));
    at = (at & ~match) | (i & match);
  }
  return at;
}

void Logins::erase(size_t i) {
  // Fills the gap with the last entry instead of shifting the rest, so order is not kept and an
  // index from find is stale after any erase. The test avoids moving the last entry onto itself.
  if (i + 1 != sessions_.size()) sessions_[i] = std::move(sessions_.back());
  sessions_.pop_back();
}

void Logins::dropExpired(base::Time now) {
  std::erase_if(sessions_, [&](const Entry& e) { return expired(e.s, now); });
}

bool Logins::add(std::string_view token, Session s, base::Time now) {
  dropExpired(now);
  size_t oldest = npos, mine = 0;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].s.user != s.user) continue;
    ++mine;
    if (oldest == npos || sessions_[i].s.created < sessions_[oldest].s.created) oldest = i;
  }
  // Runs before the total is checked, so a user with 20 sessions can still sign in at 1000: the
  // oldest goes, 999 remain and the new one fits.
  if (mine >= kSessionsPerAccount) erase(oldest);
  if (sessions_.size() >= kSessionsInAll) return false;
  sessions_.push_back(Entry{digest(token), std::move(s)});
  return true;
}

std::optional<base::Time> Logins::blocked(const std::string& key, base::Time now) {
  auto it = failed_.find(key);
  if (it == failed_.end()) return std::nullopt;
  // Tested ahead of the window, because a block can outlast it. With failures from 10:00 and the
  // fifth at 10:10, the window is over after 10:15 but the block holds until 10:25; deleting the
  // record first would lift it early.
  if (it->second.until && now < *it->second.until) return it->second.until;
  if (windowOver(it->second, now)) failed_.erase(it);
  return std::nullopt;
}

base::Time Logins::fail(const std::string& key, int limit, base::Time now) {
  auto it = failed_.find(key);
  if (it == failed_.end()) {
    // Only a new key needs room; a key already in the table reuses its record, so the table stays
    // within its limit.
    if (failed_.size() >= kFailureKeysKept) makeRoom(now);
    it = failed_.emplace(key, Failures{.n = 0, .first = now, .until = std::nullopt}).first;
  } else if (windowOver(it->second, now)) {
    it->second = Failures{.n = 0, .first = now, .until = std::nullopt};
  }
  Failures& f = it->second;
  ++f.n;
  // Equality, not "at least": counts beyond the limit do not push the end of the block further
  // out.
  if (f.n == limit) f.until = now.add(kBlockTime);
  return f.first;
}

void Logins::refund(const std::string& key, int limit, base::Time first) {
  auto it = failed_.find(key);
  // A window begun since, by other attempts, holds none of this attempt's count.
  if (it == failed_.end() || it->second.first != first) return;
  Failures& f = it->second;
  // Dropping a record at zero keeps successful sign-ins from filling the table.
  if (--f.n <= 0) {
    failed_.erase(it);
    return;
  }
  // After four failures, a fifth attempt with the right password reaches 5 and blocks the key
  // while it is checked; the refund brings it to 4 and lifts that block.
  if (f.n < limit) f.until.reset();
}

void Logins::makeRoom(base::Time now) {
  // First drops the records that no longer matter, neither blocking nor inside their window; a
  // live record is given up only if that frees nothing.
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

const Logins::Failures* Logins::failed(const std::string& key) const {
  auto it = failed_.find(key);
  return it == failed_.end() ? nullptr : &it->second;
}

base::Result<Logins::SignedIn> Logins::login(const base::Context& ctx, std::string_view username,
                                             std::string_view password, std::string_view peer) {
  const std::string_view name = base::trimSpace(username);
  // Refused before anything is counted, so a malformed attempt does not use up the limits.
  if (!validUsername(name) || password.empty() || password.size() > kPasswordMax)
    return refuse(400, std::string(kEnterCredentials));

  const std::string from(remoteHost(peer));
  const std::string account = base::toLowerASCII(name);
  const std::string address = addressKey(from);
  struct Counted {
    std::string key;
    int limit;
    // The window start returned by fail, kept so that refund can tell whether the count is still
    // in the same window.
    base::Time window;
  };
  Counted keys[] = {
      {address, kAddressLimit, {}},
      {"user:" + account + "|" + address, kAccountAddressLimit, {}},
      {"user:" + account, kAccountLimit, {}},
  };

  // The failure is counted before the password is checked, so attempts
  // running at the same time all count against the limits.
  std::optional<base::Time> until;
  base::Time now;
  {
    // Checking and counting share one hold of the lock. Apart, two attempts could both see four
    // failures and both go on to the password check.
    base::MutexLock h(mu_);
    now = now_();
    for (const Counted& k : keys)
      if (auto u = blocked(k.key, now); u && (!until || *u > *until)) until = u;
    // A blocked attempt is counted on none of the keys, so retrying during a block does not
    // lengthen it.
    if (!until)
      for (Counted& k : keys) k.window = fail(k.key, k.limit, now);
  }
  // Takes mu_ itself, so it must be called with the lock released.
  auto takeBack = [&] {
    base::MutexLock h(mu_);
    for (const Counted& k : keys) refund(k.key, k.limit, k.window);
  };

  // Only a known account is named in the log, so a password typed into the
  // username field does not end up there.
  const auto [accountStamp, known] = stamp(account);
  const std::string logName = known ? account : std::string(kUnknownAccount);

  if (until) {
    const base::Duration left = until->sub(now);
    // Rounded up past the cut-off fraction so a client does not return too early: 90 seconds left
    // gives a Retry-After of 91 and "2 minutes" in the message.
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
    const int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count() + 1;
    log_.warn("sign-in refused: too many failures", {{"user", logName}, {"from", from}});
    return refuse(429, "Too many failed sign-ins. Try again in " + base::plural(minutes, "minute") + ".", seconds);
  }

  // Starts as a failure, so without an authenticate function every sign-in is refused.
  base::Status checked = base::fail(std::string(kWrongCredentials));
  {
    auto [limited, cancel] = base::withTimeout(ctx, kAuthenticateLimit);
    if (cfg_.authenticate) checked = cfg_.authenticate(limited, account, password);
    cancel();
  }
  if (!checked) {
    const base::Error& err = checked.error();
    // A timeout or cancellation says nothing about the password, so the attempt is not held
    // against the keys. Any other error leaves the count standing and gets the same 401, whatever
    // its cause.
    if (base::is(err, base::ErrDeadlineExceeded) || base::is(err, base::ErrCanceled)) {
      takeBack();
      log_.warn("sign-in timed out", {{"user", logName}, {"from", from}});
      return refuse(503, std::string(kBusy));
    }
    log_.warn("sign-in failed", {{"user", logName}, {"from", from}});
    return refuse(401, std::string(kWrongCredentials));
  }

  // Takes back this attempt's count alone; earlier failures in the window stay, so one success
  // does not reset the limits.
  takeBack();
  SignedIn in{NewToken(), account};
  bool added;
  {
    base::MutexLock h(mu_);
    // The clock is read again because the password check may have taken seconds, which should not
    // come off the session's life.
    base::Time at = now_();
    // The stamp was read before the password check. If the account changed in between, the stored
    // stamp is already old and user() ends the session at its first use.
    added = add(in.token, Session{account, accountStamp, at, at}, at);
  }
  if (!added) {
    log_.warn("sign-in refused: too many sessions", {{"user", logName}, {"from", from}});
    return refuse(503, std::string(kFull));
  }
  log_.info("signed in", {{"user", account}, {"from", from}});
  return in;
}

std::optional<std::string> Logins::user(std::string_view token) {
  const Digest key = digest(token);
  std::string name;
  base::Time now;
  {
    base::MutexLock h(mu_);
    now = now_();
    size_t i = find(key);
    if (i == npos) return std::nullopt;
    if (expired(sessions_[i].s, now)) {
      erase(i);
      return std::nullopt;
    }
    // Copied, since the entry may move or vanish once the lock is released.
    name = sessions_[i].s.user;
  }
  // The edition's stamp may be slow (it may read an account store); every
  // request passes here, so it is asked without the lock held.
  const auto [current, known] = stamp(name);
  base::MutexLock h(mu_);
  size_t i = find(key);
  if (i == npos) return std::nullopt;  // signed out meanwhile
  Session& s = sessions_[i].s;
  if (!known || current != s.stamp) {
    erase(i);
    return std::nullopt;
  }
  // now was read before the stamp call, so a parallel request may have stored a later time; the
  // idle time must not go backwards.
  if (now > s.lastSeen) s.lastSeen = now;
  return s.user;
}

std::vector<std::string> Logins::users() {
  std::vector<std::string> out;
  {
    base::MutexLock h(mu_);
    dropExpired(now_());
    out.reserve(sessions_.size());
    for (const Entry& e : sessions_) out.push_back(e.s.user);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> Logins::logout(std::string_view token, std::string_view peer) {
  const Digest key = digest(token);
  std::optional<std::string> user;
  {
    base::MutexLock h(mu_);
    size_t i = find(key);
    if (i == npos) return std::nullopt;
    // Taken out before erase destroys or overwrites the entry; the log line is then written
    // without the lock.
    user = std::move(sessions_[i].s.user);
    erase(i);
  }
  log_.info("signed out", {{"user", *user}, {"from", std::string(remoteHost(peer))}});
  return user;
}

}  // namespace server

/*
 * Checks a username and password with the configured authenticate call and turns a success into a
 * session token, while failures count against limits. A sign-in runs in a fixed order: input
 * check, stamp lookup, counting the attempt as failed, the password check, then the new session.
 * The count is taken back only when the password was right or the check timed out or was
 * cancelled. remoteHost and addressKey feed this path: one strips the port from the peer, the
 * other turns the rest into the key failures are counted under.
 */
#include "server/signin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "server/auth.h"

namespace server {

namespace {

constexpr std::string_view kEnterCredentials = "enter your username and password";
constexpr std::string_view kWrongCredentials = "Wrong username or password.";
constexpr std::string_view kBusy = "The server is busy signing people in. Try again in a moment.";
constexpr std::string_view kFull = "too many people are signed in; try again later";
constexpr std::string_view kUnknownAccount = "(unknown account)";

base::Unexpected refuse(int status, std::string message, int64_t retryAfter = 0) {
  return base::fail(base::Error::typed(LoginRefused{status, retryAfter}, std::move(message)));
}

bool validUsername(std::string_view name) {
  if (name.empty() || name.size() > kUsernameMax) return false;
  // 33 to 126 is printable ASCII without the space. Bytes of 128 and up fail too, whether char is
  // signed (negative) or not.
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 33 && c <= 126; });
}

}  // namespace

std::string addressKey(std::string_view address) {
  const size_t pct = address.find('%');
  std::string bare(address.substr(0, pct));
  in6_addr a;
  if (bare.find(':') != std::string::npos && inet_pton(AF_INET6, bare.c_str(), &a) == 1 && !IN6_IS_ADDR_V4MAPPED(&a)) {
    // Every link has its own fe80::/64: the zone says which one.
    const std::string_view zone = IN6_IS_ADDR_LINKLOCAL(&a) && pct != std::string_view::npos ? address.substr(pct) : "";
    // The first 8 of the 16 bytes are the network and the rest is cleared, so 2001:db8:1:2::5 and
    // 2001:db8:1:2::9 share one key.
    std::memset(a.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &a, text, sizeof text)) return "ip:" + std::string(text) + "/64" + std::string(zone);
  }
  return "ip:" + std::string(address);
}

std::string_view remoteHost(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    size_t end = peer.find(']');
    // Brackets come off only when exactly one colon follows them directly: in "[2001:db8::1]:443"
    // the bracket closes at 12, so 11 characters are taken from 1. "[::1]" without a port stays
    // whole.
    if (end != std::string_view::npos && end + 1 < peer.size() && peer[end + 1] == ':' &&
        peer.find(':', end + 2) == std::string_view::npos)
      return peer.substr(1, end - 1);
    return peer;
  }
  size_t colon = peer.find(':');
  // A single colon separates a port; two or more mean a bare IPv6 address, which has none to cut.
  if (colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos)
    return peer.substr(0, colon);
  return peer;
}

std::string_view bearer(std::string_view authorization) {
  if (base::startsWith(authorization, "Bearer ")) authorization.remove_prefix(7);
  return authorization;
}

Logins::Logins(edition::NetworkConfig cfg, Clock now, base::Logger log, SessionTable::Gone onGone)
    : cfg_(std::move(cfg)),
      now_(now ? std::move(now) : Clock(&base::Time::now)),
      log_(std::move(log)),
      sessions_(cfg_.sessionTTL, cfg_.idleTTL, cfg_.stamp, now_, std::move(onGone)) {}

std::pair<std::string, bool> Logins::stamp(std::string_view user) const {
  // Without a stamp hook every name counts as known, so login counts each one per account and logs
  // it as typed, in lower case.
  if (!cfg_.stamp) return {std::string(), true};
  return cfg_.stamp(user);
}

base::Result<Logins::SignedIn> Logins::login(const base::Context& ctx, std::string_view username,
                                             std::string_view password, std::string_view peer) {
  const std::string_view name = base::trimSpace(username);
  // Refused before anything is counted, so an empty or oversized entry costs the user no attempt.
  // The name is trimmed but the password is taken exactly as sent.
  if (!validUsername(name) || password.empty() || password.size() > kPasswordMax)
    return refuse(400, std::string(kEnterCredentials));

  const std::string from(remoteHost(peer));
  // Lower case makes "Alice" and "alice" one account for the counters, the password check and the
  // sessions.
  const std::string account = base::toLowerASCII(name);
  // Only a known account is counted per account (the accounts table is
  // bounded by the accounts) and named in the log, so a password typed
  // into the username field does not end up there.
  const auto [accountStamp, known] = stamp(account);
  const std::string logName = known ? account : std::string(kUnknownAccount);
  const FailureLimiter::Attempt attempt{addressKey(from), account, known};

  // The failure is counted before the password is checked, so attempts
  // running at the same time all count against the limits.
  const base::Time now = now_();
  const FailureLimiter::Counted counted = failures_.count(attempt, now);
  auto takeBack = [&] { failures_.refund(attempt, counted); };

  if (const auto& until = counted.blockedUntil) {
    const base::Duration left = until->sub(now);
    // The cast drops the fraction and one is added, so the wait is never given as 0 or too short:
    // 90.5 seconds left gives 91 seconds and 2 minutes.
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
    const int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count() + 1;
    log_.warn("sign-in refused: too many failures", {{"user", logName}, {"from", from}});
    return refuse(429, "Too many failed sign-ins. Try again in " + base::plural(minutes, "minute") + ".", seconds);
  }

  // Starts as a failure, so without an authenticate hook every sign-in is refused.
  base::Status checked = base::fail(std::string(kWrongCredentials));
  {
    auto [limited, cancel] = base::withTimeout(ctx, kAuthenticateLimit);
    if (cfg_.authenticate) checked = cfg_.authenticate(limited, account, password);
    cancel();
  }
  if (!checked) {
    const base::Error& err = checked.error();
    // A check that ran out of time says nothing about the password, so its count is returned. Any
    // other error keeps the count and gets the same 401 text, whatever its cause.
    if (base::is(err, base::ErrDeadlineExceeded) || base::is(err, base::ErrCanceled)) {
      takeBack();
      log_.warn("sign-in timed out", {{"user", logName}, {"from", from}});
      return refuse(503, std::string(kBusy));
    }
    log_.warn("sign-in failed", {{"user", logName}, {"from", from}});
    return refuse(401, std::string(kWrongCredentials));
  }

  takeBack();
  failures_.signedIn(attempt, now);
  SignedIn in{NewToken(), account};
  // The session carries the stamp read before the password check. If the table refuses it, the
  // token is dropped and the sign-in still does not count as a failure.
  if (!sessions_.add(in.token, account, accountStamp)) {
    log_.warn("sign-in refused: too many sessions", {{"user", logName}, {"from", from}});
    return refuse(503, std::string(kFull));
  }
  log_.info("signed in", {{"user", account}, {"from", from}});
  return in;
}

std::optional<std::string> Logins::logout(std::string_view token, std::string_view peer) {
  std::optional<std::string> user = sessions_.remove(token);
  if (!user) return std::nullopt;
  log_.info("signed out", {{"user", *user}, {"from", std::string(remoteHost(peer))}});
  return user;
}

}  // namespace server

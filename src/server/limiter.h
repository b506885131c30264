// Counting failed sign-ins so that guessing passwords stays slow, whatever
// the number of addresses it comes from. Each attempt counts against three
// records: its address (an IPv6 /64 counts as one), its account on that
// address, and its account. A record that reaches its limit within its
// window blocks for a while.
//
// The records live in two tables:
// - The accounts table holds the per-account records, only of accounts that
//   exist, so it is bounded by the accounts and never needs to forget
//   anything. It also remembers the addresses each account signed in from
//   successfully in the last 30 days: from such an address (its owner's own
//   machine) the account's block does not apply, and its failures there are
//   counted in that account's own record of the address. A lockout of the
//   owner therefore needs the owner's password.
// - The address table holds the address records and the other
//   account-on-address records, at most kFailureKeysKept of them. Only a
//   record that no longer counts (its window over, no block) is ever
//   dropped. When the table is full of records that still count, the
//   attempts that would need a new record all count against one shared
//   overflow record instead (kOverflowKey, with an address's limit), so a
//   flood can neither push a block out nor get fresh counts for itself: it
//   soon blocks that shared record, and new addresses are refused until the
//   flood's records run out.
//
// One lock guards both tables; every operation takes it alone, briefly.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"

namespace server {

inline constexpr int kAddressLimit = 5;
inline constexpr int kAccountAddressLimit = 5;
inline constexpr int kAccountLimit = 50;
inline constexpr size_t kFailureKeysKept = 10000;
inline constexpr base::Duration kFailureWindow = std::chrono::minutes(15);
inline constexpr base::Duration kBlockTime = std::chrono::minutes(15);
// How long a successful sign-in vouches for its address, and for how many
// addresses of one account.
inline constexpr base::Duration kTrustedFor = std::chrono::hours(24 * 30);
inline constexpr size_t kTrustedPerAccount = 16;
// Accounts with a record at most (a bound for configurations that cannot
// tell which accounts exist; real ones have far fewer).
inline constexpr size_t kAccountsKept = 10000;
// The record that attempts share when the address table is full.
inline constexpr std::string_view kOverflowKey = "ip:*";

class FailureLimiter {
 public:
  // The failures of one record.
  struct Failures {
    int n = 0;                        // failed attempts in the current window
    base::Time first;                 // start of the window
    std::optional<base::Time> until;  // blocked until then
  };
  // One sign-in attempt.
  struct Attempt {
    std::string address;  // its address key (addressKey)
    std::string account;  // the account name, lower case
    bool exists = false;  // only an existing account is counted per account
  };
  // Where one failure of an attempt was counted, to take it back.
  struct Mark {
    enum class Where { address, overflow, account, trusted } where;
    std::string key;  // the address table's key (Where::address)
    int limit;
    base::Time first;
  };
  // What counting one attempt did: nothing while one of its records was
  // blocked (until when, the latest of them), else a failure on each.
  struct Counted {
    std::optional<base::Time> blockedUntil;
    std::vector<Mark> marks;
  };

  FailureLimiter() = default;
  FailureLimiter(const FailureLimiter&) = delete;
  FailureLimiter& operator=(const FailureLimiter&) = delete;

  // Counts a failure on every record of the attempt at once, unless one of
  // them blocks it: attempts made at the same time all count against the
  // limits.
  Counted count(const Attempt& a, base::Time now) EXCLUDES(mu_);
  // Takes back what count counted: each count goes down by one, a count
  // below its limit ends the block, and a count of zero deletes the record.
  // Nothing is taken from a window that has since been replaced.
  void refund(const Attempt& a, const Counted& counted) EXCLUDES(mu_);
  // The attempt signed in: its address is the account's own for 30 days.
  void signedIn(const Attempt& a, base::Time now) EXCLUDES(mu_);

  // The record under its name: an address key ("ip:192.0.2.7"), an account
  // on an address ("user:ann|ip:192.0.2.7"), an account ("user:ann") or
  // kOverflowKey; nothing when there is no such record or it counts none.
  std::optional<Failures> record(std::string_view key) const EXCLUDES(mu_);
  // Records that count failures now.
  size_t size() const EXCLUDES(mu_);

  static std::string pairKey(std::string_view account, std::string_view address);

 private:
  struct Trusted {
    std::string address;
    base::Time last;    // the latest successful sign-in from it
    Failures failures;  // the account's failures from it
  };
  struct Account {
    Failures failures;
    std::vector<Trusted> trusted;
  };

  // The account's record, made when missing and there is room; nullptr otherwise.
  Account* account(const Attempt& a, base::Time now) REQUIRES(mu_);
  // The account's record of a in its trusted addresses, when a signed in from there recently.
  static Trusted* trustedOf(Account& acct, std::string_view address, base::Time now);
  // Whether n more records fit in the address table, after forgetting
  // those that no longer count (at most once a second).
  bool room(size_t n, base::Time now) REQUIRES(mu_);
  void refundOne(const Attempt& a, const Mark& m) REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::unordered_map<std::string, Failures> addresses_ GUARDED_BY(mu_);
  Failures overflow_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Account> accounts_ GUARDED_BY(mu_);
  std::optional<base::Time> lastPurge_ GUARDED_BY(mu_);
};

}  // namespace server

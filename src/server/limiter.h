// Counting failed sign-ins: a key (an address, an account on an address, an
// account) that reaches its limit of failures within a window is blocked
// for a while. The table of keys is bounded; a full table makes room by
// forgetting what no longer counts, and a key that still blocks goes last.
//
// One lock guards the table; every operation takes it alone, briefly.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"

namespace server {

inline constexpr size_t kFailureKeysKept = 10000;
inline constexpr base::Duration kFailureWindow = std::chrono::minutes(15);
inline constexpr base::Duration kBlockTime = std::chrono::minutes(15);

class FailureLimiter {
 public:
  // The failures of one key.
  struct Failures {
    int n = 0;                        // failed attempts in the current window
    base::Time first;                 // start of the window
    std::optional<base::Time> until;  // blocked until then
  };
  // A key and the number of failures that blocks it.
  struct Key {
    std::string name;
    int limit;
  };
  // What counting one attempt on its keys did: nothing while a key was
  // blocked (until when, the latest of them), else a failure on each key,
  // in the windows listed (to take back with refund).
  struct Counted {
    std::optional<base::Time> blockedUntil;
    std::vector<base::Time> windows;
  };

  FailureLimiter() = default;
  FailureLimiter(const FailureLimiter&) = delete;
  FailureLimiter& operator=(const FailureLimiter&) = delete;

  // Counts a failure on every key at once, unless one of them is blocked:
  // attempts made at the same time all count against the limits.
  Counted count(std::span<const Key> keys, base::Time now) EXCLUDES(mu_);
  // Takes back what count counted.
  void refund(std::span<const Key> keys, const Counted& counted) EXCLUDES(mu_);

  // When the key is blocked, until when; a record whose window is over is
  // deleted.
  std::optional<base::Time> blocked(const std::string& key, base::Time now) EXCLUDES(mu_);
  // Counts a failure on the key; blocks it when the count reaches limit.
  // Returns the start of the window the failure was counted in.
  base::Time fail(const std::string& key, int limit, base::Time now) EXCLUDES(mu_);
  // Takes back a failure counted in the window that began at first; nothing
  // when that window has since been replaced or forgotten. A count below
  // the limit ends the block; a count of zero deletes the record.
  void refund(const std::string& key, int limit, base::Time first) EXCLUDES(mu_);

  // The key's record, if it has one.
  std::optional<Failures> record(const std::string& key) const EXCLUDES(mu_);
  // Keys with a record.
  size_t size() const EXCLUDES(mu_);

 private:
  std::optional<base::Time> blockedLocked(const std::string& key, base::Time now) REQUIRES(mu_);
  base::Time failLocked(const std::string& key, int limit, base::Time now) REQUIRES(mu_);
  void refundLocked(const std::string& key, int limit, base::Time first) REQUIRES(mu_);
  // Makes room for one more record.
  void makeRoom(base::Time now) REQUIRES(mu_);
  static bool windowOver(const Failures& f, base::Time now) { return now.sub(f.first) > kFailureWindow; }

  mutable base::Mutex mu_;
  std::unordered_map<std::string, Failures> failed_ GUARDED_BY(mu_);
};

}  // namespace server

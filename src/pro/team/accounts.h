// The team server's accounts: a small JSON file of names, Argon2id password
// hashes, stamps and a disabled mark, changed only by the user commands and
// read by the running server, which picks every change up at its next
// sign-in or request. The file is owner-only and replaced atomically; it
// never holds a password.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "pro/team/password.h"

namespace team {

struct Account {
  std::string name;  // lower case, as sign-in compares it
  std::string hash;  // Argon2id, libsodium's text form
  // A new random text whenever the password changes or the account is
  // disabled or enabled: a session lives only while its stamp is current.
  std::string stamp;
  bool disabled = false;
  base::Time changed;
};

// The account name for a name typed by an administrator: lower case; 1 to
// 64 characters of letters, digits, ".", "_", "-" and "@", starting with a
// letter or digit (a subset of what sign-in accepts, so every account can
// sign in).
base::Result<std::string> accountName(std::string_view typed);

// The file's text and back. Accounts are kept sorted by name.
std::string formatAccounts(const std::vector<Account>& accounts);
base::Result<std::vector<Account>> parseAccounts(std::string_view text);

// The accounts in the file at path; none when it does not exist yet. A file
// that others may read or change, or that another user owns (unless root
// reads it), is refused.
base::Result<std::vector<Account>> readAccounts(const std::string& path);

// Changes the file under an exclusive lock of its folder, so that two
// commands run at once do not lose each other's change: reads it, lets
// change edit the list, and replaces the file (0600) when change succeeds.
// Run as root on a file (or folder) another user owns, the file is written
// as that user, so that the service account can still read it.
base::Status editAccounts(const std::string& path, const std::function<base::Status(std::vector<Account>&)>& change);

// The edits of the user commands. Each gives a new stamp to the account it
// changes, so that its sessions end.
base::Status addAccount(std::vector<Account>& list, const std::string& name, std::string hash, base::Time now);
base::Status setPassword(std::vector<Account>& list, const std::string& name, std::string hash, base::Time now);
base::Status setDisabled(std::vector<Account>& list, const std::string& name, bool disabled, base::Time now);
base::Status removeAccount(std::vector<Account>& list, const std::string& name);

// A counting lock: at most n holders at once; the others wait in turn or
// until their context ends. Checking a password takes tens of megabytes and
// a core for a tenth of a second, so sign-ins are checked a few at a time.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  // ctx's error when it ended before a slot was free.
  base::Status acquire(const base::Context& ctx);
  void release();

 private:
  base::Mutex mu_;
  std::condition_variable_any cv_;
  int free_ GUARDED_BY(mu_);
};

// The running server's view of the accounts file: Authenticate and Stamp
// of network mode. The file is looked at again at every call (its identity,
// not its content) and read again when it was replaced.
class AccountBook {
 public:
  struct Options {
    // The cost of the stand-in hash checked for a name without an account,
    // so that an unknown name takes as long as a known one.
    HashCost standIn = kInteractive;
    // Password checks at once; 0: a quarter of the cores, 1 to 4.
    int checks = 0;
  };
  // The book of the file at path (which need not exist yet); an error when
  // it exists but cannot be used.
  static base::Result<std::shared_ptr<AccountBook>> Open(std::string path, base::Logger log, Options opts);

  // Fails with "wrong username or password" for an unknown, disabled or
  // wrongly answered account alike, after one password check each time;
  // with ctx's error when no check could start before ctx ended.
  base::Status Authenticate(const base::Context& ctx, std::string_view user, std::string_view password);
  // The account's stamp and true; false for an unknown or disabled one.
  std::pair<std::string, bool> Stamp(std::string_view user);

  // How many password checks were made, and the slots they take (for tests).
  uint64_t checked() const { return checked_.load(); }
  Slots& slots() { return slots_; }
  size_t size();
  const std::string& path() const { return path_; }

 private:
  struct Entry {
    std::string hash;
    std::string stamp;
    bool disabled;
  };
  using Table = std::map<std::string, Entry, std::less<>>;
  // The file's identity: a replaced file has a new inode.
  struct Seen {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Seen&) const = default;
  };

  AccountBook(std::string path, base::Logger log, int checks)
      : path_(std::move(path)), log_(std::move(log)), slots_(checks) {}
  std::shared_ptr<const Table> current();
  static base::Result<std::shared_ptr<const Table>> load(const std::string& path);

  const std::string path_;
  const base::Logger log_;
  std::string standIn_;
  Slots slots_;
  std::atomic<uint64_t> checked_{0};
  base::Mutex mu_;
  Seen seen_ GUARDED_BY(mu_);
  std::shared_ptr<const Table> table_ GUARDED_BY(mu_);
};

}  // namespace team

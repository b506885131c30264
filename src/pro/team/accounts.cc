/*
 * Keeps accounts in a JSON text file and answers password and stamp questions from a table built
 * out of it. Edits go through editAccounts, which locks the folder, reads the file, applies one
 * edit function to the list and writes the result back. The server goes through AccountBook: Open
 * loads the first table, and Authenticate, Stamp and size each begin with current(), which swaps
 * in a new table when the file's identity has changed. Both ways read through readAccounts, so its
 * checks hold for either. Threads share the table pointer and the last seen identity under mu_.
 */
#include "pro/team/accounts.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "base/token.h"
#include "pro/team/files.h"
#include "store/file.h"
#include "store/jsondoc.h"

namespace team {

namespace {

// The file's format version, its first member.
constexpr std::string_view kFormatKey = "glimmerfoldAccounts";
constexpr int kFormat = 1;
// Thousands of accounts fit; a larger file is not an accounts file.
constexpr size_t kFileLimit = 4 << 20;
constexpr std::string_view kWrong = "wrong username or password";

// The first account of exactly this name, or list.end(). Case is not folded, so the name must
// already be in accountName's form.
auto byName(std::vector<Account>& list, std::string_view name) {
  return std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.name == name; });
}

base::Error noSuch(const std::string& name) { return base::Error("there is no account " + base::quote(name)); }

// The string member name of v, or an error naming the account.
base::Result<std::string> text(const rapidjson::Value& v, const char* name, std::string_view who) {
  const rapidjson::Value* m = nullptr;
  // Absent, null and non-text members give the same error. An empty text passes, so a caller that
  // cannot accept one tests for it, as parseAccounts does for the stamp.
  if (store::absentOrNull(v, name, &m) || !m->IsString())
    return base::fail("account " + base::quote(who) + ": " + name + " is missing or not a text");
  // The length is passed along because a JSON text may contain a NUL, at which a plain C string
  // would end.
  return std::string(m->GetString(), m->GetStringLength());
}

// Writes as another user for its scope: root writing the service account's
// file leaves it that account's, so the service can still read it.
class WriteAs {
 public:
  WriteAs(uid_t uid, gid_t gid) {
    if (::geteuid() != 0 || uid == 0) return;
    // The group goes first: once the effective user is no longer root, the process may not switch
    // to a group of its choice.
    if (::setegid(gid) != 0) return;
    if (::seteuid(uid) != 0) {
      (void)::setegid(0);
      return;
    }
    // Set only when both switches worked, so the destructor does not undo a switch that was never
    // completed.
    switched_ = true;
  }
  // Reverses the constructor's order, so that the group is set back with root's rights regained.
  ~WriteAs() {
    if (!switched_) return;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  WriteAs(const WriteAs&) = delete;
  WriteAs& operator=(const WriteAs&) = delete;

 private:
  bool switched_ = false;
};

}  // namespace

// Lowers ASCII letters, then checks each byte: "Ann.Lee" becomes "ann.lee", while "-ann" fails
// because a sign cannot come first. The bytes of non-ASCII letters fall in none of the ranges, so
// such names are refused.
base::Result<std::string> accountName(std::string_view typed) {
  std::string name = base::toLowerASCII(typed);
  auto ok = [](char c, bool first) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return alnum || (!first && (c == '.' || c == '_' || c == '-' || c == '@'));
  };
  bool good = !name.empty() && name.size() <= 64;
  for (size_t i = 0; good && i < name.size(); ++i) good = ok(name[i], i == 0);
  if (!good)
    return base::fail(base::quote(typed) +
                      " is not an account name: use 1 to 64 letters, digits, \".\", \"_\", \"-\" or \"@\", "
                      "starting with a letter or digit");
  return name;
}

// Sorts pointers, so the caller's list keeps its order and no account is copied. With no accounts
// the closing "]}" line directly follows the opening one.
std::string formatAccounts(const std::vector<Account>& accounts) {
  std::vector<const Account*> sorted;
  for (const Account& a : accounts) sorted.push_back(&a);
  std::sort(sorted.begin(), sorted.end(), [](const Account* a, const Account* b) { return a->name < b->name; });
  // One account a line, so that an administrator can read the file.
  std::string out = "{\"" + std::string(kFormatKey) + "\":" + std::to_string(kFormat) + ",\"accounts\":[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Account& a = *sorted[i];
    std::string line;
    base::JSONWriter jw(line);
    jw.beginObject()
        .field("name", a.name)
        .field("hash", a.hash)
        .field("stamp", a.stamp)
        .field("disabled", a.disabled)
        .field("changed", base::formatRFC3339(a.changed))
        .endObject();
    (void)jw.flush();
    out += (i ? ",\n" : "\n") + line;
  }
  out += "\n]}\n";
  return out;
}

// One bad entry fails the whole file instead of being skipped, so an edit cannot write back a list
// that has quietly lost an account.
base::Result<std::vector<Account>> parseAccounts(std::string_view input) {
  rapidjson::Document doc;
  if (auto st = store::parseDocument(input, doc); !st) return base::fail(st.error());
  const rapidjson::Value* format = nullptr;
  const rapidjson::Value* list = nullptr;
  // data() can serve as a C string here because kFormatKey views a whole literal, which ends in a
  // NUL.
  if (!doc.IsObject() || store::absentOrNull(doc, kFormatKey.data(), &format) || !format->IsInt())
    return base::fail("not a Glimmerfold accounts file");
  if (format->GetInt() != kFormat)
    return base::fail("accounts file format " + std::to_string(format->GetInt()) + " is not known to this version");
  if (store::absentOrNull(doc, "accounts", &list) || !list->IsArray()) return base::fail("accounts: not a list");
  std::vector<Account> out;
  for (const rapidjson::Value& v : list->GetArray()) {
    if (!v.IsObject()) return base::fail("accounts: an entry is not an object");
    auto name = text(v, "name", "");
    if (!name) return base::fail(name.error());
    auto canonical = accountName(*name);
    // The stored name must already be in its final form: "Ann" is refused although it would lower
    // to "ann", since lookups compare exactly.
    if (!canonical || *canonical != *name)
      return base::fail("accounts: " + base::quote(*name) + " is not an account name");
    Account a;
    a.name = *name;
    auto hash = text(v, "hash", a.name);
    auto stamp = text(v, "stamp", a.name);
    auto changed = text(v, "changed", a.name);
    for (auto* r : {&hash, &stamp, &changed})
      if (!*r) return base::fail(r->error());
    a.hash = *hash;
    a.stamp = *stamp;
    if (a.stamp.empty()) return base::fail("account " + base::quote(a.name) + ": the stamp is empty");
    auto at = base::parseRFC3339(*changed);
    if (!at) return base::fail("account " + base::quote(a.name) + ": changed is not a time");
    a.changed = *at;
    const rapidjson::Value* disabled = nullptr;
    // Absent or null leaves the default, an enabled account.
    if (!store::absentOrNull(v, "disabled", &disabled)) {
      if (!disabled->IsBool()) return base::fail("account " + base::quote(a.name) + ": disabled is not true or false");
      a.disabled = disabled->GetBool();
    }
    // With names unique, byName's first match is the only one, and the emplace in load drops no
    // entry.
    if (byName(out, a.name) != out.end()) return base::fail("account " + base::quote(a.name) + " is listed twice");
    out.push_back(std::move(a));
  }
  return out;
}

// Checks the open descriptor and not the path, so the file that was checked is the one that is
// read, even if the path is replaced meanwhile. A missing file is an empty list, which lets the
// first add create it.
base::Result<std::vector<Account>> readAccounts(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer before the regular-file
  // check can refuse it; O_NOCTTY keeps a terminal device from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<Account>();
    return base::fail("open " + path + ": " + errnoText(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::fail("stat " + path + ": " + errnoText(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(path + " is not a regular file");
  // The hashes are worth guessing at offline, and whoever can change the
  // file can add an account: it is its owner's alone.
  if ((st.st_mode & 077) != 0)
    return base::fail(path + " can be read or changed by other users: make it its owner's only (chmod 600 " + path +
                      ")");
  if (st.st_uid != ::geteuid() && ::geteuid() != 0)
    return base::fail(path + " belongs to another user; run this as that user");
  if (static_cast<uint64_t>(st.st_size) > kFileLimit) return base::fail(path + " is too large for an accounts file");
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("read " + path + ": " + errnoText(errno));
    // The file became shorter after fstat; the buffer is then cut to what was read and the parser
    // judges that.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  auto parsed = parseAccounts(data);
  if (!parsed) return base::fail(base::wrap(parsed.error(), path));
  return parsed;
}

base::Status editAccounts(const std::string& path, const std::function<base::Status(std::vector<Account>&)>& change) {
  const std::string dir = folderOf(path);
  struct stat owner;
  // The folder's owner counts only when the file itself cannot be looked at, so a file that root
  // creates goes to whoever owns the folder.
  if (::stat(path.c_str(), &owner) != 0 && ::stat(dir.c_str(), &owner) != 0)
    return base::fail("the folder " + dir + " of the accounts file does not exist");
  // Comes before the folder is opened and, being declared earlier than unlock, is undone after it.
  // When it switches, locking, reading and replacing all happen as the owner, and readAccounts
  // sees a matching effective user.
  WriteAs as(owner.st_uid, owner.st_gid);
  // The folder's lock serialises the commands; the server only reads, and
  // the rename below shows it either file whole.
  int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return base::fail("open " + dir + ": " + errnoText(errno));
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // Waits while another command holds the lock. Closing the descriptor gives it up, which Unlock
  // does on each way out, after any replacement.
  if (::flock(lock, LOCK_EX) != 0) return base::fail("lock " + dir + ": " + errnoText(errno));
  // Must follow the lock: a list read earlier could lack another command's change, and the
  // replacement would then erase it.
  auto list = readAccounts(path);
  if (!list) return base::fail(list.error());
  if (auto st = change(*list); !st) return st;
  return store::replaceFile(path, ".accounts-", formatAccounts(*list));
}

// The name must be a result of accountName. It is not checked here, and parseAccounts would later
// refuse the whole file over a name in another form.
base::Status addAccount(std::vector<Account>& list, const std::string& name, std::string hash, base::Time now) {
  if (byName(list, name) != list.end()) return base::fail("there is an account " + base::quote(name) + " already");
  list.push_back(Account{name, std::move(hash), base::newToken(), false, now});
  return {};
}

// Leaves the disabled mark alone: a new password does not let a disabled account in.
base::Status setPassword(std::vector<Account>& list, const std::string& name, std::string hash, base::Time now) {
  auto a = byName(list, name);
  if (a == list.end()) return base::fail(noSuch(name));
  a->hash = std::move(hash);
  a->stamp = base::newToken();
  a->changed = now;
  return {};
}

// The stamp is renewed in both directions, so enabling an account does not revive the sessions it
// had before it was disabled.
base::Status setDisabled(std::vector<Account>& list, const std::string& name, bool disabled, base::Time now) {
  auto a = byName(list, name);
  if (a == list.end()) return base::fail(noSuch(name));
  a->disabled = disabled;
  a->stamp = base::newToken();
  a->changed = now;
  return {};
}

// No stamp is needed: Stamp no longer finds the name, and adding it again gives it a fresh one.
base::Status removeAccount(std::vector<Account>& list, const std::string& name) {
  auto a = byName(list, name);
  if (a == list.end()) return base::fail(noSuch(name));
  list.erase(a);
  return {};
}

// ---- the running server's side ----

base::Status Slots::acquire(const base::Context& ctx) {
  // Wakes the waiters when the context ends. Taking mu_ means the wake-up cannot fall between the
  // loop's test and its wait. As wake is declared before lk, it is destroyed after the mutex is
  // let go, so a callback waiting for mu_ can still get it.
  auto wake = ctx.onDone([this] {
    base::MutexLock lk(mu_);
    cv_.notify_all();
  });
  base::MutexLock lk(mu_);
  while (free_ == 0 && !ctx.done()) cv_.wait(mu_);
  // A free slot wins even when the context has ended too; the error is given only when there is
  // none.
  if (free_ == 0) return base::fail(*ctx.err());
  --free_;
  return {};
}

void Slots::release() {
  base::MutexLock lk(mu_);
  ++free_;
  cv_.notify_one();
}

base::Result<std::shared_ptr<AccountBook>> AccountBook::Open(std::string path, base::Logger log, Options opts) {
  if (auto st = initCrypto(); !st) return base::fail(st.error());
  int checks = opts.checks;
  // A core count that cannot be found out is reported as 0. So 0 or 2 cores give 1 check, 8 give
  // 2, and 32 give 8, which is cut to 4.
  if (checks <= 0) checks = std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 4), 1, 4);
  auto table = load(path);
  if (!table) return base::fail(table.error());
  std::shared_ptr<AccountBook> book(new AccountBook(std::move(path), std::move(log), checks));
  // A password nobody knows: random, and never kept.
  auto standIn = hashPassword(base::newToken(), opts.standIn);
  if (!standIn) return base::fail(standIn.error());
  book->standIn_ = std::move(*standIn);
  base::MutexLock lk(book->mu_);
  book->table_ = std::move(*table);
  struct stat st;
  // Without a file seen_ keeps its default, which equals what current() finds, so nothing is
  // reloaded until the file appears.
  if (::stat(book->path_.c_str(), &st) == 0)
    book->seen_ = {true, st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return book;
}

// The time of change is left behind, as sign-in does not use it. The finished table is const, so
// threads can read it without a lock.
base::Result<std::shared_ptr<const AccountBook::Table>> AccountBook::load(const std::string& path) {
  auto list = readAccounts(path);
  if (!list) return base::fail(list.error());
  auto table = std::make_shared<Table>();
  for (Account& a : *list) table->emplace(a.name, Entry{std::move(a.hash), std::move(a.stamp), a.disabled});
  return std::shared_ptr<const Table>(std::move(table));
}

// Looks at the file before reading it: if it is replaced between the two, the next call finds
// another identity and reads again. mu_ is held through a reload, so other callers wait for the
// new table instead of loading it too. The returned pointer keeps its table alive after a later
// swap.
std::shared_ptr<const AccountBook::Table> AccountBook::current() {
  Seen now;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0)
    now = {true, st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  base::MutexLock lk(mu_);
  if (now == seen_) return table_;
  // Recorded before the outcome of the load is known, so an unusable file is read and logged once
  // and not again at every request.
  seen_ = now;
  auto loaded = load(path_);
  if (!loaded) {
    // A file that cannot be used signs nobody in: every session ends, and
    // the next good file brings the accounts back.
    log_.error("accounts file cannot be used; nobody can sign in until it is mended", {{"err", loaded.error()}});
    table_ = std::make_shared<const Table>();
  } else {
    if (!now.exists)
      log_.warn("accounts file is gone; nobody can sign in", {{"path", path_}});
    else
      log_.info("accounts file read", {{"path", path_}, {"accounts", (*loaded)->size()}});
    table_ = std::move(*loaded);
  }
  return table_;
}

// The name is looked up exactly as given: table keys are lower case, so "Ann" counts as unknown
// here.
base::Status AccountBook::Authenticate(const base::Context& ctx, std::string_view user, std::string_view password) {
  // Held until the return, because found points into this table while another thread may replace
  // table_.
  auto table = current();
  auto found = table->find(user);
  const bool known = found != table->end();
  // Release is set up only after this succeeds, so a wait that ended early gives back no slot.
  if (auto st = slots_.acquire(ctx); !st) return st;
  struct Release {
    Slots& s;
    ~Release() { s.release(); }
  } release{slots_};
  // The same work whatever the name: an unknown account's answer checks the
  // stand-in hash, a disabled one its own, so neither shows in the time.
  const bool match =
      verifyPassword(known ? std::string_view(found->second.hash) : std::string_view(standIn_), password);
  ++checked_;
  if (!known || found->second.disabled || !match) return base::fail(std::string(kWrong));
  return {};
}

// The stamp is handed out as a copy, since its table may be gone once this call returns.
std::pair<std::string, bool> AccountBook::Stamp(std::string_view user) {
  auto table = current();
  auto found = table->find(user);
  if (found == table->end() || found->second.disabled) return {"", false};
  return {found->second.stamp, true};
}

size_t AccountBook::size() { return current()->size(); }

}  // namespace team

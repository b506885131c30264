/*
 * Keeps compressed scans as files in a folder, with rows in an SQLite database for their figures,
 * digests and sizes. Keep() writes a file before committing its row, while removals commit before
 * unlinking, so an interruption leaves a file no row names rather than a row without its file;
 * sweep() clears such leftovers at the next open. List(), Get(), Trends() and Earlier() read rows
 * through readRow(), which also judges whether a row is sound. mu_ guards the single connection
 * between threads, and write transactions hold off other programs. init() must succeed before any
 * other method is used.
 */
#include "pro/history/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/json.h"
#include "base/token.h"
#include "inventory/scanfile.h"
#include "pro/compare/compare.h"
#include "pro/history/zscan.h"
#include "store/file.h"
#include "store/jsondoc.h"

namespace history {

namespace {

constexpr std::string_view kDatabase = Store::kDatabaseName;
constexpr const char* kSettings = "history.json";
constexpr const char* kScans = "scans";
constexpr std::string_view kTempPrefix = ".scan-";
constexpr size_t kSettingsLimit = 4096;
constexpr int kBusyMillis = 10000;
// A file unused this long is not a save in progress of another program.
constexpr auto kStaleAge = std::chrono::seconds(60);
// 1: the rows and their figures; 2: the capacity columns.
constexpr int kSchemaVersion = 2;

// Makes dir and its missing parents, for the owner only. With /a/b missing, /a/b/c fails with
// ENOENT, so the call recurses to /a/b and then tries /a/b/c again; EEXIST on that second try
// means somebody else made it meanwhile and counts as success. A path that exists from the start
// must be a directory.
base::Status makeFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == ENOENT) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return base::fail("mkdir " + dir + ": " + reasonText(errno));
    if (auto st = makeFolder(dir.substr(0, slash)); !st) return st;
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  }
  if (errno != EEXIST) return base::fail("mkdir " + dir + ": " + reasonText(errno));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::fail("mkdir " + dir + ": not a directory");
  // The history is the user's alone, whatever the folder was made with.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return {};
}

// ---- SQLite ----

base::Error sqlError(sqlite3* db, std::string_view what) {
  // sqlite3_errmsg describes the latest call on the connection, so this has to run before db is
  // used again.
  return base::Error("history database: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

// One prepared statement; every value goes in through a bound parameter.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    // A statement that cannot be prepared leaves st_ null. Binding to it does nothing, and step()
    // and run() report the error, so callers can chain binds and check once at the end.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. Keep() binds temporaries, such as the text
    // from rulesJSON(), that are gone before the statement runs.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindNull(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  // Runs a statement that returns no rows.
  base::Status run(std::string_view what) {
    if (!st_) return base::fail(sqlError(db_, what));
    int rc = sqlite3_step(st_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return base::fail(sqlError(db_, what));
    return {};
  }
  int64_t i64(int col) const { return sqlite3_column_int64(st_, col); }
  bool isInt(int col) const { return sqlite3_column_type(st_, col) == SQLITE_INTEGER; }
  bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  bool isText(int col) const { return sqlite3_column_type(st_, col) == SQLITE_TEXT; }
  std::string text(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    // The length is asked for after sqlite3_column_text, which may convert the value and so change
    // its size. An SQL NULL gives an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

base::Status exec(sqlite3* db, std::string_view sql, std::string_view what) {
  char* err = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return base::fail("history database: " + std::string(what) + ": " + msg);
  }
  return {};
}

// A write transaction, rolled back unless committed. IMMEDIATE takes the
// write lock at once (waiting out another program's write within the busy
// timeout), so that nothing read inside it goes stale before the commit.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (open_) (void)exec(db_, "ROLLBACK", "roll back");
  }
  base::Status begin() {
    if (auto st = exec(db_, "BEGIN IMMEDIATE", "begin"); !st) return st;
    open_ = true;
    return {};
  }
  base::Status commit() {
    auto st = exec(db_, "COMMIT", "commit");
    // A failed COMMIT leaves open_ set, so the destructor still rolls back.
    if (st) open_ = false;
    return st;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// ---- the scans table ----

std::string figureColumns() {
  // The order is that of compare::figureTable(), which Keep() follows when binding and readRow()
  // when counting columns. Values are matched by position, so all of them must walk the same
  // table.
  std::string cols;
  for (const compare::Figure& f : compare::figureTable()) {
    cols += ", ";
    cols += f.key;
  }
  return cols;
}

std::string schemaSQL() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS scans ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " file TEXT NOT NULL,"
      " server TEXT NOT NULL,"
      " taken_at INTEGER NOT NULL,"  // milliseconds since 1970
      " kept_at INTEGER NOT NULL,"
      " kind TEXT NOT NULL,"
      " digest TEXT NOT NULL,"
      " json_bytes INTEGER NOT NULL,"
      " file_bytes INTEGER NOT NULL,"
      " damaged TEXT,"
      " findings_by_rule TEXT NOT NULL";
  // A figure added to the table also needs a step for existing databases: this text runs only for
  // a new one, while rowColumns() selects the figure's column from every database.
  for (const compare::Figure& f : compare::figureTable()) sql += ", " + std::string(f.key) + " INTEGER NOT NULL";
  sql +=
      ");"
      "CREATE INDEX IF NOT EXISTS scans_by_server ON scans(server, taken_at);"
      "CREATE INDEX IF NOT EXISTS scans_by_time ON scans(taken_at);";
  return sql;
}

// The capacity columns, added in schema 2: a scan's use and capacity of
// CPU, memory and storage as the PDF report's growth section compares them.
// They may be NULL, in rows kept before they existed.
struct CapacityColumn {
  std::string_view name;
  int64_t pro::pdf::Metrics::*member;
};
// Capacity values are bound and read in this order, directly after the figures. A name already in
// use has to stay, since it is a column in existing databases.
constexpr CapacityColumn kCapacity[] = {
    {"cpu_used_mhz", &pro::pdf::Metrics::cpuUsedMHz},
    {"cpu_capacity_mhz", &pro::pdf::Metrics::cpuCapacityMHz},
    {"memory_used_bytes", &pro::pdf::Metrics::memoryUsedBytes},
    {"memory_capacity_bytes", &pro::pdf::Metrics::memoryCapacityBytes},
    {"storage_used_bytes", &pro::pdf::Metrics::storageUsedBytes},
    {"storage_capacity_bytes", &pro::pdf::Metrics::storageCapacityBytes},
};

std::string capacityColumns() {
  std::string cols;
  for (const CapacityColumn& c : kCapacity) {
    cols += ", ";
    cols += c.name;
  }
  return cols;
}

// Brings a database of an older schema to this one; each step runs in the
// opening transaction, so a database is either migrated whole or not at all.
// Columns are only ever added (NULL in the rows before), so nothing kept is
// rewritten.
base::Status migrate(sqlite3* db, int64_t from) {
  // from is 0 for a database just created and 1 for one of the first schema; both still lack these
  // columns.
  if (from < 2) {
    for (const CapacityColumn& c : kCapacity)
      if (auto st = exec(db, "ALTER TABLE scans ADD COLUMN " + std::string(c.name) + " INTEGER", "add a column"); !st)
        return st;
  }
  return {};
}

// The columns every reading of a row selects, in this order.
const std::string& rowColumns() {
  static const std::string cols =
      "id, file, server, taken_at, kept_at, kind, json_bytes, file_bytes, damaged, "
      "findings_by_rule" +
      figureColumns() + capacityColumns();
  return cols;
}
// The ten names from id to findings_by_rule take columns 0 to 9, so the figures start at 10.
// Adding a name before them moves this number, and may move the fixed indexes in readRow() too.
constexpr int kFirstFigure = 10;

std::string rulesJSON(const compare::Figures& f) {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject();
  // Zero counts are left out: counts of 0, 3 and 0 give an object with a single member.
  for (size_t i = 0; i < f.byRule.size(); ++i)
    if (f.byRule[i]) w.field(report::kRules[i].id, f.byRule[i]);
  w.endObject();
  return out;
}

// The per-rule counts of a row; false when the text is not such an object.
bool parseRules(const std::string& text, compare::Figures& f) {
  rapidjson::Document doc;
  if (!store::parseDocument(text, doc) || !doc.IsObject()) return false;
  const rapidjson::Value& obj = doc;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    // One negative or non-integer count rejects the whole text, and f may then be partly filled. A
    // rule id that is not in report::kRules is passed over.
    if (!it->value.IsInt64() || it->value.GetInt64() < 0) return false;
    std::string_view rule(it->name.GetString(), it->name.GetStringLength());
    for (size_t i = 0; i < f.byRule.size(); ++i)
      if (report::kRules[i].id == rule) f.byRule[i] = it->value.GetInt64();
  }
  return true;
}

// Times are kept in milliseconds since 1970: two scans of one server a
// second apart are two scans, and year 1 (an unknown time) still fits.
int64_t millis(base::Time t) { return t.unix() * 1000 + t.nanosecond() / 1'000'000; }
base::Time fromMillis(int64_t ms) {
  // Division rounds towards zero, so a time before 1970 can leave a negative rest, which is moved
  // into the seconds. For example -1500 gives sec -1 and rest -500, then sec -2 and rest 500,
  // which is the same instant with a fraction that is not negative.
  int64_t sec = ms / 1000, rest = ms % 1000;
  if (rest < 0) sec -= 1, rest += 1000;
  return base::Time::fromUnix(sec, rest * 1'000'000);
}

// A row as rowColumns() selects it, with what is wrong with it (not
// looking at its file).
Store::Row readRow(const Stmt& s) {
  Store::Row r;
  Entry& e = r.e;
  e.id = s.i64(0);
  r.file = s.text(1);
  e.server = s.text(2);
  e.takenAt = fromMillis(s.i64(3));
  e.keptAt = fromMillis(s.i64(4));
  e.kind = s.text(5);
  e.jsonBytes = s.i64(6);
  e.fileBytes = s.i64(7);
  if (!s.isNull(8)) e.damaged = s.text(8);
  // SQLite can store a value of another type than the column declares, so types are checked along
  // with ranges. An unsound row is still returned, with the reason in damaged, so that it can be
  // listed and deleted.
  bool sound = s.isText(1) && s.isText(2) && s.isInt(3) && s.isInt(4) && s.isText(5) && s.isInt(6) && s.isInt(7) &&
               e.fileBytes >= 0 && e.jsonBytes >= 0;
  int col = kFirstFigure;
  for (const compare::Figure& f : compare::figureTable()) {
    sound = sound && s.isInt(col) && s.i64(col) >= 0;
    // The column is advanced here and not in the check above, which stops evaluating once sound is
    // false.
    e.figures.*f.member = s.i64(col++);
  }
  if (!s.isText(9) || !parseRules(s.text(9), e.figures)) sound = false;
  // The capacity figures: all there, or none (a row kept before schema 2).
  bool known = true;
  pro::pdf::Metrics m;
  for (const CapacityColumn& c : kCapacity) {
    // A single NULL is enough to leave the capacity out, but it does not make the row damaged.
    if (s.isNull(col)) {
      known = false;
    } else {
      sound = sound && s.isInt(col);
      m.*c.member = s.i64(col);
    }
    ++col;
  }
  if (known) {
    m.at = e.takenAt;
    m.vms = e.figures.vms - e.figures.templates;
    m.hosts = e.figures.hosts;
    e.capacity = m;
  }
  // A reason already stored by markDamaged() is kept in preference to what was found here.
  if (e.damaged.empty()) {
    if (!sound)
      e.damaged = "Its record in the history database is damaged.";
    else if (!ValidFileName(r.file))
      e.damaged = "Its record names no valid scan file.";
  }
  return r;
}

std::string stampOf(base::Time t) {
  base::Civil c = t.utc().civil();
  char buf[32];
  // Such a year would not fit the four digits. The stamp of year 1 stands in, which keeps the name
  // in the form ValidFileName() requires.
  if (c.year < 0 || c.year > 9999) return "00010101-000000";
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", static_cast<int>(c.year), c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

std::string newFileName(base::Time takenAt) {
  // Eight random bytes become 16 hex digits; 0xa7, for instance, gives indexes 10 and 7, so "a7".
  // They keep names with the same time apart, as when a completed scan is written while the file
  // it replaces still exists.
  uint8_t rnd[8];
  base::randomBytes(rnd);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = stampOf(takenAt) + "-";
  for (uint8_t b : rnd) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".json.zst";
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// The retention setting's JSON form.
std::string retentionJSON(const Retention& r) {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().key("retention").beginObject();
  w.field("mode", r.mode == Retention::Mode::days ? "days" : "size");
  w.field("maxBytes", r.maxBytes).field("days", r.days);
  w.endObject().endObject();
  out += '\n';
  return out;
}

bool validRetention(const Retention& r) {
  // Both limits are checked whatever the mode, so the one not in use has to be valid too.
  return r.maxBytes >= kMinRetentionBytes && r.days >= 1 && r.days <= kMaxRetentionDays;
}

// The kept scan that a new one is again (nothing to store) or completes
// (the same server and time: stored in its place).
struct Same {
  int64_t id = 0;
  // Names the file to remove once it is replaced; empty when the match came from the digest alone.
  std::string file;
  bool identical = false;
};
std::optional<Same> sameScan(sqlite3* db, const std::string& server, int64_t takenAt, bool timed,
                             const std::string& digest) {
  // A row with this server and time is the same scan whatever its digest: an equal digest leaves
  // nothing to store, a different one means the row is to be replaced. Without such a row, or when
  // the time is unknown, only the server's newest row is compared, and there only an equal digest
  // is a match.
  if (timed) {
    Stmt s(db, "SELECT id, file, digest FROM scans WHERE server = ?1 AND taken_at = ?2 ORDER BY id DESC LIMIT 1");
    s.bind(1, server).bind(2, takenAt);
    if (s.step() == SQLITE_ROW) return Same{s.i64(0), s.text(1), s.text(2) == digest};
  }
  Stmt s(db, "SELECT id, digest FROM scans WHERE server = ?1 ORDER BY taken_at DESC, id DESC LIMIT 1");
  s.bind(1, server);
  if (s.step() == SQLITE_ROW && s.text(1) == digest) return Same{s.i64(0), {}, true};
  return std::nullopt;
}

}  // namespace

// Demands exactly 41 characters: 8 digits, 6 digits and 16 lower-case hex digits with dashes
// between them, then the ending. Names from the database and the folder become paths to open and
// unlink; one that passes contains no slash and so stays inside the scans folder. The date itself
// is not checked, so month 99 passes.
bool ValidFileName(std::string_view name) {
  // 20260101-120000-0123456789abcdef.json.zst
  constexpr std::string_view kExt = ".json.zst";
  if (name.size() != 8 + 1 + 6 + 1 + 16 + kExt.size() || !name.ends_with(kExt)) return false;
  for (size_t i = 0; i < 32; ++i) {
    char c = name[i];
    if (i == 8 || i == 15) {
      if (c != '-') return false;
    } else if (i < 15) {
      if (c < '0' || c > '9') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

base::Result<std::string> Store::DefaultFolder() {
  std::string dir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) {
    // A relative folder would depend on the directory the program was started in, so it is refused
    // instead of falling back to $HOME.
    if (xdg[0] != '/') return base::fail("path in $XDG_DATA_HOME is relative");
    dir = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return base::fail("neither $XDG_DATA_HOME nor $HOME are defined");
    dir = std::string(home) + "/.local/share";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/glimmerfold/history";
}

Store::Store(std::string folder, base::Logger log) : folder_(std::move(folder)), log_(std::move(log)) {}

Store::~Store() {
  base::MutexLock lk(mu_);
  if (db_) sqlite3_close_v2(db_);
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& folder, base::Logger log) {
  std::unique_ptr<Store> s(new Store(folder, std::move(log)));
  // On failure s is destroyed, and its destructor closes a connection that was already open.
  // sweep() has to follow init(), as it asks the database which files are in use.
  if (auto st = s->init(); !st) return base::fail(st.error());
  s->sweep();
  return s;
}

std::string Store::filePath(const std::string& name) const { return folder_ + "/" + kScans + "/" + name; }

base::Status Store::init() {
  if (auto st = makeFolder(folder_ + "/" + kScans); !st) return st;
  // The call above has already made this folder if it was missing; this one narrows the mode of a
  // folder that was there before.
  if (auto st = makeFolder(folder_); !st) return st;
  std::string path = folder_ + "/" + std::string(kDatabase);
  // SQLite gives its journal files the database file's mode: made here
  // first, owner-only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail("open " + path + ": " + reasonText(errno));
  ::close(fd);
  base::MutexLock lk(mu_);
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock on the connection. Threads are kept apart by
  // mu_ alone, so db_ must not be used without it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    auto err = sqlError(db_, "open " + path);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return base::fail(err);
  }
  // Set before the first statement, so that the ones below also wait for another program. The
  // journal mode in turn cannot be changed inside a transaction, so it comes before tx begins.
  sqlite3_busy_timeout(db_, kBusyMillis);
  sqlite3_extended_result_codes(db_, 1);
  if (auto st = exec(db_, "PRAGMA journal_mode=WAL", "set the journal"); !st) return st;
  if (auto st = exec(db_, "PRAGMA synchronous=NORMAL", "set syncing"); !st) return st;
  Transaction tx(db_);
  if (auto st = tx.begin(); !st) return st;
  // Read inside the write transaction: when two programs open an old database together, the second
  // waits, then finds version 2 and migrates nothing. The version is also set in that transaction,
  // so a failure undoes it together with the columns.
  Stmt v(db_, "PRAGMA user_version");
  int64_t version = v.step() == SQLITE_ROW ? v.i64(0) : 0;
  if (version > kSchemaVersion) return base::fail("the history in " + folder_ + " was written by a newer Glimmerfold");
  // A new database is made as the first schema was and migrated as an old
  // one is, so that every database takes the same path.
  if (version == 0)
    if (auto st = exec(db_, schemaSQL(), "create the tables"); !st) return st;
  if (version < kSchemaVersion) {
    if (auto st = migrate(db_, version); !st) return st;
    if (auto st = exec(db_, "PRAGMA user_version=" + std::to_string(kSchemaVersion), "set the version"); !st) return st;
  }
  return tx.commit();
}

void Store::sweep() {
  const std::string scans = folder_ + "/" + kScans;
  for (const std::string& p : store::removeStaleTemporaries(scans + "/x", kTempPrefix, kStaleAge))
    log_.info("removed an unfinished history save", {{"path", p}});
  std::unordered_set<std::string> used;
  {
    base::MutexLock lk(mu_);
    Stmt s(db_, "SELECT file FROM scans");
    while (s.step() == SQLITE_ROW) used.insert(s.text(0));
  }
  DIR* d = ::opendir(scans.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  std::vector<std::string> unused;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!ValidFileName(name) || used.contains(name)) continue;
    struct stat st;
    std::string p = scans + "/" + name;
    // A young file may belong to a save whose row is not committed yet, so a file is considered
    // only from 60 seconds after its last change.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleAge.count()) continue;
    unused.push_back(std::move(p));
  }
  ::closedir(d);
  // Checked again under the lock just before: a save of another program
  // may have committed its row meanwhile.
  base::MutexLock lk(mu_);
  for (const std::string& p : unused) {
    Stmt s(db_, "SELECT 1 FROM scans WHERE file = ?1");
    s.bind(1, p.substr(scans.size() + 1));
    if (s.step() == SQLITE_ROW) continue;
    if (::unlink(p.c_str()) == 0) log_.info("removed a scan file no history row names", {{"path", p}});
  }
}

// Packs the scan without holding the lock, looks for the same scan, writes the file and looks
// again inside the write transaction, because another program may have stored it meanwhile. The
// first look only spares a needless file; the second one decides. The row and the pruning commit
// together, so a failed prune undoes the keep as well. Replaced and pruned files are unlinked
// after the commit, once no row names them.
base::Result<Kept> Store::Keep(const inventory::Inventory& inv, const compare::Figures& figures,
                               const std::set<int64_t>& protect) {
  auto packed = Pack(inv);
  if (!packed) return base::fail(base::wrap(packed.error(), "compress the scan"));
  step("packed");
  const compare::Side side = compare::SideOf(inv);
  const pro::pdf::Metrics capacity = pro::pdf::MetricsOf(inv);
  const int64_t takenAt = millis(side.takenAt);
  const bool timed = !side.takenAt.isZero();

  auto findSame = [&](sqlite3* db) { return sameScan(db, side.server, takenAt, timed, packed->digest); };
  {
    base::MutexLock lk(mu_);
    if (auto same = findSame(db_); same && same->identical) return Kept{same->id, false, false, {}};
  }

  const Retention limits = retention();
  const std::string name = newFileName(side.takenAt);
  const std::string path = filePath(name);
  if (auto st = store::replaceFile(path, kTempPrefix, packed->data); !st)
    return base::fail(base::wrap(st.error(), "save the scan"));
  step("file written");
  // Removes the new file, which no committed row names. The row itself is undone by the destructor
  // of the transaction.
  auto abandon = [&](base::Error e) -> base::Result<Kept> {
    ::unlink(path.c_str());
    return base::fail(std::move(e));
  };

  Kept kept;
  std::vector<std::pair<int64_t, std::string>> stale;
  {
    base::MutexLock lk(mu_);
    Transaction tx(db_);
    if (auto st = tx.begin(); !st) return abandon(st.error());
    auto same = findSame(db_);
    if (same && same->identical) {
      ::unlink(path.c_str());
      return Kept{same->id, false, false, {}};
    }
    std::string sql;
    // A completed scan keeps its row id, so an id held elsewhere, such as the one shown, still
    // refers to it. The new file, digest and figures take the place of the old, and a damage mark
    // is cleared.
    if (same) {
      sql =
          "UPDATE scans SET file = ?1, server = ?2, taken_at = ?3, kept_at = ?4, kind = ?5, digest = ?6, "
          "json_bytes = ?7, file_bytes = ?8, damaged = NULL, findings_by_rule = ?9";
      // Parameters 1 to 9 are the fixed columns; the figures and then the six capacity columns
      // follow. With 20 figures, say, those take 10 to 29, the capacity 30 to 35, and the id of
      // the UPDATE is 36. The binds below count n in the same way.
      int n = 10;
      for (const compare::Figure& f : compare::figureTable())
        sql += ", " + std::string(f.key) + " = ?" + std::to_string(n++);
      for (const CapacityColumn& c : kCapacity) sql += ", " + std::string(c.name) + " = ?" + std::to_string(n++);
      sql += " WHERE id = ?" + std::to_string(n);
    } else {
      sql =
          "INSERT INTO scans (file, server, taken_at, kept_at, kind, digest, json_bytes, file_bytes, "
          "findings_by_rule" +
          figureColumns() + capacityColumns() + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9";
      int n = 10;
      for (size_t i = 0; i < compare::figureTable().size() + std::size(kCapacity); ++i)
        sql += ", ?" + std::to_string(n++);
      sql += ")";
    }
    Stmt s(db_, sql);
    s.bind(1, name).bind(2, side.server).bind(3, takenAt).bind(4, millis(base::Time::now()));
    s.bind(5, inv.source.kind).bind(6, packed->digest).bind(7, packed->jsonBytes);
    s.bind(8, static_cast<int64_t>(packed->data.size())).bind(9, rulesJSON(figures));
    int n = 10;
    for (const compare::Figure& f : compare::figureTable()) s.bind(n++, figures.*f.member);
    for (const CapacityColumn& c : kCapacity) s.bind(n++, capacity.*c.member);
    if (same) s.bind(n, same->id);
    if (auto st = s.run(same ? "replace a scan" : "keep a scan"); !st) return abandon(st.error());
    kept.id = same ? same->id : sqlite3_last_insert_rowid(db_);
    kept.stored = !same;
    kept.completed = same.has_value();
    if (same && ValidFileName(same->file)) stale.emplace_back(same->id, same->file);
    step("row written");
    std::set<int64_t> keep = protect;
    // The scan just written must survive its own pruning, even if it alone exceeds the size limit
    // or is older than the days kept.
    keep.insert(kept.id);
    auto pruned = pruneLocked(limits, keep);
    if (!pruned) return abandon(pruned.error());
    if (auto st = tx.commit(); !st) return abandon(st.error());
    for (auto& p : *pruned) {
      kept.pruned.push_back(p.first);
      stale.push_back(std::move(p));
    }
  }
  step("committed");
  removeFiles(stale);
  return kept;
}

// Expects mu_ to be held and a write transaction to be open. Only rows are deleted here; the
// caller unlinks the returned files after its commit, since a rollback brings the rows back. The
// victims are collected first, so that no SELECT is walking the table while rows are deleted.
base::Result<std::vector<std::pair<int64_t, std::string>>> Store::pruneLocked(const Retention& r,
                                                                              const std::set<int64_t>& protect) {
  std::vector<std::pair<int64_t, std::string>> gone;
  std::vector<std::pair<int64_t, std::string>> victims;
  if (r.mode == Retention::Mode::size) {
    Stmt total(db_, "SELECT COALESCE(SUM(file_bytes), 0) FROM scans");
    if (total.step() != SQLITE_ROW) return base::fail(sqlError(db_, "sum the sizes"));
    int64_t left = total.i64(0);
    Stmt s(db_, "SELECT id, file, file_bytes FROM scans ORDER BY taken_at ASC, id ASC");
    // The oldest go first, until the rest fits. Sizes 40, 30 and 50 with a limit of 80 add up to
    // 120; dropping the 40 leaves 80, which is not over the limit. If the 40 is protected it is
    // skipped but still counted, so the 30 goes (90 left) and then the 50 (40 left).
    while (left > r.maxBytes && s.step() == SQLITE_ROW) {
      if (protect.contains(s.i64(0))) continue;
      left -= s.i64(2);
      victims.emplace_back(s.i64(0), s.text(1));
    }
  } else {
    // Seven days, for example, are 604,800,000 milliseconds. A scan taken exactly at the cutoff
    // stays.
    int64_t cutoff = millis(base::Time::now()) - r.days * 86400 * 1000;
    Stmt s(db_, "SELECT id, file FROM scans WHERE taken_at < ?1 ORDER BY taken_at ASC, id ASC");
    s.bind(1, cutoff);
    while (s.step() == SQLITE_ROW)
      if (!protect.contains(s.i64(0))) victims.emplace_back(s.i64(0), s.text(1));
  }
  for (auto& v : victims) {
    Stmt d(db_, "DELETE FROM scans WHERE id = ?1");
    d.bind(1, v.first);
    if (auto st = d.run("prune"); !st) return base::fail(st.error());
    gone.push_back(std::move(v));
  }
  return gone;
}

void Store::removeFiles(const std::vector<std::pair<int64_t, std::string>>& files) {
  for (const auto& [id, name] : files) {
    if (!ValidFileName(name)) continue;
    std::string p = filePath(name);
    // A file already gone is the result wanted, so ENOENT is not reported. Other failures are only
    // logged: the row is deleted or renamed by now, and sweep() can try the file again at a later
    // open.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      log_.warn("could not remove a scan file of the history", {{"path", p}, {"err", reasonText(errno)}});
  }
}

Entry Store::checked(Row r) const {
  // Compares the size only, without reading the file; its content is tested when Load() or
  // WriteScanFile() reads it. What is found here is not written to the database, so a file that is
  // put back makes the entry whole again.
  if (r.e.damaged.empty()) {
    int64_t size = fileSize(filePath(r.file));
    if (size < 0)
      r.e.damaged = "Its compressed scan file is missing.";
    else if (size != r.e.fileBytes)
      r.e.damaged = "Its compressed scan file is damaged (it has another size).";
  }
  return std::move(r.e);
}

base::Result<std::vector<Entry>> Store::List() {
  // Rows are gathered under the lock and their files looked at after it is released. A damaged row
  // is listed with its reason, not left out.
  std::vector<Store::Row> rows;
  {
    base::MutexLock lk(mu_);
    Stmt s(db_, "SELECT " + rowColumns() + " FROM scans ORDER BY taken_at DESC, id DESC");
    if (!s.ok()) return base::fail(sqlError(db_, "list"));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(readRow(s));
    if (rc != SQLITE_DONE) return base::fail(sqlError(db_, "list"));
  }
  std::vector<Entry> out;
  out.reserve(rows.size());
  for (Row& r : rows) out.push_back(checked(std::move(r)));
  return out;
}

base::Result<std::optional<Entry>> Store::Get(int64_t id) {
  std::optional<Store::Row> row;
  {
    base::MutexLock lk(mu_);
    Stmt s(db_, "SELECT " + rowColumns() + " FROM scans WHERE id = ?1");
    s.bind(1, id);
    int rc = s.step();
    if (rc == SQLITE_ROW)
      row = readRow(s);
    else if (rc != SQLITE_DONE)
      return base::fail(sqlError(db_, "read a scan"));
  }
  if (!row) return std::optional<Entry>();
  return std::optional<Entry>(checked(std::move(*row)));
}

base::Result<std::string> Store::fileOf(int64_t id) {
  auto got = Get(id);
  if (!got) return base::fail(got.error());
  if (!*got) return base::fail("no such kept scan");
  if (!(*got)->damaged.empty()) return base::fail((*got)->damaged);
  // The entry from Get() does not carry the file name, so it is read again. The row may have been
  // deleted in between, hence the second test.
  base::MutexLock lk(mu_);
  Stmt s(db_, "SELECT file FROM scans WHERE id = ?1");
  s.bind(1, id);
  if (s.step() != SQLITE_ROW) return base::fail("no such kept scan");
  return filePath(s.text(0));
}

// A marked scan drops out of Trends(), Earlier() and Servers() but stays in List(), and its size
// still counts in Space() and for retention. A failure to mark is only logged, so that the caller
// can report the error it came with.
void Store::markDamaged(int64_t id, const std::string& why) {
  base::MutexLock lk(mu_);
  Stmt s(db_, "UPDATE scans SET damaged = ?1 WHERE id = ?2");
  s.bind(1, why).bind(2, id);
  if (auto st = s.run("mark a scan damaged"); !st) log_.warn("history", {{"err", st.error()}});
}

base::Result<inventory::Inventory> Store::Load(int64_t id) {
  auto path = fileOf(id);
  if (!path) return base::fail(path.error());
  std::FILE* f = std::fopen(path->c_str(), "rbe");
  if (!f) return base::fail("open " + *path + ": " + reasonText(errno));
  base::Result<inventory::Inventory> inv;
  {
    // The block ends the reader's life before the file it reads from is closed.
    ZstdReader r(f);
    inv = inventory::Decode(r);
  }
  std::fclose(f);
  if (!inv) {
    markDamaged(id, "Its compressed scan file is damaged (" + inv.error().message() + ").");
    return base::fail(base::wrap(inv.error(), "read the kept scan"));
  }
  return inv;
}

base::Status Store::WriteScanFile(int64_t id, base::Writer& out) {
  auto path = fileOf(id);
  if (!path) return base::fail(path.error());
  auto st = Unpack(*path, out);
  // Only an error that concerns the compressed file marks the row; other failures say nothing
  // against the kept scan. The two are told apart by how the message begins, so this text must
  // match the wording Unpack() uses.
  if (!st && st.error().message().starts_with("the compressed scan file"))
    markDamaged(id, "Its compressed scan file is damaged (" + st.error().message() + ").");
  return st;
}

base::Result<bool> Store::Delete(int64_t id) {
  std::string file;
  {
    base::MutexLock lk(mu_);
    Transaction tx(db_);
    if (auto st = tx.begin(); !st) return base::fail(st.error());
    Stmt s(db_, "SELECT file FROM scans WHERE id = ?1");
    s.bind(1, id);
    if (s.step() != SQLITE_ROW) return false;
    file = s.text(0);
    Stmt d(db_, "DELETE FROM scans WHERE id = ?1");
    d.bind(1, id);
    if (auto st = d.run("delete a scan"); !st) return base::fail(st.error());
    if (auto st = tx.commit(); !st) return base::fail(st.error());
  }
  // Unlinked after the commit: if the file went first, a failed commit would leave a row naming a
  // file that is gone.
  removeFiles({{id, file}});
  return true;
}

base::Result<std::vector<Point>> Store::Trends(const std::string& server, base::Time since) {
  std::vector<Point> out;
  base::MutexLock lk(mu_);
  Stmt s(db_, "SELECT " + rowColumns() +
                  " FROM scans WHERE server = ?1 AND taken_at >= ?2 AND damaged IS NULL "
                  "ORDER BY taken_at ASC, id ASC");
  s.bind(1, server).bind(2, millis(since));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    Store::Row r = readRow(s);
    // The query leaves out rows marked as damaged, and this test the ones readRow() finds unsound.
    // Files are not looked at, so a scan whose file is missing still gives its point.
    if (!r.e.damaged.empty()) continue;
    out.push_back({r.e.id, r.e.takenAt, r.e.figures, r.e.capacity});
  }
  if (rc != SQLITE_DONE) return base::fail(sqlError(db_, "read the trends"));
  return out;
}

base::Result<std::vector<pro::pdf::Metrics>> Store::Earlier(const std::string& server, base::Time before) {
  std::vector<pro::pdf::Metrics> out;
  base::MutexLock lk(mu_);
  Stmt s(db_, "SELECT " + rowColumns() +
                  " FROM scans WHERE server = ?1 AND taken_at < ?2 AND damaged IS NULL ORDER BY taken_at ASC, id ASC");
  s.bind(1, server).bind(2, millis(before));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    Store::Row r = readRow(s);
    // Rows without capacity figures are passed over, as zeros would distort the growth. The
    // query's bound is exclusive, so a scan taken exactly at before is not returned.
    if (r.e.damaged.empty() && r.e.capacity) out.push_back(*r.e.capacity);
  }
  if (rc != SQLITE_DONE) return base::fail(sqlError(db_, "read the earlier scans"));
  return out;
}

base::Result<std::vector<std::string>> Store::Servers() {
  std::vector<std::string> out;
  base::MutexLock lk(mu_);
  Stmt s(db_, "SELECT DISTINCT server FROM scans WHERE damaged IS NULL ORDER BY server");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW)
    if (s.isText(0)) out.push_back(s.text(0));
  if (rc != SQLITE_DONE) return base::fail(sqlError(db_, "list the servers"));
  return out;
}

base::Result<Usage> Store::Space() {
  Usage u;
  {
    base::MutexLock lk(mu_);
    Stmt s(db_, "SELECT COUNT(*), COALESCE(SUM(file_bytes), 0) FROM scans");
    if (s.step() != SQLITE_ROW) return base::fail(sqlError(db_, "measure"));
    u.scans = s.i64(0);
    u.bytes = s.i64(1);
  }
  // The database and its WAL files are included, so the total is usually above the sum that
  // retention by size compares with its limit. A missing file gives -1 and adds nothing.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    int64_t n = fileSize(folder_ + "/" + std::string(kDatabase) + suffix);
    if (n > 0) u.bytes += n;
  }
  return u;
}

// The file is read afresh on each call, so a changed setting applies from the next keep or prune.
// No file means the defaults without a word; an unreadable or damaged one means the defaults and a
// warning.
Retention Store::retention() {
  Retention r;
  auto text = store::readSmallFile(folder_ + "/" + kSettings, kSettingsLimit);
  if (!text) {
    log_.warn("could not read the history settings", {{"err", text.error()}});
    return r;
  }
  if (!*text) return r;
  rapidjson::Document doc;
  // Filled apart from r, so that a file that is only partly valid cannot mix its values with the
  // defaults.
  Retention got;
  bool ok =
      store::parseDocument(**text, doc) && doc.IsObject() && doc.HasMember("retention") && doc["retention"].IsObject();
  if (ok) {
    const auto& v = doc["retention"];
    ok = v.HasMember("mode") && v["mode"].IsString() && v.HasMember("maxBytes") && v["maxBytes"].IsInt64() &&
         v.HasMember("days") && v["days"].IsInt64();
    if (ok) {
      std::string_view mode(v["mode"].GetString(), v["mode"].GetStringLength());
      ok = mode == "size" || mode == "days";
      got.mode = mode == "days" ? Retention::Mode::days : Retention::Mode::size;
      got.maxBytes = v["maxBytes"].GetInt64();
      got.days = v["days"].GetInt64();
      ok = ok && validRetention(got);
    }
  }
  if (!ok) {
    log_.warn("the history settings file is damaged; the defaults apply", {{"path", folder_ + "/" + kSettings}});
    return r;
  }
  return got;
}

base::Result<std::vector<int64_t>> Store::SetRetention(const Retention& r, const std::set<int64_t>& protect) {
  if (!validRetention(r)) return base::fail("not a valid retention setting");
  // Saved first, because Prune() reads the setting back from the file. If saving fails nothing is
  // pruned; if pruning fails the new setting stays in force.
  if (auto st = store::replaceFile(folder_ + "/" + kSettings, ".history-", retentionJSON(r)); !st)
    return base::fail(st.error());
  return Prune(protect);
}

base::Result<std::vector<int64_t>> Store::Prune(const std::set<int64_t>& protect) {
  Retention r = retention();
  std::vector<std::pair<int64_t, std::string>> gone;
  {
    base::MutexLock lk(mu_);
    Transaction tx(db_);
    if (auto st = tx.begin(); !st) return base::fail(st.error());
    auto pruned = pruneLocked(r, protect);
    if (!pruned) return base::fail(pruned.error());
    if (auto st = tx.commit(); !st) return base::fail(st.error());
    gone = std::move(*pruned);
  }
  removeFiles(gone);
  std::vector<int64_t> ids;
  for (const auto& g : gone) ids.push_back(g.first);
  return ids;
}

}  // namespace history

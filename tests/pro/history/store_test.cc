// The history store against a real SQLite file in a folder of the test's
// own: keeping and reading back, not keeping a scan twice, retention,
// damaged rows and files, two programs sharing the folder, and a program
// killed at every step of a save.
#include "pro/history/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "inventory/scanfile.h"
#include "pro/compare/figures.h"
#include "pro/history/zscan.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using inventory::Inventory;

// Read once for the whole run, so scan ages, figures and retention limits in a test are worked out
// from one moment. Reading the clock again per scan could make equal scans differ.
const base::Time kNow = base::Time::now().utc();

// A live scan of server taken daysAgo days before now.
Inventory scan(const std::string& server = "vc01.example", int daysAgo = 0, int secondsLater = 0) {
  // Each scan starts from the same demo estate, so two scans differ just by server, instance id
  // and time.
  Inventory inv = demo::Inventory(kNow);
  inv.source.kind = "live";
  inv.source.server = server;
  inv.source.instanceID = server + "-id";
  // Whole seconds. scan("vc01.example", 9, 2) is taken at kNow - 777600 + 2, so secondsLater tells
  // apart scans of the same day. The int64_t widens before the multiplication.
  inv.source.collectedAt = base::Time::fromUnix(kNow.unix() - int64_t{daysAgo} * 86400 + secondsLater);
  return inv;
}

// Measured as of the scan's own date as AsOf gives it, the way a caller of Keep is expected to
// pass them. The tests compare stored figures with a second call of this, so it must give equal
// results for equal scans.
compare::Figures figuresOf(const Inventory& inv) {
  return compare::Measure(inv, compare::FindingsOf(inv), inventory::AsOf(inv, kNow));
}

class StoreTest : public testing::Test {
 protected:
  // mkdtemp writes the chosen name into its argument, hence the writable array. The folder itself
  // is not made here, nor are its parents data and glimmerfold: Store::Open has to create all
  // three levels.
  void SetUp() override {
    char tmpl[] = "/tmp/gf-history-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/data/glimmerfold/history";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns null after a failed open, because a gtest ASSERT can't be used in a function that
  // returns a value. Callers check the pointer before they use it.
  std::unique_ptr<Store> open() {
    auto s = Store::Open(folder_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  Kept keep(Store& s, const Inventory& inv, const std::set<int64_t>& protect = {}) {
    return keep(s, inv, figuresOf(inv), protect);
  }
  // Takes figures measured beforehand, for loops that keep many like scans. A failed Keep is
  // reported and gives an empty Kept, so the test runs on to its own checks.
  Kept keep(Store& s, const Inventory& inv, const compare::Figures& figures, const std::set<int64_t>& protect = {}) {
    auto k = s.Keep(inv, figures, protect);
    EXPECT_TRUE(k) << k.error().message();
    return k ? *k : Kept{};
  }
  std::vector<Entry> list(Store& s) {
    auto l = s.List();
    EXPECT_TRUE(l) << l.error().message();
    return l ? *l : std::vector<Entry>{};
  }
  // The scan files in the scans folder.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_ + "/scans")) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to give a stable list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Changes the database over a connection of its own, behind the store's back. The store may
  // still be open, so the busy timeout waits up to 10 seconds for its lock instead of failing at
  // once.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ + "/history.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  std::string root_, folder_;
};

mode_t modeOf(const std::string& path) {
  struct stat st;
  // A path that can't be read gives 0, which equals none of the expected modes, so a missing file
  // fails the mode checks too.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(StoreTest, KeepsReadsBackAndDeletes) {
  auto s = open();
  ASSERT_TRUE(s);
  Inventory inv = scan();
  Kept k = keep(*s, inv);
  EXPECT_TRUE(k.stored);

  auto rows = list(*s);
  ASSERT_EQ(rows.size(), 1u);
  const Entry& e = rows[0];
  EXPECT_EQ(e.id, k.id);
  EXPECT_EQ(e.server, "vc01.example");
  EXPECT_EQ(e.takenAt, inv.source.collectedAt);
  EXPECT_EQ(e.kind, "live");
  EXPECT_EQ(e.damaged, "");
  EXPECT_EQ(e.figures, figuresOf(inv));
  EXPECT_EQ(e.figures.vms, static_cast<int64_t>(inv.vms.size()));
  EXPECT_GT(e.figures.findings(), 0);
  const std::string json = inventory::EncodeString(inv);
  EXPECT_EQ(e.jsonBytes, static_cast<int64_t>(json.size()));
  // The demo scan must shrink to less than a fifth: 100,000 bytes of JSON would have to take under
  // 20,000 on disk.
  EXPECT_LT(e.fileBytes, e.jsonBytes / 5) << "compressed";

  auto back = s->Load(k.id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, inv);
  base::StringWriter out;
  ASSERT_TRUE(s->WriteScanFile(k.id, out));
  EXPECT_EQ(out.out, json);

  // Owner-only, all of it.
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ + "/scans"), 0700u);
  EXPECT_EQ(modeOf(folder_ + "/history.db"), 0600u);
  // The write-ahead log is there while the database is open, so this has to be checked before the
  // store is closed.
  EXPECT_EQ(modeOf(folder_ + "/history.db-wal"), 0600u);
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(ValidFileName(names[0])) << names[0];
  EXPECT_EQ(modeOf(folder_ + "/scans/" + names[0]), 0600u);

  auto used = s->Space();
  ASSERT_TRUE(used);
  EXPECT_EQ(used->scans, 1);
  // A lower bound: the space used covers at least the one compressed scan file, and the exact
  // total is left open.
  EXPECT_GE(used->bytes, e.fileBytes);

  auto gone = s->Delete(k.id);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  EXPECT_TRUE(list(*s).empty());
  EXPECT_TRUE(files().empty());
  // Deleting an id that is gone is a success holding false, not an error. The dereference relies
  // on that.
  EXPECT_FALSE(*s->Delete(k.id));
}

// Follows one scan through repeat, import, another server and completion. Keep reports stored as
// false whenever it settles on a row that exists, and returns that row's id.
TEST_F(StoreTest, ASameScanIsNotKeptTwice) {
  auto s = open();
  ASSERT_TRUE(s);
  Inventory a = scan("vc01.example", 2);
  Kept first = keep(*s, a);

  // The same scan again, and opened again from its file.
  Kept again = keep(*s, a);
  EXPECT_FALSE(again.stored);
  EXPECT_EQ(again.id, first.id);
  // Marking the copy as imported changes its source but not which scan it is, so it must still
  // find the first row.
  Inventory imported = a;
  inventory::MarkImported(imported);
  EXPECT_EQ(keep(*s, imported).id, first.id);

  // Another server's identical estate is its own history.
  Inventory other = a;
  other.source.server = "vc02.example";
  // The instance id changes along with the name, since a real second server would differ in both.
  other.source.instanceID = "vc02.example-id";
  EXPECT_TRUE(keep(*s, other).stored);

  // The same scan completed by its file listing takes the kept one's place.
  Inventory completed = a;
  // An orphaned file of 5 MiB (5 << 20 bytes) changes the figures as well as the contents, so the
  // check below can tell whether the row was updated together with the file.
  completed.files.push_back({.datastore = "ds1", .path = "lost/lost.vmdk", .sizeBytes = 5 << 20, .orphan = "x"});
  Kept replaced = keep(*s, completed);
  EXPECT_FALSE(replaced.stored);
  EXPECT_EQ(replaced.id, first.id);
  auto row = s->Get(first.id);
  // Two levels: the lookup must succeed, and it must have found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->figures.orphanBytes, figuresOf(completed).orphanBytes);
  EXPECT_EQ(*s->Load(first.id), completed);

  // A later scan is kept; the earlier one again is still the one kept.
  EXPECT_TRUE(keep(*s, scan("vc01.example", 1)).stored);
  // The three are vc01 of two days ago in its completed form, vc02, and vc01 of one day ago.
  EXPECT_EQ(list(*s).size(), 3u);
  EXPECT_EQ(files().size(), 3u) << "the replaced file is removed";
}

TEST_F(StoreTest, RetentionPrunesTheOldestButNeverTheShownScan) {
  auto s = open();
  ASSERT_TRUE(s);
  Kept old = keep(*s, scan("vc01.example", 100));
  Kept middle = keep(*s, scan("vc01.example", 40));
  Kept recent = keep(*s, scan("vc01.example", 10));

  Retention days{.mode = Retention::Mode::days, .days = 30};
  // With a limit of 30 days, the scans of 100 and 40 days ago are both too old. The first is
  // protected by its id, so just the second is pruned and returned.
  auto pruned = s->SetRetention(days, {old.id});
  ASSERT_TRUE(pruned) << pruned.error().message();
  EXPECT_EQ(*pruned, std::vector<int64_t>{middle.id}) << "the shown scan stays, however old";
  EXPECT_EQ(s->retention(), days);
  // Kept across a reopen of the store.
  s.reset();
  // The old store is closed first, so the setting read here must come from disk and not from
  // memory.
  s = open();
  EXPECT_EQ(s->retention(), days);
  // Protection holds for one call and is not stored: without the id, the scan of 100 days ago goes
  // now.
  EXPECT_EQ(*s->Prune(), std::vector<int64_t>{old.id});
  ASSERT_EQ(list(*s).size(), 1u);
  EXPECT_EQ(list(*s)[0].id, recent.id);

  // By size: the oldest go first until the files fit.
  Retention size{.mode = Retention::Mode::size, .maxBytes = kMinRetentionBytes};
  ASSERT_TRUE(s->SetRetention(size));
  int64_t fileBytes = list(*s)[0].fileBytes;
  // Enough scans to overrun the limit. Were it 1000 bytes and a file 300, n would be 3 + 3 = 6,
  // and with the recent scan 7 files or about 2100 bytes would compete for the room.
  int n = static_cast<int>(kMinRetentionBytes / fileBytes) + 3;
  std::vector<int64_t> ids{recent.id};
  // Measured once and reused, since size retention depends on the files and not on the figures.
  const compare::Figures same = figuresOf(scan());
  // Nine days ago plus i seconds is later than the recent scan of ten days ago, so ids runs from
  // oldest to newest. The checks below index into it on that basis.
  for (int i = 0; i < n; ++i) ids.push_back(keep(*s, scan("vc01.example", 9, i), same).id);
  auto rows = list(*s);
  int64_t total = 0;
  for (const auto& e : rows) total += e.fileBytes;
  EXPECT_LE(total, kMinRetentionBytes);
  // The files are nearly equal in size, so room for one more would mean that a scan was pruned too
  // many.
  EXPECT_GT(total + fileBytes, kMinRetentionBytes) << "no more was pruned than needed";
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().id, ids.back());
  // The list is newest first, so its last row is the oldest survivor. If 7 of 10 scans are left,
  // that must be ids[3], with ids[0] to ids[2] pruned.
  EXPECT_EQ(rows.back().id, ids[ids.size() - rows.size()]) << "oldest first";
  EXPECT_EQ(files().size(), rows.size());

  // A size under kMinRetentionBytes and a limit of zero days are refused, not rounded up.
  EXPECT_FALSE(s->SetRetention({.mode = Retention::Mode::size, .maxBytes = 10}));
  EXPECT_FALSE(s->SetRetention({.mode = Retention::Mode::days, .days = 0}));
}

// Five scans, four of them harmed in different ways. What a listing can see is checked first, then
// what shows up on reading, then that the damaged ones can still be deleted.
TEST_F(StoreTest, DamagedRowsAndFilesAreListedAndCanBeDeleted) {
  auto s = open();
  ASSERT_TRUE(s);
  Kept badRow = keep(*s, scan("a.example", 4));
  Kept shortFile = keep(*s, scan("b.example", 3));
  Kept flipped = keep(*s, scan("c.example", 2));
  Kept escape = keep(*s, scan("d.example", 1));
  Kept fine = keep(*s, scan("e.example", 0));

  // SQLite keeps text that is no number as text even in a numeric column, so this leaves a row
  // whose count can't be read as one.
  sql("UPDATE scans SET vms = 'many' WHERE id = " + std::to_string(badRow.id));
  sql("UPDATE scans SET file = '../../../outside.json.zst' WHERE id = " + std::to_string(escape.id));
  // Where the redirected row points: from data/glimmerfold/history/scans, three steps up lead to
  // data. A real file is put there so that a delete that followed the name would be noticed.
  std::string outside = root_ + "/data/outside.json.zst";
  std::ofstream(outside) << "keep me";
  // Reads the stored file name over a separate connection, so it works for an id only while its
  // row exists. The text belongs to the statement and is copied before finalize frees it.
  auto path = [&](int64_t id) {
    sqlite3* db = nullptr;
    sqlite3_open((folder_ + "/history.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT file FROM scans WHERE id = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    std::string name = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return folder_ + "/scans/" + name;
  };
  // Half the length no longer agrees with the size in the row, so a listing can report it without
  // unpacking the file.
  fs::resize_file(path(shortFile.id), fs::file_size(path(shortFile.id)) / 2);
  {
    // Opened for reading and writing so that the rest of the file is kept. The inner block closes
    // the stream, which puts the bytes on disk before Load reads them.
    std::fstream f(path(flipped.id), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(path(flipped.id)) / 2));
    f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }

  auto damaged = [&] {
    std::map<int64_t, std::string> out;
    for (const auto& e : list(*s))
      if (!e.damaged.empty()) out[e.id] = e.damaged;
    return out;
  };
  auto before = damaged();
  // The bad row, the short file and the redirected row. The flipped one is not among them yet, as
  // its size is unchanged.
  EXPECT_EQ(before.size(), 3u);
  EXPECT_TRUE(before.contains(badRow.id));
  EXPECT_TRUE(before.contains(shortFile.id));
  EXPECT_TRUE(before.contains(escape.id));
  EXPECT_FALSE(s->Load(badRow.id));
  EXPECT_FALSE(s->Load(escape.id));

  // Damage inside a file of the right size shows when it is read.
  auto got = s->Load(flipped.id);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("damaged"), std::string::npos) << got.error().message();
  // The failed Load is remembered: the row now counts as damaged in listings as well.
  EXPECT_TRUE(damaged().contains(flipped.id));
  EXPECT_TRUE(s->Load(fine.id));

  for (int64_t id : {badRow.id, shortFile.id, flipped.id, escape.id}) EXPECT_TRUE(*s->Delete(id));
  ASSERT_EQ(list(*s).size(), 1u);
  // The file the redirected row no longer names is left to the sweep of a
  // later Open, once unused for a minute.
  EXPECT_EQ(files().size(), 2u);
  // Ages the files past the minute of grace, the good scan's file included. The sweep must spare
  // that one because a row still names it.
  for (const auto& e : fs::directory_iterator(folder_ + "/scans"))
    fs::last_write_time(e.path(), std::chrono::file_clock::now() - std::chrono::minutes(5));
  s.reset();
  s = open();
  EXPECT_EQ(files().size(), 1u);
  EXPECT_TRUE(fs::exists(outside)) << "a row never makes the store touch a file outside its folder";
  EXPECT_TRUE(damaged().empty());
}

// The capacity figures came with the second schema. A history of the first
// (the same table without their columns: made here by keeping with today's
// store and dropping them) opens as it was, its rows without capacity, and
// takes them from then on.
TEST_F(StoreTest, AHistoryOfTheFirstSchemaIsMigrated) {
  // Both scans are kept and the store is closed before the table is altered, so the next open
  // meets the old schema from the start.
  const Inventory older = scan("vc01.example", 40), old = scan("vc01.example", 20);
  {
    auto s = open();
    ASSERT_TRUE(s);
    keep(*s, older);
    keep(*s, old);
  }
  for (const char* col : {"cpu_used_mhz", "cpu_capacity_mhz", "memory_used_bytes", "memory_capacity_bytes",
                          "storage_used_bytes", "storage_capacity_bytes"})
    sql(std::string("ALTER TABLE scans DROP COLUMN ") + col);
  // The version number in the database is what tells Open which schema it has. Without this the
  // missing columns would not be taken for a history to migrate.
  sql("PRAGMA user_version = 1");

  auto s = open();
  ASSERT_TRUE(s);
  auto rows = list(*s);
  ASSERT_EQ(rows.size(), 2u);
  for (const Entry& e : rows) {
    EXPECT_EQ(e.damaged, "") << e.id;
    // Absent rather than zero: a zero would read as a measured value and show up as growth from
    // nothing.
    EXPECT_FALSE(e.capacity) << e.id;
    EXPECT_EQ(e.figures, figuresOf(e.takenAt == older.source.collectedAt ? older : old));
  }
  EXPECT_TRUE(s->Load(rows[0].id));
  auto none = s->Earlier("vc01.example", kNow);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "rows without the figures give no growth";

  // Kept now, a scan has them, as the PDF report measures them.
  const Inventory now = scan("vc01.example", 5);
  keep(*s, now);
  keep(*s, scan("vc02.example", 10));
  s.reset();
  s = open();  // and the migrated history opens again as it is
  ASSERT_TRUE(s);
  rows = list(*s);
  // Two migrated rows and two new ones. The newest comes first, so rows[0] is vc01 of five days
  // ago and rows[1] is vc02.
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_TRUE(rows[0].capacity);
  const pro::pdf::Metrics want = pro::pdf::MetricsOf(now);
  const pro::pdf::Metrics& got = *rows[0].capacity;
  EXPECT_EQ(got.at, want.at);
  EXPECT_EQ(got.vms, want.vms);
  EXPECT_EQ(got.hosts, want.hosts);
  EXPECT_EQ(got.cpuUsedMHz, want.cpuUsedMHz);
  EXPECT_EQ(got.cpuCapacityMHz, want.cpuCapacityMHz);
  EXPECT_EQ(got.memoryUsedBytes, want.memoryUsedBytes);
  EXPECT_EQ(got.memoryCapacityBytes, want.memoryCapacityBytes);
  EXPECT_EQ(got.storageUsedBytes, want.storageUsedBytes);
  EXPECT_EQ(got.storageCapacityBytes, want.storageCapacityBytes);
  // Guards the comparisons above, which would also pass if both sides were all zero.
  EXPECT_GT(got.cpuCapacityMHz, 0);

  // Earlier: the server's rows before the time that have the figures.
  auto earlier = s->Earlier("vc01.example", base::Time::fromUnix(kNow.unix() + 1));
  ASSERT_TRUE(earlier);
  // Of the four rows, one is another server's and two have no capacity, which leaves the scan of
  // five days ago.
  ASSERT_EQ(earlier->size(), 1u);
  EXPECT_EQ((*earlier)[0].at, now.source.collectedAt);
  EXPECT_TRUE(s->Earlier("vc01.example", now.source.collectedAt)->empty()) << "a scan is not earlier than itself";

  // Capacity columns that are not numbers make the row damaged.
  sql("UPDATE scans SET cpu_used_mhz = 'lots' WHERE id = " + std::to_string(rows[0].id));
  EXPECT_NE(list(*s)[0].damaged, "");
  // The damaged row is passed over and the call still succeeds, so one bad row doesn't cost the
  // report its other points.
  EXPECT_TRUE(s->Earlier("vc01.example", base::Time::fromUnix(kNow.unix() + 1))->empty());

  // A history of a later schema than this program knows is refused.
  s.reset();
  // One more than the second schema, the latest this program knows.
  sql("PRAGMA user_version = 3");
  auto newer = Store::Open(folder_);
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().message().find("newer Glimmerfold"), std::string::npos) << newer.error().message();
}

// Runs body in a child process; its exit status.
template <class F>
pid_t child(F body) {
  // The parent returns at once with the child's pid, and waitFor collects the exit status later.
  // That lets several children run side by side.
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    // Ends the child right here. Returning would run the rest of the test and TearDown in it too,
    // removing the folder the parent still uses.
    std::_Exit(0);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(StoreTest, TwoProgramsShareTheFolder) {
  { open(); }  // the folder and database exist before both start
  constexpr int kEach = 6;
  std::vector<pid_t> kids;
  for (const char* server : {"left.example", "right.example"})
    kids.push_back(child([&, server] {
      // Opened after the fork, since an SQLite connection must not be carried over into a child
      // process.
      auto s = Store::Open(folder_);
      // The codes tell the failing call apart: 10 for open, 11 for keep, 12 for list. On Linux the
      // raw status printed by the parent holds the code times 256, so 11 shows as 2816.
      if (!s) std::_Exit(10);
      for (int i = 0; i < kEach; ++i) {
        Inventory inv = scan(server, 0, i);
        if (!(*s)->Keep(inv, figuresOf(inv))) std::_Exit(11);
        if (!(*s)->List()) std::_Exit(12);
      }
    }));
  for (pid_t k : kids) {
    int status = waitFor(k);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto s = open();
  auto rows = list(*s);
  // Two servers with six scans each: 12 rows, none lost or merged between the two writers.
  ASSERT_EQ(rows.size(), 2u * kEach);
  for (const auto& e : rows) {
    EXPECT_EQ(e.damaged, "");
    EXPECT_TRUE(s->Load(e.id));
  }
}

// Where a save is killed: each step of Keep, and an unknown moment.
class KilledSave : public StoreTest, public testing::WithParamInterface<const char*> {};

TEST_P(KilledSave, LosesAtMostTheScanBeingWritten) {
  const std::string at = GetParam();
  int64_t baseline = 0;
  {
    // The baseline is committed and its store closed before the fork, so it has to survive
    // whatever happens to the child.
    auto s = open();
    baseline = keep(*s, scan("vc01.example", 1)).id;
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t pid = child([&] {
    ::close(report[0]);
    auto s = Store::Open(folder_);
    if (!s) std::_Exit(10);
    (*s)->setStepHook([&](std::string_view step) {
      if (step != at && at != "anywhere") return;
      // Told, then stopped right here until killed.
      std::string line = std::string(step) + "\n";
      (void)!::write(report[1], line.data(), line.size());
      if (at != "anywhere") ::pause();
    });
    // Has no end of its own: the child runs until it is killed, with a new scan one second later
    // each round.
    for (int i = 0;; ++i) {
      Inventory inv = scan("vc01.example", 0, i);
      (void)(*s)->Keep(inv, figuresOf(inv));
    }
  });
  ::close(report[1]);
  // "anywhere": killed while saving, after three saves have begun.
  int steps = at == "anywhere" ? 3 * 4 : 1;
  char buf[64];
  // Counts lines, since one read may return several or part of one. For "anywhere" it waits for
  // 12: three saves with the four steps packed, file written, row written and committed.
  for (int seen = 0; seen < steps;) {
    ssize_t n = ::read(report[0], buf, sizeof buf);
    // The parent has closed its writing end, so a child that dies early gives end of file here,
    // and the test fails instead of hanging.
    ASSERT_GT(n, 0);
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] == '\n') ++seen;
  }
  ::kill(pid, SIGKILL);
  // Waits until the child is really gone, so its locks on the database are released before the
  // store is opened again.
  waitFor(pid);
  ::close(report[0]);

  auto s = open();
  auto rows = list(*s);
  bool hasBaseline = false;
  for (const auto& e : rows) {
    EXPECT_EQ(e.damaged, "") << e.id;
    EXPECT_TRUE(s->Load(e.id)) << e.id;
    hasBaseline |= e.id == baseline;
  }
  EXPECT_TRUE(hasBaseline);
  if (at == "committed") {
    // The baseline and the scan whose commit was reported just before the kill.
    EXPECT_EQ(rows.size(), 2u);
  } else if (at != "anywhere") {
    EXPECT_EQ(rows.size(), 1u) << "a save killed before its commit is not there";
  }

  // What the killed save left (its file, a temporary) goes once it has
  // been unused for a minute.
  auto old = std::chrono::file_clock::now() - std::chrono::minutes(5);
  for (const auto& e : fs::directory_iterator(folder_ + "/scans")) fs::last_write_time(e.path(), old);
  s.reset();
  s = open();
  // Files that a row names stay although they were aged as well, so files and rows must match one
  // to one.
  EXPECT_EQ(files().size(), list(*s).size());
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledSave,
                         testing::Values("packed", "file written", "row written", "committed", "anywhere"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // gtest allows just letters, digits and underscores in these names, so
                           // "file written" becomes "file_written".
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

TEST(ReadScanFile, ReadsPlainAndCompressedAndNamesThePathOnFailure) {
  char tmpl[] = "/tmp/gf-scanfile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  Inventory inv = scan();
  // The unnamed stream is closed at the end of the statement, so the file is complete before it is
  // read. The same goes for the three below.
  std::ofstream(dir + "/plain.json") << inventory::EncodeString(inv);
  auto packed = Pack(inv);
  ASSERT_TRUE(packed);
  std::ofstream(dir + "/packed.json.zst", std::ios::binary) << packed->data;
  std::ofstream(dir + "/cut.json.zst", std::ios::binary) << packed->data.substr(0, packed->data.size() / 2);
  // Valid JSON but an array, so the failure must come from the check of its shape and not from the
  // parser.
  std::ofstream(dir + "/text.json") << "[]";

  EXPECT_EQ(*ReadScanFile(dir + "/plain.json"), inv);
  EXPECT_EQ(*ReadScanFile(dir + "/packed.json.zst"), inv);
  auto cut = ReadScanFile(dir + "/cut.json.zst");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with(dir + "/cut.json.zst: ")) << cut.error().message();
  EXPECT_EQ(ReadScanFile(dir + "/text.json").error().message(), dir + "/text.json: not a scan: expected a JSON object");
  EXPECT_EQ(ReadScanFile(dir + "/none.json").error().message(),
            "open " + dir + "/none.json: no such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace history

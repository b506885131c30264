// The history: every scan the user loads, kept as its compressed scan file
// and one SQLite row of its key figures.
//
// On disk, in the folder given to Open (DefaultFolder: the "history"
// folder of $XDG_DATA_HOME/glimmerfold, else ~/.local/share/glimmerfold),
// everything owner-only:
//   history.db         the rows (WAL journal, busy timeout, every change in
//                      a transaction), so that two running programs may
//                      share the folder;
//   history.json       the retention setting;
//   scans/*.json.zst   one compressed scan file per row, written to a
//                      temporary file, flushed and renamed into place
//                      before its row is committed.
// A save killed at any moment therefore leaves either its complete row and
// file or no row at all; the files and temporaries such a save leaves
// behind are removed when a later Open finds them unused for a minute.
//
// Rows are checked whenever they are read: a row whose values do not make
// sense, whose file is missing or of another size, or whose file failed to
// read is listed as damaged (with the reason) and can be deleted. Lists and
// trends read the rows only; nothing is decompressed.
//
// A Store is safe for use from several threads (one connection behind a
// lock; compression runs outside it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "inventory/inventory.h"
#include "pro/compare/figures.h"
#include "pro/pdf/pdf.h"

struct sqlite3;

namespace history {

// How much is kept: everything up to a total size of compressed files, or
// everything taken within a number of days. Oldest scans go first; the
// scan shown is never pruned.
struct Retention {
  enum class Mode { size, days };
  Mode mode = Mode::size;
  int64_t maxBytes = int64_t{5} << 30;  // 5 GiB
  int64_t days = 90;
  bool operator==(const Retention&) const = default;
};
inline constexpr int64_t kMinRetentionBytes = int64_t{1} << 20;
inline constexpr int64_t kMaxRetentionDays = 36500;

// One kept scan.
struct Entry {
  int64_t id = 0;
  std::string server;  // the scanned server; a merged scan's servers joined by ", "
  base::Time takenAt;
  base::Time keptAt;
  std::string kind;       // the source kind when it was kept: "live" or "imported"
  int64_t jsonBytes = 0;  // size of the scan file
  int64_t fileBytes = 0;  // size of the compressed file
  compare::Figures figures;
  // Its use and capacity of CPU, memory and storage (with its time, VMs
  // and hosts), as the PDF report's growth section compares them; none in
  // rows kept before the history recorded them.
  std::optional<pro::pdf::Metrics> capacity;
  std::string damaged;  // why the row or its file cannot be used; empty when fine
};

// What Keep did.
struct Kept {
  int64_t id = 0;
  // False when the scan equals the newest kept one of its server (the
  // existing row's id is given) or completes a kept one in place.
  bool stored = false;
  bool completed = false;       // it took the place of the kept scan it completes
  std::vector<int64_t> pruned;  // rows retention removed to make room
};

// One row's figures for the trends.
struct Point {
  int64_t id = 0;
  base::Time takenAt;
  compare::Figures figures;
  std::optional<pro::pdf::Metrics> capacity;
};

struct Usage {
  int64_t scans = 0;
  int64_t bytes = 0;  // compressed files and the database
};

class Store {
 public:
  // <$XDG_DATA_HOME or ~/.local/share>/glimmerfold/history.
  static base::Result<std::string> DefaultFolder();
  // The database's file name in the folder.
  static constexpr std::string_view kDatabaseName = "history.db";

  // Opens (creating when needed) the history in folder.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& folder, base::Logger log = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Keeps a scan with its figures (and the capacity figures it measures
  // itself, pro::pdf::MetricsOf). protect: rows retention must leave
  // (the scan shown). A scan equal to the newest kept one of its server is
  // not stored again; a scan with the server and time of a kept one (the
  // same scan, completed by its file listing) replaces that one's content.
  base::Result<Kept> Keep(const inventory::Inventory& inv, const compare::Figures& figures,
                          const std::set<int64_t>& protect = {}) EXCLUDES(mu_);

  // Every row, newest first, damaged ones included.
  base::Result<std::vector<Entry>> List() EXCLUDES(mu_);
  // One row, or nullopt when there is none with that id.
  base::Result<std::optional<Entry>> Get(int64_t id) EXCLUDES(mu_);
  // The kept scan, read back and checked. A file that cannot be read marks
  // the row damaged.
  base::Result<inventory::Inventory> Load(int64_t id) EXCLUDES(mu_);
  // Streams the kept scan file (plain JSON) to out. Nothing is written
  // before the row and its file are found.
  base::Status WriteScanFile(int64_t id, base::Writer& out) EXCLUDES(mu_);
  // Removes a row and its file; false when there was none.
  base::Result<bool> Delete(int64_t id) EXCLUDES(mu_);

  // Figures of one server's usable rows taken at since or later, oldest first.
  base::Result<std::vector<Point>> Trends(const std::string& server, base::Time since) EXCLUDES(mu_);
  // The capacity figures of one server's usable rows taken before
  // `before` that have them, oldest first (the PDF report's growth).
  base::Result<std::vector<pro::pdf::Metrics>> Earlier(const std::string& server, base::Time before) EXCLUDES(mu_);
  // The servers with kept scans, in byte order.
  base::Result<std::vector<std::string>> Servers() EXCLUDES(mu_);

  base::Result<Usage> Space() EXCLUDES(mu_);
  Retention retention();
  // Saves a retention setting and applies it at once.
  base::Result<std::vector<int64_t>> SetRetention(const Retention& r, const std::set<int64_t>& protect = {})
      EXCLUDES(mu_);
  // Applies the retention setting; the ids removed.
  base::Result<std::vector<int64_t>> Prune(const std::set<int64_t>& protect = {}) EXCLUDES(mu_);

  const std::string& folder() const { return folder_; }

  // Called at each step of Keep with its name, for the crash tests:
  // "packed", "file written", "row written" (the transaction is open),
  // "committed".
  void setStepHook(std::function<void(std::string_view)> hook) { step_ = std::move(hook); }

  // A row as read, and the name of its file.
  struct Row {
    Entry e;
    std::string file;
  };

 private:
  Store(std::string folder, base::Logger log);
  // The row's entry, damaged when its file is missing or of another size.
  Entry checked(Row r) const;
  base::Status init() EXCLUDES(mu_);
  void sweep() EXCLUDES(mu_);
  std::string filePath(const std::string& name) const;
  base::Result<std::string> fileOf(int64_t id) EXCLUDES(mu_);
  void markDamaged(int64_t id, const std::string& why) EXCLUDES(mu_);
  // Deletes rows to fit the retention, within an open transaction; their
  // files are returned to be removed after the commit.
  base::Result<std::vector<std::pair<int64_t, std::string>>> pruneLocked(const Retention& r,
                                                                         const std::set<int64_t>& protect)
      REQUIRES(mu_);
  void removeFiles(const std::vector<std::pair<int64_t, std::string>>& files);
  void step(std::string_view name) {
    if (step_) step_(name);
  }

  const std::string folder_;
  base::Logger log_;
  std::function<void(std::string_view)> step_;
  base::Mutex mu_;
  sqlite3* db_ GUARDED_BY(mu_) = nullptr;
};

// A valid file name of a kept scan ("20260101-120000-<16 hex>.json.zst");
// a row naming anything else is damaged.
bool ValidFileName(std::string_view name);

}  // namespace history

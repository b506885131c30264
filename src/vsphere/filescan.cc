// The datastore file scan: up to four datastore searches at once over the
// shared session, each bounded by its own limit; results are gathered by the
// caller's task only, which builds the file list and the unlisted reasons.
#include "vsphere/filescan.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "base/unicode.h"
#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Lists the files of the datastores in browse and marks those no VM accounts for. collectFiles()
// sends datastore indexes through one queue to worker threads, each running listDatastore(), and
// takes their results from a second queue in order of completion. FileScan::Run() then places the
// outcome in a copy of the given inventory. Workers read browse, referenced, ownedDirs and dsLimit
// without a lock, so the collection steps must be finished and these left alone while a scan runs.
constexpr std::string_view kBrowsePrivilege = "Datastore → Browse datastore";
constexpr std::string_view kReasonPermission =
    "Permission denied: the scan account lacks \"Datastore → Browse datastore\".";
// Fixed text that states the default of dsLimit; change the two together.
constexpr std::string_view kReasonSlow = "Took longer than 5 minutes to list and was stopped.";
constexpr std::string_view kReasonAllowance = "Not listed before the time allowed for listing all datastores ran out.";
constexpr std::string_view kTooLong = "Listing datastore files took too long and was stopped.";
constexpr int kParallel = 4;

// An empty type, as for folders, makes fileType() return "" and so keeps the entry off the list.
struct Class {
  std::string_view info, type;
};

// File information classes the browser reports; VmDiskFileInfo is decided
// by name (snapshot delta or disk) and the rest by name below.
constexpr std::array<Class, 7> kClasses{{
    {"IsoImageFileInfo", "ISO image"},
    {"VmSnapshotFileInfo", "Snapshot state"},
    {"FloppyImageFileInfo", "Floppy image"},
    {"VmLogFileInfo", "Log"},
    {"VmConfigFileInfo", "VM configuration"},
    {"VmNvramFileInfo", "NVRAM"},
    {"FolderFileInfo", ""},
}};

// Only the types in this table can become orphans; for other types orphanReason() returns an empty
// text, which means not an orphan.
struct Orphan {
  std::string_view type, reason;
};
constexpr std::array<Orphan, 3> kOrphanReasons{{
    {"Virtual disk", "Not attached to any VM"},
    {"Snapshot delta", "Snapshot delta without a parent VM"},
    {"VM configuration", "VM not in inventory"},
}};

// The browser's queries, in the order they are sent.
constexpr std::string_view kQueries[] = {
    "VmDiskFileQuery",   "VmConfigFileQuery",    "VmSnapshotFileQuery", "VmNvramFileQuery", "VmLogFileQuery",
    "IsoImageFileQuery", "FloppyImageFileQuery", "FolderFileQuery",     "FileQuery",
};

// Matches six digits before the extension: "web-000001.vmdk" is a delta, "web-1.vmdk" is not. The
// expression is built once and shared by the workers.
const RE2& deltaPattern() {
  static const RE2 re(R"(-\d{6}\.vmdk$)");
  return re;
}
// Matches names such as "web-flat.vmdk" or "web-s001.vmdk", which hold the data of a disk that has
// its own descriptor file.
const RE2& extentPattern() {
  static const RE2 re(R"(-(flat|delta|sesparse|rdm|rdmp|s\d{3})\.vmdk$)");
  return re;
}

std::string orphanReason(std::string_view type) {
  for (const auto& o : kOrphanReasons)
    if (o.type == type) return std::string(o.reason);
  return {};
}

// A queue between tasks that can be closed; push gives up when ctx ends.
template <class T>
class Queue {
 public:
  explicit Queue(size_t cap) : cap_(cap) {}
  // Returns false when the queue is closed or the context has ended, and the item is then dropped.
  // Without a context it waits for as long as the queue stays full and open.
  bool push(T v, const base::Context* ctx = nullptr) {
    std::unique_lock lk(mu_);
    while (items_.size() >= cap_ && !closed_) {
      if (ctx && ctx->done()) return false;
      // The end of the context does not signal the condition variable, so the wait is cut into 50
      // ms slices to check it.
      cv_.wait_for(lk, std::chrono::milliseconds(50));
    }
    if (closed_) return false;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  std::optional<T> pop() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !items_.empty() || closed_; });
    // Closing does not discard items: they are still handed out, and only a closed and empty queue
    // returns nothing.
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    // Pushers and poppers wait on the same condition variable, so all are woken to make sure the
    // right side sees the change.
    cv_.notify_all();
    return v;
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// What a worker reports for one datastore: its index in browse, the time taken and either the
// files or the error.
struct Result {
  std::vector<inventory::DatastoreFile> files;
  std::optional<base::Error> err;
  size_t i = 0;
  base::SteadyClock::duration took{};
};

}  // namespace

// Counted in characters, not bytes: vCenter words its faults in the user's
// language, and a 150-character Japanese message is not to be cut.
std::string cutReason(std::string_view text) {
  constexpr size_t kMax = 300;
  if (base::runeCount(text) <= kMax) return std::string(text);
  // The ellipsis takes the last place, so 301 characters become 299 plus one. The cut falls
  // between characters, never inside a multi-byte one.
  return std::string(text.substr(0, base::runePrefix(text, kMax - 1))) + "\u2026";
}

base::Duration roundDuration(base::Duration d, base::Duration unit) {
  // Also keeps a zero unit out of the division.
  if (unit <= base::Duration::zero()) return d;
  int64_t q = d / unit;
  // The remainder has the sign of d, hence the two tests below. With a unit of 1 ms, 1.5 ms
  // becomes 2 ms and -1.5 ms becomes -2 ms. Comparing with unit - r avoids doubling r, which could
  // overflow.
  base::Duration r = d % unit;
  // Half away from zero, like the platform's rounding of durations.
  if (r >= unit - r)
    q++;
  else if (-r >= unit + r)
    q--;
  int64_t out;
  if (__builtin_mul_overflow(q, unit.count(), &out))
    return d < base::Duration::zero() ? base::Duration::min() : base::Duration::max();
  return base::Duration(out);
}

// The reported class is tried first and the name only after it. "web-000002.vmdk" reported as a
// disk is a snapshot delta, while an entry of an unlisted class is sorted by its ending.
std::string fileType(const Node* f) {
  if (!f) return {};
  const std::string& name = str(f, "path");
  if (f->type == "VmDiskFileInfo") return RE2::PartialMatch(name, deltaPattern()) ? "Snapshot delta" : "Virtual disk";
  for (const auto& c : kClasses)
    if (c.info == f->type) return std::string(c.type);
  if (RE2::PartialMatch(name, extentPattern())) return {};
  if (base::endsWith(name, ".vswp")) return "Swap file";
  if (base::endsWith(name, "-ctk.vmdk")) return "Change tracking";
  return "Other";
}

bool hiddenDir(std::string_view folder) {
  // A dot folder at any depth hides what lies below it: "a/.x/b" is hidden, "a/b" is not.
  for (auto part : base::split(folder, '/'))
    if (!part.empty() && part.front() == '.') return true;
  return false;
}

// Looks for the exact file first, then for its folder among the claimed ones. For "web/web.vmdk"
// on ds1 the keys are "[ds1] web/web.vmdk" and "[ds1] web". Only the direct parent counts, so a
// claim does not reach into subfolders.
bool Collector::inUse(const std::string& ds, const std::string& path) const {
  std::string prefix = "[" + ds + "] ";
  if (referenced.count(prefix + path)) return true;
  return ownedDirs.count(prefix + parentDir(path)) > 0;
}

// Starts a search task on the server, polls it to its end and converts the result to file records.
base::Result<std::vector<inventory::DatastoreFile>> Collector::listDatastore(const base::Context& parent,
                                                                             const DsBrowse& ds) {
  auto [ctx, cancel] = base::withTimeout(parent, dsLimit);
  // Runs the cancel function on every way out, early returns included.
  struct Cancel {
    base::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancel};

  std::string root = "[" + ds.name + "]";
  Envelope e("SearchDatastoreSubFolders_Task", ds.browser);
  e.text("datastorePath", root);
  e.open("searchSpec");
  e.text("matchPattern", "*");
  e.open("details")
      .boolean("fileType", true)
      .boolean("fileSize", true)
      .boolean("modification", true)
      .boolean("fileOwner", false)
      .close();
  for (auto q : kQueries) e.open("query", q).close();
  e.close();
  auto started = client->call(ctx, e.finish());
  if (!started) return base::fail(started.error());
  MoRef task = moRef(started->child("returnval"));

  // Wait for the task, asking for its state with a growing interval.
  const Node* result = nullptr;
  // Declared outside the loop because result points into it after the loop ends.
  Page info;
  auto interval = std::chrono::milliseconds(100);
  std::optional<base::Error> waitErr;
  for (;;) {
    auto page = retrieveObject(ctx, task, {"Task", {"info.state", "info.error", "info.result"}});
    if (!page) {
      waitErr = page.error();
      break;
    }
    info = std::move(*page);
    // An empty answer gives an empty state, so it is simply asked for again.
    const ObjectContent* t = info.empty() ? nullptr : &info.front();
    const std::string& state = t ? str(t->prop("info.state")) : std::string();
    if (state == "success") {
      result = t->prop("info.result");
      break;
    }
    if (state == "error") {
      const Node* le = t->prop("info.error");
      Fault f = decodeFault(le ? le->child("fault") : nullptr, str(le, "localizedMessage"));
      return base::fail(faultError(std::move(f)));
    }
    if (auto st = base::sleepFor(ctx, interval); !st) {
      waitErr = st.error();
      break;
    }
    // The pauses run 100, 200, 400, 800, 1600 and then 2000 ms, so small datastores finish quickly
    // and large ones cause few calls.
    interval = std::min(interval * 2, std::chrono::milliseconds(2000));
  }
  if (waitErr) {
    // Only an ended context leads to a cancel request. The request uses a context made from
    // parent, as ctx can no longer carry a call, and if it fails the original error is still the
    // one returned.
    if (ctx.done()) {
      Envelope c("CancelTask", task);
      auto r = client->call(cleanupContext(parent), c.finish());
      if (!r) log.debug("cancel datastore search", {{"datastore", ds.name}, {"err", r.error()}});
    }
    return base::fail(*waitErr);
  }

  std::vector<inventory::DatastoreFile> files;
  // A finished task without the expected result type counts as an empty datastore, not as a
  // failure.
  if (!result || result->type != "ArrayOfHostDatastoreBrowserSearchResults") return files;
  // Files on these two kinds of datastore are listed but never marked as orphans.
  bool checkable = ds.kind != "vsan" && ds.kind != "VVOL";
  for (const Node* r : result->all()) {
    std::string_view folder = str(r, "folderPath");
    // "[ds1] web/" is reduced to "web", and "web.vmx" in it becomes "web/web.vmx". For the top
    // folder the joined path starts with a slash, which is removed below so that it matches the
    // form inUse() compares.
    if (base::startsWith(folder, root)) folder.remove_prefix(root.size());
    folder = base::trimSpace(folder);
    if (hiddenDir(folder)) continue;
    std::string_view dir = folder;
    if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    for (const Node* f : r->all("file")) {
      std::string type = fileType(f);
      if (type.empty()) continue;
      std::string path = std::string(dir) + "/" + str(f, "path");
      if (!path.empty() && path.front() == '/') path.erase(0, 1);
      inventory::DatastoreFile df;
      df.datastore = ds.name;
      df.path = std::move(path);
      df.type = std::move(type);
      df.sizeBytes = i64(f, "fileSize");
      df.modified = timeUTC(f, "modification");
      if (checkable && !base::startsWith(df.path, "contentlib-") && !inUse(ds.name, df.path))
        df.orphan = orphanReason(df.type);
      files.push_back(std::move(df));
    }
  }
  return files;
}

base::Result<std::pair<std::vector<inventory::DatastoreFile>, std::vector<inventory::UnlistedDatastore>>>
Collector::collectFiles(const base::Context& ctx) {
  const size_t n = browse.size();
  auto started = base::SteadyClock::now();
  log.info("listing datastore files", {{"datastores", n}, {"parallel", kParallel}});

  // With room for one item, indexes are handed out about as fast as workers take them, so little
  // is queued when the context ends.
  Queue<size_t> work(1);
  Queue<Result> results(1);
  // Two datastores get two workers and nine get four. With none, a single worker starts and ends
  // as soon as the queue closes.
  size_t workers = std::min<size_t>(std::max<size_t>(n, 1), kParallel);
  std::vector<std::thread> pool;
  std::thread feeder([&] {
    for (size_t i = 0; i < n; i++) {
      if (ctx.done() || !work.push(i, &ctx)) break;
    }
    // Needed on every way out of the loop, or the workers would wait in pop() forever.
    work.close();
  });
  for (size_t w = 0; w < workers; w++) {
    pool.emplace_back([&] {
      while (auto i = work.pop()) {
        auto t0 = base::SteadyClock::now();
        auto r = listDatastore(ctx, browse[*i]);
        Result res;
        res.i = *i;
        res.took = base::SteadyClock::now() - t0;
        if (r)
          res.files = std::move(*r);
        else
          res.err = r.error();
        // Pushed without the context, so a result still arrives after the context has ended.
        results.push(std::move(res));
      }
    });
  }
  // A thread of its own, because workers can block on the full result queue: joining them from
  // here before draining it would hang.
  std::thread closer([&] {
    for (auto& t : pool) t.join();
    results.close();
  });

  // An empty outcome means listed; have tells that apart from a datastore that never reported.
  std::vector<std::string> outcome(n);
  std::vector<bool> have(n, false);
  std::vector<inventory::DatastoreFile> files;
  std::optional<base::Error> permErr, otherErr;
  size_t k = 0, listed = 0;
  int64_t orphans = 0;
  while (auto r = results.pop()) {
    k++;
    std::string done = std::to_string(k) + "/" + std::to_string(n);
    const std::string& name = browse[r->i].name;
    have[r->i] = true;
    auto took = roundDuration(r->took, std::chrono::milliseconds(1));
    // Tested first: once the whole scan's context has ended, a worker's error is put down to that
    // and not to the datastore. A deadline error below therefore means the datastore's own limit.
    if (r->err && ctx.done()) {
      outcome[r->i] = std::string(kReasonAllowance);
    } else if (r->err && isNoPermission(*r->err)) {
      outcome[r->i] = std::string(kReasonPermission);
      permErr = *r->err;
      log.info("datastore not listed: permission denied", {{"datastore", name}, {"done", done}});
    } else if (r->err && base::is(*r->err, base::ErrDeadlineExceeded)) {
      outcome[r->i] = std::string(kReasonSlow);
      log.warn("could not list datastore: took too long", {{"datastore", name}, {"took", took}, {"done", done}});
      if (!otherErr) otherErr = *r->err;
    } else if (r->err) {
      outcome[r->i] = "Listing failed: " + cutReason(r->err->message());
      log.warn("could not list datastore", {{"datastore", name}, {"err", *r->err}, {"took", took}, {"done", done}});
      if (!otherErr) otherErr = *r->err;
    } else {
      outcome[r->i].clear();
      size_t count = r->files.size();
      for (auto& f : r->files) {
        if (!f.orphan.empty()) orphans++;
        files.push_back(std::move(f));
      }
      log.info("listed datastore", {{"datastore", name}, {"files", count}, {"took", took}, {"done", done}});
      listed++;
    }
  }
  feeder.join();
  closer.join();

  // A cancelled scan always fails. One that ran out of time fails only if nothing was listed;
  // otherwise the partial list is kept and the rest is reported as unlisted.
  if (auto e = ctx.err()) {
    bool cancelled = !base::is(*e, base::ErrDeadlineExceeded);
    if (cancelled || listed == 0) {
      if (cancelled) log.info("listing datastore files stopped", {{"listed", listed}, {"total", n}});
      return base::fail(*e);
    }
  }
  if (listed == 0 && n > 0) {
    // A permission error goes ahead of others, as it is what lets the caller name the lacking
    // privilege.
    if (permErr) return base::fail(*permErr);
    if (otherErr) return base::fail(*otherErr);
    return base::fail("no datastore could be listed");
  }
  std::vector<inventory::UnlistedDatastore> unlisted;
  for (size_t i = 0; i < n; i++) {
    std::string reason = have[i] ? outcome[i] : std::string(kReasonAllowance);
    if (!reason.empty()) unlisted.push_back({"", browse[i].name, reason});
  }
  if (!unlisted.empty())
    log.warn("datastore files are incomplete: some datastores could not be listed",
             {{"listed", listed}, {"unlisted", unlisted.size()}, {"total", n}});
  // Results arrive in no fixed order, so sorting makes the list repeatable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.datastore != b.datastore) return a.datastore < b.datastore;
    return a.path < b.path;
  });
  log.info("datastore files ready",
           {{"files", files.size()},
            {"orphans", orphans},
            {"datastores", listed},
            {"took", roundDuration(base::SteadyClock::now() - started, std::chrono::seconds(1))}});
  return std::make_pair(std::move(files), std::move(unlisted));
}

// ---------------------------------------------------------------- FileScan

FileScan::FileScan(std::shared_ptr<Session> session, std::shared_ptr<Collector> c)
    : session_(std::move(session)), c_(std::move(c)) {}

FileScan::~FileScan() = default;

std::vector<std::string> FileScan::Views() const { return {"files", "orphans"}; }

// Call it before Run(), since the workers read this value.
void FileScan::setDatastoreLimit(std::chrono::milliseconds d) { c_->dsLimit = d; }

// Returns nothing when cancelled, so the caller keeps its inventory. Otherwise it returns a copy
// of base with the file sections replaced, or with both views marked as not collected.
std::optional<inventory::Inventory> FileScan::Run(const base::Context& ctx, const inventory::Inventory& base) {
  auto r = c_->collectFiles(ctx);
  if (auto e = ctx.err(); e && !base::is(*e, base::ErrDeadlineExceeded)) return std::nullopt;

  inventory::Inventory inv = base;
  // Marks and lists from an earlier scan are cleared, so a repeated run does not leave an old
  // reason beside new files.
  inventory::List<inventory::Str> keep;
  for (const auto& v : inv.notCollected)
    if (v != "files" && v != "orphans") keep.push_back(v);
  inv.notCollected = std::move(keep);
  inv.notCollectedReasons.erase("files");
  inv.notCollectedReasons.erase("orphans");
  inv.files.reset();
  inv.filesUnlisted.reset();

  if (!r && base::is(r.error(), base::ErrDeadlineExceeded)) {
    c_->log.warn("listing datastore files stopped: took too long");
    markNotCollected(inv, "files", kTooLong);
    // Orphans are picked out of the file list, so both views fail together with the same reason.
    markNotCollected(inv, "orphans", kTooLong);
  } else if (!r) {
    c_->log.warn("skipping section", {{"section", "datastore files"}, {"err", r.error()}});
    std::string reason = skipReason(r.error(), kBrowsePrivilege);
    markNotCollected(inv, "files", reason);
    markNotCollected(inv, "orphans", reason);
  } else {
    inv.files = std::move(r->first);
    inv.filesUnlisted = std::move(r->second);
  }
  return inv;
}

}  // namespace vsphere

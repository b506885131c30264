/*
 * Runs the history behind the program: a newly shown scan is queued to the keeper's thread,
 * measured and stored, and its row id becomes the id shown. Shown() records the inventory and
 * posts keep(), which opens the store on first use and sets shownID_ afterwards. For a scan loaded
 * from the history, opening() must come before Shown(), as only that stops a second keep. Failures
 * wait in failMessage_ and failSeq_ for WriteState(). The log, the store pointer and the shown
 * state have separate mutexes, so WriteState() need not wait for a slow keep.
 */
#include "pro/history/service.h"

#include <sys/stat.h>

#include "base/token.h"
#include "inventory/scanfile.h"
#include "pro/compare/figures.h"
#include "pro/compare/tables.h"

namespace history {

namespace {

class EarlierScans final : public pro::pdf::History {
 public:
  explicit EarlierScans(Service& svc) : svc_(svc) {}
  std::vector<pro::pdf::Metrics> Earlier(const inventory::Inventory& inv, base::Time before) const override {
    auto st = svc_.existingStore();
    if (st && !*st) return {};
    base::Result<std::vector<pro::pdf::Metrics>> got =
        st ? (*st)->Earlier(compare::SideOf(inv).server, before) : base::fail(st.error());
    if (!got) {
      svc_.log().warn("the history's earlier scans could not be read for the report", {{"err", got.error()}});
      return {};
    }
    return std::move(*got);
  }

 private:
  Service& svc_;
};

}  // namespace

Service::Service(base::Logger log, FolderFunc folder)
    : log_(std::move(log)), folder_(std::move(folder)), growth_(std::make_unique<EarlierScans>(*this)) {}

Service::~Service() { keeper_.Finish(); }

void Service::setLog(base::Logger log) {
  base::MutexLock lk(logMu_);
  log_ = std::move(log);
}

base::Logger Service::log() {
  base::MutexLock lk(logMu_);
  return log_;
}

void Service::Close() { keeper_.Finish(); }

// A failed folder lookup or open leaves store_ empty, so the next call tries again. storeMu_ is
// held throughout, so two threads cannot both open a store.
base::Result<Store*> Service::store() {
  base::MutexLock lk(storeMu_);
  if (store_) return store_.get();
  auto folder = folder_();
  if (!folder) return base::fail(base::wrap(folder.error(), "find the history folder"));
  auto opened = Store::Open(*folder, log());
  if (!opened) return base::fail(opened.error());
  store_ = std::move(*opened);
  return store_.get();
}

base::Result<Store*> Service::existingStore() {
  {
    base::MutexLock lk(storeMu_);
    if (store_) return store_.get();
  }
  auto folder = folder_();
  if (!folder) return base::fail(base::wrap(folder.error(), "find the history folder"));
  struct stat st;
  // The file is looked for first because store() would create a missing database. The lock above
  // is released by now, as store() takes storeMu_ itself.
  if (::stat((*folder + "/" + std::string(Store::kDatabaseName)).c_str(), &st) != 0) return nullptr;
  return store();
}

void Service::Shown(edition::InventoryPtr inv) {
  if (!inv) return;
  {
    base::MutexLock lk(mu_);
    if (inv == shown_) return;  // the same scan built again
    shown_ = inv;
    shownID_.reset();
    // The address identifies the inventory announced by opening(), and the mark is used up here.
    // Its id is known, so no keep is queued.
    if (inv.get() == opening_) {
      shownID_ = openingID_;
      opening_ = nullptr;
      return;
    }
    if (inv->source.kind == inventory::SourceKind::Demo) return;
  }
  if (!keeper_.Post([this, inv] { keep(inv); }))
    log().warn("history busy: an older scan waiting to be kept was skipped");
}

void Service::Reset() {
  base::MutexLock lk(mu_);
  shown_.reset();
  shownID_.reset();
}

void Service::keep(const edition::InventoryPtr& inv) {
  auto start = std::chrono::steady_clock::now();
  auto st = store();
  if (!st) {
    failed(st.error().message());
    return;
  }
  auto findings = compare::FindingsOf(*inv);
  auto figures = compare::Measure(*inv, findings, inventory::AsOf(*inv, base::Time::now()));
  auto kept = (*st)->Keep(*inv, figures, protect());
  if (!kept) {
    failed(kept.error().message());
    return;
  }
  {
    base::MutexLock lk(mu_);
    // Another scan may have been shown, or the view reset, while this one was being written; its
    // id must not then pass for the shown one.
    if (shown_ == inv) shownID_ = kept->id;
    failMessage_.clear();
  }
  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  auto lg = log();
  lg.info(kept->stored      ? "scan kept in the history"
          : kept->completed ? "scan completed in the history"
                            : "scan already in the history",
          {{"server", inv->source.server.view()}, {"id", kept->id}, {"took", took}});
  if (!kept->pruned.empty()) lg.info("history pruned", {{"scans", static_cast<int64_t>(kept->pruned.size())}});
}

void Service::failed(const std::string& message) {
  {
    base::MutexLock lk(mu_);
    // A later success clears the message but not this number: failure, success, failure gives seq
    // 1 and then 2.
    ++failSeq_;
    failMessage_ = "This scan could not be kept in the history: " + message;
  }
  log().error("could not keep the scan in the history", {{"err", message}});
}

void Service::WriteState(base::JSONWriter& w) {
  base::MutexLock lk(mu_);
  w.beginObject().key("shown");
  if (shownID_)
    w.int64(*shownID_);
  else
    w.null();
  if (!failMessage_.empty())
    w.key("keepFailed").beginObject().field("seq", failSeq_).field("message", failMessage_).endObject();
  w.endObject();
}

std::set<int64_t> Service::protect() {
  base::MutexLock lk(mu_);
  if (shownID_) return {*shownID_};
  return {};
}

std::optional<int64_t> Service::shownID() {
  base::MutexLock lk(mu_);
  return shownID_;
}

void Service::opening(const edition::InventoryPtr& inv, int64_t id) {
  base::MutexLock lk(mu_);
  opening_ = inv.get();
  openingID_ = id;
}

std::shared_ptr<const Service::Compared> Service::remember(compare::Comparison c) {
  auto got = std::make_shared<Compared>();
  got->id = base::newToken().substr(0, 16);
  // The tables are built from c, so this has to come before c is moved.
  got->tables = compare::Tables(c);
  got->comparison = std::move(c);
  base::MutexLock lk(mu_);
  compared_ = got;
  return got;
}

// Only the latest comparison is held, so an older id gives null. A caller already holding the
// pointer keeps its comparison alive after a newer one replaces it.
std::shared_ptr<const Service::Compared> Service::compared(std::string_view id) {
  base::MutexLock lk(mu_);
  if (compared_ && compared_->id == id) return compared_;
  return nullptr;
}

}  // namespace history

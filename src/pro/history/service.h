// The history as the Pro edition runs it: it keeps every report the user
// loads (a live scan, a refresh, an opened scan file; never the demo, and
// never a scan opened from the history itself) on the keeper's thread,
// knows which kept scan is shown (retention never prunes it), and tells
// the client once about a scan it could not keep. The store is opened on
// first use, so a program that never loads a scan never creates it.
//
// The routes (routes.cc) and the commands (commands.cc) read the same
// store through this object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "edition/edition.h"
#include "pro/compare/compare.h"
#include "pro/history/keeper.h"
#include "pro/history/store.h"
#include "pro/pdf/pdf.h"
#include "report/report.h"

namespace edition {
class Host;
}
namespace http {
class Router;
}

namespace history {

class Service {
 public:
  using FolderFunc = std::function<base::Result<std::string>()>;

  explicit Service(base::Logger log = {}, FolderFunc folder = Store::DefaultFolder);
  // Finishes the keeps still queued.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // --- the edition's hooks ---
  // A report was built from inv: keep it unless it is the demo, the one
  // shown already (a rebuild) or one opened from the history.
  void Shown(edition::InventoryPtr inv) EXCLUDES(mu_);
  // Nothing is shown any more.
  void Reset() EXCLUDES(mu_);
  // Finishes the queued keeps (shutdown).
  void Close();
  // The "history" member of the state's ext object: {"shown": id or
  // null[, "keepFailed": {"seq": n, "message": text}]}. keepFailed tells
  // of the last scan that could not be kept (until one is kept again); its
  // seq grows with every failure, so the client shows each one once.
  void WriteState(base::JSONWriter& w) EXCLUDES(mu_);

  // --- for the routes and commands ---
  base::Result<Store*> store() EXCLUDES(storeMu_);
  // The store when a history exists already (nullptr when none does), for
  // readers that must not make one: the PDF report's command reads the
  // history too.
  base::Result<Store*> existingStore() EXCLUDES(storeMu_);
  // The earlier scans' capacity figures for the PDF report's growth section,
  // read from the existing history; a history that cannot be read gives
  // none (and a warning in the log).
  const pro::pdf::History& Growth() const { return *growth_; }
  // The rows retention must leave: the scan shown.
  std::set<int64_t> protect() EXCLUDES(mu_);
  std::optional<int64_t> shownID() EXCLUDES(mu_);
  // inv, read from kept scan id, is about to be loaded: it is shown as
  // that scan and not kept again.
  void opening(const edition::InventoryPtr& inv, int64_t id) EXCLUDES(mu_);
  // Waits until every queued keep is done (tests, commands).
  void WaitIdle() { keeper_.WaitIdle(); }

  // The last comparison made through the routes, for its CSV and workbook
  // downloads.
  struct Compared {
    std::string id;
    compare::Comparison comparison;
    report::Report tables;
  };
  std::shared_ptr<const Compared> remember(compare::Comparison c) EXCLUDES(mu_);
  std::shared_ptr<const Compared> compared(std::string_view id) EXCLUDES(mu_);

  // The program's log, once it has one (the service is made before it).
  void setLog(base::Logger log) EXCLUDES(logMu_);
  base::Logger log() EXCLUDES(logMu_);

 private:
  void keep(const edition::InventoryPtr& inv) EXCLUDES(mu_);
  void failed(const std::string& message) EXCLUDES(mu_);

  base::Mutex logMu_;
  base::Logger log_ GUARDED_BY(logMu_);
  FolderFunc folder_;

  base::Mutex storeMu_;
  std::unique_ptr<Store> store_ GUARDED_BY(storeMu_);

  base::Mutex mu_;
  edition::InventoryPtr shown_ GUARDED_BY(mu_);
  std::optional<int64_t> shownID_ GUARDED_BY(mu_);
  const void* opening_ GUARDED_BY(mu_) = nullptr;  // an inventory being loaded from the history
  int64_t openingID_ GUARDED_BY(mu_) = 0;
  int64_t failSeq_ GUARDED_BY(mu_) = 0;
  std::string failMessage_ GUARDED_BY(mu_);  // empty: the last keep went well
  std::shared_ptr<const Compared> compared_ GUARDED_BY(mu_);
  std::unique_ptr<pro::pdf::History> growth_;

  // Last: its thread is joined before anything it uses goes away.
  Keeper keeper_;
};

// The history's and the comparison's API routes (see routes.cc); pick gives
// the history of the user a request acts for.
using ServicePicker = std::function<Service&()>;
void AddRoutes(http::Router& api, edition::Host& host, ServicePicker pick);

// The commands "compare" and "history".
std::vector<edition::Command> Commands(Service& svc);

}  // namespace history

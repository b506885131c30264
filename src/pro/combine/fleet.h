// The vCenters of one report: the live connection the web service holds
// (the first server, whose scan is the held inventory) and up to nine more
// that the user adds, each signed in through the same trust checks and
// scanned here, a few at a time, each with its own progress. The shown
// inventory is their merged scan and its report is built server by server
// (build.h); a server whose scan failed is left out and named, with the
// reason, in every view's partial note.
//
// Passwords of the added servers stay in memory for the life of the
// process (a session vCenter ends is signed in again with them) and are
// never written or logged.
//
// Threads: request threads (the routes), the web service's build (Combine,
// CombinedReport), the live connection's refresh job (Rescan), and the
// fleet's own tasks, one per scan, owned by its executor and joined by
// Close. The fleet's lock is never held while the web service builds:
// a finished scan asks for the rebuild after letting it go.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "edition/edition.h"
#include "pro/combine/build.h"
#include "pro/combine/merge.h"
#include "pro/combine/progress.h"
#include "server/executor.h"

namespace pro::combine {

// The refusals of the fleet, each one's text the sentence for the user.
extern const base::Sentinel ErrNotLive;     // nothing live to add to
extern const base::Sentinel ErrFull;        // ten servers already
extern const base::Sentinel ErrKnown;       // the server is in the report already
extern const base::Sentinel ErrNoServer;    // no server has that id
extern const base::Sentinel ErrLiveServer;  // the live connection is removed by disconnecting

// What the fleet takes from the program.
struct FleetSetup {
  // Signs in as the connect form does (the trust checks of the first server).
  std::function<base::Result<std::shared_ptr<edition::Session>>(const base::Context&, const edition::Credentials&,
                                                                const base::Logger&)>
      connect;
  // Builds the shown report again; false when nothing is shown.
  std::function<bool()> rebuild;
  base::Logger log;
  int parallel = 4;  // scans at once
  int threads = 4;   // a report build's threads
};

// A server that can be scanned now, as a schedule names it.
struct Connected {
  std::string server;
  std::string username;
};

class Fleet {
 public:
  static constexpr size_t kMaxServers = 10;  // the live connection among them
  static constexpr std::string_view kLiveID = "live";

  Fleet();
  // Stops the scans and logs the sessions out (Close, if not yet).
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Once, before the first route is served.
  void attach(FleetSetup setup) EXCLUDES(mu_);

  // --- the edition's hooks ---
  // The shown inventory: the merged scan of the live connection's (held)
  // and the added servers' scans; nullptr (held is shown) without added
  // servers. An inventory that is not a live scan ends the added servers.
  InventoryPtr Combine(InventoryPtr held) EXCLUDES(mu_);
  // The report of an inventory Combine gave; nullptr for any other.
  std::shared_ptr<report::Report> CombinedReport(const InventoryPtr& shown, base::Time at) EXCLUDES(mu_);
  // The live connection is scanned again: the added servers are too, side
  // by side (those already started for it by Rescan(ids) are waited for),
  // and this returns once they are done or ctx ends (they are then stopped).
  void RefreshAll(const base::Context& ctx) EXCLUDES(mu_);
  // Nothing is shown any more: the added servers are ended.
  void Reset() EXCLUDES(mu_);
  // Shutdown: the scans are stopped and the sessions logged out within ctx.
  void Close(const base::Context& ctx) EXCLUDES(mu_);

  // --- the routes' ---
  // Signs in to one more server and starts its scan; its id. ErrNotLive,
  // ErrFull, ErrKnown, or why the sign-in failed (the connect form's errors).
  base::Result<std::string> Add(const base::Context& ctx, const edition::Credentials& c) EXCLUDES(mu_);
  // Ends an added server and shows the report without it. ErrNoServer,
  // ErrLiveServer.
  base::Status Remove(std::string_view id) EXCLUDES(mu_);
  // Starts scans of these servers (every one when ids is empty); true when
  // the live connection is among them, whose refresh the caller starts
  // next (it then waits for these instead of starting more). ErrNoServer.
  base::Result<bool> Rescan(const std::vector<std::string>& ids) EXCLUDES(mu_);
  // {"max":10,"servers":[...]}, the live connection first.
  void WriteState(base::JSONWriter& w) EXCLUDES(mu_);
  // Whether servers were added.
  bool combining() const EXCLUDES(mu_);
  // The servers that can be scanned now: the live connection (when a live
  // scan is shown) and every added server.
  std::vector<Connected> connected() const EXCLUDES(mu_);

 private:
  enum class State { queued, scanning, listing, scanned, failed };
  struct Member {
    std::string id;
    std::string server;  // as the user named it
    std::string key;     // host:port, lower case
    edition::Credentials creds;
    std::shared_ptr<edition::Session> session;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    State state = State::queued;
    std::string error;
    InventoryPtr inv;  // the last scan; null when it failed or none finished yet
    base::Time startedAt;
    uint64_t run = 0;  // the current scan's number; a result of an older one is dropped
    base::CancelFunc stop;
  };
  // The combination Combine made last, and its report's figures.
  struct Combined {
    InventoryPtr held;
    std::vector<InventoryPtr> members;
    std::vector<Missing> missing;
    std::vector<Part> parts;
    InventoryPtr merged;
    std::map<std::string, PartFigures> figures;  // by server
  };

  static base::Time now();
  // Starts a scan of m (its previous one is stopped).
  void startScan(const std::shared_ptr<Member>& m) REQUIRES(mu_);
  void runScan(std::shared_ptr<Member> m, uint64_t run, base::Context ctx);
  // Signs m in again (its session ended, or it has none).
  base::Result<std::shared_ptr<edition::Session>> signIn(const base::Context& ctx, const Member& m) EXCLUDES(mu_);
  // Whether run is still m's scan, and m in the report.
  bool current(const std::shared_ptr<Member>& m, uint64_t run) const REQUIRES(mu_);
  void scanFailed(const std::shared_ptr<Member>& m, uint64_t run, const base::Error& err, bool cancelled,
                  const base::Logger& log) EXCLUDES(mu_);
  base::Status addable(const std::string& key) const REQUIRES(mu_);
  PartFigures figuresOf(const InventoryPtr& inv) const REQUIRES(mu_);
  // Asks for a rebuild unless the live connection's refresh will build.
  void changed() EXCLUDES(mu_);
  // Ends every added server; their sessions are logged out on tasks.
  void dropAll() REQUIRES(mu_);
  void logoutLater(std::shared_ptr<edition::Session> s);
  bool duplicateKey(const std::string& key) const REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::condition_variable_any settled_;  // a scan's collection ended
  FleetSetup setup_ GUARDED_BY(mu_);
  bool attached_ GUARDED_BY(mu_) = false;
  bool closing_ GUARDED_BY(mu_) = false;
  InventoryPtr live_ GUARDED_BY(mu_);  // the live connection's scan, as last shown
  std::vector<std::shared_ptr<Member>> members_ GUARDED_BY(mu_);
  uint64_t nextID_ GUARDED_BY(mu_) = 0;
  uint64_t runs_ GUARDED_BY(mu_) = 0;
  // Scans started for the live connection's coming refresh, and when.
  std::optional<std::vector<std::string>> planned_ GUARDED_BY(mu_);
  base::Time plannedAt_ GUARDED_BY(mu_);
  int refreshing_ GUARDED_BY(mu_) = 0;  // RefreshAll calls waiting
  std::shared_ptr<const Combined> combined_ GUARDED_BY(mu_);
  std::unique_ptr<std::counting_semaphore<kMaxServers>> slots_;

  // Last: its threads are joined before anything they use goes away.
  server::Executor tasks_;
};

}  // namespace pro::combine

// The web service's own work, apart from HTTP: what it holds for its users
// (each Workspace), loading scan files and the demo, live scans and the
// background file listing, logouts, preferences, the idle watch and
// shutdown. Every operation answers with a value or an error
// (base::Result, base::Status); the endpoints (server/endpoints.h) turn
// those into HTTP answers. The errors a user is shown are sentinels below,
// their text the sentence shown.
//
// Threads: every background task (scan jobs, file scans, logouts, freeing
// replaced estates, the quit action) runs on the service's executor, which
// is stopped and joined before anything those tasks use goes away.
//
// Workspaces: local mode has one (the default workspace). Network mode holds
// one for each signed-in user who has used the service, made at the user's
// first request that needs one (up to a configured number at once) and
// freed once the user's last session has ended: its scan is cancelled, its
// live session logged out, its estate dropped.
//
// Locks: the table of workspaces first, then the sign-in state's lock (asked
// through Config::signedIn), never the reverse; no workspace lock is taken
// while the table's is held. A workspace's build lock before its state lock
// (server/workspace.h); the deflate pool's lock, the store locks and a
// workspace's offer lock are each taken alone. lastSeen and a workspace's
// scan claim are atomics.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "edition/edition.h"
#include "logbuf/logbuf.h"
#include "server/executor.h"
#include "server/job.h"
#include "server/workspace.h"
#include "store/pins.h"
#include "store/prefs.h"

namespace vsphere {
class Session;
class FileScan;
}  // namespace vsphere
namespace inventory {
struct Inventory;
}
namespace report {
class Report;
struct View;
}  // namespace report
namespace exports {
class DeflatePool;
}

namespace server {

// The refusals of the service; each one's text is what the user is told.
extern const base::Sentinel ErrNoScan;            // nothing is loaded
extern const base::Sentinel ErrNoView;            // the report has no such view
extern const base::Sentinel ErrBusy;              // a scan runs, so nothing else may change
extern const base::Sentinel ErrScanRunning;       // a second scan was asked for
extern const base::Sentinel ErrNotLive;           // a refresh without a live connection
extern const base::Sentinel ErrNoSuchScan;        // no job has the id asked for
extern const base::Sentinel ErrNoScanRunning;     // nothing to cancel
extern const base::Sentinel ErrImportsBusy;       // both scan-file slots are taken
extern const base::Sentinel ErrServerNotAllowed;  // identity of ServerNotAllowed
extern const base::Sentinel ErrNoPrefs;           // the browser keeps the preferences
extern const base::Sentinel ErrUnknownTheme;
extern const base::Sentinel ErrTooManyRecent;
extern const base::Sentinel ErrBadRecent;
extern const base::Sentinel ErrPrefsNotSaved;
extern const base::Sentinel ErrNetworkQuit;        // network mode is not quit from a browser
extern const base::Sentinel ErrNoQuit;             // no quit action
extern const base::Sentinel ErrNoWorkspace;        // network mode: a request without a user
extern const base::Sentinel ErrTooManyWorkspaces;  // network mode: as many workspaces held as may be

// Workspaces network mode holds at once unless configured otherwise.
inline constexpr size_t kDefaultWorkspaces = 20;
// How long a failed connection to a server takes when no permitted servers
// are configured, unless configured otherwise.
inline constexpr base::Duration kDefaultUnlistedConnectWait = std::chrono::seconds(10);

// The one sentence for every connection failure of network mode.
inline constexpr std::string_view kNetworkConnectFailed =
    "Could not connect or sign in. Check the server's name and port, and the username and password; this "
    "Glimmerfold server's log has the details.";
// Marks a connection failure answered with that sentence alone: a server
// off any permitted list, whose failures must all look alike.
struct UnlistedFailure {};

// The permitted servers of a network service: the payload of its refusal.
struct ServerNotAllowed {
  std::vector<std::string> allowed;
};

// The user's wording of a scan or connection failure.
std::string friendlyError(const base::Error& err);
// host:port of a server text, host in lower case, 443 when none is named;
// nullopt when the text is not a server.
std::optional<std::string> serverKey(std::string_view server);
// Every entry must name a server (host, or host:port); the first that does
// not is the error.
base::Status CheckServers(const std::vector<std::string>& list);

class Service {
 public:
  struct Config {
    base::Logger log;
    std::function<base::Time()> now;  // empty: the system clock
    std::shared_ptr<logbuf::Buffer> logs;
    std::function<void()> onQuit;
    edition::Edition edition;
    bool network = false;              // serving several users over the network
    std::vector<std::string> servers;  // network mode's permitted vSphere servers; empty: any
    std::shared_ptr<store::PinStore> pins;
    std::shared_ptr<store::PrefsStore> prefs;
    // Network mode: workspaces held at once (0: kDefaultWorkspaces), whether
    // a user still has a session (empty: every user has), and the time a
    // failed connection takes without permitted servers (zero:
    // kDefaultUnlistedConnectWait).
    size_t maxWorkspaces = 0;
    std::function<bool(std::string_view user)> signedIn;
    base::Duration unlistedConnectWait{0};
  };
  explicit Service(Config cfg);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  const base::Logger& log() const { return log_; }
  base::Time now() const { return now_(); }
  const edition::Edition& edition() const { return edition_; }
  bool networkMode() const { return network_; }

  // --- workspaces ---
  // The workspace of the signed-in user (empty in local mode, which has
  // one). In network mode a user's first gets one made, unless as many are
  // held as may be (ErrTooManyWorkspaces; those of users without a session
  // are freed first); no user is ErrNoWorkspace.
  base::Result<std::shared_ptr<Workspace>> workspaceFor(std::string_view user) EXCLUDES(wsMu_);
  // The user's last session has ended: the user's workspace, unless the
  // user has signed in again meanwhile, is freed on a task of its own.
  void release(std::string_view user) EXCLUDES(wsMu_);
  // Network mode's workspaces held now.
  size_t workspaceCount() const EXCLUDES(wsMu_);
  // Local mode's one workspace (network mode's users each have their own).
  const std::shared_ptr<Workspace>& defaultWorkspace() const { return default_; }

  // --- reading ---
  // The shown inventory and its report, with the revision they belong to.
  struct Shown {
    std::shared_ptr<const inventory::Inventory> inv;
    std::shared_ptr<const report::Report> rep;
    uint64_t rev = 0;
  };
  // The held report; ErrNoScan without one.
  static base::Result<Shown> report(const Workspace& ws);
  // The held report and one of its views; ErrNoScan or ErrNoView.
  static base::Result<std::pair<Shown, const report::View*>> view(const Workspace& ws, std::string_view id);

  // --- scan files, the demo, disconnect ---
  // Reads one scan file from body as it arrives (one of two slots; ErrImportsBusy when both are taken).
  base::Result<std::shared_ptr<const inventory::Inventory>> decodeScan(base::Reader& body);
  // Opens a scan file in ws; ErrBusy while a scan runs.
  base::Status importScan(Workspace& ws, base::Reader& body);
  // Shows the demo estate in ws; ErrBusy while a scan runs.
  base::Status showDemo(Workspace& ws);
  // Makes inv the held inventory (with session for a live scan, else none).
  void load(Workspace& ws, std::shared_ptr<const inventory::Inventory> inv, std::shared_ptr<vsphere::Session> session);
  // Drops everything held: the inventory, the report and any live session
  // still there (logged out on a task of its own).
  void unload(Workspace& ws);
  // Builds the report of the held inventory again; false when none is held.
  bool rebuild(Workspace& ws);
  // Loads the demo estate as of now into the default workspace; in network
  // mode every workspace made from now on starts with it.
  void LoadDemo();
  // Ends the live connection and drops everything held; ErrBusy while a
  // scan runs. The logout keeps ctx's values, not its cancellation.
  base::Status disconnect(Workspace& ws, const base::Context& ctx);
  // Forgets the live session, stops the file scan and logs the session out.
  void close(Workspace& ws, const base::Context& ctx);

  // --- live scans ---
  struct ConnectRequest {
    std::string server, username, password, fingerprint;
  };
  // Signs in to a server and scans it on a job of its own; the job, or why
  // none started: an input error (edition::InputError), a server outside
  // the permitted ones (ServerNotAllowed) or ErrScanRunning. user names
  // whose offered fingerprints apply.
  base::Result<std::shared_ptr<Job>> connect(Workspace& ws, const ConnectRequest& req, std::string_view user);
  // Scans the live connection again; ErrNotLive or ErrScanRunning.
  base::Result<std::shared_ptr<Job>> refresh(Workspace& ws);
  // The current job when id names it; ErrNoSuchScan otherwise.
  static base::Result<std::shared_ptr<Job>> scanJob(const Workspace& ws, const std::optional<std::string>& id);
  // Cancels the job id names, or without an id the current one; the
  // cancelled job, or ErrNoScanRunning.
  base::Result<std::shared_ptr<Job>> cancelScan(Workspace& ws, const std::optional<std::string>& id);
  // Whether the server may be connected to (network mode's list).
  base::Status serverAllowed(std::string_view server) const;
  // The permitted servers as configured (for messages); empty: any.
  const std::vector<std::string>& allowedServers() const { return allowedList_; }
  // The certificate pin to connect with: a fingerprint just offered under
  // offerKey and now confirmed is saved and used, anything else falls back
  // to the stored pin of the server key.
  std::string pinFor(Workspace& ws, const std::string& offerKey, const std::string& key,
                     const std::string& fingerprint);

  // --- preferences ---
  bool keepsPrefs() const { return prefs_ != nullptr; }
  // The stored preferences; a read failure is logged and the defaults are given.
  store::Prefs prefs();
  // A change of the preferences; an absent member leaves the stored value.
  struct PrefsUpdate {
    std::optional<std::string> theme;
    std::optional<std::vector<store::Recent>> recent;
  };
  // Checks and stores an update; the preferences as now stored, or
  // ErrNoPrefs, ErrUnknownTheme, ErrTooManyRecent, ErrBadRecent, ErrPrefsNotSaved.
  base::Result<store::Prefs> updatePrefs(const PrefsUpdate& up);

  // --- the program's log, quitting, the idle watch, shutdown ---
  // Up to max log entries after the sequence number after.
  logbuf::Page logPage(uint64_t after, size_t max) const;
  // Whether the browser may quit the program: ErrNetworkQuit or ErrNoQuit.
  base::Status mayQuit() const;
  // Runs the quit action on a task of its own.
  void quit();
  // Counts this moment as use of the API (for the idle watch).
  void touch() { lastSeen_.store(now_().unixNano()); }
  base::Time lastSeen() const { return base::Time::fromUnixNano(lastSeen_.load()); }
  // Whether the idle watch counts the run as active at this moment.
  bool activeAt(base::Time now, base::Duration limit);
  // Calls quit once nobody has used the API for limit (checked on a ticker).
  void WatchIdle(const base::Context& ctx, base::Duration limit, const std::function<void()>& quit);
  // Begins shutdown: no new session is kept, running work is cancelled.
  base::Status Shutdown(const base::Context& ctx);

  // The deflate workers every workbook export shares, started on first use.
  exports::DeflatePool* deflaters() EXCLUDES(deflateMu_);

 private:
  // A report built from an inventory and the inventory it shows.
  struct Built {
    std::shared_ptr<const inventory::Inventory> shown;
    std::shared_ptr<const report::Report> rep;
  };
  // Builds the report of inv as of its scan time, the edition's hooks
  // acting for ws's user. Call with the workspace's build lock held.
  Built build(const Workspace& ws, std::shared_ptr<const inventory::Inventory> inv);
  // Every workspace held.
  std::vector<std::shared_ptr<Workspace>> workspaces() const EXCLUDES(wsMu_);
  std::shared_ptr<Workspace> newWorkspace(std::string user);
  // Whether as many workspaces are held as may be, once those of users
  // without a session have been taken out (into freed, to retire).
  bool fullLocked(std::vector<std::shared_ptr<Workspace>>& freed) REQUIRES(wsMu_);
  // Frees a workspace no longer held, on a task of its own: cancels its
  // scan, logs its live session out and drops its estate.
  void retire(std::shared_ptr<Workspace> ws);

  // Logs a session out on a task of its own, within 10 seconds.
  void logoutLater(std::shared_ptr<vsphere::Session> s);
  // Frees a replaced estate (inventories and report) on a task of its own.
  void freeLater(std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c);

  // --- live scans (service_scans.cc) ---
  using ConnectStep = std::function<base::Result<std::shared_ptr<vsphere::Session>>(const base::Context&)>;
  // Claims the workspace's scan and starts its job.
  base::Result<std::shared_ptr<Job>> startScan(Workspace& ws, std::string shownServer, ConnectStep step, bool rescan);
  base::Status runScan(const base::Context& ctx, const base::CancelFunc& cancel, Workspace& ws, const ConnectStep& step,
                       bool rescan);
  // Connects, collects and loads.
  base::Status scan(const base::Context& ctx, Workspace& ws, const ConnectStep& step, bool rescan);
  // Waits until the current job, if any, has finished or ctx ends.
  static void waitScan(const Workspace& ws, const base::Context& ctx);
  // Forgets the session when it is the held one and logs it out; true then.
  bool dropSession(Workspace& ws, const std::shared_ptr<vsphere::Session>& s);
  void startFileScan(Workspace& ws, std::shared_ptr<vsphere::FileScan> fs,
                     std::shared_ptr<const inventory::Inventory> from);

  const base::Logger log_;
  const std::function<base::Time()> now_;
  const std::shared_ptr<logbuf::Buffer> logs_;
  const std::function<void()> onQuit_;
  const edition::Edition edition_;
  const bool network_;
  const size_t maxWorkspaces_;
  const std::function<bool(std::string_view)> signedIn_;
  const base::Duration unlistedWait_;
  std::optional<std::set<std::string, std::less<>>> allowed_;
  std::vector<std::string> allowedList_;
  const std::shared_ptr<store::PinStore> pins_;
  const std::shared_ptr<store::PrefsStore> prefs_;
  std::atomic<int64_t> lastSeen_{0};
  // Ends when shutdown begins; running scans are tied to it.
  base::Context life_;
  base::CancelFunc endLife_;
  // Slots for scan files being decoded at the same time.
  std::counting_semaphore<2> imports_{2};
  base::Mutex deflateMu_;
  std::unique_ptr<exports::DeflatePool> deflate_ GUARDED_BY(deflateMu_);
  std::shared_ptr<Workspace> default_;
  // Network mode: each user's workspace; new ones start with the demo once it was loaded.
  mutable base::Mutex wsMu_;
  std::map<std::string, std::shared_ptr<Workspace>, std::less<>> held_ GUARDED_BY(wsMu_);
  std::atomic<bool> demoForNew_{false};

  // Every thread of the service's background work. Last, so that it is
  // stopped and joined before anything its tasks use goes away.
  Executor tasks_;
};

}  // namespace server

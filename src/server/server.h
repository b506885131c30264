// The web service: it holds the one current inventory and report, the live
// vSphere session, the scan job and the access token, and answers the
// browser client's JSON API and files.
//
// Where the state lives and how it is locked:
//   - held (server/held.h) keeps the inventory, the report, the revision,
//     the live session, the pending views, the scan job and the closing
//     flag behind its own locks; readers take a snapshot, every change of
//     the inventory or report is one publish under its build lock. Lock
//     order: the build lock before the state lock, never the reverse.
//   - offerMu, the auth lock, the store locks and the sign-in lock are each
//     taken alone, never while a lock of held is held.
//   - busy and lastSeen are atomics, read and written without locks.
//   - the view answers are kept by held, by the revision each request read
//     with its report.
//
// Endpoints live in files of their own (state.cc, scanfiles.cc, live.cc,
// ...), each a member function of Server listed in the API route table of
// routes.cc.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/version.h"
#include "base/time.h"
#include "edition/edition.h"
#include "logbuf/logbuf.h"
#include "server/auth.h"
#include "server/hooks.h"
#include "server/http.h"
#include "server/router.h"
#include "server/executor.h"
#include "server/held.h"
#include "server/job.h"
#include "store/pins.h"
#include "store/prefs.h"

namespace vsphere {
class Session;
class FileScan;
}
namespace inventory {
struct Inventory;
}
namespace report {
class Report;
struct View;
}
namespace exports {
class DeflatePool;
}

namespace server {

class Logins;  // network sign-in state

// The program version the state reports.
using base::kVersion;

// Request body limits of the endpoints, in bytes.
inline constexpr int64_t kSessionBodyLimit = 1024;
inline constexpr int64_t kLoginBodyLimit = 4096;
inline constexpr int64_t kConnectBodyLimit = 16384;
inline constexpr int64_t kPrefsBodyLimit = 16384;
inline constexpr int64_t kScanFileLimit = int64_t{1} << 31;

// The text of the Content-Security-Policy header.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class Server : public std::enable_shared_from_this<Server> {
 public:
  // What New needs; every member may be left empty except files and port.
  struct Config {
    int port = 0;
    std::string token;  // empty: a new random one
    std::shared_ptr<const edition::FileTree> files;
    base::Logger log;
    std::function<base::Time()> now;  // empty: the system clock
    Auth::RotateFunc onRotate;
    Auth::LateFunc onLate;
    std::shared_ptr<logbuf::Buffer> logs;
    std::function<void()> onQuit;
    std::string editionName;
    std::shared_ptr<edition::Extension> ext;
    std::optional<edition::NetworkConfig> network;
    std::shared_ptr<store::PinStore> pins;
    std::shared_ptr<store::PrefsStore> prefs;
  };

  static std::shared_ptr<Server> New(Config cfg);
  explicit Server(Config& cfg);  // use New
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The complete request handler (built once, by the caller of New).
  HandlerFunc Handler();

  std::string Token() const { return auth.token(); }
  std::string BootCode() const { return auth.boot(); }
  bool validToken(const Request& r) const;

  // Begins shutdown: no new session is kept, running work is cancelled.
  base::Status Shutdown(const base::Context& ctx);
  // Calls quit once nobody has used the API for limit (checked on a ticker).
  void WatchIdle(const base::Context& ctx, base::Duration limit, const std::function<void()>& quit);
  // Whether the idle watch counts the run as active at this moment.
  bool activeAt(base::Time now, base::Duration limit);

  // The stored preferences; a read failure is logged and the defaults are given.
  store::Prefs getPrefs();

  // --- guards, outermost first ---
  HandlerFunc securityHeaders(HandlerFunc next);
  HandlerFunc hostCheck(HandlerFunc next);
  HandlerFunc accessLog(HandlerFunc next);
  HandlerFunc removeWorkers(HandlerFunc next);
  HandlerFunc originGuard(HandlerFunc next);
  HandlerFunc tokenGuard(HandlerFunc next);
  static HandlerFunc getOnly(HandlerFunc next);
  static HandlerFunc gzipped(HandlerFunc next);

  // --- endpoints (one file each group) ---
  void handleIndex(ResponseWriter& w, Request& r);
  void handleSession(ResponseWriter& w, Request& r);
  // How the client signs in: {"edition": name, "mode": "link" or "login"}.
  void handleAuthInfo(ResponseWriter& w, Request& r);
  // Network mode: signs a user in and hands out a session token.
  void handleLogin(ResponseWriter& w, Request& r);
  void handleLogout(ResponseWriter& w, Request& r);
  void handlePing(ResponseWriter& w, Request& r);
  void handleQuit(ResponseWriter& w, Request& r);

  // state.cc: what is held, the report page by page, the log, preferences.
  void handleState(ResponseWriter& w, Request& r);
  void handleOverview(ResponseWriter& w, Request& r);
  void handleViews(ResponseWriter& w, Request& r);
  void handleView(ResponseWriter& w, Request& r);
  void handleRowDetail(ResponseWriter& w, Request& r);
  void handleLogs(ResponseWriter& w, Request& r);
  void handlePrefs(ResponseWriter& w, Request& r);
  void handleSetPrefs(ResponseWriter& w, Request& r);

  // scanfiles.cc: opening scan files, the demo, disconnect.
  void handleImport(ResponseWriter& w, Request& r);
  void handleDemo(ResponseWriter& w, Request& r);
  void handleDisconnect(ResponseWriter& w, Request& r);

  // exports.cc: one view as CSV, the workbook, the scan file.
  void handleExportCSV(ResponseWriter& w, Request& r);
  void handleExportXLSX(ResponseWriter& w, Request& r);
  void handleExportJSON(ResponseWriter& w, Request& r);

  // live.cc: live scans.
  void handleConnect(ResponseWriter& w, Request& r);
  void handleRefresh(ResponseWriter& w, Request& r);
  void handleScan(ResponseWriter& w, Request& r);
  void handleScanCancel(ResponseWriter& w, Request& r);

  // The state answer (200) as GET /api/state gives it.
  void writeState(ResponseWriter& w, Request& r);

  // Reads one scan file from the request body as it arrives; nullptr after
  // answering the failure.
  edition::InventoryPtr decodeScan(ResponseWriter& w, Request& r);
  // Makes inv the held inventory (with session for a live scan, else none).
  void load(std::shared_ptr<const inventory::Inventory> inv, std::shared_ptr<vsphere::Session> session);
  // Drops everything held: the inventory, the report and any live session
  // still there (logged out on a task of its own).
  void unload();
  // Loads the demo estate as of now.
  void LoadDemo();
  // False after answering 409 when a scan job runs.
  bool notBusy(ResponseWriter& w);
  // Forgets the live session, stops the file scan and logs the session out.
  void Close(const base::Context& ctx);

  // The certificate pin to connect with (a just-confirmed offer is saved).
  std::string pinFor(const std::string& offerKey, const std::string& key, const std::string& fingerprint);
  void offer(const std::string& offerKey, const std::string& fingerprint);
  void writeConnectError(ResponseWriter& w, const base::Error& err);
  // Whether the server may be connected to (network mode's list).
  base::Status serverAllowed(std::string_view server) const;

  bool networkMode() const { return network.has_value(); }
  // Counts this moment as use of the API (for the idle watch).
  void touch() { lastSeen.store(now().unixNano()); }

 private:
  // The edition's view of the service, and the tests' way into its state.
  friend class host;
  friend struct ServerPeer;

  // A report built from an inventory and the inventory it shows.
  struct Built {
    std::shared_ptr<const inventory::Inventory> shown;
    std::shared_ptr<const report::Report> rep;
  };
  // Builds the report of inv as of its scan time. Call with held's build
  // lock held.
  Built build(std::shared_ptr<const inventory::Inventory> inv);

  // The held inventory and session, read together.
  struct Held {
    std::shared_ptr<const inventory::Inventory> inv;
    std::shared_ptr<vsphere::Session> session;
  };
  Held current();

  // The shown inventory and its report, with the revision they belong to.
  struct Shown {
    std::shared_ptr<const inventory::Inventory> inv;
    std::shared_ptr<const report::Report> rep;
    uint64_t rev = 0;
  };
  // The held report, or nullopt after answering 409 "no scan loaded".
  std::optional<Shown> currentReport(ResponseWriter& w);
  // The held report and one of its views, or nullopt after answering 409 or 404.
  std::optional<std::pair<Shown, const report::View*>> currentView(ResponseWriter& w, std::string_view id);

  // Logs a session out on a task of its own, within 10 seconds.
  void logoutLater(std::shared_ptr<vsphere::Session> s);
  // Frees a replaced estate (inventories and report) on a task of its own.
  void freeLater(std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c);
  // The deflate workers every workbook export shares, started on first use.
  exports::DeflatePool* deflaters() EXCLUDES(deflateMu);

  // --- live scans (live.cc) ---
  using ConnectStep = std::function<base::Result<std::shared_ptr<vsphere::Session>>(const base::Context&)>;
  // Starts a scan job and waits up to 20 seconds for its answer.
  void collect(ResponseWriter& w, Request& r, std::string shownServer, ConnectStep step, bool rescan);
  void runScan(base::Context ctx, base::CancelFunc cancel, std::shared_ptr<Job> j, ConnectStep step, bool rescan);
  // Connects, collects and loads; the answer of a failure goes to w.
  bool scan(const base::Context& ctx, ResponseWriter& w, const ConnectStep& step, bool rescan);
  void writeScanResult(ResponseWriter& w, Request& r, const Job::Answer& j);
  // The current job when the request's id names it.
  std::shared_ptr<Job> scanJob(const Request& r);
  // Waits until the current job, if any, has finished or ctx ends.
  void waitScan(const base::Context& ctx);
  // Forgets the session when it is the held one and logs it out; true then.
  bool dropSession(const std::shared_ptr<vsphere::Session>& s);
  void startFileScan(std::shared_ptr<vsphere::FileScan> fs, std::shared_ptr<const inventory::Inventory> from);

  // --- fields; see the locking notes at the top of this file ---
  Auth auth;
  std::shared_ptr<const edition::FileTree> files;  // the client's files
  base::Logger log;
  std::function<base::Time()> now;
  std::set<std::string, std::less<>> hosts;
  std::set<std::string, std::less<>> origins;
  std::atomic<bool> busy{false};
  HeldState held;
  std::shared_ptr<logbuf::Buffer> logs;
  std::function<void()> onQuit;
  edition::Edition edition;
  std::shared_ptr<Logins> logins;
  std::atomic<int64_t> lastSeen{0};
  base::Context life;
  base::CancelFunc endLife;
  std::optional<std::set<std::string, std::less<>>> allowed;
  std::vector<std::string> allowedList;
  std::counting_semaphore<2> imports{2};
  std::shared_ptr<store::PinStore> pins;
  std::shared_ptr<store::PrefsStore> prefs;
  base::Mutex offerMu;
  std::map<std::string, std::string, std::less<>> offered GUARDED_BY(offerMu);

  std::optional<edition::NetworkConfig> network;
  int port = 0;
  std::shared_ptr<edition::Host> hostAdapter;  // built when an extension is present
  base::Mutex deflateMu;
  std::unique_ptr<exports::DeflatePool> deflate GUARDED_BY(deflateMu);

  // Every thread of the service's background work. Last, so that it is
  // stopped and joined before anything its tasks use goes away.
  Executor tasks;
};

// Writes value as compact JSON and a line feed, with the JSON content type.
void writeJSON(ResponseWriter& w, int status, const edition::JSONValue& value);
// Writes the error body {"error": message}.
void writeError(ResponseWriter& w, int status, std::string_view message);

// Answers a failed scan-file read: 413 for a body or file over the limits,
// 400 with the reason for a version or vCenter-list fault, else 400
// "invalid JSON body".
void writeScanError(ResponseWriter& w, const base::Error& err);

// The download name of an export: glimmerfold-<server>-<content>-<local
// collection time>.<ext>.
std::string fileName(const inventory::Inventory& shown, std::string_view content, std::string_view ext);
// Marks the answer as a file to save under name.
void attachment(ResponseWriter& w, std::string_view contentType, std::string_view name);

// The user's wording of a scan or connection failure.
std::string friendlyError(const base::Error& err);
// host:port of a server text, host in lower case, 443 when none is named;
// nullopt when the text is not a server.
std::optional<std::string> serverKey(std::string_view server);

// Every entry must name a server (host, or host:port); the first that does
// not is the error.
base::Status CheckServers(const std::vector<std::string>& list);

// Whether the Accept-Encoding values accept gzip.
bool acceptsGzip(const std::vector<std::string_view>& acceptEncoding);
// When w is the compressing writer of a gzipped route: the writer below it,
// to which the handler writes a body that is gzip already (w itself then
// adds nothing). Otherwise nullptr.
ResponseWriter* precompressed(ResponseWriter& w);

// Remembers the status of the response it passes through (200 until written).
class statusRecorder : public ResponseWriter {
 public:
  explicit statusRecorder(ResponseWriter& w) : w_(w) {}
  Headers& header() override { return w_.header(); }
  void writeHeader(int status) override {
    if (!wrote_) {
      wrote_ = true;
      status_ = status;
    }
    w_.writeHeader(status);
  }
  base::Status write(std::string_view data) override {
    if (!wrote_) writeHeader(200);
    return w_.write(data);
  }
  base::Status flush() override { return w_.flush(); }
  ResponseWriter* unwrap() override { return &w_; }
  int status() const { return status_; }

 private:
  ResponseWriter& w_;
  bool wrote_ = false;
  int status_ = 200;
};

}  // namespace server

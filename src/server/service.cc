// The service's construction, its workspaces, the report build every
// change of what is held goes through, the reading lookups, preferences,
// the log, quitting, the idle watch and shutdown.
#include "server/service.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "demo/demo.h"
#include "edition/hooks.h"
#include "export/deflate_pool.h"
#include "export/zip.h"
#include "inventory/scanfile.h"
#include "report/build.h"
#include "report/report.h"
#include "vsphere/session.h"
#include "vsphere/soap.h"

namespace server {

// Requests reach a user's held work through workspaceFor, which in network mode makes and caps
// workspaces in a table guarded by wsMu_. What a workspace shows comes from build, which passes an
// inventory through the edition's hooks into a report; readers then take one snapshot of it.
// Workspaces leaving the table are collected under the lock but retired only after it is released,
// on the executor or, failing that, on the calling thread. Shutdown closes the workspaces before
// it stops the executor.
const base::Sentinel ErrNoScan{"no scan loaded"};
const base::Sentinel ErrNoView{"no such view"};
const base::Sentinel ErrBusy{"a scan is running; wait for it to finish"};
const base::Sentinel ErrScanRunning{"a scan is already running"};
const base::Sentinel ErrNotLive{"only a live connection can be refreshed"};
const base::Sentinel ErrNoSuchScan{"no such scan"};
const base::Sentinel ErrNoScanRunning{"no scan is running"};
const base::Sentinel ErrImportsBusy{"Other scan files are being opened right now; try again in a moment."};
const base::Sentinel ErrServerNotAllowed{"server not allowed"};
const base::Sentinel ErrNoPrefs{"preferences are kept by the browser here"};
const base::Sentinel ErrUnknownTheme{"unknown theme"};
const base::Sentinel ErrTooManyRecent{"too many Recent connections"};
const base::Sentinel ErrBadRecent{"a Recent connection is not a server and username"};
const base::Sentinel ErrPrefsNotSaved{"could not save the preferences"};
const base::Sentinel ErrNetworkQuit{"a network service can't be quit from the browser; stop the service on the server"};
const base::Sentinel ErrNoQuit{"quit is not available"};
const base::Sentinel ErrNoWorkspace{"not signed in, or your session has ended: sign in again"};
const base::Sentinel ErrTooManyWorkspaces{
    "This Glimmerfold server is already holding the work of as many people as it may. Try again once someone "
    "has signed out."};

namespace {

// One budget for closing the workspaces together, not for each: Shutdown makes a single timeout
// from it and passes that to each wait.
constexpr auto kShutdownWait = std::chrono::seconds(10);

// The report's views are made on a few threads: a build waits for them
// with the request that asked for it.
int buildThreads() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1
  // thread, and 16 cores into 4.
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

}  // namespace

// Gives different spellings of one server the same key, so that keys can be compared as plain
// text: "VC01.Lab" and "vc01.lab:443" both become "vc01.lab:443". Port 0 counts as no port named.
std::optional<std::string> serverKey(std::string_view server) {
  auto ep = vsphere::parseEndpoint(base::trimSpace(server));
  if (!ep) return std::nullopt;
  std::string host = base::toLowerASCII(ep->host);
  // A host containing colons is an IPv6 address; without brackets its last group could not be told
  // from the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(ep->port ? ep->port : 443);
}

// Stops at the first bad entry and quotes it as it was written; an empty list passes.
base::Status CheckServers(const std::vector<std::string>& list) {
  for (const std::string& entry : list)
    if (!serverKey(entry))
      return base::fail(base::quote(entry) + " is not a server name or address (host, or host:port)");
  return {};
}

// The first match wins, so a timeout or cancellation is reported as such before the more specific
// causes are looked at. An error that matches nothing keeps its own message.
std::string friendlyError(const base::Error& err) {
  if (base::is(err, base::ErrDeadlineExceeded)) return "The scan took too long and was stopped.";
  if (base::is(err, base::ErrCanceled)) return "The scan was cancelled.";
  if (const auto* l = base::as<vsphere::LookupError>(err)) return "Could not find that server name: " + l->host;
  // Walks down the chain of causes because the message wanted is that of the stalled link itself,
  // not of the errors wrapped around it.
  for (const base::Error* e = &err; e; e = e->cause())
    if (e->identity() == &vsphere::ErrStalled)
      return "The server stopped answering (" + e->message() + "), so Glimmerfold gave up on it.";
  return err.message();
}

Service::Service(Config cfg)
    : log_(std::move(cfg.log)),
      now_(cfg.now ? std::move(cfg.now) : std::function<base::Time()>(base::Time::now)),
      logs_(std::move(cfg.logs)),
      onQuit_(std::move(cfg.onQuit)),
      edition_(std::move(cfg.edition)),
      network_(cfg.network),
      maxWorkspaces_(cfg.maxWorkspaces > 0 ? cfg.maxWorkspaces : kDefaultWorkspaces),
      signedIn_(std::move(cfg.signedIn)),
      unlistedWait_(cfg.unlistedConnectWait > base::Duration::zero() ? cfg.unlistedConnectWait
                                                                     : kDefaultUnlistedConnectWait),
      pins_(std::move(cfg.pins)),
      prefs_(std::move(cfg.prefs)) {
  auto [ctx, cancel] = base::withCancel(base::Context());
  life_ = ctx;
  endLife_ = cancel;
  // lastSeen_ starts at 0, the Unix epoch; without this first touch the idle watch would measure
  // decades of idleness before the first request.
  touch();
  // allowed_ stays unset when no servers are configured, which is different from a set that is
  // empty.
  if (!cfg.servers.empty()) {
    allowed_.emplace();
    for (const std::string& entry : cfg.servers) {
      auto key = serverKey(entry);
      // An entry that names no server is skipped silently here; CheckServers is what reports it.
      if (!key) continue;
      allowed_->insert(*key);
      allowedList_.emplace_back(base::trimSpace(entry));
    }
  }
  default_ = newWorkspace({});
}

Service::~Service() {
  // Ends the context that running scans are tied to, so that the executor's join does not have to
  // wait for them to run their course.
  endLife_();
  // The executor, destroyed first of all members, stops and joins every
  // background task before what they use goes away.
}

// The callback holds a bare pointer to the service, so a workspace must not hand over an estate
// once the service is gone.
std::shared_ptr<Workspace> Service::newWorkspace(std::string user) {
  return std::make_shared<Workspace>(
      [this](std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c) {
        freeLater(std::move(a), std::move(b), std::move(c));
      },
      std::move(user));
}

// Takes the table's lock twice, with the possibly slow demo load between the two without it. What
// the first look found may be outdated by then, so the second repeats both the lookup and the
// check for room.
base::Result<std::shared_ptr<Workspace>> Service::workspaceFor(std::string_view user) {
  if (!network_) return default_;
  if (user.empty()) return base::fail(ErrNoWorkspace);
  std::vector<std::shared_ptr<Workspace>> freed;
  bool refused = false;
  {
    base::MutexLock lk(wsMu_);
    if (auto it = held_.find(user); it != held_.end()) return it->second;
    refused = fullLocked(freed);
  }
  // retire may do its work on this thread and take workspace locks, so it waits until the table's
  // lock is released.
  for (auto& ws : freed) retire(std::move(ws));
  // The loop left null pointers behind; the second fullLocked appends to this same vector, and
  // retiring a null one would crash.
  freed.clear();
  if (refused) return base::fail(ErrTooManyWorkspaces);
  // Made whole before anyone can see it: a second request of the same user
  // meanwhile makes its own, and the first one in is kept.
  auto made = newWorkspace(std::string(user));
  if (demoForNew_.load()) load(*made, std::make_shared<const inventory::Inventory>(demo::Inventory(now_())), nullptr);
  std::shared_ptr<Workspace> ws;
  {
    base::MutexLock lk(wsMu_);
    // With 19 of 20 places taken, two new users can both pass the first check; the first to get
    // here takes the last place and the other is refused. When the same user's other request got
    // in first, the workspace made here is simply dropped on return.
    if (auto it = held_.find(user); it != held_.end()) {
      ws = it->second;
    } else if (!(refused = fullLocked(freed))) {
      held_.emplace(std::string(user), made);
      ws = made;
    }
  }
  for (auto& f : freed) retire(std::move(f));
  if (refused) return base::fail(ErrTooManyWorkspaces);
  return ws;
}

// Sweeps only when the table is full: with 20 of 20 held and one user's session over, that one is
// moved to freed, 19 remain and the answer is false. signedIn_ runs with wsMu_ held, so it must
// not call back into anything that takes that lock. Without signedIn_ nobody is taken out.
bool Service::fullLocked(std::vector<std::shared_ptr<Workspace>>& freed) {
  if (held_.size() < maxWorkspaces_) return false;
  // Sessions that ended without a word (their time ran out) free their
  // users' workspaces before anyone is turned away.
  for (auto it = held_.begin(); it != held_.end();) {
    if (signedIn_ && !signedIn_(it->first)) {
      freed.push_back(std::move(it->second));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  return held_.size() >= maxWorkspaces_;
}

void Service::release(std::string_view user) {
  std::shared_ptr<Workspace> ws;
  {
    base::MutexLock lk(wsMu_);
    auto it = held_.find(user);
    // Asked under the table's lock, in the same step as the removal. Without signedIn_ the
    // workspace is released unconditionally.
    if (it == held_.end() || (signedIn_ && signedIn_(user))) return;
    ws = std::move(it->second);
    held_.erase(it);
  }
  retire(std::move(ws));
}

size_t Service::workspaceCount() const {
  base::MutexLock lk(wsMu_);
  return held_.size();
}

// Copies the pointers so that callers can lock or wait on each workspace without holding the
// table's lock. The default workspace is included in network mode too.
std::vector<std::shared_ptr<Workspace>> Service::workspaces() const {
  std::vector<std::shared_ptr<Workspace>> all{default_};
  base::MutexLock lk(wsMu_);
  for (const auto& [user, ws] : held_) all.push_back(ws);
  return all;
}

void Service::retire(std::shared_ptr<Workspace> ws) {
  auto work = [this, ws] {
    // Closing is marked before the cancel, so that a scan just finishing its sign-in cannot leave
    // a new session behind. The job is cancelled but not waited for.
    ws->beginClosing();
    if (auto j = ws->job(); j && !j->done()) j->cancel();
    unload(*ws);
  };
  // Without a task (no thread to spare, or shutdown) it is done here.
  if (!tasks_.spawn([work](std::stop_token) { work(); })) work();
}

Service::Built Service::build(const Workspace& ws, std::shared_ptr<const inventory::Inventory> inv) {
  // Must stay a named local: the hooks below act for this user for as long as it lives.
  edition::ActingAs acting(ws.user());
  std::shared_ptr<const inventory::Inventory> shown = inv;
  if (auto* c = edition::hook<edition::Combiner>(edition_.ext)) {
    if (auto combined = c->Combine(inv)) shown = combined;
  }
  // Taken from the shown inventory, which may be a combined one, not from the one passed in.
  base::Time at = inventory::AsOf(*shown, now_());
  std::shared_ptr<report::Report> rep;
  // Asked only when combining really replaced the inventory; a null answer falls back to the
  // ordinary build.
  if (auto* rc = edition::hook<edition::ReportCombiner>(edition_.ext); rc && shown != inv)
    rep = rc->CombinedReport(shown, at);
  if (!rep) rep = std::make_shared<report::Report>(report::Build(shown, at, buildThreads()));
  // The report may be changed only until it is returned, since Built holds it as const. The
  // watcher is told last, once the report is complete.
  if (edition_.ext) edition_.ext->Augment(*rep, *shown);
  if (auto* w = edition::hook<edition::Watcher>(edition_.ext)) w->Shown(shown);
  return {shown, rep};
}

base::Result<Service::Shown> Service::report(const Workspace& ws) {
  // One snapshot supplies inventory, report and revision, so they belong together even if a load
  // happens meanwhile.
  auto snap = ws.snapshot();
  if (!snap.rep) return base::fail(ErrNoScan);
  return Shown{std::move(snap.shown), std::move(snap.rep), snap.rev};
}

base::Result<std::pair<Service::Shown, const report::View*>> Service::view(const Workspace& ws, std::string_view id) {
  auto got = report(ws);
  if (!got) return base::fail(got.error());
  const report::View* v = got->rep->View(id);
  if (!v) return base::fail(ErrNoView);
  // The view pointer points into the report, so it is valid only while the caller keeps the Shown
  // beside it. Moving Shown moves the shared pointer, not the report.
  return std::make_pair(std::move(*got), v);
}

store::Prefs Service::prefs() {
  if (!prefs_) return {};
  store::PrefsRead got = prefs_->Get();
  if (got.err) log_.warn("could not read the preferences file", {{"err", *got.err}});
  return got.prefs;
}

// Every check comes before the write, so a refused update changes nothing, even when only one of
// its two members is bad.
base::Result<store::Prefs> Service::updatePrefs(const PrefsUpdate& up) {
  if (!prefs_) return base::fail(ErrNoPrefs);
  if (up.theme && !store::ValidTheme(*up.theme)) return base::fail(ErrUnknownTheme);
  if (up.recent) {
    if (up.recent->size() > store::kMaxRecent) return base::fail(ErrTooManyRecent);
    for (const store::Recent& e : *up.recent)
      if (!prefs_->ValidRecent(e.server, e.username)) return base::fail(ErrBadRecent);
  }
  auto st = prefs_->Update([&](store::Prefs& p) {
    if (up.theme) p.theme = *up.theme;
    if (up.recent) p.recent = *up.recent;
  });
  if (!st) {
    log_.warn("could not save the preferences", {{"err", st.error()}});
    return base::fail(ErrPrefsNotSaved);
  }
  return prefs();
}

logbuf::Page Service::logPage(uint64_t after, size_t max) const {
  if (!logs_) return {};
  return logs_->Since(after, max);
}

base::Status Service::mayQuit() const {
  // Tested first, so network mode refuses even when a quit action is configured.
  if (network_) return base::fail(ErrNetworkQuit);
  if (!onQuit_) return base::fail(ErrNoQuit);
  return {};
}

void Service::quit() {
  if (!onQuit_) return;
  // The quit action begins shutdown, which waits for the request that asked.
  if (!tasks_.spawn([quit = onQuit_](std::stop_token) { quit(); })) onQuit_();
}

bool Service::activeAt(base::Time t, base::Duration limit) {
  for (const auto& ws : workspaces()) {
    auto snap = ws->snapshot();
    if (snap.busy) return true;
    if (snap.pending && !snap.pending->empty()) return true;
  }
  if (auto* k = edition::hook<edition::KeepAliver>(edition_.ext); k && k->KeepRunning()) return true;
  // Exactly limit since the last use still counts as active.
  return t.sub(lastSeen()) <= limit;
}

void Service::WatchIdle(const base::Context& ctx, base::Duration limit, const std::function<void()>& quit) {
  // A quarter of the limit, at most 30 seconds: 20 s gives 5 s, 10 min gives 30 s. A limit of zero
  // would give no wait at all, hence the 1 ms floor.
  base::Duration tick = std::min<base::Duration>(limit / 4, std::chrono::seconds(30));
  if (tick <= base::Duration::zero()) tick = std::chrono::milliseconds(1);
  int idleTicks = 0;
  while (!ctx.waitFor(tick)) {
    base::Time t = now_();
    if (activeAt(t, limit)) {
      idleTicks = 0;
      continue;
    }
    // Two idle ticks in a row are needed. With a limit of 20 s and last use at 0, the tick at 20 s
    // is still active, 25 s is the first idle one and 30 s quits. One late reading, as after the
    // machine slept, thus leaves a page a tick to make itself heard.
    if (++idleTicks < 2) continue;
    auto idle = std::chrono::round<std::chrono::seconds>(t.sub(lastSeen()));
    log_.info("no open Glimmerfold page; quitting", {{"idle", idle}});
    if (quit) quit();
    return;
  }
}

base::Status Service::Shutdown(const base::Context& ctx) {
  const auto all = workspaces();
  // Marked on all of them before the scans are cancelled, so that no scan can still store a
  // session while the others are being closed.
  for (const auto& ws : all) ws->beginClosing();
  endLife_();
  {
    auto [limited, cancel] = base::withTimeout(ctx, kShutdownWait);
    for (const auto& ws : all) {
      waitScan(*ws, limited);
      close(*ws, limited);
    }
    cancel();
  }
  // Runs after the workspaces are closed and under the caller's ctx, not the 10-second limit,
  // which may be used up by now.
  if (auto* c = edition::hook<edition::Closer>(edition_.ext)) c->Close(ctx);
  // What is still running in the background (a file scan, logouts, a job
  // that outlived its wait) is asked to stop and waited for, within ctx.
  (void)tasks_.stop(ctx);
  return {};
}

// The lock keeps two first exports from each starting a pool. The service owns the pool; callers
// must cope with null, and a pool that is not valid is kept rather than built again.
exports::DeflatePool* Service::deflaters() {
  base::MutexLock lk(deflateMu_);
  if (!deflate_) {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    deflate_ =
        std::make_unique<exports::DeflatePool>(exports::kDeflateLevel, std::min(exports::kDeflateThreads, cores));
  }
  return deflate_->valid() ? deflate_.get() : nullptr;
}

}  // namespace server

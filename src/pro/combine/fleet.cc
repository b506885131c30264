/*
 * Keeps one report over several servers: added members are signed in and scanned on background
 * tasks, and their latest inventories are merged with the live one. Add or Rescan queues a scan
 * through startScan; runScan waits for a slot, stores its result in the member and asks for a
 * rebuild, which is expected to come back through Combine for the merge and CombinedReport for the
 * report. Members, the live scan and the last combination share mu_, which is let go for sign-ins,
 * scans, merges and rebuilds. Each scan has a run number, checked by current before a result is
 * stored. attach must come first.
 */
#include "pro/combine/fleet.h"

#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "inventory/scanfile.h"
#include "server/service.h"
#include "vsphere/session.h"

namespace pro::combine {

const base::Sentinel ErrNotLive{"Add vCenter adds to a live scan: connect to a vCenter first."};
// The number in this sentence is written out, so it has to change together with kMaxServers.
const base::Sentinel ErrFull{"This report has 10 vCenters already, as many as one report holds."};
const base::Sentinel ErrKnown{"That vCenter is in this report already."};
const base::Sentinel ErrNoServer{"no such vCenter"};
const base::Sentinel ErrLiveServer{
    "The first vCenter is the live connection: Disconnect closes it together with the others."};

namespace {

// Counts from the moment a slot is held and covers both attempts of runScan with any sign-in
// between them; waiting in the queue is not part of it.
constexpr auto kScanLimit = std::chrono::minutes(15);
// The file listing has its own limit, started after the scan, so a slow scan takes no time from
// it.
constexpr auto kFilesLimit = std::chrono::minutes(30);
// Applies to each session by itself, not to a whole round of logouts.
constexpr auto kLogoutLimit = std::chrono::seconds(10);
// Scans started for the live connection's refresh wait for it this long.
constexpr auto kPlanLife = std::chrono::minutes(2);

// The words are indexed by the value of Fleet::State, so their order must follow that enum; the
// index is not checked.
std::string_view stateWord(int s) {
  static constexpr std::string_view words[] = {"queued", "scanning", "listing", "scanned", "failed"};
  return words[s];
}

// True when the inventory names files among what it has not collected, which means a listing is
// still to be done.
bool listsFiles(const inventory::Inventory& inv) {
  return std::find(inv.notCollected.begin(), inv.notCollected.end(), "files") != inv.notCollected.end();
}

void writeFigures(base::JSONWriter& w, const PartFigures& f) {
  w.field("vms", f.vms).field("hosts", f.hosts).field("datastores", f.datastores);
  w.field("critical", f.critical).field("warnings", f.warnings);
}

// Templates are left out of the VM count: 12 VMs of which 2 are templates count as 10. The
// critical and warning figures stay at their defaults, since they come from a built report.
PartFigures countsOf(const inventory::Inventory& inv) {
  PartFigures f;
  for (const inventory::VM& vm : inv.vms) f.vms += vm.isTemplate ? 0 : 1;
  f.hosts = static_cast<int64_t>(inv.hosts.size());
  f.datastores = static_cast<int64_t>(inv.datastores.size());
  return f;
}

}  // namespace

Fleet::Fleet() = default;

Fleet::~Fleet() { Close(base::Context()); }

// parallel is read before setup is moved from, and is clamped to 1 through 10, so 0 gives one slot
// and 20 gives ten. The semaphore is created once: attaching again replaces the setup but keeps
// the slots, which running scans may hold.
void Fleet::attach(FleetSetup setup) {
  base::MutexLock lk(mu_);
  int parallel = std::clamp(setup.parallel, 1, static_cast<int>(kMaxServers));
  setup_ = std::move(setup);
  if (!slots_) slots_ = std::make_unique<std::counting_semaphore<kMaxServers>>(parallel);
  attached_ = true;
}

base::Time Fleet::now() { return base::Time::now(); }

// The live connection counts as one, so nine added servers fill the report (1 + 9 = 10). An empty
// key, from an address serverKey could not read, skips the duplicate check.
base::Status Fleet::addable(const std::string& key) const {
  if (!attached_ || closing_ || !live_) return base::fail(ErrNotLive);
  if (1 + members_.size() >= kMaxServers) return base::fail(ErrFull);
  if (!key.empty() && duplicateKey(key)) return base::fail(ErrKnown);
  return {};
}

bool Fleet::duplicateKey(const std::string& key) const {
  if (live_ && server::serverKey(live_->source.server) == key) return true;
  return std::any_of(members_.begin(), members_.end(), [&](const auto& m) { return m->key == key; });
}

// Returning nullptr tells the caller to show held itself. An inventory that already has sources
// does not count as live here, even when its kind is Live.
InventoryPtr Fleet::Combine(InventoryPtr held) {
  auto c = std::make_shared<Combined>();
  {
    base::MutexLock lk(mu_);
    bool live = held && held->sources.empty() && held->source.kind == inventory::SourceKind::Live;
    if (!live) {
      // A scan file, the demo or a kept scan replaced the live one: the
      // added servers belonged to that.
      live_ = nullptr;
      dropAll();
      return nullptr;
    }
    live_ = held;
    // The live connection reached again under an added server's name.
    std::string liveKey = server::serverKey(held->source.server).value_or("");
    for (auto it = members_.begin(); it != members_.end();) {
      if ((*it)->key != liveKey) {
        ++it;
        continue;
      }
      if ((*it)->stop) (*it)->stop();
      logoutLater(std::move((*it)->session));
      it = members_.erase(it);
    }
    if (members_.empty()) {
      combined_ = nullptr;
      return nullptr;
    }
    // The inputs are collected under the lock as a snapshot. A member without a scan is named in
    // missing only once it has failed; one still queued or scanning for the first time is neither
    // merged nor named.
    c->held = held;
    for (const auto& m : members_) {
      c->members.push_back(m->inv);
      if (!m->inv && m->state == State::failed) c->missing.push_back({m->server, m->error});
    }
    // Inventories are compared by pointer. With unchanged inputs the same merged pointer is
    // returned, which saves the merge, keeps the figures already computed and lets CombinedReport
    // recognise it.
    if (combined_ && combined_->held == c->held && combined_->members == c->members &&
        combined_->missing.size() == c->missing.size() &&
        std::equal(c->missing.begin(), c->missing.end(), combined_->missing.begin(),
                   [](const Missing& a, const Missing& b) { return a.server == b.server && a.reason == b.reason; }))
      return combined_->merged;
  }
  // Merging copies every record: done without the lock, under the web
  // service's build lock, which keeps builds one at a time.
  c->parts.push_back(Part{held});
  // The part is added first and then checked together with those before it, so on a clash the
  // later server gives way and the live scan, which is first, stays.
  for (size_t i = 0; i < c->members.size(); ++i) {
    const InventoryPtr& inv = c->members[i];
    if (!inv) continue;
    c->parts.push_back(Part{inv});
    if (!Distinct(c->parts)) c->parts.pop_back();  // never merged twice (a scan stored before its check)
  }
  int threads = 1;
  {
    base::MutexLock lk(mu_);
    threads = setup_.threads;
  }
  c->merged = std::make_shared<const inventory::Inventory>(Merge(c->parts, threads));
  // The live scan may have been replaced during the merge, and the result then belongs to nothing
  // shown. A member that changed meanwhile needs no check: the next Combine finds different
  // pointers and merges again.
  base::MutexLock lk(mu_);
  if (live_ != held) return nullptr;
  combined_ = c;
  return c->merged;
}

std::shared_ptr<report::Report> Fleet::CombinedReport(const InventoryPtr& shown, base::Time at) {
  std::shared_ptr<const Combined> c;
  int threads = 1;
  {
    base::MutexLock lk(mu_);
    c = combined_;
    threads = setup_.threads;
  }
  // Matched by pointer, so just the inventory Combine stored last gets a combined report.
  if (!c || c->merged != shown) return nullptr;
  Built b = BuildReport(c->parts, *c->merged, at, threads, c->missing);
  // combined_ is shared as const, so the figures go into a copy that then replaces it, unless a
  // newer combination has been stored meanwhile. Parts and figures run in the same order.
  auto figures = std::make_shared<Combined>(*c);
  for (size_t k = 0; k < c->parts.size(); ++k) figures->figures[c->parts[k].server()] = b.figures[k];
  base::MutexLock lk(mu_);
  if (combined_ == c) combined_ = figures;
  return b.report;
}

void Fleet::RefreshAll(const base::Context& ctx) {
  std::vector<std::shared_ptr<Member>> targets;
  {
    base::MutexLock lk(mu_);
    if (closing_) return;
    // A fresh plan limits the wait to the servers Rescan named. After Rescan of "live" and "2", a
    // refresh within two minutes waits for member 2 and leaves member 3 alone; a plan without
    // added servers starts nothing. Without a plan, or with one too old, all members are scanned.
    if (planned_ && now().sub(plannedAt_) < kPlanLife) {
      for (const auto& m : members_)
        if (std::find(planned_->begin(), planned_->end(), m->id) != planned_->end()) targets.push_back(m);
    } else {
      for (const auto& m : members_) startScan(m);
      targets = members_;
    }
    // A plan serves one refresh. The counter goes up under the same lock that starts the scans, so
    // none of them can finish and ask for its own rebuild before changed sees that a refresh is
    // waiting.
    planned_.reset();
    ++refreshing_;
  }
  // The callback notifies without holding mu_, so the wait below can miss it; looking again every
  // 250 ms bounds that delay.
  base::DoneRegistration wake = ctx.onDone([this] { settled_.notify_all(); });
  base::MutexLock lk(mu_);
  auto running = [&] {
    return std::any_of(targets.begin(), targets.end(), [](const auto& m) {
      return m->stop && (m->state == State::queued || m->state == State::scanning);
    });
  };
  while (!ctx.done() && !closing_ && running()) settled_.wait_for(mu_, std::chrono::milliseconds(250));
  if (ctx.done())
    for (const auto& m : targets)
      if (m->state == State::queued || m->state == State::scanning) m->stop();
  --refreshing_;
}

void Fleet::Reset() {
  base::MutexLock lk(mu_);
  live_ = nullptr;
  dropAll();
}

// Clearing members_ makes current false for scans still running, so their late results are dropped
// even if they finish despite the stop.
void Fleet::dropAll() {
  for (const auto& m : members_) {
    if (m->stop) m->stop();
    logoutLater(std::move(m->session));
  }
  members_.clear();
  planned_.reset();
  combined_ = nullptr;
  settled_.notify_all();
}

// Callers may hold mu_, so the logout normally goes to a task and its network call does not keep
// the lock. Null is accepted, as a member may have no session.
void Fleet::logoutLater(std::shared_ptr<edition::Session> s) {
  if (!s) return;
  auto logout = [s] {
    auto [ctx, cancel] = base::withTimeout(base::Context(), kLogoutLimit);
    (void)s->Logout(ctx);
    cancel();
  };
  // An executor that takes no more tasks leaves the logout to the caller.
  if (!tasks_.spawn([logout](std::stop_token) { logout(); })) logout();
}

// A second call returns at once, which lets the destructor call it after an explicit shutdown.
// Setting closing_ makes Add and Rescan refuse and running scans drop their results. Sessions are
// taken out under the lock but logged out after it is released.
void Fleet::Close(const base::Context& ctx) {
  std::vector<std::shared_ptr<edition::Session>> sessions;
  {
    base::MutexLock lk(mu_);
    if (closing_) return;
    closing_ = true;
    for (const auto& m : members_) {
      if (m->stop) m->stop();
      if (m->session) sessions.push_back(std::move(m->session));
    }
    members_.clear();
    combined_ = nullptr;
    live_ = nullptr;
  }
  settled_.notify_all();
  for (const auto& s : sessions) {
    auto [limited, cancel] = base::withTimeout(ctx, kLogoutLimit);
    (void)s->Logout(limited);
    cancel();
  }
  (void)tasks_.stop(ctx);
}

// The sign-in runs without the lock, so the conditions are checked before it, to refuse early, and
// again after it. With eight added servers two calls can both pass the first check (1 + 8 = 9);
// the first to finish makes ten, and the other gets ErrFull and its new session is logged out.
base::Result<std::string> Fleet::Add(const base::Context& ctx, const edition::Credentials& c) {
  std::string key = server::serverKey(c.server).value_or("");
  FleetSetup setup;
  {
    base::MutexLock lk(mu_);
    if (auto st = addable(key); !st) return base::fail(st.error());
    setup = setup_;
  }
  // Created before the sign-in because the logger given to connect reports into it; the member
  // then keeps the same object for its scans.
  auto progress = std::make_shared<Progress>();
  auto s = setup.connect(ctx, c, Progress::logger(progress, setup.log));
  if (!s) return base::fail(s.error());
  base::MutexLock lk(mu_);
  if (auto st = addable(key); !st) {
    logoutLater(*s);
    return base::fail(st.error());
  }
  auto m = std::make_shared<Member>();
  m->id = std::to_string(++nextID_);
  m->server = std::string(base::trimSpace(c.server));
  m->key = key;
  m->creds = c;
  m->creds.server = m->server;
  m->creds.username = std::string(base::trimSpace(c.username));
  // Signing in again uses the pin stored when this one was confirmed.
  m->creds.fingerprint.clear();
  m->session = *s;
  m->progress = progress;
  members_.push_back(m);
  setup_.log.info("vCenter added", {{"server", m->server}, {"user", m->creds.username}});
  startScan(m);
  return m->id;
}

// Erasing the member is what invalidates its running scan. The rebuild is called directly and not
// through changed, so the server leaves the report even while a refresh is waiting.
base::Status Fleet::Remove(std::string_view id) {
  if (id == kLiveID) return base::fail(ErrLiveServer);
  std::function<bool()> rebuild;
  {
    base::MutexLock lk(mu_);
    auto it = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m->id == id; });
    if (it == members_.end()) return base::fail(ErrNoServer);
    std::shared_ptr<Member> m = *it;
    members_.erase(it);
    if (m->stop) m->stop();
    logoutLater(std::move(m->session));
    setup_.log.info("vCenter removed", {{"server", m->server}});
    rebuild = setup_.rebuild;
  }
  settled_.notify_all();
  if (rebuild) rebuild();
  return {};
}

base::Result<bool> Fleet::Rescan(const std::vector<std::string>& ids) {
  base::MutexLock lk(mu_);
  if (!live_ || closing_) return base::fail(ErrNotLive);
  bool withLive = ids.empty();
  std::vector<std::shared_ptr<Member>> targets;
  // All ids are resolved before a scan starts, so one unknown id refuses the whole request and
  // nothing is started.
  for (const std::string& id : ids) {
    if (id == kLiveID) {
      withLive = true;
      continue;
    }
    auto it = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m->id == id; });
    if (it == members_.end()) return base::fail(ErrNoServer);
    targets.push_back(*it);
  }
  if (ids.empty()) targets = members_;
  std::vector<std::string> started;
  for (const auto& m : targets) {
    // A queued or running scan is kept and still joins the plan. One that is listing files does
    // not count as running and is started again.
    if (m->stop && (m->state == State::queued || m->state == State::scanning)) {
      started.push_back(m->id);  // already under way
      continue;
    }
    startScan(m);
    started.push_back(m->id);
  }
  if (withLive) {
    planned_ = std::move(started);
    plannedAt_ = now();
  }
  return withLive;
}

// The new run number makes results of the previous task stale even if it ignores its stop. The old
// inventory stays in place, so the report keeps showing it until the new scan ends.
void Fleet::startScan(const std::shared_ptr<Member>& m) {
  if (m->stop) m->stop();
  uint64_t run = ++runs_;
  m->run = run;
  m->state = State::queued;
  m->startedAt = now();
  m->progress->restart();
  auto [ctx, cancel] = base::withCancel(base::Context());
  m->stop = cancel;
  // The task shares ownership of the member, which may be removed while it runs. Both m->stop and
  // the executor's own stop token cancel the same context.
  bool started = tasks_.spawn([this, m, run, ctx = ctx, cancel = cancel](std::stop_token st) {
    std::stop_callback onStop(st, cancel);
    runScan(m, run, ctx);
    cancel();
  });
  if (!started) {
    m->state = State::failed;
    m->error = "The scan could not start.";
    m->inv = nullptr;
  }
}

bool Fleet::current(const std::shared_ptr<Member>& m, uint64_t run) const {
  return m->run == run && !closing_ && std::find(members_.begin(), members_.end(), m) != members_.end();
}

void Fleet::changed() {
  std::function<bool()> rebuild;
  {
    base::MutexLock lk(mu_);
    // A refresh of the live connection that waits for these scans loads
    // (and so builds) once they are done.
    if (closing_ || refreshing_ > 0) return;
    rebuild = setup_.rebuild;
  }
  if (rebuild) rebuild();
}

// Credentials and setup are copied under the lock so that connect, which may take long, runs
// without it.
base::Result<std::shared_ptr<edition::Session>> Fleet::signIn(const base::Context& ctx, const Member& m) {
  edition::Credentials creds;
  FleetSetup setup;
  {
    base::MutexLock lk(mu_);
    creds = m.creds;
    setup = setup_;
  }
  return setup.connect(ctx, creds, Progress::logger(m.progress, setup.log));
}

// Waits for a slot in steps of 100 ms so that a cancelled scan leaves the queue soon. Once a slot
// is held, each way out has to release it exactly once.
void Fleet::runScan(std::shared_ptr<Member> m, uint64_t run, base::Context ctx) {
  while (!slots_->try_acquire_for(std::chrono::milliseconds(100))) {
    if (!ctx.done()) continue;
    base::MutexLock lk(mu_);
    if (current(m, run)) m->state = m->inv ? State::scanned : State::failed;
    settled_.notify_all();
    return;
  }
  std::shared_ptr<edition::Session> s;
  base::Logger log;
  {
    base::MutexLock lk(mu_);
    // The member may have been removed or scanned anew while this task was queued.
    if (!current(m, run)) {
      slots_->release();
      return;
    }
    m->state = State::scanning;
    s = m->session;
    log = setup_.log;
  }
  auto [sctx, scancel] = base::withTimeout(ctx, kScanLimit);
  base::Result<edition::Session::ScanResult> got = base::fail("not signed in");
  // With an ended session the first attempt fails, s is cleared, and the second signs in and scans
  // again. A second expiry is reported as a failure. A member without a session signs in on its
  // first attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!s) {
      auto in = signIn(sctx, *m);
      if (!in) {
        got = base::fail(in.error());
        break;
      }
      s = *in;
      base::MutexLock lk(mu_);
      if (current(m, run)) m->session = s;
    }
    got = s->Scan(sctx);
    // A session vCenter has ended is signed in again, once.
    if (got || attempt > 0 || !vsphere::isSessionExpired(got.error())) break;
    s = nullptr;
  }
  // Stopped (not timed out): a cancelled refresh, a removal, a newer scan.
  bool cancelled = !got && ctx.done();
  scancel();
  // Released before the file listing, so a long listing does not keep other servers waiting.
  slots_->release();
  if (!got) {
    scanFailed(m, run, got.error(), cancelled, log);
    return;
  }

  // The scan is stored and shown at once; with files still to list, the state becomes listing and
  // a fuller inventory may replace this one later.
  InventoryPtr inv = got->inventory;
  bool files = got->completeFiles && listsFiles(*inv);
  bool stored = false;
  {
    base::MutexLock lk(mu_);
    if (current(m, run)) {
      stored = true;
      m->state = files ? State::listing : State::scanned;
      m->error.clear();
      m->inv = inv;
    }
    settled_.notify_all();
  }
  if (!stored) return;
  log.info("vCenter scanned", {{"server", inv->source.server.view()},
                               {"vms", static_cast<int64_t>(inv->vms.size())},
                               {"hosts", static_cast<int64_t>(inv->hosts.size())},
                               {"took", std::chrono::round<std::chrono::seconds>(inv->source.duration)}});
  changed();
  if (!files) return;

  auto [fctx, fcancel] = base::withTimeout(ctx, kFilesLimit);
  // Runs on ctx, not on the scan's expired limit. A null result keeps the inventory stored before,
  // and the server still counts as scanned.
  InventoryPtr full = got->completeFiles(fctx, inv);
  fcancel();
  {
    base::MutexLock lk(mu_);
    if (!current(m, run)) return;
    m->state = State::scanned;
    if (!full) return;
    m->inv = full;
  }
  changed();
}

// A cancelled scan leaves the last inventory in the report and asks for no rebuild. A real
// failure, a timeout included, clears it, so the next Combine names the server as missing with
// this error.
void Fleet::scanFailed(const std::shared_ptr<Member>& m, uint64_t run, const base::Error& err, bool cancelled,
                       const base::Logger& log) {
  std::string server;
  {
    base::MutexLock lk(mu_);
    // Notified before the state changes, but waiters need mu_ to look and so see the final state.
    settled_.notify_all();
    if (!current(m, run)) return;
    if (cancelled) {
      // The previous scan stays.
      m->state = m->inv ? State::scanned : State::failed;
      if (!m->inv) m->error = "The scan was cancelled.";
      return;
    }
    m->state = State::failed;
    m->error = server::friendlyError(err);
    m->inv = nullptr;
    server = m->server;
  }
  log.warn("vCenter scan failed", {{"server", server}, {"err", err}});
  changed();
}

// Figures of the last built report are preferred, as they include critical and warning counts.
// Until a report has been built for the combination, plain counts stand in.
PartFigures Fleet::figuresOf(const InventoryPtr& inv) const {
  if (combined_) {
    auto it = combined_->figures.find(inv->source.server);
    if (it != combined_->figures.end()) return it->second;
  }
  return countsOf(*inv);
}

void Fleet::WriteState(base::JSONWriter& w) {
  base::MutexLock lk(mu_);
  w.beginObject().field("max", static_cast<int64_t>(kMaxServers)).key("servers").beginArray();
  if (live_) {
    w.beginObject().field("id", kLiveID).field("server", live_->source.server.view());
    w.field("username", live_->source.username.view()).field("live", true).field("state", "scanned");
    w.field("scannedAt", base::formatRFC3339(live_->source.collectedAt));
    writeFigures(w, figuresOf(live_));
    w.endObject();
  }
  for (const auto& m : members_) {
    w.beginObject().field("id", m->id).field("server", m->server).field("username", m->creds.username);
    w.field("state", stateWord(static_cast<int>(m->state)));
    Progress::Reading p = m->progress->read();
    // Steps are written while queued or scanning, file counts while listing. A server scanned
    // again also keeps its earlier figures, as its inventory is still there.
    if (m->state == State::queued || m->state == State::scanning) {
      w.field("startedAt", base::formatRFC3339(m->startedAt));
      w.field("step", p.steps).field("steps", kScanSteps).field("stepName", p.step);
    }
    if (m->state == State::listing) w.field("listed", p.listed).field("toList", p.toList);
    if (!m->error.empty()) w.field("error", m->error);
    if (m->inv) {
      w.field("scannedAt", base::formatRFC3339(m->inv->source.collectedAt));
      writeFigures(w, figuresOf(m->inv));
    }
    w.endObject();
  }
  w.endArray().endObject();
}

bool Fleet::combining() const {
  base::MutexLock lk(mu_);
  return !members_.empty();
}

std::vector<Connected> Fleet::connected() const {
  base::MutexLock lk(mu_);
  std::vector<Connected> out;
  if (live_) out.push_back({live_->source.server, live_->source.username});
  for (const auto& m : members_) out.push_back({m->server, m->creds.username});
  return out;
}

}  // namespace pro::combine

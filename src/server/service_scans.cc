// Live scans: signing in (with trust on first use for unknown certificates),
// collecting on a job task of its own, the background file listing merged
// afterwards, and the end of a session vCenter has expired.
#include <exception>

#include "base/strings.h"
#include "edition/hooks.h"
#include "inventory/inventory.h"
#include "server/service.h"
#include "vsphere/filescan.h"
#include "vsphere/session.h"
#include "vsphere/soap.h"
#include "vsphere/trust.h"

namespace server {

namespace {

// startScan puts this limit on the context that sign-in and collection share, so both must fit in
// it together. The file listing gets a context of its own.
constexpr auto kJobLimit = std::chrono::minutes(15);
constexpr auto kFileScanLimit = std::chrono::minutes(30);

constexpr std::string_view kFault = "The scan failed unexpectedly; Glimmerfold's log has the details.";

// Shared by every workspace, hence atomic. The increment comes before the use, so the first job's
// id is "1".
std::atomic<uint64_t> jobCounter{0};

base::Error scanFailure(ScanFailure::Kind kind, std::string message, base::Error cause) {
  return base::Error::typed(ScanFailure{kind}, std::move(message), std::move(cause));
}

base::Error scanFault() { return base::Error::typed(ScanFailure{ScanFailure::Kind::fault}, std::string(kFault)); }

}  // namespace

// Without a list every server passes. With one, the comparison uses serverKey's form rather than
// the typed text, and input that yields no key is refused like an unlisted server.
base::Status Service::serverAllowed(std::string_view server) const {
  if (!allowed_) return {};
  auto key = serverKey(server);
  if (key && allowed_->contains(*key)) return {};
  std::string text = "This Glimmerfold server only connects to: ";
  for (size_t i = 0; i < allowedList_.size(); ++i) text += (i ? ", " : "") + allowedList_[i];
  text += ".";
  return base::fail(base::Error::typed(ServerNotAllowed{allowedList_}, text, base::Error(ErrServerNotAllowed)));
}

// Picks the fingerprint that Connect is given. One sent with the request counts only if it equals
// the offer recorded under the same key, and is then stored for later connections. Otherwise it is
// ignored and the stored pin is used, or an empty string when there is no store.
std::string Service::pinFor(Workspace& ws, const std::string& offerKey, const std::string& key,
                            const std::string& fingerprint) {
  if (!fingerprint.empty()) {
    if (ws.takeOffer(offerKey) == fingerprint) {
      if (pins_) {
        if (auto st = pins_->Set(key, fingerprint); !st)
          log_.warn("could not save the trusted certificate; it is used for this connection only",
                    {{"server", key}, {"err", st.error()}});
      }
      return fingerprint;
    }
    log_.warn("ignoring a certificate fingerprint that was not just confirmed", {{"server", key}});
  }
  if (!pins_) return {};
  store::PinLookup got = pins_->Get(key);
  if (got.err) log_.warn("could not read trusted certificates", {{"err", *got.err}});
  return got.fingerprint;
}

// Checks that need no connection run here and fail the call at once; the sign-in itself runs on
// the job, which reports its failure. pinFor comes after the checks because it can store a pin,
// which a refused request must not do.
base::Result<std::shared_ptr<Job>> Service::connect(Workspace& ws, const ConnectRequest& req, std::string_view user) {
  if (auto ok = vsphere::ParseServer(req.server); !ok) return base::fail(edition::inputError(ok.error()));
  std::string username(base::trimSpace(req.username));
  if (username.empty()) return base::fail(edition::inputError(base::Error("username is required")));
  auto fp = vsphere::ParseFingerprint(req.fingerprint);
  if (!fp) return base::fail(edition::inputError(fp.error()));
  if (auto st = serverAllowed(req.server); !st) return base::fail(st.error());
  auto key = serverKey(req.server);
  if (!key)
    return base::fail(
        edition::inputError(base::Error("server must be a host name or IP address, optionally with :port")));
  // The zero byte keeps user and server apart, so "ab" with "c" and "a" with "bc" give different
  // keys, and one user's offer can't be confirmed by another.
  std::string offerKey = std::string(user) + std::string(1, '\0') + *key;
  std::string pin = pinFor(ws, offerKey, *key, *fp);
  std::string server(base::trimSpace(req.server));
  // A network service with no permitted servers would otherwise tell
  // whoever signs in what answers at any address behind it, and how (a
  // closed port at once, another service later, a TLS one with its
  // certificate). There every failure takes the same time and says the
  // same sentence; the details go to the log only.
  const bool unlisted = network_ && !allowed_;
  // The step may run after this call has returned, so it owns copies of the request's values and
  // holds the workspace by shared pointer.
  ConnectStep step = [this, ws = ws.shared_from_this(), server, username, password = req.password, pin, offerKey,
                      unlisted](const base::Context& ctx) -> base::Result<std::shared_ptr<vsphere::Session>> {
    const auto started = base::SteadyClock::now();
    // An unlisted attempt is cut off at unlistedWait_, since a longer one could not be padded to
    // the same total below.
    auto [limited, cancel] = unlisted ? base::withTimeout(ctx, unlistedWait_) : base::withCancel(ctx);
    auto s = vsphere::Connect(limited, server, username, password, pin);
    cancel();
    if (s) return *s;
    if (!unlisted) {
      if (const auto* u = base::as<vsphere::UntrustedCertError>(s.error())) ws->offer(offerKey, u->fingerprint);
      return base::fail(s.error());
    }
    log_.info("vSphere connect failed", {{"server", server}, {"err", s.error()}});
    // Sleeps for what is left of the wait: were it 10 seconds and the attempt failed after 3, this
    // adds 7.
    if (auto st = base::sleepFor(ctx, started + unlistedWait_ - base::SteadyClock::now()); !st)
      return base::fail(st.error());
    return base::fail(base::Error::typed(UnlistedFailure{}, std::string(kNetworkConnectFailed)));
  };
  return startScan(ws, server, std::move(step), false);
}

// The step hands over the held session instead of signing in, and the true marks the scan as a
// rescan.
base::Result<std::shared_ptr<Job>> Service::refresh(Workspace& ws) {
  auto held = ws.snapshot().session;
  if (!held) return base::fail(ErrNotLive);
  ConnectStep step = [held](const base::Context&) -> base::Result<std::shared_ptr<vsphere::Session>> { return held; };
  return startScan(ws, held->Server(), std::move(step), true);
}

// An absent id is unequal to any job's id and gives ErrNoSuchScan, whereas cancelScan takes it to
// mean the current job.
base::Result<std::shared_ptr<Job>> Service::scanJob(const Workspace& ws, const std::optional<std::string>& id) {
  auto j = ws.job();
  if (!j || id != j->id()) return base::fail(ErrNoSuchScan);
  return j;
}

// The id check keeps a late cancel for an earlier scan from stopping the one that runs now.
base::Result<std::shared_ptr<Job>> Service::cancelScan(Workspace& ws, const std::optional<std::string>& id) {
  std::shared_ptr<Job> j = ws.job();
  if (id && j && *id != j->id()) j = nullptr;
  if (!j || j->done()) return base::fail(ErrNoScanRunning);
  j->cancel();
  return j;
}

base::Result<std::shared_ptr<Job>> Service::startScan(Workspace& ws, std::string shownServer, ConnectStep step,
                                                      bool rescan) {
  auto claimed = ws.claimScan();
  if (!claimed) return base::fail(ErrScanRunning);
  auto [ctx, cancel] = base::withTimeout(base::Context(), kJobLimit);
  auto j = std::make_shared<Job>(std::to_string(++jobCounter), std::move(shownServer), cancel);
  ws.setJob(j);
  // The claim goes with the task, which lets the next scan start before it
  // tells the job's followers how it ended.
  auto claim = std::make_shared<ScanClaim>(std::move(*claimed));
  bool started = tasks_.spawn([this, ws = ws.shared_from_this(), ctx = ctx, cancel = cancel, j, step = std::move(step),
                               rescan, claim](std::stop_token st) {
    // Shutdown stops the job like the end of life does.
    std::stop_callback onStop(st, cancel);
    // runScan turns an exception into a status, so the claim is released and the job finished
    // after a throw as well.
    base::Status result = runScan(ctx, cancel, *ws, step, rescan);
    cancel();
    claim->release();
    j->finish({std::move(result), now_()});
  });
  if (!started) {
    // No thread for the job: end it here, so that the claim never stays.
    log_.error("scan failed", {{"err", std::string("no thread for the scan job")}});
    cancel();
    claim->release();
    j->finish({base::fail(scanFault()), now_()});
  }
  return j;
}

base::Status Service::runScan(const base::Context& ctx, const base::CancelFunc& cancel, Workspace& ws,
                              const ConnectStep& step, bool rescan) {
  base::DoneRegistration onLife = life_.onDone([cancel] { cancel(); });
  std::shared_ptr<vsphere::Session> produced;
  // Keeps hold of the session the step returns: after a throw scan's own pointer is gone, and the
  // handler below could not sign a new session out.
  ConnectStep remembering = [&](const base::Context& c) {
    auto s = step(c);
    if (s) produced = *s;
    return s;
  };
  base::Status result;
  std::optional<std::string> fault;
  try {
    result = scan(ctx, ws, remembering, rescan);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  onLife.reset();
  if (!fault) return result;
  log_.error("scan failed", {{"panic", *fault}, {"stack", std::string("(not available)")}});
  // A session the workspace holds stays signed in: it belongs to the inventory on show, either
  // from before a rescan or because load had published it before the throw.
  if (produced && produced != ws.snapshot().session) (void)produced->Logout(vsphere::cleanupContext(ctx));
  return base::fail(scanFault());
}

// Nothing replaces the held inventory before load, so a failed sign-in or collection leaves the
// previous scan open.
base::Status Service::scan(const base::Context& ctx, Workspace& ws, const ConnectStep& step, bool rescan) {
  auto s = step(ctx);
  if (!s) {
    log_.info("vSphere connect failed", {{"err", s.error()}});
    return base::fail(scanFailure(ScanFailure::Kind::connect, s.error().message(), s.error()));
  }
  std::shared_ptr<vsphere::Session> sess = *s;
  log_.info("scanning", {{"server", sess->Server()}, {"user", sess->Username()}});
  auto got = sess->Collect(ctx, log_);
  if (!got) {
    const base::Error& err = got.error();
    log_.warn("scan failed", {{"server", sess->Server()}, {"err", err}});
    // The expiry test comes first because dropSession acts on the session. If that returns false,
    // the failure is handled as an ordinary collect error below.
    if (rescan && vsphere::isSessionExpired(err) && dropSession(ws, sess))
      return base::fail(scanFailure(ScanFailure::Kind::expired,
                                    "Your vCenter session has expired, so " + sess->Server() +
                                        " can't be scanned again. The scan stays open; connect again to refresh it.",
                                    err));
    // A newly signed-in session has no holder yet and is signed out here; a rescan's session that
    // is still held stays for the next try.
    if (sess != ws.snapshot().session) (void)sess->Logout(vsphere::cleanupContext(ctx));
    return base::fail(scanFailure(ScanFailure::Kind::collect, friendlyError(err), err));
  }
  if (rescan) {
    if (auto* rs = edition::hook<edition::Rescanner>(edition_.ext)) {
      edition::ActingAs acting(ws.user());
      rs->Rescan(ctx);
    }
  }
  auto collected = std::make_shared<const inventory::Inventory>(std::move(got->inventory));
  load(ws, collected, sess);
  if (got->fileScan) startFileScan(ws, got->fileScan, collected);
  log_.info("scan complete", {{"server", sess->Server()},
                              {"vms", static_cast<int64_t>(collected->vms.size())},
                              {"hosts", static_cast<int64_t>(collected->hosts.size())},
                              {"took", std::chrono::round<std::chrono::seconds>(collected->source.duration)}});
  return {};
}

bool Service::dropSession(Workspace& ws, const std::shared_ptr<vsphere::Session>& s) {
  if (!ws.endLiveIf(s)) return false;
  (void)s->Logout(vsphere::cleanupContext(life_));
  return true;
}

// Completes an inventory that is already on show. Run takes it as const and gives a new one, so
// requests still reading the old one are undisturbed.
void Service::startFileScan(Workspace& ws, std::shared_ptr<vsphere::FileScan> fs,
                            std::shared_ptr<const inventory::Inventory> from) {
  auto [ctx, cancel] = base::withTimeout(base::Context(), kFileScanLimit);
  if (!ws.startFiles(from, fs->Views(), cancel)) {
    cancel();
    return;
  }
  bool started = tasks_.spawn(
      [this, ws = ws.shared_from_this(), fs = std::move(fs), from, ctx = ctx, cancel = cancel](std::stop_token st) {
        std::stop_callback onStop(st, cancel);
        auto done = fs->Run(ctx, *from);
        if (!done) {
          cancel();
          return;
        }
        auto merged = std::make_shared<const inventory::Inventory>(std::move(*done));
        {
          // The check below compares pointers, not content. rebuild publishes the same inventory
          // pointer again, so a listing can still be merged after it, while a load brings another
          // pointer and the listing is dropped.
          base::MutexLock b(ws->buildLock());
          // A newer load replaced what this scan completes; the build lock
          // keeps it from happening between this check and the publish.
          if (ws->snapshot().inv != from) {
            cancel();
            return;
          }
          Built built = build(*ws, merged);
          (void)ws->publish({merged, std::move(built.shown), std::move(built.rep), std::nullopt, true});
        }
        cancel();
      });
  if (!started) {
    log_.error("file scan failed", {{"err", std::string("no thread for the file scan")}});
    cancel();
    ws.filesFailed(from);
  }
}

// Waits in steps of 50 milliseconds so that a cancelled ctx is noticed between them. The job is
// fetched once, so a newer one does not prolong the wait.
void Service::waitScan(const Workspace& ws, const base::Context& ctx) {
  std::shared_ptr<Job> j = ws.job();
  if (!j) return;
  while (!ctx.done() && !j->waitFor(std::chrono::milliseconds(50))) {
  }
}

}  // namespace server

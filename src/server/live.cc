// Live scans: signing in (with trust on first use for unknown certificates),
// collecting on a job task of its own while the request waits a little and
// the client polls, the background file listing merged afterwards, and the
// end of the live state at disconnect and shutdown.
#include <condition_variable>
#include <exception>

#include "base/strings.h"
#include "inventory/inventory.h"
#include "server/jsonbody.h"
#include "server/server.h"
#include "vsphere/filescan.h"
#include "vsphere/session.h"
#include "vsphere/soap.h"
#include "vsphere/trust.h"

namespace server {

namespace {

// One budget for signing in and collecting together, because collect() makes a single context for
// the job. The file listing that follows runs under its own limit.
constexpr auto kJobLimit = std::chrono::minutes(15);
// How long the request itself is held open. After that the client gets 202 with the job id and
// polls handleScan, while the job goes on.
constexpr auto kRequestWait = std::chrono::seconds(20);
constexpr auto kFileScanLimit = std::chrono::minutes(30);
constexpr auto kShutdownWait = std::chrono::seconds(10);
constexpr size_t kMaxOffers = 256;

const base::Sentinel ErrServerNotAllowed{"server not allowed"};

// The permitted servers of a network service, for the refusal's text.
struct serverNotAllowed {
  std::vector<std::string> allowed;
};

// Incremented before use, so the first job has id "1". Ids do not repeat within a process, which
// lets scanJob() reject a poll for a job that has since been replaced.
std::atomic<uint64_t> jobCounter{0};

// Records an answer instead of sending it.
class recorder : public ResponseWriter {
 public:
  Headers& header() override { return h; }
  void writeHeader(int s) override {
    // The first status stands and later calls are ignored, as in ConnWriter, so a recorded answer
    // reads the same as one sent directly.
    if (!wrote) {
      wrote = true;
      status = s;
    }
  }
  base::Status write(std::string_view data) override {
    if (!wrote) writeHeader(200);
    body.append(data);
    return {};
  }
  base::Status flush() override { return {}; }

  Headers h;
  int status = 200;
  bool wrote = false;
  std::string body;
};

void writeScanning(ResponseWriter& w, const Job& j);

// The answer of a scan that broke down rather than failed.
recorder faultAnswer() {
  recorder rec;
  writeError(rec, 500, "The scan failed unexpectedly; Glimmerfold's log has the details.");
  return rec;
}

// The day is taken in UTC and zero-padded, so 7 March 2025 becomes "2025-03-07" whatever the local
// time zone.
std::string isoDay(const base::Time& t) {
  base::Civil c = t.utc().civil();
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

// Hands the job its answer and lets the next scan start.
void endJob(Job& j, bool ok, recorder rec, std::atomic<bool>& busy) {
  // The flag is cleared before the answer becomes visible. In the other order a client that reacts
  // at once to its answer could start the next scan and be told that one is still running.
  busy.store(false);
  j.finish(Job::Answer{ok, rec.status, std::move(rec.h), std::move(rec.body)});
}

void writeScanning(ResponseWriter& w, const Job& j) {
  writeJSON(w, 202, [&](base::JSONWriter& jw) {
    jw.beginObject().field("scanning", true).field("id", j.id).field("server", j.server).endObject();
  });
}

}  // namespace

// Builds the one spelling under which a server is compared, pinned and offered. "VC1" becomes
// "vc1:443", and a host of ::1 without a port becomes "[::1]:443"; the brackets keep the port
// apart from the address. Nullopt means the text does not parse as an endpoint.
std::optional<std::string> serverKey(std::string_view server) {
  auto ep = vsphere::parseEndpoint(base::trimSpace(server));
  if (!ep) return std::nullopt;
  std::string host = base::toLowerASCII(ep->host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(ep->port ? ep->port : 443);
}

base::Status CheckServers(const std::vector<std::string>& list) {
  for (const std::string& entry : list)
    if (!serverKey(entry)) return base::fail(base::quote(entry) + " is not a server name or address (host, or host:port)");
  return {};
}

std::string friendlyError(const base::Error& err) {
  if (base::is(err, base::ErrDeadlineExceeded)) return "The scan took too long and was stopped.";
  if (base::is(err, base::ErrCanceled)) return "The scan was cancelled.";
  if (const auto* l = base::as<vsphere::LookupError>(err)) return "Could not find that server name: " + l->host;
  return err.message();
}

base::Status Server::serverAllowed(std::string_view server) const {
  // No list means no restriction. With a list, the normalized keys are compared, so case or a
  // left-out :443 makes no difference, and a name that yields no key is refused.
  if (!allowed) return {};
  auto key = serverKey(server);
  if (key && allowed->contains(*key)) return {};
  std::string text = "This Glimmerfold server only connects to: ";
  for (size_t i = 0; i < allowedList.size(); ++i) text += (i ? ", " : "") + allowedList[i];
  text += ".";
  // The typed value is what writeConnectError looks for to answer 403; a plain error would fall
  // through to 502.
  return base::fail(base::Error::typed(serverNotAllowed{allowedList}, text, base::Error(ErrServerNotAllowed)));
}

// Picks the answer by error type, most specific first: bad input 400, a server off the list 403,
// an untrusted certificate 502 with its details, anything else 502 with text only. The certificate
// case must come before the general ones, as the client needs the fingerprint to confirm it.
void Server::writeConnectError(ResponseWriter& w, const base::Error& err) {
  log.info("vSphere connect failed", {{"err", err}});
  if (const auto* in = base::as<edition::InputError>(err)) {
    writeError(w, 400, in->err.message());
    return;
  }
  if (base::as<serverNotAllowed>(err)) {
    writeError(w, 403, err.message());
    return;
  }
  if (const auto* u = base::as<vsphere::UntrustedCertError>(err)) {
    std::string text = u->changed ? "The certificate of " + u->host +
                                        " is not the one you trusted before. If nobody replaced it, someone may be "
                                        "intercepting the connection."
                                  : "This computer does not trust the certificate of " + u->host +
                                        ". Check its fingerprint before you trust it.";
    bool expired = now().after(u->notAfter);
    writeJSON(w, 502, [&](base::JSONWriter& jw) {
      jw.beginObject().field("error", text).key("certificate").beginObject();
      jw.field("host", u->host).field("fingerprint", u->fingerprint).field("subject", u->subject);
      jw.field("issuer", u->issuer).field("notAfter", isoDay(u->notAfter)).field("expired", expired);
      jw.field("changed", u->changed).endObject().endObject();
    });
    return;
  }
  // In network mode the cause stays in the log and the client gets a general text. Timeouts and
  // cancellations are let through to friendlyError, whose fixed sentences reveal nothing about the
  // server.
  if (networkMode() && !base::is(err, base::ErrDeadlineExceeded) && !base::is(err, base::ErrCanceled)) {
    writeError(w, 502,
               "Could not connect or sign in. Check the server's name and port, and the username and password; "
               "this Glimmerfold server's log has the details.");
    return;
  }
  writeError(w, 502, friendlyError(err));
}

void Server::offer(const std::string& offerKey, const std::string& fingerprint) {
  base::MutexLock lk(offerMu);
  // Bounds the map by dropping every offer once 256 are held. A user whose offer is lost this way
  // is shown the certificate again and has to confirm it once more.
  if (offered.size() >= kMaxOffers) offered.clear();
  offered[offerKey] = fingerprint;
}

// Chooses the fingerprint to connect with. One sent by the client counts only if it equals the one
// just offered under the same offerKey; it is then saved, when there is a pin store, and used.
// Otherwise the stored pin applies, or an empty string when there is no store.
std::string Server::pinFor(const std::string& offerKey, const std::string& key, const std::string& fingerprint) {
  if (!fingerprint.empty()) {
    std::string shownFP;
    {
      base::MutexLock lk(offerMu);
      if (auto it = offered.find(offerKey); it != offered.end()) {
        shownFP = it->second;
        // An offer is used up by the first attempt, matching or not, so a fingerprint can't be
        // confirmed twice from one showing.
        offered.erase(it);
      }
    }
    if (shownFP == fingerprint) {
      if (pins) {
        if (auto st = pins->Set(key, fingerprint); !st)
          log.warn("could not save the trusted certificate; it is used for this connection only",
                   {{"server", key}, {"err", st.error()}});
      }
      return fingerprint;
    }
    log.warn("ignoring a certificate fingerprint that was not just confirmed", {{"server", key}});
  }
  if (!pins) return {};
  store::PinLookup got = pins->Get(key);
  if (got.err) log.warn("could not read trusted certificates", {{"err", *got.err}});
  return got.fingerprint;
}

// Checks everything that needs no network before the job starts, so bad input is answered directly
// and never takes the busy flag. The allowed list is checked before pinFor(), so a refused server
// neither uses up an offer nor changes a stored pin.
void Server::handleConnect(ResponseWriter& w, Request& r) {
  struct {
    std::string server, username, password, fingerprint;
  } req;
  bool decoded = decodeJSON(w, r, kConnectBodyLimit, [&](const rapidjson::Value& v) {
    return v.IsObject() && jsonText(v, "server", req.server) && jsonText(v, "username", req.username) &&
           jsonText(v, "password", req.password) && jsonText(v, "fingerprint", req.fingerprint);
  });
  if (!decoded) return;
  if (auto ok = vsphere::ParseServer(req.server); !ok) {
    writeError(w, 400, ok.error().message());
    return;
  }
  std::string username(base::trimSpace(req.username));
  if (username.empty()) {
    writeError(w, 400, "username is required");
    return;
  }
  auto fp = vsphere::ParseFingerprint(req.fingerprint);
  if (!fp) {
    writeError(w, 400, fp.error().message());
    return;
  }
  if (auto st = serverAllowed(req.server); !st) {
    writeConnectError(w, st.error());
    return;
  }
  auto key = serverKey(req.server);
  if (!key) {
    writeError(w, 400, "server must be a host name or IP address, optionally with :port");
    return;
  }
  // Offers belong to a user and server together, so one user can't confirm a certificate that was
  // shown to another. The NUL byte separates the two parts.
  std::string offerKey = r.user + std::string(1, '\0') + *key;
  std::string pin = pinFor(offerKey, *key, *fp);
  std::string server(base::trimSpace(req.server));
  // The step runs later on the job's task, after this request may have ended, so it owns copies of
  // its strings and holds no reference to w or r.
  ConnectStep step = [this, server, username, password = std::move(req.password), pin,
                      offerKey](const base::Context& ctx) -> base::Result<std::shared_ptr<vsphere::Session>> {
    auto s = vsphere::Connect(ctx, server, username, password, pin);
    if (!s) {
      // Remembers the fingerprint the client is about to be shown. The next connect that sends it
      // back finds it in pinFor().
      if (const auto* u = base::as<vsphere::UntrustedCertError>(s.error())) offer(offerKey, u->fingerprint);
      return base::fail(s.error());
    }
    return *s;
  };
  collect(w, r, server, std::move(step), false);
}

void Server::handleRefresh(ResponseWriter& w, Request& r) {
  auto held = current().session;
  if (!held) {
    writeError(w, 409, "only a live connection can be refreshed");
    return;
  }
  // Holding the shared pointer keeps the session object alive for the job even if a disconnect
  // drops it from the live state meanwhile.
  ConnectStep step = [held](const base::Context&) -> base::Result<std::shared_ptr<vsphere::Session>> { return held; };
  collect(w, r, held->Server(), std::move(step), true);
}

void Server::collect(ResponseWriter& w, Request& r, std::string shownServer, ConnectStep step, bool rescan) {
  bool expected = false;
  // The exchange both tests and claims the flag in one step, so of two simultaneous requests just
  // one starts a job. From here on endJob() has to run on every path, or all later scans would get
  // 409.
  if (!busy.compare_exchange_strong(expected, true)) {
    writeError(w, 409, "a scan is already running");
    return;
  }
  // The context starts from an empty one, not from the request's, so the scan outlives a client
  // that leaves.
  auto [ctx, cancel] = base::withTimeout(base::Context(), kJobLimit);
  auto j = std::make_shared<Job>();
  j->id = std::to_string(++jobCounter);
  j->server = std::move(shownServer);
  j->cancel = cancel;
  // Registered before the task starts, so that polls, cancel and waitScan() can find the job from
  // its first moment.
  held.setJob(j);
  bool started = tasks.spawn([this, ctx = ctx, cancel = cancel, j, step = std::move(step), rescan](std::stop_token st) {
    // Shutdown stops the job like the end of life does.
    std::stop_callback onStop(st, cancel);
    runScan(ctx, cancel, j, step, rescan);
  });
  if (!started) {
    // No thread for the job: end it here, so that busy never stays set.
    log.error("scan failed", {{"err", std::string("no thread for the scan job")}});
    cancel();
    endJob(*j, false, faultAnswer(), busy);
  }

  auto until = std::chrono::steady_clock::now() + kRequestWait;
  for (;;) {
    // Waits in slices of 100 ms so that a departed client is noticed soon. The job's end wakes the
    // wait early, and an answer that is ready is sent even if the time is just up.
    if (auto a = j->waitFor(std::chrono::milliseconds(100)) ? j->answer() : std::nullopt) {
      writeScanResult(w, r, *a);
      return;
    }
    if (r.context().done()) return;  // the client went away; the job goes on
    if (std::chrono::steady_clock::now() >= until) {
      writeScanning(w, *j);
      return;
    }
  }
}

// Runs on the job's task with a recorder in place of a connection. Whatever happens in scan(),
// including an exception, it ends in endJob(), which frees the busy flag and wakes the waiting
// request.
void Server::runScan(base::Context ctx, base::CancelFunc cancel, std::shared_ptr<Job> j, ConnectStep step,
                     bool rescan) {
  recorder rec;
  base::DoneRegistration onLife = life.onDone([cancel] { cancel(); });
  std::shared_ptr<vsphere::Session> produced;
  // Notes the session as soon as the step yields one. If scan() throws afterwards, its own pointer
  // is gone, and this is the only way left to log that session out.
  ConnectStep remembering = [&](const base::Context& c) {
    auto s = step(c);
    if (s) produced = *s;
    return s;
  };
  bool ok = false;
  std::optional<std::string> fault;
  try {
    ok = scan(ctx, rec, remembering, rescan);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  onLife.reset();
  if (fault) {
    log.error("scan failed", {{"panic", *fault}, {"stack", std::string("(not available)")}});
    // A session that became the live one is still in use and stays signed in; one that was never
    // published has no other owner to end it.
    if (produced && produced != current().session) (void)produced->Logout(vsphere::cleanupContext(ctx));
    ok = false;
    // The recorder may already hold part of an answer, so it is replaced as a whole.
    rec = faultAnswer();
  }
  cancel();
  endJob(*j, ok, std::move(rec), busy);
}

// Signs in or reuses the session, collects, then publishes. True means the client should get the
// current state; on false the error answer has already been written to w.
bool Server::scan(const base::Context& ctx, ResponseWriter& w, const ConnectStep& step, bool rescan) {
  auto s = step(ctx);
  if (!s) {
    writeConnectError(w, s.error());
    return false;
  }
  std::shared_ptr<vsphere::Session> sess = *s;
  log.info("scanning", {{"server", sess->Server()}, {"user", sess->Username()}});
  auto got = sess->Collect(ctx, log);
  if (!got) {
    const base::Error& err = got.error();
    log.warn("scan failed", {{"server", sess->Server()}, {"err", err}});
    // Only a refresh can meet an expired live session. dropSession() is false when another session
    // has taken its place, and the failure is then reported like any other.
    if (rescan && vsphere::isSessionExpired(err) && dropSession(sess)) {
      writeError(w, 502,
                 "Your vCenter session has expired, so " + sess->Server() +
                     " can't be scanned again. The scan stays open; connect again to refresh it.");
      return false;
    }
    // After a failed connect the new session belongs to nobody and is logged out. After a failed
    // refresh it is normally still the live one and must survive, so the user can try again.
    if (sess != current().session) (void)sess->Logout(vsphere::cleanupContext(ctx));
    writeError(w, 502, friendlyError(err));
    return false;
  }
  if (rescan) {
    if (auto* rs = edition::hook<edition::Rescanner>(edition.ext)) rs->Rescan(ctx);
  }
  auto collected = std::make_shared<const inventory::Inventory>(std::move(got->inventory));
  load(collected, sess);
  // Started after load(), because the file scan is tied to this exact inventory and is discarded
  // once another has replaced it.
  if (got->fileScan) startFileScan(got->fileScan, collected);
  log.info("scan complete", {{"server", sess->Server()},
                             {"vms", static_cast<int64_t>(collected->vms.size())},
                             {"hosts", static_cast<int64_t>(collected->hosts.size())},
                             {"took", std::chrono::round<std::chrono::seconds>(collected->source.duration)}});
  return true;
}

void Server::writeScanResult(ResponseWriter& w, Request& r, const Job::Answer& j) {
  // A successful job stores no body: the state is written afresh for this request. Failures replay
  // the recorded headers, status and text.
  if (j.ok) {
    writeState(w, r);
    return;
  }
  for (const auto& [k, v] : j.header.fields()) w.header().add(k, v);
  w.writeHeader(j.status);
  (void)w.write(j.body);
}

std::shared_ptr<Job> Server::scanJob(const Request& r) {
  auto j = held.job();
  // An id that is missing or belongs to an earlier job gives null, so a late poll never receives a
  // newer job's answer.
  if (j && r.query("id") == j->id) return j;
  return nullptr;
}

void Server::handleScan(ResponseWriter& w, Request& r) {
  auto j = scanJob(r);
  if (!j) {
    writeError(w, 404, "no such scan");
    return;
  }
  if (auto a = j->answer()) {
    writeScanResult(w, r, *a);
    return;
  }
  writeScanning(w, *j);
}

void Server::handleScanCancel(ResponseWriter& w, Request& r) {
  std::shared_ptr<Job> j;
  // With an id, only that very job is cancelled; without one, whichever job is current.
  if (r.query("id")) {
    j = scanJob(r);
  } else {
    j = held.job();
  }
  if (!j || j->done()) {
    writeError(w, 409, "no scan is running");
    return;
  }
  // Cancelling only asks. The job is still winding down, so the reply is 202 and the client learns
  // the outcome by polling.
  j->cancel();
  writeScanning(w, *j);
}

bool Server::dropSession(const std::shared_ptr<vsphere::Session>& s) {
  // Ends the live state only if s is still its session, and logs out only then, so a session
  // signed in meanwhile is left alone.
  if (!held.endLiveIf(s)) return false;
  (void)s->Logout(vsphere::cleanupContext(life));
  return true;
}

void Server::startFileScan(std::shared_ptr<vsphere::FileScan> fs, std::shared_ptr<const inventory::Inventory> from) {
  auto [ctx, cancel] = base::withTimeout(base::Context(), kFileScanLimit);
  // Registers the scan and its cancel function with the live state. A refusal means the listing
  // must not run, so its context is released at once.
  if (!held.startFiles(from, fs->Views(), cancel)) {
    cancel();
    return;
  }
  bool started = tasks.spawn([this, fs = std::move(fs), from, ctx = ctx, cancel = cancel](std::stop_token st) {
      std::stop_callback onStop(st, cancel);
      auto done = fs->Run(ctx, *from);
      if (!done) {
        cancel();
        return;
      }
      auto merged = std::make_shared<const inventory::Inventory>(std::move(*done));
      {
        base::MutexLock b(held.buildLock());
        // A newer load replaced what this scan completes; the build lock
        // keeps it from happening between this check and the publish.
        if (held.snapshot().inv != from) {
          cancel();
          return;
        }
        Built built = build(merged);
        (void)held.publish({merged, std::move(built.shown), std::move(built.rep), std::nullopt, true});
      }
      cancel();
  });
  if (!started) {
    log.error("file scan failed", {{"err", std::string("no thread for the file scan")}});
    cancel();
    // Without a task nobody would ever complete the listing registered by startFiles(), so it is
    // marked failed here.
    held.filesFailed(from);
  }
}

void Server::waitScan(const base::Context& ctx) {
  std::shared_ptr<Job> j = held.job();
  if (!j) return;
  // Polls every 50 ms, because the job's condition variable does not wake when ctx ends.
  while (!ctx.done() && !j->waitFor(std::chrono::milliseconds(50))) {
  }
}

// The order matters: first the live state is told that it is closing, then the end of life cancels
// a running job through its onDone hook, and only then is the job waited for. Waiting before
// cancelling could use up the whole limit.
base::Status Server::Shutdown(const base::Context& ctx) {
  held.beginClosing();
  endLife();
  {
    // The job wait and Close() share one limit of ten seconds, or less if ctx ends sooner. The
    // closer hook and the remaining tasks get the caller's own ctx.
    auto [limited, cancel] = base::withTimeout(ctx, kShutdownWait);
    waitScan(limited);
    Close(limited);
    cancel();
  }
  if (auto* c = edition::hook<edition::Closer>(edition.ext)) c->Close(ctx);
  // What is still running in the background (a file scan, logouts, a job
  // that outlived its wait) is asked to stop and waited for, within ctx.
  (void)tasks.stop(ctx);
  return {};
}

}  // namespace server

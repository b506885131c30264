// Only an edition with an extension builds the host; this build has none.
#include "server/host.h"

#include "base/strings.h"
#include "http/json.h"
#include "server/job.h"
#include "vsphere/open.h"
#include "vsphere/trust.h"

namespace server {

// Carries out an extension's calls through the service's operations and the endpoints' answer
// writers. Calls without a request look up the acting user's workspace anew each time, and a
// failed lookup comes back as null, false or an error, depending on the return type. WriteState
// and ConnectTrusted take the user from their arguments instead. Connect passes the caller's
// fingerprint straight on, whereas ConnectTrusted first checks the input and lets the service
// choose the pin.
base::Result<std::shared_ptr<edition::Session>> HostAdapter::Connect(const base::Context& ctx,
                                                                     const edition::Credentials& c) {
  return vsphere::Open(ctx, api_.service.log(), c.server, c.username, c.password, c.fingerprint);
}

edition::InventoryPtr HostAdapter::DecodeScan(http::ResponseWriter& w, http::Request& r) {
  return decodeScan(api_, w, r);
}

std::string HostAdapter::User() { return std::string(edition::ActingUser()); }

base::Result<std::shared_ptr<Workspace>> HostAdapter::workspace() const {
  return api_.service.workspaceFor(edition::ActingUser());
}

edition::InventoryPtr HostAdapter::Inventory() {
  auto ws = workspace();
  // Null can mean that the workspace lookup failed or that the snapshot has no inventory; the
  // caller cannot tell which.
  return ws ? (*ws)->snapshot().inv : nullptr;
}

std::pair<edition::InventoryPtr, edition::ReportPtr> HostAdapter::Shown() {
  auto ws = workspace();
  if (!ws) return {};
  // Both values come from one snapshot, so the report belongs to the inventory returned with it.
  // Two snapshots could fall on either side of a change.
  auto snap = (*ws)->snapshot();
  return {std::move(snap.shown), std::move(snap.rep)};
}

base::Status HostAdapter::Load(edition::InventoryPtr inv) {
  if (!inv) return base::fail("no inventory to load");
  auto ws = workspace();
  if (!ws) return base::fail(ws.error());
  api_.service.load(**ws, std::move(inv), nullptr);
  return {};
}

base::Logger HostAdapter::Log() { return api_.service.log(); }

// On false the answer has already been written, and the caller must return without writing
// another. True reserves nothing: a scan can start right afterwards, so work that must exclude one
// needs TryBusy.
bool HostAdapter::NotBusy(http::ResponseWriter& w) {
  auto ws = workspace();
  if (!ws) {
    writeFailure(w, ws.error());
    return false;
  }
  if (!(*ws)->busy()) return true;
  writeFailure(w, ErrBusy);
  return false;
}

// Builds the report of the held inventory again (the extension's part of it
// may have changed) and publishes it as a new revision.
bool HostAdapter::Rebuild() {
  auto ws = workspace();
  return ws && api_.service.rebuild(**ws);
}

// When the second value is true, the caller owns the claim and must call the function to give it
// back. When it is false, the function is empty and calling it would throw.
std::pair<std::function<void()>, bool> HostAdapter::TryBusy() {
  auto ws = workspace();
  if (!ws) return {nullptr, false};
  auto claimed = (*ws)->claimScan();
  if (!claimed) return {nullptr, false};
  // The release keeps the workspace whose claim it holds.
  struct Held {
    std::shared_ptr<Workspace> ws;
    ScanClaim claim;
  };
  // std::function needs a callable it can copy, so the moved claim sits behind a shared pointer,
  // and copies of the function release the same claim.
  auto held = std::make_shared<Held>(Held{*ws, std::move(*claimed)});
  return {[held] { held->claim.release(); }, true};
}

void HostAdapter::WriteConnectError(http::ResponseWriter& w, const base::Error& err) {
  writeConnectError(api_.service, w, err);
}

void HostAdapter::WriteError(http::ResponseWriter& w, int status, std::string_view message) {
  http::writeError(w, status, message);
}

void HostAdapter::WriteJSON(http::ResponseWriter& w, int status, const edition::JSONValue& value) {
  http::writeJSON(w, status, value);
}

void HostAdapter::WriteState(http::ResponseWriter& w, http::Request& r) {
  auto ws = api_.service.workspaceFor(r.user);
  if (!ws) return writeFailure(w, ws.error());
  writeState(api_, w, r, **ws);
}

// The checks and the choice of pin of Service::connect, for a session the
// extension keeps (no scan job, no held state).
base::Result<std::shared_ptr<edition::Session>> HostAdapter::ConnectTrusted(const base::Context& ctx,
                                                                            std::string_view user,
                                                                            const edition::Credentials& c,
                                                                            const base::Logger& log) {
  Service& svc = api_.service;
  // The checks down to the workspace lookup all come before Open, so bad input or a server that is
  // not allowed fails before a session is attempted.
  if (auto ok = vsphere::ParseServer(c.server); !ok) return base::fail(edition::inputError(ok.error()));
  auto fp = vsphere::ParseFingerprint(c.fingerprint);
  if (!fp) return base::fail(edition::inputError(fp.error()));
  if (auto st = svc.serverAllowed(c.server); !st) return base::fail(st.error());
  auto key = serverKey(c.server);
  if (!key)
    return base::fail(
        edition::inputError(base::Error("server must be a host name or IP address, optionally with :port")));
  auto ws = svc.workspaceFor(user);
  if (!ws) return base::fail(ws.error());
  // The zero byte keeps the two parts apart: user "ab" with key "c" and user "a" with key "bc"
  // would otherwise give the same string.
  std::string offerKey = std::string(user) + std::string(1, '\0') + *key;
  std::string pin = svc.pinFor(**ws, offerKey, *key, *fp);
  auto s = vsphere::Open(ctx, log, base::trimSpace(c.server), c.username, c.password, pin);
  if (!s) {
    // Files the refused certificate's fingerprint under the same key that pinFor is given above,
    // so the two must stay identical. Other failures leave no offer.
    if (const auto* u = base::as<vsphere::UntrustedCertError>(s.error())) (*ws)->offer(offerKey, u->fingerprint);
    return base::fail(s.error());
  }
  return *s;
}

base::Status HostAdapter::Refresh(const base::Context& ctx) {
  auto ws = workspace();
  if (!ws) return base::fail(ws.error());
  auto job = api_.service.refresh(**ws);
  if (!job) return base::fail(job.error());
  std::shared_ptr<Job> j = *job;
  // Cancelling the context asks the job to stop but does not end the wait below; Refresh still
  // returns once the job has finished. The callback shares ownership of the job.
  base::DoneRegistration stop = ctx.onDone([j] { j->cancel(); });
  // Waits in steps of one second with no overall limit, and the outcome is read after the job
  // reports that it is done.
  while (!j->waitFor(std::chrono::seconds(1))) {
  }
  return j->outcome()->result;
}

}  // namespace server

// The web service as an extension sees it (the edition Host). Only an
// edition with an extension builds one; this build has none.
#include "server/host.h"

#include "vsphere/open.h"

namespace server {

base::Result<std::shared_ptr<edition::Session>> host::Connect(const base::Context& ctx,
                                                               const edition::Credentials& c) {
  return vsphere::Open(ctx, s->log, c.server, c.username, c.password, c.fingerprint);
}

edition::InventoryPtr host::DecodeScan(ResponseWriter& w, Request& r) { return s->decodeScan(w, r); }

edition::InventoryPtr host::Inventory() { return s->held.snapshot().inv; }

std::pair<edition::InventoryPtr, edition::ReportPtr> host::Shown() {
  auto snap = s->held.snapshot();
  return {std::move(snap.shown), std::move(snap.rep)};
}

base::Status host::Load(edition::InventoryPtr inv) {
  if (!inv) return base::fail("no inventory to load");
  s->load(std::move(inv), nullptr);
  return {};
}

base::Logger host::Log() { return s->log; }

bool host::NotBusy(ResponseWriter& w) { return s->notBusy(w); }

// Builds the report of the held inventory again (the extension's part of it
// may have changed) and publishes it as a new revision.
bool host::Rebuild() {
  base::MutexLock b(s->held.buildLock());
  auto inv = s->held.snapshot().inv;
  if (!inv) return false;
  Server::Built built = s->build(inv);
  (void)s->held.publish({std::move(inv), std::move(built.shown), std::move(built.rep), std::nullopt, false});
  return true;
}

std::pair<std::function<void()>, bool> host::TryBusy() {
  bool expected = false;
  if (!s->busy.compare_exchange_strong(expected, true)) return {nullptr, false};
  Server* srv = s;
  return {[srv] { srv->busy.store(false); }, true};
}

void host::WriteConnectError(ResponseWriter& w, const base::Error& err) { s->writeConnectError(w, err); }

void host::WriteError(ResponseWriter& w, int status, std::string_view message) { writeError(w, status, message); }

void host::WriteJSON(ResponseWriter& w, int status, const edition::JSONValue& value) { writeJSON(w, status, value); }

void host::WriteState(ResponseWriter& w, Request& r) { s->writeState(w, r); }

}  // namespace server

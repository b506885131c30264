// The web service as an extension sees it (the edition Host). Only an
// edition with an extension builds one; this build has none.
#include "server/host.h"

namespace server {

base::Result<std::shared_ptr<edition::Session>> host::Connect(const base::Context&, const edition::Credentials&) {
  return base::fail("signing in for an extension is not available in this build");
}

edition::InventoryPtr host::DecodeScan(ResponseWriter& w, Request& r) { return s->decodeScan(w, r); }

edition::InventoryPtr host::Inventory() {
  std::shared_lock lk(s->mu);
  return s->inv;
}

base::Status host::Load(edition::InventoryPtr) {
  return base::fail("loading an inventory for an extension is not available in this build");
}

base::Logger host::Log() { return s->log; }

bool host::NotBusy(ResponseWriter& w) { return s->notBusy(w); }

bool host::Rebuild() { return false; }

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

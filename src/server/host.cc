// Only an edition with an extension builds the host; this build has none.
#include "server/host.h"

#include "http/json.h"
#include "vsphere/open.h"

namespace server {

base::Result<std::shared_ptr<edition::Session>> HostAdapter::Connect(const base::Context& ctx,
                                                                      const edition::Credentials& c) {
  return vsphere::Open(ctx, api_.service.log(), c.server, c.username, c.password, c.fingerprint);
}

edition::InventoryPtr HostAdapter::DecodeScan(http::ResponseWriter& w, http::Request& r) {
  return decodeScan(api_, w, r);
}

edition::InventoryPtr HostAdapter::Inventory() { return workspace().snapshot().inv; }

base::Status HostAdapter::Load(edition::InventoryPtr inv) {
  if (!inv) return base::fail("no inventory to load");
  api_.service.load(workspace(), std::move(inv), nullptr);
  return {};
}

base::Logger HostAdapter::Log() { return api_.service.log(); }

bool HostAdapter::NotBusy(http::ResponseWriter& w) {
  if (!workspace().busy()) return true;
  writeFailure(w, ErrBusy);
  return false;
}

// Builds the report of the held inventory again (the extension's part of it
// may have changed) and publishes it as a new revision.
bool HostAdapter::Rebuild() { return api_.service.rebuild(workspace()); }

std::pair<std::function<void()>, bool> HostAdapter::TryBusy() {
  auto claimed = workspace().claimScan();
  if (!claimed) return {nullptr, false};
  auto claim = std::make_shared<ScanClaim>(std::move(*claimed));
  return {[claim] { claim->release(); }, true};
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

}  // namespace server

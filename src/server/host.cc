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

std::string HostAdapter::User() { return std::string(edition::ActingUser()); }

base::Result<std::shared_ptr<Workspace>> HostAdapter::workspace() const {
  return api_.service.workspaceFor(edition::ActingUser());
}

edition::InventoryPtr HostAdapter::Inventory() {
  auto ws = workspace();
  return ws ? (*ws)->snapshot().inv : nullptr;
}

std::pair<edition::InventoryPtr, edition::ReportPtr> HostAdapter::Shown() {
  auto ws = workspace();
  if (!ws) return {};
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

}  // namespace server

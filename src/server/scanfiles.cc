// Opening scan files, the demo estate, and disconnecting.
#include "server/endpoints.h"

namespace server {

// On failure the error answer is already written when nullptr comes back, so a caller must return
// without writing another.
std::shared_ptr<const inventory::Inventory> decodeScan(const Api& api, http::ResponseWriter& w, http::Request& r) {
  r.limitBody(kScanFileLimit);
  auto got = api.service.decodeScan(r.body());
  if (!got) {
    writeScanError(w, got.error());
    return nullptr;
  }
  return std::move(*got);
}

void handleImport(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  r.limitBody(kScanFileLimit);
  if (auto st = api.service.importScan(ws, r.body()); !st) {
    // A busy workspace is answered apart from the other errors, which go through the scan error
    // answer.
    if (base::is(st.error(), ErrBusy)) return writeFailure(w, st.error());
    return writeScanError(w, st.error());
  }
  writeState(api, w, r, ws);
}

void handleDemo(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  if (auto st = api.service.showDemo(ws); !st) return writeFailure(w, st.error());
  writeState(api, w, r, ws);
}

void handleDisconnect(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  // Disconnecting gets the request's context, unlike the import and demo calls. The state is
  // written only after it succeeds.
  if (auto st = api.service.disconnect(ws, r.context()); !st) return writeFailure(w, st.error());
  writeState(api, w, r, ws);
}

}  // namespace server

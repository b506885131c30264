// Keeping the service alive while a page is open, and quitting it.
#include "server/endpoints.h"

namespace server {

// The token guard has already counted the request as use of the API.
void handlePing(const Api&, http::ResponseWriter& w, http::Request&) { w.writeHeader(204); }

void handleQuit(const Api& api, http::ResponseWriter& w, http::Request&) {
  if (auto st = api.service.mayQuit(); !st) return writeFailure(w, st.error());
  api.service.log().info("quit requested from the browser");
  w.header().set("Content-Length", "0");
  w.writeHeader(202);
  (void)w.flush();
  // The quit action begins shutdown, which waits for this request.
  api.service.quit();
}

}  // namespace server

// The launch-code exchange: the browser the program opened trades its
// one-time code for the access token.
#include "server/jsonbody.h"
#include "server/server.h"

namespace server {

void Server::handleSession(ResponseWriter& w, Request& r) {
  r.bodyDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  std::string boot;
  if (!decodeJSON(w, r, kSessionBodyLimit, [&](const rapidjson::Value& v) { return jsonText(v, "boot", boot); }))
    return;
  auto token = auth.redeem(boot, now());
  if (!token) {
    if (base::is(token.error(), ErrBootUsed))
      log.error(
          "the launch link was redeemed twice; the session token was rotated. If you did not open Glimmerfold "
          "twice, another user on this machine may have tried to take over the session");
    writeError(w, 401, token.error().message());
    return;
  }
  writeJSON(w, 200, [&](base::JSONWriter& jw) { jw.beginObject().field("token", *token).endObject(); });
}

void Server::handleAuthInfo(ResponseWriter& w, Request&) {
  writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().field("edition", edition.name).field("mode", networkMode() ? "login" : "link").endObject();
  });
}

// Local mode has one access token and nothing to sign out of. Network
// sessions are ended by the sign-in state, which this build does not keep:
// without it the token guard admits no network request, so none gets here.
void Server::handleLogout(ResponseWriter& w, Request&) { writeError(w, 404, "no such endpoint"); }

}  // namespace server

// How a browser gets its token: in local mode the launch-code exchange (the
// browser the program opened trades its one-time code for the access
// token); in network mode sign-in and sign-out with an account.
#include <openssl/crypto.h>

#include "http/json.h"
#include "server/endpoints.h"
#include "server/signin.h"

namespace server {

void handleSession(const Api& api, http::ResponseWriter& w, http::Request& r) {
  r.bodyDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  std::string boot;
  if (!http::decodeJSON(w, r, kSessionBodyLimit,
                        [&](const rapidjson::Value& v) { return http::jsonText(v, "boot", boot); }))
    return;
  auto token = api.auth.redeem(boot, api.service.now());
  if (!token) {
    if (base::is(token.error(), ErrBootUsed))
      api.service.log().error(
          "the launch link was redeemed twice; the session token was rotated. If you did not open Glimmerfold "
          "twice, another user on this machine may have tried to take over the session");
    http::writeError(w, 401, token.error().message());
    return;
  }
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) { jw.beginObject().field("token", *token).endObject(); });
}

void handleAuthInfo(const Api& api, http::ResponseWriter& w, http::Request&) {
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject()
        .field("edition", api.service.edition().name)
        .field("mode", api.service.networkMode() ? "login" : "link")
        .endObject();
  });
}

void handleLogin(const Api& api, http::ResponseWriter& w, http::Request& r) {
  r.bodyDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  std::string username, password;
  if (!http::decodeJSON(w, r, kLoginBodyLimit, [&](const rapidjson::Value& v) {
        return http::jsonText(v, "username", username) && http::jsonText(v, "password", password);
      }))
    return;
  auto in = api.logins->login(r.context(), username, password, r.remoteAddr);
  // The password's copy is not kept past the attempt (a wipe the compiler
  // may not drop as a dead store).
  OPENSSL_cleanse(password.data(), password.size());
  if (!in) {
    const LoginRefused* why = base::as<LoginRefused>(in.error());
    const int status = why ? why->status : 503;
    if (why && why->retryAfter > 0) w.header().set("Retry-After", std::to_string(why->retryAfter));
    http::writeError(w, status, in.error().message());
    return;
  }
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().field("token", in->token).field("user", in->user).endObject();
  });
}

// Local mode has one access token and nothing to sign out of; a network
// session, already checked by the token guard, is ended.
void handleLogout(const Api& api, http::ResponseWriter& w, http::Request& r) {
  if (!api.logins) {
    http::writeError(w, 404, "no such endpoint");
    return;
  }
  (void)api.logins->logout(bearer(r.header.get("Authorization")), r.remoteAddr);
  w.writeHeader(204);
}

}  // namespace server

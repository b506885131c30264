/*
 * Registers the HTTP handlers that list, add, rescan and remove a user's servers. Each handler
 * decodes its input, calls the Fleet that fleet() returns for that request, and writes JSON or an
 * error through the host. The host is captured by reference and must outlive the router, while the
 * two callbacks are copied into the handlers.
 */
#include "pro/combine/routes.h"

#include <chrono>

#include "http/json.h"

namespace pro::combine {

namespace {

constexpr int64_t kBodyLimit = 16384;
constexpr auto kSignInLimit = std::chrono::minutes(2);

// The answer to a refusal of the fleet().
void writeRefusal(edition::Host& host, http::ResponseWriter& w, const base::Error& err) {
  // An unknown server is 404; other refusals conflict with the present state and are 409.
  int status = base::is(err, ErrNoServer) ? 404 : 409;
  host.WriteError(w, status, err.message());
}

}  // namespace

void AddRoutes(http::Router& api, edition::Host& host, std::function<Fleet&()> fleet,
               std::function<uint64_t()> report) {
  api.handle("GET /api/vcenters", [&host, fleet, report](http::ResponseWriter& w, http::Request&) {
    host.WriteJSON(w, 200, [&](base::JSONWriter& jw) {
      jw.beginObject().field("report", report()).key("vcenters");
      fleet().WriteState(jw);
      jw.endObject();
    });
  });

  api.handle("POST /api/vcenters", [&host, fleet](http::ResponseWriter& w, http::Request& r) {
    edition::Credentials c;
    bool decoded = http::decodeJSON(w, r, kBodyLimit, [&](const rapidjson::Value& v) {
      return v.IsObject() && http::jsonText(v, "server", c.server) && http::jsonText(v, "username", c.username) &&
             http::jsonText(v, "password", c.password) && http::jsonText(v, "fingerprint", c.fingerprint);
    });
    // Nothing is written here on bad input: decodeJSON was given the response writer for that.
    if (!decoded) return;
    // The sign-in ends with the request or after two minutes, whichever comes first. Cancelling
    // after Add releases the timeout on success and failure alike.
    auto [ctx, cancel] = base::withTimeout(r.context(), kSignInLimit);
    auto id = fleet().Add(ctx, c);
    cancel();
    if (!id) {
      const base::Error& err = id.error();
      // These three are refusals by the fleet itself and become 409. Other errors come from the
      // attempt to connect and get the connect form's answer.
      if (base::is(err, ErrNotLive) || base::is(err, ErrFull) || base::is(err, ErrKnown))
        return writeRefusal(host, w, err);
      return host.WriteConnectError(w, err);
    }
    host.WriteJSON(w, 202, [&](base::JSONWriter& jw) { jw.beginObject().field("id", *id).endObject(); });
  });

  api.handle("POST /api/vcenters/rescan", [&host, fleet](http::ResponseWriter& w, http::Request& r) {
    std::vector<std::string> ids;
    bool decoded = http::decodeJSON(w, r, kBodyLimit, [&](const rapidjson::Value& v) {
      if (!v.IsObject()) return false;
      auto it = v.FindMember("ids");
      // A missing or null "ids" leaves the list empty, the same as "ids": [], which asks for every
      // server.
      if (it == v.MemberEnd() || it->value.IsNull()) return true;
      if (!it->value.IsArray() || it->value.Size() > Fleet::kMaxServers) return false;
      for (const auto& id : it->value.GetArray()) {
        if (!id.IsString()) return false;
        // Built with the explicit length, so a string with a NUL inside is not cut short.
        ids.emplace_back(id.GetString(), id.GetStringLength());
      }
      return true;
    });
    if (!decoded) return;
    auto refresh = fleet().Rescan(ids);
    if (!refresh) return writeRefusal(host, w, refresh.error());
    host.WriteJSON(w, 200, [&](base::JSONWriter& jw) { jw.beginObject().field("refresh", *refresh).endObject(); });
  });

  api.handle("DELETE /api/vcenters/{id}", [&host, fleet](http::ResponseWriter& w, http::Request& r) {
    if (auto st = fleet().Remove(r.pathValue("id")); !st) return writeRefusal(host, w, st.error());
    // Answers with the state after the removal, so the client needs no second request.
    host.WriteJSON(w, 200, [&](base::JSONWriter& jw) { fleet().WriteState(jw); });
  });
}

}  // namespace pro::combine

// The guards every request passes before it reaches an endpoint.
#include <cmath>

#include "base/strings.h"
#include "server/server.h"
#include "server/signin.h"

namespace server {

namespace {

struct HeaderValue {
  std::string_view name;
  std::string_view value;
};

constexpr HeaderValue kSecurityHeaders[] = {
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Embedder-Policy", "require-corp"},
    {"Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()"},
    {"Cache-Control", "no-store"},
};

// Paths whose successful requests are too frequent to be worth a log line.
constexpr std::string_view kQuietPaths[] = {"/api/logs", "/api/ping"};

// skipWaiting lets this worker take over without waiting for old pages to close. On activation it
// unregisters itself first and then reloads the open windows, so that they load without a worker
// in between.
constexpr std::string_view kRemoveWorkerScript =
    "// Glimmerfold has no service worker; this one removes the one found here.\n"
    "self.addEventListener('install', () => self.skipWaiting());\n"
    "self.addEventListener('activate', (event) => {\n"
    "  event.waitUntil((async () => {\n"
    "    await self.registration.unregister();\n"
    "    const windows = await self.clients.matchAll({ type: 'window' });\n"
    "    for (const client of windows) client.navigate(client.url);\n"
    "  })());\n"
    "});\n";

constexpr std::string_view kNotSignedIn = "not signed in: open Glimmerfold with the link printed in its terminal window";
constexpr std::string_view kNetworkNotSignedIn = "not signed in, or your session has ended: sign in again";

}  // namespace

HandlerFunc Server::securityHeaders(HandlerFunc next) {
  // Decided when the handler chain is built, so network must be set before then. A self-signed
  // certificate gets no HSTS, because browsers that hold such a rule give the user no way past a
  // certificate warning.
  bool hsts = network && !network->selfSigned;
  return [next = std::move(next), hsts](ResponseWriter& w, Request& r) {
    Headers& h = w.header();
    if (hsts) h.set("Strict-Transport-Security", "max-age=31536000");
    // Set before next runs, so refusals by the inner guards carry these headers too, and a handler
    // may still replace one, such as Cache-Control.
    for (const HeaderValue& hv : kSecurityHeaders) h.set(hv.name, hv.value);
    next(w, r);
  };
}

HandlerFunc Server::hostCheck(HandlerFunc next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    // A web page whose own host name has been pointed at this machine still sends that name in
    // Host, so it stops here. The host must match an entry of the set as it stands.
    if (!hosts.contains(r.host)) {
      writePlainError(w, 421, "unexpected Host header");
      return;
    }
    next(w, r);
  };
}

HandlerFunc Server::accessLog(HandlerFunc next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    auto start = std::chrono::steady_clock::now();
    // The recorder stands in for the writer so that the status can be read after next returns.
    statusRecorder rec(w);
    next(rec, r);
    bool quiet = false;
    for (std::string_view p : kQuietPaths)
      if (r.path == p) quiet = true;
    // Quiet paths are still logged when they fail: a ping answered 200 is skipped, one answered
    // 401 is logged.
    if (quiet && rec.status() < 400) return;
    auto took = std::chrono::steady_clock::now() - start;
    auto ms = std::chrono::round<std::chrono::milliseconds>(took);
    log.debug("http", {{"method", r.method}, {"path", r.path}, {"status", rec.status()}, {"took", ms}});
  };
}

HandlerFunc Server::removeWorkers(HandlerFunc next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    // Browsers send "Service-Worker: script" when they fetch a worker's script, including update
    // checks. The request is answered whatever its path, since the old worker's script could have
    // had any name.
    if (r.method != "GET" || r.header.get("Service-Worker") != "script") {
      next(w, r);
      return;
    }
    log.info("removing a service worker that another program left on this port", {{"path", r.path}});
    w.header().set("Content-Type", "text/javascript; charset=utf-8");
    // Allows a scope of the whole site even when the script's path lies in a subfolder; without it
    // the browser would refuse the wider scope.
    w.header().set("Service-Worker-Allowed", "/");
    w.header().set("Clear-Site-Data", "\"cache\"");
    w.writeHeader(200);
    (void)w.write(kRemoveWorkerScript);
  };
}

HandlerFunc Server::originGuard(HandlerFunc next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    std::string_view site = r.header.get("Sec-Fetch-Site");
    // Clients other than browsers send neither header, so a missing one passes. "none" is a
    // navigation the user started, such as a typed address. "same-site" is refused, because
    // another port on the same host is the same site but a different origin.
    bool fetchSiteOK = site.empty() || site == "same-origin" || site == "none";
    std::string_view origin = r.header.get("Origin");
    bool originOK = origin.empty() || origins.contains(origin);
    if (!fetchSiteOK || !originOK) {
      writeError(w, 403, "cross-origin request refused");
      return;
    }
    // Any length other than 0 counts as a body. A plain HTML form can't send application/json, and
    // a script on another origin needs a preflight for it. The prefix test lets "application/json;
    // charset=utf-8" through.
    if (r.method != "GET" && r.method != "HEAD" && r.contentLength != 0 &&
        !base::startsWith(r.header.get("Content-Type"), "application/json")) {
      writeError(w, 415, "request body must be application/json");
      return;
    }
    next(w, r);
  };
}

bool Server::validToken(const Request& r) const {
  std::string_view h = r.header.get("Authorization");
  if (!base::startsWith(h, "Bearer ")) return false;
  // Skips the 7 characters of "Bearer ", matched above with its space and in this case only.
  return auth.valid(h.substr(7));
}

HandlerFunc Server::tokenGuard(HandlerFunc next) {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    // With logins set, only a user's session counts and the run's token is not consulted; without
    // it, the run's token decides.
    if (logins) {
      auto user = logins->user(bearer(r.header.get("Authorization")));
      if (!user) {
        w.header().set("Connection", "close");
        writeError(w, 401, kNetworkNotSignedIn);
        return;
      }
      // The request carries the user on to the handlers behind this guard.
      r.user = std::move(*user);
      touch();
      next(w, r);
      return;
    }
    if (!validToken(r)) {
      writeError(w, 401, kNotSignedIn);
      return;
    }
    // Called only after the check has passed, so refused requests don't count as activity.
    touch();
    next(w, r);
  };
}

HandlerFunc Server::getOnly(HandlerFunc next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
      writePlainError(w, 405, "method not allowed");
      return;
    }
    next(w, r);
  };
}

}  // namespace server

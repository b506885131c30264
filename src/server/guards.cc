// The guards every request passes before it reaches an endpoint.
#include <cmath>

#include "base/strings.h"
#include "http/json.h"
#include "server/server.h"
#include "server/signin.h"

namespace server {

namespace {

// Wraps request handlers in checks: each guard takes the next handler and returns a new one that
// either passes the request on or answers it and stops there. Most hold a pointer to the server
// and read its host, origin and login sets as requests arrive, so the server must outlive the
// handlers. The token guard also changes the request, marking it signed in and, with logins,
// naming its user for the endpoints behind it.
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

// skipWaiting lets this script take over without waiting for old pages to close. It unregisters
// before it reloads the windows, so that the reloads reach the server and not a worker.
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

constexpr std::string_view kCrossOrigin = "cross-origin request refused";
constexpr std::string_view kNotSignedIn =
    "not signed in: open Glimmerfold with the link printed in its terminal window";
constexpr std::string_view kNetworkNotSignedIn = "not signed in, or your session has ended: sign in again";

}  // namespace

http::HandlerFunc Server::securityHeaders(http::HandlerFunc next) const {
  return [next = std::move(next), hsts = hsts_](http::ResponseWriter& w, http::Request& r) {
    http::Headers& h = w.header();
    // 31536000 seconds is 365 days. The flag was copied when the handler was wrapped, so a later
    // change to the member has no effect here.
    if (hsts) h.set("Strict-Transport-Security", "max-age=31536000");
    // Set before the handler runs, because a large or flushed answer sends its header while the
    // handler is still working.
    for (const HeaderValue& hv : kSecurityHeaders) h.set(hv.name, hv.value);
    next(w, r);
  };
}

http::HandlerFunc Server::hostCheck(http::HandlerFunc next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // The port is part of the value compared. A page elsewhere whose name is made to resolve to
    // this machine still sends its own name as Host, and is stopped here.
    if (!hosts_.contains(r.host)) {
      http::writePlainError(w, 421, "unexpected Host header");
      return;
    }
    next(w, r);
  };
}

http::HandlerFunc Server::accessLog(http::HandlerFunc next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    auto start = std::chrono::steady_clock::now();
    http::StatusRecorder rec(w);
    next(rec, r);
    bool quiet = false;
    for (std::string_view p : kQuietPaths)
      if (r.path == p) quiet = true;
    // A ping answered 204 is dropped, while one refused with 401 is logged.
    if (quiet && rec.status() < 400) return;
    auto took = std::chrono::steady_clock::now() - start;
    auto ms = std::chrono::round<std::chrono::milliseconds>(took);
    log_.debug("http", {{"method", r.method}, {"path", r.path}, {"status", rec.status()}, {"took", ms}});
  };
}

http::HandlerFunc Server::removeWorkers(http::HandlerFunc next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // Browsers send this header when they fetch a worker script. The path is not checked, since
    // the other program may have kept its script anywhere.
    if (r.method != "GET" || r.header.get("Service-Worker") != "script") {
      next(w, r);
      return;
    }
    log_.info("removing a service worker that another program left on this port", {{"path", r.path}});
    w.header().set("Content-Type", "text/javascript; charset=utf-8");
    // Without this a browser limits a worker's scope to the script's own directory, and a script
    // in a subdirectory could not replace a worker registered for the whole origin.
    w.header().set("Service-Worker-Allowed", "/");
    w.header().set("Clear-Site-Data", "\"cache\"");
    w.writeHeader(200);
    (void)w.write(kRemoveWorkerScript);
  };
}

http::HandlerFunc Server::originGuard(http::HandlerFunc next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::string_view site = r.header.get("Sec-Fetch-Site");
    // A missing header passes, as clients other than browsers send none; "none" means the user
    // opened the address directly. A page on another port of the same host sends "same-site" and
    // is refused.
    bool fetchSiteOK = site.empty() || site == "same-origin" || site == "none";
    std::string_view origin = r.header.get("Origin");
    bool originOK = origin.empty() || origins_.contains(origin);
    if (!fetchSiteOK || !originOK) {
      http::writeError(w, 403, kCrossOrigin);
      return;
    }
    // A chunked body has length -1 and so needs the JSON type too, while a POST without a body
    // passes. Pages elsewhere cannot send that type without a CORS preflight.
    if (r.method != "GET" && r.method != "HEAD" && r.contentLength != 0 &&
        !base::startsWith(r.header.get("Content-Type"), "application/json")) {
      http::writeError(w, 415, "request body must be application/json");
      return;
    }
    next(w, r);
  };
}

http::HandlerFunc Server::loginGuard(http::HandlerFunc next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // A page elsewhere can make a visitor's browser post a sign-in (as plain
    // text, no-cors); counted, its failures would block the visitor's address.
    std::string_view site = r.header.get("Sec-Fetch-Site");
    std::string_view origin = r.header.get("Origin");
    // Stricter than originGuard: "none" is refused, because the page's own script sends the
    // sign-in and no direct navigation does.
    if (!(site.empty() || site == "same-origin") || !(origin.empty() || origins_.contains(origin))) {
      http::writeError(w, 403, kCrossOrigin);
      return;
    }
    if (!base::startsWith(r.header.get("Content-Type"), "application/json")) {
      http::writeError(w, 403, "sign-in must be sent as application/json by Glimmerfold's own page");
      return;
    }
    next(w, r);
  };
}

http::HandlerFunc Server::tokenGuard(http::HandlerFunc next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (logins_) {
      auto user = logins_->user(bearer(r.header.get("Authorization")));
      if (!user) {
        // Ends the connection after the refusal, so a client that is not signed in does not keep
        // holding one of the limited connections.
        w.header().set("Connection", "close");
        http::writeError(w, 401, kNetworkNotSignedIn);
        return;
      }
      r.user = std::move(*user);
      r.markSignedIn();
      // Reached after the login check, so refused requests do not count as use of the service.
      service_->touch();
      next(w, r);
      return;
    }
    if (!validToken(r)) {
      http::writeError(w, 401, kNotSignedIn);
      return;
    }
    r.markSignedIn();
    service_->touch();
    next(w, r);
  };
}

}  // namespace server

// Construction of the Server and its route table.
#include "base/strings.h"
#include "export/deflate_pool.h"
#include "server/files.h"
#include "server/host.h"
#include "server/server.h"
#include "server/signin.h"

namespace server {

namespace {

using Endpoint = void (Server::*)(ResponseWriter&, Request&);

// Each row becomes one wrapped handler in Handler(), which binds the member pointer to this server
// and adds gzip where compressed is set. The xlsx export leaves it off, since that format is
// already a compressed zip archive.
struct APIRoute {
  std::string_view pattern;
  Endpoint handler;
  bool compressed;
};

// The API behind the origin and token guards, in the order of registration.
// Paths not listed fall to the /api/ row and answer 404.
constexpr APIRoute kAPIRoutes[] = {
    {"GET /api/state", &Server::handleState, false},
    {"POST /api/connect", &Server::handleConnect, false},
    {"POST /api/demo", &Server::handleDemo, false},
    {"POST /api/import", &Server::handleImport, false},
    {"POST /api/refresh", &Server::handleRefresh, false},
    {"GET /api/scan", &Server::handleScan, false},
    {"POST /api/scan/cancel", &Server::handleScanCancel, false},
    {"POST /api/disconnect", &Server::handleDisconnect, false},
    {"GET /api/logs", &Server::handleLogs, false},
    {"POST /api/ping", &Server::handlePing, false},
    {"POST /api/quit", &Server::handleQuit, false},
    {"POST /api/logout", &Server::handleLogout, false},
    {"GET /api/prefs", &Server::handlePrefs, false},
    {"POST /api/prefs", &Server::handleSetPrefs, false},
    {"GET /api/overview", &Server::handleOverview, true},
    {"GET /api/views", &Server::handleViews, true},
    {"GET /api/views/{id}", &Server::handleView, true},
    {"GET /api/views/{id}/rows/{n}", &Server::handleRowDetail, true},
    {"GET /api/export/csv/{id}", &Server::handleExportCSV, true},
    {"GET /api/export/xlsx", &Server::handleExportXLSX, false},
    {"GET /api/export/json", &Server::handleExportJSON, true},
};

// The IPv6 address carries its brackets because the constructor appends a port: with 8080 it
// becomes "[::1]:8080".
constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

// The config is taken by value, so the constructor can move pieces out of this copy without
// touching the caller's.
std::shared_ptr<Server> Server::New(Config cfg) { return std::make_shared<Server>(cfg); }

Server::Server(Config& cfg)
    : auth(std::move(cfg.token), (cfg.now ? cfg.now : base::Time::now)(), std::move(cfg.onRotate),
           std::move(cfg.onLate)),
      files(std::move(cfg.files)),
      log(std::move(cfg.log)),
      now(cfg.now ? std::move(cfg.now) : std::function<base::Time()>(base::Time::now)),
      held([this](std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c) {
        freeLater(std::move(a), std::move(b), std::move(c));
      }),
      logs(std::move(cfg.logs)),
      onQuit(std::move(cfg.onQuit)),
      edition{std::move(cfg.editionName), std::move(cfg.ext), ""},
      pins(std::move(cfg.pins)),
      prefs(std::move(cfg.prefs)),
      network(std::move(cfg.network)),
      port(cfg.port) {
  // Background work can watch life; the destructor cancels it through endLife.
  auto [ctx, cancel] = base::withCancel(base::Context());
  life = ctx;
  endLife = cancel;
  touch();
  // This branch returns early, so in network mode a loopback name is accepted only when the
  // configuration lists it.
  if (network) {
    // Network mode keeps no preferences; its hosts are the configured ones.
    prefs.reset();
    // Logins gets the member clock, which falls back to base::Time::now when the config supplied
    // none.
    logins = std::make_shared<Logins>(*network, now, log);
    for (const std::string& h : network->hosts) {
      hosts.insert(h);
      origins.insert("https://" + h);
    }
    if (!network->servers.empty()) {
      // The set is created before any entry is parsed. If no entry yields a key it exists but is
      // empty, which differs from unset, the state when no servers are configured.
      allowed.emplace();
      for (const std::string& entry : network->servers) {
        auto key = serverKey(entry);
        if (!key) continue;
        allowed->insert(*key);
        // The list keeps the trimmed text as configured, while the set holds the derived key; an
        // entry without a key goes into neither.
        allowedList.emplace_back(base::trimSpace(entry));
      }
    }
    return;
  }
  for (std::string_view name : kLoopbackHosts) {
    std::string host = std::string(name) + ":" + std::to_string(port);
    hosts.insert(host);
    origins.insert("http://" + host);
  }
}

Server::~Server() {
  endLife();
  // The executor, destroyed first of all members, stops and joins every
  // background task before what they use goes away.
}

// Builds an inner router for the guarded API and an outer one for sign-in, static files and the
// way into the API. The handlers capture this as a raw pointer, so the server must outlive the
// returned handler.
HandlerFunc Server::Handler() {
  auto api = std::make_shared<Router>();
  for (const APIRoute& r : kAPIRoutes) {
    HandlerFunc h = [this, fn = r.handler](ResponseWriter& w, Request& req) { (this->*fn)(w, req); };
    if (r.compressed) h = gzipped(std::move(h));
    api->handle(r.pattern, std::move(h));
  }
  if (edition.ext) {
    // The extension's routes sit behind the same guards as the program's own.
    if (!hostAdapter) hostAdapter = std::make_shared<host>(this);
    edition.ext->Routes(*api, *hostAdapter);
  }
  api->handle("/api/", [](ResponseWriter& w, Request&) { writeError(w, 404, "no such endpoint"); });

  HandlerFunc apiChain = [api](ResponseWriter& w, Request& r) { api->serve(w, r); };
  if (network && network->guard) apiChain = network->guard(std::move(apiChain));
  // Wrapping runs inside out: a request meets originGuard first, then tokenGuard, then the network
  // guard if there is one, and the API router last.
  apiChain = originGuard(tokenGuard(std::move(apiChain)));

  auto outer = std::make_shared<Router>();
  outer->handle("/api/", std::move(apiChain));
  // This route and the login or session route below sit on the outer router, past the origin and
  // token guards, because a client calls them before it has a token.
  outer->handle("GET /api/auth", [this](ResponseWriter& w, Request& r) { handleAuthInfo(w, r); });
  if (network)
    outer->handle("POST /api/login", [this](ResponseWriter& w, Request& r) { handleLogin(w, r); });
  else
    outer->handle("POST /api/session", [this](ResponseWriter& w, Request& r) { handleSession(w, r); });
  auto fileServer = std::make_shared<FileServer>(files);
  outer->handle("/", getOnly([fileServer](ResponseWriter& w, Request& r) { fileServer->serve(w, r, r.path); }));
  // The constructor resets prefs in network mode, so there the root path falls to the plain file
  // server.
  if (prefs) outer->handle("GET /{$}", [this](ResponseWriter& w, Request& r) { handleIndex(w, r); });
  if (edition.ext) {
    auto assets = std::make_shared<FileServer>(edition.ext->Assets());
    outer->handle("/ext/", getOnly([assets](ResponseWriter& w, Request& r) {
                    // Only "/ext" is cut, keeping the slash: "/ext/app.js" is looked up as
                    // "/app.js".
                    assets->serve(w, r, r.path.substr(std::string_view("/ext").size()));
                  }));
  }

  HandlerFunc h = [outer](ResponseWriter& w, Request& r) { outer->serve(w, r); };
  // Here too the outermost wrapper runs first: securityHeaders, hostCheck, accessLog,
  // removeWorkers, then the outer router.
  return securityHeaders(hostCheck(accessLog(removeWorkers(std::move(h)))));
}

// The status goes out before value produces the body in chunks, so a failure midway can no longer
// change it; the flush result is dropped for that reason.
void writeJSON(ResponseWriter& w, int status, const edition::JSONValue& value) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  base::JSONWriter jw([&w](std::string_view chunk) { return w.write(chunk); });
  value(jw);
  jw.text("\n");
  (void)jw.flush();
}

void writeError(ResponseWriter& w, int status, std::string_view message) {
  writeJSON(w, status, [message](base::JSONWriter& jw) { jw.beginObject().field("error", message).endObject(); });
}

}  // namespace server

// Construction of the Server and its route table.
#include "server/server.h"

#include "base/strings.h"
#include "http/gzip.h"
#include "http/json.h"
#include "http/router.h"
#include "server/endpoints.h"
#include "server/host.h"
#include "server/signin.h"

namespace server {

namespace {

// One row of the API: an endpoint of the service, or of what a user holds
// (the request's workspace is looked up for it).
struct APIRoute {
  std::string_view pattern;
  Endpoint plain;
  WorkspaceEndpoint held;
  bool compressed;
};

// The API behind the origin and token guards, in the order of registration.
// Paths not listed fall to the /api/ row and answer 404.
constexpr APIRoute kAPIRoutes[] = {
    {"GET /api/state", nullptr, &handleState, false},
    {"POST /api/connect", nullptr, &handleConnect, false},
    {"POST /api/demo", nullptr, &handleDemo, false},
    {"POST /api/import", nullptr, &handleImport, false},
    {"POST /api/refresh", nullptr, &handleRefresh, false},
    {"GET /api/scan", nullptr, &handleScan, false},
    {"POST /api/scan/cancel", nullptr, &handleScanCancel, false},
    {"POST /api/disconnect", nullptr, &handleDisconnect, false},
    {"GET /api/logs", &handleLogs, nullptr, false},
    {"POST /api/ping", &handlePing, nullptr, false},
    {"POST /api/quit", &handleQuit, nullptr, false},
    {"POST /api/logout", &handleLogout, nullptr, false},
    {"GET /api/prefs", &handlePrefs, nullptr, false},
    {"POST /api/prefs", &handleSetPrefs, nullptr, false},
    {"GET /api/overview", nullptr, &handleOverview, true},
    {"GET /api/views", nullptr, &handleViews, true},
    {"GET /api/views/{id}", nullptr, &handleView, true},
    {"GET /api/views/{id}/rows/{n}", nullptr, &handleRowDetail, true},
    {"GET /api/export/csv/{id}", nullptr, &handleExportCSV, true},
    {"GET /api/export/xlsx", nullptr, &handleExportXLSX, false},
    {"GET /api/export/json", nullptr, &handleExportJSON, true},
};

constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "[::1]"};

// The HTTP server's limits for a service open to the network: one host may
// not take every connection, nor keep them by sending a request now and
// then without signing in.
constexpr size_t kConnectionsPerAddress = 32;
constexpr auto kAnonymousTimeout = std::chrono::seconds(5);

Service::Config serviceConfig(Server::Config& cfg, std::function<bool(std::string_view)> signedIn) {
  Service::Config sc;
  sc.log = cfg.log;
  sc.now = cfg.now;
  sc.logs = std::move(cfg.logs);
  sc.onQuit = std::move(cfg.onQuit);
  sc.edition = edition::Edition{std::move(cfg.editionName), std::move(cfg.ext), ""};
  sc.pins = std::move(cfg.pins);
  if (cfg.network) {
    // Network mode keeps no preferences.
    sc.network = true;
    sc.servers = cfg.network->servers;
    sc.maxWorkspaces = cfg.network->maxWorkspaces > 0 ? static_cast<size_t>(cfg.network->maxWorkspaces) : 0;
    sc.signedIn = std::move(signedIn);
    sc.unlistedConnectWait = cfg.network->unlistedConnectWait;
  } else {
    sc.prefs = std::move(cfg.prefs);
  }
  return sc;
}

}  // namespace

std::shared_ptr<Server> Server::New(Config cfg) { return std::make_shared<Server>(cfg); }

Server::Server(Config& cfg)
    : log_(cfg.log),
      auth_(std::move(cfg.token), (cfg.now ? cfg.now : base::Time::now)(), std::move(cfg.onRotate),
            std::move(cfg.onLate)),
      files_(std::move(cfg.files)),
      hsts_(cfg.network && !cfg.network->selfSigned),
      networkGuard_(cfg.network ? cfg.network->guard : nullptr),
      service_(std::make_unique<Service>(
          serviceConfig(cfg, [this](std::string_view user) { return logins_ && logins_->signedIn(user); }))),
      api_(std::make_unique<Api>(Api{*service_, auth_, nullptr, false})) {
  if (cfg.network) {
    // A user's workspace goes with the user's last session.
    logins_ = std::make_unique<Logins>(*cfg.network, cfg.now, log_,
                                       [svc = service_.get()](const std::string& user) { svc->release(user); });
    api_->logins = logins_.get();
    api_->listUsers = cfg.network->listUsers;
    // The accepted hosts are the configured ones.
    for (const std::string& h : cfg.network->hosts) {
      hosts_.insert(h);
      origins_.insert("https://" + h);
    }
    return;
  }
  for (std::string_view name : kLoopbackHosts) {
    std::string host = std::string(name) + ":" + std::to_string(cfg.port);
    hosts_.insert(host);
    origins_.insert("http://" + host);
  }
}

Server::~Server() = default;

http::HandlerFunc Server::Handler() {
  auto api = std::make_shared<http::Router>();
  for (const APIRoute& r : kAPIRoutes) {
    http::HandlerFunc h;
    if (r.held) {
      h = [a = api_.get(), fn = r.held](http::ResponseWriter& w, http::Request& req) {
        auto ws = a->service.workspaceFor(req.user);
        if (!ws) return writeFailure(w, ws.error());
        fn(*a, w, req, **ws);
      };
    } else {
      h = [a = api_.get(), fn = r.plain](http::ResponseWriter& w, http::Request& req) { fn(*a, w, req); };
    }
    if (r.compressed) h = http::gzipped(std::move(h));
    api->handle(r.pattern, std::move(h));
  }
  const edition::Edition& ed = service_->edition();
  if (ed.ext) {
    // The extension's routes sit behind the same guards as the program's own.
    if (!host_) host_ = std::make_unique<HostAdapter>(*api_);
    ed.ext->Routes(*api, *host_);
  }
  api->handle("/api/", [](http::ResponseWriter& w, http::Request&) { http::writeError(w, 404, "no such endpoint"); });

  // Every API request acts for its user: the edition's hooks it calls, the
  // extension's own routes and the host's operations tell whose workspace
  // they serve by that (edition::ActingUser).
  http::HandlerFunc apiChain = [api](http::ResponseWriter& w, http::Request& r) {
    edition::ActingAs acting(r.user);
    api->serve(w, r);
  };
  if (networkGuard_) apiChain = networkGuard_(std::move(apiChain));
  apiChain = originGuard(tokenGuard(std::move(apiChain)));

  auto outer = std::make_shared<http::Router>();
  const Api* a = api_.get();
  outer->handle("/api/", std::move(apiChain));
  outer->handle("GET /api/auth", [a](http::ResponseWriter& w, http::Request& r) { handleAuthInfo(*a, w, r); });
  if (logins_)
    outer->handle("POST /api/login",
                  loginGuard([a](http::ResponseWriter& w, http::Request& r) { handleLogin(*a, w, r); }));
  else
    outer->handle("POST /api/session", [a](http::ResponseWriter& w, http::Request& r) { handleSession(*a, w, r); });
  auto fileServer = std::make_shared<http::FileServer>(files_);
  outer->handle(
      "/", http::getOnly([fileServer](http::ResponseWriter& w, http::Request& r) { fileServer->serve(w, r, r.path); }));
  if (service_->keepsPrefs())
    outer->handle("GET /{$}", [a, files = files_](http::ResponseWriter& w, http::Request& r) {
      handleIndex(*a, files.get(), w, r);
    });
  if (ed.ext) {
    auto assets = std::make_shared<http::FileServer>(ed.ext->Assets());
    outer->handle("/ext/", http::getOnly([assets](http::ResponseWriter& w, http::Request& r) {
                    assets->serve(w, r, r.path.substr(std::string_view("/ext").size()));
                  }));
  }

  http::HandlerFunc h = [outer](http::ResponseWriter& w, http::Request& r) { outer->serve(w, r); };
  return securityHeaders(hostCheck(accessLog(removeWorkers(std::move(h)))));
}

http::Config Server::httpConfig() const {
  http::Config c;
  if (!logins_) return c;
  c.maxConnectionsPerAddress = kConnectionsPerAddress;
  c.anonymousTimeout = kAnonymousTimeout;
  c.closeIdleForNew = true;
  return c;
}

bool Server::validToken(const http::Request& r) const {
  std::string_view h = r.header.get("Authorization");
  if (!base::startsWith(h, "Bearer ")) return false;
  return auth_.valid(h.substr(7));
}

}  // namespace server

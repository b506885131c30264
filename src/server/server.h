// The web service as the program starts it: the service (server/service.h)
// behind the browser client's JSON API and files. The Server decides who
// may ask (the accepted Host and Origin values, the access token of local
// mode or the sign-in of network mode), builds the complete request handler
// with its guards and routes, and offers the service to an edition's
// routes. Endpoints (server/endpoints.h) turn the service's answers into
// HTTP answers.
//
// Locks: the access token (server/auth.h) and the sign-in state
// (server/signin.h) each have their own, taken alone, never while a lock
// of the service or a workspace is held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/time.h"
#include "edition/edition.h"
#include "edition/hooks.h"
#include "http/files.h"
#include "http/http.h"
#include "logbuf/logbuf.h"
#include "server/auth.h"
#include "server/service.h"
#include "store/pins.h"
#include "store/prefs.h"

namespace server {

class Logins;
class HostAdapter;
struct Api;

// The text of the Content-Security-Policy header.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

class Server : public std::enable_shared_from_this<Server> {
 public:
  // What New needs; every member may be left empty.
  struct Config {
    int port = 0;
    std::string token;  // empty: a new random one
    std::shared_ptr<const http::FileTree> files;
    base::Logger log;
    std::function<base::Time()> now;  // empty: the system clock
    Auth::RotateFunc onRotate;
    Auth::LateFunc onLate;
    std::shared_ptr<logbuf::Buffer> logs;
    std::function<void()> onQuit;
    std::string editionName;
    std::shared_ptr<edition::Extension> ext;
    std::optional<edition::NetworkConfig> network;
    std::shared_ptr<store::PinStore> pins;
    std::shared_ptr<store::PrefsStore> prefs;
  };

  static std::shared_ptr<Server> New(Config cfg);
  explicit Server(Config& cfg);  // use New
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The complete request handler (built once, by the caller of New).
  http::HandlerFunc Handler();

  // The HTTP server's limits for this service: in network mode a share of
  // the connections per address, a short time for connections not signed
  // in, and idle connections closed for new ones; local mode's defaults
  // otherwise.
  http::Config httpConfig() const;

  std::string Token() const { return auth_.token(); }
  std::string BootCode() const { return auth_.boot(); }
  // Whether the request's Authorization header carries the current token.
  bool validToken(const http::Request& r) const;

  Service& service() { return *service_; }

 private:
  // --- guards, outermost first (guards.cc) ---
  http::HandlerFunc securityHeaders(http::HandlerFunc next) const;
  http::HandlerFunc hostCheck(http::HandlerFunc next) const;
  http::HandlerFunc accessLog(http::HandlerFunc next) const;
  http::HandlerFunc removeWorkers(http::HandlerFunc next) const;
  http::HandlerFunc originGuard(http::HandlerFunc next) const;
  http::HandlerFunc tokenGuard(http::HandlerFunc next);
  // Sign-in comes only from the service's own page: a JSON body and the
  // service's own origin; anything else is refused before it is counted.
  http::HandlerFunc loginGuard(http::HandlerFunc next) const;

  const base::Logger log_;
  Auth auth_;
  std::unique_ptr<Logins> logins_;  // network mode only
  std::set<std::string, std::less<>> hosts_;
  std::set<std::string, std::less<>> origins_;
  const std::shared_ptr<const http::FileTree> files_;  // the client's files
  const bool hsts_;
  std::function<edition::HTTPHandler(edition::HTTPHandler)> networkGuard_;
  const std::unique_ptr<Service> service_;
  const std::unique_ptr<Api> api_;
  std::unique_ptr<HostAdapter> host_;  // built with the handler when an extension is present
};

}  // namespace server

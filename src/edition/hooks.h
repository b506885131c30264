// The edition hooks that face HTTP: an extension's API routes and files
// (and so the whole Extension), the web service as offered to those routes
// (Host), and network mode. They name the HTTP layer's request, response,
// router and file-tree types (src/http, below every library that includes
// this header); edition.h, which the libraries below the web service
// include, names nothing of HTTP.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "edition/edition.h"
#include "http/files.h"
#include "http/http.h"
#include "http/json.h"
#include "http/router.h"

namespace edition {

// A request handler of the web service.
using HTTPHandler = http::HandlerFunc;
// Writes one JSON value.
using JSONValue = http::JSONValue;
// A read-only file tree (an extension's assets) and one of its files.
using FileTree = http::FileTree;
using File = http::File;

// The web service as offered to an extension's routes. The operations
// that take no request (Inventory, Load, NotBusy, Rebuild, TryBusy) act on
// the workspace of the acting user (edition::ActingUser, which User also
// gives): in a route, the signed-in user of the request. In network mode
// there is no workspace without an acting user (or past the configured
// number of workspaces): Inventory gives nullptr, Load fails, NotBusy
// answers the refusal, Rebuild and TryBusy say no.
class Host {
 public:
  virtual ~Host() = default;
  // The user the operations act for; empty in local mode.
  virtual std::string User() = 0;
  virtual base::Result<std::shared_ptr<Session>> Connect(const base::Context& ctx, const Credentials& c) = 0;
  // On failure the answer has been written and the result is nullptr.
  virtual InventoryPtr DecodeScan(http::ResponseWriter& w, http::Request& r) = 0;
  virtual InventoryPtr Inventory() = 0;
  // The shown inventory and its report as served (merged and augmented);
  // both null when nothing is loaded.
  virtual std::pair<InventoryPtr, ReportPtr> Shown() = 0;
  virtual base::Status Load(InventoryPtr inv) = 0;
  virtual base::Logger Log() = 0;
  // Answers 409 and false when a scan runs.
  virtual bool NotBusy(http::ResponseWriter& w) = 0;
  virtual bool Rebuild() = 0;
  // The release function and true when the busy flag was claimed.
  virtual std::pair<std::function<void()>, bool> TryBusy() = 0;
  virtual void WriteConnectError(http::ResponseWriter& w, const base::Error& err) = 0;
  virtual void WriteError(http::ResponseWriter& w, int status, std::string_view message) = 0;
  virtual void WriteJSON(http::ResponseWriter& w, int status, const JSONValue& value) = 0;
  virtual void WriteState(http::ResponseWriter& w, http::Request& r) = 0;
  // Signs in to one more server the way POST /api/connect does for the
  // signed-in user (empty in local mode): bad input is an InputError, a
  // server outside the permitted ones is refused, a fingerprint counts only
  // when it is the one just shown to that user for that server (it is then
  // trusted and stored; otherwise the stored pin applies), and the
  // fingerprint of a certificate that is not trusted is offered to the user
  // for confirmation. The session logs to log.
  virtual base::Result<std::shared_ptr<Session>> ConnectTrusted(const base::Context& ctx, std::string_view user,
                                                                const Credentials& c, const base::Logger& log) = 0;
  // Scans the live connection again as POST /api/refresh does and waits
  // for the scan to end (cancelling it when ctx ends first): its outcome,
  // or why none started (no live connection, a scan already running).
  virtual base::Status Refresh(const base::Context& ctx) = 0;
};

// The certificate chain and private key, both PEM, a TLS listener serves with.
struct TLSIdentity {
  std::string certificatePEM;
  std::string privateKeyPEM;
};

// The settings of network mode.
struct NetworkConfig {
  int listener = -1;  // listening socket to serve on (owned by the configuration)
  // The listener's security: TLS with this identity, or none for plain HTTP
  // (a proxy in front then provides it).
  std::optional<TLSIdentity> tls;
  std::string url;
  std::vector<std::string> hosts;
  std::function<base::Status(const base::Context&, std::string_view username, std::string_view password)> authenticate;
  std::function<std::pair<std::string, bool>(std::string_view username)> stamp;
  bool selfSigned = false;
  std::vector<std::string> servers;
  base::Duration sessionTTL{0};
  base::Duration idleTTL{0};
  std::function<HTTPHandler(HTTPHandler)> guard;
  // Workspaces (one per signed-in user who uses the service) held at once;
  // past it a user with none is answered 503. Zero or less: 20.
  int maxWorkspaces = 0;
  // Whether the state lists everyone signed in (users); otherwise it lists
  // only the user who asks.
  bool listUsers = false;
  // How long a connection to a server takes to fail when no permitted
  // servers are configured: every failure waits out the same time and says
  // the same sentence, so that connect cannot map what answers behind the
  // service. Zero or less: 10 seconds.
  base::Duration unlistedConnectWait{0};
};

// The interface every extension implements: the domain operations of
// DomainHooks, and the files it serves under /ext/ and the routes it adds
// to the API.
class Extension : public DomainHooks {
 public:
  virtual std::shared_ptr<const FileTree> Assets() = 0;
  virtual void Routes(http::Router& api, Host& host) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual base::Result<std::optional<NetworkConfig>> NetworkMode(const base::Logger& log) = 0;
};

}  // namespace edition

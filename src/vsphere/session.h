// A signed-in vSphere session and what it offers: the collection of the
// whole estate (Collect) and the background listing of datastore files that
// follows it (FileScan). Every operation is read-only on the server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "inventory/inventory.h"
#include "vsphere/soap.h"

namespace vsphere {

// "the vCenter session has expired"
extern const base::Sentinel ErrSessionExpired;
// Marks an error made by sessionExpired(); find it with isSessionExpired.
struct SessionExpired {};
bool isSessionExpired(const base::Error& err);

// When err contains a NotAuthenticated fault: "the vCenter session has
// expired: <err>", recognisable both as expired and as the fault.
base::Error sessionExpired(base::Error err);
// Replaces an HTTP request error by "Post: <cause>" (the URL is dropped).
base::Error redact(base::Error err);

struct About {
  std::string fullName, version, build, apiVersion, apiType, instanceUuid;
};

struct ServiceContent {
  MoRef rootFolder, propertyCollector, viewManager, sessionManager, licenseManager;
  About about;
};

class FileScan;

// What Collect hands back: the inventory and, when there are datastores to
// list, the file scan to run afterwards.
struct Collected {
  inventory::Inventory inventory;
  std::shared_ptr<FileScan> fileScan;  // null when nothing can be listed
};

// Settings tests change; the defaults are the product's.
struct ConnectOptions {
  std::string caFile;  // replaces the system trust store
  std::chrono::milliseconds keepAliveEvery = std::chrono::minutes(5);
  std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(60);
  int pageSize = 500;                                 // maxObjects of paged reads
  std::function<void(const std::string&)> onRequest;  // see ClientOptions
  std::function<void()> onKeepAliveEnd;               // once the keep-alive task has stopped, on its thread
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& Server() const { return server_; }
  const std::string& Username() const { return username_; }
  const ServiceContent& content() const { return content_; }
  Client& client() const { return *client_; }
  const ConnectOptions& options() const { return opts_; }

  // Reads the whole estate. Cancellation of ctx stops it; no partial
  // inventory is returned with an error.
  base::Result<Collected> Collect(const base::Context& ctx, const base::Logger& log);

  // Stops the keep-alive, then ends the session on the server.
  base::Status Logout(const base::Context& ctx);

  // Whether the keep-alive task still runs (it stops for good on an expired
  // session and at logout).
  bool keepAliveRunning() const;

 private:
  friend base::Result<std::shared_ptr<Session>> connectSession(const base::Context&, std::string_view, std::string_view,
                                                               std::string_view, std::string_view,
                                                               const ConnectOptions&);
  Session() = default;
  void startKeepAlive();
  void stopKeepAlive();

  std::shared_ptr<Client> client_;
  ServiceContent content_;
  std::string server_;
  std::string username_;
  ConnectOptions opts_;
  base::CancelFunc stopKeepAlive_;
  base::Context keepAliveCtx_;
  std::thread keepAlive_;
  std::atomic<bool> keepAliveOn_{false};
  std::mutex stopMu_;
};

// Signs in. The pin is the fingerprint held for this server (any form
// ParseFingerprint accepts) or "". A certificate that neither the system nor
// the pin vouches for fails with an UntrustedCertError in the chain.
base::Result<std::shared_ptr<Session>> Connect(const base::Context& ctx, std::string_view server,
                                               std::string_view username, std::string_view password,
                                               std::string_view pin, const ConnectOptions& opts = {});

// A context with ctx's values but not its cancellation, limited to 10 seconds:
// clean-up calls still run after a scan was cancelled, and cannot hang.
base::Context cleanupContext(const base::Context& ctx);

// Reads the service content (no session needed).
base::Result<ServiceContent> retrieveServiceContent(const base::Context& ctx, Client& c);

}  // namespace vsphere

// The hooks through which an edition extends the program. An Edition is a
// name and, optionally, an Extension. Every optional interface (Flagger,
// Commander, Network, ...) is asked of the extension with dynamic_cast where
// it is needed; an extension that does not implement one behaves as if the
// hook were absent. This build has no extension: every call site below must
// work with ext == nullptr.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time.h"

namespace inventory {
struct Inventory;
}
namespace report {
class Report;
}
namespace server {
class Request;
class ResponseWriter;
class Router;
}  // namespace server
namespace app {
class FlagSet;
}

namespace edition {

using InventoryPtr = std::shared_ptr<const inventory::Inventory>;
using ReportPtr = std::shared_ptr<const report::Report>;
// A request handler of the web service.
using HTTPHandler = std::function<void(server::ResponseWriter&, server::Request&)>;
// Writes one JSON value.
using JSONValue = std::function<void(base::JSONWriter&)>;

// One file of a read-only file tree.
struct File {
  std::string_view name;         // path inside the tree, no leading slash
  std::string_view contentType;  // empty: derived from the name
  std::string_view data;
  std::string_view etag;  // quoted entity tag, or empty
};

// A read-only tree of files (the client's files, an extension's assets).
class FileTree {
 public:
  virtual ~FileTree() = default;
  // The file at path ("index.html", "ext/a.js"), or nullptr.
  virtual const File* Open(std::string_view path) const = 0;
};

struct Credentials {
  std::string server;
  std::string username;
  std::string password;
  std::string fingerprint;
};

// A signed-in vSphere connection as offered to extensions.
class Session {
 public:
  virtual ~Session() = default;
  virtual base::Status Logout(const base::Context& ctx) = 0;
  struct ScanResult {
    InventoryPtr inventory;
    // Completes a given inventory with the datastore file listing.
    std::function<InventoryPtr(const base::Context&, InventoryPtr)> completeFiles;
  };
  virtual base::Result<ScanResult> Scan(const base::Context& ctx) = 0;
  virtual std::string Server() const = 0;
};

// Marks a failure caused by the user's input (answered 400 with its text).
struct InputError {
  base::Error err;
};
// An error whose text is err's and which carries the InputError payload.
inline base::Error inputError(base::Error err) {
  std::string text = err.message();
  return base::Error::typed(InputError{err}, std::move(text), err);
}

struct Tools {
  std::function<base::Result<std::shared_ptr<Session>>(const base::Context&, const Credentials&)> Connect;
  base::Logger Log;
};

struct Command {
  std::string Name;
  std::string Summary;
  std::function<int(const base::Context&, Tools&, const std::vector<std::string>& args, std::FILE* out,
                    std::FILE* err)>
      Run;
};

// The web service as offered to an extension's routes.
class Host {
 public:
  virtual ~Host() = default;
  virtual base::Result<std::shared_ptr<Session>> Connect(const base::Context& ctx, const Credentials& c) = 0;
  // On failure the answer has been written and the result is nullptr.
  virtual InventoryPtr DecodeScan(server::ResponseWriter& w, server::Request& r) = 0;
  virtual InventoryPtr Inventory() = 0;
  virtual base::Status Load(InventoryPtr inv) = 0;
  virtual base::Logger Log() = 0;
  // Answers 409 and false when a scan runs.
  virtual bool NotBusy(server::ResponseWriter& w) = 0;
  virtual bool Rebuild() = 0;
  // The release function and true when the busy flag was claimed.
  virtual std::pair<std::function<void()>, bool> TryBusy() = 0;
  virtual void WriteConnectError(server::ResponseWriter& w, const base::Error& err) = 0;
  virtual void WriteError(server::ResponseWriter& w, int status, std::string_view message) = 0;
  virtual void WriteJSON(server::ResponseWriter& w, int status, const JSONValue& value) = 0;
  virtual void WriteState(server::ResponseWriter& w, server::Request& r) = 0;
};

// The settings of network mode.
struct NetworkConfig {
  int listener = -1;  // listening socket to serve on (owned by the configuration)
  std::string url;
  std::vector<std::string> hosts;
  std::function<base::Status(const base::Context&, std::string_view username, std::string_view password)>
      authenticate;
  std::function<std::pair<std::string, bool>(std::string_view username)> stamp;
  bool selfSigned = false;
  std::vector<std::string> servers;
  base::Duration sessionTTL{0};
  base::Duration idleTTL{0};
  std::function<HTTPHandler(HTTPHandler)> guard;
};

class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::shared_ptr<const FileTree> Assets() = 0;
  // Called after every report build, before the report is published.
  virtual void Augment(report::Report& rep, const inventory::Inventory& inv) = 0;
  virtual void Reset() = 0;
  virtual void Routes(server::Router& api, Host& host) = 0;
  virtual std::vector<std::string> Scripts() = 0;
  // The state's ext member as JSON text; empty for none.
  virtual std::string State() = 0;
};

class Flagger {
 public:
  virtual ~Flagger() = default;
  virtual void Flags(app::FlagSet& flags) = 0;
};

class Commander {
 public:
  virtual ~Commander() = default;
  virtual std::vector<Command> Commands() = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual base::Result<std::optional<NetworkConfig>> NetworkMode(const base::Logger& log) = 0;
};

class Combiner {
 public:
  virtual ~Combiner() = default;
  // The inventory to show, or nullptr for the given one.
  virtual InventoryPtr Combine(InventoryPtr inv) = 0;
};

class ReportCombiner : public Combiner {
 public:
  virtual std::shared_ptr<report::Report> CombinedReport(InventoryPtr shown, base::Time at) = 0;
};

class Rescanner {
 public:
  virtual ~Rescanner() = default;
  virtual void Rescan(const base::Context& ctx) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close(const base::Context& ctx) = 0;
};

class KeepAliver {
 public:
  virtual ~KeepAliver() = default;
  virtual bool KeepRunning() = 0;
};

struct Edition {
  std::string name;                // "Free" in this build
  std::shared_ptr<Extension> ext;  // none in this build
};

// The optional hook I of ext, or nullptr.
template <class I>
I* hook(const std::shared_ptr<Extension>& ext) {
  return ext ? dynamic_cast<I*>(ext.get()) : nullptr;
}

}  // namespace edition

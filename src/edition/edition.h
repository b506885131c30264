// The domain hooks through which an edition extends the program: combining
// scans, adding to the report, resetting, rescanning, closing, keeping the
// program running, commands. An Edition is a name and, optionally, an
// Extension. Every optional interface (Combiner, Closer, ...) is asked of the
// extension with dynamic_cast where it is needed (hook, which therefore needs
// the whole Extension of edition/hooks.h); an extension that does not
// implement one behaves as if the hook were absent. This build has no
// extension: every call site must work with ext == nullptr.
//
// The hooks that face HTTP (API routes, files under /ext/, the web service
// as Host, network mode) are in edition/hooks.h, and the edition's flags
// with the flag set in app/flags.h, so that this header and the libraries
// below the web service that use it name nothing above them.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"

namespace inventory {
struct Inventory;
}
namespace report {
class Report;
}

namespace edition {

using InventoryPtr = std::shared_ptr<const inventory::Inventory>;
using ReportPtr = std::shared_ptr<const report::Report>;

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
  std::function<int(const base::Context&, Tools&, const std::vector<std::string>& args, std::FILE* out, std::FILE* err)>
      Run;
};

// The user whose workspace the current call acts for. In network mode the
// web service holds a workspace for each signed-in user (what they opened,
// its report, their live session and scan), and the hooks that name no
// user (Augment, Reset, Combine, CombinedReport, Rescan, State, and the
// Host operations without a request) tell it by this: the web service sets
// it around every call of those hooks and around every API request, the
// extension's routes included, on the thread that makes the call. Empty in
// local mode, which has one workspace and no users, and outside those calls
// (on a thread of the extension's own, say).
std::string_view ActingUser();

// Makes user the ActingUser of this thread while the scope lasts (the web
// service's side of it); scopes nest.
class ActingAs {
 public:
  explicit ActingAs(std::string user);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

 private:
  const std::string user_;
  const std::string* const previous_;
};

// The operations of every Extension that do not face HTTP. Extension itself
// (edition/hooks.h) adds Assets and Routes; Scripts and State are plain texts
// the web service passes on to the client. Each call acts for the workspace
// of ActingUser().
class DomainHooks {
 public:
  virtual ~DomainHooks() = default;
  // Called after every report build, before the report is published.
  virtual void Augment(report::Report& rep, const inventory::Inventory& inv) = 0;
  virtual void Reset() = 0;
  virtual std::vector<std::string> Scripts() = 0;
  // The state's ext member as JSON text; empty for none.
  virtual std::string State() = 0;
};

class Commander {
 public:
  virtual ~Commander() = default;
  virtual std::vector<Command> Commands() = 0;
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

// Told of the inventory every report is built from (the shown one), after
// the build, with ownership: Augment sees the inventory only for the call,
// and an extension that works on it later (keeping it in a history) holds
// it from here.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual void Shown(InventoryPtr shown) = 0;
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

class Extension;  // edition/hooks.h

struct Edition {
  std::string name;                // "Free" in this build
  std::shared_ptr<Extension> ext;  // none in this build
  // The program's command name when it is not "glimmerfold": the usage then
  // names it and the edition ("Usage: glimmerfold-pro ...", "Starts
  // Glimmerfold Pro ...").
  std::string program;
};

// The optional hook I of ext, or nullptr.
template <class I>
I* hook(const std::shared_ptr<Extension>& ext) {
  return ext ? dynamic_cast<I*>(ext.get()) : nullptr;
}

}  // namespace edition

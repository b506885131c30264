// Glimmerfold Pro: the edition's extension. It serves the Pro browser
// modules under /ext/ and gathers the hooks, routes and commands of the Pro
// pieces (history, compare, several vCenters in one report, schedules, the
// PDF report, the team server, ...), each a library of its own beside this
// file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "edition/edition.h"
#include "edition/hooks.h"
#include "pro/pdf/command.h"

namespace history {
class Histories;
class Service;
}  // namespace history
namespace team {
class TeamServer;
}

namespace pro {

namespace combine {
class Fleet;
}
namespace schedule {
class Schedules;
}

// The edition's name, as the version line, the usage and the page show it.
inline constexpr std::string_view kEditionName = "Pro";
inline constexpr std::string_view kProgram = "glimmerfold-pro";

class Extension : public edition::Extension,
                  public edition::Commander,
                  public edition::ReportCombiner,
                  public edition::Rescanner,
                  public edition::KeepAliver,
                  public edition::Watcher,
                  public edition::Closer,
                  public edition::Network,
                  public std::enable_shared_from_this<Extension> {
 public:
  Extension();
  ~Extension() override;

  // edition::Extension
  std::shared_ptr<const edition::FileTree> Assets() override;
  // Numbers every report (the client asks whether the one it shows is
  // still the shown one); an opened merged scan's is made server by server.
  void Augment(report::Report& rep, const inventory::Inventory& inv) override;
  void Reset() override;
  void Routes(http::Router& api, edition::Host& host) override;
  std::vector<std::string> Scripts() override;
  std::string State() override;

  // edition::Commander
  std::vector<edition::Command> Commands() override;
  // edition::Combiner, ReportCombiner: the vCenters of the report.
  edition::InventoryPtr Combine(edition::InventoryPtr inv) override;
  std::shared_ptr<report::Report> CombinedReport(edition::InventoryPtr shown, base::Time at) override;
  // edition::Rescanner: a refresh of the live connection scans every
  // vCenter of the report.
  void Rescan(const base::Context& ctx) override;
  // edition::KeepAliver: while a schedule is active.
  bool KeepRunning() override;
  // edition::Watcher: keeps every report the user loads in the history.
  void Shown(edition::InventoryPtr shown) override;
  // edition::Closer: the schedules stop, the added vCenters' sessions are
  // logged out, the history's pending saves are finished.
  void Close(const base::Context& ctx) override;

  // edition::Network: the team server, when its "serve" command runs.
  base::Result<std::optional<edition::NetworkConfig>> NetworkMode(const base::Logger& log) override;

 private:
  pdf::Setup pdfSetup();
  // The number Augment gave the report shown now; 0 for none.
  uint64_t shownReport() EXCLUDES(reportsMu_);
  // The vCenters of the acting user's report (each user of a team server
  // has a live connection of their own, so servers of their own), made on
  // first use.
  combine::Fleet& fleet() EXCLUDES(fleetsMu_);
  combine::Fleet& fleetOf(const std::string& user) EXCLUDES(fleetsMu_);

  std::unique_ptr<::history::Histories> history_;
  std::unique_ptr<team::TeamServer> team_;
  base::Mutex fleetsMu_;
  struct UserFleet {
    std::unique_ptr<combine::Fleet> fleet;
    bool attached = false;  // given its setup (once Routes ran)
  };
  // By user ("" in local mode); a fleet lives as long as the extension.
  std::map<std::string, UserFleet, std::less<>> fleets_ GUARDED_BY(fleetsMu_);
  std::unique_ptr<schedule::Schedules> schedules_;  // made by Routes
  std::atomic<edition::Host*> host_ = nullptr;      // set by Routes, before any request
  base::Mutex reportsMu_;
  uint64_t reports_ GUARDED_BY(reportsMu_) = 0;
  // The reports numbered last (a few: a build is replaced only once the next is published).
  std::array<std::pair<const void*, uint64_t>, 16> numbered_ GUARDED_BY(reportsMu_){};
};

// The Pro edition, ready for app::Main.
edition::Edition Edition();

}  // namespace pro

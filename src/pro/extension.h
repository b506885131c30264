// Glimmerfold Pro: the edition's extension. It serves the Pro browser
// modules under /ext/ and gathers the commands of the Pro pieces (history,
// compare, PDF report, team server, ...), each a library of its own beside
// this file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "edition/edition.h"
#include "pro/pdf/command.h"
#include "edition/hooks.h"

namespace history {
class Histories;
class Service;
}
namespace team {
class TeamServer;
}

namespace pro {

// The edition's name, as the version line, the usage and the page show it.
inline constexpr std::string_view kEditionName = "Pro";
inline constexpr std::string_view kProgram = "glimmerfold-pro";

class Extension : public edition::Extension,
                  public edition::Commander,
                  public edition::Watcher,
                  public edition::Closer,
                  public edition::Network,
                  public std::enable_shared_from_this<Extension> {
 public:
  Extension();
  ~Extension() override;

  // edition::Extension
  std::shared_ptr<const edition::FileTree> Assets() override;
  void Augment(report::Report& rep, const inventory::Inventory& inv) override;
  void Reset() override;
  void Routes(http::Router& api, edition::Host& host) override;
  std::vector<std::string> Scripts() override;
  std::string State() override;

  // edition::Commander
  std::vector<edition::Command> Commands() override;
  // edition::Watcher: keeps every report the user loads in the history.
  void Shown(edition::InventoryPtr shown) override;
  // edition::Closer: finishes the history's pending saves.
  void Close(const base::Context& ctx) override;

  // edition::Network: the team server, when its "serve" command runs.
  base::Result<std::optional<edition::NetworkConfig>> NetworkMode(const base::Logger& log) override;


 private:
  pdf::Setup pdfSetup();
  std::unique_ptr<::history::Histories> history_;
  std::unique_ptr<team::TeamServer> team_;
};

// The Pro edition, ready for app::Main.
edition::Edition Edition();

}  // namespace pro

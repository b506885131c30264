#include "pro/extension.h"

#include <algorithm>
#include <thread>

#include "app/app.h"
#include "base/json.h"
#include "http/files.h"
#include "pro/history/histories.h"
#include "pro/team/commands.h"
#include "report/build.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

Extension::Extension()
    : history_(std::make_unique<::history::Histories>()),
      team_(std::make_unique<team::TeamServer>(
          [this](const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
            // The program's own start-up, with this extension, so that its
            // Network hook turns it into the team server.
            return app::run(ctx, edition::Edition{std::string(kEditionName), shared_from_this(), std::string(kProgram)},
                            args, out, err, true);
          })) {}
Extension::~Extension() = default;

std::shared_ptr<const edition::FileTree> Extension::Assets() {
  static const auto tree =
      std::make_shared<const http::TableTree>(std::vector<edition::File>(web::kFiles, web::kFiles + web::kFileCount));
  return tree;
}

void Extension::Augment(report::Report&, const inventory::Inventory&) {}

void Extension::Reset() { history_->Acting().Reset(); }

void Extension::Routes(http::Router& api, edition::Host& host) {
  history_->SetLog(host.Log());
  ::history::AddRoutes(api, host, [this]() -> ::history::Service& { return history_->Acting(); });
  pdf::AddRoutes(api, host, pdfSetup());
}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().key("history");
  history_->Acting().WriteState(w);
  w.endObject();
  return out;
}

std::vector<edition::Command> Extension::Commands() {
  std::vector<edition::Command> out = ::history::Commands(history_->Local());
  out.push_back(pdf::ReportCommand(pdfSetup()));
  for (edition::Command& c : team_->Commands()) out.push_back(std::move(c));
  return out;
}

void Extension::Shown(edition::InventoryPtr shown) { history_->Acting().Shown(std::move(shown)); }

void Extension::Close(const base::Context&) { history_->Close(); }

// The PDF report's report is built as the web service builds one, so that
// the command's document is the download's.
pdf::Setup Extension::pdfSetup() {
  pdf::Setup s;
  s.program = std::string(kProgram);
  s.edition = std::string(kEditionName);
  s.build = [this](std::shared_ptr<const inventory::Inventory> inv, base::Time at) {
    int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    auto rep = std::make_shared<report::Report>(report::Build(inv, at, threads));
    Augment(*rep, *inv);
    return std::shared_ptr<const report::Report>(std::move(rep));
  };
  s.history = [this] { return &history_->Acting().Growth(); };
  return s;
}

base::Result<std::optional<edition::NetworkConfig>> Extension::NetworkMode(const base::Logger& log) {
  auto mode = team_->NetworkMode(log);
  // The team's accounts keep their histories in the server's state folder.
  if (mode && *mode) history_->SetTeamFolder(team_->StateFolder());
  return mode;
}

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

#include "pro/extension.h"

#include "app/app.h"
#include "http/files.h"
#include "pro/team/commands.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

Extension::Extension()
    : team_(std::make_unique<team::TeamServer>(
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

void Extension::Reset() {}

void Extension::Routes(http::Router&, edition::Host&) {}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() { return {}; }

std::vector<edition::Command> Extension::Commands() { return team_->Commands(); }

base::Result<std::optional<edition::NetworkConfig>> Extension::NetworkMode(const base::Logger& log) {
  return team_->NetworkMode(log);
}

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

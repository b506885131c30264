#include "pro/extension.h"

#include <algorithm>
#include <thread>

#include "report/build.h"
#include "http/files.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

Extension::Extension() = default;
Extension::~Extension() = default;

std::shared_ptr<const edition::FileTree> Extension::Assets() {
  static const auto tree =
      std::make_shared<const http::TableTree>(std::vector<edition::File>(web::kFiles, web::kFiles + web::kFileCount));
  return tree;
}

void Extension::Augment(report::Report&, const inventory::Inventory&) {}

void Extension::Reset() {}

void Extension::Routes(http::Router& api, edition::Host& host) { pdf::AddRoutes(api, host, pdfSetup()); }

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() { return {}; }

std::vector<edition::Command> Extension::Commands() { return {pdf::ReportCommand(pdfSetup())}; }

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
  return s;
}

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

#include "pro/extension.h"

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

void Extension::Routes(http::Router&, edition::Host&) {}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() { return {}; }

std::vector<edition::Command> Extension::Commands() { return {}; }

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

#include "pro/extension.h"

#include "base/json.h"
#include "http/files.h"
#include "pro/history/service.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

Extension::Extension() : history_(std::make_unique<::history::Service>()) {}
Extension::~Extension() = default;

std::shared_ptr<const edition::FileTree> Extension::Assets() {
  static const auto tree =
      std::make_shared<const http::TableTree>(std::vector<edition::File>(web::kFiles, web::kFiles + web::kFileCount));
  return tree;
}

void Extension::Augment(report::Report&, const inventory::Inventory&) {}

void Extension::Reset() { history_->Reset(); }

void Extension::Routes(http::Router& api, edition::Host& host) {
  history_->setLog(host.Log());
  ::history::AddRoutes(api, host, *history_);
}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().key("history");
  history_->WriteState(w);
  w.endObject();
  return out;
}

std::vector<edition::Command> Extension::Commands() { return ::history::Commands(*history_); }

void Extension::Shown(edition::InventoryPtr shown) { history_->Shown(std::move(shown)); }

void Extension::Close(const base::Context&) { history_->Close(); }

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

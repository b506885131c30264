#include "pro/extension.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "http/files.h"
#include "inventory/scanfile.h"
#include "pro/combine/build.h"
#include "pro/combine/commands.h"
#include "pro/combine/fleet.h"
#include "pro/combine/routes.h"
#include "report/build.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

namespace {

// A report is built on a few threads, as the web service builds one.
int buildThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

}  // namespace

Extension::Extension() : fleet_(std::make_unique<combine::Fleet>()) {}
Extension::~Extension() = default;

std::shared_ptr<const edition::FileTree> Extension::Assets() {
  static const auto tree =
      std::make_shared<const http::TableTree>(std::vector<edition::File>(web::kFiles, web::kFiles + web::kFileCount));
  return tree;
}

void Extension::Augment(report::Report& rep, const inventory::Inventory& inv) {
  // A merged scan opened from a file (the live vCenters' report is made
  // server by server already): its views server by server too.
  bool made = !rep.views().empty() && rep.views().front().lead.has_value();
  if (!inv.sources.empty() && !made) {
    auto parts = combine::Split(combine::InventoryPtr(combine::InventoryPtr(), &inv));
    combine::Built b = combine::BuildReport(parts, inv, inventory::AsOf(inv, base::Time::now()), buildThreads());
    rep = std::move(*b.report);
  }
  base::MutexLock lk(reportsMu_);
  numbered_[reports_ % numbered_.size()] = {&rep, reports_ + 1};
  ++reports_;
}

uint64_t Extension::shownReport() {
  if (!host_) return 0;
  const void* shown = host_->Shown().second.get();
  base::MutexLock lk(reportsMu_);
  for (const auto& [rep, n] : numbered_)
    if (rep == shown && shown) return n;
  return 0;
}

void Extension::Reset() { fleet_->Reset(); }

void Extension::Routes(http::Router& api, edition::Host& host) {
  host_ = &host;
  combine::FleetSetup fs;
  fs.connect = [&host](const base::Context& ctx, const edition::Credentials& c, const base::Logger& log) {
    return host.ConnectTrusted(ctx, "", c, log);
  };
  fs.rebuild = [&host] { return host.Rebuild(); };
  fs.log = host.Log();
  fs.threads = buildThreads();
  fleet_->attach(std::move(fs));
  combine::AddRoutes(api, host, *fleet_, [this] { return shownReport(); });
  pdf::AddRoutes(api, host, pdfSetup());
}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().field("report", shownReport()).key("vcenters");
  fleet_->WriteState(w);
  w.endObject();
  return out;
}

std::vector<edition::Command> Extension::Commands() {
  combine::CommandSetup cs{std::string(kProgram), this};
  return {pdf::ReportCommand(pdfSetup()), combine::ScanCommand(cs), combine::ExportCommand(cs)};
}

edition::InventoryPtr Extension::Combine(edition::InventoryPtr inv) { return fleet_->Combine(std::move(inv)); }

std::shared_ptr<report::Report> Extension::CombinedReport(edition::InventoryPtr shown, base::Time at) {
  return fleet_->CombinedReport(shown, at);
}

void Extension::Rescan(const base::Context& ctx) { fleet_->RefreshAll(ctx); }

void Extension::Close(const base::Context& ctx) { fleet_->Close(ctx); }

// The PDF report's report is built as the web service builds one, so that
// the command's document is the download's.
pdf::Setup Extension::pdfSetup() {
  pdf::Setup s;
  s.program = std::string(kProgram);
  s.edition = std::string(kEditionName);
  s.build = [this](std::shared_ptr<const inventory::Inventory> inv, base::Time at) {
    auto rep = std::make_shared<report::Report>(report::Build(inv, at, buildThreads()));
    Augment(*rep, *inv);
    return std::shared_ptr<const report::Report>(std::move(rep));
  };
  return s;
}

edition::Edition Edition() {
  return edition::Edition{std::string(kEditionName), std::make_shared<Extension>(), std::string(kProgram)};
}

}  // namespace pro

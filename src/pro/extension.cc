#include "pro/extension.h"

#include <algorithm>
#include <thread>

#include "app/app.h"
#include "base/json.h"
#include "http/files.h"
#include "inventory/scanfile.h"
#include "pro/combine/build.h"
#include "pro/combine/commands.h"
#include "pro/combine/fleet.h"
#include "pro/combine/routes.h"
#include "pro/history/histories.h"
#include "pro/schedule/routes.h"
#include "pro/schedule/schedules.h"
#include "pro/team/commands.h"
#include "report/build.h"
#include "report/views.h"
#include "server/service.h"

namespace pro {

namespace web {
// Generated from web/pro/ at build time (see CMakeLists.txt).
extern const edition::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

namespace {

// A report is built on a few threads, as the web service builds one.
int buildThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

// How long an hourly schedule's hour lasts: an hour, unless a test asks for
// a few seconds through the environment.
base::Duration scheduleHour() {
  const char* s = std::getenv("GLIMMERFOLD_TEST_HOUR_SECONDS");
  long n = s ? std::strtol(s, nullptr, 10) : 0;
  return n > 0 ? base::Duration(std::chrono::seconds(n)) : base::Duration(std::chrono::hours(1));
}

// The locale the PDF report's paper follows, as the C library would read it.
std::string localeName() {
  for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace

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
  edition::Host* host = host_.load();
  if (!host) return 0;
  const void* shown = host->Shown().second.get();
  base::MutexLock lk(reportsMu_);
  for (const auto& [rep, n] : numbered_)
    if (rep == shown && shown) return n;
  return 0;
}

combine::Fleet& Extension::fleet() { return fleetOf(std::string(edition::ActingUser())); }

combine::Fleet& Extension::fleetOf(const std::string& user) {
  base::MutexLock lk(fleetsMu_);
  UserFleet& uf = fleets_[user];
  if (!uf.fleet) uf.fleet = std::make_unique<combine::Fleet>();
  // One made before Routes (for the report of -demo or a file opened at
  // start-up) gets its setup on the first use after.
  edition::Host* host = host_.load();
  if (uf.attached || !host) return *uf.fleet;
  combine::FleetSetup fs;
  fs.connect = [host, user](const base::Context& ctx, const edition::Credentials& c, const base::Logger& log) {
    return host->ConnectTrusted(ctx, user, c, log);
  };
  // A finished scan rebuilds on the fleet's own thread, for the user whose
  // report it is.
  fs.rebuild = [host, user] {
    edition::ActingAs acting(user);
    return host->Rebuild();
  };
  fs.log = host->Log();
  fs.threads = buildThreads();
  uf.fleet->attach(std::move(fs));
  uf.attached = true;
  return *uf.fleet;
}

void Extension::Reset() {
  fleet().Reset();
  history_->Acting().Reset();
}

bool Extension::KeepRunning() { return schedules_ && schedules_->Active(); }

void Extension::Routes(http::Router& api, edition::Host& host) {
  host_ = &host;
  history_->SetLog(host.Log());
  ::history::AddRoutes(api, host, [this]() -> ::history::Service& { return history_->Acting(); });
  combine::AddRoutes(
      api, host, [this]() -> combine::Fleet& { return fleet(); }, [this] { return shownReport(); });
  pdf::AddRoutes(api, host, pdfSetup());

  schedule::Setup ss;
  ss.folder = schedule::DataFolder;
  // Schedules are the desktop's (a team server refuses their routes): they
  // scan the local workspace's servers.
  ss.connected = [this] {
    std::vector<schedule::Server> out;
    for (const combine::Connected& c : fleetOf("").connected()) out.push_back({c.server, c.username});
    return out;
  };
  // Every server side by side: the added ones started here, the live one
  // by its refresh, which waits for them.
  ss.rescan = [this, &host](const base::Context& ctx) -> base::Status {
    if (auto started = fleetOf("").Rescan({}); !started) return base::fail(started.error());
    return host.Refresh(ctx);
  };
  ss.needsSignIn = [](const base::Error& err) {
    return base::is(err, combine::ErrNotLive) || base::is(err, server::ErrNotLive);
  };
  ss.shown = [&host] {
    auto [inv, rep] = host.Shown();
    return combine::Shown{std::move(inv), std::move(rep)};
  };
  ss.pdf.render = [](const combine::Shown& shown) {
    pdf::Options o;
    o.paper = pdf::PaperForLocale(localeName());
    o.generatedAt = pdf::LocalTime(base::Time::now());
    o.edition = std::string(kEditionName);
    return pdf::Render(*shown.rep, *shown.inv, o);
  };
  ss.keep = [this](const combine::Shown& shown) { history_->Local().Shown(shown.inv); };
  ss.pdf.name = [](const inventory::Inventory& inv) { return pdf::FileName(inv); };
  for (const report::ViewEntry& e : report::viewCatalogue()) ss.views.emplace_back(e.id);
  ss.log = host.Log();
  ss.hour = scheduleHour();
  std::vector<std::string> views = ss.views;
  schedules_ = std::make_unique<schedule::Schedules>(std::move(ss));
  schedules_->Start();
  schedule::AddRoutes(api, host, *schedules_, std::move(views));
}

std::vector<std::string> Extension::Scripts() { return {"pro.js"}; }

std::string Extension::State() {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().key("history");
  history_->Acting().WriteState(w);
  w.field("report", shownReport()).key("vcenters");
  fleet().WriteState(w);
  if (schedules_) {
    w.key("schedules");
    schedules_->WriteSummary(w);
  }
  w.endObject();
  return out;
}

std::vector<edition::Command> Extension::Commands() {
  std::vector<edition::Command> out = ::history::Commands(history_->Local());
  out.push_back(pdf::ReportCommand(pdfSetup()));
  combine::CommandSetup cs{std::string(kProgram), this};
  cs.threads = buildThreads();
  out.push_back(combine::ScanCommand(cs));
  out.push_back(combine::ExportCommand(cs));
  for (edition::Command& c : team_->Commands()) out.push_back(std::move(c));
  return out;
}

void Extension::Shown(edition::InventoryPtr shown) { history_->Acting().Shown(std::move(shown)); }

edition::InventoryPtr Extension::Combine(edition::InventoryPtr inv) { return fleet().Combine(std::move(inv)); }

std::shared_ptr<report::Report> Extension::CombinedReport(edition::InventoryPtr shown, base::Time at) {
  return fleet().CombinedReport(shown, at);
}

void Extension::Rescan(const base::Context& ctx) { fleet().RefreshAll(ctx); }

void Extension::Close(const base::Context& ctx) {
  if (schedules_) schedules_->Close();
  std::vector<combine::Fleet*> fleets;
  {
    base::MutexLock lk(fleetsMu_);
    for (auto& [user, uf] : fleets_) fleets.push_back(uf.fleet.get());
  }
  for (combine::Fleet* f : fleets) f->Close(ctx);
  history_->Close();
}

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

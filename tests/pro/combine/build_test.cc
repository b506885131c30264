// The report of several servers: every view's rows server by server under
// the vCenter lead, each server's rows those of its own report, one list of
// findings for the overview, and partial notes that name the servers whose
// part a view lacks.
#include "pro/combine/build.h"

#include <gtest/gtest.h>

#include "parts.h"
#include "report/build.h"

namespace pro::combine {
namespace {

struct Fixture {
  std::vector<Part> parts;
  inventory::Inventory merged;
  std::vector<report::Report> alone;  // each part's own report
};

Fixture fixture(std::vector<Part> parts) {
  Fixture f{std::move(parts), {}, {}};
  f.merged = Merge(f.parts);
  for (const Part& p : f.parts) f.alone.push_back(report::Build(p.inv, kNow));
  return f;
}

TEST(BuildReport, RowsServerByServerUnderTheLead) {
  // The second vCenter is smaller, so that rows of the two never line up by chance.
  Fixture f = fixture({demoPart("vc1"), demoPart("vc2", "", [](inventory::Inventory& i) {
                         i.vms.resize(i.vms.size() / 2);
                         i.hosts.resize(i.hosts.size() - 3);
                       })});
  Built b = BuildReport(f.parts, f.merged, kNow, 3);
  const report::Report& rep = *b.report;
  ASSERT_EQ(rep.views().size(), f.alone[0].views().size());
  std::vector<report::Cell> buf;
  for (const report::View& v : rep.views()) {
    const report::View& a = *f.alone[0].View(v.id);
    const report::View& c = *f.alone[1].View(v.id);
    ASSERT_EQ(v.rows.size(), a.rows.size() + c.rows.size()) << v.id;
    ASSERT_TRUE(v.lead) << v.id;
    EXPECT_EQ(v.lead->column, "vCenter");
    EXPECT_EQ(v.Header().front(), "vCenter");
    EXPECT_EQ(v.columns, a.columns) << v.id;
    // A view one server has no rows of has no run for it.
    std::vector<std::string> names;
    for (const report::Cell& cell : v.lead->values) names.push_back(cell.text.str());
    std::vector<std::string> want;
    if (!a.rows.empty()) want.push_back("vc1");
    if (!c.rows.empty()) want.push_back("vc2");
    EXPECT_EQ(names, want) << v.id;
    for (size_t i = 0; i < v.rows.size(); ++i) {
      bool second = i >= a.rows.size();
      const report::Row& own = second ? c.rows[i - a.rows.size()] : a.rows[i];
      auto cells = v.RowCells(i, buf);
      EXPECT_EQ(cells[0].text, second ? "vc2" : "vc1") << v.id << " " << i;
      ASSERT_EQ(cells.size(), own.cells.size() + 1);
      for (size_t k = 0; k < own.cells.size(); ++k) EXPECT_EQ(cells[k + 1].text, own.cells[k].text) << v.id << i;
    }
  }
  // One list of findings, the same as the servers' own together.
  const report::View& health = *rep.View("health");
  EXPECT_EQ(rep.overview.findings, static_cast<int64_t>(health.rows.size()));
  EXPECT_EQ(health.rows.size(), f.alone[0].View("health")->rows.size() + f.alone[1].View("health")->rows.size());
  EXPECT_EQ(rep.overview.server, "vc1, vc2");
  ASSERT_EQ(b.figures.size(), 2u);
  EXPECT_LE(b.figures[0].critical + b.figures[0].warnings + b.figures[1].critical + b.figures[1].warnings,
            rep.overview.findings);
  for (size_t k = 0; k < 2; ++k) {
    const auto& vms = f.parts[k].inv->vms;
    EXPECT_EQ(b.figures[k].vms, std::count_if(vms.begin(), vms.end(), [](const auto& vm) { return !vm.isTemplate; }));
  }
  EXPECT_EQ(b.figures[1].hosts, static_cast<int64_t>(f.parts[1].inv->hosts.size()));
}

TEST(BuildReport, RowDetailsOutliveTheParts) {
  std::shared_ptr<report::Report> rep;
  {
    Fixture f = fixture({demoPart("vc1"), demoPart("vc2")});
    rep = BuildReport(f.parts, f.merged, kNow, 2).report;
  }
  const report::View& vms = *rep->View("vms");
  // The first VM of each of two copies of one estate.
  auto first = rep->RowDetail("vms", 0);
  auto second = rep->RowDetail("vms", static_cast<int64_t>(vms.rows.size()) / 2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(report::ToJSON(*first), report::ToJSON(*second));
}

TEST(BuildReport, PartialNotesNameWhatIsMissing) {
  auto noLicenses = [](std::string reason) {
    return [reason](inventory::Inventory& i) {
      i.notCollected = {"licenses"};
      i.notCollectedReasons = {{"licenses", reason}};
    };
  };
  Fixture f = fixture({demoPart("vc1"), demoPart("vc2", "", noLicenses("The scan account lacks a privilege."))});
  std::vector<Missing> missing{{"vc3", "The scan was cancelled."}, {"vc4", "log in to vc4 as x: wrong password"}};
  Built b = BuildReport(f.parts, f.merged, kNow, 1, missing);
  const std::string gone =
      "Not collected from vc3: The scan was cancelled. Not collected from vc4: log in to vc4 as x: "
      "wrong password.";
  EXPECT_EQ(MissingNote(missing), gone);
  for (const report::View& v : b.report->views()) {
    if (v.id == "licenses") continue;
    EXPECT_TRUE(v.collected) << v.id;
    EXPECT_TRUE(v.partial.ends_with(gone)) << v.id << ": " << v.partial;
  }
  const report::View& lic = *b.report->View("licenses");
  EXPECT_TRUE(lic.collected);
  EXPECT_EQ(lic.partial, "Not collected from vc2: The scan account lacks a privilege. " + gone);
  // The server that could not read them shows none, whatever its scan holds.
  EXPECT_EQ(lic.rows.size(), f.alone[0].View("licenses")->rows.size());
  EXPECT_EQ(lic.lead->values.size(), 1u);

  // A view no server collected is not collected, with each one's reason.
  Fixture none = fixture({demoPart("vc1", "", noLicenses("No right.")), demoPart("vc2", "", noLicenses("Failed."))});
  auto noneReport = BuildReport(none.parts, none.merged, kNow, 1).report;
  const report::View& nothing = *noneReport->View("licenses");
  EXPECT_FALSE(nothing.collected);
  EXPECT_EQ(nothing.note, "vc1: No right. vc2: Failed.");
  EXPECT_EQ(nothing.partial, "");
}

}  // namespace
}  // namespace pro::combine

// The demo estate's planted stories, seen through the findings, the
// attention list and the overview.
#include <gtest/gtest.h>

#include "demo/demo.h"
#include "report/build.h"
#include "report/cells.h"
#include "report/index.h"

namespace report {
namespace {

// The one clock of these tests: it goes into both the demo inventory and the build, so ages such
// as "79 days old" and the collection time "2025-06-01 12:00 UTC" come out the same on whatever
// day the tests run.
const base::Time kT = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);

// Hosts are expected under their full name with the demo domain, while VMs and datastores are
// expected under their bare names, so only host expectations go through here. Both views are
// copied into strings first because two string_views cannot be joined with +.
std::string host(std::string_view shortName) { return std::string(shortName) + std::string(demo::kDomain); }

// The report is built once and shared by the tests of this suite. The members are static because
// GoogleTest makes a new fixture object for each test; a test that changed the shared objects
// would alter what later tests see.
class DemoTest : public ::testing::Test {
 protected:
  // The inventory has to exist first, since the report is built from it.
  static void SetUpTestSuite() {
    inv_ = new inventory::Inventory(demo::Inventory(kT));
    rep_ = new Report(Build(*inv_, kT));
  }
  // Reverse order of the set-up: the report goes before the inventory it was built from.
  static void TearDownTestSuite() {
    delete rep_;
    delete inv_;
  }
  static inventory::Inventory* inv_;
  static Report* rep_;
};
inventory::Inventory* DemoTest::inv_ = nullptr;
Report* DemoTest::rep_ = nullptr;

// Findings are compared row by row, so their order counts too: critical, warning, info, and within
// a severity VMs, then hosts, then datastores, then the license. One more planted problem shifts
// the rows after it and also changes the totals in the other tests.
TEST_F(DemoTest, Findings) {
  struct Want {
    const char* severity;
    const char* rule;
    std::string object;
    std::string text;
  };
  // 24 * 60 hours are 60 days: 1 June plus 60 days gives 31 July 2025. This lies inside the 90-day
  // window under which AttentionList expects the same license.
  const std::string expiry = fmtDate(kT.add(std::chrono::hours(24 * 60)));
  // Ten critical, 13 warning and 6 info rows, the split that KeyFigures expects again. Rule and
  // object together do not identify a row: ds-dev-01 has two "orphan" rows that differ only in
  // their text.
  const Want table[] = {
      {"Critical", "snap-old", "sql-prod-01", "Snapshot \u201cBefore CU14 patch\u201d is 79 days old (212 GiB)"},
      {"Critical", "guest-full", "sql-prod-01", "L:\\ has 4.2% free"},
      {"Critical", "snap-old", "app-erp-01", "Snapshot \u201cpre-upgrade\u201d is 40 days old (48 GiB)"},
      {"Critical", "snap-old", "file-01", "Snapshot \u201cbackup-temp\u201d is 34 days old (1.1 TiB)"},
      {"Critical", "tools-down", "file-01", "VMware Tools is not running"},
      {"Critical", "mem-swap", "file-01", "1.2 GiB swapped to disk"},
      {"Critical", "path-dead", host("esx08"), "2 dead paths to ds-prod-ssd-02"},
      {"Critical", "esxi-eos", host("esx14"), "Runs ESXi 7.0.3, which is out of general support"},
      {"Critical", "esxi-eos", host("esx15"), "Runs ESXi 7.0.3, which is out of general support"},
      {"Critical", "ds-full", "ds-prod-ssd-01", "7.9% free"},
      {"Warning", "media", "web-prod-02", "Has connected CD/DVD or USB media"},
      {"Warning", "tools-old", "sql-prod-01", "VMware Tools: upgrade available"},
      {"Warning", "snap-aging", "app-erp-01", "Snapshot \u201cpost-upgrade-check\u201d is 12 days old"},
      {"Warning", "mem-balloon", "app-erp-01", "6 GiB ballooned"},
      {"Warning", "media", "app-erp-01", "Has connected CD/DVD or USB media"},
      {"Warning", "guest-low", "file-01", "D:\\ has 7.5% free"},
      {"Warning", "tools-old", "old-crm-01", "VMware Tools: outdated"},
      {"Warning", "host-uptime", host("esx07"), "Up for 418 days"},
      {"Warning", "vswitch-promisc", host("esx15"), "vSwitch0 accepts promiscuous mode"},
      {"Warning", "host-state", host("esx18"), "Host is in maintenance mode"},
      {"Warning", "ds-overprov", "ds-prod-ssd-01", "Provisioned 120% of capacity"},
      {"Warning", "ds-low", "ds-prod-ssd-02", "13.5% free"},
      {"Warning", "license-expiry", "vSAN 8 Enterprise", "Expires " + expiry},
      {"Info", "e1000", "old-crm-01", "Uses an E1000/E1000E adapter"},
      {"Info", "hw-behind", "old-crm-01", "vmx-11 on a host that supports vmx-19"},
      {"Info", "orphan", "ds-prod-nl-01", "migr-tmp/file-02_1.vmdk (300 GiB)"},
      {"Info", "orphan", "ds-dev-01", "old-crm-02/old-crm-02.vmdk (60 GiB)"},
      {"Info", "orphan", "ds-dev-01", "lab/web-old-000001.vmdk (52 GiB)"},
      {"Info", "orphan", "ds-prod-ssd-02", "test-vm-9/test-vm-9.vmx (4 KiB)"},
  };
  const View* health = rep_->View("health");
  ASSERT_NE(health, nullptr);
  // Fatal on purpose: the loop indexes the rows by the table's length and would read past the end
  // of a shorter view.
  ASSERT_EQ(health->rows.size(), std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    const auto& cells = health->rows[i].cells;
    // The rule is not among the three cells compared here, so it is taken from the row's own
    // detail, a single section whose fifth field holds it. A field added ahead of it would move
    // index 4.
    auto d = health->rows[i].Detail();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(cells[0].text, table[i].severity) << i;
    EXPECT_EQ(d[0].fields[4].value, table[i].rule) << i;
    EXPECT_EQ(cells[1].text, table[i].object) << i;
    EXPECT_EQ(cells[2].text, table[i].text) << i;
  }
  EXPECT_EQ(health->partial, "");
  EXPECT_TRUE(health->collected);
}

// Findings of one rule are folded into one entry: 29 findings become 21 entries, and their leading
// counts add up to 29 again. Entries stand in the order in which their rule first appears in the
// findings.
TEST_F(DemoTest, AttentionList) {
  struct Want {
    Tone severity;
    const char* title;
    std::string sub;
    const char* view;
  };
  // The wording follows the count ("1 VM is", "2 VMs with"). An object is named once however many
  // findings it has: four orphaned files give three datastores, since ds-dev-01 holds two of them.
  // Info findings appear here with the muted tone.
  const Want table[] = {
      {Tone::crit, "3 snapshots older than 30 days", "sql-prod-01, app-erp-01, file-01", "snapshots"},
      {Tone::crit, "1 guest partition below 5% free", "sql-prod-01", "partitions"},
      {Tone::crit, "1 running VM without VMware Tools running", "file-01", "tools"},
      {Tone::crit, "1 VM is swapping to disk", "file-01", "memory"},
      {Tone::crit, "1 storage connection with dead paths", host("esx08"), "multipath"},
      {Tone::crit, "2 hosts on an unsupported ESXi version", host("esx14") + ", " + host("esx15"), "builds"},
      {Tone::crit, "1 datastore below 10% free", "ds-prod-ssd-01", "datastores"},
      {Tone::warn, "2 VMs with connected CD/DVD or USB", "web-prod-02, app-erp-01", "media"},
      {Tone::warn, "2 VMs need a VMware Tools upgrade", "sql-prod-01, old-crm-01", "tools"},
      {Tone::warn, "1 snapshot 8\u201330 days old", "app-erp-01", "snapshots"},
      {Tone::warn, "1 VM has ballooned memory", "app-erp-01", "memory"},
      {Tone::warn, "1 guest partition below 10% free", "file-01", "partitions"},
      {Tone::warn, "1 host up for more than a year", host("esx07"), "hosts"},
      {Tone::warn, "1 standard switch with promiscuous mode allowed", host("esx15"), "vswitch"},
      {Tone::warn, "1 host disconnected or in maintenance", host("esx18"), "hosts"},
      {Tone::warn, "1 datastore overprovisioned", "ds-prod-ssd-01", "datastores"},
      {Tone::warn, "1 datastore below 15% free", "ds-prod-ssd-02", "datastores"},
      {Tone::warn, "1 license expires within 90 days", "vSAN 8 Enterprise", "licenses"},
      {Tone::muted, "1 VM uses legacy E1000 adapters", "old-crm-01", "nics"},
      {Tone::muted, "1 VM is 4+ hardware versions behind", "old-crm-01", "hwversion"},
      {Tone::muted, "4 orphaned files on datastores", "ds-prod-nl-01, ds-dev-01, ds-prod-ssd-02", "orphans"},
  };
  const auto& att = rep_->overview.attention;
  ASSERT_EQ(att.size(), std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(att[i].severity, table[i].severity) << i;
    EXPECT_EQ(att[i].title, table[i].title) << i;
    EXPECT_EQ(att[i].sub, table[i].sub) << i;
    EXPECT_EQ(att[i].view, table[i].view) << i;
  }
}

// The parts of a figure add up to its value: 42 + 3 = 45 VMs, 17 + 1 = 18 hosts, 3 + 1 + 1 = 5
// datastores, 2 + 3 = 5 snapshots and 10 + 13 + 6 = 29 findings.
TEST_F(DemoTest, KeyFigures) {
  struct Want {
    const char* label;
    const char* value;
    const char* sub;
    const char* view;
    std::vector<std::pair<std::string, int64_t>> parts;
  };
  const Want table[] = {
      {"Virtual machines", "45", "42 on \u00b7 3 off or suspended", "vms", {{"on", 42}, {"off or suspended", 3}}},
      {"ESXi hosts", "18", "3 clusters \u00b7 2 out of support", "hosts", {{"connected", 17}, {"maintenance", 1}}},
      {"Datastores",
       "5",
       "69% used \u00b7 2 under 15% free",
       "datastores",
       {{"healthy", 3}, {"10\u201315% free", 1}, {"under 10% free", 1}}},
      {"Snapshots", "5", "3 older than 30 days", "snapshots", {{"up to 30 days old", 2}, {"older", 3}}},
      {"Findings", "29", "10 critical \u00b7 13 warning", "health", {{"critical", 10}, {"warning", 13}, {"info", 6}}},
  };
  const Overview& o = rep_->overview;
  ASSERT_EQ(o.kpis.size(), std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    const KPI& k = o.kpis[i];
    EXPECT_EQ(k.label, table[i].label);
    EXPECT_EQ(k.value, table[i].value) << k.label;
    EXPECT_EQ(k.sub, table[i].sub) << k.label;
    EXPECT_EQ(k.view, table[i].view) << k.label;
    // Label and count are copied into pairs so that one comparison covers the number, order and
    // content of the parts and prints both lists when it fails.
    std::vector<std::pair<std::string, int64_t>> parts;
    for (const Part& p : k.parts) parts.emplace_back(p.label, p.n);
    EXPECT_EQ(parts, table[i].parts) << k.label;
  }
  EXPECT_EQ(o.findings, 29);
  EXPECT_EQ(o.server, demo::kServer);
  EXPECT_EQ(o.sourceKind, "demo");
  EXPECT_EQ(o.collectedAt, "2025-06-01 12:00 UTC");
  EXPECT_EQ(o.duration, "38s");
}

// The charts split the same totals as KeyFigures in other ways: the clusters' 20 + 9 + 16 VMs, the
// guest systems and the tools states each come to 45.
TEST_F(DemoTest, CapacityAndDashboard) {
  const Overview& o = rep_->overview;
  ASSERT_EQ(o.clusters.size(), 3u);
  const char* metas[][2] = {
      {"Prod-A", "6 hosts \u00b7 20 VMs"}, {"Prod-B", "6 hosts \u00b7 9 VMs"}, {"Dev", "6 hosts \u00b7 16 VMs"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.clusters[i].name, metas[i][0]);
    EXPECT_EQ(o.clusters[i].meta, metas[i][1]);
  }
  EXPECT_EQ(o.clusters[0].cpu, 68);  // load factor 0.68, the per-host offsets cancel out
  EXPECT_EQ(o.clusters[0].memory, 74);
  EXPECT_EQ(o.clusters[2].cpu, 39);

  const Dashboard& d = o.dashboard;
  // Fatal because index 17 is read below. The hosts of the three clusters share one list.
  ASSERT_EQ(d.hostLoad.size(), 18u);
  EXPECT_EQ(d.hostLoad[0].name, host("esx01"));
  EXPECT_EQ(d.hostLoad[0].cpu, 63);
  EXPECT_EQ(d.hostLoad[0].memory, 79);
  EXPECT_EQ(d.hostLoad[17].name, host("esx18"));
  EXPECT_EQ(d.hostLoad[17].cluster, "Dev");

  // Each bar is flattened into one string, fullest datastore first. The value is the used share as
  // a whole number: 63.4% free leaves 36.6% used, shown as 37.
  std::vector<std::string> ds;
  for (const Bar& b : d.datastores)
    ds.push_back(b.label + " " + std::to_string(b.value) + " " + b.note + " " + std::string(toneWord(b.tone)));
  EXPECT_EQ(ds, (std::vector<std::string>{"ds-prod-ssd-01 92 7.9% free crit", "ds-prod-ssd-02 86 13.5% free warn",
                                          "ds-prod-nl-01 63 36.6% free ok", "ds-dev-01 56 43.7% free ok",
                                          "iso-library 37 63.4% free ok"}));

  std::vector<std::pair<std::string, int64_t>> areas;
  for (const Bar& b : d.findingAreas) areas.emplace_back(b.label, b.value);
  // Sorted by count, then by label, with "Other" last although its 7 is the largest. It takes what
  // is left after eight areas: two memory findings and one each for dead paths, promiscuous mode,
  // license, E1000 and hardware version.
  EXPECT_EQ(areas, (std::vector<std::pair<std::string, int64_t>>{{"Orphaned files", 4},
                                                                 {"Snapshots", 4},
                                                                 {"Datastores", 3},
                                                                 {"VMware Tools", 3},
                                                                 {"Connected CD/DVD & USB", 2},
                                                                 {"ESXi hosts", 2},
                                                                 {"ESXi versions & builds", 2},
                                                                 {"Guest partitions", 2},
                                                                 {"Other", 7}}));

  std::vector<int64_t> ages;
  for (const Bar& b : d.snapshotAge) ages.push_back(b.value);
  // The bars add up to the five snapshots, and a bar without any stays in the list as 0.
  EXPECT_EQ(ages, (std::vector<int64_t>{1, 1, 3, 0}));

  std::vector<std::pair<std::string, int64_t>> os;
  for (const Bar& b : d.guestOS) os.emplace_back(b.label, b.value);
  EXPECT_EQ(os, (std::vector<std::pair<std::string, int64_t>>{
                    {"Ubuntu Linux (64-bit)", 22},
                    {"Red Hat Enterprise Linux 9 (64-bit)", 11},
                    {"Microsoft Windows Server 2022 (64-bit)", 8},
                    {"Microsoft Windows Server 2019 (64-bit)", 2},
                    {"Microsoft Windows 11 (64-bit)", 1},
                    {"Microsoft Windows Server 2012 R2 (64-bit)", 1},
                }));

  std::vector<std::pair<std::string, int64_t>> tools;
  for (const Part& p : d.tools) tools.emplace_back(p.label, p.n);
  EXPECT_EQ(tools, (std::vector<std::pair<std::string, int64_t>>{
                       {"Current", 41}, {"Upgrade available", 2}, {"Not running", 1}, {"Not installed", 1}}));
}

// Entry i of the summaries has to be entry i of the catalogue, and no view of the demo may be
// uncollected or partial.
TEST_F(DemoTest, ViewsInCatalogueOrder) {
  auto summaries = rep_->Summaries();
  ASSERT_EQ(summaries.size(), 30u);
  for (size_t i = 0; i < summaries.size(); ++i) {
    EXPECT_EQ(summaries[i].id, viewCatalogue()[i].id);
    EXPECT_TRUE(summaries[i].collected);
    EXPECT_FALSE(summaries[i].partial);
  }
}

}  // namespace
}  // namespace report

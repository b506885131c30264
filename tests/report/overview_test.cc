/*
 * Builds small inventories in memory, runs them through Build at a fixed time and checks the
 * overview that comes out: its figures, dashboard bars, cluster cards, attention lines and JSON.
 * Each test fills only the fields it needs, so the rest also show how empty values are treated.
 * The helpers at the top pick out a figure by label and flatten parts into strings, which lets one
 * comparison cover label, count, tone and order. The last test pins the whole JSON text, so a new,
 * renamed or reordered member fails there first.
 */
#include <gtest/gtest.h>

#include "report/build.h"
#include "report/cells.h"
#include "report/explain.h"
#include "report/index.h"

namespace report {
namespace {

// Snapshot ages are measured against this time, which is handed to Build. With the system clock
// instead, the age bands expected below would drift from day to day.
const base::Time kNow = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);
constexpr int64_t GiB = int64_t{1} << 30;

base::Time daysAgo(int64_t d) { return kNow.add(-std::chrono::hours(24 * d)); }

Overview overviewOf(const inventory::Inventory& inv) { return Build(inv, kNow).overview; }

// Looks a figure up by label, so that a test does not depend on its position. The result refers
// into the overview passed in, so callers keep that overview in a variable. A missing label is
// reported with ADD_FAILURE, because ASSERT macros cannot be used in a function that returns a
// value; the static fallback then gives the reference something that outlives the call.
const KPI& kpi(const Overview& o, std::string_view label) {
  for (const KPI& k : o.kpis)
    if (k.label == label) return k;
  static KPI none;
  ADD_FAILURE() << "no KPI " << label;
  return none;
}

// Turns each part into one string such as "on=1:ok", so that a mismatch prints readably and the
// order of the parts is checked too.
std::vector<std::string> partsOf(const KPI& k) {
  std::vector<std::string> out;
  for (const Part& p : k.parts)
    out.push_back(p.label + "=" + std::to_string(p.n) + ":" + std::string(toneWord(p.tone)));
  return out;
}

using Lines = std::vector<std::string>;

// A template is not counted as a virtual machine, and its snapshot, though 100 days old, is left
// out as well. The test also fixes what an almost empty inventory gives: five figures, four age
// bars that stay in place with zero, a dash for the unset collection time, and null rather than an
// empty array for the clusters.
TEST(OverviewTest, OnlyTemplates) {
  inventory::Inventory inv;
  inventory::VM t;
  t.name = "tpl";
  t.isTemplate = true;
  t.snapshots = {{.name = "s", .created = daysAgo(100)}};
  inv.vms = {t};
  Overview o = overviewOf(inv);
  ASSERT_EQ(o.kpis.size(), 5u);
  EXPECT_EQ(o.kpis[0].label, "Virtual machines");
  EXPECT_EQ(o.kpis[0].value, "0");
  EXPECT_EQ(o.kpis[0].sub, "0 on \u00b7 0 off or suspended");
  EXPECT_TRUE(o.kpis[0].parts.empty());
  EXPECT_EQ(kpi(o, "Snapshots").value, "0");
  EXPECT_TRUE(o.dashboard.guestOS.empty());
  EXPECT_TRUE(o.dashboard.tools.empty());
  ASSERT_EQ(o.dashboard.snapshotAge.size(), 4u);
  for (const Bar& b : o.dashboard.snapshotAge) EXPECT_EQ(b.value, 0);
  EXPECT_TRUE(o.clusters.empty());
  EXPECT_EQ(o.collectedAt, "\u2014");
  EXPECT_EQ(o.duration, "0s");
  EXPECT_NE(ToJSON(o).find(R"("clusters":null)"), std::string::npos);
}

// Durations are rounded to whole seconds before they are split into units, so 59.5 seconds carries
// over into "1m0s" and 0.4 becomes "0s". Once a larger unit is shown the smaller ones stay, even
// at zero, as in "1h0m0s".
TEST(OverviewTest, Durations) {
  struct {
    double seconds;
    const char* want;
  } cases[] = {{59.5, "1m0s"}, {3600, "1h0m0s"}, {3723, "1h2m3s"}, {125, "2m5s"},
               {45, "45s"},    {0.4, "0s"},      {38, "38s"}};
  for (const auto& c : cases) {
    inventory::Inventory inv;
    inv.source.duration = std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(c.seconds));
    EXPECT_EQ(overviewOf(inv).duration, c.want) << c.seconds;
  }
}

// INT64_MAX nanoseconds is about 9223372036.85 seconds and rounds up to 17 in the last place.
// Adding half a second first would overflow there, and INT64_MIN has no positive counterpart to
// negate. The two small negative cases show that halves round away from zero: -1.5 gives "-2s",
// while one nanosecond less gives "-1s".
TEST(OverviewTest, DurationsAtTheEndsOfTheRange) {
  // A scan file may hold any number of nanoseconds.
  struct {
    int64_t ns;
    const char* want;
  } cases[] = {
      {INT64_MAX, "2562047h47m17s"},
      {INT64_MIN, "-2562047h47m17s"},
      {-1500000000, "-2s"},
      {-1499999999, "-1s"},
  };
  for (const auto& c : cases) {
    inventory::Inventory inv;
    inv.source.duration = base::Duration(c.ns);
    EXPECT_EQ(overviewOf(inv).duration, c.want) << c.ns;
  }
}

TEST(OverviewTest, VMHostAndSnapshotFigures) {
  inventory::Inventory inv;
  auto v = [](std::string name, std::string power) {
    inventory::VM vm;
    vm.name = std::move(name);
    vm.powerState = std::move(power);
    return vm;
  };
  inventory::VM on = v("on", "poweredOn");
  // The ages sit on or next to the band limits: 7 days belongs to the first band, 30 to the
  // second, 31 to the third and 91 to the last. So 30 days still counts as up to 30 days old, and
  // only 31 and 91 are older.
  on.snapshots = {
      {.created = daysAgo(30)}, {.created = daysAgo(31)}, {.created = daysAgo(91)}, {.created = daysAgo(7)}};
  on.guestOS = "Linux";
  on.tools = {"toolsOk", "guestToolsCurrent", "guestToolsRunning", "", ""};
  inventory::VM susp = v("susp", "suspended");
  // Only the configured system is set here, which shows that it stands in when the guest reports
  // none. The powered-off VM has neither and is counted as Unknown.
  susp.configuredOS = "Windows";
  inv.vms = {on, susp, v("off", "poweredOff")};
  auto h = [](std::string name, std::string state, bool maint, std::string version) {
    inventory::Host host;
    host.name = std::move(name);
    host.connectionState = std::move(state);
    host.inMaintenance = maint;
    host.version = std::move(version);
    return host;
  };
  // An empty connection state counts as connected, as for host b. A lost connection outranks
  // maintenance: d has both and is counted as disconnected, which leaves c as the only host in
  // maintenance.
  inv.hosts = {h("a", "connected", false, "8.0.3"), h("b", "", false, "7.0.3"), h("c", "", true, "6.7.0"),
               h("d", "notResponding", true, ""), h("e", "disconnected", false, "8.0")};
  inv.clusters = {inventory::Cluster{.name = "X"}};
  Overview o = overviewOf(inv);

  EXPECT_EQ(o.kpis[0].value, "3");
  EXPECT_EQ(o.kpis[0].sub, "1 on \u00b7 2 off or suspended");
  EXPECT_EQ(partsOf(o.kpis[0]), (Lines{"on=1:ok", "off or suspended=2:muted"}));
  EXPECT_EQ(o.kpis[1].label, "ESXi hosts");
  EXPECT_EQ(o.kpis[1].sub, "1 cluster \u00b7 2 out of support");
  EXPECT_EQ(partsOf(o.kpis[1]), (Lines{"connected=2:ok", "maintenance=1:warn", "disconnected=2:crit"}));
  const KPI& snaps = kpi(o, "Snapshots");
  EXPECT_EQ(snaps.value, "4");
  EXPECT_EQ(snaps.sub, "2 older than 30 days");
  EXPECT_EQ(partsOf(snaps), (Lines{"up to 30 days old=2:ok", "older=2:crit"}));
  std::vector<int64_t> ages;
  for (const Bar& b : o.dashboard.snapshotAge) ages.push_back(b.value);
  EXPECT_EQ(ages, (std::vector<int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(o.dashboard.snapshotAge[2].tone, Tone::crit);
  EXPECT_EQ(o.dashboard.snapshotAge[0].label, "\u2264 7 days");

  std::vector<std::string> os;
  for (const Bar& b : o.dashboard.guestOS) os.push_back(b.label + "=" + std::to_string(b.value));
  // All three counts are equal, so the order comes from the label and not from the order of the
  // VMs, in which Windows was met before Unknown.
  EXPECT_EQ(os, (Lines{"Linux=1", "Unknown=1", "Windows=1"}));
  std::vector<std::string> tools;
  for (const Part& p : o.dashboard.tools) tools.push_back(p.label + "=" + std::to_string(p.n));
  // The suspended VM is grouped with the powered-off one under "VM off", whatever its tools fields
  // hold.
  EXPECT_EQ(tools, (Lines{"Current=1", "VM off=2"}));
}

TEST(OverviewTest, DatastoreFigures) {
  inventory::Inventory inv;
  auto ds = [](std::string name, std::string url, int64_t cap, int64_t free, bool ok = true) {
    return inventory::Datastore{
        .name = std::move(name), .url = std::move(url), .capacityBytes = cap, .freeBytes = free, .accessible = ok};
  };
  // Each datastore stands for one case: two entries sharing a URL, one nearly full, one
  // inaccessible, one without capacity, one healthy and one whose free space is negative.
  inv.datastores = {ds("low", "u1", 1000, 123),      ds("low-again", "u1", 1000, 123), ds("full", "", 1000, 50),
                    ds("down", "", 1000, 10, false), ds("unknown", "", 0, 0),          ds("ok", "", 1000, 600),
                    ds("neg", "", 1000, -4)};
  Overview o = overviewOf(inv);
  // The count and the parts take every entry, so the shared URL appears twice in them and the
  // parts add up to 7. Only the used share merges it: (5000 - 779) / 5000 is 84.4%, shown as 84%.
  // The four under 15% free are low, low-again, full and neg; the inaccessible one is kept apart.
  const KPI& k = kpi(o, "Datastores");
  EXPECT_EQ(k.value, "7");
  // Used share counts the shared URL once: (4000 + 4 ... ) over 5000 capacity.
  // cap 1000+1000+1000+0+1000+1000 = 5000 ; free 123+50+10+0+600-4 = 779.
  EXPECT_EQ(k.sub, "84% used \u00b7 4 under 15% free");
  EXPECT_EQ(partsOf(k), (Lines{"healthy=1:ok", "10\u201315% free=2:warn", "under 10% free=2:crit",
                               "inaccessible=1:crit", "capacity unknown=1:muted"}));

  std::vector<std::string> bars;
  for (const Bar& b : o.dashboard.datastores)
    bars.push_back(b.label + "=" + std::to_string(b.value) + " " + b.note + " " + std::string(toneWord(b.tone)));
  // Bars run from fullest to emptiest. The value is capped at 100 for the negative free space,
  // while the note keeps the computed -0.4%. Here 87.7% used is rounded to 88 but its note keeps
  // one decimal. The datastore without capacity has no share to draw and gets no bar.
  EXPECT_EQ(bars, (Lines{"neg=100 -0.4% free crit", "down=99 1% free crit", "full=95 5% free crit",
                         "low=88 12.3% free warn", "low-again=88 12.3% free warn", "ok=40 60% free ok"}));

  // Three more make nine datastores with a known capacity, one more than the chart holds.
  for (int i = 0; i < 3; ++i) inv.datastores.push_back(ds("x" + std::to_string(i), "", 1000, 900));
  EXPECT_EQ(overviewOf(inv).dashboard.datastores.size(), 8u);
}

TEST(OverviewTest, GuestOSFoldsFromSeven) {
  inventory::Inventory inv;
  // System number os gets os + 1 VMs, so OS6 has seven and OS0 has one, and no two counts tie.
  for (int os = 0; os < 7; ++os)
    for (int k = 0; k <= os; ++k) {
      inventory::VM v;
      v.name = "v";
      v.guestOS = "OS" + std::to_string(os);
      inv.vms.push_back(v);
    }
  auto bars = overviewOf(inv).dashboard.guestOS;
  ASSERT_EQ(bars.size(), 6u);
  EXPECT_EQ(bars[0].label, "OS6");
  EXPECT_EQ(bars[5].label, "Other");
  // The five largest systems, OS6 to OS2, keep their own bars; OS1 with two VMs and OS0 with one
  // are folded together. The folded bar has no view because it stands for more than one system.
  EXPECT_EQ(bars[5].value, 2 + 1);
  EXPECT_EQ(bars[5].view, "");
  // The first VM is the only one running OS0. With six systems left nothing is folded, and the
  // sixth bar carries its own name.
  inv.vms.erase(inv.vms.begin());  // OS0 gone: six systems
  EXPECT_EQ(overviewOf(inv).dashboard.guestOS.size(), 6u);
  EXPECT_EQ(overviewOf(inv).dashboard.guestOS[5].label, "OS1");
}

TEST(OverviewTest, HostLoadOrderAndCapacity) {
  inventory::Inventory inv;
  // B is listed before A on purpose, so that the inventory's order can be told apart from an
  // alphabetical one.
  inv.clusters = {inventory::Cluster{.name = "B"}, inventory::Cluster{.name = "A"}};
  auto h = [](std::string name, std::string cluster) {
    inventory::Host host;
    host.name = std::move(name);
    host.cluster = std::move(cluster);
    host.cpuCores = 10;
    host.cpuMHz = 1000;
    host.cpuUsageMHz = 2500;
    host.memoryBytes = 4 * GiB;
    // 5 GiB used of 4 GiB would be 125%. CPU stays within range: 2500 MHz of 10 cores at 1000 MHz
    // each is 25%.
    host.memUsageMB = 5 * 1024;  // above capacity: capped at 100
    return host;
  };
  inv.hosts = {h("s", ""), h("a2", "A"), h("b1", "B"), h("a1", "A"), h("lost", "Z")};
  inv.hosts[0].connectionState = "disconnected";
  inventory::VM v;
  v.name = "v";
  v.host = "a1";
  inv.vms = {v};
  inventory::Datastore d{.name = "d", .capacityBytes = 1000, .freeBytes = 250};
  // The datastore names hosts, not a cluster; its usage reaches cluster A through a1 and a2.
  d.hosts = {"a1", "a2"};
  inv.datastores = {d};
  Overview o = overviewOf(inv);

  std::vector<std::string> order;
  for (const HostLoad& l : o.dashboard.hostLoad) order.push_back(l.name);
  // Hosts follow the clusters in inventory order and are sorted by name within each one. After
  // them comes the host whose cluster is not in the inventory, and last the one without a cluster.
  EXPECT_EQ(order, (Lines{"b1", "a1", "a2", "lost", "s"}));
  EXPECT_EQ(o.dashboard.hostLoad[1].cpu, 25);
  EXPECT_EQ(o.dashboard.hostLoad[1].memory, 100);
  EXPECT_TRUE(o.dashboard.hostLoad[1].up);
  EXPECT_FALSE(o.dashboard.hostLoad[4].up);
  EXPECT_EQ(o.dashboard.hostLoad[4].cluster, "");

  ASSERT_EQ(o.clusters.size(), 2u);
  EXPECT_EQ(o.clusters[1].name, "A");
  EXPECT_EQ(o.clusters[1].meta, "2 hosts \u00b7 1 VM");
  EXPECT_EQ(o.clusters[1].cpu, 25);
  EXPECT_EQ(o.clusters[1].memory, 100);
  // 750 of the 1000 bytes are used. The VM in the line above is likewise counted through its host
  // a1.
  EXPECT_EQ(o.clusters[1].storage, 75);
  EXPECT_EQ(o.clusters[0].meta, "1 host \u00b7 0 VMs");
}

TEST(OverviewTest, UnlistedFilesLine) {
  inventory::Inventory inv;
  for (int i = 1; i <= 5; ++i) inv.filesUnlisted.push_back({"", "ds" + std::to_string(i), "r"});
  Overview o = overviewOf(inv);
  ASSERT_EQ(o.attention.size(), 1u);
  EXPECT_EQ(o.attention[0].severity, Tone::muted);
  EXPECT_EQ(o.attention[0].title, "Datastore files incomplete: 5 datastores not listed");
  // The first three names are written out and the rest only counted, which keeps the line short
  // however many datastores failed.
  EXPECT_EQ(o.attention[0].sub, "ds1, ds2, ds3 and 2 more");
  EXPECT_EQ(o.attention[0].view, "files");
}

// One small overview in its wire form.
TEST(OverviewTest, GoldenJSON) {
  inventory::Inventory inv;
  inv.source.kind = "live";
  inv.source.server = "vc.example.test";
  inv.source.collectedAt = base::Time::fromCivil(2025, 3, 14, 8, 5, 0);
  inv.source.duration = std::chrono::seconds(125);
  inventory::Host h;
  h.name = "esx1";
  h.cluster = "C";
  h.connectionState = "connected";
  h.cpuCores = 4;
  h.cpuMHz = 1000;
  h.cpuUsageMHz = 1000;
  h.memoryBytes = 8 * GiB;
  h.memUsageMB = 2048;
  h.version = "8.0.3";
  inv.hosts = {h};
  inv.clusters = {inventory::Cluster{.name = "C"}};
  inventory::VM v;
  v.name = "web";
  v.host = "esx1";
  v.powerState = "poweredOn";
  v.guestOS = "Linux";
  v.tools = {"toolsOk", "guestToolsCurrent", "guestToolsRunning", "", ""};
  // Swapped memory is the one problem in this inventory, so exactly one finding, one attention
  // line and one finding area are expected below.
  v.swappedMB = 1024;
  inv.vms = {v};
  std::string got = ToJSON(Build(inv, kNow).overview);
  // Figures without parts leave out the "parts" member, as Datastores and Snapshots do here, while
  // an empty datastore chart is still written as an empty array.
  std::string want =
      R"({"server":"vc.example.test","sourceKind":"live","collectedAt":"2025-03-14 08:05 UTC","duration":"2m5s",)"
      R"("kpis":[)"
      R"({"label":"Virtual machines","value":"1","sub":"1 on · 0 off or suspended","view":"vms",)"
      R"("parts":[{"label":"on","n":1,"tone":"ok"}]},)"
      R"({"label":"ESXi hosts","value":"1","sub":"1 cluster · 0 out of support","view":"hosts",)"
      R"("parts":[{"label":"connected","n":1,"tone":"ok"}]},)"
      R"({"label":"Datastores","value":"0","sub":"0% used · 0 under 15% free","view":"datastores"},)"
      R"({"label":"Snapshots","value":"0","sub":"0 older than 30 days","view":"snapshots"},)"
      R"({"label":"Findings","value":"1","sub":"1 critical · 0 warning","view":"health",)"
      R"("parts":[{"label":"critical","n":1,"tone":"crit"}]}],)"
      R"("attention":[{"severity":"crit","title":"1 VM is swapping to disk","sub":"web","view":"memory","rule":"mem-swap"}],)"
      R"("clusters":[{"name":"C","meta":"1 host · 1 VM","cpu":25,"memory":25,"storage":0}],)"
      R"("findings":1,)"
      R"("dashboard":{"hostLoad":[{"name":"esx1","cluster":"C","cpu":25,"memory":25,"up":true}],)"
      R"("findingAreas":[{"label":"Memory allocation","value":1,"view":"memory"}],)"
      R"("datastores":[],)"
      R"("snapshotAge":[{"label":"≤ 7 days","value":0,"view":"snapshots"},{"label":"8–30 days","value":0,"view":"snapshots"},)"
      R"({"label":"31–90 days","value":0,"tone":"crit","view":"snapshots"},{"label":"> 90 days","value":0,"tone":"crit","view":"snapshots"}],)"
      R"("guestOs":[{"label":"Linux","value":1,"view":"vms"}],)"
      R"("tools":[{"label":"Current","n":1,"tone":"ok"}]},)";
  // The writer escapes ">" as \u003e.
  size_t gt = want.find("\"> 90");
  // The two characters replaced are the opening quote and the ">", so the quote has to be put back
  // with the escape.
  want.replace(gt, 2, "\"\\u003e");
  // Then the rules, the same for every overview (explain_test.cc).
  std::string rules;
  base::JSONWriter rw(rules);
  WriteRules(rw);
  want += R"("rules":)" + rules + "}";
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace report

/*
 * Checks what the VM, CPU, memory, host, cluster and pool views show. Each of these tests takes
 * objects from the fixture's builders, changes the fields it is about, builds an index and reads
 * the computed rows by column position, so a column added in the middle of a view shifts the
 * indexes here. Tones are compared as strings, with "" for a cell without one. Detail panels are
 * read through the row's Detail call. A separate test covers the reordering of detail sections,
 * and a final one, built when the demo data is available, checks known rows of a whole report.
 */
#include <gtest/gtest.h>

#include "views_fixture.h"

namespace report {
namespace {

using namespace fixture;

TEST(VMsViewTest, ListsTemplatesAndFallsBackToConfiguredOS) {
  inventory::Inventory inv;
  // The builder's defaults show up in the expected rows: cluster C1, host esx1, 2 vCPUs, powered
  // on, and 4 GiB of memory for the template.
  inventory::VM a = vm("a");
  // The OS reported by the guest wins over the configured one; the template below has just the
  // configured one and falls back to it.
  a.guestOS = "Ubuntu (reported)";
  a.configuredOS = "Ubuntu";
  a.memoryMB = 8192;
  // The 64-bit type is needed before the shift, as 100 << 30 does not fit in an int.
  a.provisionedBytes = int64_t{100} << 30;
  a.usedBytes = int64_t{40} << 30;
  a.tools.versionStatus = "guestToolsCurrent";
  inventory::VM t = templ("tpl");
  t.configuredOS = "Windows";
  // Blank cluster and host names are shown as dashes.
  t.cluster.clear();
  t.host.clear();
  inv.vms = {a, t};
  auto ix = indexOf(inv);
  auto rows = vmRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"a", "On", "C1", "esx1", "2", "8 GiB", "100 GiB", "40 GiB",
                                                      "Ubuntu (reported)", "Current"}));
  EXPECT_EQ(tone(rows[0].cells[9]), "ok");
  // For a template both the power column and the tools column read "Template", whatever the state
  // fields hold.
  EXPECT_EQ(texts(rows[1]),
            (std::vector<std::string>{"tpl", "Template", "—", "—", "2", "4 GiB", "0 B", "0 B", "Windows", "Template"}));
  EXPECT_EQ(tone(rows[1].cells[1]), "muted");
  // The detail is the VM detail as built.
  EXPECT_EQ(titles(rows[0].Detail())[0], "General");
}

TEST(AllocationViewsTest, TemplatesAreLeftOut) {
  inventory::Inventory inv;
  inv.vms = {vm("a"), templ("tpl"), vm("b")};
  auto ix = indexOf(inv);
  // Templates drop out and the remaining VMs keep their inventory order.
  EXPECT_EQ(column(cpuRows(*ix), 0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(column(memoryRows(*ix), 0), (std::vector<std::string>{"a", "b"}));
}

TEST(AllocationViewsTest, LimitsAndLayout) {
  struct Case {
    // The same number goes in as MHz and as MB. -1 means no limit and has no tone, but 0 is a real
    // limit and warns like the others. CPU scales by 1000 and memory by 1024: 20000 MHz is 20 GHz,
    // while 2000 MB is 1.95 GiB and 20000 MB is 19.5 GiB, shown as 2 and 20.
    int64_t limit;
    const char* cpuText;
    const char* memText;
    const char* tone;
  } cases[] = {
      {-1, "Unlimited", "Unlimited", ""},
      {0, "0 MHz", "0 B", "warn"},
      {2000, "2000 MHz", "2 GiB", "warn"},
      {20000, "20 GHz", "20 GiB", "warn"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM v = vm("a");
    v.cpuLimitMHz = c.limit;
    v.memLimitMB = c.limit;
    inv.vms = {v};
    auto ix = indexOf(inv);
    // The limit is in column 5 of the CPU view but column 6 of the memory view.
    Cell cpu = cpuRows(*ix)[0].cells[5];
    Cell mem = memoryRows(*ix)[0].cells[6];
    EXPECT_EQ(cpu.text, c.cpuText) << c.limit;
    EXPECT_EQ(tone(cpu), c.tone) << c.limit;
    // Limit cells carry no number, so not even "2000 MHz" offers one to work with.
    EXPECT_FALSE(cpu.hasNum);
    EXPECT_EQ(tone(mem), c.tone) << c.limit;
    EXPECT_FALSE(mem.hasNum);
    EXPECT_EQ(mem.text, c.memText) << c.limit;
  }
}

TEST(AllocationViewsTest, SocketsAndCoresPerSocket) {
  struct Case {
    // Cores per socket of 0 or below count as 1, so 8 vCPUs give 8 sockets. 2 vCPUs at 4 per
    // socket would divide to 0 and are shown as 1 socket, with the 4 kept as configured.
    int64_t vcpu, cps;
    const char* sockets;
    const char* cores;
  } cases[] = {{8, 0, "8", "1"}, {8, -2, "8", "1"}, {2, 4, "1", "4"}, {8, 4, "2", "4"}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM v = vm("a");
    v.vcpu = c.vcpu;
    v.coresPerSocket = c.cps;
    inv.vms = {v};
    auto ix = indexOf(inv);
    auto row = cpuRows(*ix)[0];
    EXPECT_EQ(row.cells[2].text, c.sockets) << c.vcpu << "/" << c.cps;
    EXPECT_EQ(row.cells[3].text, c.cores) << c.vcpu << "/" << c.cps;
    // The number behind the cell must be the corrected value too, not the 0 or -2 from the
    // inventory.
    EXPECT_EQ(row.cells[3].num, std::stod(c.cores));
  }
}

TEST(AllocationViewsTest, BalloonWarnsAndSwapIsCritical) {
  inventory::Inventory inv;
  inventory::VM quiet = vm("quiet");
  inventory::VM busy = vm("busy");
  // Both values are set on one VM: the memory view marks each in its own cell, whereas the
  // findings report just the swap.
  busy.balloonedMB = 6144;
  busy.swappedMB = 1228;
  busy.cpuHotAdd = true;
  inv.vms = {quiet, busy};
  auto ix = indexOf(inv);
  auto mem = memoryRows(*ix);
  // Nothing ballooned or swapped gives no tone at all, not "ok".
  EXPECT_EQ(tone(mem[0].cells[3]), "");
  EXPECT_EQ(tone(mem[0].cells[4]), "");
  EXPECT_EQ(mem[1].cells[3].text, "6 GiB");
  EXPECT_EQ(tone(mem[1].cells[3]), "warn");
  EXPECT_EQ(mem[1].cells[4].text, "1.2 GiB");
  EXPECT_EQ(tone(mem[1].cells[4]), "crit");
  // The cell's unit stays MB although its text is scaled to GiB.
  EXPECT_EQ(mem[1].cells[4].unit, UnitMB);
  auto cpu = cpuRows(*ix);
  EXPECT_EQ(cpu[0].cells[7].text, "Disabled");
  EXPECT_EQ(cpu[1].cells[7].text, "Enabled");
  // Hot add is a plain setting, so neither state of it is marked.
  EXPECT_EQ(tone(cpu[1].cells[7]), "");
  // The panels open at the section of the view.
  EXPECT_EQ(titles(cpu[0].Detail())[0], "CPU");
  EXPECT_EQ(titles(mem[0].Detail())[0], "Memory");
}

TEST(HostsViewTest, UptimeThresholdAndEmptyBootTime) {
  struct Case {
    // 366 is the first value that warns, the same limit as in the host-uptime rule. A host started
    // today has an uptime of 0 and a number; a host without a boot time has a dash and no number.
    int64_t daysUp;  // -1: no boot time
    const char* text;
    const char* tone;
    bool hasNum;
  } cases[] = {{-1, "—", "", false},
               {0, "0 days", "", true},
               {1, "1 day", "", true},
               {365, "365 days", "", true},
               {366, "366 days", "warn", true}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Host h = host("esx1");
    // For -1 the boot time is left as the builder made it, which has to be unset for the dash to
    // appear.
    if (c.daysUp >= 0) h.bootTime = daysAgo(c.daysUp);
    inv.hosts = {h};
    auto ix = indexOf(inv);
    Cell up = hostRows(*ix)[0].cells[7];
    EXPECT_EQ(up.text, c.text) << c.daysUp;
    EXPECT_EQ(tone(up), c.tone) << c.daysUp;
    EXPECT_EQ(up.hasNum, c.hasNum) << c.daysUp;
  }
}

TEST(HostsViewTest, StateCell) {
  struct Case {
    // An empty connection state counts as connected. Maintenance is shown just for a connected
    // host: "disconnected" hides it, and an unconnected state appears as its raw text and is
    // critical.
    const char* connection;
    bool maintenance;
    const char* text;
    const char* tone;
  } cases[] = {
      {"connected", false, "Connected", "ok"},        {"", false, "Connected", "ok"},
      {"connected", true, "Maintenance", "warn"},     {"", true, "Maintenance", "warn"},
      {"disconnected", true, "disconnected", "crit"}, {"notResponding", false, "notResponding", "crit"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Host h = host("esx1");
    h.connectionState = c.connection;
    h.inMaintenance = c.maintenance;
    inv.hosts = {h};
    auto ix = indexOf(inv);
    Cell st = hostRows(*ix)[0].cells[8];
    EXPECT_EQ(st.text, c.text) << c.connection << c.maintenance;
    EXPECT_EQ(tone(st), c.tone) << c.connection << c.maintenance;
  }
}

TEST(HostsViewTest, CountsVMsWithoutTemplatesAndNamesStandalone) {
  inventory::Inventory inv;
  inv.hosts = {host("esx1"), host("lone", "")};
  // The template is left out of esx1's count of 2, and the VM on an unlisted host counts for
  // neither row.
  inv.vms = {vm("a", "esx1"), vm("b", "esx1"), templ("t", "esx1"), vm("c", "elsewhere")};
  auto ix = indexOf(inv);
  auto rows = hostRows(*ix);
  EXPECT_EQ(column(rows, 1), (std::vector<std::string>{"C1", "Standalone"}));
  EXPECT_EQ(column(rows, 6), (std::vector<std::string>{"2", "0"}));
  EXPECT_EQ(rows[0].cells[5].text, "256 GiB");
  auto general = rows[0].Detail()[0];
  // The detail splits what the row leaves out: 2 VMs and 1 template.
  EXPECT_EQ(field(general, "VMs"), "2");
  EXPECT_EQ(field(general, "Templates"), "1");
}

TEST(ClustersViewTest, DRSAndHACells) {
  struct Case {
    // With DRS off the behaviour is ignored. With it on, only full automation is "ok"; a value
    // that is not known, or is empty, reads "Enabled" and still warns.
    bool drs;
    const char* behavior;
    const char* text;
    const char* tone;
  } cases[] = {
      {false, "fullyAutomated", "Disabled", "muted"},
      {true, "fullyAutomated", "Fully automated", "ok"},
      {true, "manual", "Manual", "warn"},
      {true, "partiallyAutomated", "Partially automated", "warn"},
      {true, "somethingNew", "Enabled", "warn"},
      {true, "", "Enabled", "warn"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Cluster cl = cluster("C1");
    cl.drsEnabled = c.drs;
    cl.drsBehavior = c.behavior;
    inv.clusters = {cl};
    auto ix = indexOf(inv);
    auto row = clusterRows(*ix)[0];
    EXPECT_EQ(row.cells[4].text, c.text) << c.behavior;
    EXPECT_EQ(tone(row.cells[4]), c.tone) << c.behavior;
    // The detail must use the same wording as the row.
    EXPECT_EQ(field(row.Detail()[0], "DRS"), c.text);
  }
  inventory::Inventory inv;
  inventory::Cluster on = cluster("on");
  on.evcMode = "intel-icelake";
  inventory::Cluster off = cluster("off");
  // HA is on by default in the builder, so just the second cluster needs a change.
  off.haEnabled = false;
  inv.clusters = {on, off};
  auto ix = indexOf(inv);
  auto rows = clusterRows(*ix);
  EXPECT_EQ(rows[0].cells[3].text, "Enabled");
  EXPECT_EQ(tone(rows[0].cells[3]), "ok");
  EXPECT_EQ(rows[1].cells[3].text, "Disabled");
  EXPECT_EQ(tone(rows[1].cells[3]), "muted");
  EXPECT_EQ(rows[0].cells[5].text, "intel-icelake");
  EXPECT_EQ(rows[1].cells[5].text, "Disabled");
  // A cluster without an EVC mode reads "Disabled" in the row but has a dash in the detail.
  EXPECT_EQ(field(rows[1].Detail()[0], "EVC mode"), "—");
}

TEST(ClustersViewTest, VCPUPerCoreThreshold) {
  struct Case {
    // 65 / 16 = 4.0625, shown as 4.1. The tone follows the exact ratio and the text the rounded
    // one. With no cores the text is a dash, yet 5 / 1 still warns.
    int64_t vcpu, cores;
    const char* text;
    const char* tone;
  } cases[] = {
      {64, 16, "4.0 : 1", ""},      // exactly 4 is fine
      {65, 16, "4.1 : 1", "warn"},  // above 4
      {4, 0, "—", ""},              // no cores: divided by 1, not above 4
      {5, 0, "—", "warn"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inv.clusters = {cluster("C1")};
    inventory::Host h = host("esx1");
    h.cpuCores = c.cores;
    inv.hosts = {h};
    inventory::VM v = vm("big");
    v.vcpu = c.vcpu;
    inv.vms = {v};
    auto ix = indexOf(inv);
    Cell r = clusterRows(*ix)[0].cells[6];
    EXPECT_EQ(r.text, c.text) << c.vcpu << "/" << c.cores;
    EXPECT_EQ(tone(r), c.tone) << c.vcpu << "/" << c.cores;
    // The overcommit view has to show the same text and tone for the cluster.
    EXPECT_EQ(overcommitRows(*ix)[0].cells[1].text, c.text);
    EXPECT_EQ(tone(overcommitRows(*ix)[0].cells[1]), c.tone);
  }
}

TEST(ClustersViewTest, StandaloneGroupsPerOriginComeLast) {
  inventory::Inventory inv;
  // Two clusters share a name and differ in origin, so hosts and VMs have to be matched by both.
  // Matching by name alone would give each "Prod" row the VMs of the other.
  inventory::Cluster a = cluster("Prod", "vc1");
  a.hosts = 1;
  inventory::Cluster b = cluster("Prod", "vc2");
  b.hosts = 1;
  inv.clusters = {a, b};
  // vc1 has one standalone host and vc2 has two, which makes two standalone groups.
  inv.hosts = {host("lone1", "", "vc1"), host("h1", "Prod", "vc1"), host("h2", "Prod", "vc2"), host("lone2", "", "vc2"),
               host("lone3", "", "vc2")};
  inventory::VM v1 = vm("v1", "h1", "Prod");
  // The origin is set by hand on each VM so that it lands in the group of its own vCenter.
  v1.origin = "vc1";
  inventory::VM v2 = vm("v2", "h2", "Prod");
  v2.origin = "vc2";
  inventory::VM v3 = vm("v3", "h2", "Prod");
  v3.origin = "vc2";
  inventory::VM v4 = vm("v4", "lone3", "");
  v4.origin = "vc2";
  inv.vms = {v1, v2, v3, v4};
  auto ix = indexOf(inv);
  auto rows = clusterRows(*ix);
  ASSERT_EQ(rows.size(), 4u);
  // Real clusters come first, then one standalone group per origin, in the order vc1, vc2.
  EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"Prod", "Prod", "(standalone hosts)", "(standalone hosts)"}));
  EXPECT_EQ(column(rows, 1), (std::vector<std::string>{"1", "1", "1", "2"}));
  EXPECT_EQ(column(rows, 2), (std::vector<std::string>{"1", "2", "0", "1"}));
  // One VM with 2 vCPUs on two hosts of 16 cores: 2 / 32 = 0.0625, shown as 0.1. HA, DRS and EVC
  // do not apply to a group that is no cluster, so they are dashes.
  EXPECT_EQ(texts(rows[3]), (std::vector<std::string>{"(standalone hosts)", "2", "1", "—", "—", "—", "0.1 : 1"}));
  // A standalone group has no configuration section.
  EXPECT_EQ(titles(rows[3].Detail()), (std::vector<std::string>{"Capacity", "Hosts", "Datastores"}));
  EXPECT_EQ(rows[3].Detail()[1].rows.size(), 2u);
}

TEST(ClustersViewTest, Detail) {
  inventory::Inventory inv;
  inventory::Cluster c = cluster("C1");
  // The host counts come from the cluster's own record. The inventory lists a single host, and the
  // capacity figures below are those of that host alone.
  c.hosts = 6;
  c.effectiveHosts = 5;
  c.admissionCtrl = true;
  inv.clusters = {c};
  inventory::Host h = host("esx1");
  h.cpuUsageMHz = 8000;
  h.memUsageMB = 128 * 1024;
  inv.hosts = {h};
  inventory::VM v = vm("a");
  v.vcpu = 8;
  v.memoryMB = 128 * 1024;
  inventory::VM off = vm("off");
  off.powerState = "poweredOff";
  // Large enough to be noticed if it leaked into the powered-on ratio, which would then be 108 /
  // 16 and not 8 / 16.
  off.vcpu = 100;
  inv.vms = {v, off};
  inventory::Datastore full;
  full.name = "ds1";
  full.capacityBytes = 1000;
  full.freeBytes = 99;
  full.hosts = {"esx1"};
  inventory::Datastore roomy;
  roomy.name = "ds2";
  roomy.capacityBytes = int64_t{1} << 40;
  roomy.freeBytes = int64_t{1} << 39;
  // A host name that is not in the inventory must not keep the datastore out of the cluster's
  // list.
  roomy.hosts = {"esx1", "unknown"};
  inv.datastores = {full, roomy};
  auto ix = indexOf(inv);
  auto rows = clusterRows(*ix);
  ASSERT_EQ(rows.size(), 1u);
  // The powered-off VM counts here, though not in the ratios below.
  EXPECT_EQ(rows[0].cells[2].text, "2");  // every non-template VM
  auto d = rows[0].Detail();
  EXPECT_EQ(titles(d), (std::vector<std::string>{"Configuration", "Capacity", "Hosts", "Datastores"}));
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"HA", "HA admission control", "DRS", "EVC mode",
                                                    "Hosts (effective)", "Managed object ID"}));
  EXPECT_EQ(field(d[0], "HA admission control"), "Enabled");
  EXPECT_EQ(field(d[0], "Hosts (effective)"), "6 (5)");
  EXPECT_EQ(field(d[0], "Managed object ID"), "domain-cC1");
  EXPECT_EQ(field(d[1], "CPU"), "8000 MHz of 32 GHz used");
  EXPECT_EQ(field(d[1], "Memory"), "128 GiB of 256 GiB used");
  // Used is capacity minus free, summed over both datastores: 1000 - 99 = 901 bytes, plus half a
  // TiB.
  EXPECT_EQ(field(d[1], "Storage"),
            fmtBytes(901 + (int64_t{1} << 39)) + " of " + fmtBytes(1000 + (int64_t{1} << 40)) + " used");
  // 8 vCPUs / 16 cores; for memory, 128 of 256 GiB.
  EXPECT_EQ(field(d[1], "vCPU : pCore (powered-on)"), "0.5 : 1");
  EXPECT_EQ(field(d[1], "vRAM : pRAM (powered-on)"), "0.5 : 1");
  ASSERT_EQ(d[3].rows.size(), 2u);
  EXPECT_EQ(texts(d[3].rows[0]), (std::vector<std::string>{"ds1", "1000 B", "9.9%"}));
  EXPECT_EQ(tone(d[3].rows[0][2]), "crit");  // datastore bounds 10 and 15
  EXPECT_EQ(tone(d[3].rows[1][2]), "ok");
  // The placeholder text is set even when the table has rows.
  EXPECT_EQ(d[3].empty, "None");
}

TEST(PoolsViewTest, RowsAndDetail) {
  inventory::Inventory inv;
  inventory::ResourcePool p;
  p.name = "Dev-Sandbox";
  p.path = "Dev/Dev-Sandbox";
  p.cluster = "Dev";
  p.cpuShares = "low";
  p.memShares = "low";
  // The CPU has a limit and the memory has none, so the two sections of the detail must each read
  // their own field.
  p.cpuLimitMHz = 20000;
  p.memLimitMB = -1;
  p.memReservationMB = 65536;
  p.memExpandable = true;
  p.vms = 1;
  // Most fields stay at their defaults to show the fallbacks: dashes for the missing cluster and
  // shares, 0 B for the reservation.
  inventory::ResourcePool empty;
  empty.path = "Prod/High";
  empty.cpuLimitMHz = -1;
  inv.resourcePools = {p, empty};
  inventory::VM in = vm("in");
  in.resourcePool = "Dev/Dev-Sandbox";
  inventory::VM other = vm("other");
  // This VM sits in the parent pool. Pools are matched by full path, so it must not show up under
  // Dev/Dev-Sandbox.
  other.resourcePool = "Dev";
  inv.vms = {in, other};
  auto ix = indexOf(inv);
  auto rows = poolRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"Dev/Dev-Sandbox", "Dev", "low", "low", "20 GHz", "64 GiB", "1"}));
  EXPECT_EQ(tone(rows[0].cells[4]), "warn");
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"Prod/High", "—", "—", "—", "Unlimited", "0 B", "0"}));
  auto d = rows[0].Detail();
  EXPECT_EQ(titles(d), (std::vector<std::string>{"CPU", "Memory", "Virtual machines"}));
  EXPECT_EQ(field(d[0], "Limit"), "20 GHz");
  EXPECT_EQ(field(d[0], "Expandable"), "No");
  EXPECT_EQ(field(d[0], "Reservation"), "0 MHz");
  EXPECT_EQ(field(d[1], "Limit"), "Unlimited");
  EXPECT_EQ(field(d[1], "Reservation"), "64 GiB");
  EXPECT_EQ(field(d[1], "Expandable"), "Yes");
  // Just the VM whose path is equal to the pool's.
  ASSERT_EQ(d[2].rows.size(), 1u);
  EXPECT_EQ(d[2].rows[0][0].text, "in");
  auto d2 = rows[1].Detail();
  EXPECT_EQ(field(d2[0], "Shares"), "—");
  EXPECT_TRUE(d2[2].rows.empty());
  EXPECT_EQ(d2[2].empty, "No VMs in this pool");
}

// The search for the title starts at the second section. If it is found there, that section moves
// to the front and the others keep their order; if not, nothing changes.
TEST(FocusTest, MovesOnlyALaterSection) {
  auto make = [](std::vector<std::string> names) {
    std::vector<Section> s;
    for (auto& n : names) {
      Section sec;
      sec.title = n;
      s.push_back(sec);
    }
    return s;
  };
  struct Case {
    // With the title twice behind the first section, the nearer one moves: A B B becomes B A B. In
    // A B A the first section already matches, yet the later A still moves up and gives A A B. A
    // title that is not found and an empty list come back unchanged.
    std::vector<std::string> in;
    const char* title;
    std::vector<std::string> out;
  } cases[] = {
      {{"A", "B", "C", "D"}, "C", {"C", "A", "B", "D"}}, {{"A", "B", "C", "D"}, "A", {"A", "B", "C", "D"}},
      {{"A", "B", "C", "D"}, "Z", {"A", "B", "C", "D"}}, {{"A", "B", "B"}, "B", {"B", "A", "B"}},
      {{"A", "B", "A"}, "A", {"A", "A", "B"}},           {{}, "A", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(focus(make(c.in), c.title)), c.out) << c.title;
}

#ifdef GF_HAVE_DEMO
TEST(ComputeViewsDemoTest, PlantedStories) {
  // Held by reference, so this test reads the report and must not rely on changing it.
  const Report& rep = demoReport();
  expectRectangular(rep);
  // An entry gives the view, the column and text that pick the row, then the column to check with
  // its expected text and tone.
  expectStories(rep, {
                         {"vms", 0, "tpl-ubuntu-24.04", 1, "Template", "muted"},
                         {"vms", 0, "build-agent-07", 1, "Off", "muted"},
                         {"vms", 0, "build-agent-07", 9, "Not installed", "muted"},
                         {"vms", 0, "file-01", 9, "Not running", "crit"},
                         {"vms", 0, "old-crm-01", 9, "Outdated", "warn"},
                         {"vms", 0, "old-crm-01", 8, "Microsoft Windows Server 2012 R2 (64-bit)", ""},
                         {"vms", 0, "sql-prod-01", 9, "Upgrade available", "warn"},
                         {"vms", 0, "web-prod-01", 9, "Guest managed", "ok"},
                         {"vms", 0, "dc-01", 9, "Current", "ok"},
                         {"vms", 0, "web-prod-01", 1, "On", "ok"},
                         {"vms", 0, "web-prod-01", 5, "16 GiB", ""},
                         {"cpu", 0, "sql-prod-01", 4, "4000 MHz", ""},
                         {"cpu", 0, "build-agent-07", 5, "2000 MHz", "warn"},
                         {"cpu", 0, "web-prod-01", 5, "Unlimited", ""},
                         {"cpu", 0, "web-prod-01", 7, "Enabled", ""},
                         {"cpu", 0, "sql-prod-01", 2, "1", ""},
                         {"cpu", 0, "sql-prod-01", 3, "16", ""},
                         {"memory", 0, "app-erp-01", 3, "6 GiB", "warn"},
                         {"memory", 0, "file-01", 4, "1.2 GiB", "crit"},
                         {"memory", 0, "sql-prod-01", 5, "128 GiB", ""},
                         {"memory", 0, "web-prod-01", 6, "Unlimited", ""},
                         {"hosts", 0, demoHost("esx07"), 7, "418 days", "warn"},
                         {"hosts", 0, demoHost("esx01"), 7, "34 days", ""},
                         {"hosts", 0, demoHost("esx18"), 8, "Maintenance", "warn"},
                         {"hosts", 0, demoHost("esx01"), 8, "Connected", "ok"},
                         {"hosts", 0, demoHost("esx01"), 6, "4", ""},
                         {"hosts", 0, demoHost("esx13"), 6, "3", ""},  // the template is not counted
                         {"hosts", 0, demoHost("esx07"), 1, "Prod-B", ""},
                         {"clusters", 0, "Prod-A", 4, "Fully automated", "ok"},
                         {"clusters", 0, "Prod-B", 4, "Manual", "warn"},
                         {"clusters", 0, "Dev", 3, "Disabled", "muted"},
                         {"clusters", 0, "Prod-A", 3, "Enabled", "ok"},
                         {"clusters", 0, "Dev", 5, "Disabled", ""},
                         {"clusters", 0, "Prod-A", 5, "intel-sapphirerapids", ""},
                         {"clusters", 0, "Prod-A", 2, "20", ""},
                         {"clusters", 0, "Prod-B", 2, "9", ""},
                         {"clusters", 0, "Dev", 2, "16", ""},
                         {"clusters", 0, "Prod-A", 6, "0.4 : 1", ""},
                         {"pools", 0, "Dev/Dev-Sandbox", 4, "20 GHz", "warn"},
                         {"pools", 0, "Dev/Dev-Sandbox", 6, "16", ""},
                         {"pools", 0, "Prod-A/Production-High", 4, "Unlimited", ""},
                         {"pools", 0, "Prod-A/Production-High", 5, "64 GiB", ""},
                     });
  // No standalone group appears here, unlike in the hand-made case above.
  EXPECT_EQ(column(viewOf(rep, "clusters").rows, 0), (std::vector<std::string>{"Prod-A", "Prod-B", "Dev"}));
  // One more than in the CPU and memory views, which leave out the template. The cluster counts
  // above add up to the same 45: 20 + 9 + 16.
  EXPECT_EQ(viewOf(rep, "vms").rows.size(), 46u);
  EXPECT_EQ(viewOf(rep, "cpu").rows.size(), 45u);
  EXPECT_EQ(viewOf(rep, "memory").rows.size(), 45u);
  EXPECT_EQ(viewOf(rep, "hosts").rows.size(), 18u);
  // The pool detail lists the pool's VMs.
  auto pool = rep.RowDetail("pools", 3);
  // The result can be empty, so it is tested before it is dereferenced.
  ASSERT_TRUE(pool);
  // Section 2 is the pool's VM list, after CPU and memory. The row is picked by position, so a
  // change in the order of the demo pools affects this count.
  EXPECT_EQ((*pool)[2].rows.size(), 16u);
}
#endif

}  // namespace
}  // namespace report

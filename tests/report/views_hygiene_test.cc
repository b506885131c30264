/*
 * Checks the rows behind the snapshot, tools, media, hardware version, overcommit, powered-off,
 * license, build and source views. Apart from the demo test, a test fills a small inventory by
 * hand, indexes it at the fixed time kNow, calls one row function and compares cell text, tones
 * and numbers by column position. Several then call Detail on a row to check which sections open
 * and in what order. Ages and dates come out exact because the data and the index count from the
 * same instant. The demo test instead looks rows up in one report that is built on first use and
 * then shared.
 */
#include <gtest/gtest.h>

#include "views_fixture.h"

namespace report {
namespace {

using namespace fixture;

// A snapshot taken ageDays before kNow to the second, so its age is a whole number of days. gib is
// shifted left by 30 to give bytes, so 48 reads back as "48 GiB". power is the snapshot's own
// state, kept apart from the state of the VM that holds it.
inventory::Snapshot snapshot(std::string name, int64_t ageDays, int64_t gib, std::string power = "poweredOn") {
  inventory::Snapshot s;
  s.name = std::move(name);
  s.created = daysAgo(ageDays);
  s.sizeBytes = gib << 30;
  s.powerState = std::move(power);
  return s;
}

// Rows come out in inventory order, and within a VM in the order of its snapshots. The template
// between the two VMs has a snapshot of its own, so three rows rather than four shows that
// templates are left out.
TEST(SnapshotsViewTest, RowsAgeTonesAndDetail) {
  inventory::Inventory inv;
  inventory::VM a = vm("app-erp-01");
  // Counting back from 2025-03-14, 40 days gives 2025-02-02 and 12 days gives 2025-03-02, the
  // dates expected below.
  a.snapshots = {snapshot("pre-upgrade", 40, 48), snapshot("post-upgrade-check", 12, 9)};
  a.snapshots[0].quiesced = true;
  a.snapshots[1].parent = "pre-upgrade";
  a.snapshots[1].current = true;
  inventory::VM t = templ("tpl");
  t.snapshots = {snapshot("base", 400, 1)};
  inventory::VM b = vm("web");
  b.snapshots = {snapshot("test", 2, 3)};
  inv.vms = {a, t, b};
  auto ix = indexOf(inv);
  auto rows = snapshotRows(*ix);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"app-erp-01", "pre-upgrade", "2025-02-02", "40 days", "48 GiB", "Yes"}));
  EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"40 days", "12 days", "2 days"}));
  // The three ages fall in three tone bands: 40 days is critical, 12 is a warning and 2 is fine.
  // The exact limits between the bands are not pinned here.
  EXPECT_EQ(tone(rows[0].cells[3]), "crit");
  EXPECT_EQ(tone(rows[1].cells[3]), "warn");
  EXPECT_EQ(tone(rows[2].cells[3]), "ok");

  // The second row is opened because it has a parent and is the current snapshot. Its description
  // was never set, which is why that field must read as a dash.
  auto d = rows[1].Detail();
  ASSERT_EQ(d.size(), 11u);  // the snapshot, then the VM's ten
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Name", "Description", "Created", "Parent", "Size", "Quiesced",
                                                    "Memory included", "Current (you are here)"}));
  EXPECT_EQ(field(d[0], "Description"), "—");
  EXPECT_EQ(field(d[0], "Created"), "2025-03-02 12:00 UTC");
  EXPECT_EQ(field(d[0], "Parent"), "pre-upgrade");
  EXPECT_EQ(field(d[0], "Size"), "9 GiB");
  EXPECT_EQ(field(d[0], "Current (you are here)"), "Yes");
  // The VM's Snapshots section is moved ahead of General, so the detail opens on the subject of
  // the view. The powered-off test shows the usual order, with General first.
  EXPECT_EQ(d[1].title, "Snapshots");
  EXPECT_EQ(d[2].title, "General");
}

// An explicit memory flag wins whatever the power state: false with poweredOn gives No, and true
// with poweredOff gives Yes. Without a flag the answer is taken from the snapshot's power state,
// and only poweredOn gives Yes; an empty state counts as No.
TEST(SnapshotsViewTest, MemoryIncluded) {
  struct Case {
    std::optional<bool> memory;
    const char* power;
    const char* text;
  } cases[] = {
      {std::nullopt, "poweredOn", "Yes"}, {std::nullopt, "poweredOff", "No"}, {std::nullopt, "", "No"},
      {false, "poweredOn", "No"},         {true, "poweredOff", "Yes"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM a = vm("a");
    a.snapshots = {snapshot("s", 1, 1, c.power)};
    a.snapshots[0].memory = c.memory;
    inv.vms = {a};
    auto ix = indexOf(inv);
    // field returns its string by value, so the temporary rows and sections may go away at the end
    // of this statement.
    EXPECT_EQ(field(snapshotRows(*ix)[0].Detail()[0], "Memory included"), c.text) << c.power;
  }
}

// Unlike a running-only list, this view keeps powered-off VMs; only the template drops out. Both
// VMs report tools that are not running and differ in version status, so the first row shows that
// "too old" takes precedence over "not running", with a warning tone in place of the critical one.
TEST(ToolsViewTest, PoweredOffVMsStayListed) {
  inventory::Inventory inv;
  inventory::VM old = vm("old-crm-01");
  old.powerState = "poweredOff";
  // One VM sets only the configured OS and the other only the guest OS. The last column must show
  // whichever is there; which one wins when both are set is not checked.
  old.configuredOS = "Microsoft Windows Server 2012 R2 (64-bit)";
  old.tools = {"toolsNotRunning", "guestToolsTooOld", "guestToolsNotRunning", "10346", "manual"};
  inventory::VM down = vm("file-01");
  down.guestOS = "Windows 2019";
  // The empty last value is the upgrade policy column, which must come out as a dash.
  down.tools = {"toolsNotRunning", "guestToolsCurrent", "guestToolsNotRunning", "12352", ""};
  inv.vms = {old, templ("tpl"), down};
  auto ix = indexOf(inv);
  auto rows = toolsRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"old-crm-01", "Outdated", "10346", "manual",
                                                      "Microsoft Windows Server 2012 R2 (64-bit)"}));
  EXPECT_EQ(tone(rows[0].cells[1]), "warn");
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"file-01", "Not running", "12352", "—", "Windows 2019"}));
  EXPECT_EQ(tone(rows[1].cells[1]), "crit");
  EXPECT_EQ(titles(rows[0].Detail())[0], "VMware Tools");
}

// Disconnected devices are listed as well, one row per device. The tone marks the connected ones:
// Yes is a warning, while No is muted.
TEST(MediaViewTest, EveryDeviceConnectedOrNot) {
  inventory::Inventory inv;
  inventory::VM a = vm("old-crm-01");
  a.media = {inventory::MediaDevice{"CD/DVD drive 1", "CD/DVD", "Client device", "Remote device", false},
             inventory::MediaDevice{"USB 1", "USB", "Passthrough", "Dongle (vendor 0x0529)", false}};
  inventory::VM b = vm("web");
  b.media = {inventory::MediaDevice{"CD/DVD drive 1", "CD/DVD", "ISO", "[iso] x.iso", true}};
  inventory::VM t = templ("tpl");
  // The template gets a copy of the connected ISO drive. If templates were counted there would be
  // four rows, and the ASSERT below would stop the test before any cell is read.
  t.media = b.media;
  inv.vms = {a, t, b};
  auto ix = indexOf(inv);
  auto rows = mediaRows(*ix);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts(rows[1]),
            (std::vector<std::string>{"old-crm-01", "USB 1", "Passthrough", "Dongle (vendor 0x0529)", "No"}));
  EXPECT_EQ(tone(rows[1].cells[4]), "muted");
  EXPECT_EQ(rows[2].cells[4].text, "Yes");
  EXPECT_EQ(tone(rows[2].cells[4]), "warn");
  EXPECT_EQ(titles(rows[2].Detail())[0], "CD/DVD & USB");
}

// The upgrade cell compares the VM's hardware version with the highest one its host supports. With
// a host maximum of 19, version 16 is 3 behind and reads "Available", while 15 is 4 behind and
// turns into a counted warning. A VM level with the host or ahead of it, such as 21 on 19, is
// "Current". If either side is unknown, so is the result.
TEST(HWVersionViewTest, UpgradeCell) {
  struct Case {
    const char* hostVersion;  // nullptr: the VM's host is not in the inventory
    const char* hw;
    const char* hwText;
    // The number parsed from the hw text, or 0 when that is empty. In the last case it is the
    // lowest int64, which a double holds exactly; 19 minus that value would not fit in an int64,
    // hence the held gap.
    double hwNum;
    const char* hostMax;
    const char* upgrade;
    const char* tone;
  } cases[] = {
      {nullptr, "vmx-19", "vmx-19", 19, "—", "Unknown", "muted"},
      {"6.0.0", "vmx-11", "vmx-11", 11, "—", "Unknown", "muted"},
      {"7.0.3", "", "—", 0, "vmx-19", "Unknown", "muted"},
      {"7.0.3", "vmx-11", "vmx-11", 11, "vmx-19", "8 versions behind", "warn"},
      {"7.0.3", "vmx-15", "vmx-15", 15, "vmx-19", "4 versions behind", "warn"},
      {"7.0.3", "vmx-16", "vmx-16", 16, "vmx-19", "Available", "muted"},
      {"8.0.2", "vmx-20", "vmx-20", 20, "vmx-21", "Available", "muted"},
      {"8.0.2", "vmx-21", "vmx-21", 21, "vmx-21", "Current", "ok"},
      {"7.0.3", "vmx-21", "vmx-21", 21, "vmx-19", "Current", "ok"},
      // A nonsense version from a scan file: the gap is held at the int64 range.
      {"7.0.3", "vmx--9223372036854775808", "vmx--9223372036854775808", -9223372036854775808.0, "vmx-19",
       "9223372036854775807 versions behind", "warn"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    // Without a host version the inventory has no hosts at all, so the VM's host name "esx1"
    // matches nothing and the maximum is a dash. The 6.0.0 case ends in the same dash although the
    // host is present.
    if (c.hostVersion) {
      inventory::Host h = host("esx1");
      h.version = c.hostVersion;
      inv.hosts = {h};
    }
    inventory::VM v = vm("a");
    v.hwVersion = c.hw;
    inv.vms = {v};
    auto ix = indexOf(inv);
    auto rows = hwRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[1].text, c.hwText);
    EXPECT_EQ(rows[0].cells[1].num, c.hwNum);
    // The version is a bare number, so the cell must carry no unit.
    EXPECT_EQ(rows[0].cells[1].unit, UnitNone);
    EXPECT_EQ(rows[0].cells[2].text, c.hostMax) << c.hw;
    EXPECT_EQ(rows[0].cells[4].text, c.upgrade) << c.hw << " on " << (c.hostVersion ? c.hostVersion : "none");
    EXPECT_EQ(tone(rows[0].cells[4]), c.tone) << c.hw;
    EXPECT_EQ(titles(rows[0].Detail())[0], "Configuration");
  }
}

// The first case sits exactly on all three limits and is healthy; each later case pushes one value
// just over. Limits are compared before rounding: 385 / 256 is about 1.504 and still prints "1.5 :
// 1", and 101 / 100 prints "1.0 : 1", yet both warn. One ratio over its limit is enough to turn
// the last cell to "Review".
TEST(OvercommitViewTest, RatiosAtAndAboveThresholds) {
  struct Case {
    int64_t vcpu, memGiB;  // of the one powered-on VM
    int64_t provGiB;       // capacity + uncommitted - free of the one datastore (capacity 100 GiB)
    std::vector<std::string> texts;
    std::vector<std::string> tones;
  } cases[] = {
      {64, 384, 100, {"C1", "4.0 : 1", "1.5 : 1", "1.0 : 1", "Healthy"}, {"", "", "", "", "ok"}},
      {65, 384, 100, {"C1", "4.1 : 1", "1.5 : 1", "1.0 : 1", "Review"}, {"", "warn", "", "", "warn"}},
      {64, 385, 100, {"C1", "4.0 : 1", "1.5 : 1", "1.0 : 1", "Review"}, {"", "", "warn", "", "warn"}},
      {64, 384, 101, {"C1", "4.0 : 1", "1.5 : 1", "1.0 : 1", "Review"}, {"", "", "", "warn", "warn"}},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inv.clusters = {cluster("C1")};
    inv.hosts = {host("esx1")};  // 16 cores, 256 GiB
    inventory::VM v = vm("a");
    // With 16 cores, 64 vCPUs give 4.0. 65 give 4.0625, which prints as 4.1.
    v.vcpu = c.vcpu;
    v.memoryMB = c.memGiB * 1024;
    inv.vms = {v};
    inventory::Datastore ds;
    ds.name = "ds1";
    ds.capacityBytes = int64_t{100} << 30;
    ds.freeBytes = int64_t{10} << 30;
    // Capacity is 100 GiB and free space 10 GiB, so 90 GiB are in use. Adding provGiB - 90 of
    // uncommitted space makes the provisioned total exactly provGiB: for 101 that is 90 + 11.
    ds.uncommittedBytes = (c.provGiB - 90) << 30;
    // The datastore names its host, and that is what ties its storage to cluster C1. Without it
    // the storage ratio would have nothing to count.
    ds.hosts = {"esx1"};
    inv.datastores = {ds};
    auto ix = indexOf(inv);
    auto rows = overcommitRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), c.texts);
    std::vector<std::string> tones;
    for (const Cell& cell : rows[0].cells) tones.push_back(tone(cell));
    EXPECT_EQ(tones, c.tones) << c.vcpu << " " << c.memGiB << " " << c.provGiB;
  }
}

// Covers a cluster with no hosts and a group made of hosts without a cluster. The empty cluster
// must show dashes rather than divide by zero, and still counts as healthy.
TEST(OvercommitViewTest, EmptyGroupAndDetail) {
  inventory::Inventory inv;
  inv.clusters = {cluster("Empty")};
  inv.hosts = {host("lone", "")};
  inventory::VM v = vm("a", "lone", "");
  v.vcpu = 8;
  v.memoryMB = 48 * 1024;
  inventory::VM off = vm("off", "lone", "");
  // This VM must not count. With its 64 vCPUs the ratio would be 72 / 16, or 4.5, and not the
  // expected 8 / 16.
  off.powerState = "poweredOff";
  off.vcpu = 64;
  inv.vms = {v, off};
  auto ix = indexOf(inv);
  auto rows = overcommitRows(*ix);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"Empty", "—", "—", "—", "Healthy"}));
  EXPECT_EQ(rows[1].cells[0].text, "(standalone hosts)");
  EXPECT_EQ(rows[1].cells[1].text, "0.5 : 1");
  // 48 GiB over 256 GiB is 0.1875, shown with one decimal as 0.2.
  EXPECT_EQ(rows[1].cells[2].text, "0.2 : 1");
  auto d = rows[1].Detail();
  EXPECT_EQ(titles(d), (std::vector<std::string>{"How this is calculated", "Hosts"}));
  EXPECT_EQ(labels(d[0]),
            (std::vector<std::string>{"Powered-on vCPU", "Physical cores", "Powered-on vRAM", "Physical memory",
                                      "Provisioned storage", "Datastore capacity", "Warning thresholds"}));
  EXPECT_EQ(field(d[0], "Powered-on vCPU"), "8");
  EXPECT_EQ(field(d[0], "Physical cores"), "16");
  EXPECT_EQ(field(d[0], "Powered-on vRAM"), "48 GiB");
  EXPECT_EQ(field(d[0], "Physical memory"), "256 GiB");
  // No datastore is attached to the lone host, so the detail shows a plain zero size here, not a
  // dash.
  EXPECT_EQ(field(d[0], "Provisioned storage"), "0 B");
  EXPECT_EQ(field(d[0], "Warning thresholds"), "vCPU > 4 : 1, vRAM > 1.5 : 1, storage > 1 : 1");
  ASSERT_EQ(d[1].rows.size(), 1u);
  EXPECT_EQ(d[1].rows[0][0].text, "lone");
  // The Hosts section stays in place for the empty cluster, with no rows in it.
  EXPECT_TRUE(rows[0].Detail()[1].rows.empty());
}

// The view lists VMs that are not powered on, an empty power state included, and leaves out
// templates even though templ sets them to powered off. Inventory order is kept.
TEST(PoweredOffViewTest, OffAndSuspendedWithStaleConfig) {
  inventory::Inventory inv;
  inventory::VM on = vm("on");
  inventory::VM off = vm("old-crm-01");
  off.powerState = "poweredOff";
  // The config date turns to a warning only after more than 365 days, so 366 and 365 sit on either
  // side of the limit. 366 days before 2025-03-14 is 2024-03-13.
  off.configChanged = daysAgo(366);
  off.datastore = "ds-dev-01";
  off.annotation = "Decommission?";
  off.usedBytes = int64_t{20} << 30;
  off.provisionedBytes = int64_t{64} << 30;
  inventory::VM susp = vm("susp");
  susp.powerState = "suspended";
  susp.configChanged = daysAgo(365);
  inventory::VM odd = vm("odd");
  // This VM has no state, config date, datastore or note. Text and dates fall back to a dash,
  // sizes to "0 B", and a missing date must not be taken for a very old one, so it has no tone.
  odd.powerState = "";
  inv.vms = {on, off, templ("tpl"), susp, odd};
  auto ix = indexOf(inv);
  auto rows = poweredOffRows(*ix);
  EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"old-crm-01", "susp", "odd"}));
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"old-crm-01", "Off", "2024-03-13", "20 GiB", "64 GiB",
                                                      "ds-dev-01", "Decommission?"}));
  EXPECT_EQ(tone(rows[0].cells[2]), "warn");
  EXPECT_EQ(rows[1].cells[1].text, "Suspended");
  EXPECT_EQ(tone(rows[1].cells[2]), "");
  EXPECT_EQ(texts(rows[2]), (std::vector<std::string>{"odd", "—", "—", "0 B", "0 B", "—", "—"}));
  EXPECT_EQ(tone(rows[2].cells[2]), "");
  EXPECT_EQ(titles(rows[0].Detail())[0], "General");
}

// A total of zero or less means unlimited, so 49 used of 0 is no overrun, while 49 of 48 is
// critical and 12 of 12 is still fine. An expiry 60 days ahead warns, one 90 days ahead does not,
// and one that passed yesterday is critical.
TEST(LicensesViewTest, UsageTotalsAndExpiry) {
  struct Case {
    int64_t used, total;
    const char* unit;
    int64_t expiresInDays;  // 0: never expires
    std::vector<std::string> texts;
    const char* usedTone;
    const char* expiresTone;
  } cases[] = {
      {36, 48, "CPUs", 0, {"vSphere", "•••••-AB12C", "36 CPUs", "48 CPUs", "Never"}, "", ""},
      {49, 48, "CPUs", 0, {"vSphere", "•••••-AB12C", "49 CPUs", "48 CPUs", "Never"}, "crit", ""},
      {49, 0, "CPUs", 0, {"vSphere", "•••••-AB12C", "49 CPUs", "Unlimited", "Never"}, "", ""},
      {12, -1, "CPUs", 60, {"vSphere", "•••••-AB12C", "12 CPUs", "Unlimited", "2025-05-13"}, "", "warn"},
      {12, 12, "CPUs", 90, {"vSphere", "•••••-AB12C", "12 CPUs", "12 CPUs", "2025-06-12"}, "", ""},
      {1, 1, "", -1, {"vSphere", "•••••-AB12C", "1", "1", "2025-03-13"}, "", "crit"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::License l;
    l.name = "vSphere";
    l.maskedKey = "•••••-AB12C";
    l.editionKey = "esx.enterprisePlus";
    l.used = c.used;
    l.total = c.total;
    l.costUnit = c.unit;
    // At 0 days the expiry is left unset, which must read as "Never" and leave the cell without a
    // number.
    if (c.expiresInDays != 0) l.expires = kNow.add(std::chrono::hours(24 * c.expiresInDays));
    inv.licenses = {l};
    auto ix = indexOf(inv);
    auto rows = licenseRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), c.texts);
    EXPECT_EQ(tone(rows[0].cells[2]), c.usedTone) << c.used << "/" << c.total;
    // The used cell keeps its raw count next to the text with the unit. The total cell has no
    // number in any of the cases, limited or not.
    EXPECT_EQ(rows[0].cells[2].num, c.used);
    EXPECT_EQ(rows[0].cells[2].unit, UnitCount);
    EXPECT_FALSE(rows[0].cells[3].hasNum);
    EXPECT_EQ(tone(rows[0].cells[4]), c.expiresTone) << c.expiresInDays;
    EXPECT_EQ(rows[0].cells[4].hasNum, c.expiresInDays != 0);

    auto d = rows[0].Detail();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].title, "License");
    EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Product", "Edition", "Key (masked)", "Used", "Total",
                                                      "Cost unit", "Expires"}));
    // In the detail, Used is the bare number because the unit has a field of its own, while Total
    // and Expires repeat the cell text.
    EXPECT_EQ(field(d[0], "Used"), std::to_string(c.used));
    EXPECT_EQ(field(d[0], "Total"), c.texts[3]);
    EXPECT_EQ(field(d[0], "Expires"), c.texts[4]);
  }
}

// The status depends on the major version. 1, 6 and 7 are out of support, and 8 and 9 are
// supported. A version that gives no usable major, such as an empty one, "x.y" or 0.9, is not
// flagged.
TEST(BuildsViewTest, SupportStatus) {
  struct Case {
    const char* version;
    const char* text;
    const char* tone;
  } cases[] = {{"7.0.3", "Out of support", "crit"}, {"6.5.0", "Out of support", "crit"},
               {"1", "Out of support", "crit"},     {"8.0.2", "Supported", "ok"},
               {"9.0", "Supported", "ok"},          {"", "Supported", "ok"},
               {"x.y", "Supported", "ok"},          {"0.9", "Supported", "ok"}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Host h = host("esx1", "");
    h.version = c.version;
    h.build = "20036589";
    inv.hosts = {h};
    auto ix = indexOf(inv);
    auto rows = buildRows(*ix);
    EXPECT_EQ(rows[0].cells[4].text, c.text) << c.version;
    EXPECT_EQ(tone(rows[0].cells[4]), c.tone) << c.version;
    // The host was made with an empty cluster name, which this column shows as "Standalone".
    EXPECT_EQ(rows[0].cells[3].text, "Standalone");
  }
}

// The row list is fixed, so an empty inventory still gives all twelve. Unset values are dashes,
// but the duration and the counts show zeros.
TEST(SourceViewTest, TwelveRowsAlsoForAnEmptyInventory) {
  auto ix = indexOf(inventory::Inventory{});
  auto rows = sourceRows(*ix);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"Server", "Source", "Product", "Version", "Build", "API type",
                                                       "API version", "Instance UUID", "Scanned by", "Collected",
                                                       "Collection time", "VMs / hosts / datastores"}));
  EXPECT_EQ(column(rows, 1),
            (std::vector<std::string>{"—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "0s", "0 / 0 / 0"}));
  // A row's detail is a single section with a single field, titled and labelled by the row's first
  // cell.
  auto d = rows[0].Detail();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].title, "Server");
  ASSERT_EQ(d[0].fields.size(), 1u);
  EXPECT_EQ(d[0].fields[0].label, "Server");
  EXPECT_EQ(d[0].fields[0].value, "—");
}

// The duration is rounded to tenths of a second, halves upwards: 72450 ms becomes 72.5 s and 72449
// ms becomes 72.4 s. 50 ms rounds up to 100 ms and 49 ms down to zero. Full hours keep their zero
// minutes and seconds.
TEST(SourceViewTest, ValuesAndCollectionTime) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{38000, "38s"}, {72450, "1m12.5s"}, {72449, "1m12.4s"}, {50, "100ms"}, {49, "0s"}, {3600000, "1h0m0s"}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inv.source.kind = "demo";
    inv.source.server = "vcenter.demo.local";
    inv.source.username = "demo";
    inv.source.collectedAt = kNow;
    inv.source.duration = std::chrono::milliseconds(c.ms);
    // The template is not counted as a VM, so the last row reads 1 VM, 2 hosts and 1 datastore.
    inv.vms = {vm("a"), templ("t")};
    inv.hosts = {host("esx1"), host("esx2")};
    inv.datastores = {inventory::Datastore{}};
    auto ix = indexOf(inv);
    auto rows = sourceRows(*ix);
    EXPECT_EQ(rows[10].cells[1].text, c.text) << c.ms;
    EXPECT_EQ(rows[0].cells[1].text, "vcenter.demo.local");
    EXPECT_EQ(rows[1].cells[1].text, "demo");
    EXPECT_EQ(rows[8].cells[1].text, "demo");
    EXPECT_EQ(rows[9].cells[1].text, "2025-03-14 12:00 UTC");
    EXPECT_EQ(rows[11].cells[1].text, "1 / 2 / 1");
  }
}

// sources holds two servers here, but the Server row must show the single name from inv.source and
// nothing of the other one.
TEST(SourceViewTest, ReadsTheSourceNotTheMergedList) {
  inventory::Inventory inv;
  inv.source.server = "main";
  inventory::Source other;
  other.server = "other";
  inv.sources = {inv.source, other};
  auto ix = indexOf(inv);
  EXPECT_EQ(sourceRows(*ix)[0].cells[1].text, "main");
}

#ifdef GF_HAVE_DEMO
// Compiled only when the demo header is found. An entry gives a view, a key column and key, then a
// cell with its text and tone. The first matching row is checked, so old-crm-01, which has two
// media devices, needs a second key in column 1. Dates are worked out from kNow, the time the demo
// report is built for.
TEST(HygieneViewsDemoTest, PlantedStories) {
  const Report& rep = demoReport();
  expectStories(rep,
                {
                    {"snapshots", 0, "file-01", 3, "34 days", "crit"},
                    {"snapshots", 0, "file-01", 4, "1.1 TiB", ""},
                    {"snapshots", 0, "file-01", 5, "Yes", ""},
                    {"snapshots", 1, "pre-upgrade", 3, "40 days", "crit"},
                    {"snapshots", 1, "post-upgrade-check", 3, "12 days", "warn"},
                    {"snapshots", 1, "Before CU14 patch", 3, "79 days", "crit"},
                    {"snapshots", 1, "Before CU14 patch", 5, "No", ""},
                    {"snapshots", 1, "test", 3, "2 days", "ok"},
                    {"tools", 0, "old-crm-01", 1, "Outdated", "warn"},
                    {"tools", 0, "old-crm-01", 2, "10346", ""},
                    {"tools", 0, "file-01", 1, "Not running", "crit"},
                    {"tools", 0, "build-agent-07", 1, "Not installed", "muted"},
                    {"tools", 0, "build-agent-07", 3, "—", ""},
                    {"tools", 0, "sql-prod-01", 1, "Upgrade available", "warn"},
                    {"tools", 0, "vdi-gold", 1, "Current", "ok"},
                    {"media", 0, "app-erp-01", 4, "Yes", "warn"},
                    {"media", 0, "app-erp-01", 2, "Host device", ""},
                    {"media", 0, "web-prod-02", 3, "[iso-library] ubuntu-24.04-live-server-amd64.iso", ""},
                    {"media", 0, "web-prod-02", 4, "Yes", "warn"},
                    {"media", 0, "old-crm-01", 4, "No", "muted", 1, "USB 1"},
                    {"media", 0, "old-crm-01", 4, "No", "muted", 1, "CD/DVD drive 1"},
                    {"hwversion", 0, "old-crm-01", 2, "vmx-19", ""},
                    {"hwversion", 0, "old-crm-01", 4, "8 versions behind", "warn"},
                    {"hwversion", 0, "sql-prod-01", 4, "Available", "muted"},
                    {"hwversion", 0, "web-prod-01", 4, "Current", "ok"},
                    {"hwversion", 0, "vdi-gold", 2, "vmx-19", ""},
                    {"hwversion", 0, "vdi-gold", 4, "Current", "ok"},
                    {"overcommit", 0, "Prod-A", 4, "Healthy", "ok"},
                    {"overcommit", 0, "Dev", 4, "Healthy", "ok"},
                    {"poweredoff", 0, "old-crm-01", 2, fmtDate(daysAgo(605)), "warn"},
                    {"poweredoff", 0, "old-crm-01", 6, "Decommission? Replaced by new CRM in 2025.", ""},
                    {"poweredoff", 0, "vdi-gold", 6, "Golden image — convert to template?", ""},
                    {"poweredoff", 0, "vdi-gold", 2, fmtDate(daysAgo(204)), ""},
                    {"poweredoff", 0, "build-agent-07", 1, "Off", "muted"},
                    {"licenses", 0, "vSAN 8 Enterprise", 4, fmtDate(kNow.add(std::chrono::hours(24 * 60))), "warn"},
                    {"licenses", 0, "vSAN 8 Enterprise", 2, "12 CPUs", ""},
                    {"licenses", 0, "vSphere 8 Enterprise Plus", 3, "48 CPUs", ""},
                    {"licenses", 0, "vSphere 8 Enterprise Plus", 4, "Never", ""},
                    {"licenses", 0, "vCenter Server 8 Standard", 2, "1 instances", ""},
                    {"builds", 0, demoHost("esx14"), 4, "Out of support", "crit"},
                    {"builds", 0, demoHost("esx15"), 4, "Out of support", "crit"},
                    {"builds", 0, demoHost("esx13"), 4, "Supported", "ok"},
                    {"builds", 0, demoHost("esx07"), 1, "8.0.1", ""},
                    {"builds", 0, demoHost("esx07"), 2, "21495797", ""},
                    {"source", 0, "Server", 1, std::string(demo::kServer), ""},
                    {"source", 0, "Source", 1, "demo", ""},
                    {"source", 0, "Product", 1, "VMware vCenter Server 8.0.3 build-24022515", ""},
                    {"source", 0, "Collection time", 1, "38s", ""},
                    {"source", 0, "VMs / hosts / datastores", 1, "45 / 18 / 5", ""},
                    {"source", 0, "Collected", 1, "2025-03-14 12:00 UTC", ""},
                });
  // The names are alphabetical here. vdi-gold is listed because it is a powered-off VM and not a
  // template, whatever its note suggests.
  EXPECT_EQ(column(viewOf(rep, "poweredoff").rows, 0),
            (std::vector<std::string>{"build-agent-07", "old-crm-01", "vdi-gold"}));
  // Totals catch extra or missing rows, which the lookups above would not notice.
  EXPECT_EQ(viewOf(rep, "snapshots").rows.size(), 5u);
  EXPECT_EQ(viewOf(rep, "overcommit").rows.size(), 3u);
  // Masked keys: five bullets, a hyphen and five characters.
  for (const Row& r : viewOf(rep, "licenses").rows)
    EXPECT_TRUE(r.cells[1].text.starts_with("•••••-")) << r.cells[1].text;
}
#endif

}  // namespace
}  // namespace report

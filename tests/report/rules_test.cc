/*
 * Pins which findings an inventory produces and how those findings are summed up. The first tests
 * fill small inventories by hand, build an index over them at one fixed time and compare the
 * findings with expected lines, order included. Many inputs sit on either side of a threshold, so
 * a changed comparison shows up as an added or lost line. The health tests skip the rules and hand
 * ready-made findings to the functions behind the attention list, the rows and the areas. The last
 * test goes through Build and checks that the health view and the overview agree.
 */
#include "report/rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "report/build.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/overview.h"

namespace report {
namespace {

// Ages and expiry dates below are measured against this one instant, so the expected texts do not
// depend on the day the tests run.
const base::Time kNow = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);
constexpr int64_t GiB = int64_t{1} << 30;

// Steps back in blocks of exactly 24 hours, so an age of 366 gives "366 days" with no fraction
// left over.
base::Time daysAgo(int64_t d) { return kNow.add(-std::chrono::hours(24 * d)); }

// Raises no finding as it stands; a test then changes the fields it is about. A rule that fired on
// these defaults would add lines to several expectations. The tools values are given by position,
// so they must follow the order of the struct's members.
inventory::VM liveVM(std::string name) {
  inventory::VM v;
  v.name = std::move(name);
  v.powerState = "poweredOn";
  v.tools = {"toolsOk", "guestToolsCurrent", "guestToolsRunning", "12352", "manual"};
  return v;
}

// The shared_ptr is built with an empty owner: it points at the caller's inventory but neither
// counts references nor deletes it. The inventory must therefore outlive the index, which is a
// local of this call.
std::vector<Finding> findingsOf(const inventory::Inventory& inv) {
  auto ix = newIndex(std::shared_ptr<const inventory::Inventory>(std::shared_ptr<void>(), &inv), kNow);
  return ix->findings();
}

// "rule object: text" per finding, for compact expectations.
std::vector<std::string> brief(const std::vector<Finding>& fs) {
  // Severity, fix and view are dropped here, so a test that cares about them has to look at the
  // findings themselves.
  std::vector<std::string> out;
  for (const Finding& f : fs) out.push_back(std::string(f.rule) + " " + f.object + ": " + f.text);
  return out;
}

using Lines = std::vector<std::string>;

TEST(RuleTableTest, TitlesAndShape) {
  // Adding or removing a rule means changing this count too.
  ASSERT_EQ(rules().size(), 26u);
  // The count picks noun and verb together: "VM is" for 1, "VMs are" for 3.
  EXPECT_EQ(ruleByID("mem-swap")->title(1), "1 VM is swapping to disk");
  EXPECT_EQ(ruleByID("mem-swap")->title(3), "3 VMs are swapping to disk");
  EXPECT_EQ(ruleByID("snap-aging")->title(2), "2 snapshots 8\u201330 days old");
  EXPECT_EQ(ruleByID("license-expiry")->title(1), "1 license expires within 90 days");
  // Titles that write their rule's threshold: a fraction, and the first
  // whole value past it.
  EXPECT_EQ(ruleByID("mem-overcommit")->title(2), "2 clusters above 1.5 : 1 memory overcommit");
  // 4 is the smallest gap reported: in VMRules vmx-13 against vmx-17 gives a finding, while
  // vmx-14, 3 behind, gives none.
  EXPECT_EQ(ruleByID("hw-behind")->title(1), "1 VM is 4+ hardware versions behind");
  EXPECT_EQ(ruleByID("ds-low")->title(1), "1 datastore below 15% free");
  // An unknown id gives null, so the title checks above rely on their ids being in the table.
  EXPECT_EQ(ruleByID("nope"), nullptr);
  for (const Rule& r : rules()) {
    // A label equal to the id is taken as the sign that no such view is known.
    EXPECT_NE(viewLabel(r.view), r.view) << r.id << " names no view";
    // Tone::none exists for cells but is no severity for a rule.
    EXPECT_TRUE(r.severity == Tone::crit || r.severity == Tone::warn || r.severity == Tone::muted);
  }
}

TEST(RulesTest, VMRules) {
  inventory::Inventory inv;
  inventory::Host h;
  h.name = "esx1";
  h.version = "7.0.0";  // supports vmx-17
  h.connectionState = "connected";
  h.bootTime = daysAgo(10);
  inv.hosts = {h};

  inventory::VM snaps = liveVM("snaps");
  // Both ends of the 8 to 30 day range: 7 gives nothing, 8 and 30 are aging, 31 is old.
  for (int64_t age : {7, 8, 30, 31})
    snaps.snapshots.push_back({.name = "s" + std::to_string(age), .created = daysAgo(age), .sizeBytes = 2 * GiB});
  inventory::VM mem = liveVM("mem");
  // 1228 / 1024 = 1.199, shown as 1.2 GiB.
  mem.swappedMB = 1228;
  mem.balloonedMB = 100;     // only the swap finding
  mem.hwVersion = "vmx-13";  // 4 behind vmx-17
  mem.host = "esx1";
  inventory::VM nics = liveVM("nics");
  // Two adapters match the e1000 rule, yet the VM gets one finding. The two connected media below
  // collapse in the same way.
  nics.nics = {{.type = "E1000"}, {.type = "E1000E"}, {.type = "VMXNET3"}};
  nics.hwVersion = "vmx-14";  // 3 behind: nothing
  nics.host = "esx1";
  nics.media = {{.connected = false}, {.connected = true}, {.connected = true}};
  inventory::VM guest = liveVM("guest");
  // Free shares of 4.9%, 5% and 10%: below 5 is full, from 5 up to but not including 10 is low,
  // and 10 is fine. The partition with no capacity has no share and is skipped.
  guest.partitions = {{"/", 1000, 49}, {"/data", 1000, 50}, {"/srv", 1000, 100}, {"/zero", 0, 0}};
  // Also reported by tools-old, but with its own text and its own fix, checked at the end of the
  // test.
  guest.tools.versionStatus = "guestToolsTooNew";
  // Far behind any current host, but the gap is measured against the VM's host, and that host is
  // not in the inventory.
  guest.hwVersion = "vmx-4";
  guest.host = "unknown-host";  // never hw-behind
  inventory::VM down = liveVM("down");
  down.tools.runningStatus = "guestToolsNotRunning";
  down.balloonedMB = 6144;
  inventory::VM tpl = liveVM("tpl");
  // Swap and old snapshots would raise findings on a normal VM; the expected list has no line for
  // a template.
  tpl.isTemplate = true;
  tpl.swappedMB = 5;
  tpl.snapshots = snaps.snapshots;
  inv.vms = {snaps, mem, nics, guest, down, tpl};

  // Order is part of the check. The list runs through the objects once per severity, critical
  // first, with VMs before hosts, and keeps inventory order inside a severity. That is why "snaps"
  // appears at the top and again after esx1.
  EXPECT_EQ(brief(findingsOf(inv)), (Lines{
                                        "snap-old snaps: Snapshot \u201cs31\u201d is 31 days old (2 GiB)",
                                        "mem-swap mem: 1.2 GiB swapped to disk",
                                        "guest-full guest: / has 4.9% free",
                                        "tools-down down: VMware Tools is not running",
                                        "esxi-eos esx1: Runs ESXi 7.0.0, which is out of general support",
                                        "snap-aging snaps: Snapshot \u201cs8\u201d is 8 days old",
                                        "snap-aging snaps: Snapshot \u201cs30\u201d is 30 days old",
                                        "media nics: Has connected CD/DVD or USB media",
                                        "tools-old guest: VMware Tools: too new for host",
                                        "guest-low guest: /data has 5% free",
                                        "mem-balloon down: 6 GiB ballooned",
                                        "hw-behind mem: vmx-13 on a host that supports vmx-17",
                                        "e1000 nics: Uses an E1000/E1000E adapter",
                                    }));
  auto fs = findingsOf(inv);
  // The indexes are positions in the list above, so a line inserted there shifts them. Entry 8 is
  // the tools-old finding of "guest".
  EXPECT_EQ(fs[8].fix, "Install a VMware Tools version this host supports");
  EXPECT_EQ(fs[0].fix, "Consolidate or delete the snapshot");
  EXPECT_EQ(fs[0].view, "snapshots");
  EXPECT_EQ(fs[0].severity, Tone::crit);
}

TEST(RulesTest, HostDatastoreClusterLicenceAndFileRules) {
  inventory::Inventory inv;
  // Four hosts of 2 cores and 4 GiB give cluster C 8 cores and 16 GiB. The overcommit figures
  // below depend on that sum, which includes the hosts in maintenance and not responding.
  auto mk = [](std::string name, std::string version) {
    inventory::Host h;
    h.name = std::move(name);
    h.version = std::move(version);
    h.cluster = "C";
    h.connectionState = "connected";
    h.cpuCores = 2;
    h.memoryBytes = 4 * GiB;
    return h;
  };
  inventory::Host eos = mk("eos", "7.0.3");
  // One day past the uptime limit; "maint" below has exactly 365 days and is not reported.
  eos.bootTime = daysAgo(366);
  // Just the path set with dead paths is reported, and the text names its datastore.
  eos.multipaths = {{.datastore = "ds1", .paths = 4, .active = 2, .dead = 2},
                    {.datastore = "ds2", .paths = 2, .active = 2}};
  eos.vSwitches = {{.name = "vSwitch0", .promiscuous = true}, {.name = "vSwitch1"}};
  inventory::Host maint = mk("maint", "8.0");
  maint.inMaintenance = true;
  maint.bootTime = daysAgo(365);
  inventory::Host gone = mk("gone", "");
  // The connection state wins over maintenance mode: this host gets one host-state line, not two.
  gone.connectionState = "notResponding";
  gone.inMaintenance = true;
  // A version that can't be read as numbers, like the blank one of "gone", raises no esxi-eos
  // finding.
  inventory::Host odd = mk("odd", "x.y");
  inv.hosts = {eos, maint, gone, odd};
  inv.clusters = {inventory::Cluster{.name = "C"}};
  inventory::VM big = liveVM("big");
  big.host = "maint";
  // 33 / 8 = 4.125, shown as 4.1; the memory below is 25 / 16 = 1.5625, shown as 1.6.
  big.vcpu = 33;             // 33 / 8 cores > 4
  big.memoryMB = 25 * 1024;  // 25 GiB / 16 GiB > 1.5
  inv.vms = {big};

  auto ds = [](std::string name, int64_t cap, int64_t free, int64_t unc, bool ok = true) {
    return inventory::Datastore{
        .name = std::move(name), .capacityBytes = cap, .freeBytes = free, .uncommittedBytes = unc, .accessible = ok};
  };
  // Shares are 9.9% free for "full" and 14.9% for "low". "fine" sits on both limits, with 15% free
  // and 850 used + 150 uncommitted = 100%, and is not reported; "over" has one byte more. "zero"
  // has no capacity to take a share of, so it is just inaccessible, while "downcap" is
  // inaccessible and full at once.
  inv.datastores = {ds("full", 1000, 99, 0),    ds("low", 1000, 149, 0),     ds("fine", 1000, 150, 150),
                    ds("over", 1000, 150, 151), ds("zero", 0, 0, 10, false), ds("downcap", 1000, 10, 0, false)};
  // 49 used of a total of 0 is no overuse, as 0 stands for no limit. Expiring exactly now already
  // counts as lapsed, and 60 days from 1 June is 31 July. A licence without an expiry date raises
  // nothing.
  inv.licenses = {
      inventory::License{.name = "over", .used = 49, .total = 48, .costUnit = "CPUs"},
      inventory::License{.name = "free", .used = 49, .total = 0},
      inventory::License{.name = "lapsed", .expires = kNow},
      inventory::License{.name = "soon", .expires = kNow.add(std::chrono::hours(24 * 60))},
      inventory::License{.name = "never"},
  };
  // The orphan text decides: the second file has none and is not reported.
  inv.files = {inventory::DatastoreFile{
                   .datastore = "ds1", .path = "a/a.vmdk", .sizeBytes = 60 * GiB, .orphan = "Not attached to any VM"},
               inventory::DatastoreFile{.datastore = "ds1", .path = "b.vmdk"}};

  // Inside a severity the findings go object by object, not rule by rule, so "downcap" has its
  // ds-down and ds-full lines side by side, after the lines of "full" and "zero".
  EXPECT_EQ(brief(findingsOf(inv)), (Lines{
                                        "esxi-eos eos: Runs ESXi 7.0.3, which is out of general support",
                                        "path-dead eos: 2 dead paths to ds1",
                                        "ds-full full: 9.9% free",
                                        "ds-down zero: Datastore is inaccessible",
                                        "ds-down downcap: Datastore is inaccessible",
                                        "ds-full downcap: 1% free",
                                        "license-over over: Using 49 of 48 CPUs",
                                        "license-lapsed lapsed: Expired 2025-06-01",
                                        "host-uptime eos: Up for 366 days",
                                        "vswitch-promisc eos: vSwitch0 accepts promiscuous mode",
                                        "host-state maint: Host is in maintenance mode",
                                        "host-state gone: Host is notResponding",
                                        "ds-low low: 14.9% free",
                                        "ds-overprov over: Provisioned 100.1% of capacity",
                                        "cpu-overcommit C: vCPU : pCore is 4.1 : 1",
                                        "mem-overcommit C: vRAM : pRAM is 1.6 : 1",
                                        "license-expiry soon: Expires 2025-07-31",
                                        "orphan ds1: a/a.vmdk (60 GiB)",
                                    }));
}

TEST(RulesTest, OverprovisionedShareMatchesTheDetail) {
  // The finding and the datastore's detail read the same rounded-up share.
  struct {
    // The share is (cap - free + unc) / cap. 1100 / 1000 is exactly 110% and must not gain a tenth
    // from rounding up, while 4 / 3 = 133.33% becomes 133.4%.
    int64_t cap, free, unc;
    const char* want;
  } cases[] = {
      {1000, 500, 600, "Provisioned 110% of capacity"},
      {100, 50, 79, "Provisioned 129% of capacity"},
      {1000, 0, 1, "Provisioned 100.1% of capacity"},
      {3, 0, 1, "Provisioned 133.4% of capacity"},
  };
  for (const auto& c : cases) {
    inventory::Inventory inv;
    inventory::Datastore ds;
    ds.name = "d";
    ds.capacityBytes = c.cap;
    ds.freeBytes = c.free;
    ds.uncommittedBytes = c.unc;
    ds.accessible = true;
    inv.datastores = {ds};
    auto fs = findingsOf(inv);
    // Looked up by rule because a datastore with nothing free can raise other findings too.
    auto over = std::ranges::find(fs, std::string_view("ds-overprov"), &Finding::rule);
    // Stops here if the rule did not fire, since the next check reads through the iterator.
    ASSERT_NE(over, fs.end()) << c.want;
    EXPECT_EQ(over->text, c.want);
  }
}

TEST(RulesTest, OvercommitNeedsMoreThanTheThreshold) {
  inventory::Inventory inv;
  inventory::Host h;
  h.name = "h";
  h.cpuCores = 2;
  h.memoryBytes = 2 * GiB;
  inv.hosts = {h};  // standalone: checked as "(standalone hosts)"
  inventory::VM v = liveVM("v");
  v.host = "h";
  v.vcpu = 8;         // exactly 4 : 1
  v.memoryMB = 3072;  // exactly 1.5 : 1
  inv.vms = {v};
  // Being equal to a threshold is not enough. An empty list also shows that the host's blank
  // version and connection state raise nothing.
  EXPECT_TRUE(findingsOf(inv).empty());
  inv.vms[0].vcpu = 9;
  EXPECT_EQ(brief(findingsOf(inv)), (Lines{"cpu-overcommit (standalone hosts): vCPU : pCore is 4.5 : 1"}));
  // No cores at all divides by one.
  inv.hosts[0].cpuCores = 0;
  // 5 / 1 is above 4, so the rule still fires, but the text shows a dash because there is no real
  // ratio to print.
  inv.vms[0].vcpu = 5;
  EXPECT_EQ(brief(findingsOf(inv)), (Lines{"cpu-overcommit (standalone hosts): vCPU : pCore is \u2014"}));
}

TEST(HealthTest, RowsAttentionAndAreas) {
  std::vector<Finding> fs;
  for (int i = 0; i < 3; ++i)
    fs.push_back({Tone::crit, "snap-old", "vm1", "t" + std::to_string(i), "fix", "snapshots"});
  // Object "a" comes twice: the title counts 5 findings, while the subtitle lists distinct
  // objects, three by name and the fourth as "1 more".
  for (const char* o : {"a", "b", "c", "d", "a"}) fs.push_back({Tone::warn, "media", o, "x", "f", "media"});
  fs.push_back({Tone::muted, "orphan", "", "p", "g", "orphans"});

  // One entry per rule, in the order of the findings.
  auto att = attention(fs);
  ASSERT_EQ(att.size(), 3u);
  EXPECT_EQ(att[0].title, "3 snapshots older than 30 days");
  EXPECT_EQ(att[0].sub, "vm1");
  EXPECT_EQ(att[0].severity, Tone::crit);
  EXPECT_EQ(att[0].view, "snapshots");
  EXPECT_EQ(att[1].title, "5 VMs with connected CD/DVD or USB");
  EXPECT_EQ(att[1].sub, "a, b, c and 1 more");
  EXPECT_EQ(att[2].severity, Tone::muted);

  auto rows = healthRows(fs);
  ASSERT_EQ(rows.size(), fs.size());
  EXPECT_EQ(rows[0].cells[0].text, "Critical");
  EXPECT_EQ(rows[0].cells[0].tone, Tone::crit);
  // The number is a sort key, 0 for critical up to 2 for info, so the column sorts by weight and
  // not by the label's spelling.
  EXPECT_EQ(rows[0].cells[0].num, 0);
  EXPECT_EQ(rows[0].cells[0].unit, UnitNone);
  EXPECT_EQ(rows[8].cells[0].text, "Info");
  EXPECT_EQ(rows[8].cells[0].num, 2);
  EXPECT_EQ(rows[8].cells[1].text, "\u2014");
  // Row 3 is the first media finding, after the three snapshot ones.
  auto d = rows[3].Detail();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].title, "Finding");
  std::vector<std::string> labels, values;
  for (const Field& f : d[0].fields) {
    labels.push_back(f.label);
    values.push_back(f.value);
  }
  EXPECT_EQ(labels, (Lines{"Severity", "Object", "Finding", "Suggested fix", "Rule", "Related view"}));
  EXPECT_EQ(values, (Lines{"Warning", "a", "x", "f", "media", "Connected CD/DVD & USB"}));
  EXPECT_EQ(d[0].fields[0].tone, Tone::warn);
  EXPECT_EQ(d[0].fields[1].tone, Tone::none);

  // Grouped by view and sorted by count: 5, 3, 1.
  auto areas = findingAreas(fs);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].label, "Connected CD/DVD & USB");
  EXPECT_EQ(areas[0].value, 5);
  EXPECT_EQ(areas[0].view, "media");
  EXPECT_EQ(areas[2].label, "Orphaned files");

  EXPECT_TRUE(attention({}).empty());
  EXPECT_TRUE(findingAreas({}).empty());
  EXPECT_TRUE(healthRows({}).empty());
}

TEST(HealthTest, FindingAreasFoldIntoOther) {
  const char* views[] = {"vms",   "cpu",   "memory",     "hosts",      "clusters",
                         "pools", "disks", "partitions", "datastores", "hba"};
  std::vector<Finding> fs;
  // View i gets i + 1 findings, from 1 for "vms" to 10 for "hba". They share one rule, so the
  // grouping can come from nowhere but the view.
  for (size_t i = 0; i < std::size(views); ++i)
    for (size_t k = 0; k <= i; ++k) fs.push_back({Tone::warn, "media", "o", "t", "f", views[i]});
  auto ten = findingAreas(fs);
  // Ten views do not fit in nine entries: the eight largest stay and the two smallest fold into
  // "Other", 1 + 2 = 3. That entry has no single view to point to, so its view is empty.
  ASSERT_EQ(ten.size(), 9u);
  EXPECT_EQ(ten[0].view, "hba");
  EXPECT_EQ(ten[0].value, 10);
  EXPECT_EQ(ten[8].label, "Other");
  EXPECT_EQ(ten[8].value, 2 + 1);
  EXPECT_EQ(ten[8].view, "");
  // With nine views left everything fits, so the last entry is a real view again and not "Other".
  std::erase_if(fs, [](const Finding& f) { return f.view == "vms"; });
  auto nine = findingAreas(fs);
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_EQ(nine[8].label, "vCPU allocation");
}

TEST(HealthTest, ViewRowsComeFromTheCachedFindings) {
  inventory::Inventory inv;
  // Expires at the moment of the report, which gives exactly one finding.
  inv.licenses = {inventory::License{.name = "x", .expires = kNow}};
  Report rep = Build(inv, kNow);
  const View* v = rep.View("health");
  ASSERT_EQ(v->rows.size(), 1u);
  EXPECT_EQ(v->rows[0].cells[2].text, "Expired 2025-06-01");
  // The overview's count must match the number of rows in the view.
  EXPECT_EQ(rep.overview.findings, 1);
}

}  // namespace
}  // namespace report

/*
 * Checks how an inventory is turned into a report, from the small classifying functions through
 * the index to the finished views. The host and vm helpers make connected, powered-on records, and
 * the tests then set the fields that matter to them. For the index tests the inventory is filled
 * first and handed to newIndex as a shared pointer; lookups then give pointers into that same
 * inventory, so its lists must not change afterwards. Build takes the inventory directly and
 * returns a Report whose views can be reached by position or by id. Ages and expiry dates are
 * measured from the fixed kNow, so results do not depend on the day the tests run.
 */
#include "report/build.h"

#include <gtest/gtest.h>

#include <climits>

#include "report/cells.h"
#include "report/index.h"

namespace report {
namespace {

const base::Time kNow = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);

// An empty cluster makes a standalone host. With a cluster but no clusterRef, the index has to
// group the host by cluster name instead of by reference.
inventory::Host host(std::string name, std::string cluster, std::string origin = "", std::string clusterRef = "") {
  inventory::Host h;
  h.name = std::move(name);
  h.cluster = std::move(cluster);
  h.origin = std::move(origin);
  h.clusterMoRef = std::move(clusterRef);
  h.connectionState = "connected";
  return h;
}

// The VM refers to its host by name, and the origin tells apart hosts of the same name, so both
// must match the host record for the VM to count towards it.
inventory::VM vm(std::string name, std::string hostName, std::string origin = "") {
  inventory::VM v;
  v.name = std::move(name);
  v.host = std::move(hostName);
  v.origin = std::move(origin);
  v.powerState = "poweredOn";
  return v;
}

// Keeps order and repeats, so comparing with a list of names also checks that records come in
// inventory order and that none is listed twice.
std::vector<std::string> names(Records<inventory::VM> vms) {
  std::vector<std::string> out;
  for (auto* v : vms) out.push_back(v->name);
  return out;
}

// A major and a minor part are both needed, so "8" and "" give 0. The third part can pick a step
// within a release: 8.0.1 gives 20 and 8.0.2 gives 21. Where it is not a number the release's base
// value is used, and the versions above 8 tried here give 22.
TEST(ClassifyTest, MaxHWVersion) {
  struct {
    const char* version;
    int64_t want;
  } cases[] = {
      {"8.0.2", 21},
      {"8.0.1", 20},
      {"8.0", 20},
      {"7.0.3", 19},
      {"7.0.1", 18},
      {"7.0.0", 17},
      {"6.7.0", 15},
      {"6.5.0", 13},
      {"6.0.0", 0},
      {"9.0.0", 22},
      {"8", 0},
      {"", 0},
      {"8.0.3.1", 20},  // the third part
                        // keeps further dots
                        // and then is not a
                        // number
      {"10.1", 22},
  };
  for (const auto& c : cases) EXPECT_EQ(maxHWVersion(c.version), c.want) << c.version;
}

// The "vmx-" prefix is optional, and text that holds no usable number gives 0 instead of an error.
// For esxiMajor the text before the first dot counts, so "7.0.3" gives 7 and "abc.1" gives 0.
TEST(ClassifyTest, VersionNumbers) {
  EXPECT_EQ(hwNumber("vmx-19"), 19);
  EXPECT_EQ(hwNumber("19"), 19);
  EXPECT_EQ(hwNumber("vmx-"), 0);
  EXPECT_EQ(hwNumber(""), 0);
  EXPECT_EQ(hwNumber("vmx-x"), 0);
  EXPECT_EQ(esxiMajor("7.0.3"), 7);
  EXPECT_EQ(esxiMajor("8"), 8);
  EXPECT_EQ(esxiMajor(""), 0);
  EXPECT_EQ(esxiMajor("abc.1"), 0);
}

TEST(ClassifyTest, LicenseExpiryTone) {
  auto in = [](int64_t hours) { return kNow.add(std::chrono::hours(hours)); };
  // A licence that ends at this very moment already counts as expired.
  EXPECT_EQ(licenseExpiryTone(kNow, kNow), Tone::crit);
  EXPECT_EQ(licenseExpiryTone(kNow, in(-1)), Tone::crit);
  // The warning covers less than 90 days: 89 days ahead warns, and exactly 90 days ahead has no
  // tone.
  EXPECT_EQ(licenseExpiryTone(kNow, in(89 * 24)), Tone::warn);
  EXPECT_EQ(licenseExpiryTone(kNow, in(90 * 24)), Tone::none);
  // The zero time means that no expiry date is known, so it must not be taken for a date long
  // past.
  EXPECT_EQ(licenseExpiryTone(kNow, base::Time()), Tone::none);
}

// The order of the checks matters. A template wins over everything, then "not installed" from
// either status field, then "not running", which is critical only while the VM is powered on.
// After that the version status decides, so a powered-off VM with current tools reads "Current". A
// version status that is not recognised, or empty, reads "Unknown" on a running VM and "Not
// running" on one that is off or suspended.
TEST(ClassifyTest, ToolsState) {
  struct {
    bool tpl;
    const char* power;
    const char* status;
    const char* version;
    const char* running;
    const char* text;
    Tone tone;
  } cases[] = {
      {true, "poweredOff", "", "", "", "Template", Tone::muted},
      {false, "poweredOn", "toolsNotInstalled", "guestToolsCurrent", "", "Not installed", Tone::muted},
      {false, "poweredOff", "", "guestToolsNotInstalled", "", "Not installed", Tone::muted},
      {false, "poweredOn", "toolsOk", "guestToolsCurrent", "guestToolsNotRunning", "Not running", Tone::crit},
      {false, "poweredOn", "toolsNotRunning", "guestToolsCurrent", "", "Not running", Tone::crit},
      {false, "poweredOff", "toolsNotRunning", "guestToolsCurrent", "guestToolsNotRunning", "Current", Tone::ok},
      {false, "poweredOn", "toolsOk", "guestToolsTooNew", "", "Too new for host", Tone::warn},
      {false, "poweredOn", "toolsOk", "guestToolsTooOld", "", "Outdated", Tone::warn},
      {false, "poweredOn", "toolsOk", "guestToolsUnmanaged", "", "Guest managed", Tone::ok},
      {false, "poweredOn", "toolsOk", "guestToolsBlacklisted", "", "Outdated", Tone::warn},
      {false, "poweredOn", "toolsOk", "guestToolsNeedUpgrade", "", "Upgrade available", Tone::warn},
      {false, "poweredOn", "toolsOk", "guestToolsSupportedNew", "", "Current", Tone::ok},
      {false, "poweredOn", "toolsOk", "guestToolsSupportedOld", "", "Upgrade available", Tone::warn},
      {false, "poweredOn", "toolsOk", "somethingElse", "", "Unknown", Tone::muted},
      {false, "poweredOff", "toolsOk", "somethingElse", "", "Not running", Tone::muted},
      {false, "suspended", "", "", "", "Not running", Tone::muted},
  };
  for (const auto& c : cases) {
    // A new VM for each case, so no field carries over from the case before.
    inventory::VM v;
    v.isTemplate = c.tpl;
    v.powerState = c.power;
    v.tools.status = c.status;
    v.tools.versionStatus = c.version;
    v.tools.runningStatus = c.running;
    ToolsStatus got = toolsState(v);
    EXPECT_EQ(got.text, c.text) << c.power << " " << c.version;
    EXPECT_EQ(got.tone, c.tone) << c.power << " " << c.version;
  }
}

TEST(ClassifyTest, ViewLabelAndSeverity) {
  EXPECT_EQ(viewLabel("hwversion"), "VM hardware versions");
  // An id outside the catalogue comes back unchanged, so there is still something to show.
  EXPECT_EQ(viewLabel("nope"), "nope");
  // The lower rank is the more severe one, so an ascending sort puts critical entries first.
  EXPECT_EQ(severityRank(Tone::crit), 0);
  EXPECT_EQ(severityRank(Tone::warn), 1);
  EXPECT_EQ(severityRank(Tone::ok), 2);
  EXPECT_EQ(severityLabel(Tone::muted), "Info");
  EXPECT_EQ(severityLabel(Tone::crit), "Critical");
}

TEST(FilesPartialTest, Sentences) {
  const std::string opening1 =
      "Incomplete: the files on 1 datastore could not be listed, so they are missing here, and so are any "
      "orphaned files on them.";
  inventory::Inventory inv;
  EXPECT_EQ(filesPartial(inv), "");
  // The reason ends in a full stop, which has to go before the datastore name is added in brackets
  // and the sentence is closed again.
  inv.filesUnlisted.push_back({"", "ds1", "The datastore is not accessible."});
  EXPECT_EQ(filesPartial(inv), opening1 + " The datastore is not accessible (ds1).");

  inv.filesUnlisted.clear();
  // Datastores with the same reason share one sentence. Three are named and the rest counted: 5 -
  // 3 gives "2 more".
  for (int i = 1; i <= 5; ++i) inv.filesUnlisted.push_back({"", "ds" + std::to_string(i), "Timed out"});
  EXPECT_EQ(filesPartial(inv),
            "Incomplete: the files on 5 datastores could not be listed, so they are missing here, and so are any "
            "orphaned files on them. Timed out (ds1, ds2, ds3 and 2 more).");

  inv.filesUnlisted.clear();
  // Seven different reasons: the first five get their own sentence and the others are only
  // counted, 7 - 5 = 2, so R6 must not appear.
  for (int i = 1; i <= 7; ++i) inv.filesUnlisted.push_back({"", "d" + std::to_string(i), "R" + std::to_string(i)});
  std::string got = filesPartial(inv);
  EXPECT_TRUE(got.ends_with(" R5 (d5). 2 other reasons for the rest.")) << got;
  EXPECT_EQ(got.find("R6"), std::string::npos);
}

TEST(IndexTest, Tables) {
  auto inv = std::make_shared<inventory::Inventory>();
  inv->hosts = {host("esx1", "A"), host("esx2", "")};
  inventory::VM a = vm("a", "esx1");
  a.datastore = "ds1";
  a.resourcePool = "A/pool";
  // The VM has ds1 as its home and on a disk, and ds2 on two disks. It must still be listed once
  // under each, and the disk and network card with empty names must not create an entry for "".
  a.disks = {inventory::Disk{.datastore = "ds1"}, inventory::Disk{.datastore = "ds2"},
             inventory::Disk{.datastore = "ds2"}, inventory::Disk{.datastore = ""}};
  a.nics = {inventory::NIC{.network = "net1"}, inventory::NIC{.network = "net1"}, inventory::NIC{.network = ""}};
  inventory::VM t = vm("tpl", "esx1");
  t.isTemplate = true;
  t.datastore = "ds2";
  inv->vms = {a, t, vm("b", "esx2")};
  inv->files = {inventory::DatastoreFile{.datastore = "ds1", .path = "x"}};
  inv->dvPortGroups = {inventory::DVPortGroup{.name = "pg", .switchName = "sw"}};
  auto ix = newIndex(inv, kNow);

  EXPECT_EQ(names(ix->tables().vmsByHost("esx1")), (std::vector<std::string>{"a", "tpl"}));
  EXPECT_EQ(names(ix->tables().vmsByDS("ds1")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(ix->tables().vmsByDS("ds2")), (std::vector<std::string>{"a", "tpl"}));
  EXPECT_TRUE(ix->tables().vmsByDS("").empty());
  EXPECT_EQ(names(ix->tables().vmsByNet("net1")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(ix->tables().vmsByPool("A/pool")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ix->tables().filesByDS("ds1").size(), 1u);
  EXPECT_EQ(ix->tables().pgsBySw("sw").size(), 1u);
  // The tables above include the template, while liveVMs leaves it out.
  EXPECT_EQ(names(ix->facts().liveVMs()), (std::vector<std::string>{"a", "b"}));
  // Two VMs are on esx1, but the template is left out of both counts, which leaves 1 and 1.
  EXPECT_EQ(ix->facts().hostVMCounts(inv->hosts[0]), (std::pair<int64_t, int64_t>{1, 1}));
  // Comparing addresses shows that the index refers to the inventory's own host and not to a copy.
  // An unknown name gives null, so callers have to check.
  EXPECT_EQ(ix->tables().host("esx2"), &inv->hosts[1]);
  EXPECT_EQ(ix->tables().host("nope"), nullptr);
}

TEST(IndexTest, ClusterGroupsAcrossOrigins) {
  auto inv = std::make_shared<inventory::Inventory>();
  // Origin vc1 records cluster morefs; vc2 does not and is matched by name.
  inv->clusters = {
      inventory::Cluster{.origin = "vc1", .name = "Prod", .moRef = "domain-c1"},
      inventory::Cluster{.origin = "vc2", .name = "Prod", .moRef = "domain-c9"},
  };
  inv->hosts = {host("h1", "Prod", "vc1", "domain-c1"), host("h2", "Prod", "vc2"), host("s1", "", "vc1"),
                host("s2", "", "vc2"), host("s3", "", "vc1")};
  for (auto& h : inv->hosts) {
    h.cpuCores = 4;
    h.memoryBytes = int64_t{8} << 30;
  }
  inventory::VM v1 = vm("v1", "h1", "vc1");
  v1.vcpu = 8;
  v1.memoryMB = 4096;
  inventory::VM off = vm("off", "h1", "vc1");
  off.powerState = "poweredOff";
  // Large figures on purpose: if this VM or the foreign one below were added to the sums, the
  // totals would be plainly wrong.
  off.vcpu = 64;
  inventory::VM foreign = vm("foreign", "h1", "vc2");  // same host name, other origin
  foreign.vcpu = 100;
  inv->vms = {v1, off, foreign};
  inventory::Datastore ds{.origin = "vc1", .name = "ds", .capacityBytes = 100, .freeBytes = 40, .uncommittedBytes = 50};
  // With origin vc1, h1 leads to the Prod cluster while s1 and s3 both lead to the standalone
  // group. The name "unknown" matches no host and must be passed over.
  ds.hosts = {"h1", "s1", "s3", "unknown"};
  inventory::Datastore same = ds;  // the same hosts right after: listed in the same groups
  same.name = "ds-b";
  inventory::Datastore other = ds;  // same host names, other origin: not vc1's hosts
  other.origin = "vc2";
  other.name = "ds-c";
  inv->datastores = {ds, same, other};
  auto ix = newIndex(inv, kNow);

  auto groups = ix->clusters().clusterGroups();
  // Clusters come first and then one standalone group for each origin. The key is "ref:" with the
  // reference where the hosts have one, otherwise the cluster name, and it is empty for standalone
  // hosts.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].key, (ClusterKey{"vc1", "ref:domain-c1"}));
  EXPECT_EQ(groups[1].key, (ClusterKey{"vc2", "Prod"}));
  EXPECT_EQ(groups[2].key, (ClusterKey{"vc1", ""}));
  EXPECT_EQ(groups[2].name(), "(standalone hosts)");
  EXPECT_EQ(groups[3].key, (ClusterKey{"vc2", ""}));
  EXPECT_EQ(groups[1].name(), "Prod");

  const ClusterTotals& t = ix->clusters().totals(groups[0].key);
  EXPECT_EQ(t.vms, 2);   // the other origin's VM is not counted
  EXPECT_EQ(t.vcpu, 8);  // powered-on only
  EXPECT_EQ(t.vramMB, 4096);
  EXPECT_EQ(t.cores, 4);
  ASSERT_EQ(t.datastores.size(), 2u);
  EXPECT_EQ(t.datastores[1]->name, "ds-b");
  // Two equal datastores of 100 with 40 free: capacity 2 * 100 = 200 and used 2 * 60 = 120.
  // Provisioned adds the uncommitted 50 to the used space of each, 2 * 110 = 220.
  EXPECT_EQ(t.dsCap, 200);
  EXPECT_EQ(t.dsUsed, 120);
  EXPECT_EQ(t.provisioned, 220);
  EXPECT_EQ(&ix->clusters().totals(groups[0].key), &t);  // memoised
  ASSERT_EQ(t.hosts.size(), 1u);
  EXPECT_EQ(t.hosts[0], &inv->hosts[0]);
  EXPECT_EQ(ix->clusters().totals(groups[1].key).hosts.size(), 1u);
  const ClusterTotals& standalone = ix->clusters().totals(groups[2].key);
  // Both standalone hosts of vc1, s1 and s3, in inventory order; s2 belongs to vc2 and stays out.
  ASSERT_EQ(standalone.hosts.size(), 2u);
  EXPECT_EQ(standalone.hosts[1]->name, "s3");
  // A key that matches no group gives empty totals instead of failing.
  EXPECT_TRUE(ix->clusters().totals(ClusterKey{"vc1", "nope"}).hosts.empty());
  // The standalone group of vc1 mounts the datastore once although two of its hosts do.
  EXPECT_EQ(ix->clusters().totals(groups[2].key).datastores.size(), 2u);
  EXPECT_TRUE(ix->clusters().totals(groups[3].key).datastores.empty());  // vc2 has no host s1 or s3
  EXPECT_TRUE(ix->clusters().totals(groups[1].key).datastores.empty());  // nor h1
}

TEST(BuildTest, CatalogueOrderNotesAndPartial) {
  inventory::Inventory inv;
  // Both areas are marked as not collected although a licence and an unlisted datastore are added
  // below: the mark decides, not whether data is present.
  inv.notCollected = {"licenses", "files"};
  inv.notCollectedReasons = {{"licenses", "No licence rights."}, {"files", "The file scan was skipped."}};
  inv.licenses.push_back(inventory::License{.name = "vSphere", .used = 1, .total = 2});
  inv.filesUnlisted.push_back({"", "ds1", "Broken."});
  Report rep = Build(inv, kNow);

  // The order is part of what is checked, as the summaries below are read by position in this
  // list.
  const char* order[] = {"vms",       "cpu",        "memory",     "hosts",    "clusters",  "pools",
                         "disks",     "partitions", "datastores", "hba",      "multipath", "files",
                         "nics",      "vswitch",    "portgroups", "dvswitch", "dvport",    "vmk",
                         "hostnics",  "snapshots",  "tools",      "orphans",  "health",    "media",
                         "hwversion", "overcommit", "poweredoff", "licenses", "builds",    "source"};
  ASSERT_EQ(rep.views().size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(rep.views()[i].id, order[i]);
    // Views and catalogue entries are matched by position, so a builder whose columns differ in
    // number from its catalogue entry shows up here.
    EXPECT_EQ(rep.views()[i].columns.size(), viewCatalogue()[i].columnCount());
    // The lookup by id must return the report's own view and not a copy, hence the comparison of
    // addresses.
    EXPECT_EQ(rep.View(order[i]), &rep.views()[i]);
  }
  EXPECT_EQ(rep.View("media")->tab, "vCD \u00b7 vUSB");
  EXPECT_EQ(rep.View("overcommit")->columns.back(), "Status");

  const View* lic = rep.View("licenses");
  EXPECT_FALSE(lic->collected);
  EXPECT_EQ(lic->note, "No licence rights.");
  const View* files = rep.View("files");
  EXPECT_FALSE(files->collected);
  EXPECT_EQ(files->note, "The file scan was skipped.");
  EXPECT_EQ(files->partial, "");  // not collected: no partial sentence
  std::string partial = filesPartial(inv);
  // The sentence is on the collected views that the file scan completes, and only there.
  for (const View& v : rep.views()) {
    // These two views are collected themselves but draw on the file scan, so they carry the
    // sentence while the files view does not.
    bool fileScan = v.id == "orphans" || v.id == "health";
    EXPECT_EQ(v.partial, fileScan ? partial : "") << v.id;
  }
  EXPECT_TRUE(rep.View("vms")->collected);

  auto summaries = rep.Summaries();
  EXPECT_FALSE(summaries[11].partial);  // files
  EXPECT_TRUE(summaries[21].partial);   // orphans
}

// Scan files may hold any figure; the build must neither overflow nor trap.
TEST(BuildTest, ExtremeFiguresFromAFile) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  inventory::Inventory inv;
  inventory::Host h = host("h", "C");
  h.cpuCores = kMax;
  h.cpuMHz = kMax;
  h.memoryBytes = kMax;
  h.cpuUsageMHz = kMin;
  h.memUsageMB = kMax;
  // The first second of year 1 lies some 2024 years before kNow, far more than the roughly 292
  // years that a 64-bit count of nanoseconds can hold.
  h.bootTime = base::Time::fromCivil(1, 1, 1, 0, 0, 1);
  // A second host with the same figures makes a plain 64-bit sum over the cluster overflow: kMax +
  // kMax does not fit.
  inventory::Host h2 = h;
  h2.name = "h2";
  inv.hosts = {h, h2};
  inv.clusters = {inventory::Cluster{.name = "C"}};
  inventory::VM v = vm("v", "h");
  v.vcpu = kMax;
  v.memoryMB = kMax;
  v.swappedMB = kMax;
  v.coresPerSocket = kMin;
  // After the "vmx-" prefix stands the lowest int64_t value, whose negation does not fit in the
  // type.
  v.hwVersion = "vmx--9223372036854775808";
  // The two sizes lie at opposite ends of the range, so a plain subtraction of one from the other
  // would overflow.
  v.partitions = {{"/", kMax, kMin}};
  v.snapshots = {{.name = "s", .created = base::Time::fromCivil(1, 1, 1, 0, 0, 1), .sizeBytes = kMax}};
  inventory::VM v2 = v;
  v2.name = "v2";
  inv.vms = {v, v2};
  // Capacity minus free space would be kMax - kMin, which is past the top of the range, even
  // before the uncommitted bytes are added.
  inventory::Datastore d{
      .name = "d", .capacityBytes = kMax, .freeBytes = kMin, .uncommittedBytes = kMax, .accessible = true};
  d.hosts = {"h", "h2"};
  inventory::Datastore d2 = d;
  d2.name = "d2";
  // The opposite case: far more free than there is capacity, so the used space comes out negative,
  // 1 - kMax.
  d2.capacityBytes = 1;
  d2.freeBytes = kMax;
  inv.datastores = {d, d2};
  // One more in use than is available, at a size where both figures become the same value once
  // converted to double.
  inv.licenses = {inventory::License{.name = "l", .used = kMax, .total = kMax - 1}};
  Report rep = Build(inv, kNow);
  EXPECT_EQ(rep.views().size(), 30u);
  EXPECT_EQ(rep.overview.kpis.size(), 5u);
  // The reported memory use is far above what the hosts have, yet the percentage shown must not
  // pass 100.
  EXPECT_LE(rep.overview.clusters[0].memory, 100);
  // Writing the overview as JSON belongs to the check, since the extreme figures have to get
  // through that step too.
  std::string json = ToJSON(rep.overview);
  EXPECT_FALSE(json.empty());
}

}  // namespace
}  // namespace report

/*
 * Builds a synthetic vSphere inventory from a VM count, a seed, a source count and a point in
 * time. The VM count fixes how many clusters, hosts, datastores and other objects there are, and
 * names computed from running numbers let records refer to one another without lookups. Clusters
 * and hosts come first because VMs are placed on them; VMs come before datastores, which carry a
 * VM tally, and before the file list, which is derived from their disks and snapshots. One random
 * stream feeds the whole build in order, so an added, removed or moved draw changes the values
 * drawn after it for the same seed.
 */
#include "generate.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "inventory/scanfile.h"

namespace gen {

namespace {

using inventory::List;

constexpr int64_t kGiB = int64_t(1) << 30;

// splitmix64: small, fast and the same on every platform.
class Rand {
 public:
  // A seed of zero works like any other, since next() adds a constant to the state before it
  // mixes.
  explicit Rand(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n-1. With n zero or negative it returns 0 without drawing, so the stream does not
  // advance and the modulo never sees zero.
  int64_t below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // Takes one draw whatever the percentage: 0 is never true, 100 always is, and 7 is true for the
  // results 0 to 6.
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t s_;
};

template <class... A>
std::string fmt(const char* f, A... a) {
  // Output is cut to 255 bytes. snprintf returns the length the full text would have had, or a
  // negative number on error, so the clamp keeps the string inside the buffer and turns an error
  // into an empty string. Arguments pass through C varargs, so a std::string has to be given as
  // c_str().
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, f, a...);
  return std::string(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// The demo's VM kinds, in its proportions (count per 45 VMs).
struct Kind {
  const char* stem;
  // How many of 45 consecutive VMs are of this kind.
  int count;
  bool prod;
  const char* os;
  // Generate() treats a value that starts with "win" as Windows, which selects the partition paths
  // and the tools values.
  const char* guestID;
  int64_t vcpu, memGiB;
  // Sizes in GiB. A zero second entry means the VM has one disk.
  int64_t disks[2];
};
// The counts must add up to the 45 that kindAt() divides by: 29 production and 16 other VMs. With
// a smaller sum the leftover positions would fall back to the first kind; with a larger one the
// last kinds would never be reached.
constexpr Kind kKinds[] = {
    {"web", 8, true, "Ubuntu Linux (64-bit)", "ubuntu64Guest", 4, 16, {120, 0}},
    {"sql", 3, true, "Microsoft Windows Server 2022 (64-bit)", "windows2019srvNext_64Guest", 16, 128, {100, 2048}},
    {"api", 6, true, "Red Hat Enterprise Linux 9 (64-bit)", "rhel9_64Guest", 8, 32, {80, 200}},
    {"cache", 3, true, "Red Hat Enterprise Linux 9 (64-bit)", "rhel9_64Guest", 4, 64, {60, 0}},
    {"erp", 2, true, "Red Hat Enterprise Linux 9 (64-bit)", "rhel9_64Guest", 8, 64, {100, 500}},
    {"file", 2, true, "Microsoft Windows Server 2019 (64-bit)", "windows2019srv_64Guest", 2, 8, {80, 4096}},
    {"dc", 2, true, "Microsoft Windows Server 2022 (64-bit)", "windows2019srvNext_64Guest", 2, 8, {80, 0}},
    {"backup", 2, true, "Microsoft Windows Server 2022 (64-bit)", "windows2019srvNext_64Guest", 8, 16, {100, 0}},
    {"mail", 1, true, "Microsoft Windows Server 2022 (64-bit)", "windows2019srvNext_64Guest", 8, 48, {100, 800}},
    {"build", 8, false, "Ubuntu Linux (64-bit)", "ubuntu64Guest", 4, 8, {80, 0}},
    {"test", 5, false, "Ubuntu Linux (64-bit)", "ubuntu64Guest", 2, 4, {40, 0}},
    {"git", 1, false, "Ubuntu Linux (64-bit)", "ubuntu64Guest", 8, 32, {100, 500}},
    {"legacy", 1, false, "Microsoft Windows Server 2012 R2 (64-bit)", "windows8Server64Guest", 2, 4, {60, 0}},
    {"vdi", 1, false, "Microsoft Windows 11 (64-bit)", "windows11_64Guest", 2, 8, {60, 0}},
};

// Maps a VM number to its kind by walking the counts. For k = 54 the position is 9; the 8 web VMs
// are passed, leaving 1, which is below sql's 3, so it is sql. Kinds therefore come in runs, and
// the pattern repeats after 45 VMs.
const Kind& kindAt(int64_t k) {
  int64_t pos = k % 45;
  for (const Kind& kind : kKinds) {
    if (pos < kind.count) return kind;
    pos -= kind.count;
  }
  return kKinds[0];
}

// Read with the same index as kBuilds, so both lists must keep the same length and order. The
// repeated first entry makes 8.0.3 come up in half of the draws.
constexpr const char* kVersions[] = {"8.0.3", "8.0.3", "8.0.3", "8.0.2", "8.0.1", "7.0.3"};
constexpr const char* kBuilds[] = {"24022510", "24022510", "24022510", "22380479", "21495797", "20036589"};
// Read with the same index as kCPUs. The vendor, core count and EVC choices in Generate() test
// that index too, so reordering the models means changing those tests.
constexpr const char* kModels[] = {"PowerEdge R760", "ProLiant DL380 Gen11", "PowerEdge R650", "ThinkSystem SR650 V3"};
constexpr const char* kCPUs[] = {"Intel(R) Xeon(R) Gold 6430", "Intel(R) Xeon(R) Gold 6438N",
                                 "Intel(R) Xeon(R) Silver 4314", "AMD EPYC 9354 32-Core Processor"};
constexpr const char* kDomain = ".gen.example";

// Object counts for one estate. scaleFor() keeps them above zero, which matters because Generate()
// uses most of them as divisors.
struct Scale {
  int64_t hosts, clusters, datastores, dvSwitches, portGroups, pools, orphans;
};

// Scales n by per/of, rounding up, then limits the result: 100 VMs at 18 per 46 give 1845 / 46 =
// 40. The bounds must satisfy min <= max, as std::clamp requires.
int64_t ratio(int64_t n, int64_t per, int64_t of, int64_t min, int64_t max) {
  int64_t v = (n * per + of - 1) / of;
  return std::clamp(v, min, max);
}

// Derives the counts from proportions per 46 VMs; 46 VMs give 18 hosts, 3 clusters and 5
// datastores. Clusters follow from the already limited host count at one per six hosts, rounded
// up, so there are never more clusters than hosts and no cluster ends up empty.
Scale scaleFor(int64_t vms) {
  Scale s;
  s.hosts = ratio(vms, 18, 46, 3, inventory::kMaxHosts);
  s.clusters = std::clamp<int64_t>((s.hosts + 5) / 6, 1, inventory::kMaxClusters);
  s.datastores = ratio(vms, 5, 46, 5, 200'000);
  s.dvSwitches = ratio(vms, 2, 46, 2, 100'000);
  s.portGroups = ratio(vms, 7, 46, 7, 200'000);
  s.pools = ratio(vms, 4, 46, 4, 200'000);
  s.orphans = ratio(vms, 6, 46, 6, 200'000);
  return s;
}

// A negative count moves forward in time; the last licence uses -60 to get a date 60 days after
// the collection time.
base::Time daysBefore(base::Time t, int64_t days) { return t.add(-std::chrono::hours(24) * days); }

}  // namespace

inventory::Inventory Generate(const Options& opt) {
  Rand rnd(opt.seed);
  // The reference for the dates below. Taking it from the options and not from the clock keeps
  // them repeatable.
  const base::Time T = base::Time::fromUnix(opt.now.unix());
  // Zero VMs are scaled as one, which still yields the minimum set of hosts, datastores and other
  // objects.
  const Scale sc = scaleFor(std::max<int64_t>(opt.vms, 1));
  // Zero or a negative number of sources becomes one, and a larger number than the inventory
  // permits is cut to the limit.
  const int sources = std::clamp(opt.sources, 1, static_cast<int>(inventory::kMaxSources));

  inventory::Inventory inv;
  inv.schemaVersion = inventory::kSchemaVersion;
  std::vector<std::string> origins;
  for (int s = 0; s < sources; ++s) {
    inventory::Source src;
    src.kind = std::string(inventory::SourceKind::Live);
    src.server = fmt("vc%02d%s", s + 1, kDomain);
    src.username = "reader@vsphere.local";
    src.fullName = "VMware vCenter Server 8.0.3 build-24022515";
    src.version = "8.0.3";
    src.build = "24022515";
    src.apiVersion = "8.0.3.0";
    src.apiType = "VirtualCenter";
    // Combines the low 32 bits of the seed with the source's number, so sources within one estate
    // differ. With several sources this is also the origin written on their objects.
    src.instanceID = fmt("%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(opt.seed & 0xffffffff),
                         static_cast<unsigned long long>(s + 1));
    src.collectedAt = T;
    src.duration = std::chrono::milliseconds(1000 + opt.vms * 3);
    // The first source always fills the single field. The list and the origins are filled only
    // when there are several, so in a one-source estate objects carry an empty origin.
    if (s == 0) inv.source = src;
    if (sources > 1) {
      inv.sources.push_back(src);
      origins.push_back(src.instanceID);
    }
  }
  // Spreads numbers over the sources in turn: with three sources, number 4 gets the second one.
  // Clusters, their hosts and their VMs all pass the cluster number, which keeps them in the same
  // source.
  auto originOf = [&](int64_t i) {
    return origins.empty() ? std::string() : origins[static_cast<size_t>(i) % origins.size()];
  };

  // Clusters and their hosts.
  inv.clusters.reserve(static_cast<size_t>(sc.clusters));
  inv.hosts.reserve(static_cast<size_t>(sc.hosts));
  std::vector<std::vector<int64_t>> clusterHosts(static_cast<size_t>(sc.clusters));
  // Deals hosts out in turn, so cluster sizes differ by at most one. With 18 hosts and 3 clusters,
  // cluster 0 gets hosts 0, 3, 6, 9, 12 and 15.
  for (int64_t h = 0; h < sc.hosts; ++h) clusterHosts[static_cast<size_t>(h % sc.clusters)].push_back(h);
  std::vector<std::string> hostNames(static_cast<size_t>(sc.hosts));
  for (int64_t h = 0; h < sc.hosts; ++h)
    hostNames[static_cast<size_t>(h)] = fmt("esx%05lld", static_cast<long long>(h + 1)) + kDomain;
  // The name helpers are the only link between records: a reference is right when it is made from
  // the same number as the record it points to.
  auto clusterName = [](int64_t c) { return fmt("cl-%04lld", static_cast<long long>(c + 1)); };
  auto dsName = [](int64_t d) { return fmt("ds-%05lld", static_cast<long long>(d + 1)); };
  auto pgName = [](int64_t p) { return fmt("PG-%05lld", static_cast<long long>(p + 1)); };

  for (int64_t c = 0; c < sc.clusters; ++c) {
    const auto& members = clusterHosts[static_cast<size_t>(c)];
    // Hardware is uniform within a cluster, so the cluster totals are the host figures multiplied
    // by the host count. Memory cycles through 512, 768 and 1024 GiB.
    int64_t model = c % 4, cores = (model == 2) ? 32 : 64, memGiB = 512 + 256 * (c % 3);
    inventory::Cluster cl;
    cl.origin = originOf(c);
    cl.name = clusterName(c);
    cl.moRef = fmt("domain-c%lld", static_cast<long long>(c + 7));
    cl.haEnabled = cl.admissionCtrl = c % 5 != 4;
    cl.drsEnabled = true;
    cl.drsBehavior = c % 3 == 1 ? "manual" : "fullyAutomated";
    // Empty for the fourth model, whose processor is the AMD one and cannot run an Intel baseline.
    cl.evcMode = c % 4 == 3 ? "" : "intel-icelake";
    cl.hosts = cl.effectiveHosts = static_cast<int64_t>(members.size());
    // The 2100 must match cpuMHz on the hosts below. Six hosts with 64 cores give 806,400 MHz.
    cl.totalCPUMHz = cl.hosts * cores * 2100;
    cl.totalMemBytes = cl.hosts * memGiB * kGiB;
    cl.cpuCores = cl.hosts * cores;
    inv.clusters.push_back(std::move(cl));

    for (size_t i = 0; i < members.size(); ++i) {
      // h is the host's number in the whole estate and i its position in this cluster; names use
      // h, while some addresses use both.
      int64_t h = members[i];
      // One draw selects both version and build, so the pair always matches.
      int64_t v = rnd.below(6);
      inventory::Host host;
      host.origin = originOf(c);
      host.name = hostNames[static_cast<size_t>(h)];
      host.moRef = fmt("host-%lld", static_cast<long long>(h + 100));
      host.cluster = clusterName(c);
      host.vendor = model == 1 ? "HPE" : model == 3 ? "Lenovo" : "Dell Inc.";
      host.model = kModels[model];
      host.serial = fmt("SN%08llx", static_cast<unsigned long long>(rnd.next() & 0xffffffff));
      host.biosVersion = fmt("2.%lld.%lld", static_cast<long long>(rnd.below(9)), static_cast<long long>(rnd.below(9)));
      host.biosDate = daysBefore(T, 200 + rnd.below(900));
      host.cpuModel = kCPUs[model];
      host.cpuSockets = 2;
      host.cpuCores = cores;
      host.cpuThreads = 2 * cores;
      host.cpuMHz = 2100;
      host.memoryBytes = memGiB * kGiB;
      // Between 20 and 89 percent of the host's capacity. Multiplying before dividing keeps the
      // integer division from losing the percentage; memory below does the same with 30 to 94
      // percent.
      host.cpuUsageMHz = cores * 2100 * (20 + rnd.below(70)) / 100;
      host.memUsageMB = memGiB * 1024 * (30 + rnd.below(65)) / 100;
      host.version = kVersions[v];
      host.build = kBuilds[v];
      host.fullName = "VMware ESXi " + host.version + " build-" + host.build;
      host.connectionState = rnd.chance(1) ? "disconnected" : "connected";
      host.powerState = "poweredOn";
      host.inMaintenance = rnd.chance(2);
      host.bootTime = daysBefore(T, 3 + rnd.below(500));
      host.ntpServers = {std::string("ntp1") + kDomain, std::string("ntp2") + kDomain};
      host.dnsServers = {"10.0.0.10", "10.0.0.11"};
      // Keeps the number within an IPv4 octet and two hex digits, as the addresses below need.
      int g = static_cast<int>(h % 250);
      // The first two adapters sit on vSwitch0 and must agree with the uplinks listed for that
      // switch and its port groups further down.
      for (int n = 0; n < 4; ++n)
        host.nics.push_back(inventory::HostNIC{fmt("vmnic%d", n), "bnxtnet",
                                               fmt("b4:96:91:%02x:%02x:%02x", g, static_cast<int>(i), n),
                                               rnd.chance(3) ? 1000 : 25000, true, n < 2 ? "vSwitch0" : "DSwitch"});
      host.hbas = {inventory::HBA{"vmhba64", "Fibre Channel", "QLE2772", "qlnativefc", "online",
                                  fmt("21:00:00:24:ff:%02x:%02x:00", g, static_cast<int>(i))}};
      const char* pgs[] = {"Management", "vMotion", "Storage"};
      for (int n = 0; n < 3; ++n) {
        inventory::VMKernel k{fmt("vmk%d", n),
                              pgs[n],
                              fmt("10.%d.%d.%d", n, g, static_cast<int>(i % 250) + 1),
                              "255.255.255.0",
                              fmt("00:50:56:6a:%02x:%02x", g, n),
                              n ? 9000 : 1500,
                              {}};
        // The third adapter, Storage, is left without a service.
        if (n < 2) k.services.push_back(pgs[n]);
        host.vmKernels.push_back(std::move(k));
      }
      host.vSwitches = {inventory::VSwitch{"vSwitch0", 128, 1500, {"vmnic0", "vmnic1"}, rnd.chance(2), true, true}};
      host.portGroups = {inventory::PortGroup{"Management Network", "vSwitch0", 0, {"vmnic0"}},
                         inventory::PortGroup{"VM Network", "vSwitch0", 10, {"vmnic0", "vmnic1"}}};
      for (int n = 0; n < 2; ++n) {
        // Must stay the same formula as in the VM loop, so that a host has paths to the datastores
        // its VMs use. The modulo wraps: with 5 datastores, cluster 2 gets numbers 4 and 0.
        int64_t d = (c * 2 + n) % sc.datastores;
        // A path set has four paths in total: four working, or two working and two dead.
        bool dead = rnd.chance(1);
        host.multipaths.push_back(inventory::Multipath{dsName(d),
                                                       fmt("naa.600a0980383136%08llx", static_cast<long long>(d)),
                                                       "VMW_PSP_RR", 4, dead ? 2 : 4, dead ? 2 : 0});
      }
      // Needed because of the wrap above, which can put a lower-numbered datastore second.
      std::sort(host.multipaths.begin(), host.multipaths.end(),
                [](const auto& a, const auto& b) { return a.datastore < b.datastore; });
      inv.hosts.push_back(std::move(host));
    }
  }

  // VMs, placed round robin over the clusters and their hosts.
  inv.vms.reserve(static_cast<size_t>(opt.vms));
  // Filled while VMs are placed; the datastore loop reads dsVMs, so it has to run after this one.
  std::vector<int64_t> hostVMs(static_cast<size_t>(sc.hosts)), dsVMs(static_cast<size_t>(sc.datastores));
  for (int64_t k = 0; k < opt.vms; ++k) {
    const Kind& kind = kindAt(k);
    int64_t c = k % sc.clusters;
    const auto& members = clusterHosts[static_cast<size_t>(c)];
    // Moves to the cluster's next host after each full round over the clusters. With 3 clusters of
    // 6 hosts, VM 7 goes to cluster 1 and its member 7 / 3 = 2, which is host 7. The divisor is
    // never zero, since no cluster is empty.
    int64_t h = members[static_cast<size_t>((k / sc.clusters) % static_cast<int64_t>(members.size()))];
    // A second disk of 800 GiB or more sends the whole VM to the cluster's second datastore, which
    // applies to the sql, file and mail kinds. All disks of a VM share that datastore.
    int64_t d = (c * 2 + (kind.disks[1] >= 800 ? 1 : 0)) % sc.datastores;
    int64_t pg = k % sc.portGroups;
    bool on = !rnd.chance(7);
    bool windows = std::string_view(kind.guestID).starts_with("win");
    ++hostVMs[static_cast<size_t>(h)];
    ++dsVMs[static_cast<size_t>(d)];

    inventory::VM vm;
    vm.origin = originOf(c);
    vm.name = fmt("%s-%06lld", kind.stem, static_cast<long long>(k + 1));
    vm.moRef = fmt("vm-%lld", static_cast<long long>(k + 1001));
    vm.uuid = fmt("4211%04llx-7c1e-4b2a-9f3d-%012llx", static_cast<unsigned long long>(k & 0xffff),
                  static_cast<unsigned long long>(rnd.next() & 0xffffffffffffULL));
    vm.instanceUUID = fmt("5011%04llx-2b3c-4d5e-8f60-%012llx", static_cast<unsigned long long>(k & 0xffff),
                          static_cast<unsigned long long>(rnd.next() & 0xffffffffffffULL));
    // The second draw happens only for VMs that are not running, so the power state also shifts
    // the random stream.
    vm.powerState = on ? "poweredOn" : rnd.chance(10) ? "suspended" : "poweredOff";
    vm.connection = rnd.chance(1) ? "orphaned" : "connected";
    vm.cluster = clusterName(c);
    vm.host = hostNames[static_cast<size_t>(h)];
    vm.folder = "Datacenter/vm/" + std::string(kind.prod ? "Production/" : "Development/") + kind.stem;
    vm.resourcePool = vm.cluster + "/" + fmt("pool-%lld", static_cast<long long>(k % sc.pools + 1));
    vm.datastore = dsName(d);
    vm.vmxPath = "[" + vm.datastore + "] " + vm.name + "/" + vm.name + ".vmx";
    if (rnd.chance(20))
      vm.annotation =
          "Owner: team " + std::to_string(rnd.below(40)) + " <ops&apps> — ticket #" + std::to_string(rnd.below(99999));
    vm.guestID = kind.guestID;
    vm.configuredOS = kind.os;
    // The ranges keep each octet valid: 20 to 219, 0 to 249 and 2 to 251. VM 300 gets 1 in the
    // third and 52 in the fourth. The address is used only if the VM is on.
    std::string ip = fmt("10.%d.%d.%d", static_cast<int>(pg % 200) + 20, static_cast<int>((k / 250) % 250),
                         static_cast<int>(k % 250) + 2);
    // What a running guest would report stays unset for other VMs, while configuredOS above is set
    // for both.
    if (on) {
      vm.guestOS = kind.os;
      vm.guestHostname = vm.name + kDomain;
      vm.primaryIP = ip;
      vm.bootTime = daysBefore(T, 1 + rnd.below(200));
    }
    vm.firmware = rnd.chance(80) ? "efi" : "bios";
    vm.hwVersion = fmt("vmx-%lld", static_cast<long long>(13 + rnd.below(9)));
    vm.cbtEnabled = kind.prod;
    vm.configChanged = daysBefore(T, 5 + rnd.below(700));
    vm.vcpu = kind.vcpu;
    // Equal to the vCPU count, so every VM has a single socket.
    vm.coresPerSocket = kind.vcpu;
    // In vSphere a limit of -1 means unlimited; the memory limit below uses the same value.
    vm.cpuLimitMHz = rnd.chance(3) ? 2000 : -1;
    vm.cpuShares = "normal";
    vm.cpuHotAdd = kind.vcpu <= 4;
    vm.cpuUsageMHz = on ? kind.vcpu * (100 + rnd.below(1500)) : 0;
    vm.memoryMB = kind.memGiB * 1024;
    vm.memLimitMB = -1;
    vm.memShares = rnd.chance(5) ? "custom (20480)" : "normal";
    vm.activeMemMB = on ? vm.memoryMB * (10 + rnd.below(70)) / 100 : 0;
    vm.balloonedMB = rnd.chance(3) ? 1024 * (1 + rnd.below(8)) : 0;
    vm.swappedMB = rnd.chance(2) ? 100 * (1 + rnd.below(20)) : 0;
    vm.tools =
        inventory::Tools{on ? "toolsOk" : "toolsNotRunning", windows ? "guestToolsCurrent" : "guestToolsUnmanaged",
                         on ? "guestToolsRunning" : "guestToolsNotRunning", windows ? "12352" : "12389", "manual"};

    // The last three bytes of the MAC address are the low 24 bits of the VM number, so addresses
    // are distinct for the first 16,777,216 VMs.
    inventory::NIC nic{"Network adapter 1",
                       rnd.chance(4) ? "E1000E" : "VMXNET3",
                       pgName(pg),
                       fmt("00:50:56:%02x:%02x:%02x", static_cast<int>((k >> 16) & 0xff),
                           static_cast<int>((k >> 8) & 0xff), static_cast<int>(k & 0xff)),
                       on,
                       true,
                       {}};
    if (on)
      nic.ips = {ip, fmt("fe80::250:56ff:fe%02x:%04llx", static_cast<int>(k & 0xff),
                         static_cast<unsigned long long>(k & 0xffff))};
    vm.nics = {std::move(nic)};

    int64_t used = 0, provisioned = 0;
    vm.disks.markCreated();
    // Stops at a zero size, so one-disk kinds get a single disk and nothing is recorded for the
    // missing one.
    for (int n = 0; n < 2 && kind.disks[n]; ++n) {
      int64_t bytes = kind.disks[n] * kGiB;
      // The file list below cuts the "[datastore] " prefix off by length, so this layout has to
      // stay as it is.
      std::string file = "[" + vm.datastore + "] " + vm.name + "/" + vm.name + (n ? "_1" : "") + ".vmdk";
      vm.disks.push_back(inventory::Disk{fmt("Hard disk %d", n + 1), bytes, kind.disks[n] < 1000, "", vm.datastore,
                                         file, fmt("SCSI 0:%d", n), "PVSCSI", "persistent", "sharingNone"});
      // Between 20 and 89 percent of the disk counts as used.
      int64_t u = bytes * (20 + rnd.below(70)) / 100;
      used += u;
      provisioned += bytes;
      if (on) {
        static constexpr const char* kWin[] = {"C:\\", "D:\\"};
        static constexpr const char* kLinux[] = {"/", "/data"};
        // The last value is what the used share leaves, less up to 1 GiB, and never below zero.
        // The smallest disk, 40 GiB, still leaves 4.4 GiB at 89 percent before that deduction.
        vm.partitions.push_back(inventory::Partition{windows ? kWin[n] : kLinux[n], bytes - kGiB / 2,
                                                     std::max<int64_t>(0, bytes - u - rnd.below(kGiB))});
      }
    }
    vm.usedBytes = used;
    // Adds the memory size to the disks: a web VM with a 120 GiB disk and 16 GiB of memory comes
    // to 136 GiB.
    vm.provisionedBytes = provisioned + kind.memGiB * kGiB;
    // About one VM in nine has snapshots, as in the demo.
    if (rnd.chance(11)) {
      int count = 1 + static_cast<int>(rnd.below(3));
      for (int s = 0; s < count; ++s) {
        inventory::Snapshot snap;
        snap.name = s == 0 ? "before-patch" : fmt("checkpoint-%d", s);
        snap.description = rnd.chance(50) ? "Taken by the patch job" : "";
        snap.created = daysBefore(T, 1 + rnd.below(120));
        snap.sizeBytes = kGiB * (1 + rnd.below(200));
        snap.quiesced = rnd.chance(50);
        snap.powerState = "poweredOn";
        // Snapshots form a single chain: each names the one before it as parent, and only the last
        // is current.
        snap.current = s == count - 1;
        snap.parent = s == 0 ? "" : vm.snapshots.back().name;
        // About one snapshot in ten leaves this unassigned, which is kept apart from an explicit
        // false.
        if (!rnd.chance(10)) snap.memory = rnd.chance(30);
        vm.snapshots.push_back(std::move(snap));
      }
    }
    vm.media = {inventory::MediaDevice{"CD/DVD drive 1", "CD/DVD", rnd.chance(5) ? "ISO" : "Client device",
                                       rnd.chance(5) ? "[iso] ubuntu-24.04.iso" : "Remote device", rnd.chance(5)}};
    inv.vms.push_back(std::move(vm));
  }
  for (int64_t h = 0; h < sc.hosts; ++h) inv.hosts[static_cast<size_t>(h)].vmCount = hostVMs[static_cast<size_t>(h)];

  for (int64_t p = 0; p < sc.pools; ++p) {
    // Pools are dealt over the clusters in turn, and origin, path and cluster name all come from
    // this one number.
    int64_t c = p % sc.clusters;
    inv.resourcePools.push_back(
        inventory::ResourcePool{originOf(c), fmt("pool-%lld", static_cast<long long>(p + 1)),
                                clusterName(c) + "/" + fmt("pool-%lld", static_cast<long long>(p + 1)), clusterName(c),
                                "normal", "normal", 0, p % 7 == 3 ? 20000 : -1, true, 0, -1, true, 0});
  }
  for (int64_t d = 0; d < sc.datastores; ++d) {
    // From 2 to 31 TiB. The percentages below multiply first; the largest product, 31 TiB times
    // 62, is about 2.1e15 and fits easily in 64 bits.
    int64_t cap = (int64_t(1) << 40) * (2 + d % 30);
    // A braced list is evaluated left to right, so the draws inside it have a fixed order; moving
    // them changes the generated values.
    inventory::Datastore ds{originOf(d % sc.clusters),
                            dsName(d),
                            fmt("datastore-%lld", static_cast<long long>(d + 100)),
                            d % 5 == 3 ? "NFS 4.1" : "VMFS 6",
                            fmt("ds:///vmfs/volumes/%016llx/", static_cast<unsigned long long>(rnd.next())),
                            cap,
                            cap * (3 + rnd.below(60)) / 100,
                            cap * rnd.below(40) / 100,
                            !rnd.chance(1),
                            "normal",
                            {},
                            dsVMs[static_cast<size_t>(d)],
                            {}};
    for (int64_t h : clusterHosts[static_cast<size_t>(d % sc.clusters)])
      ds.hosts.push_back(hostNames[static_cast<size_t>(h)]);
    // Orders by text. The hosts are added by ascending number, and the five-digit padding makes
    // both orders agree up to esx99999.
    std::sort(ds.hosts.begin(), ds.hosts.end());
    // Only VMFS datastores list a device, in the same format and from the same number as the
    // multipath entries on the hosts.
    if (ds.type == "VMFS 6") ds.extents.push_back(fmt("naa.600a0980383136%08llx", static_cast<long long>(d)));
    inv.datastores.push_back(std::move(ds));
  }
  for (int64_t s = 0; s < sc.dvSwitches; ++s)
    inv.dvSwitches.push_back(inventory::DVSwitch{originOf(s), fmt("DSwitch-%04lld", static_cast<long long>(s + 1)),
                                                 "8.0.0", "VMware, Inc.", 6, 9000, 4, s % 2 == 0, 4, 256});
  // Assigns port groups to switches in turn. The switch name is formatted again here and must
  // match the one in the loop above.
  for (int64_t p = 0; p < sc.portGroups; ++p)
    inv.dvPortGroups.push_back(inventory::DVPortGroup{
        originOf(p), pgName(p), fmt("DSwitch-%04lld", static_cast<long long>(p % sc.dvSwitches + 1)),
        std::to_string(100 + p % 3900), 128, "Static", "Route based on physical NIC load"});
  // The first licence counts two per host, matching the two sockets set on each host, and the
  // second counts one per source. Only the third has an explicit date.
  inv.licenses = {inventory::License{originOf(0), "vSphere 8 Enterprise Plus", "\u2022\u2022\u2022\u2022\u2022-Q7K2M",
                                     "esx.enterprisePlus.cpuPackageCoreLimited", sc.hosts * 2, sc.hosts * 2 + 16,
                                     "CPUs", base::Time()},
                  inventory::License{originOf(0), "vCenter Server 8 Standard", "\u2022\u2022\u2022\u2022\u2022-X3P9T",
                                     "vc.standard.instance", sources, sources, "instances", base::Time()},
                  inventory::License{originOf(0), "vSAN 8 Enterprise", "\u2022\u2022\u2022\u2022\u2022-M4N8R",
                                     "vsan.enterprise", 12, 12, "CPUs", daysBefore(T, -60)}};

  // Lists files for the VMs built above without drawing random numbers, so this loop does not
  // disturb the orphans that follow.
  for (const inventory::VM& vm : inv.vms) {
    inv.files.push_back(inventory::DatastoreFile{vm.origin, vm.datastore, vm.name + "/" + vm.name + ".vmx",
                                                 "VM configuration", 4096, vm.configChanged, ""});
    // Removes the brackets, the datastore name and the space, which are the name's length plus 3:
    // for ds-00001 that is 8 + 3 = 11 characters. Only a path relative to the datastore remains.
    for (const inventory::Disk& d : vm.disks)
      inv.files.push_back(inventory::DatastoreFile{vm.origin, d.datastore, d.fileName.substr(d.datastore.size() + 3),
                                                   "Virtual disk", d.capacityBytes * 6 / 10, T, ""});
    // Restarts for each VM, so its snapshot files are numbered from 000001 in chain order.
    int n = 0;
    for (const inventory::Snapshot& s : vm.snapshots)
      inv.files.push_back(inventory::DatastoreFile{vm.origin, vm.datastore,
                                                   fmt("%s/%s-%06d.vmdk", vm.name.c_str(), vm.name.c_str(), ++n),
                                                   "Snapshot delta", s.sizeBytes, T, ""});
  }
  // Entries made for VMs above leave this last field empty; the ones below fill it with a reason.
  static constexpr const char* kReasons[] = {"Not attached to any VM", "Snapshot delta without a parent VM",
                                             "VM not in inventory"};
  // The old- names match no generated VM, since VM names start with a kind's stem. The three
  // reasons are used in turn.
  for (int64_t o = 0; o < sc.orphans; ++o)
    inv.files.push_back(inventory::DatastoreFile{
        originOf(o), dsName(o % sc.datastores),
        fmt("old-%06lld/old-%06lld.vmdk", static_cast<long long>(o), static_cast<long long>(o)), "Virtual disk",
        kGiB * (1 + rnd.below(500)), daysBefore(T, 30 + rnd.below(900)), kReasons[o % 3]});
  return inv;
}

}  // namespace gen

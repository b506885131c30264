/*
 * Builds a made-up vSphere inventory from small tables. Inventory turns each cluster row into a
 * cluster and its hosts, expands the VM groups into single VMs, adds a template, and lets
 * applyStories overwrite chosen VMs by name. Pools, datastores and files come after that because
 * they count or list what the inventory already holds. Nothing is random: figures vary through
 * arithmetic on a host's or VM's index, and dates are offsets from the given time, so the same
 * time yields the same inventory. The tables refer to each other by name, so a rename must be made
 * in each of them.
 */
#include "demo/demo.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

namespace {

using inventory::Cluster;
using inventory::Datastore;
using inventory::DatastoreFile;
using inventory::Disk;
using inventory::Host;
using inventory::List;
using inventory::MediaDevice;
using inventory::NIC;
using inventory::Partition;
using inventory::Snapshot;
using inventory::VM;

// The shift needs a 64-bit operand; shifting a 32-bit int by 40, as the next constant would, is
// undefined.
constexpr int64_t kGiB = int64_t(1) << 30;
constexpr int64_t kTiB = int64_t(1) << 40;
// Sizes the versions array and sets the spacing of host numbers: firstHost goes 1, 7, 13 in
// kClusters, so the hosts run from esx01 to esx18 without overlap.
constexpr int kHostsPerCluster = 6;

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// function definition. The attribute makes the compiler check the arguments against the format.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, or a negative number on error, so
  // the result is cut to 255 characters and an error gives an empty string.
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// ---- tables ---------------------------------------------------------------

struct ClusterRow {
  const char* name;
  const char* evc;
  const char* datastore;
  const char* dvs;
  int firstHost;  // esx number of the first host
  // Indexed by the host's position in its cluster, so a row must give all six; a missing one would
  // be a null pointer assigned to a string in demoHost.
  const char* versions[kHostsPerCluster];
  const char* model;
  const char* cpuModel;
  int64_t cores;
  int64_t memGiB;
  int64_t nicSpeed;
  // The host's position is added to this to give G, which goes into MAC addresses and the last
  // octet of the VMkernel addresses. Bases 10, 20 and 30 keep the clusters apart while none has
  // more than ten hosts.
  int base;  // host number base B
  // Fractions of capacity, which demoHost shifts by up to five points per host.
  double cpuLoad, memLoad;
  const char* driver;
  // Must equal a path in demoPools, which counts a pool's VMs by comparing the two.
  const char* pool;
};

constexpr ClusterRow kClusters[] = {
    {"Prod-A",
     "intel-sapphirerapids",
     "ds-prod-ssd-01",
     "DSwitch-Prod",
     1,
     {"8.0.3", "8.0.3", "8.0.3", "8.0.3", "8.0.3", "8.0.3"},
     "PowerEdge R760",
     "Intel(R) Xeon(R) Gold 6430",
     64,
     1024,
     25000,
     10,
     0.68,
     0.74,
     "bnxtnet",
     "Prod-A/Production-Normal"},
    {"Prod-B",
     "intel-icelake",
     "ds-prod-ssd-02",
     "DSwitch-Prod",
     7,
     {"8.0.1", "8.0.3", "8.0.3", "8.0.3", "8.0.3", "8.0.3"},
     "ProLiant DL380 Gen11",
     "Intel(R) Xeon(R) Gold 6438N",
     64,
     768,
     25000,
     20,
     0.52,
     0.61,
     "icen",
     "Prod-B/Production-Normal"},
    {"Dev",
     "",
     "ds-dev-01",
     "DSwitch-Dev",
     13,
     {"8.0.2", "7.0.3", "7.0.3", "8.0.2", "8.0.2", "8.0.2"},
     "PowerEdge R650",
     "Intel(R) Xeon(R) Silver 4314",
     32,
     512,
     10000,
     30,
     0.39,
     0.70,
     "ixgben",
     "Dev/Dev-Sandbox"},
};

struct Build {
  const char* version;
  const char* build;
};
// A version used in kClusters needs a row here, or buildOf returns an empty string and the host's
// full name ends in a bare "build-".
constexpr Build kBuilds[] = {
    {"8.0.3", "24022510"}, {"8.0.2", "22380479"}, {"8.0.1", "21495797"}, {"7.0.3", "20036589"}};

std::string buildOf(std::string_view version) {
  for (const Build& b : kBuilds)
    if (version == b.version) return b.build;
  return "";
}

struct VLAN {
  const char* portGroup;
  int vlan;
};
constexpr VLAN kVLANs[] = {{"PG-Web-110", 110},   {"PG-DB-120", 120},     {"PG-App-130", 130},
                           {"PG-Infra-100", 100}, {"PG-Backup-200", 200}, {"VM Network", 10}};

// Matches the exact name and gives 0 for an unknown one. demoVM uses the result as the third octet
// of an IPv4 address, so the VLAN of a port group with VMs must stay below 256.
int vlanOf(std::string_view pg) {
  for (const VLAN& v : kVLANs)
    if (pg == v.portGroup) return v.vlan;
  return 0;
}

// One VM after vmDefs has expanded its group. Its index in that list is not stored here but passed
// to demoVM beside it.
struct VMDef {
  std::string name;
  std::string cluster;
  std::string os;
  std::string guestID;
  int64_t vcpu;
  int64_t memGiB;
  std::vector<int64_t> disksGiB;
  std::string net;
  bool on;
};

// A group of definitions: count 0 means one VM with the fixed name given as stem.
struct VMGroup {
  const char* stem;
  int count;
  const char* cluster;
  const char* os;
  const char* guestID;
  int64_t vcpu;
  int64_t memGiB;
  int64_t disks[2];  // 0: no disk at that position
  const char* net;
  bool on;
};

constexpr const char* kUbuntu = "Ubuntu Linux (64-bit)";
constexpr const char* kRHEL = "Red Hat Enterprise Linux 9 (64-bit)";
constexpr const char* kWin2022 = "Microsoft Windows Server 2022 (64-bit)";

// Order matters: a VM's position in the expanded list, 0 to 44, feeds its identifiers, addresses,
// host and load figures, so a group inserted in the middle changes the VMs after it.
constexpr VMGroup kVMGroups[] = {
    {"web-prod", 8, "Prod-A", kUbuntu, "ubuntu64Guest", 4, 16, {120, 0}, "PG-Web-110", true},
    {"sql-prod", 3, "Prod-A", kWin2022, "windows2019srvNext_64Guest", 16, 128, {100, 2048}, "PG-DB-120", true},
    {"app-api", 6, "Prod-A", kRHEL, "rhel9_64Guest", 8, 32, {80, 200}, "PG-App-130", true},
    {"cache", 3, "Prod-A", kRHEL, "rhel9_64Guest", 4, 64, {60, 0}, "PG-App-130", true},
    {"app-erp", 2, "Prod-B", kRHEL, "rhel9_64Guest", 8, 64, {100, 500}, "PG-App-130", true},
    {"file",
     2,
     "Prod-B",
     "Microsoft Windows Server 2019 (64-bit)",
     "windows2019srv_64Guest",
     2,
     8,
     {80, 4096},
     "PG-Web-110",
     true},
    {"dc", 2, "Prod-B", kWin2022, "windows2019srvNext_64Guest", 2, 8, {80, 0}, "PG-Infra-100", true},
    {"backup-proxy", 2, "Prod-B", kWin2022, "windows2019srvNext_64Guest", 8, 16, {100, 0}, "PG-Backup-200", true},
    {"mail", 1, "Prod-B", kWin2022, "windows2019srvNext_64Guest", 8, 48, {100, 800}, "PG-App-130", true},
    {"build-agent", 8, "Dev", kUbuntu, "ubuntu64Guest", 4, 8, {80, 0}, "VM Network", true},
    {"test-vm", 5, "Dev", kUbuntu, "ubuntu64Guest", 2, 4, {40, 0}, "VM Network", true},
    {"gitlab", 1, "Dev", kUbuntu, "ubuntu64Guest", 8, 32, {100, 500}, "VM Network", true},
    {"old-crm-01",
     0,
     "Dev",
     "Microsoft Windows Server 2012 R2 (64-bit)",
     "windows8Server64Guest",
     2,
     4,
     {60, 0},
     "VM Network",
     false},
    {"vdi-gold", 0, "Dev", "Microsoft Windows 11 (64-bit)", "windows11_64Guest", 2, 8, {60, 0}, "VM Network", false},
};

// ---- time -------------------------------------------------------------------

base::Time daysBefore(base::Time t, int64_t days) { return t.add(-std::chrono::hours(24) * days); }

// Steps back by calendar fields, not by a fixed number of days. Two months before January asks for
// month -1, which fromCivil normalises. The result is built with offset 0 and no fraction, so t
// should be UTC in whole seconds, as T is.
base::Time monthsBefore(base::Time t, int years, int months) {
  base::Civil c = t.civil();
  return base::Time::fromCivil(c.year - years, c.month - months, c.day, c.hour, c.minute, c.second);
}

// ---- steps -----------------------------------------------------------------

std::string hostName(int number) { return fmt("esx%02d", number) + std::string(kDomain); }

// Builds host i (0 to 5) of cluster c. Ordinary values follow from the row and i, while esx07,
// esx08, esx15 and esx18 are picked out by number to deviate from their neighbours.
Host demoHost(const ClusterRow& c, int i, base::Time T) {
  int number = c.firstHost + i;
  std::string shortName = fmt("esx%02d", number);
  int G = c.base + i;
  bool dev = std::string_view(c.name) == "Dev";
  bool esx07 = number == 7, esx08 = number == 8, esx15 = number == 15;

  Host h;
  h.name = shortName + std::string(kDomain);
  h.moRef = "host-" + shortName;
  h.cluster = c.name;
  h.vendor = std::string_view(c.name) == "Prod-B" ? "HPE" : "Dell Inc.";
  h.model = c.model;
  h.serial = fmt("SN%06d", 100000 + 7919 * i + 31 * static_cast<int>(std::string_view(c.name).size()));
  h.biosVersion = "2.3.5";
  h.biosDate = monthsBefore(T, 1, 2);
  h.cpuModel = c.cpuModel;
  h.cpuSockets = 2;
  h.cpuCores = c.cores;
  h.cpuThreads = 2 * c.cores;
  h.cpuMHz = 2100;
  h.memoryBytes = c.memGiB * kGiB;
  // Cycles through -0.05, 0 and +0.05, added to the CPU load but taken from the memory load, so a
  // host above its cluster in one is below it in the other. esx01 (i = 0) gets 0.68 - 0.05 = 63%
  // CPU and 0.74 + 0.05 = 79% memory.
  double e = 0.05 * ((i % 3) - 1);
  h.cpuUsageMHz = static_cast<int64_t>((c.cpuLoad + e) * static_cast<double>(c.cores * 2100));
  h.memUsageMB = static_cast<int64_t>((c.memLoad - e) * static_cast<double>(c.memGiB * 1024));
  h.version = c.versions[i];
  // Looks up the version just set, so the order of these three lines counts: fullName is put
  // together from both.
  h.build = buildOf(h.version);
  h.fullName = "VMware ESXi " + h.version + " build-" + h.build;
  h.connectionState = "connected";
  h.powerState = "poweredOn";
  h.inMaintenance = number == 18;
  // Ordinary hosts booted 34 to 182 days before T: i = 4 gives 148 + 34 = 182, and i = 5 wraps
  // from 185 to 5 and gives 39. esx07 stands out with 418.
  h.bootTime = daysBefore(T, esx07 ? 418 : ((37 * i) % 180) + 34);
  h.vmCount = 0;
  h.ntpServers = {std::string(kNTP1), std::string(kNTP2)};
  h.dnsServers = {"10.0.0.10", "10.0.0.11"};

  h.nics.markCreated();
  for (int n = 0; n < 4; ++n) {
    inventory::HostNIC nic;
    nic.device = fmt("vmnic%d", n);
    nic.driver = c.driver;
    nic.mac = fmt("b4:96:91:%02x:%02x:%02x", G, i, n);
    nic.speedMbps = c.nicSpeed;
    nic.duplex = true;
    // Dev hosts split their four ports over two standard switches, in step with the uplinks listed
    // in vSwitches below; production hosts attach all four to the cluster's distributed switch.
    nic.switchName = dev ? (n < 2 ? "vSwitch0" : "vSwitch1") : c.dvs;
    // Gives esx07 one port of 1000 Mbps beside three of 25000, with a different driver.
    if (esx07 && n == 1) {
      nic.driver = "ntg3";
      nic.speedMbps = 1000;
    }
    h.nics.push_back(std::move(nic));
  }

  struct Vmk {
    const char* portGroup;
    const char* net;
    int64_t mtu;
  };
  // Only esx07 has MTU 1500 on vMotion; the other hosts have 9000.
  const Vmk vmks[] = {
      {"Management", "10.0.0", 1500}, {"vMotion", "10.0.50", esx07 ? 1500 : 9000}, {"Storage", "10.0.30", 9000}};
  h.vmKernels.markCreated();
  for (int n = 0; n < 3; ++n) {
    inventory::VMKernel k;
    k.device = fmt("vmk%d", n);
    k.portGroup = vmks[n].portGroup;
    k.ip = fmt("%s.%d", vmks[n].net, G);
    k.netmask = "255.255.255.0";
    k.mac = fmt("00:50:56:6a:%02x:%02x", G, n);
    k.mtu = vmks[n].mtu;
    k.services.markCreated();
    // The first two interfaces name their service after their port group. The third carries vSAN
    // on Dev hosts and nothing elsewhere, which leaves a created but empty list.
    if (n < 2) k.services.push_back(vmks[n].portGroup);
    if (n == 2 && dev) k.services.push_back("vSAN");
    h.vmKernels.push_back(std::move(k));
  }

  // Dev hosts get SAS and iSCSI adapters with standard switches and port groups; production hosts
  // get Fibre Channel adapters and multipath entries instead.
  if (dev) {
    h.hbas = {inventory::HBA{"vmhba0", "SAS", "PERC H755", "lsi_mr3", "online", ""},
              inventory::HBA{"vmhba64", "iSCSI", "iSCSI Software Adapter", "iscsi_vmk", "online",
                             "iqn.1998-01.com.vmware:" + shortName}};
    h.vSwitches = {inventory::VSwitch{"vSwitch0", 128, 1500, {"vmnic0", "vmnic1"}, esx15, true, true},
                   inventory::VSwitch{"vSwitch1", 64, 9000, {"vmnic2", "vmnic3"}, false, false, false}};
    // esx15 puts "VM Network" on VLAN 11 where the other Dev hosts use 10, the value kVLANs holds
    // for that name.
    h.portGroups = {inventory::PortGroup{"Management Network", "vSwitch0", 0, {"vmnic0"}},
                    inventory::PortGroup{"VM Network", "vSwitch0", esx15 ? 11 : 10, {"vmnic0", "vmnic1"}},
                    inventory::PortGroup{"Storage", "vSwitch1", 300, {"vmnic2", "vmnic3"}}};
  } else {
    h.hbas.markCreated();
    for (int n = 0; n < 2; ++n)
      h.hbas.push_back(inventory::HBA{fmt("vmhba%d", 64 + n), "Fibre Channel", "QLE2772", "qlnativefc", "online",
                                      fmt("21:00:00:24:ff:%02x:%02x:%02x", G, i, n)});
    h.multipaths.markCreated();
    for (const char* ds : {"ds-prod-ssd-01", "ds-prod-ssd-02"}) {
      std::string_view name(ds);
      inventory::Multipath m;
      m.datastore = ds;
      m.lun = "naa.600a0980383136" + fmt("%x", static_cast<unsigned>(name.size())) +
              std::string(name.substr(name.size() - 2));
      m.policy = "VMW_PSP_RR";
      m.paths = 4;
      m.active = 4;
      m.dead = 0;
      // esx07 deviates on both datastores, with one active path of four and none dead; esx08 only
      // on ds-prod-ssd-02, where two of four are dead.
      if (esx07) {
        m.policy = "VMW_PSP_MRU";
        m.active = 1;
      }
      if (esx08 && name == "ds-prod-ssd-02") {
        m.active = 2;
        m.dead = 2;
      }
      h.multipaths.push_back(std::move(m));
    }
  }
  return h;
}

// Expands the groups in table order: web-prod with count 8 gives web-prod-01 to web-prod-08, while
// count 0 runs the loop once and keeps the stem unchanged. A count of 1 is still numbered, as in
// mail-01.
std::vector<VMDef> vmDefs() {
  std::vector<VMDef> defs;
  for (const VMGroup& g : kVMGroups) {
    std::vector<int64_t> disks;
    // Dropping the zeros makes the list's size the real number of disks, which demoVM tests before
    // it looks at the second one.
    for (int64_t d : g.disks)
      if (d) disks.push_back(d);
    int count = g.count ? g.count : 1;
    for (int n = 1; n <= count; ++n)
      defs.push_back(VMDef{g.count ? fmt("%s-%02d", g.stem, n) : g.stem, g.cluster, g.os, g.guestID, g.vcpu, g.memGiB,
                           disks, g.net, g.on});
  }
  return defs;
}

// Falls back to the first row, so a misspelt cluster in kVMGroups would give the VM a Prod-A host,
// pool and datastore while vm.cluster kept the misspelling.
const ClusterRow& clusterRow(std::string_view name) {
  for (const ClusterRow& c : kClusters)
    if (name == c.name) return c;
  return kClusters[0];
}

// Builds the VM at index k of the expanded list. The worked numbers below follow sql-prod-01,
// which has k = 8.
VM demoVM(const VMDef& d, int k, base::Time T) {
  const ClusterRow& c = clusterRow(d.cluster);
  bool prodA = std::string_view(c.name) == "Prod-A";
  bool windows = d.guestID.starts_with("win");

  VM vm;
  vm.name = d.name;
  vm.moRef = fmt("vm-%d", 1001 + k);
  // k goes into both the first and the last group, so identifiers differ between VMs: k = 8 gives
  // 42110008 at the front and a1b2c3d40008 at the end.
  vm.uuid = fmt("4211%04x-7c1e-4b2a-9f3d-%012llx", k, static_cast<unsigned long long>(k + 0xa1b2c3d40000LL));
  vm.instanceUUID = fmt("5011%04x-2b3c-4d5e-8f60-%012llx", k, static_cast<unsigned long long>(k + 0xf1e2d3c40000LL));
  vm.isTemplate = false;
  vm.powerState = d.on ? "poweredOn" : "poweredOff";
  vm.connection = "connected";

  vm.cluster = d.cluster;
  // Spreads VMs over the cluster's six hosts by the overall index, so a cluster's first VM need
  // not land on its first host: app-erp-01 has k = 20, 20 % 6 = 2, and goes to esx09.
  vm.host = hostName(c.firstHost + k % kHostsPerCluster);
  vm.folder = "Datacenter/vm/" + d.cluster;
  vm.resourcePool = c.pool;
  vm.datastore = c.datastore;
  // Moves the whole VM, first disk included, when its second disk has 800 GiB or more. That takes
  // file-01, file-02 and mail-01, while the app-erp VMs with 500 stay. It must come before vmxPath
  // and the disks, which use vm.datastore.
  if (std::string_view(c.name) == "Prod-B" && d.disksGiB.size() > 1 && d.disksGiB[1] >= 800)
    vm.datastore = "ds-prod-nl-01";
  vm.vmxPath = fmt("[%s] %s/%s.vmx", vm.datastore.c_str(), d.name.c_str(), d.name.c_str());

  int vlan = vlanOf(d.net);
  // With k up to 44 the last octet stays between 20 and 64; sql-prod-01 gets 10.10.120.28.
  std::string ipv4 = fmt("10.10.%d.%d", vlan, k + 20);
  vm.guestID = d.guestID;
  vm.configuredOS = d.os;
  // Filled only for a running VM; a powered-off one keeps its configured OS but reports no guest
  // OS, host name or address.
  if (d.on) {
    vm.guestOS = d.os;
    vm.guestHostname = d.name + std::string(kDomain);
    vm.primaryIP = ipv4;
  }
  vm.firmware = "efi";
  vm.hwVersion = prodA ? "vmx-21" : "vmx-20";
  vm.cbtEnabled = std::string_view(c.name) != "Dev";
  vm.configChanged = daysBefore(T, (11 * k % 300) + 20);
  if (d.on) vm.bootTime = daysBefore(T, (7 * k % 90) + 3);

  vm.vcpu = vm.coresPerSocket = d.vcpu;
  vm.cpuHotAdd = d.vcpu <= 4;
  vm.cpuReservationMHz = 0;
  // -1 is vSphere's value for "no limit"; the memory limits and the pools use it too.
  vm.cpuLimitMHz = -1;
  vm.cpuShares = "normal";
  // Each vCPU is given 200 to 1099 MHz: k = 8 makes 296 + 200 = 496, and 16 vCPUs make 7936.
  vm.cpuUsageMHz = d.on ? d.vcpu * ((37 * k % 900) + 200) : 0;
  vm.memoryMB = d.memGiB * 1024;
  vm.memReservationMB = 0;
  vm.memLimitMB = -1;
  vm.memShares = "normal";
  vm.memHotAdd = false;
  // An active share of 15 to 74 percent, multiplied out before the division so that truncation
  // costs less than one MB: k = 8 makes 44 + 15 = 59% of 131072, or 77332.
  vm.activeMemMB = d.on ? d.memGiB * ((13 * k % 60) + 15) * 1024 / 100 : 0;

  // Starts from a running Windows guest. The two blocks below replace only the fields that differ
  // for other systems and for powered-off VMs, and both can apply to one VM.
  vm.tools = inventory::Tools{"toolsOk", "guestToolsCurrent", "guestToolsRunning", "12352", "manual"};
  if (!windows) {
    vm.tools.versionStatus = "guestToolsUnmanaged";
    vm.tools.version = "12389";
  }
  if (!d.on) {
    vm.tools.status = "toolsNotRunning";
    vm.tools.runningStatus = "guestToolsNotRunning";
  }

  NIC nic;
  nic.label = "Network adapter 1";
  nic.type = d.name == "old-crm-01" ? "E1000" : "VMXNET3";
  nic.network = d.net;
  // k has two hex digits here, enough for an index up to 255; a larger one would make the address
  // malformed.
  nic.mac = fmt("00:50:56:a1:%02x:%02x", vlan % 256, k);
  nic.connected = d.on;
  nic.startConnected = true;
  if (d.on) nic.ips = {ipv4, fmt("fe80::250:56ff:fea1:%x", k)};
  vm.nics = {nic};

  static constexpr const char* kWindowsRoots[] = {"C:\\", "D:\\", "E:\\"};
  static constexpr const char* kLinuxRoots[] = {"/", "/data", "/srv"};
  int64_t used = 0, provisioned = 0;
  vm.disks.markCreated();
  for (size_t i = 0; i < d.disksGiB.size(); ++i) {
    int dpos = static_cast<int>(i);
    int64_t bytes = d.disksGiB[i] * kGiB;
    Disk disk;
    disk.label = fmt("Hard disk %d", dpos + 1);
    disk.capacityBytes = bytes;
    // Only the 2048 GiB disks of the sql-prod VMs meet both conditions and are thick.
    disk.thin = !(prodA && d.disksGiB[i] >= 1000);
    disk.datastore = vm.datastore;
    disk.fileName = dpos == 0 ? fmt("[%s] %s/%s.vmdk", vm.datastore.c_str(), d.name.c_str(), d.name.c_str())
                              : fmt("[%s] %s/%s_%d.vmdk", vm.datastore.c_str(), d.name.c_str(), d.name.c_str(), dpos);
    disk.controller = fmt("SCSI %d:%d", dpos, 0);
    disk.controllerType = "PVSCSI";
    disk.mode = "persistent";
    disk.sharing = "sharingNone";
    vm.disks.push_back(std::move(disk));

    // Between 35 and 84 percent is used, shifted by the disk's position so that a VM's two disks
    // differ. For k = 8 that is 136 % 50 + 35 = 71% of the first disk and 153 % 50 + 35 = 38% of
    // the second.
    int64_t u = bytes * ((17 * (k + dpos) % 50) + 35) / 100;
    used += u;
    provisioned += bytes;
    if (d.on) {
      // A third or later disk would share the last root; kVMGroups has room for two per VM.
      const char* root = (windows ? kWindowsRoots : kLinuxRoots)[i < 2 ? i : 2];
      // The volume is half a GiB smaller than its disk. As at least 35% is used, free space stays
      // below that capacity even on the smallest disk: at most 26 of 39.5 GiB.
      vm.partitions.push_back(Partition{root, bytes - (kGiB / 2), bytes - u});
    }
  }
  vm.usedBytes = used;
  // Memory counts on top of the disks: sql-prod-01 has 100 + 2048 + 128 = 2276 GiB.
  vm.provisionedBytes = provisioned + d.memGiB * kGiB;
  vm.media = {MediaDevice{"CD/DVD drive 1", "CD/DVD", "Client device", "Remote device", false}};
  return vm;
}

// Sets only these fields and leaves others, such as the pool and the NICs, at their defaults, so
// the template counts towards its datastore but no pool. The disk's file name must keep the
// "[datastore] folder/file" shape that pathInDatastore takes apart.
VM demoTemplate() {
  VM vm;
  vm.name = "tpl-ubuntu-24.04";
  vm.moRef = "vm-9001";
  vm.isTemplate = true;
  vm.powerState = "poweredOff";
  vm.cluster = "Dev";
  vm.host = hostName(13);
  vm.folder = "Templates";
  vm.datastore = "ds-dev-01";
  vm.vmxPath = "[ds-dev-01] tpl-ubuntu-24.04/tpl-ubuntu-24.04.vmtx";
  vm.configuredOS = "Ubuntu Linux (64-bit)";
  vm.hwVersion = "vmx-21";
  vm.vcpu = 2;
  vm.coresPerSocket = 2;
  vm.cpuLimitMHz = -1;
  vm.memoryMB = 4096;
  vm.memLimitMB = -1;
  vm.provisionedBytes = 40 * kGiB;
  vm.usedBytes = 9 * kGiB;
  Disk disk;
  disk.label = "Hard disk 1";
  disk.capacityBytes = 40 * kGiB;
  disk.thin = true;
  disk.datastore = "ds-dev-01";
  disk.fileName = "[ds-dev-01] tpl-ubuntu-24.04/tpl-ubuntu-24.04.vmdk";
  disk.controller = "SCSI 0:0";
  disk.controllerType = "PVSCSI";
  disk.mode = "persistent";
  vm.disks = {disk};
  return vm;
}

// Takes the size in GiB and stores bytes. The parent is given by name, and is empty for the first
// snapshot of a chain.
Snapshot snapshot(const char* name, const char* description, base::Time created, int64_t sizeGiB, bool quiesced,
                  const char* powerState, bool current, const char* parent) {
  Snapshot s;
  s.name = name;
  s.description = description;
  s.created = created;
  s.sizeBytes = sizeGiB * kGiB;
  s.quiesced = quiesced;
  s.powerState = powerState;
  s.current = current;
  s.parent = parent;
  return s;
}

// The pointer leads into inv.vms and holds only until that list grows or is reordered; null means
// no VM has the name.
VM* find(inventory::Inventory& inv, std::string_view name) {
  for (VM& vm : inv.vms)
    if (vm.name == name) return &vm;
  return nullptr;
}

// Overwrites what demoVM filled in for a few VMs. A name that is not found is skipped silently, so
// renaming a group in kVMGroups drops its story. It must run before demoFiles, which lists a file
// for each snapshot added here.
void applyStories(inventory::Inventory& inv, base::Time T) {
  if (VM* vm = find(inv, "file-01")) {
    vm->snapshots = {
        snapshot("backup-temp", "Left behind by backup job", daysBefore(T, 34), 1126, true, "poweredOn", true, "")};
    vm->tools.status = "toolsNotRunning";
    vm->tools.runningStatus = "guestToolsNotRunning";
    vm->swappedMB = 1228;
    // Leaves 310 of about 4095 GiB free, under 8%, in place of the computed figure.
    if (vm->partitions.size() > 1) vm->partitions[1].freeBytes = 310 * kGiB;
  }
  if (VM* vm = find(inv, "vdi-gold")) vm->annotation = "Golden image \u2014 convert to template?";
  if (VM* vm = find(inv, "app-erp-01")) {
    // The second snapshot names the first as its parent and is the current one, which makes a
    // chain of two.
    vm->snapshots = {snapshot("pre-upgrade", "", daysBefore(T, 40), 48, true, "poweredOn", false, ""),
                     snapshot("post-upgrade-check", "", daysBefore(T, 12), 9, true, "poweredOn", true, "pre-upgrade")};
    vm->balloonedMB = 6144;
    vm->media = {
        MediaDevice{"CD/DVD drive 1", "CD/DVD", "Host device", "/vmfs/devices/cdrom/mpx.vmhba0:C0:T0:L0", true}};
  }
  if (VM* vm = find(inv, "old-crm-01")) {
    vm->tools.versionStatus = "guestToolsTooOld";
    vm->tools.version = "10346";
    vm->hwVersion = "vmx-11";
    vm->configChanged = daysBefore(T, 605);
    vm->annotation = "Decommission? Replaced by new CRM in 2025.";
    // Appended, so the CD/DVD drive from demoVM stays; the stories that assign media replace that
    // drive.
    vm->media.push_back(MediaDevice{"USB 1", "USB", "Passthrough", "Dongle (vendor 0x0529)", false});
  }
  if (VM* vm = find(inv, "sql-prod-01")) {
    vm->snapshots = {snapshot("Before CU14 patch", "Rollback point for SQL Server CU14", daysBefore(T, 79), 212, false,
                              "poweredOff", true, "")};
    vm->tools.versionStatus = "guestToolsNeedUpgrade";
    vm->tools.version = "12320";
    vm->hwVersion = "vmx-19";
    vm->cpuReservationMHz = 4000;
    // Equals the VM's whole memory, 128 GiB.
    vm->memReservationMB = 131072;
    // A third volume beside C and D, with 21 of 500 GiB, about 4%, free.
    vm->partitions.push_back(Partition{"L:\\", 500 * kGiB, 21 * kGiB});
    vm->annotation = "Owner: DBA team. Do not vMotion during business hours.";
  }
  if (VM* vm = find(inv, "web-prod-02")) {
    vm->snapshots = {snapshot("test", "", daysBefore(T, 2), 3, false, "poweredOn", true, "")};
    // demoFiles lists an ISO of this name on iso-library, so the two texts should change together.
    vm->media = {
        MediaDevice{"CD/DVD drive 1", "CD/DVD", "ISO", "[iso-library] ubuntu-24.04-live-server-amd64.iso", true}};
  }
  if (VM* vm = find(inv, "build-agent-07")) {
    // demoVM built this VM as powered on, so the boot time, guest OS, address, partitions and NIC
    // state it filled in are taken back here.
    vm->powerState = "poweredOff";
    vm->bootTime = base::Time();
    vm->guestOS.clear();
    vm->primaryIP.clear();
    vm->partitions.reset();
    for (NIC& nic : vm->nics) {
      nic.connected = false;
      nic.ips.reset();
    }
    vm->tools = inventory::Tools{"toolsNotInstalled", "guestToolsNotInstalled", "guestToolsNotRunning", "", ""};
    vm->cpuLimitMHz = 2000;
  }
}

void demoPools(inventory::Inventory& inv) {
  struct Row {
    const char* name;
    const char* path;
    const char* cluster;
    const char* shares;
    int64_t cpuLimit;
    bool cpuExpandable;
    int64_t memReservation;
  };
  static constexpr Row rows[] = {
      {"Production-High", "Prod-A/Production-High", "Prod-A", "high", -1, true, 65536},
      {"Production-Normal", "Prod-A/Production-Normal", "Prod-A", "normal", -1, true, 0},
      {"Production-Normal", "Prod-B/Production-Normal", "Prod-B", "normal", -1, true, 0},
      {"Dev-Sandbox", "Dev/Dev-Sandbox", "Dev", "low", 20000, false, 0},
  };
  inv.resourcePools.markCreated();
  for (const Row& r : rows) {
    inventory::ResourcePool p;
    p.name = r.name;
    p.path = r.path;
    p.cluster = r.cluster;
    p.cpuShares = p.memShares = r.shares;
    p.cpuLimitMHz = r.cpuLimit;
    p.cpuExpandable = r.cpuExpandable;
    p.memReservationMB = r.memReservation;
    p.memLimitMB = -1;
    p.memExpandable = true;
    // Compares full paths because two pools share the name Production-Normal. In row order this
    // finds 0, 20, 9 and 16 VMs.
    for (const VM& vm : inv.vms)
      if (vm.resourcePool == p.path) ++p.vms;
    inv.resourcePools.push_back(std::move(p));
  }
}

// Needs the hosts and VMs in place, since it lists the one and counts the other. In row order it
// finds 20, 6, 3, 17 and 0 VMs, the template being one of the 17 on ds-dev-01.
void demoDatastores(inventory::Inventory& inv) {
  struct Row {
    const char* name;
    const char* moRef;
    const char* type;
    const char* path;
    int64_t capacity, free, uncommitted;
    bool prodHosts, devHosts;
    const char* extent;
  };
  static constexpr Row rows[] = {
      {"ds-prod-ssd-01", "datastore-101", "VMFS 6", "/vmfs/volumes/6541a1f2-0c9e3b10/", 20 * kTiB, 1638 * kGiB,
       5734 * kGiB, true, false, "naa.600a09803831360e01"},
      {"ds-prod-ssd-02", "datastore-102", "VMFS 6", "/vmfs/volumes/6541a1f2-0c9e3b11/", 20 * kTiB, 2765 * kGiB,
       2150 * kGiB, true, false, "naa.600a09803831360e02"},
      {"ds-prod-nl-01", "datastore-103", "NFS 4.1", "/vmfs/volumes/a1b2c3d4-e5f60718/", 60 * kTiB, 22 * kTiB, 3 * kTiB,
       true, false, nullptr},
      {"ds-dev-01", "datastore-104", "vSAN", "/vmfs/volumes/vsan:52a1b2c3d4e5f607/", 32 * kTiB, 14 * kTiB, 8 * kTiB,
       false, true, nullptr},
      {"iso-library", "datastore-105", "NFS 3", "/vmfs/volumes/0f1e2d3c-4b5a6978/", 2 * kTiB, 1300 * kGiB, 0, true,
       true, nullptr},
  };
  inv.datastores.markCreated();
  for (const Row& r : rows) {
    Datastore ds;
    ds.name = r.name;
    ds.moRef = r.moRef;
    ds.type = r.type;
    ds.url = std::string("ds://") + r.path;
    ds.capacityBytes = r.capacity;
    ds.freeBytes = r.free;
    ds.uncommittedBytes = r.uncommitted;
    ds.accessible = true;
    ds.maintenanceMode = "normal";
    ds.hosts.markCreated();
    for (const Host& h : inv.hosts) {
      bool devHost = h.cluster == "Dev";
      // Production and Dev hosts are switched separately by the row, so iso-library lists all 18
      // hosts, the other production datastores 12 and ds-dev-01 six.
      if (devHost ? r.devHosts : r.prodHosts) ds.hosts.push_back(h.name);
    }
    for (const VM& vm : inv.vms)
      if (vm.datastore == ds.name) ++ds.vmCount;
    ds.extents.markCreated();
    // Rows without an extent hold a null pointer, which must not be turned into a string; their
    // list stays created but empty.
    if (r.extent) ds.extents.push_back(r.extent);
    inv.datastores.push_back(std::move(ds));
  }
}

void demoDVS(inventory::Inventory& inv) {
  inv.dvSwitches = {inventory::DVSwitch{"", "DSwitch-Prod", "8.0.0", "VMware, Inc.", 12, 9000, 4, true, 6, 520},
                    inventory::DVSwitch{"", "DSwitch-Dev", "7.0.0", "VMware, Inc.", 6, 1500, 2, false, 1, 64}};
  constexpr const char* kLoad = "Route based on physical NIC load";
  constexpr const char* kPort = "Route based on originating virtual port";
  // The first five names match kVLANs and the networks in kVMGroups; no VM uses the last two. VMs
  // on "VM Network" belong to a standard port group that demoHost adds to Dev hosts.
  inv.dvPortGroups = {
      inventory::DVPortGroup{"", "PG-Infra-100", "DSwitch-Prod", "100", 32, "Static", kLoad},
      inventory::DVPortGroup{"", "PG-Web-110", "DSwitch-Prod", "110", 128, "Static", kLoad},
      inventory::DVPortGroup{"", "PG-DB-120", "DSwitch-Prod", "120", 64, "Static", kLoad},
      inventory::DVPortGroup{"", "PG-App-130", "DSwitch-Prod", "130", 128, "Static", kLoad},
      inventory::DVPortGroup{"", "PG-Backup-200", "DSwitch-Prod", "200", 64, "Static", "Route based on IP hash"},
      inventory::DVPortGroup{"", "PG-Trunk-Lab", "DSwitch-Prod", "1000-1099", 8, "Ephemeral", kPort},
      inventory::DVPortGroup{"", "PG-Dev-Legacy", "DSwitch-Dev", "90", 64, "Static", kPort},
  };
}

void demoLicenses(inventory::Inventory& inv, base::Time T) {
  // Five bullets, a hyphen and the key's last group; the full keys are never kept.
  const std::string bullets = "\u2022\u2022\u2022\u2022\u2022-";
  // A negative count makes daysBefore go forward, so the vSAN row carries a date 60 days after T
  // while the other two have the zero Time.
  inv.licenses = {
      inventory::License{"", "vSphere 8 Enterprise Plus", bullets + "4J2KQ", "esx.enterprisePlus.cpuPackageCoreLimited",
                         36, 48, "CPUs", base::Time()},
      inventory::License{"", "vCenter Server 8 Standard", bullets + "7XR3M", "vc.standard.instance", 1, 1, "instances",
                         base::Time()},
      inventory::License{"", "vSAN 8 Enterprise", bullets + "P9TW2", "vsan.enterprise", 12, 12, "CPUs",
                         daysBefore(T, -60)},
  };
}

// The path inside the datastore of a "[ds] path" name.
std::string pathInDatastore(const std::string& name) {
  size_t close = name.find(']');
  // A name without a bracket, or with nothing after it, is returned whole. That check also keeps
  // close + 2 within the string, so substr cannot throw; "[ds-dev-01] a/b.vmdk" gives "a/b.vmdk".
  if (close == std::string::npos || close + 1 >= name.size()) return name;
  return name.substr(close + 2);
}

// Lists files derived from the VMs first, then fixed rows that belong to none of them. It reads
// the snapshots, disks and change dates as applyStories left them.
void demoFiles(inventory::Inventory& inv, base::Time T) {
  inv.files.markCreated();
  for (const VM& vm : inv.vms) {
    inv.files.push_back(DatastoreFile{"", vm.datastore, vm.name + "/" + vm.name + ".vmx", "VM configuration", 4096,
                                      vm.configChanged, ""});
    // The size is 60% of the disk's capacity, whatever share demoVM counted as used.
    for (const Disk& d : vm.disks)
      inv.files.push_back(
          DatastoreFile{"", d.datastore, pathInDatastore(d.fileName), "Virtual disk", d.capacityBytes * 6 / 10, T, ""});
    // Restarts for each VM, so app-erp-01 with two snapshots gets app-erp-01-000001.vmdk and
    // app-erp-01-000002.vmdk.
    int n = 0;
    for (const Snapshot& s : vm.snapshots)
      inv.files.push_back(DatastoreFile{"", vm.datastore, fmt("%s/%s-%06d.vmdk", vm.name.c_str(), vm.name.c_str(), ++n),
                                        "Snapshot delta", s.sizeBytes, T, ""});
  }
  // The last four rows below carry a note in their final field, the two ISO images none. test-vm-9
  // cannot match a generated VM, as those are named test-vm-01 to test-vm-05.
  const char* kNotAttached = "Not attached to any VM";
  inv.files.push_back(DatastoreFile{"", "iso-library", "ubuntu-24.04-live-server-amd64.iso", "ISO image", 2904555520,
                                    monthsBefore(T, 0, 6), ""});
  inv.files.push_back(
      DatastoreFile{"", "iso-library", "windows-server-2022.iso", "ISO image", 5546967040, monthsBefore(T, 1, 0), ""});
  inv.files.push_back(DatastoreFile{"", "ds-prod-nl-01", "migr-tmp/file-02_1.vmdk", "Virtual disk", 300 * kGiB,
                                    monthsBefore(T, 0, 12), kNotAttached});
  inv.files.push_back(DatastoreFile{"", "ds-dev-01", "old-crm-02/old-crm-02.vmdk", "Virtual disk", 60 * kGiB,
                                    monthsBefore(T, 2, 8), kNotAttached});
  inv.files.push_back(DatastoreFile{"", "ds-dev-01", "lab/web-old-000001.vmdk", "Snapshot delta", 52 * kGiB,
                                    monthsBefore(T, 1, 9), "Snapshot delta without a parent VM"});
  inv.files.push_back(DatastoreFile{"", "ds-prod-ssd-02", "test-vm-9/test-vm-9.vmx", "VM configuration", 4096,
                                    monthsBefore(T, 1, 4), "VM not in inventory"});
}

}  // namespace

inventory::Inventory Inventory(base::Time now) {
  // Every date is derived from T. Dropping the fraction and zone offset here lets monthsBefore
  // rebuild a time from its civil fields without losing or shifting anything.
  const base::Time T = base::Time::fromUnix(now.unix());  // UTC, whole seconds

  inventory::Inventory inv;
  inv.schemaVersion = inventory::kSchemaVersion;
  inv.source.kind = inventory::SourceKind::Demo;
  inv.source.server = kServer;
  inv.source.username = "demo";
  inv.source.fullName = "VMware vCenter Server 8.0.3 build-24022515";
  inv.source.version = "8.0.3";
  inv.source.build = "24022515";
  inv.source.apiVersion = "8.0.3.0";
  inv.source.apiType = "VirtualCenter";
  inv.source.instanceID = "8f6c2b1e-3a5d-4c7b-9e21-6d0f4a8b2c13";
  inv.source.collectedAt = T;
  inv.source.duration = std::chrono::seconds(38);

  inv.clusters.markCreated();
  inv.hosts.markCreated();
  for (const ClusterRow& c : kClusters) {
    Cluster cl;
    bool dev = std::string_view(c.name) == "Dev";
    cl.name = c.name;
    cl.moRef = std::string("domain-c") + c.name;
    cl.haEnabled = cl.admissionCtrl = !dev;
    cl.drsEnabled = true;
    cl.drsBehavior = std::string_view(c.name) == "Prod-B" ? "manual" : "fullyAutomated";
    cl.evcMode = c.evc;
    cl.hosts = cl.effectiveHosts = kHostsPerCluster;
    // Uses the same 2100 MHz per core as demoHost, so the total is the sum over the hosts: 6 * 64
    // * 2100 = 806400 for Prod-A.
    cl.totalCPUMHz = kHostsPerCluster * c.cores * 2100;
    cl.totalMemBytes = kHostsPerCluster * c.memGiB * kGiB;
    cl.cpuCores = kHostsPerCluster * c.cores;
    inv.clusters.push_back(std::move(cl));
    for (int i = 0; i < kHostsPerCluster; ++i) inv.hosts.push_back(demoHost(c, i, T));
  }

  std::vector<VMDef> defs = vmDefs();
  // One more than the definitions, for the template appended after them.
  inv.vms.reserve(defs.size() + 1);
  inv.vms.markCreated();
  // k runs on across clusters instead of restarting, which keeps the addresses and identifiers
  // derived from it distinct.
  for (size_t k = 0; k < defs.size(); ++k) inv.vms.push_back(demoVM(defs[k], static_cast<int>(k), T));
  inv.vms.push_back(demoTemplate());

  // The stories go first, so that the files reflect the changed VMs. The pools and datastores need
  // the complete VM list, template included, and the datastores also the hosts.
  applyStories(inv, T);
  demoPools(inv);
  demoDatastores(inv);
  demoDVS(inv);
  demoLicenses(inv, T);
  demoFiles(inv, T);
  return inv;
}

}  // namespace demo

// The twenty-six health rules. The inventory is walked in a fixed order (VMs,
// hosts, datastores, cluster groups, licences, files), each object through
// its kind's list of checks, so that findings of equal severity keep that
// order after the final sort.
#include "report/rules.h"

#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "report/cells.h"
#include "report/index.h"

namespace report {

namespace {

// Positions in kRules, so that checks name their rule without a lookup.
enum ruleID : uint8_t {
  snapOld,
  snapAging,
  pathDead,
  esxiEOS,
  dsFull,
  dsDown,
  guestFull,
  toolsDown,
  memSwap,
  licenseLapsed,
  licenseOver,
  hostState,
  dsLow,
  dsOverprov,
  guestLow,
  toolsOld,
  memBalloon,
  hostUptime,
  cpuOvercommit,
  memOvercommit,
  mediaConnected,
  licenseExpiry,
  vswitchPromisc,
  orphanFile,
  e1000,
  hwBehind,
};

constexpr rule kRules[] = {
    {"snap-old", Tone::crit, "snapshots", "snapshot", "snapshots", " older than 30 days"},
    {"snap-aging", Tone::warn, "snapshots", "snapshot", "snapshots", " 8\u201330 days old"},
    {"path-dead", Tone::crit, "multipath", "storage connection", "storage connections", " with dead paths"},
    {"esxi-eos", Tone::crit, "builds", "host", "hosts", " on an unsupported ESXi version"},
    {"ds-full", Tone::crit, "datastores", "datastore", "datastores", " below 10% free"},
    {"ds-down", Tone::crit, "datastores", "datastore", "datastores", " inaccessible"},
    {"guest-full", Tone::crit, "partitions", "guest partition", "guest partitions", " below 5% free"},
    {"tools-down", Tone::crit, "tools", "running VM", "running VMs", " without VMware Tools running"},
    {"mem-swap", Tone::crit, "memory", "VM is", "VMs are", " swapping to disk"},
    {"license-lapsed", Tone::crit, "licenses", "license", "licenses", " expired"},
    {"license-over", Tone::crit, "licenses", "license", "licenses", " over capacity"},
    {"host-state", Tone::warn, "hosts", "host", "hosts", " disconnected or in maintenance"},
    {"ds-low", Tone::warn, "datastores", "datastore", "datastores", " below 15% free"},
    {"ds-overprov", Tone::warn, "datastores", "datastore", "datastores", " overprovisioned"},
    {"guest-low", Tone::warn, "partitions", "guest partition", "guest partitions", " below 10% free"},
    {"tools-old", Tone::warn, "tools", "VM needs", "VMs need", " a VMware Tools upgrade"},
    {"mem-balloon", Tone::warn, "memory", "VM has", "VMs have", " ballooned memory"},
    {"host-uptime", Tone::warn, "hosts", "host", "hosts", " up for more than a year"},
    {"cpu-overcommit", Tone::warn, "overcommit", "cluster", "clusters", " above 4 : 1 vCPU per core"},
    {"mem-overcommit", Tone::warn, "overcommit", "cluster", "clusters", " above 1.5 : 1 memory overcommit"},
    {"media", Tone::warn, "media", "VM", "VMs", " with connected CD/DVD or USB"},
    {"license-expiry", Tone::warn, "licenses", "license expires", "licenses expire", " within 90 days"},
    {"vswitch-promisc", Tone::warn, "vswitch", "standard switch", "standard switches",
     " with promiscuous mode allowed"},
    {"orphan", Tone::muted, "orphans", "orphaned file", "orphaned files", " on datastores"},
    {"e1000", Tone::muted, "nics", "VM uses", "VMs use", " legacy E1000 adapters"},
    {"hw-behind", Tone::muted, "hwversion", "VM is", "VMs are", " 4+ hardware versions behind"},
};

static_assert(std::size(kRules) == 26);
static_assert(kRules[hwBehind].id == "hw-behind" && kRules[snapOld].id == "snap-old");

// Collects the findings of one walk.
struct walk {
  const index& ix;
  std::vector<Finding>& out;

  void add(ruleID id, std::string_view object, std::string text, std::string_view fix) {
    const rule& r = kRules[id];
    out.push_back(Finding{r.severity, r.id, std::string(object), std::move(text), fix, r.view});
  }
};

std::string quoted(std::string_view name) { return "Snapshot \u201c" + std::string(name) + "\u201d is "; }

// ---- VM checks ----

void checkSnapshots(walk& w, const inventory::VM& vm) {
  for (const inventory::Snapshot& s : vm.snapshots) {
    int64_t age = days(w.ix.now, s.created);
    if (age > 30)
      w.add(snapOld, vm.name, quoted(s.name) + decimal(age) + " days old (" + fmtBytes(s.sizeBytes) + ")",
            "Consolidate or delete the snapshot");
    else if (age > 7)
      w.add(snapAging, vm.name, quoted(s.name) + decimal(age) + " days old", "Delete it once it is no longer needed");
  }
}

void checkTools(walk& w, const inventory::VM& vm) {
  toolsStatus t = w.ix.toolsOf(vm);
  if (t.tone == Tone::crit) {
    w.add(toolsDown, vm.name, "VMware Tools is not running", "Start or reinstall VMware Tools in the guest");
  } else if (t.tone == Tone::warn) {
    bool tooNew = vm.tools.versionStatus == "guestToolsTooNew";
    w.add(toolsOld, vm.name, "VMware Tools: " + base::toLowerASCII(t.text),
          tooNew ? "Install a VMware Tools version this host supports" : "Upgrade VMware Tools");
  }
}

void checkPartitions(walk& w, const inventory::VM& vm) {
  for (const inventory::Partition& p : vm.partitions) {
    if (p.capacityBytes <= 0) continue;
    double free = freePct(p.freeBytes, p.capacityBytes);
    if (free < 5)
      w.add(guestFull, vm.name, p.path + " has " + pctText(free) + " free", "Free space or grow the disk");
    else if (free < 10)
      w.add(guestLow, vm.name, p.path + " has " + pctText(free) + " free", "Plan to free space or grow the disk");
  }
}

void checkMemory(walk& w, const inventory::VM& vm) {
  if (vm.swappedMB > 0)
    w.add(memSwap, vm.name, fmtMB(vm.swappedMB) + " swapped to disk",
          "Relieve memory pressure on the host or remove limits");
  else if (vm.balloonedMB > 0)
    w.add(memBalloon, vm.name, fmtMB(vm.balloonedMB) + " ballooned", "Check host memory contention and VM limits");
}

void checkMedia(walk& w, const inventory::VM& vm) {
  if (std::ranges::any_of(vm.media, [](const inventory::MediaDevice& m) { return m.connected; }))
    w.add(mediaConnected, vm.name, "Has connected CD/DVD or USB media",
          "Disconnect media so vMotion and DRS can move the VM");
}

void checkE1000(walk& w, const inventory::VM& vm) {
  if (std::ranges::any_of(vm.nics, [](const inventory::NIC& n) { return n.type.starts_with("E1000"); }))
    w.add(e1000, vm.name, "Uses an E1000/E1000E adapter", "Replace with VMXNET3");
}

void checkHWBehind(walk& w, const inventory::VM& vm) {
  const inventory::Host* h = w.ix.hostOf(vm);
  if (!h) return;
  int64_t max = w.ix.maxHWOf(*h), n = hwNumber(vm.hwVersion);
  if (max > 0 && n > 0 && max - n > 3)
    w.add(hwBehind, vm.name, vm.hwVersion + " on a host that supports vmx-" + decimal(max),
          "Upgrade virtual hardware during a maintenance window");
}

// ---- host checks ----

void checkESXiEOS(walk& w, const inventory::Host& h) {
  int64_t major = esxiMajor(h.version);
  if (major >= 1 && major <= 7)
    w.add(esxiEOS, h.name, "Runs ESXi " + h.version + ", which is out of general support",
          "Upgrade to a supported ESXi release");
}

void checkHostState(walk& w, const inventory::Host& h) {
  if (h.connectionState.empty() || h.connectionState == "connected") {
    if (h.inMaintenance)
      w.add(hostState, h.name, "Host is in maintenance mode", "Exit maintenance mode when work is done");
  } else {
    w.add(hostState, h.name, "Host is " + h.connectionState, "Reconnect the host or remove it from inventory");
  }
}

void checkHostUptime(walk& w, const inventory::Host& h) {
  int64_t up = days(w.ix.now, h.bootTime);
  if (up > 365) w.add(hostUptime, h.name, "Up for " + decimal(up) + " days", "Schedule patching");
}

void checkPathDead(walk& w, const inventory::Host& h) {
  for (const inventory::Multipath& mp : h.multipaths)
    if (mp.dead > 0)
      w.add(pathDead, h.name, plural(mp.dead, "dead path", "dead paths") + " to " + mp.datastore,
            "Check zoning, cabling and array ports");
}

void checkVSwitchPromisc(walk& w, const inventory::Host& h) {
  for (const inventory::VSwitch& s : h.vSwitches)
    if (s.promiscuous)
      w.add(vswitchPromisc, h.name, s.name + " accepts promiscuous mode",
            "Set promiscuous mode to Reject unless required");
}

// ---- datastore checks ----

void checkDSDown(walk& w, const inventory::Datastore& ds) {
  if (!ds.accessible) w.add(dsDown, ds.name, "Datastore is inaccessible", "Check storage connectivity from its hosts");
}

void checkDSSpace(walk& w, const inventory::Datastore& ds) {
  if (ds.capacityBytes <= 0) return;
  double p = freePct(ds.freeBytes, ds.capacityBytes);
  if (p < 10)
    w.add(dsFull, ds.name, pctText(p) + " free", "Free space or Storage vMotion VMs away");
  else if (p < 15)
    w.add(dsLow, ds.name, pctText(p) + " free", "Plan capacity");
}

void checkDSOverprov(walk& w, const inventory::Datastore& ds) {
  int64_t prov = ds.ProvisionedBytes();
  if (ds.capacityBytes <= 0 || prov <= ds.capacityBytes) return;
  w.add(dsOverprov, ds.name, "Provisioned " + pctText(provisionedPct(prov, ds.capacityBytes)) + " of capacity",
        "Watch thin-disk growth or add capacity");
}

// ---- cluster checks ----

void checkCPUOvercommit(walk& w, const clusterGroup& g, const clusterTotals& t) {
  auto vcpu = static_cast<double>(t.vcpu), cores = static_cast<double>(t.cores);
  if (vcpu / std::max(cores, 1.0) > 4)
    w.add(cpuOvercommit, g.name(), "vCPU : pCore is " + ratio(vcpu, cores), "Right-size VMs or add hosts");
}

void checkMemOvercommit(walk& w, const clusterGroup& g, const clusterTotals& t) {
  double vram = static_cast<double>(t.vramMB) * 1048576, mem = static_cast<double>(t.memBytes);
  if (vram / std::max(mem, 1.0) > 1.5)
    w.add(memOvercommit, g.name(), "vRAM : pRAM is " + ratio(vram, mem), "Right-size VM memory or add hosts");
}

// ---- licence and file checks ----

void checkLicenseOver(walk& w, const inventory::License& l) {
  if (l.total > 0 && l.used > l.total)
    w.add(licenseOver, l.name, "Using " + decimal(l.used) + " of " + decimal(l.total) + " " + l.costUnit,
          "Add licenses or reduce usage");
}

void checkLicenseExpiry(walk& w, const inventory::License& l) {
  Tone t = licenseExpiryTone(w.ix.now, l.expires);
  if (t == Tone::crit)
    w.add(licenseLapsed, l.name, "Expired " + fmtDate(l.expires), "Renew or replace the license");
  else if (t == Tone::warn)
    w.add(licenseExpiry, l.name, "Expires " + fmtDate(l.expires), "Renew the license");
}

void checkOrphan(walk& w, const inventory::DatastoreFile& f) {
  if (!f.orphan.empty())
    w.add(orphanFile, f.datastore, f.path + " (" + fmtBytes(f.sizeBytes) + ")", "Verify it is unused, then delete it");
}

// The checks of each kind of object, in walk order.
constexpr void (*kVMChecks[])(walk&, const inventory::VM&) = {
    checkSnapshots, checkTools, checkPartitions, checkMemory, checkMedia, checkE1000, checkHWBehind,
};
constexpr void (*kHostChecks[])(walk&, const inventory::Host&) = {
    checkESXiEOS, checkHostState, checkHostUptime, checkPathDead, checkVSwitchPromisc,
};
constexpr void (*kDatastoreChecks[])(walk&, const inventory::Datastore&) = {
    checkDSDown, checkDSSpace, checkDSOverprov,
};
constexpr void (*kClusterChecks[])(walk&, const clusterGroup&, const clusterTotals&) = {
    checkCPUOvercommit, checkMemOvercommit,
};
constexpr void (*kLicenseChecks[])(walk&, const inventory::License&) = {
    checkLicenseOver, checkLicenseExpiry,
};

}  // namespace

std::string rule::title(int64_t count) const { return plural(count, one, many) + std::string(tail); }

std::span<const rule> rules() { return kRules; }

const rule* ruleByID(std::string_view id) {
  static const auto* byID = [] {
    auto* m = new std::unordered_map<std::string_view, const rule*>();
    for (const rule& r : kRules) (*m)[r.id] = &r;
    return m;
  }();
  auto it = byID->find(id);
  return it == byID->end() ? nullptr : it->second;
}

std::vector<Finding> runRules(const index& ix) {
  std::vector<Finding> out;
  walk w{ix, out};
  for (const inventory::VM* vm : ix.liveVMs())
    for (auto check : kVMChecks) check(w, *vm);
  for (const inventory::Host& h : ix.inv.hosts)
    for (auto check : kHostChecks) check(w, h);
  for (const inventory::Datastore& ds : ix.inv.datastores)
    for (auto check : kDatastoreChecks) check(w, ds);
  for (const clusterGroup& g : ix.clusterGroups()) {
    const clusterTotals& t = ix.totals(g.key);
    for (auto check : kClusterChecks) check(w, g, t);
  }
  for (const inventory::License& l : ix.inv.licenses)
    for (auto check : kLicenseChecks) check(w, l);
  for (const inventory::DatastoreFile& f : ix.inv.files) checkOrphan(w, f);
  // Worst first, the walk's order kept within a severity: one pass per rank
  // moves each finding once, where a stable sort moves them log n times.
  std::vector<Finding> sorted;
  sorted.reserve(out.size());
  for (int rank = 0; rank < 3; ++rank)
    for (Finding& f : out)
      if (severityRank(f.severity) == rank) sorted.push_back(std::move(f));
  return sorted;
}

}  // namespace report

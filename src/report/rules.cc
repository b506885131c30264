// The twenty-six health rules. The inventory is walked in a fixed order (VMs,
// hosts, datastores, cluster groups, licences, files), each object through
// its kind's list of checks, so that findings of equal severity keep that
// order after the final sort.
#include "report/rules.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/views_util.h"

namespace report {

namespace {

// Collects the findings of one walk.
struct Walk {
  // Both members are references, so a Walk may not outlive the index or the vector it appends to.
  const Index& ix;
  std::vector<Finding>& out;

  // Severity, identifier and view are taken from the rule's table entry, so a check supplies only
  // the object, the text and the remedy. The identifier doubles as the position in kRules, which
  // is why the enum and the table must keep the same order.
  void add(RuleID id, std::string_view object, std::string text, std::string_view fix) {
    const Rule& r = kRules[id];
    out.push_back(Finding{r.severity, r.id, std::string(object), std::move(text), fix, r.view});
  }
};

// Ends in "is " so that the caller carries on the sentence with the age, as in "is 45 days old".
std::string quoted(std::string_view name) { return "Snapshot \u201c" + std::string(name) + "\u201d is "; }

// ---- VM checks ----

void checkSnapshots(Walk& w, const inventory::VM& vm) {
  for (const inventory::Snapshot& s : vm.snapshots) {
    // The bands exclude each other because the older one is tested first. With limits 30 and 7, an
    // age of 31 days is old, 30 down to 8 is ageing, and 7 gives nothing.
    int64_t age = days(w.ix.now(), s.created);
    if (age > limitOf(snapOld))
      w.add(snapOld, vm.name, quoted(s.name) + decimal(age) + " days old (" + fmtBytes(s.sizeBytes) + ")",
            "Consolidate or delete the snapshot");
    else if (age > limitOf(snapAging))
      w.add(snapAging, vm.name, quoted(s.name) + decimal(age) + " days old", "Delete it once it is no longer needed");
  }
}

// The tone the index's facts assign decides the rule. Any tone other than crit or warn yields no
// finding.
void checkTools(Walk& w, const inventory::VM& vm) {
  ToolsStatus t = w.ix.facts().toolsOf(vm);
  if (t.tone == Tone::crit) {
    w.add(toolsDown, vm.name, "VMware Tools is not running", "Start or reinstall VMware Tools in the guest");
  } else if (t.tone == Tone::warn) {
    // Both a too new and an outdated version arrive as warn, so the raw status is consulted to
    // pick the right advice.
    bool tooNew = vm.tools.versionStatus == "guestToolsTooNew";
    w.add(toolsOld, vm.name, "VMware Tools: " + base::toLowerASCII(t.text),
          tooNew ? "Install a VMware Tools version this host supports" : "Upgrade VMware Tools");
  }
}

void checkPartitions(Walk& w, const inventory::VM& vm) {
  for (const inventory::Partition& p : vm.partitions) {
    // Without a positive capacity there is no meaningful percentage, so the partition is passed
    // over.
    if (p.capacityBytes <= 0) continue;
    // The tighter limit is tested first, since anything under 5% is also under 10%. Thus 4.9% free
    // is full, exactly 5% is only low, and exactly 10% is not reported.
    double free = freePct(p.freeBytes, p.capacityBytes);
    if (free < limitOf(guestFull))
      w.add(guestFull, vm.name, p.path + " has " + pctText(free) + " free", "Free space or grow the disk");
    else if (free < limitOf(guestLow))
      w.add(guestLow, vm.name, p.path + " has " + pctText(free) + " free", "Plan to free space or grow the disk");
  }
}

// Swapping hides ballooning: a VM that does both gets the critical finding alone.
void checkMemory(Walk& w, const inventory::VM& vm) {
  if (vm.swappedMB > 0)
    w.add(memSwap, vm.name, fmtMB(vm.swappedMB) + " swapped to disk",
          "Relieve memory pressure on the host or remove limits");
  else if (vm.balloonedMB > 0)
    w.add(memBalloon, vm.name, fmtMB(vm.balloonedMB) + " ballooned", "Check host memory contention and VM limits");
}

void checkMedia(Walk& w, const inventory::VM& vm) {
  // However many devices are connected, the VM is reported once.
  if (std::ranges::any_of(vm.media, [](const inventory::MediaDevice& m) { return m.connected; }))
    w.add(mediaConnected, vm.name, "Has connected CD/DVD or USB media",
          "Disconnect media so vMotion and DRS can move the VM");
}

void checkE1000(Walk& w, const inventory::VM& vm) {
  // The prefix match covers E1000E as well, and is case-sensitive.
  if (std::ranges::any_of(vm.nics, [](const inventory::NIC& n) { return n.type.starts_with("E1000"); }))
    w.add(e1000, vm.name, "Uses an E1000/E1000E adapter", "Replace with VMXNET3");
}

void checkHWBehind(Walk& w, const inventory::VM& vm) {
  const inventory::Host* h = w.ix.facts().hostOf(vm);
  // A VM whose host can't be resolved has nothing to be compared with.
  if (!h) return;
  // Both numbers must be positive before they are compared. With a limit of 3, version 17 on a
  // host supporting 21 is flagged (4 behind), while version 18 is not.
  int64_t max = w.ix.facts().maxHWOf(*h), n = hwNumber(vm.hwVersion);
  if (max > 0 && n > 0 && max - n > limitOf(hwBehind))
    w.add(hwBehind, vm.name, vm.hwVersion + " on a host that supports vmx-" + decimal(max),
          "Upgrade virtual hardware during a maintenance window");
}

// ---- host checks ----

void checkESXiEOS(Walk& w, const inventory::Host& h) {
  if (unsupportedESXi(h.version))
    w.add(esxiEOS, h.name, "Runs ESXi " + h.version + ", which is out of general support",
          "Upgrade to a supported ESXi release");
}

void checkHostState(Walk& w, const inventory::Host& h) {
  // An empty state counts as connected. Maintenance is looked at only on this branch, so a host
  // that is disconnected while in maintenance gets a single finding, for its connection.
  if (h.connectionState.empty() || h.connectionState == "connected") {
    if (h.inMaintenance)
      w.add(hostState, h.name, "Host is in maintenance mode", "Exit maintenance mode when work is done");
  } else {
    w.add(hostState, h.name, "Host is " + h.connectionState, "Reconnect the host or remove it from inventory");
  }
}

void checkHostUptime(Walk& w, const inventory::Host& h) {
  // The limit itself is allowed: 365 days passes and 366 is flagged.
  int64_t up = days(w.ix.now(), h.bootTime);
  if (up > limitOf(hostUptime)) w.add(hostUptime, h.name, "Up for " + decimal(up) + " days", "Schedule patching");
}

void checkPathDead(Walk& w, const inventory::Host& h) {
  // One finding per affected multipath entry, so a host can appear several times.
  for (const inventory::Multipath& mp : h.multipaths)
    if (mp.dead > 0)
      w.add(pathDead, h.name, plural(mp.dead, "dead path", "dead paths") + " to " + mp.datastore,
            "Check zoning, cabling and array ports");
}

void checkVSwitchPromisc(Walk& w, const inventory::Host& h) {
  for (const inventory::VSwitch& s : h.vSwitches)
    if (s.promiscuous)
      w.add(vswitchPromisc, h.name, s.name + " accepts promiscuous mode",
            "Set promiscuous mode to Reject unless required");
}

// ---- datastore checks ----

void checkDSDown(Walk& w, const inventory::Datastore& ds) {
  if (!ds.accessible) w.add(dsDown, ds.name, "Datastore is inaccessible", "Check storage connectivity from its hosts");
}

void checkDSSpace(Walk& w, const inventory::Datastore& ds) {
  if (ds.capacityBytes <= 0) return;
  // Same order as for guest partitions: 9% free is full, 10% is low, and 15% is not reported.
  double p = freePct(ds.freeBytes, ds.capacityBytes);
  if (p < limitOf(dsFull))
    w.add(dsFull, ds.name, pctText(p) + " free", "Free space or Storage vMotion VMs away");
  else if (p < limitOf(dsLow))
    w.add(dsLow, ds.name, pctText(p) + " free", "Plan capacity");
}

void checkDSOverprov(Walk& w, const inventory::Datastore& ds) {
  // Provisioning exactly the capacity is still fine; only more than that is reported.
  int64_t prov = ds.ProvisionedBytes();
  if (ds.capacityBytes <= 0 || prov <= ds.capacityBytes) return;
  w.add(dsOverprov, ds.name, "Provisioned " + pctText(provisionedPct(prov, ds.capacityBytes)) + " of capacity",
        "Watch thin-disk growth or add capacity");
}

// ---- cluster checks ----

void checkCPUOvercommit(Walk& w, const ClusterGroup& g, const ClusterTotals& t) {
  auto vcpu = static_cast<double>(t.vcpu), cores = static_cast<double>(t.cores);
  if (ratioAbove(vcpu, cores, limitOf(cpuOvercommit)))
    w.add(cpuOvercommit, g.name(), "vCPU : pCore is " + ratio(vcpu, cores), "Right-size VMs or add hosts");
}

void checkMemOvercommit(Walk& w, const ClusterGroup& g, const ClusterTotals& t) {
  // Megabytes are turned into bytes to match the host memory, so 2048 becomes 2147483648. The cast
  // comes first, which keeps the product out of integer range limits.
  double vram = static_cast<double>(t.vramMB) * 1048576, mem = static_cast<double>(t.memBytes);
  if (ratioAbove(vram, mem, limitOf(memOvercommit)))
    w.add(memOvercommit, g.name(), "vRAM : pRAM is " + ratio(vram, mem), "Right-size VM memory or add hosts");
}

// ---- licence and file checks ----

void checkLicenseOver(Walk& w, const inventory::License& l) {
  // A total of zero or less is never exceeded here, and using exactly the total is allowed.
  if (l.total > 0 && l.used > l.total)
    w.add(licenseOver, l.name, "Using " + decimal(l.used) + " of " + decimal(l.total) + " " + l.costUnit,
          "Add licenses or reduce usage");
}

void checkLicenseExpiry(Walk& w, const inventory::License& l) {
  // The one tone separates lapsed from soon to expire, so a licence gets at most one of the two
  // findings.
  Tone t = licenseExpiryTone(w.ix.now(), l.expires);
  if (t == Tone::crit)
    w.add(licenseLapsed, l.name, "Expired " + fmtDate(l.expires), "Renew or replace the license");
  else if (t == Tone::warn)
    w.add(licenseExpiry, l.name, "Expires " + fmtDate(l.expires), "Renew the license");
}

void checkOrphan(Walk& w, const inventory::DatastoreFile& f) {
  // A non-empty orphan field marks the file. The finding's object is the datastore, so the path
  // goes into the text.
  if (!f.orphan.empty())
    w.add(orphanFile, f.datastore, f.path + " (" + fmtBytes(f.sizeBytes) + ")", "Verify it is unused, then delete it");
}

// The checks of each kind of object, in walk order.
constexpr void (*kVMChecks[])(Walk&, const inventory::VM&) = {
    checkSnapshots, checkTools, checkPartitions, checkMemory, checkMedia, checkE1000, checkHWBehind,
};
constexpr void (*kHostChecks[])(Walk&, const inventory::Host&) = {
    checkESXiEOS, checkHostState, checkHostUptime, checkPathDead, checkVSwitchPromisc,
};
constexpr void (*kDatastoreChecks[])(Walk&, const inventory::Datastore&) = {
    checkDSDown,
    checkDSSpace,
    checkDSOverprov,
};
// Cluster checks also receive the totals, which the caller looks up once per group for both.
constexpr void (*kClusterChecks[])(Walk&, const ClusterGroup&, const ClusterTotals&) = {
    checkCPUOvercommit,
    checkMemOvercommit,
};
constexpr void (*kLicenseChecks[])(Walk&, const inventory::License&) = {
    checkLicenseOver,
    checkLicenseExpiry,
};

}  // namespace

std::string limitText(double v) {
  // The shortest exact form of a double takes at most 24 characters, so 32 suffice. to_chars
  // writes no terminator, hence the string is cut at r.ptr.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Scans the tail left to right, replacing fields and copying the rest. For snap-aging and a count
// of 3, "{next}" becomes 8 and "{upper}" 30, giving "3 snapshots 8–30 days old".
std::string Rule::title(int64_t count) const {
  std::string out = plural(count, one, many);
  static constexpr std::pair<std::string_view, int> kFields[] = {{"{limit}", 0}, {"{next}", 1}, {"{upper}", 2}};
  for (size_t i = 0; i < tail.size();) {
    auto field = std::ranges::find_if(kFields, [&](const auto& f) { return tail.substr(i).starts_with(f.first); });
    if (field == std::end(kFields)) {
      // Copying byte by byte leaves multi-byte characters such as the en dash intact, and a brace
      // that opens no known field stays as text.
      out += tail[i++];
      continue;
    }
    out += limitText(field->second == 0 ? limit : field->second == 1 ? limit + 1 : upper);
    i += field->first.size();
  }
  return out;
}

std::span<const Rule> rules() { return kRules; }

const Rule* ruleByID(std::string_view id) {
  // Built on the first call and deliberately never freed, so lookups stay valid during program
  // exit. Keys and values point into kRules, which lives as long as the program. Were an
  // identifier repeated, the later rule would win.
  static const auto* byID = [] {
    auto* m = new std::unordered_map<std::string_view, const Rule*>();
    for (const Rule& r : kRules) (*m)[r.id] = &r;
    return m;
  }();
  auto it = byID->find(id);
  return it == byID->end() ? nullptr : it->second;
}

std::vector<Finding> runRules(const Index& ix) {
  std::vector<Finding> out;
  // The walk writes into out, which must therefore be complete before the sort below reads it.
  Walk w{ix, out};
  // Only the VMs that the facts list as live are checked, whereas hosts, datastores, licences and
  // files come straight from the inventory.
  for (const inventory::VM* vm : ix.facts().liveVMs())
    for (auto check : kVMChecks) check(w, *vm);
  for (const inventory::Host& h : ix.inv().hosts)
    for (auto check : kHostChecks) check(w, h);
  for (const inventory::Datastore& ds : ix.inv().datastores)
    for (auto check : kDatastoreChecks) check(w, ds);
  for (const ClusterGroup& g : ix.clusters().clusterGroups()) {
    const ClusterTotals& t = ix.clusters().totals(g.key);
    for (auto check : kClusterChecks) check(w, g, t);
  }
  for (const inventory::License& l : ix.inv().licenses)
    for (auto check : kLicenseChecks) check(w, l);
  for (const inventory::DatastoreFile& f : ix.inv().files) checkOrphan(w, f);
  // Worst first, the walk's order kept within a severity: one pass per rank
  // moves each finding once, where a stable sort moves them log n times.
  std::vector<Finding> sorted;
  sorted.reserve(out.size());
  // Ranks run from 0, the worst, to 2; a severity ranked outside that range would drop its
  // findings. Moving a finding leaves its severity readable, so later passes skip it correctly.
  for (int rank = 0; rank < 3; ++rank)
    for (Finding& f : out)
      if (severityRank(f.severity) == rank) sorted.push_back(std::move(f));
  return sorted;
}

}  // namespace report

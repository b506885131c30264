// Health & hygiene views: snapshots, VMware Tools, orphaned files, health
// checks, connected media, hardware versions, overcommitment, powered-off VMs.
#include <algorithm>

#include "report/cells.h"
#include "report/classify.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::DatastoreFile;
using inventory::Host;
using inventory::Snapshot;
using inventory::VM;

}  // namespace

// ---- Snapshots --------------------------------------------------------------

constexpr ViewEntry kSnapshotsView = {
    "snapshots",
    "Health & hygiene",
    "Snapshots",
    "vSnapshot",
    "Every snapshot with age and size. Old snapshots grow without limit and slow the VM down.",
    {"VM", "Snapshot", "Created", "Age", "Size", "Quiesced"},
    snapshotRows,
};

namespace {

// Whether the snapshot holds the VM's memory; without a recorded layout, a
// snapshot of a running VM is taken to include it.
bool snapshotMemory(const Snapshot& s) { return s.memory.value_or(s.powerState == "poweredOn"); }

}  // namespace

// One row for each snapshot of each live VM. A row holds finished cells plus a closure that builds
// the detail when it is called. The closure keeps a reference to the index, the VM pointer and a
// reference to the snapshot itself, not to a loop variable, so the index and its inventory must
// outlive the rows and stay unmoved.
std::vector<Row> snapshotRows(const Index& ix) {
  // The first loop adds up the snapshots so that one reserve fits the rows: VMs with 2, 0 and 3
  // snapshots give room for 5. Both loops walk the same live VM list, so the count matches what is
  // pushed.
  size_t n = 0;
  for (const VM* vm : ix.facts().liveVMs()) n += vm->snapshots.size();
  std::vector<Row> rows;
  rows.reserve(n);
  for (const VM* vm : ix.facts().liveVMs())
    for (const Snapshot& s : vm->snapshots)
      rows.push_back(Row{cellsOf(txt(vm->name), txt(s.name), dateCell(s.created), snapAgeCell(ix.now(), s.created),
                                 bytesCell(s.sizeBytes), txt(yesNo(s.quiesced))),
                         [&ix, vm, &s] {
                           // The snapshot's own fields are joined with the full detail of its VM,
                           // focused on the snapshots section. Building this on request spares the
                           // cost of a whole VM detail for every snapshot in the table.
                           return ahead(fieldSection("Snapshot", fields({
                                                                     {"Name", s.name},
                                                                     {"Description", s.description},
                                                                     {"Created", fmtTime(s.created)},
                                                                     {"Parent", s.parent},
                                                                     {"Size", fmtBytes(s.sizeBytes)},
                                                                     {"Quiesced", yesNo(s.quiesced)},
                                                                     {"Memory included", yesNo(snapshotMemory(s))},
                                                                     {"Current (you are here)", yesNo(s.current)},
                                                                 })),
                                        focus(vmDetail(ix, *vm), sectionTitle::snapshots));
                         }});
  return rows;
}

// ---- VMware Tools -----------------------------------------------------------

constexpr ViewEntry kToolsView = {
    "tools",
    "Health & hygiene",
    "VMware Tools",
    "vTools",
    "Tools status, version and upgrade policy. Tools drive guest IPs, quiesced backups and clean shutdowns.",
    {"VM", "Status", "Version", "Upgrade policy", "Guest OS"},
    toolsRows,
};

std::vector<Row> toolsRows(const Index& ix) {
  // The status text and its tone come as a pair from the index's facts, so this view makes no
  // judgement of its own about which status is good or bad.
  return perLiveVM<sectionTitle::tools>(ix, [&ix](const VM& vm) {
    ToolsStatus ts = ix.facts().toolsOf(vm);
    return cellsOf(txt(vm.name), toned(ts.text, ts.tone), txt(vm.tools.version), txt(vm.tools.upgradePolicy),
                   txt(reportedOS(vm)));
  });
}

// ---- Orphaned files ---------------------------------------------------------

constexpr ViewEntry kOrphansView = {
    "orphans",
    "Health & hygiene",
    "Orphaned files",
    "vHealth",
    "Disks and VM configuration files that no VM or template in this vCenter uses. Usually space you can "
    "reclaim \u2014 verify before deleting: another vCenter or a standalone host may share the datastore. vSAN "
    "and vVols datastores are not checked.",
    {"Datastore", "File", "Size", "Modified", "Reason"},
    orphanRows,
    {.fileScan = true},
};

std::vector<Row> orphanRows(const Index& ix) {
  // The orphan field serves as both flag and reason: an empty string means the file is not listed
  // here, and a filled one is printed as it stands in the Reason column. fileDetail reads the
  // field the same way.
  return perFile(
      ix.inv().files, [](const DatastoreFile& f) { return !f.orphan.empty(); },
      [](const DatastoreFile& f) {
        return cellsOf(txt(f.datastore), txt(f.path), bytesCell(f.sizeBytes), dateCell(f.modified), txt(f.orphan));
      });
}

// ---- Health checks ----------------------------------------------------------

constexpr ViewEntry kHealthView = {
    "health",
    "Health & hygiene",
    "Health checks",
    "vHealth",
    "Every finding in one list, worst first, each with a suggested fix.",
    {"Severity", "Object", "Finding", "Suggested fix"},
    healthRows,
    {.findings = true, .fileScan = true},
};

namespace {

// Builds the single section behind a health row. The finding is read through a reference kept by
// the row, so it has to exist when the row is opened, not just when the row is made.
std::vector<Section> findingDetail(const Finding& f) {
  Section s;
  s.title = "Finding";
  // Severity has to stay the first entry, because the tone set below goes to the field at index 0.
  s.fields = fields({{"Severity", severityLabel(f.severity)},
                     {"Object", f.object},
                     {"Finding", f.text},
                     {"Suggested fix", f.fix},
                     {"Rule", f.rule},
                     {"Related view", viewLabel(f.view)}});
  // The severity value doubles as the tone, here and in the table cell, so both show a finding in
  // the same colour.
  s.fields[0].tone = f.severity;
  return {std::move(s)};
}

}  // namespace

// Passes on the index's finding list rather than a local copy, since the rows made from it hold
// references to its elements.
std::vector<Row> healthRows(const Index& ix) { return healthRows(ix.findings()); }

// The rows' details are made on request from the findings, which therefore
// must outlive the rows (the index's cached list does).
std::vector<Row> healthRows(const std::vector<Finding>& fs) {
  // Rows follow the order of the list; nothing is sorted here, so a worst-first table depends on
  // the findings arriving in that order.
  std::vector<Row> rows;
  rows.reserve(fs.size());
  for (const Finding& f : fs) {
    // The cell pairs the severity's label with its numeric rank, because the words alone carry no
    // order of gravity.
    Cell sev = num(severityLabel(f.severity), severityRank(f.severity));
    sev.tone = f.severity;
    rows.push_back(
        Row{cellsOf(std::move(sev), txt(f.object), txt(f.text), txt(f.fix)), [&f] { return findingDetail(f); }});
  }
  return rows;
}

// ---- Connected CD/DVD & USB -------------------------------------------------

constexpr ViewEntry kMediaView = {
    "media",
    "Health & hygiene",
    "Connected CD/DVD & USB",
    "vCD \u00b7 vUSB",
    "Mounted ISOs and passthrough devices. Connected media blocks vMotion and DRS.",
    {"VM", "Device", "Type", "Backing", "Connected"},
    mediaRows,
};

std::vector<Row> mediaRows(const Index& ix) {
  // The member pointer tells the helper which list of the VM to walk; the lambda then turns one VM
  // and one device of that list into the cells of a row.
  return perVMItem<sectionTitle::media>(ix, &VM::media, [](const VM& vm, const inventory::MediaDevice& m) {
    return cellsOf(txt(vm.name), txt(m.label), txt(m.type), txt(m.backing), mediaConnectedCell(m.connected));
  });
}

// ---- VM hardware versions ---------------------------------------------------

constexpr ViewEntry kHWVersionView = {
    "hwversion",
    "Health & hygiene",
    "VM hardware versions",
    "vInfo",
    "Virtual hardware version vs. the newest the VM's host supports.",
    {"VM", "HW version", "Host max", "Cluster", "Upgrade"},
    hwRows,
};

namespace {

// Compares the newest hardware version a host supports with the one a VM has. The order of the
// tests matters: zero stands for an unknown number on either side and has to be caught first.
// Otherwise a host maximum of 0 would make any VM look current, and a VM version of 0 would look
// many versions behind.
Cell upgradeCell(int64_t hostMax, int64_t have) {
  if (hostMax == 0 || have == 0) return toned("Unknown", Tone::muted);
  // A VM whose version is above its host's maximum counts as current too, so the difference below
  // is at least 1.
  if (have >= hostMax) return toned("Current", Tone::ok);
  int64_t behind = satSub(hostMax, have);  // a scan file may hold any number
  // The gap must exceed the limit to warn. With a host maximum of 21 and a VM at 19 the gap is 2:
  // a limit of 1 gives a warning, while a limit of 2 falls through to the muted "Available".
  if (behind > limitOf(hwBehind)) return toned(plural(behind, "version behind", "versions behind"), Tone::warn);
  return toned("Available", Tone::muted);
}

}  // namespace

std::vector<Row> hwRows(const Index& ix) {
  return perLiveVM<sectionTitle::configuration>(ix, [&ix](const VM& vm) {
    // A VM may have no known host. The null pointer then becomes a maximum of 0, which leaves the
    // host column blank and makes upgradeCell answer "Unknown".
    const Host* h = ix.facts().hostOf(vm);
    int64_t hostMax = h ? ix.facts().maxHWOf(*h) : 0;
    int64_t have = hwNumber(vm.hwVersion);
    // The version's text goes with its number, since as plain text "vmx-9" would rank above
    // "vmx-10". A known maximum of 21 is written as "vmx-21" to match the VM's own form.
    return cellsOf(txt(vm.name), num(vm.hwVersion, static_cast<double>(have)),
                   txt(hostMax > 0 ? "vmx-" + decimal(hostMax) : std::string()), txt(vm.cluster),
                   upgradeCell(hostMax, have));
  });
}

// ---- Overcommitment ---------------------------------------------------------

constexpr ViewEntry kOvercommitView = {
    "overcommit",
    "Health & hygiene",
    "Overcommitment",
    "derived",
    "CPU, memory and storage ratios per cluster, computed from VM, host and datastore data.",
    {"Cluster", "vCPU : pCore", "vRAM : pRAM", "Provisioned : capacity", "Status"},
    overcommitRows,
};

namespace {

// Used by the row's status, the storage cell and the threshold text in the detail, so the three
// stay in step when the value changes.
constexpr double kProvisionedPerCapacityWarn = 1;

// The overcommitment view's thresholds as its detail states them.
const std::string& warningThresholds() {
  // Built on the first call and kept for the life of the program, which makes the returned
  // reference valid at any later time. The limits are read on that first call alone, so the text
  // assumes they do not change while the program runs.
  static const std::string text = "vCPU > " + limitText(limitOf(cpuOvercommit)) + " : 1, vRAM > " +
                                  limitText(limitOf(memOvercommit)) + " : 1, storage > " +
                                  limitText(kProvisionedPerCapacityWarn) + " : 1";
  return text;
}

}  // namespace

std::vector<Row> overcommitRows(const Index& ix) {
  std::vector<Row> rows;
  for (const ClusterGroup& g : ix.clusters().clusterGroups()) {
    // The row's closure keeps a reference to these totals, so they must stay in place in the index
    // for as long as the rows are used.
    const ClusterTotals& t = ix.clusters().totals(g.key);
    // Turned into floating point so that the ratios keep their fractions: 10 vCPUs on 4 cores is
    // 2.5, where integer division would give 2.
    double vcpu = static_cast<double>(t.vcpu), cores = static_cast<double>(t.cores);
    // The VMs' memory is counted in megabytes and the hosts' in bytes, so the former is scaled
    // first: 4096 MB becomes 4294967296 bytes. Multiplying as a double also avoids integer
    // overflow on huge totals.
    double vram = static_cast<double>(t.vramMB) * 1048576.0, mem = static_cast<double>(t.memBytes);
    double prov = static_cast<double>(t.provisioned), cap = static_cast<double>(t.dsCap);
    // One ratio over its limit is enough to mark the cluster for review. The memory and storage
    // limits are the same ones handed to the cells below, so a warned cell and the status agree.
    bool review = ratioAbove(vcpu, cores, limitOf(cpuOvercommit)) || ratioAbove(vram, mem, limitOf(memOvercommit)) ||
                  ratioAbove(prov, cap, kProvisionedPerCapacityWarn);
    rows.push_back(
        Row{cellsOf(txt(g.name()), vcpuPerCoreCell(t), ratioWarnCell(vram, mem, limitOf(memOvercommit)),
                    ratioWarnCell(prov, cap, kProvisionedPerCapacityWarn),
                    review ? toned("Review", Tone::warn) : toned("Healthy", Tone::ok)),
            [&t] {
              // Lists the sums that went into the ratios, next to the thresholds, so that a reader
              // can redo the calculation by hand, followed by the hosts that belong to the totals.
              return std::vector<Section>{
                  fieldSection("How this is calculated", fields({
                                                             {"Powered-on vCPU", decimal(t.vcpu)},
                                                             {"Physical cores", decimal(t.cores)},
                                                             {"Powered-on vRAM", fmtBytes(mbBytes(t.vramMB))},
                                                             {"Physical memory", fmtBytes(t.memBytes)},
                                                             {"Provisioned storage", fmtBytes(t.provisioned)},
                                                             {"Datastore capacity", fmtBytes(t.dsCap)},
                                                             {"Warning thresholds", warningThresholds()},
                                                         })),
                  hostListSection(t.hosts),
              };
            }});
  }
  return rows;
}

// ---- Powered-off VMs --------------------------------------------------------

constexpr ViewEntry kPoweredOffView = {
    "poweredoff",
    "Health & hygiene",
    "Powered-off VMs",
    "vInfo",
    "VMs that are off or suspended and the datastore space they use (In use; Provisioned also counts what thin "
    "disks may grow to). Old configuration changes hint at forgotten VMs.",
    {"VM", "Power", "Last config change", "In use", "Provisioned", "Datastore", "Annotation"},
    poweredOffRows,
};

namespace {

// A change exactly this many days ago is not yet stale; the comparison asks for more.
constexpr int64_t kStaleConfigDays = 365;

}  // namespace

std::vector<Row> poweredOffRows(const Index& ix) {
  std::vector<Row> rows;
  for (const VM* vm : ix.facts().liveVMs()) {
    // Whatever does not count as powered on gets through, not just VMs that are shut down.
    if (vm->PoweredOn()) continue;
    // A zero time means no recorded change and has to be ruled out first, or it would be taken for
    // a very old date and warned about. With a recorded date, 400 days gives a warning and 365
    // does not.
    bool stale = !vm->configChanged.isZero() && days(ix.now(), vm->configChanged) > kStaleConfigDays;
    rows.push_back(
        Row{cellsOf(txt(vm->name), powerCell(vm->powerState, vm->isTemplate),
                    withTone(dateCell(vm->configChanged), stale ? Tone::warn : Tone::none), bytesCell(vm->usedBytes),
                    bytesCell(vm->provisionedBytes), txt(vm->datastore), txt(vm->annotation)),
            vmDetailOf(&ix, vm)});
  }
  return rows;
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kHygieneViews[] = {
    kSnapshotsView, kToolsView, kOrphansView, kHealthView, kMediaView, kHWVersionView, kOvercommitView, kPoweredOffView,
};

}  // namespace report

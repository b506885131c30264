// Compute views of VMs: virtual machines, vCPU and memory allocation; and
// the VM detail, which every view of VMs opens.
#include <algorithm>

#include "report/cells.h"
#include "report/classify.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::VM;

}  // namespace

// ---- Virtual machines -------------------------------------------------------

constexpr ViewEntry kVMsView = {
    "vms",
    "Compute",
    "Virtual machines",
    "vInfo",
    "Every VM with power state, placement, size, guest OS and Tools state. The starting point for most audits "
    "and migration plans.",
    {"Name", "Power", "Cluster", "Host", "vCPU", "Memory", "Provisioned", "In use", "Guest OS", "Tools"},
    vmRows,
};

// Walks the whole VM list of the inventory, while the vCPU and memory views go through perLiveVM.
// The template flag therefore goes to powerCell together with the power state.
std::vector<Row> vmRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().vms.size());
  for (const VM& vm : ix.inv().vms) {
    // Fetched once per VM so that the text and the tone of the Tools cell come from the same
    // verdict.
    ToolsStatus ts = ix.facts().toolsOf(vm);
    // Cells follow the order of the view's column names. The detail receives the addresses of the
    // index and the VM, so both must outlive the row.
    rows.push_back(Row{cellsOf(txt(vm.name), powerCell(vm.powerState, vm.isTemplate), txt(vm.cluster), txt(vm.host),
                               intCell(vm.vcpu), mbCell(vm.memoryMB), bytesCell(vm.provisionedBytes),
                               bytesCell(vm.usedBytes), txt(reportedOS(vm)), toned(ts.text, ts.tone)),
                       vmDetailOf(&ix, &vm)});
  }
  return rows;
}

// ---- the VM detail ----------------------------------------------------------

namespace {

Section vmGeneral(const VM& vm, const base::Time& now) {
  std::string uptime;
  // Both conditions are needed: a boot time may be recorded for a VM that is not running, and a
  // running VM may have none. In either case the string stays empty instead of giving a misleading
  // number of days.
  if (vm.PoweredOn() && !vm.bootTime.isZero()) uptime = fmtDays(days(now, vm.bootTime));
  // The power field borrows just the text of powerCell, dropping the tone, so its wording matches
  // the table. Reported and configured guest OS stand side by side because they can differ.
  return fieldSection("General", fields({
                                     {"Power", powerCell(vm.powerState, vm.isTemplate).text},
                                     {"Host", vm.host},
                                     {"Cluster", vm.cluster},
                                     {"Resource pool", vm.resourcePool},
                                     {"Folder", vm.folder},
                                     {"Guest OS (reported)", reportedOS(vm)},
                                     {"Guest OS (configured)", vm.configuredOS},
                                     {"Guest hostname", vm.guestHostname},
                                     {"Primary IP", vm.primaryIP},
                                     {"Uptime", uptime},
                                     {"Annotation", vm.annotation},
                                 }));
}

// Identity and setup as recorded, with no judgement attached. The two UUIDs and the managed object
// ID are separate identifiers and are kept in separate fields.
Section vmConfiguration(const VM& vm) {
  return fieldSection(sectionTitle::configuration, fields({
                                                       {"Hardware version", vm.hwVersion},
                                                       {"Firmware", vm.firmware},
                                                       {"Changed block tracking", onOff(vm.cbtEnabled)},
                                                       {"Last config change", fmtTime(vm.configChanged)},
                                                       {"VMX file", vm.vmxPath},
                                                       {"BIOS UUID", vm.uuid},
                                                       {"Instance UUID", vm.instanceUUID},
                                                       {"Managed object ID", vm.moRef},
                                                   }));
}

Section vmCPU(const VM& vm) {
  // A recorded cores-per-socket value below 1 is shown as 1, so 0 never appears as a layout. The
  // vCPU table applies the same floor, and both take the socket count from sockets(), so table and
  // detail agree.
  return fieldSection(sectionTitle::cpu,
                      fields({
                          {"vCPU", decimal(vm.vcpu)},
                          {"Sockets × cores", sockets(vm) + " × " + decimal(std::max<int64_t>(vm.coresPerSocket, 1))},
                          {"Reservation", fmtMHz(vm.cpuReservationMHz)},
                          {"Limit", fmtLimitMHz(vm.cpuLimitMHz)},
                          {"Shares", vm.cpuShares},
                          {"Hot add", onOff(vm.cpuHotAdd)},
                          {"Current usage", fmtMHz(vm.cpuUsageMHz)},
                      }));
}

// Limits go through fmtLimitMB and the other amounts through fmtMB, as a limit can also be absent,
// which a plain size can't express. Ballooned and swapped amounts carry no tone here; the memory
// view adds it.
Section vmMemory(const VM& vm) {
  return fieldSection(sectionTitle::memory, fields({
                                                {"Configured", fmtMB(vm.memoryMB)},
                                                {"Active", fmtMB(vm.activeMemMB)},
                                                {"Ballooned", fmtMB(vm.balloonedMB)},
                                                {"Swapped", fmtMB(vm.swappedMB)},
                                                {"Reservation", fmtMB(vm.memReservationMB)},
                                                {"Limit", fmtLimitMB(vm.memLimitMB)},
                                                {"Shares", vm.memShares},
                                                {"Hot add", onOff(vm.memHotAdd)},
                                            }));
}

// The status text is worked out from the VM itself, as this builder isn't given the index that the
// table's Tools cell uses.
Section vmTools(const VM& vm) {
  return fieldSection(sectionTitle::tools, fields({
                                               {"Status", toolsState(vm).text},
                                               {"Version", vm.tools.version},
                                               {"Running", vm.tools.runningStatus},
                                               {"Upgrade policy", vm.tools.upgradePolicy},
                                           }));
}

}  // namespace

// Builds all sections afresh at each call; push order is section order, and the reserve equals the
// number of pushes. The index is needed for the current time and for snapshot ages, so the
// remaining builders take just the VM.
std::vector<Section> vmDetail(const Index& ix, const VM& vm) {
  std::vector<Section> out;
  out.reserve(10);
  out.push_back(vmGeneral(vm, ix.now()));
  out.push_back(vmConfiguration(vm));
  out.push_back(vmCPU(vm));
  out.push_back(vmMemory(vm));
  out.push_back(vmTools(vm));
  out.push_back(vmDisksSection(vm));
  out.push_back(vmNICsSection(vm));
  out.push_back(vmPartitionsSection(vm));
  out.push_back(vmSnapshotsSection(ix, vm));
  out.push_back(vmMediaSection(vm));
  return out;
}

Section vmDisksSection(const VM& vm) {
  Section s = tableSection(sectionTitle::disks, {"Disk", "Capacity", "Thin", "Datastore", "Controller", "Mode", "File"},
                           "No virtual disks");
  // One place more than there are disks, for the Total row that follows the loop.
  s.rows.reserve(vm.disks.size() + 1);
  int64_t total = 0;
  for (const auto& d : vm.disks) {
    // Capacities are summed through satAdd rather than +, because overflow of a signed integer is
    // undefined in C++.
    total = satAdd(total, d.capacityBytes);
    s.rows.push_back(cellsOf(txt(d.label), bytesCell(d.capacityBytes), txt(yesNo(d.thin)), txt(d.datastore),
                             txt(d.controller), txt(diskMode(d)), txt(d.fileName)));
  }
  // The row must fill all seven columns, so unused ones get a dash and the usage text borrows the
  // Datastore column. In use and provisioned are the VM's own figures, not sums over the disks,
  // and so need not equal the total beside them.
  s.rows.push_back(
      cellsOf(txt("Total"), bytesCell(total), txt(kDash),
              txt("In use: " + fmtBytes(vm.usedBytes) + " · provisioned: " + fmtBytes(vm.provisionedBytes)), txt(kDash),
              txt(kDash), txt(kDash)));
  return s;
}

// Several addresses of one adapter are joined in a single cell, so the number of rows is the
// number of adapters.
Section vmNICsSection(const VM& vm) {
  Section s = tableSection(sectionTitle::nics, {"Adapter", "Type", "Network", "MAC", "Connected", "IP addresses"},
                           "No network adapters");
  for (const auto& n : vm.nics)
    s.rows.push_back(
        {txt(n.label), txt(n.type), txt(n.network), txt(n.mac), connectedCell(n.connected), txt(joinOr(n.ips))});
  return s;
}

// The figures are those seen inside the guest, hence the hint at VMware Tools in the empty text.
// Free space is toned by the limits guestFull and guestLow, separate from those for datastores. A
// partition with 10 GB free of 100 GB is judged on its 10 percent.
Section vmPartitionsSection(const VM& vm) {
  Section s = tableSection(sectionTitle::partitions, {"Path", "Capacity", "Free", "Free %"},
                           "Not reported (VMware Tools not running?)");
  for (const auto& p : vm.partitions)
    s.rows.push_back({txt(p.path), bytesCell(p.capacityBytes), bytesCell(p.freeBytes),
                      freePctCell(p.freeBytes, p.capacityBytes, limitOf(guestFull), limitOf(guestLow))});
  return s;
}

// Takes the index for its clock value: ages are counted from ix.now(), the time used across the
// report, so the same snapshot has the same age wherever it is listed. Date and age both derive
// from the creation time.
Section vmSnapshotsSection(const Index& ix, const VM& vm) {
  Section s = tableSection(sectionTitle::snapshots, {"Snapshot", "Created", "Age", "Size", "Quiesced", "Current"},
                           "No snapshots");
  for (const auto& sn : vm.snapshots)
    s.rows.push_back(cellsOf(txt(sn.name), dateCell(sn.created), snapAgeCell(ix.now(), sn.created),
                             bytesCell(sn.sizeBytes), txt(yesNo(sn.quiesced)), txt(yesNo(sn.current))));
  return s;
}

// The connection state goes through mediaConnectedCell rather than the connectedCell of the
// network adapters, so the two kinds of device can be toned differently.
Section vmMediaSection(const VM& vm) {
  Section s = tableSection(sectionTitle::media, {"Device", "Type", "Backing", "Connected"}, "No CD/DVD or USB devices");
  for (const auto& m : vm.media)
    s.rows.push_back(cellsOf(txt(m.label), txt(m.type), txt(m.backing), mediaConnectedCell(m.connected)));
  return s;
}

// ---- vCPU allocation --------------------------------------------------------

constexpr ViewEntry kCPUView = {
    "cpu",
    "Compute",
    "vCPU allocation",
    "vCPU",
    "Sockets, cores, reservations and limits per VM. Find oversized VMs and odd socket layouts.",
    {"VM", "vCPU", "Sockets", "Cores/socket", "Reservation", "Limit", "Shares", "Hot add", "Usage"},
    cpuRows,
};

std::vector<Row> cpuRows(const Index& ix) {
  // The lambda supplies the cells alone, in column order, and perLiveVM makes the rows from them.
  // The title given as template argument is the one that vmCPU puts on its section, so both must
  // keep using the same constant.
  return perLiveVM<sectionTitle::cpu>(ix, [](const VM& vm) {
    // Cores per socket has the same floor of 1 as in the detail. The CPU limit is passed twice, as
    // text and as raw number, because limitCell needs both.
    return cellsOf(txt(vm.name), intCell(vm.vcpu), txt(sockets(vm)), intCell(std::max<int64_t>(vm.coresPerSocket, 1)),
                   mhzCell(vm.cpuReservationMHz), limitCell(fmtLimitMHz(vm.cpuLimitMHz), vm.cpuLimitMHz),
                   txt(vm.cpuShares), txt(onOff(vm.cpuHotAdd)), mhzCell(vm.cpuUsageMHz));
  });
}

// ---- Memory allocation ------------------------------------------------------

constexpr ViewEntry kMemoryView = {
    "memory",
    "Compute",
    "Memory allocation",
    "vMemory",
    "Configured vs. active memory, ballooning and swapping. Ballooned or swapped memory means host contention.",
    {"VM", "Configured", "Active", "Ballooned", "Swapped", "Reservation", "Limit"},
    memoryRows,
};

std::vector<Row> memoryRows(const Index& ix) {
  // Same arrangement as the vCPU view, tied to the title of the section built by vmMemory.
  return perLiveVM<sectionTitle::memory>(ix, [](const VM& vm) {
    // Ballooning and swapping have no threshold: 1 MB is enough, giving a warning for ballooned
    // and the critical tone for swapped memory, while 0 leaves the cell plain. The tone is laid
    // over the finished cell, so its text is the same either way.
    return cellsOf(txt(vm.name), mbCell(vm.memoryMB), mbCell(vm.activeMemMB),
                   withTone(mbCell(vm.balloonedMB), vm.balloonedMB > 0 ? Tone::warn : Tone::none),
                   withTone(mbCell(vm.swappedMB), vm.swappedMB > 0 ? Tone::crit : Tone::none),
                   mbCell(vm.memReservationMB), limitCell(fmtLimitMB(vm.memLimitMB), vm.memLimitMB));
  });
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kComputeVMViews[] = {
    kVMsView,
    kCPUView,
    kMemoryView,
};

}  // namespace report

// Row details: everything the inventory knows about a VM, host, datastore or
// datastore file, as detail sections built on request.
#include <algorithm>

#include "report/cells.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::Datastore;
using inventory::DatastoreFile;
using inventory::Host;
using inventory::VM;

// Upper bound on the rows of the "Largest files" table; datastoreFiles lowers it to the number of
// files when a datastore has fewer.
constexpr size_t kLargestFiles = 10;

// The uptime is measured against the index's fixed time, passed in as now, so a panel opened much
// later still agrees with the rest of the report.
Section vmGeneral(const VM& vm, const base::Time& now) {
  std::string uptime;
  // Both tests are needed: a boot time recorded for a VM that is off must not count as uptime, and
  // a zero one means that none is known. In either case the text stays empty.
  if (vm.PoweredOn() && !vm.bootTime.isZero()) uptime = fmtDays(days(now, vm.bootTime));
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

// Titles taken from sectionTitle are shared constants because focus finds a section by comparing
// its title exactly. If a title here and the one passed to focus differ, the sections simply keep
// their usual order.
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

// Cores per socket are raised to at least 1 for display, so a VM recorded with 0 reads "× 1". The
// limit has a formatter of its own, apart from the one that reservation and usage share.
Section vmCPU(const VM& vm) {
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

// The sizes are held in MB, unlike a host's installed memory, which is in bytes and needs
// fmtBytes. The limit goes through fmtLimitMB, not fmtMB.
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

// The status is worked out afresh with toolsState instead of being read from the index's toolsOf,
// so this helper needs nothing but the VM. Only the text is used; a plain field takes no tone from
// it.
Section vmTools(const VM& vm) {
  return fieldSection(sectionTitle::tools, fields({
                                               {"Status", toolsState(vm).text},
                                               {"Version", vm.tools.version},
                                               {"Running", vm.tools.runningStatus},
                                               {"Upgrade policy", vm.tools.upgradePolicy},
                                           }));
}

// The counts pair holds VMs first and templates second, as hostVMCounts returns them; swapped, it
// would still compile and show wrong figures. The uptime depends on the boot time alone, not on
// the power state.
Section hostGeneral(const Host& h, const base::Time& now, std::pair<int64_t, int64_t> counts) {
  std::string uptime;
  if (!h.bootTime.isZero()) uptime = fmtDays(days(now, h.bootTime));
  return fieldSection("General", fields({
                                     {"Cluster", clusterName(h)},
                                     {"Version", h.fullName},
                                     {"Build", h.build},
                                     {"Connection", h.connectionState},
                                     {"Power", h.powerState},
                                     {"Maintenance mode", yesNo(h.inMaintenance)},
                                     {"Boot time", fmtTime(h.bootTime)},
                                     {"Uptime", uptime},
                                     {"VMs", decimal(counts.first)},
                                     {"Templates", decimal(counts.second)},
                                     {"NTP servers", joinOr(h.ntpServers)},
                                     {"DNS servers", joinOr(h.dnsServers)},
                                     {"Managed object ID", h.moRef},
                                 }));
}

Section hostHardware(const Host& h) {
  // The BIOS value is never empty, so it keeps its brackets when nothing is known.
  return fieldSection("Hardware",
                      fields({
                          {"Vendor", h.vendor},
                          {"Model", h.model},
                          {"Serial number", h.serial},
                          {"BIOS", h.biosVersion + " (" + fmtDate(h.biosDate) + ")"},
                          {"CPU model", h.cpuModel},
                          {"Sockets / cores / threads",
                           decimal(h.cpuSockets) + " / " + decimal(h.cpuCores) + " / " + decimal(h.cpuThreads)},
                          {"Core speed", fmtMHz(h.cpuMHz)},
                          {"Memory", fmtBytes(h.memoryBytes)},
                      }));
}

Section hostUsage(const Host& h) {
  int64_t total = h.TotalCPUMHz();
  // Usage is recorded in MB but capacity in bytes, so usage is converted before the two are
  // compared: 2048 MB becomes 2147483648 bytes, a quarter of an 8 GiB host. Multiplying as double
  // keeps a huge recorded value from overflowing an integer.
  double memUsed = static_cast<double>(h.memUsageMB) * 1048576.0;
  return fieldSection("Usage",
                      fields({
                          {"CPU", fmtMHz(h.cpuUsageMHz) + " of " + fmtMHz(total) + " (" +
                                      pctString(static_cast<double>(h.cpuUsageMHz), static_cast<double>(total)) + ")"},
                          {"Memory", fmtMB(h.memUsageMB) + " of " + fmtBytes(h.memoryBytes) + " (" +
                                         pctString(memUsed, static_cast<double>(h.memoryBytes)) + ")"},
                      }));
}

// The last argument of tableSection is the text for a table without rows. Each row must supply its
// cells in the order of the headings, here five; the adapter and path tables below follow the same
// pattern.
Section hostNICs(const Host& h) {
  Section s = tableSection(sectionTitle::physicalNICs, {"NIC", "Driver", "Speed", "Switch", "MAC"}, "None reported");
  for (const auto& n : h.nics)
    s.rows.push_back(cellsOf(txt(n.device), txt(n.driver), nicSpeedCell(n), txt(n.switchName), txt(n.mac)));
  return s;
}

Section hostVMKernels(const Host& h) {
  Section s =
      tableSection(sectionTitle::vmkernels, {"Adapter", "Port group", "IP", "MTU", "Services"}, "None reported");
  // Services are joined into one cell, so that an adapter with several of them still takes a
  // single row.
  for (const auto& k : h.vmKernels)
    s.rows.push_back(cellsOf(txt(k.device), txt(k.portGroup), txt(k.ip), intCell(k.mtu), txt(joinOr(k.services))));
  return s;
}

Section hostHBAs(const Host& h) {
  Section s = tableSection(sectionTitle::adapters, {"Device", "Type", "Model", "Driver", "WWN / IQN"}, "None reported");
  for (const auto& a : h.hbas)
    s.rows.push_back(cellsOf(txt(a.device), txt(a.type), txt(a.model), txt(a.driver), txt(a.wwn)));
  return s;
}

Section hostPaths(const Host& h) {
  Section s = tableSection(sectionTitle::paths, {"Datastore", "LUN", "Policy", "Paths", "State"}, "None reported");
  // The state cell is given the whole multipath record, while the other cells each take a single
  // field.
  for (const auto& m : h.multipaths)
    s.rows.push_back(cellsOf(txt(m.datastore), txt(m.lun), txt(m.policy), intCell(m.paths), pathStateCell(m)));
  return s;
}

// The list comes from vmsByHost, so templates are included and the rows follow inventory order.
// The power cell is told about templates so that it can show them as such.
Section hostVMs(const std::vector<const VM*>& vms) {
  Section s = tableSection("Virtual machines", {"VM", "Power", "vCPU", "Memory"}, "No VMs on this host");
  s.rows.reserve(vms.size());
  for (const VM* vm : vms)
    s.rows.push_back(
        cellsOf(txt(vm->name), powerCell(vm->powerState, vm->isTemplate), intCell(vm->vcpu), mbCell(vm->memoryMB)));
  return s;
}

Section datastoreGeneral(const Datastore& ds) {
  return fieldSection("General", fields({
                                     {"Type", ds.type},
                                     {"URL", ds.url},
                                     {"Accessible", yesNo(ds.accessible)},
                                     {"Maintenance mode", ds.maintenanceMode},
                                     {"Extents", joinOr(ds.extents)},
                                     {"Managed object ID", ds.moRef},
                                 }));
}

Section datastoreSpace(const Datastore& ds) {
  int64_t cap = ds.capacityBytes;
  int64_t prov = ds.ProvisionedBytes();
  std::string freeText = "Unknown";
  std::string provText = fmtBytes(prov);
  // Percentages need a positive capacity as divisor. With a capacity of 0 or less, free space
  // reads "Unknown" and the provisioned figure is shown without its share.
  if (cap >= 1) {
    freeText = fmtBytes(ds.freeBytes) + " (" + pctText(freePct(ds.freeBytes, cap)) + ")";
    // Rounded up, so that a datastore promised even a little beyond its
    // capacity never reads as exactly 100 %.
    provText += " (" + pctText(provisionedPct(prov, cap)) + " of capacity)";
  }
  // Used space is derived, not recorded: 500 GB of capacity with 120 GB free gives 380 GB. The
  // saturating subtraction clamps extreme scan figures instead of overflowing.
  return fieldSection("Space", fields({
                                   {"Capacity", fmtBytes(cap)},
                                   {"Used", fmtBytes(satSub(cap, ds.freeBytes))},
                                   {"Free", freeText},
                                   {"Promised to thin disks", fmtBytes(ds.uncommittedBytes)},
                                   {"Provisioned", provText},
                               }));
}

Section datastoreFiles(const std::vector<const DatastoreFile*>& files) {
  Section s = tableSection("Largest files", {"Path", "Type", "Size"}, "File scan not available");
  // The pointers are copied because the list belongs to the index, which is read-only once built
  // and may be read by several threads at once. Sorting it in place would race and would disturb
  // the inventory order.
  std::vector<const DatastoreFile*> top(files);
  // Only the first n places get sorted, which is cheaper than ordering a long listing in full.
  // With 25 files n is 10; with 3 it is 3, and all are sorted; with none it is 0 and the table
  // stays empty.
  size_t n = std::min(top.size(), kLargestFiles);
  // Equal sizes keep the listing's order (the records sit in one array).
  std::partial_sort(top.begin(), top.begin() + static_cast<ptrdiff_t>(n), top.end(),
                    [](const DatastoreFile* a, const DatastoreFile* b) {
                      if (a->sizeBytes != b->sizeBytes) return a->sizeBytes > b->sizeBytes;
                      // partial_sort is not stable, so without this second key files of equal size
                      // could appear in any order.
                      return a < b;
                    });
  for (size_t i = 0; i < n; ++i)
    s.rows.push_back(cellsOf(txt(top[i]->path), txt(top[i]->type), bytesCell(top[i]->sizeBytes)));
  return s;
}

}  // namespace

// ---- VM --------------------------------------------------------------------

std::vector<Section> index::vmDetail(const VM& vm) const {
  // The order of the calls is the order of the panel, with the general section first. A view that
  // wants another section on top passes the result through focus rather than building its own
  // list.
  std::vector<Section> out;
  out.reserve(10);
  out.push_back(vmGeneral(vm, now));
  out.push_back(vmConfiguration(vm));
  out.push_back(vmCPU(vm));
  out.push_back(vmMemory(vm));
  out.push_back(vmTools(vm));
  out.push_back(vmDisksSection(vm));
  out.push_back(vmNICsSection(vm));
  out.push_back(vmPartitionsSection(vm));
  out.push_back(vmSnapshotsSection(vm));
  out.push_back(vmMediaSection(vm));
  return out;
}

Section index::vmDisksSection(const VM& vm) const {
  Section s = tableSection(sectionTitle::disks, {"Disk", "Capacity", "Thin", "Datastore", "Controller", "Mode", "File"},
                           "No virtual disks");
  // One more than the number of disks, for the total row that follows the loop.
  s.rows.reserve(vm.disks.size() + 1);
  int64_t total = 0;
  for (const auto& d : vm.disks) {
    // Capacities come from the scan and may hold any value, so the sum saturates rather than
    // overflows.
    total = satAdd(total, d.capacityBytes);
    s.rows.push_back(cellsOf(txt(d.label), bytesCell(d.capacityBytes), txt(yesNo(d.thin)), txt(d.datastore),
                             txt(d.controller), txt(diskMode(d)), txt(d.fileName)));
  }
  // The total row needs a cell for each of the seven headings, hence the dashes. Its capacity is
  // the sum over the disks, whereas the text under "Datastore" gives the VM's own recorded usage
  // and provisioned size, which need not match that sum.
  s.rows.push_back(
      cellsOf(txt("Total"), bytesCell(total), txt(kDash),
              txt("In use: " + fmtBytes(vm.usedBytes) + " · provisioned: " + fmtBytes(vm.provisionedBytes)), txt(kDash),
              txt(kDash), txt(kDash)));
  return s;
}

Section vmNICsSection(const VM& vm) {
  Section s = tableSection(sectionTitle::nics, {"Adapter", "Type", "Network", "MAC", "Connected", "IP addresses"},
                           "No network adapters");
  for (const auto& n : vm.nics)
    s.rows.push_back(
        {txt(n.label), txt(n.type), txt(n.network), txt(n.mac), connectedCell(n.connected), txt(joinOr(n.ips))});
  return s;
}

// The limits for the free percentage come from limitOf rather than from literals, so a change to
// guestFull or guestLow reaches this table without an edit here.
Section vmPartitionsSection(const VM& vm) {
  Section s = tableSection(sectionTitle::partitions, {"Path", "Capacity", "Free", "Free %"},
                           "Not reported (VMware Tools not running?)");
  for (const auto& p : vm.partitions)
    s.rows.push_back({txt(p.path), bytesCell(p.capacityBytes), bytesCell(p.freeBytes),
                      freePctCell(p.freeBytes, p.capacityBytes, limitOf(guestFull), limitOf(guestLow))});
  return s;
}

// This is a member because ages are counted from the index's now. All snapshots in a report are
// thus aged against the same moment, however late the panel is opened.
Section index::vmSnapshotsSection(const VM& vm) const {
  Section s = tableSection(sectionTitle::snapshots, {"Snapshot", "Created", "Age", "Size", "Quiesced", "Current"},
                           "No snapshots");
  for (const auto& sn : vm.snapshots)
    s.rows.push_back(cellsOf(txt(sn.name), dateCell(sn.created), snapAgeCell(now, sn.created), bytesCell(sn.sizeBytes),
                             txt(yesNo(sn.quiesced)), txt(yesNo(sn.current))));
  return s;
}

// Connection state goes through mediaConnectedCell, not the connectedCell that network adapters
// use; the two are separate functions and should not be swapped.
Section vmMediaSection(const VM& vm) {
  Section s = tableSection(sectionTitle::media, {"Device", "Type", "Backing", "Connected"}, "No CD/DVD or USB devices");
  for (const auto& m : vm.media)
    s.rows.push_back(cellsOf(txt(m.label), txt(m.type), txt(m.backing), mediaConnectedCell(m.connected)));
  return s;
}

// ---- host ------------------------------------------------------------------

std::vector<Section> index::hostDetail(const Host& h) const {
  std::vector<Section> out;
  out.reserve(8);
  // The counts were made with the index, so this is normally a read by the host's position in the
  // inventory, not a walk over its VMs.
  out.push_back(hostGeneral(h, now, hostVMCounts(h)));
  out.push_back(hostHardware(h));
  out.push_back(hostUsage(h));
  out.push_back(hostNICs(h));
  out.push_back(hostVMKernels(h));
  out.push_back(hostHBAs(h));
  out.push_back(hostPaths(h));
  // Lookup is by host name and yields a shared empty list when nothing is registered under it. The
  // list covers templates too: a host showing 12 VMs and 2 templates in the general section gets
  // 14 rows here.
  out.push_back(hostVMs(lookup(vmsByHost, std::string_view(h.name))));
  return out;
}

// ---- datastore -------------------------------------------------------------

std::vector<Section> index::datastoreDetail(const Datastore& ds) const {
  std::vector<Section> out;
  out.reserve(5);
  out.push_back(datastoreGeneral(ds));
  out.push_back(datastoreSpace(ds));
  Section mounts = tableSection("Mounted on hosts", {"Host", "Cluster"}, "Not mounted");
  for (const std::string& name : ds.hosts) {
    // A datastore may name a host that the inventory does not hold. Its row is kept, with an empty
    // cluster, so the null check must stay.
    const Host* h = host(name);
    mounts.rows.push_back(cellsOf(txt(name), txt(h ? clusterName(*h) : std::string_view())));
  }
  out.push_back(std::move(mounts));
  // The table vmsByDS lists a VM under its home datastore and under those of its disks, once each.
  // A VM may therefore appear here although only one of its disks is on this datastore.
  out.push_back(
      vmListSection("Virtual machines", lookup(vmsByDS, std::string_view(ds.name)), "No VMs on this datastore"));
  out.push_back(datastoreFiles(lookup(filesByDS, std::string_view(ds.name))));
  return out;
}

// ---- datastore file --------------------------------------------------------

std::vector<Section> fileDetail(const DatastoreFile& f) {
  std::vector<Section> out;
  // The full path is put together in the bracketed datastore form: "ds1" and "vm/a.vmdk" give
  // "[ds1] vm/a.vmdk". The orphan field is a text, not a flag: empty means the file is referenced,
  // and otherwise the text itself is shown.
  out.push_back(fieldSection("File", fields({
                                         {"Datastore", f.datastore},
                                         {"Path", f.path},
                                         {"Full path", "[" + f.datastore + "] " + f.path},
                                         {"Type", f.type},
                                         {"Size", fmtBytes(f.sizeBytes)},
                                         {"Modified", fmtTime(f.modified)},
                                         {"Orphaned", f.orphan.empty() ? "No — referenced by inventory" : f.orphan},
                                     })));
  return out;
}

// ---- focus -----------------------------------------------------------------

std::vector<Section> focus(std::vector<Section> sections, std::string_view title) {
  // Starting at 1 leaves a section that already leads where it is, and also makes an empty list
  // fall straight through.
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].title == title) {
      // The rotation covers only the sections up to and including the match: with A, B, C, D and a
      // match on C the result is C, A, B, D. A swap would give C, B, A, D and lose the order of
      // the others.
      std::rotate(sections.begin(), sections.begin() + static_cast<ptrdiff_t>(i),
                  sections.begin() + static_cast<ptrdiff_t>(i) + 1);
      break;
    }
  }
  return sections;
}

}  // namespace report

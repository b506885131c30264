// Compute views of hosts and their groups: ESXi hosts, clusters, resource
// pools; and the host detail, which every view of hosts opens.
#include <algorithm>

#include "report/cells.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::Cluster;
using inventory::Host;
using inventory::ResourcePool;
using inventory::VM;

}  // namespace

// ---- ESXi hosts -------------------------------------------------------------

constexpr ViewEntry kHostsView = {
    "hosts",
    "Compute",
    "ESXi hosts",
    "vHost",
    "Hardware, CPU, memory, VM count and uptime for every host.",
    {"Host", "Cluster", "Model", "CPU", "Cores", "Memory", "VMs", "Uptime", "State"},
    hostRows,
};

namespace {

// The order of the tests sets the priority: a host that is both "notResponding" and in maintenance
// shows the connection state, in the critical tone. An empty connection state is not taken as a
// failure and falls through, ending as Connected unless maintenance is on.
Cell hostStateCell(const Host& h) {
  if (!h.connectionState.empty() && h.connectionState != "connected") return toned(h.connectionState, Tone::crit);
  if (h.inMaintenance) return toned("Maintenance", Tone::warn);
  return toned("Connected", Tone::ok);
}

// A zero boot time means it is not known, and a dash is shown instead of an age counted from the
// zero date. The warning starts above the hostUptime limit; a host exactly at the limit keeps the
// plain tone.
Cell uptimeCell(const base::Time& now, const base::Time& boot) {
  if (boot.isZero()) return txt(kDash);
  int64_t d = days(now, boot);
  return withTone(daysCell(d), d > limitOf(hostUptime) ? Tone::warn : Tone::none);
}

}  // namespace

// One row per host, in inventory order. The cells must keep the order of the view's column names,
// since they are matched by position.
std::vector<Row> hostRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().hosts.size());
  for (const Host& h : ix.inv().hosts) {
    // The pair from hostVMCounts holds VMs first and templates second. The table shows the first;
    // the detail shows both.
    rows.push_back(Row{cellsOf(txt(h.name), txt(clusterName(h)), txt(h.model), txt(h.cpuModel), intCell(h.cpuCores),
                               bytesCell(h.memoryBytes), intCell(ix.facts().hostVMCounts(h).first),
                               uptimeCell(ix.now(), h.bootTime), hostStateCell(h)),
                       hostDetailOf(&ix, &h)});
  }
  return rows;
}

// ---- the host detail --------------------------------------------------------

namespace {

// The caller looks up the counts and passes them in, so this section needs the clock value but not
// the index. First is the VM count, second the template count.
Section hostGeneral(const Host& h, const base::Time& now, std::pair<int64_t, int64_t> counts) {
  std::string uptime;
  // Without a boot time the string stays empty; the list view shows a dash for the same host.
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

// Sockets, cores and threads share one field, in that order: a host with 2 sockets, 32 cores and
// 64 threads reads "2 / 32 / 64".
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
  // The total is taken once and used both for the "of" text and as the base of the percentage, so
  // the two agree.
  int64_t total = h.TotalCPUMHz();
  // Usage is recorded in MB but the capacity in bytes, so usage is scaled up before the percentage
  // is taken. For example 65,536 MB becomes 68,719,476,736 bytes, which is half of a host with
  // 137,438,953,472 bytes. Converting to double first keeps the multiplication out of integer
  // arithmetic.
  double memUsed = static_cast<double>(h.memUsageMB) * 1048576.0;
  return fieldSection("Usage",
                      fields({
                          {"CPU", fmtMHz(h.cpuUsageMHz) + " of " + fmtMHz(total) + " (" +
                                      pctString(static_cast<double>(h.cpuUsageMHz), static_cast<double>(total)) + ")"},
                          {"Memory", fmtMB(h.memUsageMB) + " of " + fmtBytes(h.memoryBytes) + " (" +
                                         pctString(memUsed, static_cast<double>(h.memoryBytes)) + ")"},
                      }));
}

// A host with no recorded NICs gives a section without rows, still carrying its columns and the
// "None reported" text. The three table sections that follow work the same way.
Section hostNICs(const Host& h) {
  Section s = tableSection(sectionTitle::physicalNICs, {"NIC", "Driver", "Speed", "Switch", "MAC"}, "None reported");
  for (const auto& n : h.nics)
    s.rows.push_back(cellsOf(txt(n.device), txt(n.driver), nicSpeedCell(n), txt(n.switchName), txt(n.mac)));
  return s;
}

// The services of an adapter are joined into one cell, so an adapter with several services still
// takes a single row.
Section hostVMKernels(const Host& h) {
  Section s =
      tableSection(sectionTitle::vmkernels, {"Adapter", "Port group", "IP", "MTU", "Services"}, "None reported");
  for (const auto& k : h.vmKernels)
    s.rows.push_back(cellsOf(txt(k.device), txt(k.portGroup), txt(k.ip), intCell(k.mtu), txt(joinOr(k.services))));
  return s;
}

// One column serves both kinds of identifier, because the record keeps them in the single field
// wwn, whatever the adapter type.
Section hostHBAs(const Host& h) {
  Section s = tableSection(sectionTitle::adapters, {"Device", "Type", "Model", "Driver", "WWN / IQN"}, "None reported");
  for (const auto& a : h.hbas)
    s.rows.push_back(cellsOf(txt(a.device), txt(a.type), txt(a.model), txt(a.driver), txt(a.wwn)));
  return s;
}

// There is one row per multipath record, not per path; the number of paths is a cell. The state
// cell is given the whole record, as its verdict may rest on more than one field.
Section hostPaths(const Host& h) {
  Section s = tableSection(sectionTitle::paths, {"Datastore", "LUN", "Policy", "Paths", "State"}, "None reported");
  for (const auto& m : h.multipaths)
    s.rows.push_back(cellsOf(txt(m.datastore), txt(m.lun), txt(m.policy), intCell(m.paths), pathStateCell(m)));
  return s;
}

// The records come as pointers, so nothing of the VMs is copied but the cell contents. Templates
// that are in the list get their own power wording, since the flag is passed along with the power
// state.
Section hostVMs(Records<VM> vms) {
  Section s = tableSection("Virtual machines", {"VM", "Power", "vCPU", "Memory"}, "No VMs on this host");
  s.rows.reserve(vms.size());
  for (const VM* vm : vms)
    s.rows.push_back(
        cellsOf(txt(vm->name), powerCell(vm->powerState, vm->isTemplate), intCell(vm->vcpu), mbCell(vm->memoryMB)));
  return s;
}

}  // namespace

// Builds the sections afresh at each call from the index and the host. The order of the pushes is
// the order of the sections, and the reserve matches their number, so both change together when a
// section is added.
std::vector<Section> hostDetail(const Index& ix, const Host& h) {
  std::vector<Section> out;
  out.reserve(8);
  out.push_back(hostGeneral(h, ix.now(), ix.facts().hostVMCounts(h)));
  out.push_back(hostHardware(h));
  out.push_back(hostUsage(h));
  out.push_back(hostNICs(h));
  out.push_back(hostVMKernels(h));
  out.push_back(hostHBAs(h));
  out.push_back(hostPaths(h));
  // The VMs are looked up by the host's name, not by its managed object ID, while the counts in
  // the General section come from the facts.
  out.push_back(hostVMs(ix.tables().vmsByHost(h.name)));
  return out;
}

// ---- Clusters ---------------------------------------------------------------

constexpr ViewEntry kClustersView = {
    "clusters",
    "Compute",
    "Clusters",
    "vCluster",
    "HA, DRS and EVC settings per cluster, with host and VM counts.",
    {"Cluster", "Hosts", "VMs", "HA", "DRS", "EVC mode", "vCPU : pCore"},
    clusterRows,
};

namespace {

// Pairs a recorded DRS behavior with the wording shown for it. Both members are views, so entries
// must be built from text that outlives them, as the literals below do.
struct DRSName {
  std::string_view behavior, label;
};

// The match on behavior is exact, including upper and lower case. A value not listed here is still
// shown, through the fallback in drsLabel.
constexpr DRSName kDRSNames[] = {
    {"manual", "Manual"},
    {"fullyAutomated", "Fully automated"},
    {"partiallyAutomated", "Partially automated"},
};

// The enabled flag is tested first, so a behavior still recorded for a cluster with DRS switched
// off is ignored. With DRS on and an unlisted or empty behavior, the label is the plain "Enabled".
std::string_view drsLabel(const Cluster& c) {
  if (!c.drsEnabled) return "Disabled";
  for (const DRSName& d : kDRSNames)
    if (d.behavior == c.drsBehavior) return d.label;
  return "Enabled";
}

Cell drsCell(const Cluster& c) {
  // Full automation alone earns the ok tone. "manual", "partiallyAutomated" and an unlisted
  // behavior all warn, while disabled DRS is merely muted.
  Tone tone = !c.drsEnabled ? Tone::muted : c.drsBehavior == "fullyAutomated" ? Tone::ok : Tone::warn;
  return toned(drsLabel(c), tone);
}

// The label of DRS comes from drsLabel, as in the table, so both name the mode alike. The host
// field puts the effective count in brackets: "4 (3)" is four hosts of which three are effective.
Section clusterConfiguration(const Cluster& c) {
  return fieldSection("Configuration",
                      fields({
                          {"HA", onOff(c.haEnabled)},
                          {"HA admission control", onOff(c.admissionCtrl)},
                          {"DRS", drsLabel(c)},
                          {"EVC mode", c.evcMode},
                          {"Hosts (effective)", decimal(c.hosts) + " (" + decimal(c.effectiveHosts) + ")"},
                          {"Managed object ID", c.moRef},
                      }));
}

// Works from the totals alone, so it also serves groups without a cluster record. Units differ
// between the fields: used memory and vRAM are in MB, host memory in bytes, and both MB figures
// are brought to bytes before they meet it. As an example of a ratio, 96 vCPUs on 32 cores are
// three to one.
Section clusterCapacity(const ClusterTotals& t) {
  return fieldSection(
      "Capacity", fields({
                      {"CPU", fmtMHz(t.cpuUsed) + " of " + fmtMHz(t.cpuCap) + " used"},
                      {"Memory", fmtBytes(mbBytes(t.memUsedMB)) + " of " + fmtBytes(t.memBytes) + " used"},
                      {"Storage", fmtBytes(t.dsUsed) + " of " + fmtBytes(t.dsCap) + " used"},
                      {"vCPU : pCore (powered-on)", ratio(static_cast<double>(t.vcpu), static_cast<double>(t.cores))},
                      {"vRAM : pRAM (powered-on)",
                       ratio(static_cast<double>(t.vramMB) * 1048576.0, static_cast<double>(t.memBytes))},
                  }));
}

// The datastores are those gathered in the totals. The free share is toned by the limits dsFull
// and dsLow, taken from the rules rather than written here.
Section clusterDatastores(const ClusterTotals& t) {
  Section s = tableSection("Datastores", {"Datastore", "Capacity", "Free %"}, "None");
  for (const inventory::Datastore* ds : t.datastores)
    s.rows.push_back(cellsOf(txt(ds->name), bytesCell(ds->capacityBytes),
                             freePctCell(ds->freeBytes, ds->capacityBytes, limitOf(dsFull), limitOf(dsLow))));
  return s;
}

}  // namespace

std::vector<Row> clusterRows(const Index& ix) {
  std::vector<Row> rows;
  // The loop runs over groups, not over the inventory's clusters, so hosts gathered in a group
  // without a cluster record still get a row.
  for (const ClusterGroup& g : ix.clusters().clusterGroups()) {
    // The detail captures the group's totals (members included), which
    // live as long as the index.
    const ClusterTotals& t = ix.clusters().totals(g.key);
    Row row;
    // The pointer is null for a group with no cluster record behind it. Both branches must fill
    // the same seven columns.
    if (const Cluster* c = g.cluster) {
      row.cells = cellsOf(txt(c->name), intCell(c->hosts), intCell(t.vms),
                          toned(onOff(c->haEnabled), c->haEnabled ? Tone::ok : Tone::muted), drsCell(*c),
                          txt(c->evcMode.empty() ? std::string_view("Disabled") : std::string_view(c->evcMode)),
                          vcpuPerCoreCell(t));
      // The pointer c is captured by value because it ends with this turn of the loop. Capturing t
      // by reference binds to the totals in the index, not to the local name, so it stays valid
      // after the turn.
      row.detail = [c, &t] {
        return std::vector<Section>{clusterConfiguration(*c), clusterCapacity(t), hostListSection(t.hosts),
                                    clusterDatastores(t)};
      };
    } else {
      // Without a record the host count comes from the members themselves, and HA, DRS and EVC
      // show a dash: there is no setting to report, which is different from "Disabled".
      row.cells = cellsOf(txt(g.name()), intCell(static_cast<int64_t>(t.hosts.size())), intCell(t.vms), txt(kDash),
                          txt(kDash), txt(kDash), vcpuPerCoreCell(t));
      // Same detail as above but without the configuration section, which needs a cluster record
      // to read.
      row.detail = [&t] {
        return std::vector<Section>{clusterCapacity(t), hostListSection(t.hosts), clusterDatastores(t)};
      };
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Resource pools ---------------------------------------------------------

constexpr ViewEntry kPoolsView = {
    "pools",
    "Compute",
    "Resource pools",
    "vRP",
    "Shares, limits and reservations per pool. Limits here quietly throttle every VM inside.",
    {"Pool", "Cluster", "CPU shares", "Mem shares", "CPU limit", "Mem reservation", "VMs"},
    poolRows,
};

// One row per pool, in inventory order. The CPU reservation and the memory limit don't fit the
// columns and appear in the detail.
std::vector<Row> poolRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().resourcePools.size());
  for (const ResourcePool& p : ix.inv().resourcePools) {
    // limitCell takes both the formatted text and the raw number, so a limit can be shown in words
    // while its value stays available to the cell.
    rows.push_back(
        Row{cellsOf(txt(p.path), txt(p.cluster), txt(p.cpuShares), txt(p.memShares),
                    limitCell(fmtLimitMHz(p.cpuLimitMHz), p.cpuLimitMHz), mbCell(p.memReservationMB), intCell(p.vms)),
            [&ix, &p] {
              // Runs when the detail is opened, so the VM lookup by pool path costs nothing while
              // the rows are built. The captured references point at the index and at an element
              // of its pool list; that list must not move or go away while the row is in use.
              return std::vector<Section>{
                  fieldSection("CPU", fields({
                                          {"Shares", p.cpuShares},
                                          {"Reservation", fmtMHz(p.cpuReservationMHz)},
                                          {"Expandable", yesNo(p.cpuExpandable)},
                                          {"Limit", fmtLimitMHz(p.cpuLimitMHz)},
                                      })),
                  fieldSection("Memory", fields({
                                             {"Shares", p.memShares},
                                             {"Reservation", fmtMB(p.memReservationMB)},
                                             {"Expandable", yesNo(p.memExpandable)},
                                             {"Limit", fmtLimitMB(p.memLimitMB)},
                                         })),
                  vmListSection("Virtual machines", ix.tables().vmsByPool(p.path), "No VMs in this pool"),
              };
            }});
  }
  return rows;
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kComputeHostViews[] = {
    kHostsView,
    kClustersView,
    kPoolsView,
};

}  // namespace report

// Compute views: VMs, vCPU and memory allocation, hosts, clusters, pools.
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

// Pairs a DRS behaviour string, spelled as the cluster record holds it, with the label the cells
// show. Both are views of string literals, so they stay valid for the whole run.
struct drsName {
  std::string_view behavior, label;
};
constexpr drsName kDRSNames[] = {
    {"manual", "Manual"},
    {"fullyAutomated", "Fully automated"},
    {"partiallyAutomated", "Partially automated"},
};

// The disabled case is tested first, so a behaviour still recorded on a cluster with DRS off is
// not shown. A behaviour that is empty or not in kDRSNames falls through to plain "Enabled"; the
// comparison is exact, letter case included.
std::string_view drsLabel(const Cluster& c) {
  if (!c.drsEnabled) return "Disabled";
  for (const drsName& d : kDRSNames)
    if (d.behavior == c.drsBehavior) return d.label;
  return "Enabled";
}

Cell drsCell(const Cluster& c) {
  // Full automation alone earns ok. Manual, partially automated and unlisted behaviours all warn,
  // so a cluster labelled "Enabled" by the fallback in drsLabel is also toned warn.
  Tone tone = !c.drsEnabled ? Tone::muted : c.drsBehavior == "fullyAutomated" ? Tone::ok : Tone::warn;
  return toned(drsLabel(c), tone);
}

// The order of the tests ranks the states: a host that is both disconnected and in maintenance
// shows its connection state in crit. An empty connection state counts as connected, so such a
// host can still show "Maintenance".
Cell hostStateCell(const Host& h) {
  if (!h.connectionState.empty() && h.connectionState != "connected") return toned(h.connectionState, Tone::crit);
  if (h.inMaintenance) return toned("Maintenance", Tone::warn);
  return toned("Connected", Tone::ok);
}

Cell uptimeCell(const base::Time& now, const base::Time& boot) {
  // A zero boot time means none was recorded. Without this test the uptime would be counted from
  // the zero time and come out as a huge number of days.
  if (boot.isZero()) return txt(kDash);
  int64_t d = days(now, boot);
  // The comparison is strict: a host up for exactly the limit keeps no tone, one day more warns.
  return withTone(daysCell(d), d > limitOf(hostUptime) ? Tone::warn : Tone::none);
}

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

// Works from the totals alone, so clusterRows can use it for groups that have no Cluster record
// too. The vRAM figure is in MB and the physical memory in bytes, hence the factor 1048576 before
// the ratio: 2048 MB over 1073741824 bytes gives 2. The conversion to double comes first, so the
// product is not formed in integers.
Section clusterCapacity(const clusterTotals& t) {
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

// Called from the detail functions of clusterRows, so these rows are made when a detail is opened
// and not with the view's table.
Section clusterDatastores(const clusterTotals& t) {
  Section s = tableSection("Datastores", {"Datastore", "Capacity", "Free %"}, "None");
  for (const inventory::Datastore* ds : t.datastores)
    s.rows.push_back(
        cellsOf(txt(ds->name), bytesCell(ds->capacityBytes), freePctCell(ds->freeBytes, ds->capacityBytes, limitOf(dsFull), limitOf(dsLow))));
  return s;
}

}  // namespace

// Walks the whole VM list of the inventory, where cpuRows and memoryRows go through perLiveVM; the
// template flag is handed to powerCell. The loop variable must stay a reference: vmDetailOf is
// given its address, and a copy would be gone by the time the detail runs.
std::vector<Row> vmRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.vms.size());
  for (const VM& vm : ix.inv.vms) {
    toolsStatus ts = ix.toolsOf(vm);
    rows.push_back(Row{cellsOf(txt(vm.name), powerCell(vm.powerState, vm.isTemplate), txt(vm.cluster), txt(vm.host),
                               intCell(vm.vcpu), mbCell(vm.memoryMB), bytesCell(vm.provisionedBytes),
                               bytesCell(vm.usedBytes), txt(reportedOS(vm)), toned(ts.text, ts.tone)),
                       vmDetailOf(&ix, &vm)});
  }
  return rows;
}

std::vector<Row> cpuRows(const index& ix) {
  return perLiveVM<sectionTitle::cpu>(ix, [](const VM& vm) {
    // A cores-per-socket value of 0 or less is shown as 1. The sockets text is worked out from the
    // VM itself, not from this adjusted number.
    return cellsOf(txt(vm.name), intCell(vm.vcpu), txt(sockets(vm)), intCell(std::max<int64_t>(vm.coresPerSocket, 1)),
                   mhzCell(vm.cpuReservationMHz), limitCell(fmtLimitMHz(vm.cpuLimitMHz), vm.cpuLimitMHz),
                   txt(vm.cpuShares), txt(onOff(vm.cpuHotAdd)), mhzCell(vm.cpuUsageMHz));
  });
}

std::vector<Row> memoryRows(const index& ix) {
  return perLiveVM<sectionTitle::memory>(ix, [](const VM& vm) {
    // The two reclaim figures have no threshold: 1 MB ballooned already warns and 1 MB swapped is
    // already crit, while 0 leaves the cell without a tone.
    return cellsOf(txt(vm.name), mbCell(vm.memoryMB), mbCell(vm.activeMemMB),
                   withTone(mbCell(vm.balloonedMB), vm.balloonedMB > 0 ? Tone::warn : Tone::none),
                   withTone(mbCell(vm.swappedMB), vm.swappedMB > 0 ? Tone::crit : Tone::none),
                   mbCell(vm.memReservationMB), limitCell(fmtLimitMB(vm.memLimitMB), vm.memLimitMB));
  });
}

std::vector<Row> hostRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.hosts.size());
  for (const Host& h : ix.inv.hosts) {
    rows.push_back(Row{cellsOf(txt(h.name), txt(clusterName(h)), txt(h.model), txt(h.cpuModel), intCell(h.cpuCores),
                               bytesCell(h.memoryBytes), intCell(ix.hostVMCounts(h).first),
                               uptimeCell(ix.now, h.bootTime),
                               hostStateCell(h)),
                       hostDetailOf(&ix, &h)});
  }
  return rows;
}

// A group comes either with a Cluster record or with just a name and its hosts. Both branches must
// yield seven cells in the same order, or the columns would shift between rows.
std::vector<Row> clusterRows(const index& ix) {
  std::vector<Row> rows;
  for (const clusterGroup& g : ix.clusterGroups()) {
    // The detail captures the group's totals and members, which live as
    // long as the index.
    const clusterTotals& t = ix.totals(g.key);
    // This and t are references, so capturing them by reference below binds to the objects they
    // refer to and not to names local to the loop. The pointer c is such a local, so it is
    // captured by value.
    const std::vector<const Host*>& members = lookup(ix.hostsByCl, g.key);
    Row row;
    if (const Cluster* c = g.cluster) {
      // With a record, the host count is the one the record states; the detail lists the members
      // found through the index, so the two can differ.
      row.cells = cellsOf(txt(c->name), intCell(c->hosts), intCell(t.vms),
                          toned(onOff(c->haEnabled), c->haEnabled ? Tone::ok : Tone::muted), drsCell(*c),
                          txt(c->evcMode.empty() ? std::string_view("Disabled") : std::string_view(c->evcMode)),
                          vcpuPerCoreCell(t));
      row.detail = [c, &t, &members] {
        return std::vector<Section>{clusterConfiguration(*c), clusterCapacity(t), hostListSection(members),
                                    clusterDatastores(t)};
      };
    } else {
      // Without a record the hosts are counted from the members. HA, DRS and EVC are unknown
      // rather than off, so they get dashes, and the detail has no configuration section.
      row.cells = cellsOf(txt(g.name()), intCell(static_cast<int64_t>(members.size())), intCell(t.vms), txt(kDash),
                          txt(kDash), txt(kDash), vcpuPerCoreCell(t));
      row.detail = [&t, &members] {
        return std::vector<Section>{clusterCapacity(t), hostListSection(members), clusterDatastores(t)};
      };
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each detail keeps references to the index and to the pool inside its inventory, so the rows must
// not outlive the index. The VM list is looked up by the pool's path, the same text the first
// column shows, while the count in the last column comes from the pool's own record.
std::vector<Row> poolRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.resourcePools.size());
  for (const ResourcePool& p : ix.inv.resourcePools) {
    rows.push_back(
        Row{cellsOf(txt(p.path), txt(p.cluster), txt(p.cpuShares), txt(p.memShares),
                    limitCell(fmtLimitMHz(p.cpuLimitMHz), p.cpuLimitMHz), mbCell(p.memReservationMB), intCell(p.vms)),
            [&ix, &p] {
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
                  vmListSection("Virtual machines", lookup(ix.vmsByPool, std::string_view(p.path)),
                                "No VMs in this pool"),
              };
            }});
  }
  return rows;
}

}  // namespace report

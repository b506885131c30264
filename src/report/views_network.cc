// Network views: VM adapters, standard and distributed switches, port groups, VMkernel adapters, host NICs.
#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::DVPortGroup;
using inventory::DVSwitch;
using inventory::Host;
using inventory::PortGroup;
using inventory::VM;
using inventory::VMKernel;
using inventory::VSwitch;

std::string_view acceptWord(bool allowed) { return allowed ? "Accept" : "Reject"; }

// The tones run against the usual sense of yes and no: a vSwitch policy that accepts is the looser
// setting and warns, one that rejects is ok.
Cell acceptCell(bool allowed) { return toned(acceptWord(allowed), allowed ? Tone::warn : Tone::ok); }

// The first address with exactly three full stops; empty when none.
std::string_view firstIPv4(const std::vector<std::string>& ips) {
  for (const std::string& ip : ips)
    if (std::count(ip.begin(), ip.end(), '.') == 3) return ip;
  return {};
}

// Port groups point to their switch by name. The search stays within the one host, because
// different hosts may each have a switch of the same name.
std::vector<Section> vswitchDetail(const Host& h, const VSwitch& sw) {
  Section pgs = tableSection("Port groups", {"Port group", "VLAN", "Active uplinks"}, "No port groups");
  for (const PortGroup& pg : h.portGroups)
    if (pg.switchName == sw.name)
      pgs.rows.push_back(cellsOf(txt(pg.name), intCell(pg.vlan), txt(joinOr(pg.activeUplinks))));
  return {fieldSection("Switch", fields({
                                     {"Host", h.name},
                                     {"Ports", decimal(sw.ports)},
                                     {"MTU", decimal(sw.mtu)},
                                     {"Uplinks", joinOr(sw.uplinks)},
                                     {"Promiscuous mode", acceptWord(sw.promiscuous)},
                                     {"MAC address changes", acceptWord(sw.macChanges)},
                                     {"Forged transmits", acceptWord(sw.forgedTransmits)},
                                 })),
          std::move(pgs)};
}

}  // namespace

// One row per adapter, with its VM's name repeated in the first column. The adapter type is tested
// by prefix, so E1000e warns as well as E1000. An adapter without an IPv4 address leaves the last
// cell empty.
std::vector<Row> nicRows(const index& ix) {
  return perVMItem<sectionTitle::nics>(ix, &VM::nics, [](const VM& vm, const inventory::NIC& n) {
    return cellsOf(txt(vm.name), txt(n.label),
                   toned(n.type, base::startsWith(n.type, "E1000") ? Tone::warn : Tone::none), txt(n.network),
                   txt(n.mac), connectedCell(n.connected), txt(firstIPv4(n.ips)));
  });
}

// The details keep references to the host and switch inside the inventory and build their sections
// when opened, so the inventory must stay in place and unchanged for as long as the rows are used.
std::vector<Row> vswitchRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, &Host::vSwitches));
  for (const Host& h : ix.inv.hosts)
    for (const VSwitch& sw : h.vSwitches)
      rows.push_back(Row{cellsOf(txt(h.name), txt(sw.name), intCell(sw.ports), intCell(sw.mtu), txt(joinOr(sw.uplinks)),
                                 acceptCell(sw.promiscuous), acceptCell(sw.macChanges), acceptCell(sw.forgedTransmits)),
                         [&h, &sw] { return vswitchDetail(h, sw); }});
  return rows;
}

// Needs two passes over the port groups: a name may first meet a different VLAN on the last host,
// by which time rows for the earlier hosts would already have been made without the warning.
std::vector<Row> portGroupRows(const index& ix) {
  // Whether a port-group name carries more than one VLAN anywhere in the estate.
  struct vlanSeen {
    // The VLAN of the first port group met under this name; the later ones are compared with it.
    int64_t first;
    // Once set, this is not cleared again.
    bool differs;
  };
  // The keys are views of names in the inventory, which outlives this local map, so no name is
  // copied.
  std::unordered_map<std::string_view, vlanSeen> vlans;
  for (const Host& h : ix.inv.hosts)
    for (const PortGroup& pg : h.portGroups) {
      // An existing entry is left as it is and fresh is then false. For VLANs 10, 20, 10 under one
      // name, the first creates the entry, the second sets differs, and the third matches the
      // first without undoing that. Comparing with the first alone is enough, since any set of
      // unequal values has one that differs from it.
      auto [it, fresh] = vlans.try_emplace(pg.name, vlanSeen{pg.vlan, false});
      if (!fresh && it->second.first != pg.vlan) it->second.differs = true;
    }

  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, &Host::portGroups));
  for (const Host& h : ix.inv.hosts)
    for (const PortGroup& pg : h.portGroups) {
      Cell vlan = intCell(pg.vlan);
      // The result of find is used without a test for the end, which holds because the first pass
      // entered each name from these same lists. A change that skips port groups in one pass must
      // skip them in the other.
      if (vlans.find(pg.name)->second.differs) {
        // Replaces just the text and the tone, so the cell keeps the number intCell gave it. VLAN
        // 10 then reads "10 (differs across hosts)", while the detail still shows the plain
        // number.
        vlan.text = vlan.text.str() + " (differs across hosts)";
        vlan.tone = Tone::warn;
      }
      rows.push_back(Row{
          cellsOf(txt(h.name), txt(pg.name), txt(pg.switchName), std::move(vlan), txt(joinOr(pg.activeUplinks))),
          [&ix, &h, &pg] {
            // VMs are looked up by network name alone. Port groups of the same name on several
            // hosts therefore list the same VMs, not just those running on the host of this row.
            return std::vector<Section>{
                fieldSection("Port group", fields({
                                               {"Host", h.name},
                                               {"Switch", pg.switchName},
                                               {"VLAN", decimal(pg.vlan)},
                                               {"Active uplinks", joinOr(pg.activeUplinks)},
                                           })),
                vmListSection("Connected VMs", lookup(ix.vmsByNet, std::string_view(pg.name)),
                              "No VMs on this network"),
            };
          }});
    }
  return rows;
}

// The port-group count in the table is the one in the switch's record, while the detail lists the
// groups the index holds under the switch's name, so the two need not agree.
std::vector<Row> dvSwitchRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.dvSwitches.size());
  for (const DVSwitch& sw : ix.inv.dvSwitches) {
    rows.push_back(Row{cellsOf(txt(sw.name), txt(sw.version), intCell(sw.hosts), intCell(sw.mtu), intCell(sw.uplinks),
                               toned(onOff(sw.nioc), sw.nioc ? Tone::ok : Tone::muted), intCell(sw.portGroups)),
                       [&ix, &sw] {
                         Section pgs = tableSection("Port groups", {"Port group", "VLAN", "Ports"}, "No port groups");
                         // The VLAN of a distributed port group is text, unlike the number of a
                         // standard one, and so it goes through txt and not intCell.
                         for (const DVPortGroup* pg : lookup(ix.pgsBySw, std::string_view(sw.name)))
                           pgs.rows.push_back(cellsOf(txt(pg->name), txt(pg->vlan), intCell(pg->ports)));
                         return std::vector<Section>{
                             fieldSection("Switch", fields({
                                                        {"Vendor", sw.vendor},
                                                        {"Version", sw.version},
                                                        {"Member hosts", decimal(sw.hosts)},
                                                        {"Max MTU", decimal(sw.mtu)},
                                                        {"Uplinks per host", decimal(sw.uplinks)},
                                                        {"Ports", decimal(sw.ports)},
                                                        {"Network I/O Control", onOff(sw.nioc)},
                                                    })),
                             std::move(pgs)};
                       }});
  }
  return rows;
}

// Connected VMs come from the same name index that portGroupRows uses, so a standard and a
// distributed port group sharing a name show the same list.
std::vector<Row> dvPortRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.dvPortGroups.size());
  for (const DVPortGroup& pg : ix.inv.dvPortGroups) {
    rows.push_back(Row{
        cellsOf(txt(pg.name), txt(pg.switchName), txt(pg.vlan), intCell(pg.ports), txt(pg.binding), txt(pg.teaming)),
        [&ix, &pg] {
          return std::vector<Section>{
              fieldSection("Port group", fields({
                                             {"Switch", pg.switchName},
                                             {"VLAN", pg.vlan},
                                             {"Ports", decimal(pg.ports)},
                                             {"Port binding", pg.binding},
                                             {"Teaming", pg.teaming},
                                         })),
              vmListSection("Connected VMs", lookup(ix.vmsByNet, std::string_view(pg.name)),
                            "No VMs on this port group"),
          };
        }});
  }
  return rows;
}

std::vector<Row> vmkRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, &Host::vmKernels));
  for (const Host& h : ix.inv.hosts)
    for (const VMKernel& k : h.vmKernels)
      rows.push_back(
          Row{cellsOf(txt(h.name), txt(k.device), txt(k.portGroup), txt(k.ip), txt(joinOr(k.services)), intCell(k.mtu)),
              [&ix, &h, &k] {
                // Puts the adapter's own fields together with the detail of its host, focused on
                // the VMkernel section. The host detail is worked out when the row is opened,
                // which spares the table build that work for each adapter.
                return ahead(fieldSection("VMkernel adapter", fields({
                                                                  {"Host", h.name},
                                                                  {"Device", k.device},
                                                                  {"Port group", k.portGroup},
                                                                  {"IP address", k.ip},
                                                                  {"Netmask", k.netmask},
                                                                  {"MAC", k.mac},
                                                                  {"MTU", decimal(k.mtu)},
                                                                  {"Services", joinOr(k.services)},
                                                              })),
                             focus(ix.hostDetail(h), sectionTitle::vmkernels));
              }});
  return rows;
}

std::vector<Row> hostNICRows(const index& ix) {
  return perHostItem<sectionTitle::physicalNICs>(ix, &Host::nics, [](const Host& h, const inventory::HostNIC& n) {
    // A speed of 0 leaves the duplex cell empty, whatever the flag says; otherwise an adapter with
    // no speed and the flag unset would claim "Half". The empty view is spelled out so that both
    // sides of the choice can take the type string_view.
    std::string_view duplex = n.speedMbps == 0 ? std::string_view() : n.duplex ? "Full" : "Half";
    return cellsOf(txt(h.name), txt(n.device), txt(n.driver), nicSpeedCell(n), txt(duplex), txt(n.switchName),
                   txt(n.mac));
  });
}

}  // namespace report

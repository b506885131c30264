// Network views: VM adapters, standard and distributed switches, port groups,
// VMkernel adapters, host NICs.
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

}  // namespace

// ---- VM network adapters ----------------------------------------------------

constexpr ViewEntry kNICsView = {
    "nics",
    "Network",
    "VM network adapters",
    "vNetwork",
    "Adapter type, network, MAC and IP for every VM NIC. Spot legacy E1000s and disconnected NICs.",
    {"VM", "Adapter", "Type", "Network", "MAC", "Connected", "IPv4"},
    nicRows,
};

namespace {

// The first address with exactly three full stops; empty when none.
std::string_view firstIPv4(std::span<const inventory::Str> ips) {
  for (const inventory::Str& ip : ips)
    if (std::count(ip.begin(), ip.end(), '.') == 3) return ip;
  // The empty view becomes a blank IPv4 cell in nicRows.
  return {};
}

}  // namespace

std::vector<Row> nicRows(const Index& ix) {
  return perVMItem<sectionTitle::nics>(ix, &VM::nics, [](const VM& vm, const inventory::NIC& n) {
    // The type is tested by its prefix, so "E1000e" is highlighted along with "E1000". The address
    // column shows one IPv4 address even if the adapter reports several.
    return cellsOf(txt(vm.name), txt(n.label),
                   toned(n.type, base::startsWith(n.type, "E1000") ? Tone::warn : Tone::none), txt(n.network),
                   txt(n.mac), connectedCell(n.connected), txt(firstIPv4(n.ips)));
  });
}

// ---- Standard switches ------------------------------------------------------

constexpr ViewEntry kVSwitchView = {
    "vswitch",
    "Network",
    "Standard switches",
    "vSwitch",
    "vSwitch ports, MTU, uplinks and security policy on each host.",
    {"Host", "Switch", "Ports", "MTU", "Uplinks", "Promiscuous", "MAC changes", "Forged transmits"},
    vswitchRows,
};

namespace {

// The view refers to a string literal, so it stays valid without an owner.
std::string_view acceptWord(bool allowed) { return allowed ? "Accept" : "Reject"; }

// The tones run opposite to a usual yes/no cell: accepting is the looser security policy and is
// warned about, rejecting is the good state.
Cell acceptCell(bool allowed) { return toned(acceptWord(allowed), allowed ? Tone::warn : Tone::ok); }

// Builds the switch's settings and its table of port groups. The switch must belong to the given
// host, because the port groups are looked up in that host's own list. Names such as "vSwitch0"
// recur from host to host, so matching by name works only within one host.
std::vector<Section> vswitchDetail(const Host& h, const VSwitch& sw) {
  // The last argument is the text for a switch that no port group names.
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

std::vector<Row> vswitchRows(const Index& ix) {
  std::vector<Row> rows;
  // Counts the switches over the hosts first, so that the rows fit into one allocation.
  rows.reserve(hostItemCount(ix, &Host::vSwitches));
  // The row closures refer to the host and switch records themselves, so the inventory must keep
  // both in place while the rows exist.
  for (const Host& h : ix.inv().hosts)
    for (const VSwitch& sw : h.vSwitches)
      rows.push_back(Row{cellsOf(txt(h.name), txt(sw.name), intCell(sw.ports), intCell(sw.mtu), txt(joinOr(sw.uplinks)),
                                 acceptCell(sw.promiscuous), acceptCell(sw.macChanges), acceptCell(sw.forgedTransmits)),
                         [&h, &sw] { return vswitchDetail(h, sw); }});
  return rows;
}

// ---- Port groups & VLANs ----------------------------------------------------

constexpr ViewEntry kPortGroupsView = {
    "portgroups",
    "Network",
    "Port groups & VLANs",
    "vPort",
    "Standard port groups with VLAN IDs per host. Mismatched VLANs between hosts break vMotion.",
    {"Host", "Port group", "Switch", "VLAN", "Active uplinks"},
    portGroupRows,
};

// Works in two passes, because a row can be marked only when the port groups of all hosts are
// known. The first pass notes for each name whether its VLAN ID varies, the second makes the rows.
// In a single pass, the rows made before the first mismatch would stay unmarked.
std::vector<Row> portGroupRows(const Index& ix) {
  // Whether a port-group name carries more than one VLAN anywhere in the estate.
  struct VLANSeen {
    // The VLAN ID of the first port group met with this name. Later ones are compared with it
    // alone, which is enough: if two of them differ from each other, at least one differs from the
    // first.
    int64_t first;
    // Once true it stays true; later matching port groups do not reset it.
    bool differs;
  };
  // The keys are views into the inventory's names, which saves a copy per port group and requires
  // those names to stay unchanged while the map is in use.
  std::unordered_map<std::string_view, VLANSeen> vlans;
  for (const Host& h : ix.inv().hosts)
    for (const PortGroup& pg : h.portGroups) {
      // An existing entry is left untouched, and the flag tells whether this name is new. Take
      // "Prod" with VLAN 10, 10 and 20 on three hosts: the first makes the entry, the second
      // changes nothing, the third sets the mark. The second pass then flags all three rows, the
      // two with VLAN 10 as well.
      auto [it, fresh] = vlans.try_emplace(pg.name, VLANSeen{pg.vlan, false});
      if (!fresh && it->second.first != pg.vlan) it->second.differs = true;
    }

  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, &Host::portGroups));
  for (const Host& h : ix.inv().hosts)
    for (const PortGroup& pg : h.portGroups) {
      Cell vlan = intCell(pg.vlan);
      // The lookup cannot miss, since the first pass entered every name that this loop meets.
      if (vlans.find(pg.name)->second.differs) {
        // The note is added to the text of the finished number cell, so a mismatched VLAN 20 reads
        // "20 (differs across hosts)".
        vlan.text = vlan.text.str() + " (differs across hosts)";
        vlan.tone = Tone::warn;
      }
      rows.push_back(
          Row{cellsOf(txt(h.name), txt(pg.name), txt(pg.switchName), std::move(vlan), txt(joinOr(pg.activeUplinks))),
              [&ix, &h, &pg] {
                // The VMs are looked up by the port group's name alone, not by host. Rows for the
                // same name on different hosts therefore open the same VM list, while the fields
                // above it belong to the one host.
                return std::vector<Section>{
                    fieldSection("Port group", fields({
                                                   {"Host", h.name},
                                                   {"Switch", pg.switchName},
                                                   {"VLAN", decimal(pg.vlan)},
                                                   {"Active uplinks", joinOr(pg.activeUplinks)},
                                               })),
                    vmListSection("Connected VMs", ix.tables().vmsByNet(pg.name), "No VMs on this network"),
                };
              }});
    }
  return rows;
}

// ---- Distributed switches ---------------------------------------------------

constexpr ViewEntry kDVSwitchView = {
    "dvswitch",
    "Network",
    "Distributed switches",
    "dvSwitch",
    "Version, member hosts, MTU and Network I/O Control per distributed switch.",
    {"Switch", "Version", "Hosts", "MTU", "Uplinks", "NIOC", "Port groups"},
    dvSwitchRows,
};

std::vector<Row> dvSwitchRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().dvSwitches.size());
  // The loop uses references so that each closure refers to the switch in the inventory and not to
  // a copy that ends with the loop step.
  for (const DVSwitch& sw : ix.inv().dvSwitches) {
    rows.push_back(Row{cellsOf(txt(sw.name), txt(sw.version), intCell(sw.hosts), intCell(sw.mtu), intCell(sw.uplinks),
                               toned(onOff(sw.nioc), sw.nioc ? Tone::ok : Tone::muted), intCell(sw.portGroups)),
                       [&ix, &sw] {
                         // This table is put together when the row is opened. The port group count
                         // in the row comes from the switch's own record instead, so the two
                         // numbers have separate sources.
                         Section pgs = tableSection("Port groups", {"Port group", "VLAN", "Ports"}, "No port groups");
                         // The index finds the port groups by switch name and yields pointers to
                         // them. Their VLAN is text, unlike the numeric ID of a standard port
                         // group, hence the plain text cell.
                         for (const DVPortGroup* pg : ix.tables().pgsBySw(sw.name))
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

// ---- Distributed port groups ------------------------------------------------

constexpr ViewEntry kDVPortView = {
    "dvport",
    "Network",
    "Distributed port groups",
    "dvPort",
    "VLAN, port count, binding and teaming per distributed port group.",
    {"Port group", "Switch", "VLAN", "Ports", "Binding", "Teaming"},
    dvPortRows,
};

std::vector<Row> dvPortRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().dvPortGroups.size());
  for (const DVPortGroup& pg : ix.inv().dvPortGroups) {
    // The VLAN is shown as recorded, with no comparison between port groups as portGroupRows
    // makes.
    rows.push_back(Row{
        cellsOf(txt(pg.name), txt(pg.switchName), txt(pg.vlan), intCell(pg.ports), txt(pg.binding), txt(pg.teaming)),
        [&ix, &pg] {
          // Uses the same name lookup as the standard port groups, so a distributed and a standard
          // port group that share a name list the same VMs.
          return std::vector<Section>{
              fieldSection("Port group", fields({
                                             {"Switch", pg.switchName},
                                             {"VLAN", pg.vlan},
                                             {"Ports", decimal(pg.ports)},
                                             {"Port binding", pg.binding},
                                             {"Teaming", pg.teaming},
                                         })),
              vmListSection("Connected VMs", ix.tables().vmsByNet(pg.name), "No VMs on this port group"),
          };
        }});
  }
  return rows;
}

// ---- VMkernel adapters ------------------------------------------------------

constexpr ViewEntry kVMKernelView = {
    "vmk",
    "Network",
    "VMkernel adapters",
    "vSC_VMK",
    "Management, vMotion and storage interfaces with IPs, services and MTU.",
    {"Host", "Adapter", "Port group", "IP", "Services", "MTU"},
    vmkRows,
};

// One row per VMkernel adapter, host by host in inventory order. The closures hold references to
// the index, the host and the adapter, so these have to outlive the rows.
std::vector<Row> vmkRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, &Host::vmKernels));
  for (const Host& h : ix.inv().hosts)
    for (const VMKernel& k : h.vmKernels)
      rows.push_back(
          Row{cellsOf(txt(h.name), txt(k.device), txt(k.portGroup), txt(k.ip), txt(joinOr(k.services)), intCell(k.mtu)),
              [&ix, &h, &k] {
                // Netmask and MAC appear here but not in the table. The adapter's fields are
                // joined with the detail of the whole host, focused on its VMkernel section.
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
                             focus(hostDetail(ix, h), sectionTitle::vmkernels));
              }});
  return rows;
}

// ---- Host physical NICs -----------------------------------------------------

constexpr ViewEntry kHostNICsView = {
    "hostnics",
    "Network",
    "Host physical NICs",
    "vNIC",
    "Physical uplinks with driver, link speed and duplex. Finds the one slow port in a fast cluster.",
    {"Host", "NIC", "Driver", "Speed", "Duplex", "Switch", "MAC"},
    hostNICRows,
};

std::vector<Row> hostNICRows(const Index& ix) {
  return perHostItem<sectionTitle::physicalNICs>(ix, &Host::nics, [](const Host& h, const inventory::HostNIC& n) {
    // A speed of 0 is tested first and leaves the column blank, because the duplex flag says
    // nothing useful without a link speed. At 10000 Mbps the flag decides between "Full" and
    // "Half".
    std::string_view duplex = n.speedMbps == 0 ? std::string_view() : n.duplex ? "Full" : "Half";
    return cellsOf(txt(h.name), txt(n.device), txt(n.driver), nicSpeedCell(n), txt(duplex), txt(n.switchName),
                   txt(n.mac));
  });
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kNetworkViews[] = {
    kNICsView, kVSwitchView, kPortGroupsView, kDVSwitchView, kDVPortView, kVMKernelView, kHostNICsView,
};

}  // namespace report

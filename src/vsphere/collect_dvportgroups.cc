// Step "distributed port groups": VLAN, binding and teaming of every port
// group (uplink groups only lend their names), and the per-switch counts.
#include <array>
#include <unordered_map>

#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Builds a record for each port group that is not an uplink group and counts those records per
// switch. It reads dvsNames and dvsIds, which collectDVS fills, so that step has to come first. In
// turn it fills dvpgName, from which hostNetwork names the port groups of VMkernel adapters. The
// label tables and vlanString turn raw values into display text along the way.
struct Label {
  std::string_view raw, label;
};

constexpr std::array<Label, 3> kBindings{{
    {"earlyBinding", "Static"},
    {"lateBinding", "Dynamic"},
    {"ephemeral", "Ephemeral"},
}};

constexpr std::array<Label, 5> kTeaming{{
    {"loadbalance_srcid", "Route based on originating virtual port"},
    {"loadbalance_srcmac", "Route based on source MAC hash"},
    {"loadbalance_ip", "Route based on IP hash"},
    {"loadbalance_loadbased", "Route based on physical NIC load"},
    {"failover_explicit", "Use explicit failover order"},
}};

// Gives an empty string for a value not in the table, unlike datastoreType, which hands back the
// raw text.
template <size_t N>
std::string label(const std::array<Label, N>& table, std::string_view raw) {
  for (const auto& l : table)
    if (l.raw == raw) return std::string(l.label);
  return {};
}

}  // namespace

// The spec's type decides the form of the text; a null spec or another type gives an empty string.
std::string vlanString(const Node* spec) {
  if (!spec) return {};
  if (spec->type == "VmwareDistributedVirtualSwitchVlanIdSpec") return std::to_string(i64(spec, "vlanId"));
  if (spec->type == "VmwareDistributedVirtualSwitchTrunkVlanSpec") {
    std::string out = "Trunk ";
    bool first = true;
    for (const Node* r : spec->all("vlanId")) {
      if (!first) out += ',';
      first = false;
      int64_t a = i64(r, "start"), b = i64(r, "end");
      // A range with equal ends prints as one number: 10 to 10 followed by 20 to 30 gives "Trunk
      // 10,20-30".
      out += a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
    }
    return out;
  }
  if (spec->type == "VmwareDistributedVirtualSwitchPvlanSpec") return "PVLAN " + std::to_string(i64(spec, "pvlanId"));
  return {};
}

base::Status Collector::collectDVPortGroups(const base::Context& ctx) {
  auto page = retrieveAll(ctx, {{"DistributedVirtualPortgroup", {"name", "key", "config"}}});
  if (!page) return base::fail(page.error());
  std::unordered_map<std::string, int64_t> perSwitch;
  for (const auto& o : *page) {
    const std::string& name = str(o.prop("name"));
    // Has to stay above the uplink check, or uplink groups would be missing from dvpgName.
    dvpgName[str(o.prop("key"))] = name;
    const Node* cfg = o.prop("config");
    if (boolean(cfg, "uplink")) continue;
    inventory::DVPortGroup g;
    g.name = name;
    g.ports = i64(cfg, "numPorts");
    g.binding = label(kBindings, str(cfg, "type"));
    const std::string& switchId = str(cfg, "distributedVirtualSwitch");
    // A switch id not in dvsNames leaves the switch name unset, but the group is still listed and
    // counted.
    if (auto it = dvsNames.find(switchId); it != dvsNames.end()) g.switchName = it->second;
    if (const Node* ps = cfg ? cfg->child("defaultPortConfig") : nullptr; isType(ps, "VMwareDVSPortSetting")) {
      g.vlan = vlanString(ps->child("vlan"));
      if (const Node* v = ps->at("uplinkTeamingPolicy.policy.value")) g.teaming = label(kTeaming, v->text);
    }
    // Counted by switch id: two datacenters may each have a switch of the same name.
    perSwitch[switchId]++;
    inv.dvPortGroups.push_back(std::move(g));
  }
  // Relies on index i meaning the same switch in both lists, as collectDVS appends to them
  // together. A switch without counted port groups gets 0.
  for (size_t i = 0; i < inv.dvSwitches.size() && i < dvsIds.size(); i++) {
    auto it = perSwitch.find(dvsIds[i]);
    inv.dvSwitches[i].portGroups = it != perSwitch.end() ? it->second : 0;
  }
  return {};
}

}  // namespace vsphere

// Step "distributed switches": version, size and uplinks of every
// distributed switch, and the switch names later steps use.
#include "vsphere/collector.h"

namespace vsphere {

// Appends one record per distributed switch and, in the same iteration, its id to dvsIds and its
// name to dvsNames. collectDVPortGroups pairs dvsIds with inv.dvSwitches by position, so both must
// grow by one entry per object, in the same order, before that step runs.
base::Status Collector::collectDVS(const base::Context& ctx) {
  auto page = retrieveAll(ctx, {{"DistributedVirtualSwitch", {"name", "config"}}});
  if (!page) return base::fail(page.error());
  for (const auto& o : *page) {
    inventory::DVSwitch s;
    s.name = str(o.prop("name"));
    dvsNames[o.obj.value] = s.name;
    dvsIds.push_back(o.obj.value);
    if (const Node* cfg = o.prop("config")) {
      s.version = str(cfg, "productInfo.version");
      s.vendor = str(cfg, "productInfo.vendor");
      s.hosts = static_cast<int64_t>(cfg->all("host").size());
      s.ports = i64(cfg, "numPorts");
      s.nioc = boolean(cfg, "networkResourceManagementEnabled");
      if (const Node* up = cfg->child("uplinkPortPolicy"); isType(up, "DVSNameArrayUplinkPortPolicy"))
        s.uplinks = static_cast<int64_t>(up->all("uplinkPortName").size());
      // Other config types leave the MTU at its default.
      if (cfg->type == "VMwareDVSConfigInfo") s.mtu = i64(cfg, "maxMtu");
    }
    inv.dvSwitches.push_back(std::move(s));
  }
  return {};
}

}  // namespace vsphere

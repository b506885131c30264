// Step "clusters": HA, DRS, EVC and the capacity summary of every cluster.
#include "vsphere/collector.h"

namespace vsphere {

// Appends one inventory record per ClusterComputeResource object, in the order received. A failed
// retrieval returns its error before the loop, so no partial list is left behind. The two isType
// checks gate their blocks separately: a property of another type leaves its fields at the
// record's defaults, and the cluster is still listed with its name and id.
base::Status Collector::collectClusters(const base::Context& ctx) {
  auto page = retrieveAll(ctx, {{"ClusterComputeResource", {"name", "configurationEx", "summary"}}});
  if (!page) return base::fail(page.error());
  for (const auto& o : *page) {
    inventory::Cluster c;
    c.name = str(o.prop("name"));
    c.moRef = o.obj.value;
    if (const Node* cfg = o.prop("configurationEx"); isType(cfg, "ClusterConfigInfoEx")) {
      c.haEnabled = boolean(cfg, "dasConfig.enabled");
      c.admissionCtrl = boolean(cfg, "dasConfig.admissionControlEnabled");
      c.drsEnabled = boolean(cfg, "drsConfig.enabled");
      c.drsBehavior = str(cfg, "drsConfig.defaultVmBehavior");
    }
    if (const Node* s = o.prop("summary"); isType(s, "ClusterComputeResourceSummary")) {
      c.evcMode = str(s, "currentEVCModeKey");
      c.hosts = i64(s, "numHosts");
      c.effectiveHosts = i64(s, "numEffectiveHosts");
      c.totalCPUMHz = i64(s, "totalCpu");
      c.totalMemBytes = i64(s, "totalMemory");
      c.cpuCores = i64(s, "numCpuCores");
    }
    inv.clusters.push_back(std::move(c));
  }
  return {};
}

}  // namespace vsphere

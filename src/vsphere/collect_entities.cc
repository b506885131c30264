// Step "entities": names and parents of folders, datacenters, compute
// resources, hosts and pools, for folder paths and the host-to-cluster tables.
#include <array>

#include "vsphere/collector.h"

namespace vsphere {

namespace {
// Loads all these object types into the entities table, keyed by object id, then derives each
// clustered host's cluster name and id from it. Other steps depend on the result through
// entityName, folderPath, clusters and clusterRefs, so this step has to run before them.
constexpr std::string_view kEntityTypes[] = {"Folder", "Datacenter", "ComputeResource", "HostSystem", "ResourcePool"};
}

base::Status Collector::collectEntities(const base::Context& ctx) {
  std::vector<PropertySpec> specs;
  for (auto t : kEntityTypes) specs.push_back({t, {"name", "parent"}});
  auto page = retrieveAll(ctx, specs);
  if (!page) return base::fail(page.error());
  for (const auto& o : *page) {
    Entity e;
    if (const Node* n = o.prop("name"); n && (n->type.empty() || n->type == "string")) e.name = n->text;
    e.typ = o.obj.type;
    e.parent = moRef(o.prop("parent"));
    entities[o.obj.value] = std::move(e);
  }
  // A second pass, because a host may arrive before the cluster it belongs to. Hosts whose parent
  // is not a cluster get no entry in either table.
  for (const auto& [id, e] : entities) {
    if (e.typ != "HostSystem" || e.parent.type != "ClusterComputeResource") continue;
    auto it = entities.find(e.parent.value);
    clusters[id] = it != entities.end() ? it->second.name : std::string();
    clusterRefs[id] = e.parent.value;
  }
  return {};
}

// An id that was not loaded gives an empty string.
std::string Collector::entityName(const MoRef& ref) const {
  auto it = entities.find(ref.value);
  return it != entities.end() ? it->second.name : std::string();
}

// Walks up the parents and leaves out any entity directly below a datacenter. For folder Web in
// Prod in vm in datacenter DC1 under the root folder, it collects Web and Prod, skips vm, adds DC1
// and returns "DC1/Prod/Web".
std::string Collector::folderPath(const MoRef& ref) const {
  std::vector<const std::string*> names;
  MoRef cur = ref;
  const std::string& root = rootFolder.value;
  // The bound ends the walk if parents form a cycle; a path deeper than 64 levels loses its
  // topmost names.
  for (int i = 0; i < 64; i++) {
    if (cur.empty() || cur.value == root) break;
    auto it = entities.find(cur.value);
    if (it == entities.end()) break;
    const Entity& e = it->second;
    bool parentIsDC = false;
    if (!e.parent.empty()) {
      auto p = entities.find(e.parent.value);
      parentIsDC = e.parent.type == "Datacenter" || (p != entities.end() && p->second.typ == "Datacenter");
    }
    if (!parentIsDC) names.push_back(&e.name);
    cur = e.parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += **it;
  }
  return out;
}

}  // namespace vsphere

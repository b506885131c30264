// Step "resource pools": pool paths for the VM step and one record per pool
// below a root pool (vApps included).
#include <unordered_map>

#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Reads the pools in one go, indexes them by id and climbs from each one through its parents to
// build a path that starts with the owner's name. The paths go into the shared pools table, which
// the VM step reads, so this step has to run first.
bool isPool(const MoRef& r) { return r.type == "ResourcePool" || r.type == "VirtualApp"; }

void allocation(const Node* a, inventory::Str& shares, int64_t& reservation, int64_t& limit, bool& expandable) {
  shares = sharesText(a);
  reservation = 0;
  // A limit of -1 means unlimited; it stays when the server sends none.
  limit = -1;
  expandable = false;
  if (!a) return;
  if (const Node* r = a->child("reservation")) reservation = i64(r);
  if (const Node* l = a->child("limit")) limit = i64(l);
  expandable = boolean(a, "expandableReservation");
}

}  // namespace

base::Status Collector::collectPools(const base::Context& ctx) {
  auto page = retrieveAll(ctx, {{"ResourcePool", {"name", "config", "parent", "owner", "vm"}}});
  if (!page) return base::fail(page.error());
  // Points into page, which must stay unchanged while the map is used.
  std::unordered_map<std::string, const ObjectContent*> byId;
  for (const auto& o : *page) byId[o.obj.value] = &o;
  for (const auto& o : *page) {
    std::string owner = entityName(moRef(o.prop("owner")));
    std::vector<const std::string*> names;
    const ObjectContent* cur = &o;
    // The bound ends the climb should the parent links form a loop.
    for (int i = 0; i < 64 && cur; i++) {
      MoRef parent = moRef(cur->prop("parent"));
      if (isPool(parent)) {
        names.push_back(&str(cur->prop("name")));
        auto it = byId.find(parent.value);
        cur = it != byId.end() ? it->second : nullptr;
      } else {
        // A root pool's name appears only in its own path: pool B in A under the root gives
        // "owner/A/B", the root itself "owner/Resources" if so named.
        if (names.empty()) names.push_back(&str(cur->prop("name")));
        break;
      }
    }
    std::string path = owner;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
    // Stored before root pools are skipped, because VMs can sit directly in one.
    pools[o.obj.value] = path;
    if (!isPool(moRef(o.prop("parent")))) continue;  // a root pool has no record of its own

    inventory::ResourcePool p;
    p.name = str(o.prop("name"));
    p.path = path;
    p.cluster = owner;
    const Node* cfg = o.prop("config");
    allocation(cfg ? cfg->child("cpuAllocation") : nullptr, p.cpuShares, p.cpuReservationMHz, p.cpuLimitMHz,
               p.cpuExpandable);
    allocation(cfg ? cfg->child("memoryAllocation") : nullptr, p.memShares, p.memReservationMB, p.memLimitMB,
               p.memExpandable);
    if (const Node* vms = o.prop("vm")) p.vms = static_cast<int64_t>(vms->children.size());
    inv.resourcePools.push_back(std::move(p));
  }
  return {};
}

}  // namespace vsphere

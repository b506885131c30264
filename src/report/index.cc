#include "report/index.h"

#include <functional>
#include <map>

namespace report {

namespace {

// Appends vm under key unless the VM was already listed there (each VM has
// only a few datastores and networks, so the check stays short).
void addOnce(byName<inventory::VM>& table, std::string_view key, const inventory::VM* vm,
             std::vector<std::string_view>& used) {
  if (key.empty()) return;
  for (std::string_view u : used)
    if (u == key) return;
  used.push_back(key);
  table[key].push_back(vm);
}

constexpr std::string_view kStandalone = "(standalone hosts)";

}  // namespace

size_t clusterKeyHash::operator()(const clusterKey& k) const {
  size_t h = std::hash<std::string>()(k.origin);
  return h ^ (std::hash<std::string>()(k.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

clusterKey hostClusterKey(const inventory::Host& host) {
  if (!host.clusterMoRef.empty()) return {host.origin, "ref:" + host.clusterMoRef};
  return {host.origin, host.cluster};
}

std::string_view clusterGroup::name() const { return cluster ? std::string_view(cluster->name) : kStandalone; }

index::index(std::shared_ptr<const inventory::Inventory> inventory, base::Time at)
    : hold_(std::move(inventory)), inv(*hold_), now(at) {
  for (const inventory::Host& h : inv.hosts)
    if (!h.clusterMoRef.empty()) clusterRefs.insert(h.origin);

  hosts.reserve(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) {
    hosts[h.name] = &h;
    hostsByCl[hostClusterKey(h)].push_back(&h);
  }

  live_.reserve(inv.vms.size());
  std::vector<std::string_view> used;
  for (const inventory::VM& vm : inv.vms) {
    if (!vm.isTemplate) live_.push_back(&vm);
    vmsByHost[vm.host].push_back(&vm);
    vmsByPool[vm.resourcePool].push_back(&vm);
    used.clear();
    addOnce(vmsByDS, vm.datastore, &vm, used);
    for (const inventory::Disk& d : vm.disks) addOnce(vmsByDS, d.datastore, &vm, used);
    used.clear();
    for (const inventory::NIC& n : vm.nics) addOnce(vmsByNet, n.network, &vm, used);
  }

  for (const inventory::DatastoreFile& f : inv.files) filesByDS[f.datastore].push_back(&f);
  for (const inventory::DVPortGroup& pg : inv.dvPortGroups) pgsBySw[pg.switchName].push_back(&pg);

  // (origin, host name) → the first such host's cluster key.
  std::map<std::pair<std::string_view, std::string_view>, const clusterKey*> hostKey;
  for (const inventory::Host& h : inv.hosts)
    if (!hostKey.contains({h.origin, h.name})) hostKey[{h.origin, h.name}] = &hostsByCl.find(hostClusterKey(h))->first;
  for (const inventory::Datastore& ds : inv.datastores)
    for (const std::string& name : ds.hosts) {
      auto it = hostKey.find({ds.origin, name});
      if (it == hostKey.end()) continue;
      auto& list = dsByCl[*it->second];
      // Datastores are walked in order, so this one can only be the last entry.
      if (list.empty() || list.back() != &ds) list.push_back(&ds);
    }
}

std::shared_ptr<index> newIndex(std::shared_ptr<const inventory::Inventory> inventory, base::Time now) {
  return std::make_shared<index>(std::move(inventory), now);
}

const inventory::Host* index::host(std::string_view name) const {
  auto it = hosts.find(name);
  return it == hosts.end() ? nullptr : it->second;
}

clusterKey index::clusterKeyOf(const inventory::Cluster& c) const {
  if (!c.moRef.empty() && clusterRefs.contains(c.origin)) return {c.origin, "ref:" + c.moRef};
  return {c.origin, c.name};
}

std::vector<clusterGroup> index::clusterGroups() const {
  std::vector<clusterGroup> out;
  out.reserve(inv.clusters.size() + 1);
  for (const inventory::Cluster& c : inv.clusters) out.push_back({clusterKeyOf(c), &c});
  std::unordered_set<std::string_view> origins;
  for (const inventory::Host& h : inv.hosts)
    if (h.cluster.empty() && origins.insert(h.origin).second) out.push_back({{h.origin, ""}, nullptr});
  return out;
}

const clusterTotals& index::totals(const clusterKey& key) const {
  auto [it, added] = tot_.try_emplace(key);
  clusterTotals& t = it->second;
  if (!added) return t;
  const auto& hostList = lookup(hostsByCl, key);
  std::unordered_set<std::string_view> names;
  std::vector<std::string_view> order;
  for (const inventory::Host* h : hostList) {
    if (names.insert(h->name).second) order.push_back(h->name);
    t.cores += h->cpuCores;
    t.memBytes += h->memoryBytes;
    t.cpuUsed += h->cpuUsageMHz;
    t.cpuCap += h->TotalCPUMHz();
    t.memUsedMB += h->memUsageMB;
  }
  for (std::string_view name : order)
    for (const inventory::VM* vm : lookup(vmsByHost, name)) {
      if (vm->isTemplate || vm->origin != key.origin) continue;
      ++t.vms;
      if (vm->PoweredOn()) {
        t.vcpu += vm->vcpu;
        t.vramMB += vm->memoryMB;
      }
    }
  for (const inventory::Datastore* ds : lookup(dsByCl, key)) {
    t.datastores.push_back(ds);
    t.dsCap += ds->capacityBytes;
    t.dsUsed += ds->capacityBytes - ds->freeBytes;
    t.provisioned += ds->ProvisionedBytes();
  }
  return t;
}

std::pair<int64_t, int64_t> index::hostVMCounts(const inventory::Host& h) const {
  std::pair<int64_t, int64_t> n{0, 0};
  for (const inventory::VM* vm : lookup(vmsByHost, h.name)) ++(vm->isTemplate ? n.second : n.first);
  return n;
}

}  // namespace report

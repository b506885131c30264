#include "report/index.h"

#include <climits>
#include <functional>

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

// Appends to a table's lists, remembering the last list: inventories tend
// to keep records of one host or datastore together (a file listing is one
// datastore after another), and a hash lookup per record is a cache miss.
template <class T>
struct appender {
  byName<T>& table;
  std::string_view lastKey;
  std::vector<const T*>* last = nullptr;

  std::vector<const T*>& at(std::string_view key) {
    if (!last || key != lastKey) {
      last = &table[key];
      lastKey = key;
    }
    return *last;
  }
};

// Sums of figures from scan files, which may hold any value: clamped
// instead of overflowing.
void addTo(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum)) sum = v < 0 ? INT64_MIN : INT64_MAX;
}

int64_t minus(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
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

  // The first host of each (origin, name) pair decides under which cluster
  // group the datastores that name the host are listed.
  nameMap<nameMap<std::vector<const inventory::Datastore*>*>> hostDS;
  hosts.reserve(inv.hosts.size());
  hostMaxHW_.reserve(inv.hosts.size());
  vmsByHost.reserve(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) {
    hosts[h.name] = &h;
    hostMaxHW_.push_back(maxHWVersion(h.version));
    auto [it, added] = hostsByCl.try_emplace(hostClusterKey(h));
    it->second.push_back(&h);
    auto [named, first] = hostDS[h.origin].try_emplace(h.name);
    if (first) named->second = &dsByCl[it->first];
  }

  live_.reserve(inv.vms.size());
  vmHost_.reserve(inv.vms.size());
  vmTools_.reserve(inv.vms.size());
  vmsByPool.reserve(inv.resourcePools.size() + 1);
  vmsByDS.reserve(inv.datastores.size());
  vmsByNet.reserve(inv.dvPortGroups.size() + inv.hosts.size());
  std::vector<std::string_view> used;
  appender<inventory::VM> byHost{vmsByHost, {}}, byPool{vmsByPool, {}};
  for (const inventory::VM& vm : inv.vms) {
    if (!vm.isTemplate) live_.push_back(&vm);
    vmTools_.push_back(toolsState(vm));
    auto& onHost = byHost.at(vm.host);
    // Every VM on one host shares the lookup: take the host from a neighbour.
    vmHost_.push_back(onHost.empty() ? host(vm.host) : vmHost_[static_cast<size_t>(onHost.front() - inv.vms.data())]);
    onHost.push_back(&vm);
    byPool.at(vm.resourcePool).push_back(&vm);
    used.clear();
    addOnce(vmsByDS, vm.datastore, &vm, used);
    for (const inventory::Disk& d : vm.disks) addOnce(vmsByDS, d.datastore, &vm, used);
    used.clear();
    for (const inventory::NIC& n : vm.nics) addOnce(vmsByNet, n.network, &vm, used);
  }

  filesByDS.reserve(inv.datastores.size());
  appender<inventory::DatastoreFile> byDS{filesByDS, {}};
  // Hosts may share a name (a scan file can make thousands share the empty
  // one): each name's VMs are counted once, not once per host.
  {
    nameMap<std::pair<int64_t, int64_t>> counted;
    counted.reserve(inv.hosts.size());
    hostVMs_.reserve(inv.hosts.size());
    for (const inventory::Host& h : inv.hosts) {
      auto [it, added] = counted.try_emplace(h.name);
      if (added)
        for (const inventory::VM* vm : lookup(vmsByHost, std::string_view(h.name)))
          ++(vm->isTemplate ? it->second.second : it->second.first);
      hostVMs_.push_back(it->second);
    }
  }

  for (const inventory::DatastoreFile& f : inv.files) byDS.at(f.datastore).push_back(&f);
  for (const inventory::DVPortGroup& pg : inv.dvPortGroups) pgsBySw[pg.switchName].push_back(&pg);

  // Datastores of one cluster tend to follow each other with the same host
  // list; such a datastore goes to the groups the previous one went to.
  const inventory::Datastore* prev = nullptr;
  std::vector<std::vector<const inventory::Datastore*>*> groups;
  for (const inventory::Datastore& ds : inv.datastores) {
    if (!prev || ds.origin != prev->origin || ds.hosts != prev->hosts) {
      groups.clear();
      if (auto origin = hostDS.find(ds.origin); origin != hostDS.end())
        for (const std::string& name : ds.hosts)
          if (auto it = origin->second.find(name); it != origin->second.end()) groups.push_back(it->second);
      prev = &ds;
    }
    for (auto* list : groups)
      // Datastores are walked in order, so this one can only be the last entry.
      if (list->empty() || list->back() != &ds) list->push_back(&ds);
  }

  // Clusters that share a key (equal names without morefs) share one entry.
  hostSums sums;
  for (const clusterGroup& g : clusterGroups())
    if (!tot_.contains(g.key)) tot_.emplace(g.key, sumGroup(g.key, sums));
}

std::shared_ptr<index> newIndexWithoutFindings(std::shared_ptr<const inventory::Inventory> inventory,
                                               base::Time now) {
  return std::make_shared<index>(std::move(inventory), now);
}

std::shared_ptr<index> newIndex(std::shared_ptr<const inventory::Inventory> inventory, base::Time now) {
  auto ix = newIndexWithoutFindings(std::move(inventory), now);
  ix->setFindings(runRules(*ix));
  return ix;
}

const inventory::Host* index::host(std::string_view name) const {
  auto it = hosts.find(name);
  return it == hosts.end() ? nullptr : it->second;
}

const inventory::Host* index::hostOf(const inventory::VM& vm) const {
  auto i = static_cast<size_t>(&vm - inv.vms.data());
  return i < vmHost_.size() ? vmHost_[i] : host(vm.host);
}

toolsStatus index::toolsOf(const inventory::VM& vm) const {
  auto i = static_cast<size_t>(&vm - inv.vms.data());
  return i < vmTools_.size() ? vmTools_[i] : toolsState(vm);
}

int64_t index::maxHWOf(const inventory::Host& h) const {
  auto i = static_cast<size_t>(&h - inv.hosts.data());
  return i < hostMaxHW_.size() ? hostMaxHW_[i] : maxHWVersion(h.version);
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

clusterTotals index::sumGroup(const clusterKey& key, hostSums& sums) const {
  clusterTotals t;
  const auto& hostList = lookup(hostsByCl, key);
  std::unordered_set<std::string_view> names;
  std::vector<std::string_view> order;
  for (const inventory::Host* h : hostList) {
    if (names.insert(h->name).second) order.push_back(h->name);
    addTo(t.cores, h->cpuCores);
    addTo(t.memBytes, h->memoryBytes);
    addTo(t.cpuUsed, h->cpuUsageMHz);
    addTo(t.cpuCap, h->TotalCPUMHz());
    addTo(t.memUsedMB, h->memUsageMB);
  }
  // Groups may share host names, so each name's VMs are summed once.
  for (std::string_view name : order) {
    auto [summed, first] = sums.try_emplace(clusterKey{key.origin, std::string(name)});
    auto& [vms, vcpu, vramMB] = summed->second;
    if (first)
      for (const inventory::VM* vm : lookup(vmsByHost, name)) {
        if (vm->isTemplate || vm->origin != key.origin) continue;
        ++vms;
        if (vm->PoweredOn()) {
          addTo(vcpu, vm->vcpu);
          addTo(vramMB, vm->memoryMB);
        }
      }
    t.vms += vms;
    addTo(t.vcpu, vcpu);
    addTo(t.vramMB, vramMB);
  }
  for (const inventory::Datastore* ds : lookup(dsByCl, key)) {
    t.datastores.push_back(ds);
    addTo(t.dsCap, ds->capacityBytes);
    addTo(t.dsUsed, minus(ds->capacityBytes, ds->freeBytes));
    addTo(t.provisioned, ds->ProvisionedBytes());
  }
  return t;
}

const clusterTotals& index::totals(const clusterKey& key) const {
  static const clusterTotals none;
  auto it = tot_.find(key);
  return it == tot_.end() ? none : it->second;
}

std::pair<int64_t, int64_t> index::hostVMCounts(const inventory::Host& h) const {
  auto i = static_cast<size_t>(&h - inv.hosts.data());
  if (i < hostVMs_.size()) return hostVMs_[i];
  std::pair<int64_t, int64_t> n{0, 0};
  for (const inventory::VM* vm : lookup(vmsByHost, h.name)) ++(vm->isTemplate ? n.second : n.first);
  return n;
}

}  // namespace report

#include "report/index.h"

#include <climits>
#include <functional>

#include "report/rules.h"

namespace report {

namespace {

template <class T>
using ByName = NameMap<std::vector<const T*>>;
template <class T>
using ByCluster = std::unordered_map<ClusterKey, std::vector<const T*>, ClusterKeyHash>;

// The list a table holds under key, or an empty list.
template <class Map, class Key>
const typename Map::mapped_type& lookup(const Map& m, const Key& key) {
  static const typename Map::mapped_type none{};
  auto it = m.find(key);
  return it == m.end() ? none : it->second;
}

// Appends vm under key unless the VM was already listed there (each VM has
// only a few datastores and networks, so the check stays short).
void addOnce(ByName<inventory::VM>& table, std::string_view key, const inventory::VM* vm,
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
struct Appender {
  ByName<T>& table;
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

// The position of a record in its inventory list, or the list's size for a
// record of another inventory.
template <class T>
size_t positionIn(const inventory::List<T>& list, const T& record) {
  auto i = static_cast<size_t>(&record - list.data());
  return i < list.size() ? i : list.size();
}

}  // namespace

// ---- Tables ------------------------------------------------------------------

Tables::Tables(const inventory::Inventory& inv) {
  hosts_.reserve(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) hosts_[h.name] = &h;

  vmsByHost_.reserve(inv.hosts.size());
  vmsByPool_.reserve(inv.resourcePools.size() + 1);
  vmsByDS_.reserve(inv.datastores.size());
  vmsByNet_.reserve(inv.dvPortGroups.size() + inv.hosts.size());
  std::vector<std::string_view> used;
  Appender<inventory::VM> byHost{vmsByHost_, {}}, byPool{vmsByPool_, {}};
  for (const inventory::VM& vm : inv.vms) {
    byHost.at(vm.host).push_back(&vm);
    byPool.at(vm.resourcePool).push_back(&vm);
    used.clear();
    addOnce(vmsByDS_, vm.datastore, &vm, used);
    for (const inventory::Disk& d : vm.disks) addOnce(vmsByDS_, d.datastore, &vm, used);
    used.clear();
    for (const inventory::NIC& n : vm.nics) addOnce(vmsByNet_, n.network, &vm, used);
  }

  filesByDS_.reserve(inv.datastores.size());
  Appender<inventory::DatastoreFile> byDS{filesByDS_, {}};
  for (const inventory::DatastoreFile& f : inv.files) byDS.at(f.datastore).push_back(&f);
  for (const inventory::DVPortGroup& pg : inv.dvPortGroups) pgsBySw_[pg.switchName].push_back(&pg);
}

const inventory::Host* Tables::host(std::string_view name) const {
  auto it = hosts_.find(name);
  return it == hosts_.end() ? nullptr : it->second;
}

Records<inventory::VM> Tables::vmsByHost(std::string_view name) const { return lookup(vmsByHost_, name); }
Records<inventory::VM> Tables::vmsByPool(std::string_view path) const { return lookup(vmsByPool_, path); }
Records<inventory::VM> Tables::vmsByDS(std::string_view datastore) const { return lookup(vmsByDS_, datastore); }
Records<inventory::VM> Tables::vmsByNet(std::string_view network) const { return lookup(vmsByNet_, network); }
Records<inventory::DatastoreFile> Tables::filesByDS(std::string_view datastore) const {
  return lookup(filesByDS_, datastore);
}
Records<inventory::DVPortGroup> Tables::pgsBySw(std::string_view switchName) const {
  return lookup(pgsBySw_, switchName);
}

// ---- RecordFacts -------------------------------------------------------------

namespace {

std::pair<int64_t, int64_t> countVMs(Records<inventory::VM> vms) {
  std::pair<int64_t, int64_t> n{0, 0};
  for (const inventory::VM* vm : vms) ++(vm->isTemplate ? n.second : n.first);
  return n;
}

}  // namespace

RecordFacts::RecordFacts(const inventory::Inventory& inv, const Tables& tables) : inv_(inv), tables_(tables) {
  live_.reserve(inv.vms.size());
  vmHost_.reserve(inv.vms.size());
  vmTools_.reserve(inv.vms.size());
  // VMs of one host tend to follow each other: they share the lookup.
  std::string_view lastHost;
  const inventory::Host* last = nullptr;
  for (const inventory::VM& vm : inv.vms) {
    if (!vm.isTemplate) live_.push_back(&vm);
    vmTools_.push_back(toolsState(vm));
    if (vmHost_.empty() || vm.host != lastHost) {
      last = tables.host(vm.host);
      lastHost = vm.host;
    }
    vmHost_.push_back(last);
  }

  hostMaxHW_.reserve(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) hostMaxHW_.push_back(maxHWVersion(h.version));

  // Hosts may share a name (a scan file can make thousands share the empty
  // one): each name's VMs are counted once, not once per host.
  NameMap<std::pair<int64_t, int64_t>> counted;
  counted.reserve(inv.hosts.size());
  hostVMs_.reserve(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) {
    auto [it, added] = counted.try_emplace(h.name);
    if (added) it->second = countVMs(tables.vmsByHost(h.name));
    hostVMs_.push_back(it->second);
  }
}

const inventory::Host* RecordFacts::hostOf(const inventory::VM& vm) const {
  size_t i = positionIn(inv_.vms, vm);
  return i < vmHost_.size() ? vmHost_[i] : tables_.host(vm.host);
}

ToolsStatus RecordFacts::toolsOf(const inventory::VM& vm) const {
  size_t i = positionIn(inv_.vms, vm);
  return i < vmTools_.size() ? vmTools_[i] : toolsState(vm);
}

int64_t RecordFacts::maxHWOf(const inventory::Host& h) const {
  size_t i = positionIn(inv_.hosts, h);
  return i < hostMaxHW_.size() ? hostMaxHW_[i] : maxHWVersion(h.version);
}

std::pair<int64_t, int64_t> RecordFacts::hostVMCounts(const inventory::Host& h) const {
  size_t i = positionIn(inv_.hosts, h);
  return i < hostVMs_.size() ? hostVMs_[i] : countVMs(tables_.vmsByHost(h.name));
}

// ---- ClusterGroups -----------------------------------------------------------

size_t ClusterKeyHash::operator()(const ClusterKey& k) const {
  size_t h = std::hash<std::string>()(k.origin);
  return h ^ (std::hash<std::string>()(k.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

ClusterKey hostClusterKey(const inventory::Host& host) {
  if (!host.clusterMoRef.empty()) return {host.origin, "ref:" + host.clusterMoRef};
  return {host.origin, host.cluster};
}

std::string_view ClusterGroup::name() const { return cluster ? std::string_view(cluster->name) : kStandalone; }

namespace {

// The live VMs under one host name of one origin ({origin, name} -> VMs,
// and vCPUs and memory of those powered on), summed once for every group
// that has a host of that name: a scan file can give thousands of hosts
// one name.
using HostSums = std::unordered_map<ClusterKey, std::array<int64_t, 3>, ClusterKeyHash>;

// The summed figures of the group with that key over its hosts and
// datastores, which it takes.
ClusterTotals sumGroup(const ClusterKey& key, std::vector<const inventory::Host*> hosts,
                       std::vector<const inventory::Datastore*> datastores, const Tables& tables, HostSums& sums) {
  ClusterTotals t;
  std::unordered_set<std::string_view> names;
  std::vector<std::string_view> order;
  for (const inventory::Host* h : hosts) {
    if (names.insert(h->name).second) order.push_back(h->name);
    addTo(t.cores, h->cpuCores);
    addTo(t.memBytes, h->memoryBytes);
    addTo(t.cpuUsed, h->cpuUsageMHz);
    addTo(t.cpuCap, h->TotalCPUMHz());
    addTo(t.memUsedMB, h->memUsageMB);
  }
  // Groups may share host names, so each name's VMs are summed once.
  for (std::string_view name : order) {
    auto [summed, first] = sums.try_emplace(ClusterKey{key.origin, std::string(name)});
    auto& [vms, vcpu, vramMB] = summed->second;
    if (first)
      for (const inventory::VM* vm : tables.vmsByHost(name)) {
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
  for (const inventory::Datastore* ds : datastores) {
    addTo(t.dsCap, ds->capacityBytes);
    addTo(t.dsUsed, minus(ds->capacityBytes, ds->freeBytes));
    addTo(t.provisioned, ds->ProvisionedBytes());
  }
  t.hosts = std::move(hosts);
  t.datastores = std::move(datastores);
  return t;
}

}  // namespace

ClusterGroups::ClusterGroups(const inventory::Inventory& inv, const Tables& tables) : inv_(inv) {
  for (const inventory::Host& h : inv.hosts)
    if (!h.clusterMoRef.empty()) clusterRefs_.insert(h.origin);

  // The first host of each (origin, name) pair decides under which cluster
  // group the datastores that name the host are listed.
  ByCluster<inventory::Host> hostsByCl;
  ByCluster<inventory::Datastore> dsByCl;
  NameMap<NameMap<std::vector<const inventory::Datastore*>*>> hostDS;
  for (const inventory::Host& h : inv.hosts) {
    auto [it, added] = hostsByCl.try_emplace(hostClusterKey(h));
    it->second.push_back(&h);
    auto [named, first] = hostDS[h.origin].try_emplace(h.name);
    if (first) named->second = &dsByCl[it->first];
  }

  // Datastores of one cluster tend to follow each other with the same host
  // list; such a datastore goes to the groups the previous one went to.
  const inventory::Datastore* prev = nullptr;
  std::vector<std::vector<const inventory::Datastore*>*> groups;
  for (const inventory::Datastore& ds : inv.datastores) {
    if (!prev || ds.origin != prev->origin || ds.hosts != prev->hosts) {
      groups.clear();
      if (auto origin = hostDS.find(ds.origin); origin != hostDS.end())
        for (const inventory::Str& name : ds.hosts)
          if (auto it = origin->second.find(name); it != origin->second.end()) groups.push_back(it->second);
      prev = &ds;
    }
    for (auto* list : groups)
      // Datastores are walked in order, so this one can only be the last entry.
      if (list->empty() || list->back() != &ds) list->push_back(&ds);
  }

  // Clusters that share a key (equal names without morefs) share one entry,
  // so each group's members are handed over once.
  HostSums sums;
  for (const ClusterGroup& g : clusterGroups()) {
    if (totals_.contains(g.key)) continue;
    auto hosts = hostsByCl.find(g.key);
    auto datastores = dsByCl.find(g.key);
    totals_.emplace(
        g.key,
        sumGroup(
            g.key, hosts == hostsByCl.end() ? std::vector<const inventory::Host*>{} : std::move(hosts->second),
            datastores == dsByCl.end() ? std::vector<const inventory::Datastore*>{} : std::move(datastores->second),
            tables, sums));
  }
}

ClusterKey ClusterGroups::clusterKeyOf(const inventory::Cluster& c) const {
  if (!c.moRef.empty() && clusterRefs_.contains(c.origin)) return {c.origin, "ref:" + c.moRef};
  return {c.origin, c.name};
}

std::vector<ClusterGroup> ClusterGroups::clusterGroups() const {
  std::vector<ClusterGroup> out;
  out.reserve(inv_.clusters.size() + 1);
  for (const inventory::Cluster& c : inv_.clusters) out.push_back({clusterKeyOf(c), &c});
  std::unordered_set<std::string_view> origins;
  for (const inventory::Host& h : inv_.hosts)
    if (h.cluster.empty() && origins.insert(h.origin).second) out.push_back({{h.origin, ""}, nullptr});
  return out;
}

const ClusterTotals& ClusterGroups::totals(const ClusterKey& key) const {
  static const ClusterTotals none;
  auto it = totals_.find(key);
  return it == totals_.end() ? none : it->second;
}

// ---- Index -------------------------------------------------------------------

Index::Index(std::shared_ptr<const inventory::Inventory> inventory, base::Time at)
    : hold_(std::move(inventory)), now_(at), tables_(*hold_), facts_(*hold_, tables_), clusters_(*hold_, tables_) {}

std::shared_ptr<Index> newIndexWithoutFindings(std::shared_ptr<const inventory::Inventory> inventory, base::Time now) {
  return std::make_shared<Index>(std::move(inventory), now);
}

std::shared_ptr<Index> newIndex(std::shared_ptr<const inventory::Inventory> inventory, base::Time now) {
  auto ix = newIndexWithoutFindings(std::move(inventory), now);
  ix->setFindings(runRules(*ix));
  return ix;
}

}  // namespace report

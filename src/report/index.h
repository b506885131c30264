// The report index: lookup tables over one inventory that every view, rule
// and detail panel reads, the cluster grouping with its summed totals, and
// the classifiers several views and rules share.
//
// The index is built once per Build and lives as long as the report: the
// report and each of its views hold it through shared ownership, so a row's
// detail function may capture the index and references to inventory
// records, e.g.
//     row.detail = [&ix, &vm] { return focus(ix.vmDetail(vm), "CPU"); };
// (two pointers fit std::function's inline storage, so no allocation).
//
// Threads: the index is made in two explicit stages. The constructor makes
// the tables and every cluster group's totals; the findings (runRules) are
// handed over once with setFindings, by newIndex, or by a build that runs
// the rules beside the views that do not read the findings and starts the
// ones that do afterwards. From then on the index is read-only:
// the views and the overview may be made on several threads, and any number
// of request threads run detail functions at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/report.h"

namespace report {

// The identity of a cluster group, so that equally named clusters of
// different vCenters (or datacenters) stay apart.
struct clusterKey {
  std::string origin;
  std::string id;  // "ref:" + cluster moref, else the cluster name; "" outside any cluster
  bool operator==(const clusterKey&) const = default;
};
struct clusterKeyHash {
  size_t operator()(const clusterKey& k) const;
};

clusterKey hostClusterKey(const inventory::Host& host);

// One group for cluster-level figures; no cluster for the hosts of one
// origin that are outside any cluster.
struct clusterGroup {
  clusterKey key;
  const inventory::Cluster* cluster = nullptr;
  // The cluster's name, or "(standalone hosts)".
  std::string_view name() const;
};

// Summed figures of one cluster group. vms counts non-template VMs; vcpu and
// vramMB count powered-on VMs only.
struct clusterTotals {
  int64_t vms = 0;
  int64_t vcpu = 0;
  int64_t cores = 0;
  int64_t vramMB = 0;
  int64_t memBytes = 0;
  int64_t provisioned = 0;
  int64_t dsCap = 0;
  int64_t dsUsed = 0;
  int64_t cpuUsed = 0;  // MHz
  int64_t cpuCap = 0;   // MHz
  int64_t memUsedMB = 0;
  std::vector<const inventory::Datastore*> datastores;
};

// A hash table from names to values for the index's tables: open addressing
// over one array of slots, each holding a name's hash and a pointer to its
// entry. The names are views of strings that outlive the table (the
// inventory's). A lookup reads one slot and, when the hashes match, the
// entry and the name's bytes, where the standard node-based map first walks
// from a bucket through a chain of nodes; over an estate's tens of thousands
// of hosts and datastores each of those steps is a cache miss. Entries never
// move, so a reference into the table stays valid while it grows.
template <class V>
class nameMap {
 public:
  using key_type = std::string_view;
  using mapped_type = V;
  using value_type = std::pair<const std::string_view, V>;
  using const_iterator = const value_type*;
  using iterator = value_type*;

  nameMap() = default;
  // Moving keeps the entries where they are; a copy's slots would point
  // into the original.
  nameMap(nameMap&&) = default;
  nameMap& operator=(nameMap&&) = default;
  nameMap(const nameMap&) = delete;
  nameMap& operator=(const nameMap&) = delete;

  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(n * 2);
  }
  size_t size() const { return entries_.size(); }

  // The entry of key, added with a value-initialised V when absent.
  std::pair<iterator, bool> try_emplace(std::string_view key) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    size_t h = std::hash<std::string_view>()(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (!s.entry) {
        s = slot{h, &entries_.emplace_back(key, V{})};
        return {s.entry, true};
      }
      if (s.hash == h && s.entry->first == key) return {s.entry, false};
    }
  }
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // The entry of key, or end().
  const_iterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    size_t h = std::hash<std::string_view>()(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (!s.entry) return end();
      if (s.hash == h && s.entry->first == key) return s.entry;
    }
  }
  const_iterator end() const { return nullptr; }
  bool contains(std::string_view key) const { return find(key) != end(); }

 private:
  struct slot {
    size_t hash = 0;
    value_type* entry = nullptr;  // none: the slot is free
  };

  // At least n slots, a power of two, so that the mask picks a slot.
  void rehash(size_t n) {
    size_t size = 16;
    while (size < n) size *= 2;
    std::vector<slot> old = std::exchange(slots_, std::vector<slot>(size));
    mask_ = size - 1;
    for (const slot& s : old)
      if (s.entry) {
        size_t i = s.hash & mask_;
        while (slots_[i].entry) i = (i + 1) & mask_;
        slots_[i] = s;
      }
  }

  std::vector<slot> slots_;
  size_t mask_ = 0;
  std::deque<value_type> entries_;  // in order of insertion; a deque never moves them
};

template <class T>
using byName = nameMap<std::vector<const T*>>;

// The VMware Tools state of a VM as the views, rules and dashboard show it
// (toolsState, in classify.cc).
struct toolsStatus {
  std::string_view text;
  Tone tone = Tone::none;
};
template <class T>
using byCluster = std::unordered_map<clusterKey, std::vector<const T*>, clusterKeyHash>;

// The list a table holds under key, or an empty list.
template <class Map, class Key>
const typename Map::mapped_type& lookup(const Map& m, const Key& key) {
  static const typename Map::mapped_type none{};
  auto it = m.find(key);
  return it == m.end() ? none : it->second;
}

class index {
 public:
  // Use newIndex: the index must not move once rows point at it.
  index(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);
  index(const index&) = delete;
  index& operator=(const index&) = delete;

 private:
  std::shared_ptr<const inventory::Inventory> hold_;

 public:
  const inventory::Inventory& inv;
  const base::Time now;

  // Tables (keys point into the inventory's own strings).
  nameMap<const inventory::Host*> hosts;  // later duplicate wins
  byName<inventory::VM> vmsByHost;   // templates included, inventory order
  byName<inventory::VM> vmsByPool;   // by the VM's resource-pool field
  byName<inventory::VM> vmsByDS;     // home datastore and disk datastores, once per VM
  byName<inventory::VM> vmsByNet;    // NIC networks, once per VM
  byCluster<inventory::Host> hostsByCl;
  byName<inventory::DatastoreFile> filesByDS;
  byName<inventory::DVPortGroup> pgsBySw;
  byCluster<inventory::Datastore> dsByCl;  // datastores mounted by a host of the group
  std::unordered_set<std::string_view> clusterRefs;  // origins whose hosts record cluster morefs

  // ---- lookups and groups (index.cc) ----

  // The host with that name, or nullptr.
  const inventory::Host* host(std::string_view name) const;
  // host(vm.host) for a VM of this inventory, without a lookup.
  const inventory::Host* hostOf(const inventory::VM& vm) const;
  // toolsState(vm) for a VM of this inventory, worked out once per VM.
  toolsStatus toolsOf(const inventory::VM& vm) const;
  // maxHWVersion(host.version) for a host of this inventory, worked out once
  // per host.
  int64_t maxHWOf(const inventory::Host& host) const;
  clusterKey clusterKeyOf(const inventory::Cluster& cluster) const;
  // The inventory's clusters in order, then one standalone group per origin
  // with hosts outside any cluster (in order of first appearance).
  std::vector<clusterGroup> clusterGroups() const;
  // The totals of a cluster group, made with the index; the reference stays
  // valid as long as the index. A key that is no group's has empty totals.
  const clusterTotals& totals(const clusterKey& key) const;
  // The VMs that are not templates, in inventory order.
  const std::vector<const inventory::VM*>& liveVMs() const { return live_; }
  // (VMs, templates) registered under the host's name.
  std::pair<int64_t, int64_t> hostVMCounts(const inventory::Host& host) const;

  // ---- findings ----

  // Every rule's findings, worst first, as handed over by setFindings.
  const std::vector<Finding>& findings() const { return fs_; }
  // The build's findings stage: once, from runRules(*this), before anything
  // reads findings().
  void setFindings(std::vector<Finding> fs) { fs_ = std::move(fs); }

  // ---- overview (overview.cc) ----

  Overview overview() const;
  Dashboard dashboard(const std::vector<Finding>& fs) const;

  // ---- row details (detail.cc) ----

  std::vector<Section> vmDetail(const inventory::VM& vm) const;          // ten sections
  std::vector<Section> hostDetail(const inventory::Host& host) const;    // eight sections
  std::vector<Section> datastoreDetail(const inventory::Datastore& ds) const;  // five sections
  Section vmDisksSection(const inventory::VM& vm) const;
  Section vmSnapshotsSection(const inventory::VM& vm) const;

 private:
  std::vector<const inventory::VM*> live_;
  std::vector<const inventory::Host*> vmHost_;  // by position in inv.vms
  std::vector<toolsStatus> vmTools_;            // by position in inv.vms
  std::vector<int64_t> hostMaxHW_;              // by position in inv.hosts
  // The live VMs under one host name of one origin ({origin, name} -> VMs,
  // and vCPUs and memory of those powered on), summed once for every group
  // that has a host of that name: a scan file can give thousands of hosts
  // one name.
  using hostSums = std::unordered_map<clusterKey, std::array<int64_t, 3>, clusterKeyHash>;
  // The summed figures of the group with that key.
  clusterTotals sumGroup(const clusterKey& key, hostSums& sums) const;

  std::vector<std::pair<int64_t, int64_t>> hostVMs_;  // hostVMCounts, by position in inv.hosts
  std::vector<Finding> fs_;
  std::unordered_map<clusterKey, clusterTotals, clusterKeyHash> tot_;  // every cluster group's
};

// Builds the index over an inventory it keeps alive, findings included.
std::shared_ptr<index> newIndex(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);
// The same without the findings yet, for a build that runs the rules beside
// the views that read neither them nor the totals.
std::shared_ptr<index> newIndexWithoutFindings(std::shared_ptr<const inventory::Inventory> inventory,
                                               base::Time now);

// ---- findings (rules.cc) ----

// Every rule's findings over the index's tables and totals, worst first.
std::vector<Finding> runRules(const index& ix);

// ---- row details that need no index (detail.cc) ----

std::vector<Section> fileDetail(const inventory::DatastoreFile& file);
Section vmNICsSection(const inventory::VM& vm);
Section vmPartitionsSection(const inventory::VM& vm);
Section vmMediaSection(const inventory::VM& vm);
// Moves the first section after the first one titled title to the front,
// keeping the others in order; unchanged when there is none.
std::vector<Section> focus(std::vector<Section> sections, std::string_view title);
// "RDM (<mode>)" for a raw device mapping, else the disk mode (views_storage.cc).
std::string diskMode(const inventory::Disk& disk);

// ---- shared classifiers (classify.cc) ----

// The VMware Tools state of a VM, first matching case wins.
toolsStatus toolsState(const inventory::VM& vm);
// The number before the first ".", 0 when it is not one.
int64_t esxiMajor(std::string_view version);
// Whether hosts of that ESXi version are out of general support (the
// "esxi-eos" rule's test).
bool unsupportedESXi(std::string_view version);
// The newest virtual hardware version a host of that ESXi version runs, 0 unknown.
int64_t maxHWVersion(std::string_view version);
// "vmx-19" and "19" give 19; 0 when not a number.
int64_t hwNumber(std::string_view hwVersion);
Tone licenseExpiryTone(const base::Time& now, const base::Time& expires);
// A view's label, or id itself when it names no view.
std::string_view viewLabel(std::string_view id);
// The sentence that marks the file-scan views incomplete; "" when every
// datastore's files were listed.
std::string filesPartial(const inventory::Inventory& inv);

// "crit" 0, "warn" 1, anything else 2.
int severityRank(Tone t);
// "Critical", "Warning", "Info".
std::string_view severityLabel(Tone t);

// ---- the health view, attention list and findings by area (health.cc) ----

std::vector<Row> healthRows(const std::vector<Finding>& fs);
std::vector<Attention> attention(const std::vector<Finding>& fs);
std::vector<Bar> findingAreas(const std::vector<Finding>& fs);

}  // namespace report

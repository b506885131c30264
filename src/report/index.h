// The report index: what every view, rule, detail panel and the overview
// read besides the inventory itself, made once per Build. It has three
// parts, each made in one pass over the inventory and read-only after:
//   Tables        records by name (hosts; VMs by host, pool, datastore and
//                 network; files by datastore; port groups by switch);
//   RecordFacts   what is worked out once per record (a VM's host and Tools
//                 state, a host's newest hardware version and VM counts) and
//                 the list of VMs that are not templates;
//   ClusterGroups the cluster grouping with every group's summed totals;
// and the findings, handed over once by the build.
//
// The index lives as long as the report: the report and each of its views
// hold it through shared ownership, so a row's detail function may capture
// the index and references to inventory records, e.g.
//     row.detail = [&ix, &vm] { return focus(vmDetail(ix, vm), "CPU"); };
// (two pointers fit std::function's inline storage, so no allocation).
//
// Threads: the constructor makes the parts; the findings (runRules) are
// handed over once with setFindings, by newIndex, or by a build that runs
// the rules beside the views that do not read the findings and starts the
// ones that do afterwards. From then on the index is read-only: the views
// and the overview may be made on several threads, and any number of
// request threads run detail functions at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/classify.h"
#include "report/name_map.h"
#include "report/report.h"

namespace report {

// A list of records of one inventory, in inventory order.
template <class T>
using Records = std::span<const T* const>;

// ---- tables by name ----------------------------------------------------------

// Records by name. The names are the inventory's own strings; a name no
// record has gives nullptr or an empty list.
class Tables {
 public:
  explicit Tables(const inventory::Inventory& inv);
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // The host with that name (a later duplicate wins), or nullptr.
  const inventory::Host* host(std::string_view name) const;
  // The VMs whose host field is name, templates included.
  Records<inventory::VM> vmsByHost(std::string_view name) const;
  // The VMs whose resource-pool field is path.
  Records<inventory::VM> vmsByPool(std::string_view path) const;
  // The VMs with their home datastore or a disk there, once per VM.
  Records<inventory::VM> vmsByDS(std::string_view datastore) const;
  // The VMs with a NIC on that network, once per VM.
  Records<inventory::VM> vmsByNet(std::string_view network) const;
  Records<inventory::DatastoreFile> filesByDS(std::string_view datastore) const;
  // The distributed port groups of that switch.
  Records<inventory::DVPortGroup> pgsBySw(std::string_view switchName) const;

 private:
  template <class T>
  using ByName = NameMap<std::vector<const T*>>;

  NameMap<const inventory::Host*> hosts_;
  ByName<inventory::VM> vmsByHost_, vmsByPool_, vmsByDS_, vmsByNet_;
  ByName<inventory::DatastoreFile> filesByDS_;
  ByName<inventory::DVPortGroup> pgsBySw_;
};

// ---- facts worked out once per record ---------------------------------------

// Per-record figures that views, rules and the overview each need, worked
// out once. A record of another inventory is worked out on the spot.
class RecordFacts {
 public:
  RecordFacts(const inventory::Inventory& inv, const Tables& tables);
  RecordFacts(const RecordFacts&) = delete;
  RecordFacts& operator=(const RecordFacts&) = delete;

  // The VMs that are not templates, in inventory order.
  Records<inventory::VM> liveVMs() const { return live_; }
  // The host named by the VM's host field, or nullptr.
  const inventory::Host* hostOf(const inventory::VM& vm) const;
  // toolsState(vm).
  ToolsStatus toolsOf(const inventory::VM& vm) const;
  // maxHWVersion(host.version).
  int64_t maxHWOf(const inventory::Host& host) const;
  // (VMs, templates) registered under the host's name.
  std::pair<int64_t, int64_t> hostVMCounts(const inventory::Host& host) const;

 private:
  const inventory::Inventory& inv_;
  const Tables& tables_;
  std::vector<const inventory::VM*> live_;
  std::vector<const inventory::Host*> vmHost_;        // by position in inv.vms
  std::vector<ToolsStatus> vmTools_;                  // by position in inv.vms
  std::vector<int64_t> hostMaxHW_;                    // by position in inv.hosts
  std::vector<std::pair<int64_t, int64_t>> hostVMs_;  // by position in inv.hosts
};

// ---- cluster groups ---------------------------------------------------------

// The identity of a cluster group, so that equally named clusters of
// different vCenters (or datacenters) stay apart.
struct ClusterKey {
  std::string origin;
  std::string id;  // "ref:" + cluster moref, else the cluster name; "" outside any cluster
  bool operator==(const ClusterKey&) const = default;
};
struct ClusterKeyHash {
  size_t operator()(const ClusterKey& k) const;
};

ClusterKey hostClusterKey(const inventory::Host& host);

// One group for cluster-level figures; no cluster for the hosts of one
// origin that are outside any cluster.
struct ClusterGroup {
  ClusterKey key;
  const inventory::Cluster* cluster = nullptr;
  // The cluster's name, or "(standalone hosts)".
  std::string_view name() const;
};

// The members and summed figures of one cluster group. vms counts
// non-template VMs; vcpu and vramMB count powered-on VMs only.
struct ClusterTotals {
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
  std::vector<const inventory::Host*> hosts;  // in inventory order
  // Mounted by a host of the group, each once, in inventory order.
  std::vector<const inventory::Datastore*> datastores;
};

// The cluster grouping and every group's totals.
class ClusterGroups {
 public:
  ClusterGroups(const inventory::Inventory& inv, const Tables& tables);
  ClusterGroups(const ClusterGroups&) = delete;
  ClusterGroups& operator=(const ClusterGroups&) = delete;

  ClusterKey clusterKeyOf(const inventory::Cluster& cluster) const;
  // The inventory's clusters in order, then one standalone group per origin
  // with hosts outside any cluster (in order of first appearance).
  std::vector<ClusterGroup> clusterGroups() const;
  // The totals of a cluster group; the reference stays valid as long as the
  // index. A key that is no group's has empty totals.
  const ClusterTotals& totals(const ClusterKey& key) const;

 private:
  const inventory::Inventory& inv_;
  std::unordered_set<std::string_view> clusterRefs_;                      // origins whose hosts record cluster morefs
  std::unordered_map<ClusterKey, ClusterTotals, ClusterKeyHash> totals_;  // every cluster group's
};

// ---- the index --------------------------------------------------------------

class Index {
 public:
  // Use newIndex: the index must not move once rows point at it.
  Index(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const inventory::Inventory& inv() const { return *hold_; }
  // The reference time of every age and expiry.
  const base::Time& now() const { return now_; }
  const Tables& tables() const { return tables_; }
  const RecordFacts& facts() const { return facts_; }
  const ClusterGroups& clusters() const { return clusters_; }

  // Every rule's findings, worst first, as handed over by setFindings.
  const std::vector<Finding>& findings() const { return findings_; }
  // The build's findings stage: once, from runRules(*this), before anything
  // reads findings().
  void setFindings(std::vector<Finding> findings) { findings_ = std::move(findings); }

 private:
  std::shared_ptr<const inventory::Inventory> hold_;
  base::Time now_;
  Tables tables_;
  RecordFacts facts_;
  ClusterGroups clusters_;
  std::vector<Finding> findings_;
};

// Builds the index over an inventory it keeps alive, findings included.
std::shared_ptr<Index> newIndex(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);
// The same without the findings yet, for a build that runs the rules beside
// the views that read neither them nor the totals.
std::shared_ptr<Index> newIndexWithoutFindings(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);

}  // namespace report

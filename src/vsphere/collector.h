// The collection's shared state: the lookup tables one step builds for a
// later one, the two ways of reading objects through the container view, and
// one function per collection step (each in its own file).
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "inventory/inventory.h"
#include "vsphere/session.h"
#include "vsphere/xml.h"

namespace vsphere {

// One object of a property result: its reference and the requested
// properties by path (absent when unset).
struct ObjectContent {
  MoRef obj;
  std::vector<std::pair<std::string, Node>> props;
  const Node* prop(std::string_view path) const;
};

// Converts one "objects" element; a property the server could not read
// (missingSet with a fault) fails the conversion with that fault.
base::Result<ObjectContent> toObjectContent(Node&& n);

// Property paths of one managed object type.
struct PropertySpec {
  std::string_view type;
  std::vector<std::string_view> paths;
};

struct Entity {
  std::string name;
  std::string typ;
  MoRef parent;
};

struct DsBrowse {
  std::string name;
  std::string kind;
  MoRef browser;
};

// Adds a view to notCollected (once) with its reason.
void markNotCollected(inventory::Inventory& inv, std::string_view view, std::string_view reason);
// The sentence shown for a view an optional step could not fill.
std::string skipReason(const base::Error& err, std::string_view privilege);

// Shares text: the level, or "custom (N)"; "" without shares.
std::string sharesText(const Node* allocation);
// "[ds1] a/b.vmx" -> "ds1"; "" when the path has no brackets.
std::string dsFromPath(std::string_view path);
// The slash-path parent folder ("." when there is none).
std::string parentDir(std::string_view path);

// Formats and tables of the step files, exposed for tests.
std::string wwn(int64_t n);
std::string vlanString(const Node* spec);
std::string serviceLabel(std::string_view nicType);
std::string datastoreType(std::string_view raw);
inventory::List<inventory::HBA> hbas(const Node* adapters);
inventory::List<inventory::Snapshot> snapshots(const Node* info, const Node* layout);
// A controller's name ("SCSI 0") and type text ("PVSCSI"); both "" for others.
std::pair<std::string, std::string> controllerName(const Node* device, int64_t bus);
std::string maskedKey(std::string_view key);
// File class of a datastore browser entry; "" for entries that are not listed.
std::string fileType(const Node* fileInfo);
bool hiddenDir(std::string_view folder);
// An error text for an unlisted datastore's reason: more than 300
// characters are cut to 299 and an ellipsis.
std::string cutReason(std::string_view text);
// A duration for the log, rounded to the unit (halves away from zero).
base::Duration roundDuration(base::Duration d, base::Duration unit);

struct Collector {
  Session* session = nullptr;
  Client* client = nullptr;
  MoRef view;
  MoRef rootFolder;
  base::Logger log;
  int pageSize = 500;
  std::chrono::milliseconds dsLimit = std::chrono::minutes(5);
  inventory::Inventory inv;

  std::unordered_map<std::string, Entity> entities;
  std::unordered_map<std::string, std::string> clusters;     // host id -> cluster name
  std::unordered_map<std::string, std::string> clusterRefs;  // host id -> cluster id
  std::unordered_map<std::string, std::string> dsNames;
  std::unordered_map<std::string, std::string> lunDS;
  std::unordered_map<std::string, std::string> dvsNames;
  std::vector<std::string> dvsIds;  // id of each DVSwitch record, in order
  std::unordered_map<std::string, std::string> dvpgName;
  std::unordered_map<std::string, std::string> pools;
  std::vector<DsBrowse> browse;
  std::set<std::string> referenced;
  std::set<std::string> ownedDirs;

  // Steps.
  base::Status collectEntities(const base::Context& ctx);
  base::Status collectClusters(const base::Context& ctx);
  base::Status collectDatastores(const base::Context& ctx);
  base::Status collectDVS(const base::Context& ctx);
  base::Status collectDVPortGroups(const base::Context& ctx);
  base::Status collectHosts(const base::Context& ctx);
  base::Status collectPools(const base::Context& ctx);
  base::Status collectVMs(const base::Context& ctx);
  base::Status collectLicenses(const base::Context& ctx);

  // Reading.
  using Page = std::vector<ObjectContent>;
  // Everything the specs select through the view, all pages together.
  base::Result<Page> retrieveAll(const base::Context& ctx, const std::vector<PropertySpec>& specs);
  // The properties of one object read directly (not through the view).
  base::Result<Page> retrieveObject(const base::Context& ctx, const MoRef& obj, const PropertySpec& spec);
  // Pages of at most the page size; the handler sees each page once, and the
  // page is dropped before the next one is asked for.
  base::Status retrievePages(const base::Context& ctx, const PropertySpec& spec,
                             const std::function<base::Status(Page&)>& handler);
  void cancelRetrieve(const base::Context& ctx, const std::string& token);
  base::Result<Page> retrieveWhole(const base::Context& ctx, const std::string& request);

  std::string folderPath(const MoRef& ref) const;
  std::string entityName(const MoRef& ref) const;

  // VM step helpers (collect_vms.cc).
  inventory::VM vm(const ObjectContent& o);
  void devices(inventory::VM& v, const std::vector<const Node*>& deviceList, const Node* guestNet);
  inventory::Disk disk(const Node* d, const std::string& label,
                       const std::unordered_map<int64_t, std::pair<std::string, std::string>>& controllers);
  void claimDir(std::string_view path);

  // Host step helpers (collect_hosts.cc).
  inventory::Host host(const ObjectContent& o);
  void hostNetwork(inventory::Host& h, const Node* net, const Node* vnicManager);
  inventory::List<inventory::Multipath> multipaths(const Node* storage);

  // File scan (filescan.cc).
  base::Result<std::pair<std::vector<inventory::DatastoreFile>, std::vector<inventory::UnlistedDatastore>>>
  collectFiles(const base::Context& ctx);
  base::Result<std::vector<inventory::DatastoreFile>> listDatastore(const base::Context& ctx, const DsBrowse& ds);
  bool inUse(const std::string& ds, const std::string& path) const;
};

}  // namespace vsphere

// Step "datastores": capacity and type of every datastore, and the tables
// later steps need: names by id, LUN to datastore, datastores to browse.
#include <algorithm>
#include <array>

#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Turns each datastore object into an inventory record and fills three shared tables in the same
// pass: lunDS, dsNames and browse. The type label starts from the summary's raw type through
// datastoreType, and VMFS details replace it when present. Host names come from entityName, so
// collectEntities has to run first, and Collector::multipaths later reads lunDS.
struct Label {
  std::string_view raw, label;
};
constexpr std::array<Label, 5> kDatastoreTypes{{
    {"NFS", "NFS 3"},
    {"NFS41", "NFS 4.1"},
    {"vsan", "vSAN"},
    {"VVOL", "vVols"},
    {"PMEM", "PMem"},
}};

}  // namespace

std::string datastoreType(std::string_view raw) {
  for (const auto& l : kDatastoreTypes)
    if (l.raw == raw) return std::string(l.label);
  // A raw type without a table entry passes through unchanged, while "NFS41" becomes "NFS 4.1".
  return std::string(raw);
}

base::Status Collector::collectDatastores(const base::Context& ctx) {
  auto page = retrieveAll(ctx, {{"Datastore", {"name", "summary", "info", "host", "vm", "browser"}}});
  if (!page) return base::fail(page.error());
  for (const auto& o : *page) {
    inventory::Datastore d;
    d.name = str(o.prop("name"));
    d.moRef = o.obj.value;
    const Node* s = o.prop("summary");
    const std::string& rawType = str(s, "type");
    d.url = str(s, "url");
    d.capacityBytes = i64(s, "capacity");
    d.freeBytes = i64(s, "freeSpace");
    d.uncommittedBytes = i64(s, "uncommitted");
    d.accessible = boolean(s, "accessible");
    d.maintenanceMode = str(s, "maintenanceMode");
    d.type = datastoreType(rawType);
    if (const Node* vms = o.prop("vm")) d.vmCount = static_cast<int64_t>(vms->children.size());
    if (const Node* info = o.prop("info"); isType(info, "VmfsDatastoreInfo")) {
      if (const Node* vmfs = info->child("vmfs")) {
        // Replaces the label taken from the summary, so majorVersion 6 gives "VMFS 6".
        d.type = "VMFS " + std::to_string(i64(vmfs, "majorVersion"));
        for (const Node* ext : vmfs->all("extent")) {
          const std::string& disk = str(ext, "diskName");
          d.extents.push_back(disk);
          lunDS[disk] = d.name;
        }
      }
    }
    if (const Node* mounts = o.prop("host")) {
      // A mount whose host is not in the entities table still adds an empty name, which sorts to
      // the front.
      for (const Node* m : mounts->all()) d.hosts.push_back(entityName(moRef(m, "key")));
      std::sort(d.hosts.begin(), d.hosts.end());
    }
    dsNames[o.obj.value] = d.name;
    // Keeps the raw type, not the label, and must read d before the push below moves it.
    if (d.accessible) browse.push_back(DsBrowse{d.name, rawType, moRef(o.prop("browser"))});
    inv.datastores.push_back(std::move(d));
  }
  return {};
}

}  // namespace vsphere

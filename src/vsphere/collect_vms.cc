// Step "virtual machines": every VM and template with its disks, adapters,
// guest partitions, snapshot tree and media, read in pages; also records
// which datastore files and folders belong to VMs for the orphan search.
#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Reads VMs page by page and turns each object into one inventory record. vm() fills the plain
// fields, passes the hardware list to devices(), which calls disk() for virtual disks, and has
// snapshots() size the snapshot tree from the file layout. The name tables for clusters, pools,
// datastores and port groups are only read here, so the steps that fill them come first. In the
// other direction, referenced and ownedDirs collect the files and folders that VMs use, and the
// file scan's inUse() consults them later.
constexpr std::string_view kVMPaths[] = {
    "name",
    "parent",
    "resourcePool",
    "config.uuid",
    "config.instanceUuid",
    "config.template",
    "config.files.vmPathName",
    "config.annotation",
    "config.guestId",
    "config.guestFullName",
    "config.firmware",
    "config.version",
    "config.changeTrackingEnabled",
    "config.modified",
    "config.hardware",
    "config.cpuHotAddEnabled",
    "config.memoryHotAddEnabled",
    "config.cpuAllocation",
    "config.memoryAllocation",
    "config.tools.toolsUpgradePolicy",
    "runtime.powerState",
    "runtime.connectionState",
    "runtime.bootTime",
    "runtime.host",
    "guest.guestFullName",
    "guest.hostName",
    "guest.ipAddress",
    "guest.toolsStatus",
    "guest.toolsVersionStatus2",
    "guest.toolsRunningStatus",
    "guest.toolsVersion",
    "guest.disk",
    "guest.net",
    "summary.quickStats.overallCpuUsage",
    "summary.quickStats.guestMemoryUsage",
    "summary.quickStats.balloonedMemory",
    "summary.quickStats.swappedMemory",
    "summary.storage",
    "summary.config.vmPathName",
    "snapshot",
    "layoutEx",
};

// Maps a server type name to its display texts; adapters leave the last one empty.
struct Label {
  std::string_view raw, name, type;
};

constexpr std::array<Label, 7> kControllers{{
    {"VirtualIDEController", "IDE", "IDE"},
    {"ParaVirtualSCSIController", "SCSI", "PVSCSI"},
    {"VirtualBusLogicController", "SCSI", "BusLogic"},
    {"VirtualLsiLogicController", "SCSI", "LSI Logic"},
    {"VirtualLsiLogicSASController", "SCSI", "LSI Logic SAS"},
    {"VirtualNVMEController", "NVMe", "NVMe"},
    {"VirtualAHCIController", "SATA", "SATA"},
}};

constexpr std::array<Label, 8> kAdapters{{
    {"VirtualVmxnet3", "VMXNET3", ""},
    {"VirtualVmxnet2", "VMXNET2", ""},
    {"VirtualVmxnet", "VMXNET", ""},
    {"VirtualE1000e", "E1000E", ""},
    {"VirtualE1000", "E1000", ""},
    {"VirtualPCNet32", "PCNet32", ""},
    {"VirtualSriovEthernetCard", "SR-IOV", ""},
    {"VirtualVmxnet3Vrdma", "PVRDMA", ""},
}};

// The busNumber test also catches controllers whose type name has another ending. Those missing
// from kControllers still get an entry in devices(), with empty names.
bool isController(const Node* d) { return base::endsWith(d->type, "Controller") || d->child("busNumber") != nullptr; }

// Judges by type name first, then by fields and backing, so a card type missing from kAdapters
// still becomes an adapter record; adapterType() then calls it "Other".
bool isEthernetCard(const Node* d) {
  for (const auto& a : kAdapters)
    if (a.raw == d->type) return true;
  if (d->child("macAddress") || d->child("addressType")) return true;
  const Node* b = d->child("backing");
  return b && base::startsWith(b->type, "VirtualEthernetCard");
}

std::string adapterType(const Node* d) {
  for (const auto& a : kAdapters)
    if (a.raw == d->type) return std::string(a.name);
  return "Other";
}

// Sums and products of sizes the server reports, held at the int64 bounds
// rather than overflowing on absurd values.
int64_t addSizes(int64_t a, int64_t b) {
  int64_t r;
  // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
  // which bound was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t kibToBytes(int64_t kib) {
  int64_t r;
  if (__builtin_mul_overflow(kib, int64_t{1024}, &r)) return kib > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// vCenter and ESXi send the Unix epoch as the modification time of a
// configuration never changed through them: no date at all, so unknown.
base::Time modifiedTime(const Node* n) {
  base::Time t = timeUTC(n);
  return t == base::Time::fromUnix(0) ? base::Time() : t;
}

using KeySets = std::unordered_map<int64_t, std::unordered_set<int64_t>>;

// Maps each disk key to the file keys of its whole chain, base file and deltas together.
KeySets diskChains(const Node* layout) {
  KeySets out;
  if (!layout) return out;
  for (const Node* d : layout->all("disk")) {
    // Creates the entry even for a disk without chain files, so addDelta() still knows the disk
    // and counts its later files as new.
    auto& keys = out[i64(d, "key")];
    for (const Node* c : d->all("chain"))
      for (const Node* k : c->all("fileKey")) keys.insert(i64(k));
  }
  return out;
}

// State for one walk over a snapshot tree: file sizes by file key, layouts by snapshot id, the
// VM's present layout and the id of the current snapshot. The layout pointers and out are borrowed
// and must outlive the walk.
struct SnapshotWalk {
  std::unordered_map<int64_t, int64_t> size;
  std::unordered_map<std::string, const Node*> layouts;
  const Node* fileLayout = nullptr;
  std::string current;
  inventory::List<inventory::Snapshot>* out = nullptr;

  // Collects the file keys that a later state's chains have and this snapshot's chains lack. With
  // disk 2000 at files {4, 5} in the snapshot and {4, 5, 9, 10} later, 9 and 10 are added.
  void addDelta(const KeySets& own, const Node* disks, std::unordered_set<int64_t>& delta) const {
    for (const Node* d : disks->all("disk")) {
      auto it = own.find(i64(d, "key"));
      // A disk the snapshot does not know was added afterwards, so its files are not charged to
      // the snapshot.
      if (it == own.end()) continue;
      for (const Node* c : d->all("chain"))
        for (const Node* k : c->all("fileKey"))
          if (!it->second.count(i64(k))) delta.insert(i64(k));
    }
  }

  // A key that is not in the file table counts as zero bytes.
  int64_t sizeOf(int64_t key) const {
    auto it = size.find(key);
    return it != size.end() ? it->second : 0;
  }

  // Appends each snapshot before its children, so the flat list keeps tree order and the parent
  // name links the levels. Root snapshots get an empty parent, and levels below depth 64 are left
  // out.
  void walk(const std::vector<const Node*>& list, const std::string& parent, int depth) {
    if (depth > 64) return;
    for (const Node* t : list) {
      inventory::Snapshot s;
      s.name = str(t, "name");
      s.description = str(t, "description");
      s.created = timeUTC(t, "createTime");
      s.quiesced = boolean(t, "quiesced");
      s.powerState = str(t, "state");
      s.parent = parent;
      const std::string& id = str(t, "snapshot");
      // The empty test keeps a snapshot without an id from matching when no current snapshot is
      // reported.
      s.current = !id.empty() && id == current;
      auto children = t->all("childSnapshotList");
      // Without a layout for this snapshot, its size and memory flag keep their defaults.
      if (auto it = layouts.find(id); it != layouts.end()) {
        const Node* own = it->second;
        KeySets ownKeys = diskChains(own);
        // A set, so a file found through several children is counted once.
        std::unordered_set<int64_t> delta;
        for (const Node* child : children) {
          auto cl = layouts.find(str(child, "snapshot"));
          if (cl != layouts.end()) addDelta(ownKeys, cl->second, delta);
        }
        // Growth since the current snapshot shows in the VM's live layout rather than in a child
        // snapshot, so that layout is compared as well. A leaf that is not current gets no delta
        // files.
        if (s.current && fileLayout) addDelta(ownKeys, fileLayout, delta);
        // -1 stands for a snapshot taken without memory; it adds no size and leaves the memory
        // flag false.
        int64_t memoryKey = own->child("memoryKey") ? i64(own, "memoryKey") : -1;
        // The size is the data file plus the delta files plus the memory file. For example, a data
        // file of 28000 bytes, deltas of 500 and 1000000 and no memory give 1028500.
        s.sizeBytes = sizeOf(i64(own, "dataKey"));
        for (int64_t k : delta) s.sizeBytes = addSizes(s.sizeBytes, sizeOf(k));
        if (memoryKey >= 0) s.sizeBytes = addSizes(s.sizeBytes, sizeOf(memoryKey));
        s.memory = memoryKey >= 0;
      }
      out->push_back(std::move(s));
      // The name is read from t again because s has just been moved from.
      walk(children, str(t, "name"), depth + 1);
    }
  }
};

}  // namespace

std::pair<std::string, std::string> controllerName(const Node* device, int64_t bus) {
  for (const auto& c : kControllers)
    if (c.raw == device->type) return {std::string(c.name) + " " + std::to_string(bus), std::string(c.type)};
  return {};
}

// Without snapshot info the list is returned without being marked as created; with info it is
// marked even if the tree turns out empty. A missing layout still yields the tree, only without
// sizes.
inventory::List<inventory::Snapshot> snapshots(const Node* info, const Node* layout) {
  inventory::List<inventory::Snapshot> out;
  if (!info) return out;
  out.markCreated();
  SnapshotWalk w;
  w.out = &out;
  w.fileLayout = layout;
  w.current = str(info, "currentSnapshot");
  if (layout) {
    for (const Node* f : layout->all("file")) w.size[i64(f, "key")] = i64(f, "size");
    // Keyed by snapshot id, the same text walk() reads from each tree node.
    for (const Node* s : layout->all("snapshot")) w.layouts[str(s, "key")] = s;
  }
  w.walk(info->all("rootSnapshotList"), "", 0);
  return out;
}

// Records a file's folder as belonging to a VM: "[ds1] web/web.vmx" stores "[ds1] web". The
// bracket prefix stays in the key because inUse() builds its lookup key the same way.
void Collector::claimDir(std::string_view path) {
  auto close = path.find("] ");
  if (close == std::string_view::npos || close == 0) return;
  std::string dir = parentDir(path.substr(close + 2));
  // A file at the top of a datastore claims nothing; otherwise everything else lying there would
  // count as in use.
  if (dir == "." || dir == "/") return;
  ownedDirs.insert(std::string(path.substr(0, close + 2)) + dir);
}

inventory::Disk Collector::disk(const Node* d, const std::string& label,
                                const std::unordered_map<int64_t, std::pair<std::string, std::string>>& controllers) {
  inventory::Disk k;
  k.label = label;
  // The byte value is preferred, and the KB value is scaled only when it is absent: 2097152 KB
  // gives 2147483648 bytes.
  k.capacityBytes = d->child("capacityInBytes") ? i64(d, "capacityInBytes") : kibToBytes(i64(d, "capacityInKB"));
  // The controllerKey test stops a disk that names no controller from picking one up through a
  // default key value.
  if (auto it = controllers.find(i64(d, "controllerKey")); d->child("controllerKey") && it != controllers.end()) {
    k.controller = it->second.first;
    k.controllerType = it->second.second;
    // Controller "SCSI 0" with unit 3 reads "SCSI 0:3".
    if (d->child("unitNumber")) k.controller += ":" + std::to_string(i64(d, "unitNumber"));
  }
  const Node* b = d->child("backing");
  if (b && b->child("fileName")) {
    k.fileName = str(b, "fileName");
    if (const Node* ds = b->child("datastore")) {
      auto it = dsNames.find(ds->text);
      if (it != dsNames.end()) k.datastore = it->second;
    }
  }
  if (isType(b, "VirtualDiskFlatVer2BackingInfo")) {
    k.thin = boolean(b, "thinProvisioned");
    k.mode = str(b, "diskMode");
    k.sharing = str(b, "sharing");
  } else if (isType(b, "VirtualDiskSparseVer2BackingInfo") || isType(b, "VirtualDiskSeSparseBackingInfo")) {
    // These sparse formats grow on demand, so they are thin without a flag to ask.
    k.thin = true;
    k.mode = str(b, "diskMode");
  } else if (isType(b, "VirtualDiskRawDiskMappingVer1BackingInfo")) {
    k.mode = str(b, "diskMode");
    k.sharing = str(b, "sharing");
    // Set for raw device mappings only, so a filled value also tells them apart from ordinary
    // disks.
    k.rdm = str(b, "compatibilityMode");
  }
  // When the datastore reference is missing or unknown, the name comes from the brackets in the
  // file path.
  if (k.datastore.empty()) k.datastore = dsFromPath(k.fileName);
  return k;
}

// Goes over the device list twice: the first pass gathers the controllers, since a disk may be
// listed ahead of the controller it refers to, and the second builds the records. Devices of other
// kinds are passed over.
void Collector::devices(inventory::VM& v, const std::vector<const Node*>& deviceList, const Node* guestNet) {
  std::unordered_map<int64_t, std::pair<std::string, std::string>> controllers;
  for (const Node* d : deviceList)
    if (isController(d)) controllers[i64(d, "key")] = controllerName(d, i64(d, "busNumber"));
  std::unordered_map<std::string, inventory::List<inventory::Str>> addresses;
  if (guestNet) {
    for (const Node* n : guestNet->all()) {
      inventory::List<inventory::Str> ips;
      for (const Node* ip : n->all("ipAddress")) ips.push_back(ip->text);
      // Lower case here and in the lookup below, so the guest's and the hardware's spelling of a
      // MAC address still match. If a MAC is reported twice, the later entry replaces the earlier.
      addresses[base::toLowerASCII(str(n, "macAddress"))] = std::move(ips);
    }
  }
  for (const Node* d : deviceList) {
    std::string label = str(d, "deviceInfo.label");
    bool connected = boolean(d, "connectable.connected");
    const Node* b = d->child("backing");
    if (d->type == "VirtualDisk") {
      v.disks.push_back(disk(d, label, controllers));
    } else if (d->type == "VirtualCdrom") {
      inventory::MediaDevice m{label, "CD/DVD", "", "", connected};
      if (isType(b, "VirtualCdromIsoBackingInfo")) {
        m.type = "ISO";
        m.backing = str(b, "fileName");
      } else if (isType(b, "VirtualCdromAtapiBackingInfo")) {
        m.type = "Host device";
        m.backing = str(b, "deviceName");
      } else if (isType(b, "VirtualCdromRemotePassthroughBackingInfo") ||
                 isType(b, "VirtualCdromRemoteAtapiBackingInfo")) {
        m.type = "Client device";
        m.backing = "Remote device";
      }
      v.media.push_back(std::move(m));
    } else if (d->type == "VirtualUSB") {
      // USB devices carry their own connected field, so the connectable value read above is not
      // used.
      inventory::MediaDevice m{label, "USB", "Passthrough", "", boolean(d, "connected")};
      if (isType(b, "VirtualUSBUSBBackingInfo")) m.backing = str(b, "deviceName");
      v.media.push_back(std::move(m));
    } else if (isEthernetCard(d)) {
      inventory::NIC n;
      n.label = label;
      n.type = adapterType(d);
      n.mac = str(d, "macAddress");
      n.connected = connected;
      n.startConnected = boolean(d, "connectable.startConnected");
      if (auto it = addresses.find(base::toLowerASCII(n.mac)); it != addresses.end()) n.ips = it->second;
      if (isType(b, "VirtualEthernetCardNetworkBackingInfo")) {
        n.network = str(b, "deviceName");
      } else if (isType(b, "VirtualEthernetCardDistributedVirtualPortBackingInfo")) {
        const std::string& key = str(b, "port.portgroupKey");
        auto it = dvpgName.find(key);
        // An unknown port group shows its key rather than an empty network name.
        n.network = it != dvpgName.end() ? it->second : key;
      } else if (isType(b, "VirtualEthernetCardOpaqueNetworkBackingInfo")) {
        n.network = str(b, "opaqueNetworkId");
      }
      v.nics.push_back(std::move(n));
    }
  }
}

// Builds one record from the properties the server returned. Runtime, usage and guest values are
// taken whether or not the configuration is available; hardware, devices and snapshots need it.
// Besides the record, it adds to referenced and ownedDirs.
inventory::VM Collector::vm(const ObjectContent& o) {
  inventory::VM v;
  // Set first so that a VM without allocation data shows as unlimited rather than limited to zero.
  v.cpuLimitMHz = -1;
  v.memLimitMB = -1;
  v.name = str(o.prop("name"));
  v.moRef = o.obj.value;
  v.powerState = str(o.prop("runtime.powerState"));
  v.connection = str(o.prop("runtime.connectionState"));
  v.bootTime = timeUTC(o.prop("runtime.bootTime"));
  v.folder = folderPath(moRef(o.prop("parent")));
  if (const Node* h = o.prop("runtime.host")) {
    v.host = entityName(h->moRef());
    // The clusters table is keyed by host id, which is the text of the host reference.
    if (auto it = clusters.find(h->text); it != clusters.end()) v.cluster = it->second;
  }
  if (const Node* rp = o.prop("resourcePool")) {
    if (auto it = pools.find(rp->text); it != pools.end()) v.resourcePool = it->second;
  }
  v.cpuUsageMHz = i64(o.prop("summary.quickStats.overallCpuUsage"));
  v.activeMemMB = i64(o.prop("summary.quickStats.guestMemoryUsage"));
  v.balloonedMB = i64(o.prop("summary.quickStats.balloonedMemory"));
  v.swappedMB = i64(o.prop("summary.quickStats.swappedMemory"));
  if (const Node* s = o.prop("summary.storage")) {
    // With 40 GB committed and 60 GB uncommitted, 100 GB is provisioned and 40 GB used.
    v.provisionedBytes = addSizes(i64(s, "committed"), i64(s, "uncommitted"));
    v.usedBytes = i64(s, "committed");
  }
  v.guestOS = str(o.prop("guest.guestFullName"));
  v.guestHostname = str(o.prop("guest.hostName"));
  v.primaryIP = str(o.prop("guest.ipAddress"));
  v.tools.status = str(o.prop("guest.toolsStatus"));
  v.tools.versionStatus = str(o.prop("guest.toolsVersionStatus2"));
  v.tools.runningStatus = str(o.prop("guest.toolsRunningStatus"));
  v.tools.version = str(o.prop("guest.toolsVersion"));
  if (const Node* disks = o.prop("guest.disk"))
    for (const Node* d : disks->all())
      v.partitions.push_back({str(d, "diskPath"), i64(d, "capacity"), i64(d, "freeSpace")});

  const Node* layout = o.prop("layoutEx");
  // Done before the configuration is looked at, so layout files count as in use even for a VM
  // whose configuration is missing.
  if (layout)
    for (const Node* f : layout->all("file")) referenced.insert(str(f, "name"));

  const std::string& vmx = str(o.prop("config.files.vmPathName"));
  // The path of the configuration file decides whether the configuration was delivered. Without
  // it, only the path from the summary is tried below.
  if (!vmx.empty()) {
    v.uuid = str(o.prop("config.uuid"));
    v.instanceUUID = str(o.prop("config.instanceUuid"));
    v.isTemplate = boolean(o.prop("config.template"));
    v.annotation = str(o.prop("config.annotation"));
    v.guestID = str(o.prop("config.guestId"));
    v.firmware = str(o.prop("config.firmware"));
    v.configuredOS = str(o.prop("config.guestFullName"));
    v.hwVersion = str(o.prop("config.version"));
    v.vmxPath = vmx;
    v.datastore = dsFromPath(vmx);
    v.cbtEnabled = boolean(o.prop("config.changeTrackingEnabled"));
    v.configChanged = modifiedTime(o.prop("config.modified"));
    const Node* hw = o.prop("config.hardware");
    v.vcpu = i64(hw, "numCPU");
    v.coresPerSocket = i64(hw, "numCoresPerSocket");
    v.memoryMB = i64(hw, "memoryMB");
    v.cpuHotAdd = boolean(o.prop("config.cpuHotAddEnabled"));
    v.memHotAdd = boolean(o.prop("config.memoryHotAddEnabled"));
    if (const Node* a = o.prop("config.cpuAllocation")) {
      v.cpuReservationMHz = i64(a, "reservation");
      v.cpuLimitMHz = a->child("limit") ? i64(a, "limit") : -1;
      v.cpuShares = sharesText(a);
    }
    if (const Node* a = o.prop("config.memoryAllocation")) {
      v.memReservationMB = i64(a, "reservation");
      v.memLimitMB = a->child("limit") ? i64(a, "limit") : -1;
      v.memShares = sharesText(a);
    }
    if (const Node* p = o.prop("config.tools.toolsUpgradePolicy")) v.tools.upgradePolicy = p->text;
    if (hw) devices(v, hw->all("device"), o.prop("guest.net"));
    v.snapshots = snapshots(o.prop("snapshot"), layout);
    referenced.insert(v.vmxPath);
    // Has to follow devices(), which fills the disk list.
    for (const auto& d : v.disks) referenced.insert(d.fileName);
    // Without a layout, the VM's snapshot, log and swap files are not known by name, so the
    // folders of its configuration and disks are claimed as a whole.
    if (!layout) {
      claimDir(v.vmxPath);
      for (const auto& d : v.disks) claimDir(d.fileName);
    }
  } else if (const std::string& p = str(o.prop("summary.config.vmPathName")); !p.empty()) {
    v.vmxPath = p;
    v.datastore = dsFromPath(p);
    referenced.insert(p);
    // Only the configuration path is known here, so its folder stands in for the disks and other
    // files.
    claimDir(p);
  }
  return v;
}

base::Status Collector::collectVMs(const base::Context& ctx) {
  PropertySpec spec{"VirtualMachine", {std::begin(kVMPaths), std::end(kVMPaths)}};
  // The page is dropped once the handler returns, so a record must not keep pointers into it.
  return retrievePages(ctx, spec, [this](Page& page) -> base::Status {
    for (const auto& o : page) inv.vms.push_back(vm(o));
    return {};
  });
}

}  // namespace vsphere

// Step "hosts": hardware, versions, state, time and name servers, networking
// and storage paths of every ESXi host, read in pages.
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "base/strings.h"
#include "vsphere/collector.h"

namespace vsphere {

namespace {

// Converts hosts page by page: collectHosts passes each object to host(), which builds one record
// from the properties requested here, so a path that host() reads must also be in this list.
// host() rebuilds two node trees, for networking and storage, and hands them to hostNetwork, hbas
// and multipaths. The records also draw on clusters, clusterRefs, dvpgName and lunDS, which the
// entity, port group and datastore steps must have filled before.
constexpr std::string_view kHostPaths[] = {
    "name",
    "vm",
    "summary.hardware",
    "summary.quickStats.overallCpuUsage",
    "summary.quickStats.overallMemoryUsage",
    "summary.config.product",
    "runtime.connectionState",
    "runtime.powerState",
    "runtime.inMaintenanceMode",
    "runtime.bootTime",
    "hardware.systemInfo",
    "hardware.biosInfo",
    "config.network.pnic",
    "config.network.vswitch",
    "config.network.proxySwitch",
    "config.network.portgroup",
    "config.network.vnic",
    "config.network.dnsConfig",
    "config.storageDevice.hostBusAdapter",
    "config.storageDevice.scsiLun",
    "config.storageDevice.multipathInfo",
    "config.virtualNicManagerInfo",
    "config.dateTimeInfo.ntpConfig",
};

struct Label {
  std::string_view raw, label;
};

constexpr std::array<Label, 11> kServiceLabels{{
    {"management", "Management"},
    {"vmotion", "vMotion"},
    {"vSphereProvisioning", "Provisioning"},
    {"faultToleranceLogging", "FT logging"},
    {"vSphereReplication", "Replication"},
    {"vSphereReplicationNFC", "Replication NFC"},
    {"vsan", "vSAN"},
    {"vsanWitness", "vSAN witness"},
    {"vSphereBackupNFC", "Backup NFC"},
    {"nvmeTcp", "NVMe/TCP"},
    {"nvmeRdma", "NVMe/RDMA"},
}};

// Chooses the property that supplies an adapter's identifier. Port reads a number and formats it
// with wwn(), IScsi and Node copy text as it stands, and None leaves the field unset.
enum class WWN { None, Port, IScsi, Node };

struct AdapterClass {
  std::string_view xsiType, type;
  WWN wwn;
};

// The first column must equal the adapter node's type exactly. An adapter of a type not listed
// here still appears in the inventory, but without a type label or identifier.
constexpr std::array<AdapterClass, 9> kAdapters{{
    {"HostFibreChannelHba", "Fibre Channel", WWN::Port},
    {"HostFibreChannelOverEthernetHba", "FCoE", WWN::Port},
    {"HostInternetScsiHba", "iSCSI", WWN::IScsi},
    {"HostSerialAttachedHba", "SAS", WWN::Node},
    {"HostParallelScsiHba", "SCSI", WWN::None},
    {"HostBlockHba", "Block", WWN::None},
    {"HostPcieHba", "PCIe", WWN::None},
    {"HostRdmaHba", "RDMA", WWN::None},
    {"HostTcpHba", "NVMe/TCP", WWN::None},
}};

// Identifier types that hold the machine's serial, in the order they are
// trusted: ESXi 6.7 and older send no serialNumber and leave it to these.
constexpr std::string_view kSerialKeys[] = {"ServiceTag", "SerialNumberTag", "EnclosureSerialNumberTag"};

// A host's serial: serialNumber, else the first non-blank value of the
// serial-holding identifier types.
std::string hostSerial(const Node* systemInfo) {
  if (const std::string& s = str(systemInfo, "serialNumber"); !s.empty()) return s;
  if (!systemInfo) return {};
  const auto ids = systemInfo->all("otherIdentifyingInfo");
  // The key loop is the outer one, so rank beats arrival order: a ServiceTag that arrives after a
  // SerialNumberTag still wins.
  for (std::string_view key : kSerialKeys)
    for (const Node* id : ids) {
      if (str(id, "identifierType.key") != key) continue;
      // SMBIOS strings often come padded with blanks; a blank one is no serial.
      std::string_view v = base::trimSpace(str(id, "identifierValue"));
      if (!v.empty()) return std::string(v);
    }
  return {};
}

}  // namespace

// A service without a table entry is shown under its raw name.
std::string serviceLabel(std::string_view nicType) {
  for (const auto& l : kServiceLabels)
    if (l.raw == nicType) return std::string(l.label);
  return std::string(nicType);
}

// Prints the eight bytes from the highest to the lowest, two hex digits each. The value
// 0x2100000000000001 becomes "21:00:00:00:00:00:00:01".
std::string wwn(int64_t n) {
  static const char hex[] = "0123456789abcdef";
  // A name with its top bit set arrives as a negative number. The cast keeps its bits, so -1
  // prints as eight groups of "ff".
  auto u = static_cast<uint64_t>(n);
  std::string out;
  for (int i = 7; i >= 0; i--) {
    unsigned b = (u >> (i * 8)) & 0xff;
    if (i != 7) out += ':';
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

inventory::List<inventory::HBA> hbas(const Node* adapters) {
  inventory::List<inventory::HBA> out;
  if (!adapters) return out;
  for (const Node* a : adapters->all()) {
    inventory::HBA h;
    h.device = str(a, "device");
    h.model = str(a, "model");
    h.driver = str(a, "driver");
    h.status = str(a, "status");
    for (const auto& c : kAdapters) {
      if (c.xsiType != a->type) continue;
      h.type = std::string(c.type);
      switch (c.wwn) {
        case WWN::Port:
          h.wwn = wwn(i64(a, "portWorldWideName"));
          break;
        case WWN::IScsi:
          h.wwn = str(a, "iScsiName");
          break;
        case WWN::Node:
          h.wwn = str(a, "nodeWorldWideName");
          break;
        case WWN::None:
          break;
      }
    }
    out.push_back(std::move(h));
  }
  return out;
}

// Joins three sources: a multipath entry names a LUN key, the scsiLun list turns that key into a
// canonical name, and lunDS turns the name into a datastore. If lunDS were still empty, every LUN
// would be dropped here, so collectDatastores has to run first.
inventory::List<inventory::Multipath> Collector::multipaths(const Node* storage) {
  inventory::List<inventory::Multipath> out;
  const Node* mp = storage ? storage->child("multipathInfo") : nullptr;
  if (!mp) return out;
  // Marks the list even if no LUN passes the filter below; a host without multipath data returns
  // it unmarked.
  out.markCreated();
  std::unordered_map<std::string, std::string> lunNames;
  for (const Node* l : storage->all("scsiLun")) lunNames[str(l, "key")] = str(l, "canonicalName");
  for (const Node* u : mp->all("lun")) {
    auto n = lunNames.find(str(u, "lun"));
    std::string canonical = n != lunNames.end() ? n->second : std::string();
    auto ds = lunDS.find(canonical);
    if (ds == lunDS.end()) continue;  // backs no datastore
    inventory::Multipath m;
    m.datastore = ds->second;
    m.lun = canonical;
    if (const Node* p = u->child("policy")) m.policy = str(p, "policy");
    for (const Node* p : u->all("path")) {
      m.paths++;
      // Uses pathState when the node has one and falls back to state otherwise. Any value other
      // than active or dead adds to the total alone: four paths with two active, one dead and one
      // standby give paths 4, active 2, dead 1.
      const std::string& state = p->child("pathState") ? str(p, "pathState") : str(p, "state");
      if (state == "active")
        m.active++;
      else if (state == "dead")
        m.dead++;
    }
    out.push_back(std::move(m));
  }
  // Stable, so LUNs of the same datastore keep the order in which the host listed them.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.datastore < b.datastore; });
  return out;
}

// Fills the host's switches, NICs, port groups and VMkernel adapters. net must not be null, while
// vnicManager may be, which leaves the adapters without services. Two maps are built first because
// switches refer to physical NICs by key: nicNames gives the device for a key, and owner gives the
// switch that uses it.
void Collector::hostNetwork(inventory::Host& h, const Node* net, const Node* vnicManager) {
  std::unordered_map<std::string, std::string> nicNames;
  for (const Node* p : net->all("pnic")) nicNames[str(p, "key")] = str(p, "device");
  std::unordered_map<std::string, std::string> owner;
  for (const Node* s : net->all("vswitch"))
    for (const Node* k : s->all("pnic")) owner[k->text] = str(s, "name");
  // Runs after the standard switches, so a NIC key found in both lists ends up with the
  // distributed switch's name.
  for (const Node* s : net->all("proxySwitch"))
    for (const Node* k : s->all("pnic")) owner[k->text] = str(s, "dvsName");

  for (const Node* s : net->all("vswitch")) {
    inventory::VSwitch v;
    v.name = str(s, "name");
    v.ports = i64(s, "numPorts");
    v.mtu = i64(s, "mtu");
    for (const Node* k : s->all("pnic")) {
      auto it = nicNames.find(k->text);
      // An unknown key is shown as it is, so the number of uplinks stays right.
      v.uplinks.push_back(it != nicNames.end() ? it->second : k->text);
    }
    const Node* sec = s->at("spec.policy.security");
    v.promiscuous = boolean(sec, "allowPromiscuous");
    v.macChanges = boolean(sec, "macChanges");
    v.forgedTransmits = boolean(sec, "forgedTransmits");
    h.vSwitches.push_back(std::move(v));
  }
  for (const Node* p : net->all("pnic")) {
    inventory::HostNIC n;
    n.device = str(p, "device");
    n.driver = str(p, "driver");
    n.mac = str(p, "mac");
    auto it = owner.find(str(p, "key"));
    // A NIC that no switch claims keeps an empty switch name.
    if (it != owner.end()) n.switchName = it->second;
    if (const Node* link = p->child("linkSpeed")) {
      n.speedMbps = i64(link, "speedMb");
      n.duplex = boolean(link, "duplex");
    }
    h.nics.push_back(std::move(n));
  }
  for (const Node* g : net->all("portgroup")) {
    inventory::PortGroup pg;
    pg.name = str(g, "spec.name");
    pg.vlan = i64(g, "spec.vlanId");
    pg.switchName = str(g, "spec.vswitchName");
    // Reads the computed policy, not the spec, so an order inherited from the switch is included.
    if (const Node* order = g->at("computedPolicy.nicTeaming.nicOrder"))
      for (const Node* a : order->all("activeNic")) pg.activeUplinks.push_back(a->text);
    h.portGroups.push_back(std::move(pg));
  }

  // Services per VMkernel device, in the order the configurations arrive.
  std::map<std::string, inventory::List<inventory::Str>> services;
  if (vnicManager) {
    for (const Node* cfg : vnicManager->all("netConfig")) {
      std::string label = serviceLabel(str(cfg, "nicType"));
      for (const Node* sel : cfg->all("selectedVnic")) {
        std::string_view selected = sel->text;
        for (const Node* cand : cfg->all("candidateVnic")) {
          const std::string& key = str(cand, "key");
          // An empty key is a suffix of any string and could match the wrong selection.
          if (key.empty()) continue;
          // A selection is either the bare key or a longer id ending in a dot and the key. For
          // "management.vmk0" and key "vmk0", the character at 15 - 4 - 1 = 10 is the dot, so they
          // match; key "mk0" finds a "v" there and does not. The size check comes first to keep
          // that index from wrapping below zero.
          bool match = selected == key || (selected.size() > key.size() && base::endsWith(selected, key) &&
                                           selected[selected.size() - key.size() - 1] == '.');
          if (match) services[str(cand, "device")].push_back(label);
        }
      }
    }
  }
  for (const Node* vn : net->all("vnic")) {
    inventory::VMKernel k;
    k.device = str(vn, "device");
    k.portGroup = str(vn, "portgroup");
    const Node* spec = vn->child("spec");
    k.mac = str(spec, "mac");
    k.mtu = i64(spec, "mtu");
    auto it = services.find(k.device);
    // Joined by device name, so an adapter selected for several services gets all their labels.
    if (it != services.end()) k.services = it->second;
    if (const Node* ip = spec ? spec->child("ip") : nullptr) {
      k.ip = str(ip, "ipAddress");
      k.netmask = str(ip, "subnetMask");
    }
    // An adapter without a port group name of its own may sit on a distributed switch, where only
    // the group's key is given. dvpgName resolves that key, and an unknown one leaves the name
    // empty.
    if (k.portGroup.empty()) {
      if (const Node* port = spec ? spec->child("distributedVirtualPort") : nullptr) {
        auto pg = dvpgName.find(str(port, "portgroupKey"));
        if (pg != dvpgName.end()) k.portGroup = pg->second;
      }
    }
    h.vmKernels.push_back(std::move(k));
  }
}

// Builds one record from whatever properties arrived. Blocks guarded by a property check are
// skipped when it is absent, which leaves their fields at the defaults.
inventory::Host Collector::host(const ObjectContent& o) {
  inventory::Host h;
  h.name = str(o.prop("name"));
  h.moRef = o.obj.value;
  // Both tables hold only hosts whose parent is a cluster, so a standalone host keeps the two
  // cluster fields unset.
  if (auto it = clusters.find(h.moRef); it != clusters.end()) h.cluster = it->second;
  if (auto it = clusterRefs.find(h.moRef); it != clusterRefs.end()) h.clusterMoRef = it->second;
  h.connectionState = str(o.prop("runtime.connectionState"));
  h.powerState = str(o.prop("runtime.powerState"));
  h.inMaintenance = boolean(o.prop("runtime.inMaintenanceMode"));
  h.bootTime = timeUTC(o.prop("runtime.bootTime"));
  if (const Node* vms = o.prop("vm")) h.vmCount = static_cast<int64_t>(vms->children.size());
  h.cpuUsageMHz = i64(o.prop("summary.quickStats.overallCpuUsage"));
  h.memUsageMB = i64(o.prop("summary.quickStats.overallMemoryUsage"));
  if (const Node* hw = o.prop("summary.hardware")) {
    h.vendor = str(hw, "vendor");
    h.model = str(hw, "model");
    h.cpuModel = str(hw, "cpuModel");
    h.cpuSockets = i64(hw, "numCpuPkgs");
    h.cpuCores = i64(hw, "numCpuCores");
    h.cpuThreads = i64(hw, "numCpuThreads");
    h.cpuMHz = i64(hw, "cpuMhz");
    h.memoryBytes = i64(hw, "memorySize");
  }
  if (const Node* p = o.prop("summary.config.product")) {
    h.version = str(p, "version");
    h.build = str(p, "build");
    h.fullName = str(p, "fullName");
  }
  h.serial = hostSerial(o.prop("hardware.systemInfo"));
  if (const Node* bios = o.prop("hardware.biosInfo")) {
    h.biosVersion = str(bios, "biosVersion");
    h.biosDate = timeUTC(bios, "releaseDate");
  }
  if (const Node* ntp = o.prop("config.dateTimeInfo.ntpConfig"))
    for (const Node* s : ntp->all("server")) h.ntpServers.push_back(s->text);
  if (const Node* dns = o.prop("config.network.dnsConfig"))
    for (const Node* a : dns->all("address")) h.dnsServers.push_back(a->text);

  // The network paths were requested one by one; put them back together.
  Node net;
  bool haveNet = false;
  for (std::string_view part : {"pnic", "vswitch", "proxySwitch", "portgroup", "vnic"}) {
    const Node* list = o.prop("config.network." + std::string(part));
    if (!list) continue;
    haveNet = true;
    // Each property is a list node, but hostNetwork expects the items of all lists as direct
    // children of one node, told apart by name. Each item is therefore copied and renamed to its
    // part, so that net->all("pnic") finds it.
    for (const Node& item : list->children) {
      Node copy = item;
      copy.name = std::string(part);
      net.children.push_back(std::move(copy));
    }
  }
  // Skipped only if none of the five lists arrived; an empty list still counts as present.
  if (haveNet) hostNetwork(h, &net, o.prop("config.virtualNicManagerInfo"));

  Node storage;
  bool haveStorage = false;
  for (std::string_view part : {"hostBusAdapter", "scsiLun", "multipathInfo"}) {
    const Node* v = o.prop("config.storageDevice." + std::string(part));
    if (!v) continue;
    haveStorage = true;
    // This one is a single object, not a list, so the node is kept whole: multipaths looks it up
    // as one child and reads the "lun" entries inside it.
    if (part == "multipathInfo") {
      Node copy = *v;
      copy.name = "multipathInfo";
      storage.children.push_back(std::move(copy));
    } else {
      for (const Node& item : v->children) {
        Node copy = item;
        copy.name = std::string(part);
        storage.children.push_back(std::move(copy));
      }
    }
  }
  if (haveStorage) {
    Node adapters;
    // hbas turns every child it is given into an adapter, so the adapters need a node of their
    // own. Passing storage itself would list LUNs and the multipath node as adapters too.
    for (const Node* a : storage.all("hostBusAdapter")) adapters.children.push_back(*a);
    h.hbas = hbas(&adapters);
    h.multipaths = multipaths(&storage);
  }
  return h;
}

base::Status Collector::collectHosts(const base::Context& ctx) {
  PropertySpec spec{"HostSystem", {std::begin(kHostPaths), std::end(kHostPaths)}};
  // Records are added as each page is handed over, so inv.hosts can already hold hosts from
  // earlier pages when a later page ends in an error.
  return retrievePages(ctx, spec, [this](Page& page) -> base::Status {
    for (const auto& o : page) inv.hosts.push_back(host(o));
    return {};
  });
}

}  // namespace vsphere

// The records of one scan: everything a collection, the demo generator or a
// scan file tells us about a vSphere estate. Plain data, no pointers between
// records; relations are by name or managed-object id within one origin.
// Once handed out an Inventory is read-only; later steps work on a copy.
//
// Field names are the JSON keys' words in lowerCamelCase (moRef, uuid,
// cpuReservationMHz). Two names differ because the word is a C++ keyword:
//   VM::isTemplate  ("template")
//   switchName      ("switch", in HostNIC, PortGroup and DVPortGroup)
//
// List<T>: every JSON array of the scan file. It is a std::vector<T> that
// also remembers whether the list was ever created, because the scan file
// writes a list that was never filled as null and a created but empty list
// as []. Readers treat both alike: iterate, size() and empty() as usual.
// Any non-empty list is "created"; for an empty one call markCreated()
// (or assign {} / a vector) to have it written as []. Equality compares the
// elements only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace inventory {

template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> init) : std::vector<T>(init), created_(true) {}
  List(std::vector<T> v) : std::vector<T>(std::move(v)), created_(true) {}  // NOLINT: implicit on purpose
  List& operator=(std::vector<T> v) {
    std::vector<T>::operator=(std::move(v));
    created_ = true;
    return *this;
  }
  List& operator=(std::initializer_list<T> init) {
    std::vector<T>::operator=(init);
    created_ = true;
    return *this;
  }
  List(const List&) = default;
  List(List&&) noexcept = default;
  List& operator=(const List&) = default;
  List& operator=(List&&) noexcept = default;

  // Null: never created and empty (written as null, read back from null).
  bool isNull() const { return !created_ && this->empty(); }
  void markCreated() { created_ = true; }
  // Back to the never-created state.
  void reset() {
    this->clear();
    created_ = false;
  }

  friend bool operator==(const List& a, const List& b) {
    return static_cast<const std::vector<T>&>(a) == static_cast<const std::vector<T>&>(b);
  }

 private:
  bool created_ = false;
};

using StringMap = std::map<std::string, std::string>;

// Source kinds.
namespace SourceKind {
inline constexpr std::string_view Live = "live";
inline constexpr std::string_view Imported = "imported";
inline constexpr std::string_view Demo = "demo";
}  // namespace SourceKind

inline constexpr int64_t kSchemaVersion = 1;

struct Source {
  std::string kind;  // SourceKind
  std::string server;
  std::string username;  // omitted when empty
  std::string fullName;
  std::string version;
  std::string build;
  std::string apiVersion;
  std::string apiType;
  std::string instanceID;
  base::Time collectedAt;
  base::Duration duration{0};

  // The key records of a merged scan name in their origin: the instance id,
  // or the server where the instance id is empty.
  const std::string& Key() const { return instanceID.empty() ? server : instanceID; }

  bool operator==(const Source&) const = default;
};

struct Tools {
  std::string status;
  std::string versionStatus;
  std::string runningStatus;
  std::string version;
  std::string upgradePolicy;
  bool operator==(const Tools&) const = default;
};

struct Disk {
  std::string label;
  int64_t capacityBytes = 0;
  bool thin = false;
  std::string rdm;  // omitted when empty
  std::string datastore;
  std::string fileName;
  std::string controller;
  std::string controllerType;
  std::string mode;
  std::string sharing;
  bool operator==(const Disk&) const = default;
};

struct NIC {
  std::string label;
  std::string type;
  std::string network;
  std::string mac;
  bool connected = false;
  bool startConnected = false;
  List<std::string> ips;
  bool operator==(const NIC&) const = default;
};

struct Partition {
  std::string path;
  int64_t capacityBytes = 0;
  int64_t freeBytes = 0;
  bool operator==(const Partition&) const = default;
};

struct Snapshot {
  std::string name;
  std::string description;
  base::Time created;
  int64_t sizeBytes = 0;
  bool quiesced = false;
  std::string powerState;
  bool current = false;
  std::string parent;
  std::optional<bool> memory;  // unset when the file layout was unknown
  bool operator==(const Snapshot&) const = default;
};

struct MediaDevice {
  std::string label;
  std::string kind;  // "CD/DVD" or "USB"
  std::string type;
  std::string backing;
  bool connected = false;
  bool operator==(const MediaDevice&) const = default;
};

struct VM {
  std::string origin;  // omitted when empty
  std::string name;
  std::string moRef;
  std::string uuid;
  std::string instanceUUID;
  bool isTemplate = false;  // "template"
  std::string powerState;
  std::string connection;
  std::string cluster;
  std::string host;
  std::string folder;
  std::string resourcePool;
  std::string datastore;
  std::string vmxPath;
  std::string annotation;
  std::string guestID;
  std::string configuredOS;
  std::string guestOS;
  std::string guestHostname;
  std::string primaryIP;
  std::string firmware;
  std::string hwVersion;
  bool cbtEnabled = false;
  base::Time bootTime;
  base::Time configChanged;
  int64_t vcpu = 0;
  int64_t coresPerSocket = 0;
  int64_t cpuReservationMHz = 0;
  int64_t cpuLimitMHz = 0;  // -1 unlimited or unknown
  std::string cpuShares;
  bool cpuHotAdd = false;
  int64_t cpuUsageMHz = 0;
  int64_t memoryMB = 0;
  int64_t memReservationMB = 0;
  int64_t memLimitMB = 0;  // -1 unlimited or unknown
  std::string memShares;
  bool memHotAdd = false;
  int64_t activeMemMB = 0;
  int64_t balloonedMB = 0;
  int64_t swappedMB = 0;
  int64_t provisionedBytes = 0;
  int64_t usedBytes = 0;
  Tools tools;
  List<Disk> disks;
  List<NIC> nics;
  List<Partition> partitions;
  List<Snapshot> snapshots;
  List<MediaDevice> media;

  bool PoweredOn() const { return powerState == "poweredOn"; }
  bool operator==(const VM&) const = default;
};

struct HostNIC {
  std::string device;
  std::string driver;
  std::string mac;
  int64_t speedMbps = 0;
  bool duplex = false;
  std::string switchName;  // "switch"
  bool operator==(const HostNIC&) const = default;
};

struct HBA {
  std::string device;
  std::string type;
  std::string model;
  std::string driver;
  std::string status;
  std::string wwn;
  bool operator==(const HBA&) const = default;
};

struct VMKernel {
  std::string device;
  std::string portGroup;
  std::string ip;
  std::string netmask;
  std::string mac;
  int64_t mtu = 0;
  List<std::string> services;
  bool operator==(const VMKernel&) const = default;
};

struct VSwitch {
  std::string name;
  int64_t ports = 0;
  int64_t mtu = 0;
  List<std::string> uplinks;
  bool promiscuous = false;
  bool macChanges = false;
  bool forgedTransmits = false;
  bool operator==(const VSwitch&) const = default;
};

struct PortGroup {
  std::string name;
  std::string switchName;  // "switch"
  int64_t vlan = 0;
  List<std::string> activeUplinks;
  bool operator==(const PortGroup&) const = default;
};

struct Multipath {
  std::string datastore;
  std::string lun;
  std::string policy;
  int64_t paths = 0;
  int64_t active = 0;
  int64_t dead = 0;
  bool operator==(const Multipath&) const = default;
};

struct Host {
  std::string origin;  // omitted when empty
  std::string name;
  std::string moRef;
  std::string cluster;
  std::string clusterMoRef;  // omitted when empty
  std::string vendor;
  std::string model;
  std::string serial;
  std::string biosVersion;
  base::Time biosDate;
  std::string cpuModel;
  int64_t cpuSockets = 0;
  int64_t cpuCores = 0;
  int64_t cpuThreads = 0;
  int64_t cpuMHz = 0;
  int64_t memoryBytes = 0;
  int64_t cpuUsageMHz = 0;
  int64_t memUsageMB = 0;
  std::string version;
  std::string build;
  std::string fullName;
  std::string connectionState;
  std::string powerState;
  bool inMaintenance = false;
  base::Time bootTime;
  int64_t vmCount = 0;
  List<std::string> ntpServers;
  List<std::string> dnsServers;
  List<HostNIC> nics;
  List<HBA> hbas;
  List<VMKernel> vmKernels;
  List<VSwitch> vSwitches;
  List<PortGroup> portGroups;
  List<Multipath> multipaths;

  // cpuCores x cpuMHz (saturating, so hostile files cannot overflow it).
  int64_t TotalCPUMHz() const;
  bool operator==(const Host&) const = default;
};

struct Cluster {
  std::string origin;  // omitted when empty
  std::string name;
  std::string moRef;
  bool haEnabled = false;
  bool admissionCtrl = false;  // "admissionControl"
  bool drsEnabled = false;
  std::string drsBehavior;
  std::string evcMode;
  int64_t hosts = 0;
  int64_t effectiveHosts = 0;
  int64_t totalCPUMHz = 0;
  int64_t totalMemBytes = 0;
  int64_t cpuCores = 0;
  bool operator==(const Cluster&) const = default;
};

struct ResourcePool {
  std::string origin;  // omitted when empty
  std::string name;
  std::string path;
  std::string cluster;
  std::string cpuShares;
  std::string memShares;
  int64_t cpuReservationMHz = 0;
  int64_t cpuLimitMHz = 0;  // -1 unlimited
  bool cpuExpandable = false;
  int64_t memReservationMB = 0;
  int64_t memLimitMB = 0;  // -1 unlimited
  bool memExpandable = false;
  int64_t vms = 0;
  bool operator==(const ResourcePool&) const = default;
};

struct Datastore {
  std::string origin;  // omitted when empty
  std::string name;
  std::string moRef;
  std::string type;
  std::string url;
  int64_t capacityBytes = 0;
  int64_t freeBytes = 0;
  int64_t uncommittedBytes = 0;
  bool accessible = false;
  std::string maintenanceMode;
  List<std::string> hosts;
  int64_t vmCount = 0;
  List<std::string> extents;

  // Used space plus space promised to thin disks:
  // capacityBytes + uncommittedBytes - freeBytes (saturating).
  int64_t ProvisionedBytes() const;
  bool operator==(const Datastore&) const = default;
};

struct DVSwitch {
  std::string origin;  // omitted when empty
  std::string name;
  std::string version;
  std::string vendor;
  int64_t hosts = 0;
  int64_t mtu = 0;
  int64_t uplinks = 0;
  bool nioc = false;
  int64_t portGroups = 0;
  int64_t ports = 0;
  bool operator==(const DVSwitch&) const = default;
};

struct DVPortGroup {
  std::string origin;  // omitted when empty
  std::string name;
  std::string switchName;  // "switch"
  std::string vlan;
  int64_t ports = 0;
  std::string binding;
  std::string teaming;
  bool operator==(const DVPortGroup&) const = default;
};

struct License {
  std::string origin;  // omitted when empty
  std::string name;
  std::string maskedKey;
  std::string editionKey;
  int64_t used = 0;
  int64_t total = 0;
  std::string costUnit;
  base::Time expires;  // zero: never expires or unknown
  bool operator==(const License&) const = default;
};

struct DatastoreFile {
  std::string origin;  // omitted when empty
  std::string datastore;
  std::string path;
  std::string type;
  int64_t sizeBytes = 0;
  base::Time modified;
  std::string orphan;  // omitted when empty
  bool operator==(const DatastoreFile&) const = default;
};

struct UnlistedDatastore {
  std::string origin;  // omitted when empty
  std::string datastore;
  std::string reason;
  bool operator==(const UnlistedDatastore&) const = default;
};

struct Inventory {
  int64_t schemaVersion = 0;
  Source source;
  List<VM> vms;
  List<Host> hosts;
  List<Cluster> clusters;
  List<ResourcePool> resourcePools;
  List<Datastore> datastores;
  List<DVSwitch> dvSwitches;
  List<DVPortGroup> dvPortGroups;
  List<License> licenses;
  List<DatastoreFile> files;
  List<UnlistedDatastore> filesUnlisted;  // omitted when empty
  List<Source> sources;                   // merged scans only; omitted when empty
  List<std::string> notCollected;         // omitted when empty
  StringMap notCollectedReasons;          // omitted when empty

  bool operator==(const Inventory&) const = default;
};

}  // namespace inventory

// The scan-file layout of every record: JSON key, field and whether the key
// is left out when the value is empty, in the order the writer emits them.
// The writer walks these lists directly; the reader turns them into lookup
// tables once. Internal to the inventory library.
#pragma once

#include <cstdint>

#include "inventory/inventory.h"

namespace inventory::schema {

// A flag for the optional last argument of field(). Members listed without it are written even
// when blank or empty, so an empty list still shows up under its key, and consumers can rely on
// the key being there.
inline constexpr uint8_t kOmitEmpty = 1;

// Each describe() calls v.field(key, &Record::member[, kOmitEmpty]) once per
// JSON member, in writing order.

template <class V>
void describe(V& v, const Source*) {
  // The pointer parameter has no name because it is never read: its type alone selects the
  // overload, so a null pointer of the record type is enough. What happens to a member is decided
  // by the visitor's field(), which gets the key and a pointer to member, not a value.
  v.field("kind", &Source::kind);
  v.field("server", &Source::server);
  // The one key of a source that may be missing from the file; the rest are written even when
  // blank.
  v.field("username", &Source::username, kOmitEmpty);
  v.field("fullName", &Source::fullName);
  v.field("version", &Source::version);
  v.field("build", &Source::build);
  v.field("apiVersion", &Source::apiVersion);
  v.field("apiType", &Source::apiType);
  // Key and member differ in spelling here, as they do in several records below. The key is the
  // file format: a member can be renamed freely, but changing the key means files already written
  // no longer match. The value is also the source's identity, with server standing in when it is
  // empty, and origins refer to it.
  v.field("instanceId", &Source::instanceID);
  // AsOf compares this time across source and sources to date the whole scan, and falls back to
  // the caller's time when none is set.
  v.field("collectedAt", &Source::collectedAt);
  v.field("duration", &Source::duration);
}

// A part of a VM rather than a record of its own. Like the other nested records it has no origin
// key; the enclosing VM or host carries that.
template <class V>
void describe(V& v, const Tools*) {
  v.field("status", &Tools::status);
  v.field("versionStatus", &Tools::versionStatus);
  v.field("runningStatus", &Tools::runningStatus);
  v.field("version", &Tools::version);
  v.field("upgradePolicy", &Tools::upgradePolicy);
}

template <class V>
void describe(V& v, const Disk*) {
  v.field("label", &Disk::label);
  v.field("capacityBytes", &Disk::capacityBytes);
  v.field("thin", &Disk::thin);
  // Left out when empty, so readers of the file must take a missing key as the empty value, not as
  // an error.
  v.field("rdm", &Disk::rdm, kOmitEmpty);
  v.field("datastore", &Disk::datastore);
  v.field("fileName", &Disk::fileName);
  v.field("controller", &Disk::controller);
  v.field("controllerType", &Disk::controllerType);
  v.field("mode", &Disk::mode);
  v.field("sharing", &Disk::sharing);
}

template <class V>
void describe(V& v, const NIC*) {
  v.field("label", &NIC::label);
  v.field("type", &NIC::type);
  v.field("network", &NIC::network);
  v.field("mac", &NIC::mac);
  v.field("connected", &NIC::connected);
  v.field("startConnected", &NIC::startConnected);
  // A list inside a list: a VM holds adapters and an adapter holds addresses, so the visitor's
  // field() has to cope with nested lists as well as single values.
  v.field("ips", &NIC::ips);
}

template <class V>
void describe(V& v, const Partition*) {
  v.field("path", &Partition::path);
  v.field("capacityBytes", &Partition::capacityBytes);
  v.field("freeBytes", &Partition::freeBytes);
}

template <class V>
void describe(V& v, const Snapshot*) {
  v.field("name", &Snapshot::name);
  v.field("description", &Snapshot::description);
  v.field("created", &Snapshot::created);
  v.field("sizeBytes", &Snapshot::sizeBytes);
  v.field("quiesced", &Snapshot::quiesced);
  v.field("powerState", &Snapshot::powerState);
  v.field("current", &Snapshot::current);
  v.field("parent", &Snapshot::parent);
  // Written last and only when set, unlike quiesced and current above, which appear either way.
  v.field("memory", &Snapshot::memory, kOmitEmpty);
}

template <class V>
void describe(V& v, const MediaDevice*) {
  v.field("label", &MediaDevice::label);
  v.field("kind", &MediaDevice::kind);
  v.field("type", &MediaDevice::type);
  v.field("backing", &MediaDevice::backing);
  v.field("connected", &MediaDevice::connected);
}

template <class V>
void describe(V& v, const VM*) {
  // Names the source the record came from by that source's key: its instanceID, or its server when
  // that is empty. checkOrigins refuses a non-empty origin that matches no source, while an empty
  // one is accepted and simply leaves the key out. The other top-level records use origin the same
  // way.
  v.field("origin", &VM::origin, kOmitEmpty);
  v.field("name", &VM::name);
  v.field("moref", &VM::moRef);
  v.field("uuid", &VM::uuid);
  v.field("instanceUuid", &VM::instanceUUID);
  // The key is a reserved word in C++, so the member needs another name. The same goes for the
  // "switch" keys further down, which map to switchName.
  v.field("template", &VM::isTemplate);
  v.field("powerState", &VM::powerState);
  v.field("connection", &VM::connection);
  v.field("cluster", &VM::cluster);
  v.field("host", &VM::host);
  v.field("folder", &VM::folder);
  v.field("resourcePool", &VM::resourcePool);
  v.field("datastore", &VM::datastore);
  v.field("vmxPath", &VM::vmxPath);
  v.field("annotation", &VM::annotation);
  v.field("guestId", &VM::guestID);
  v.field("configuredOs", &VM::configuredOS);
  v.field("guestOs", &VM::guestOS);
  v.field("guestHostname", &VM::guestHostname);
  v.field("primaryIp", &VM::primaryIP);
  v.field("firmware", &VM::firmware);
  v.field("hwVersion", &VM::hwVersion);
  v.field("cbtEnabled", &VM::cbtEnabled);
  v.field("bootTime", &VM::bootTime);
  v.field("configChanged", &VM::configChanged);
  v.field("vcpu", &VM::vcpu);
  v.field("coresPerSocket", &VM::coresPerSocket);
  v.field("cpuReservationMhz", &VM::cpuReservationMHz);
  v.field("cpuLimitMhz", &VM::cpuLimitMHz);
  v.field("cpuShares", &VM::cpuShares);
  v.field("cpuHotAdd", &VM::cpuHotAdd);
  v.field("cpuUsageMhz", &VM::cpuUsageMHz);
  v.field("memoryMb", &VM::memoryMB);
  v.field("memReservationMb", &VM::memReservationMB);
  v.field("memLimitMb", &VM::memLimitMB);
  v.field("memShares", &VM::memShares);
  v.field("memHotAdd", &VM::memHotAdd);
  v.field("activeMemMb", &VM::activeMemMB);
  v.field("balloonedMb", &VM::balloonedMB);
  v.field("swappedMb", &VM::swappedMB);
  v.field("provisionedBytes", &VM::provisionedBytes);
  v.field("usedBytes", &VM::usedBytes);
  // A single nested object, while the members after it are lists. Their layouts come from the
  // describe overloads above, so a change there alters what is written inside each VM.
  v.field("tools", &VM::tools);
  v.field("disks", &VM::disks);
  v.field("nics", &VM::nics);
  v.field("partitions", &VM::partitions);
  v.field("snapshots", &VM::snapshots);
  v.field("media", &VM::media);
}

template <class V>
void describe(V& v, const HostNIC*) {
  v.field("device", &HostNIC::device);
  v.field("driver", &HostNIC::driver);
  v.field("mac", &HostNIC::mac);
  v.field("speedMbps", &HostNIC::speedMbps);
  v.field("duplex", &HostNIC::duplex);
  // The key is "switch" here and in both kinds of port group, so the three must be changed
  // together if they are to stay alike.
  v.field("switch", &HostNIC::switchName);
}

template <class V>
void describe(V& v, const HBA*) {
  v.field("device", &HBA::device);
  v.field("type", &HBA::type);
  v.field("model", &HBA::model);
  v.field("driver", &HBA::driver);
  v.field("status", &HBA::status);
  v.field("wwn", &HBA::wwn);
}

template <class V>
void describe(V& v, const VMKernel*) {
  v.field("device", &VMKernel::device);
  v.field("portGroup", &VMKernel::portGroup);
  v.field("ip", &VMKernel::ip);
  v.field("netmask", &VMKernel::netmask);
  v.field("mac", &VMKernel::mac);
  v.field("mtu", &VMKernel::mtu);
  v.field("services", &VMKernel::services);
}

template <class V>
void describe(V& v, const VSwitch*) {
  v.field("name", &VSwitch::name);
  v.field("ports", &VSwitch::ports);
  v.field("mtu", &VSwitch::mtu);
  v.field("uplinks", &VSwitch::uplinks);
  v.field("promiscuous", &VSwitch::promiscuous);
  v.field("macChanges", &VSwitch::macChanges);
  v.field("forgedTransmits", &VSwitch::forgedTransmits);
}

template <class V>
void describe(V& v, const PortGroup*) {
  v.field("name", &PortGroup::name);
  v.field("switch", &PortGroup::switchName);
  v.field("vlan", &PortGroup::vlan);
  v.field("activeUplinks", &PortGroup::activeUplinks);
}

template <class V>
void describe(V& v, const Multipath*) {
  v.field("datastore", &Multipath::datastore);
  v.field("lun", &Multipath::lun);
  v.field("policy", &Multipath::policy);
  v.field("paths", &Multipath::paths);
  v.field("active", &Multipath::active);
  v.field("dead", &Multipath::dead);
}

template <class V>
void describe(V& v, const Host*) {
  v.field("origin", &Host::origin, kOmitEmpty);
  v.field("name", &Host::name);
  v.field("moref", &Host::moRef);
  v.field("cluster", &Host::cluster);
  // Left out when empty, although the cluster name just above is written even when blank. Code
  // that reads the file should not expect the two keys to come as a pair.
  v.field("clusterMoref", &Host::clusterMoRef, kOmitEmpty);
  v.field("vendor", &Host::vendor);
  v.field("model", &Host::model);
  v.field("serial", &Host::serial);
  v.field("biosVersion", &Host::biosVersion);
  v.field("biosDate", &Host::biosDate);
  v.field("cpuModel", &Host::cpuModel);
  v.field("cpuSockets", &Host::cpuSockets);
  // Multiplied by cpuMhz in TotalCPUMHz: 16 cores at 2600 give 41600. A file may hold any 64-bit
  // numbers, so that product is clamped to the int64_t range instead of being allowed to overflow.
  v.field("cpuCores", &Host::cpuCores);
  v.field("cpuThreads", &Host::cpuThreads);
  v.field("cpuMhz", &Host::cpuMHz);
  v.field("memoryBytes", &Host::memoryBytes);
  v.field("cpuUsageMhz", &Host::cpuUsageMHz);
  v.field("memUsageMb", &Host::memUsageMB);
  v.field("version", &Host::version);
  v.field("build", &Host::build);
  v.field("fullName", &Host::fullName);
  v.field("connectionState", &Host::connectionState);
  v.field("powerState", &Host::powerState);
  v.field("inMaintenance", &Host::inMaintenance);
  v.field("bootTime", &Host::bootTime);
  v.field("vmCount", &Host::vmCount);
  v.field("ntpServers", &Host::ntpServers);
  v.field("dnsServers", &Host::dnsServers);
  // The same key as in a VM, but with the HostNIC layout instead of the NIC one. Keys are
  // therefore unique only within one record type, and a lookup by key has to be made per type.
  v.field("nics", &Host::nics);
  v.field("hbas", &Host::hbas);
  v.field("vmkernels", &Host::vmKernels);
  v.field("vswitches", &Host::vSwitches);
  v.field("portGroups", &Host::portGroups);
  v.field("multipaths", &Host::multipaths);
}

template <class V>
void describe(V& v, const Cluster*) {
  v.field("origin", &Cluster::origin, kOmitEmpty);
  v.field("name", &Cluster::name);
  v.field("moref", &Cluster::moRef);
  v.field("haEnabled", &Cluster::haEnabled);
  // The member name is shortened but the key is not; the key is what files contain.
  v.field("admissionControl", &Cluster::admissionCtrl);
  v.field("drsEnabled", &Cluster::drsEnabled);
  v.field("drsBehavior", &Cluster::drsBehavior);
  v.field("evcMode", &Cluster::evcMode);
  v.field("hosts", &Cluster::hosts);
  v.field("effectiveHosts", &Cluster::effectiveHosts);
  v.field("totalCpuMhz", &Cluster::totalCPUMHz);
  v.field("totalMemBytes", &Cluster::totalMemBytes);
  v.field("cpuCores", &Cluster::cpuCores);
}

template <class V>
void describe(V& v, const ResourcePool*) {
  v.field("origin", &ResourcePool::origin, kOmitEmpty);
  v.field("name", &ResourcePool::name);
  v.field("path", &ResourcePool::path);
  v.field("cluster", &ResourcePool::cluster);
  v.field("cpuShares", &ResourcePool::cpuShares);
  v.field("memShares", &ResourcePool::memShares);
  v.field("cpuReservationMhz", &ResourcePool::cpuReservationMHz);
  v.field("cpuLimitMhz", &ResourcePool::cpuLimitMHz);
  v.field("cpuExpandable", &ResourcePool::cpuExpandable);
  v.field("memReservationMb", &ResourcePool::memReservationMB);
  v.field("memLimitMb", &ResourcePool::memLimitMB);
  v.field("memExpandable", &ResourcePool::memExpandable);
  v.field("vms", &ResourcePool::vms);
}

template <class V>
void describe(V& v, const Datastore*) {
  v.field("origin", &Datastore::origin, kOmitEmpty);
  v.field("name", &Datastore::name);
  v.field("moref", &Datastore::moRef);
  v.field("type", &Datastore::type);
  v.field("url", &Datastore::url);
  // Together with the next two members this gives ProvisionedBytes, which is capacity plus
  // uncommitted minus free: 100, 50 and 30 give 120. The result is not stored in the file but
  // worked out on demand, so the three inputs must keep the same unit.
  v.field("capacityBytes", &Datastore::capacityBytes);
  v.field("freeBytes", &Datastore::freeBytes);
  v.field("uncommittedBytes", &Datastore::uncommittedBytes);
  v.field("accessible", &Datastore::accessible);
  v.field("maintenanceMode", &Datastore::maintenanceMode);
  v.field("hosts", &Datastore::hosts);
  v.field("vmCount", &Datastore::vmCount);
  v.field("extents", &Datastore::extents);
}

template <class V>
void describe(V& v, const DVSwitch*) {
  v.field("origin", &DVSwitch::origin, kOmitEmpty);
  v.field("name", &DVSwitch::name);
  v.field("version", &DVSwitch::version);
  v.field("vendor", &DVSwitch::vendor);
  v.field("hosts", &DVSwitch::hosts);
  v.field("mtu", &DVSwitch::mtu);
  v.field("uplinks", &DVSwitch::uplinks);
  v.field("nioc", &DVSwitch::nioc);
  v.field("portGroups", &DVSwitch::portGroups);
  v.field("ports", &DVSwitch::ports);
}

template <class V>
void describe(V& v, const DVPortGroup*) {
  v.field("origin", &DVPortGroup::origin, kOmitEmpty);
  v.field("name", &DVPortGroup::name);
  v.field("switch", &DVPortGroup::switchName);
  v.field("vlan", &DVPortGroup::vlan);
  v.field("ports", &DVPortGroup::ports);
  v.field("binding", &DVPortGroup::binding);
  v.field("teaming", &DVPortGroup::teaming);
}

template <class V>
void describe(V& v, const License*) {
  v.field("origin", &License::origin, kOmitEmpty);
  v.field("name", &License::name);
  v.field("maskedKey", &License::maskedKey);
  v.field("editionKey", &License::editionKey);
  v.field("used", &License::used);
  v.field("total", &License::total);
  v.field("costUnit", &License::costUnit);
  v.field("expires", &License::expires);
}

template <class V>
void describe(V& v, const DatastoreFile*) {
  v.field("origin", &DatastoreFile::origin, kOmitEmpty);
  v.field("datastore", &DatastoreFile::datastore);
  v.field("path", &DatastoreFile::path);
  v.field("type", &DatastoreFile::type);
  v.field("sizeBytes", &DatastoreFile::sizeBytes);
  v.field("modified", &DatastoreFile::modified);
  // Left out when empty, which keeps the file list shorter: this list can be long, and a key
  // repeated in each entry adds up.
  v.field("orphan", &DatastoreFile::orphan, kOmitEmpty);
}

template <class V>
void describe(V& v, const UnlistedDatastore*) {
  // Names a datastore and a reason, and has no path or size, so it cannot be handled as a
  // DatastoreFile even though both lists concern files.
  v.field("origin", &UnlistedDatastore::origin, kOmitEmpty);
  v.field("datastore", &UnlistedDatastore::datastore);
  v.field("reason", &UnlistedDatastore::reason);
}

// The top-level object. The record lists here are the list keys of the
// reader; the other members go through its member rules.
template <class V>
void describe(V& v, const Inventory*) {
  // Written first, so the version stands ahead of the records it applies to. A version other than
  // 1 is reported as a VersionError carrying the number found.
  v.field("schemaVersion", &Inventory::schemaVersion);
  v.field("source", &Inventory::source);
  // The lists from here to files are written even when empty. VMs, hosts and clusters each have a
  // maximum of their own: 200,000, 20,000 and 2,000.
  v.field("vms", &Inventory::vms);
  v.field("hosts", &Inventory::hosts);
  v.field("clusters", &Inventory::clusters);
  // This list and the six after it, up to filesUnlisted, share one maximum of 2,000,000 records. A
  // new record list needs a decision on which limit it falls under, and it also counts towards the
  // 64 top-level members allowed, of which 15 are used here.
  v.field("resourcePools", &Inventory::resourcePools);
  v.field("datastores", &Inventory::datastores);
  v.field("dvSwitches", &Inventory::dvSwitches);
  v.field("dvPortGroups", &Inventory::dvPortGroups);
  v.field("licenses", &Inventory::licenses);
  v.field("files", &Inventory::files);
  v.field("filesUnlisted", &Inventory::filesUnlisted, kOmitEmpty);
  // The list of vCenters, at most 10, separate from the single source above. Its keys must be
  // non-empty and unique, because origins are resolved against them.
  v.field("sources", &Inventory::sources, kOmitEmpty);
  // Holds view ids such as "files". The report build compares them with its catalogue and marks a
  // matching view as not collected, so renaming a view id there breaks the match with existing
  // files.
  v.field("notCollected", &Inventory::notCollected, kOmitEmpty);
  // Keyed by the same view ids; the text becomes the note of that view in the report.
  v.field("notCollectedReasons", &Inventory::notCollectedReasons, kOmitEmpty);
}

}  // namespace inventory::schema

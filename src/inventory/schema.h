// The scan-file layout of every record: JSON key, field and whether the key
// is left out when the value is empty, in the order the writer emits them.
// The writer walks these lists directly; the reader turns them into lookup
// tables once. Internal to the inventory library.
#pragma once

#include <cstdint>

#include "inventory/inventory.h"

namespace inventory::schema {

// The flags are separate bits (1 and 2), so one field can carry both as kOmitEmpty | kUnique, and
// a further flag would take the next free bit, 4. Once a key is left out, a reader cannot tell an
// absent value from an empty one, so this flag belongs only on fields where the two mean the same.
inline constexpr uint8_t kOmitEmpty = 1;
// A text that is mostly different in every record (names, ids, addresses,
// paths). The reader keeps every other text once, however often it
// repeats; these it does not look up.
inline constexpr uint8_t kUnique = 2;

// A field as a value whose type names it: a visitor gets the member pointer
// as a constant, so it can make a plain function of it (the reader's
// accessor thunks) or inline it (the writer).
template <auto M>
struct Member;
// The only definition of Member: it splits a pointer to member into the record and the field's
// type, so member<&Host::cpuCores> gives Record = Host. The general template stays undefined, so a
// constant that is not a pointer to member fails to compile. For an inherited field,
// &Derived::field has the base class's type, and Record would then be the base, not the derived
// record.
template <class R, class T, T R::*M>
struct Member<M> {
  using Record = R;
  using Type = T;
  // Being a constant expression, this can be a template argument itself, or be applied as
  // record.*ptr with no pointer kept at run time.
  static constexpr T R::*ptr = M;
};
// An empty object: all it carries is its type, from which a visitor's field() deduces M. Passing
// it to field() therefore costs nothing.
template <auto M>
inline constexpr Member<M> member{};

// Each describe() calls v.field(key, member<&Record::field>[, kOmitEmpty])
// once per JSON member, in writing order.

template <class V>
void describe(V& v, const Source*) {
  // The same layout serves the single source, the entries of sources and EncodeSource, so a change
  // here shows in all three. MarkImported sets kind to "imported" on the sources of a scan that
  // was read from a file.
  v.field("kind", member<&Source::kind>);
  // Stands in as the source's key when instanceId is empty. checkOrigins needs that key to be
  // non-empty and unique, so at least one of the two must have a text.
  v.field("server", member<&Source::server>);
  v.field("username", member<&Source::username>, kOmitEmpty);
  v.field("fullName", member<&Source::fullName>);
  v.field("version", member<&Source::version>);
  v.field("build", member<&Source::build>);
  v.field("apiVersion", member<&Source::apiVersion>);
  v.field("apiType", member<&Source::apiType>);
  // The preferred source key: the origin of a top-level record names this text, or server when
  // this one is empty.
  v.field("instanceId", member<&Source::instanceID>);
  // AsOf takes the latest of these over source and sources as the instant the scan describes.
  v.field("collectedAt", member<&Source::collectedAt>);
  v.field("duration", member<&Source::duration>);
}

// The unnamed pointer only picks the overload by its type and is never read, so a null const
// Tools* is enough to walk this layout. The same holds for every describe() here.
template <class V>
void describe(V& v, const Tools*) {
  v.field("status", member<&Tools::status>);
  v.field("versionStatus", member<&Tools::versionStatus>);
  v.field("runningStatus", member<&Tools::runningStatus>);
  v.field("version", member<&Tools::version>);
  v.field("upgradePolicy", member<&Tools::upgradePolicy>);
}

// Nested records such as this one have no origin member: they belong to the record that holds
// them, and that record's origin covers them.
template <class V>
void describe(V& v, const Disk*) {
  v.field("label", member<&Disk::label>);
  v.field("capacityBytes", member<&Disk::capacityBytes>);
  v.field("thin", member<&Disk::thin>);
  // Left out of the file when empty, so a reader that finds no such key leaves the field as it is
  // in a fresh record.
  v.field("rdm", member<&Disk::rdm>, kOmitEmpty);
  // Many disks lie on one datastore, so this name is looked up and kept once, while fileName below
  // goes straight to storage.
  v.field("datastore", member<&Disk::datastore>);
  v.field("fileName", member<&Disk::fileName>, kUnique);
  v.field("controller", member<&Disk::controller>);
  v.field("controllerType", member<&Disk::controllerType>);
  v.field("mode", member<&Disk::mode>);
  v.field("sharing", member<&Disk::sharing>);
}

template <class V>
void describe(V& v, const NIC*) {
  v.field("label", member<&NIC::label>);
  v.field("type", member<&NIC::type>);
  v.field("network", member<&NIC::network>);
  v.field("mac", member<&NIC::mac>, kUnique);
  v.field("connected", member<&NIC::connected>);
  v.field("startConnected", member<&NIC::startConnected>);
  // On a list of texts kUnique covers the elements: none of them is looked up for an earlier copy.
  v.field("ips", member<&NIC::ips>, kUnique);
}

template <class V>
void describe(V& v, const Partition*) {
  // Not marked kUnique although it is a path: guests tend to have the same few mount points, such
  // as "/", so one shared copy can serve many records.
  v.field("path", member<&Partition::path>);
  v.field("capacityBytes", member<&Partition::capacityBytes>);
  v.field("freeBytes", member<&Partition::freeBytes>);
}

template <class V>
void describe(V& v, const Snapshot*) {
  // Looked up, since snapshot names often repeat from one VM to the next; the free text of
  // description is not.
  v.field("name", member<&Snapshot::name>);
  v.field("description", member<&Snapshot::description>, kUnique);
  v.field("created", member<&Snapshot::created>);
  v.field("sizeBytes", member<&Snapshot::sizeBytes>);
  v.field("quiesced", member<&Snapshot::quiesced>);
  v.field("powerState", member<&Snapshot::powerState>);
  v.field("current", member<&Snapshot::current>);
  v.field("parent", member<&Snapshot::parent>);
  v.field("memory", member<&Snapshot::memory>, kOmitEmpty);
}

template <class V>
void describe(V& v, const MediaDevice*) {
  v.field("label", member<&MediaDevice::label>);
  v.field("kind", member<&MediaDevice::kind>);
  v.field("type", member<&MediaDevice::type>);
  v.field("backing", member<&MediaDevice::backing>);
  v.field("connected", member<&MediaDevice::connected>);
}

// The order here is the order in the file, and the reader uses it as a guess: RecordType::find
// tries the expected field first, then those after it, then any by folded key. Reordering
// therefore changes the written bytes and, for files in the older order, the lookup cost, but not
// which field a key reaches. Because folding ignores case, two keys of one record must differ in
// more than case.
template <class V>
void describe(V& v, const VM*) {
  // Left out when empty, in which case "name" arrives while "origin" is expected. The sizes differ
  // (4 against 6), so the quick comparison fails at once and the search goes on to the next field.
  v.field("origin", member<&VM::origin>, kOmitEmpty);
  v.field("name", member<&VM::name>, kUnique);
  v.field("moref", member<&VM::moRef>, kUnique);
  v.field("uuid", member<&VM::uuid>, kUnique);
  v.field("instanceUuid", member<&VM::instanceUUID>, kUnique);
  // The key is a C++ keyword, so the member needs another name. The key is what files contain:
  // renaming the member is free, but changing the key changes the format.
  v.field("template", member<&VM::isTemplate>);
  v.field("powerState", member<&VM::powerState>);
  v.field("connection", member<&VM::connection>);
  v.field("cluster", member<&VM::cluster>);
  // Looked up, because all VMs on a host repeat its name. Host::name itself is kUnique and gets
  // its own copy; the two still compare equal, since Str falls back to comparing the text when the
  // pointers differ.
  v.field("host", member<&VM::host>);
  v.field("folder", member<&VM::folder>);
  v.field("resourcePool", member<&VM::resourcePool>);
  v.field("datastore", member<&VM::datastore>);
  v.field("vmxPath", member<&VM::vmxPath>, kUnique);
  v.field("annotation", member<&VM::annotation>, kUnique);
  v.field("guestId", member<&VM::guestID>);
  v.field("configuredOs", member<&VM::configuredOS>);
  v.field("guestOs", member<&VM::guestOS>);
  v.field("guestHostname", member<&VM::guestHostname>, kUnique);
  v.field("primaryIp", member<&VM::primaryIP>, kUnique);
  v.field("firmware", member<&VM::firmware>);
  v.field("hwVersion", member<&VM::hwVersion>);
  v.field("cbtEnabled", member<&VM::cbtEnabled>);
  v.field("bootTime", member<&VM::bootTime>);
  v.field("configChanged", member<&VM::configChanged>);
  v.field("vcpu", member<&VM::vcpu>);
  v.field("coresPerSocket", member<&VM::coresPerSocket>);
  v.field("cpuReservationMhz", member<&VM::cpuReservationMHz>);
  v.field("cpuLimitMhz", member<&VM::cpuLimitMHz>);
  v.field("cpuShares", member<&VM::cpuShares>);
  v.field("cpuHotAdd", member<&VM::cpuHotAdd>);
  v.field("cpuUsageMhz", member<&VM::cpuUsageMHz>);
  v.field("memoryMb", member<&VM::memoryMB>);
  v.field("memReservationMb", member<&VM::memReservationMB>);
  v.field("memLimitMb", member<&VM::memLimitMB>);
  v.field("memShares", member<&VM::memShares>);
  v.field("memHotAdd", member<&VM::memHotAdd>);
  v.field("activeMemMb", member<&VM::activeMemMB>);
  v.field("balloonedMb", member<&VM::balloonedMB>);
  v.field("swappedMb", member<&VM::swappedMB>);
  // Stored as given for a VM, unlike a datastore's provisioned size, which
  // Datastore::ProvisionedBytes() derives.
  v.field("provisionedBytes", member<&VM::provisionedBytes>);
  v.field("usedBytes", member<&VM::usedBytes>);
  v.field("tools", member<&VM::tools>);
  v.field("disks", member<&VM::disks>);
  v.field("nics", member<&VM::nics>);
  v.field("partitions", member<&VM::partitions>);
  v.field("snapshots", member<&VM::snapshots>);
  v.field("media", member<&VM::media>);
}

// Host and VM both have a "nics" key, with different record types behind it. Keys are looked up in
// the table of one record type, so they need to be unique only within a record.
template <class V>
void describe(V& v, const HostNIC*) {
  v.field("device", member<&HostNIC::device>);
  v.field("driver", member<&HostNIC::driver>);
  v.field("mac", member<&HostNIC::mac>, kUnique);
  v.field("speedMbps", member<&HostNIC::speedMbps>);
  v.field("duplex", member<&HostNIC::duplex>);
  v.field("switch", member<&HostNIC::switchName>);
}

template <class V>
void describe(V& v, const HBA*) {
  v.field("device", member<&HBA::device>);
  v.field("type", member<&HBA::type>);
  v.field("model", member<&HBA::model>);
  v.field("driver", member<&HBA::driver>);
  v.field("status", member<&HBA::status>);
  v.field("wwn", member<&HBA::wwn>, kUnique);
}

template <class V>
void describe(V& v, const VMKernel*) {
  v.field("device", member<&VMKernel::device>);
  v.field("portGroup", member<&VMKernel::portGroup>);
  // Addresses differ from one adapter to the next and skip the lookup; netmask repeats a few
  // values and is kept once.
  v.field("ip", member<&VMKernel::ip>, kUnique);
  v.field("netmask", member<&VMKernel::netmask>);
  v.field("mac", member<&VMKernel::mac>, kUnique);
  v.field("mtu", member<&VMKernel::mtu>);
  v.field("services", member<&VMKernel::services>);
}

template <class V>
void describe(V& v, const VSwitch*) {
  v.field("name", member<&VSwitch::name>);
  v.field("ports", member<&VSwitch::ports>);
  v.field("mtu", member<&VSwitch::mtu>);
  v.field("uplinks", member<&VSwitch::uplinks>);
  v.field("promiscuous", member<&VSwitch::promiscuous>);
  v.field("macChanges", member<&VSwitch::macChanges>);
  v.field("forgedTransmits", member<&VSwitch::forgedTransmits>);
}

template <class V>
void describe(V& v, const PortGroup*) {
  v.field("name", member<&PortGroup::name>);
  // "switch" is a keyword in C++, hence the member switchName, as in HostNIC and DVPortGroup.
  v.field("switch", member<&PortGroup::switchName>);
  v.field("vlan", member<&PortGroup::vlan>);
  v.field("activeUplinks", member<&PortGroup::activeUplinks>);
}

template <class V>
void describe(V& v, const Multipath*) {
  v.field("datastore", member<&Multipath::datastore>);
  v.field("lun", member<&Multipath::lun>);
  v.field("policy", member<&Multipath::policy>);
  v.field("paths", member<&Multipath::paths>);
  v.field("active", member<&Multipath::active>);
  v.field("dead", member<&Multipath::dead>);
}

template <class V>
void describe(V& v, const Host*) {
  v.field("origin", member<&Host::origin>, kOmitEmpty);
  // A wrong choice of kUnique costs memory or lookup time but never changes a value: texts compare
  // by content whether or not they share bytes.
  v.field("name", member<&Host::name>, kUnique);
  v.field("moref", member<&Host::moRef>, kUnique);
  v.field("cluster", member<&Host::cluster>);
  v.field("clusterMoref", member<&Host::clusterMoRef>, kOmitEmpty);
  v.field("vendor", member<&Host::vendor>);
  v.field("model", member<&Host::model>);
  v.field("serial", member<&Host::serial>, kUnique);
  v.field("biosVersion", member<&Host::biosVersion>);
  v.field("biosDate", member<&Host::biosDate>);
  v.field("cpuModel", member<&Host::cpuModel>);
  v.field("cpuSockets", member<&Host::cpuSockets>);
  // Host::TotalCPUMHz() multiplies this by cpuMhz, so 32 cores at 2600 give 83200. The total is
  // not written, so a file cannot contradict it; sockets and threads play no part in it.
  v.field("cpuCores", member<&Host::cpuCores>);
  v.field("cpuThreads", member<&Host::cpuThreads>);
  v.field("cpuMhz", member<&Host::cpuMHz>);
  // The unit is part of the key and varies within a record: bytes here, but megabytes in
  // memUsageMb, so comparing the two needs a conversion first.
  v.field("memoryBytes", member<&Host::memoryBytes>);
  v.field("cpuUsageMhz", member<&Host::cpuUsageMHz>);
  v.field("memUsageMb", member<&Host::memUsageMB>);
  v.field("version", member<&Host::version>);
  v.field("build", member<&Host::build>);
  v.field("fullName", member<&Host::fullName>);
  v.field("connectionState", member<&Host::connectionState>);
  v.field("powerState", member<&Host::powerState>);
  v.field("inMaintenance", member<&Host::inMaintenance>);
  v.field("bootTime", member<&Host::bootTime>);
  v.field("vmCount", member<&Host::vmCount>);
  v.field("ntpServers", member<&Host::ntpServers>);
  v.field("dnsServers", member<&Host::dnsServers>);
  v.field("nics", member<&Host::nics>);
  v.field("hbas", member<&Host::hbas>);
  v.field("vmkernels", member<&Host::vmKernels>);
  v.field("vswitches", member<&Host::vSwitches>);
  v.field("portGroups", member<&Host::portGroups>);
  v.field("multipaths", member<&Host::multipaths>);
}

template <class V>
void describe(V& v, const Cluster*) {
  v.field("origin", member<&Cluster::origin>, kOmitEmpty);
  // Not kUnique, though each cluster has its own name: VMs, hosts and resource pools name their
  // cluster too, and the lookup lets all of them share one copy.
  v.field("name", member<&Cluster::name>);
  v.field("moref", member<&Cluster::moRef>, kUnique);
  v.field("haEnabled", member<&Cluster::haEnabled>);
  v.field("admissionControl", member<&Cluster::admissionCtrl>);
  v.field("drsEnabled", member<&Cluster::drsEnabled>);
  v.field("drsBehavior", member<&Cluster::drsBehavior>);
  v.field("evcMode", member<&Cluster::evcMode>);
  v.field("hosts", member<&Cluster::hosts>);
  v.field("effectiveHosts", member<&Cluster::effectiveHosts>);
  // A member of its own here, whereas a host's total is computed from its cores and clock.
  v.field("totalCpuMhz", member<&Cluster::totalCPUMHz>);
  v.field("totalMemBytes", member<&Cluster::totalMemBytes>);
  v.field("cpuCores", member<&Cluster::cpuCores>);
}

template <class V>
void describe(V& v, const ResourcePool*) {
  v.field("origin", member<&ResourcePool::origin>, kOmitEmpty);
  v.field("name", member<&ResourcePool::name>);
  v.field("path", member<&ResourcePool::path>);
  v.field("cluster", member<&ResourcePool::cluster>);
  v.field("cpuShares", member<&ResourcePool::cpuShares>);
  v.field("memShares", member<&ResourcePool::memShares>);
  v.field("cpuReservationMhz", member<&ResourcePool::cpuReservationMHz>);
  v.field("cpuLimitMhz", member<&ResourcePool::cpuLimitMHz>);
  v.field("cpuExpandable", member<&ResourcePool::cpuExpandable>);
  v.field("memReservationMb", member<&ResourcePool::memReservationMB>);
  v.field("memLimitMb", member<&ResourcePool::memLimitMB>);
  v.field("memExpandable", member<&ResourcePool::memExpandable>);
  v.field("vms", member<&ResourcePool::vms>);
}

template <class V>
void describe(V& v, const Datastore*) {
  v.field("origin", member<&Datastore::origin>, kOmitEmpty);
  v.field("name", member<&Datastore::name>);
  v.field("moref", member<&Datastore::moRef>, kUnique);
  v.field("type", member<&Datastore::type>);
  v.field("url", member<&Datastore::url>, kUnique);
  // ProvisionedBytes() is this plus uncommittedBytes minus freeBytes: 1000, 300 and 400 give 900.
  // The layout puts no range on the three, which is why that sum is taken in 128 bits and clamped.
  v.field("capacityBytes", member<&Datastore::capacityBytes>);
  v.field("freeBytes", member<&Datastore::freeBytes>);
  v.field("uncommittedBytes", member<&Datastore::uncommittedBytes>);
  v.field("accessible", member<&Datastore::accessible>);
  v.field("maintenanceMode", member<&Datastore::maintenanceMode>);
  v.field("hosts", member<&Datastore::hosts>);
  v.field("vmCount", member<&Datastore::vmCount>);
  v.field("extents", member<&Datastore::extents>);
}

template <class V>
void describe(V& v, const DVSwitch*) {
  v.field("origin", member<&DVSwitch::origin>, kOmitEmpty);
  v.field("name", member<&DVSwitch::name>);
  v.field("version", member<&DVSwitch::version>);
  v.field("vendor", member<&DVSwitch::vendor>);
  v.field("hosts", member<&DVSwitch::hosts>);
  v.field("mtu", member<&DVSwitch::mtu>);
  v.field("uplinks", member<&DVSwitch::uplinks>);
  v.field("nioc", member<&DVSwitch::nioc>);
  v.field("portGroups", member<&DVSwitch::portGroups>);
  v.field("ports", member<&DVSwitch::ports>);
}

template <class V>
void describe(V& v, const DVPortGroup*) {
  v.field("origin", member<&DVPortGroup::origin>, kOmitEmpty);
  v.field("name", member<&DVPortGroup::name>);
  // Repeats the name of a DVSwitch, which is not kUnique either, so both can share one copy.
  v.field("switch", member<&DVPortGroup::switchName>);
  v.field("vlan", member<&DVPortGroup::vlan>);
  v.field("ports", member<&DVPortGroup::ports>);
  v.field("binding", member<&DVPortGroup::binding>);
  v.field("teaming", member<&DVPortGroup::teaming>);
}

template <class V>
void describe(V& v, const License*) {
  v.field("origin", member<&License::origin>, kOmitEmpty);
  v.field("name", member<&License::name>);
  v.field("maskedKey", member<&License::maskedKey>, kUnique);
  v.field("editionKey", member<&License::editionKey>);
  v.field("used", member<&License::used>);
  v.field("total", member<&License::total>);
  v.field("costUnit", member<&License::costUnit>);
  v.field("expires", member<&License::expires>);
}

template <class V>
void describe(V& v, const DatastoreFile*) {
  v.field("origin", member<&DatastoreFile::origin>, kOmitEmpty);
  v.field("datastore", member<&DatastoreFile::datastore>);
  v.field("path", member<&DatastoreFile::path>, kUnique);
  v.field("type", member<&DatastoreFile::type>);
  v.field("sizeBytes", member<&DatastoreFile::sizeBytes>);
  v.field("modified", member<&DatastoreFile::modified>);
  // With kOmitEmpty the key appears only on files that have a value here, which keeps it out of
  // the other entries of a possibly long list.
  v.field("orphan", member<&DatastoreFile::orphan>, kOmitEmpty);
}

template <class V>
void describe(V& v, const UnlistedDatastore*) {
  v.field("origin", member<&UnlistedDatastore::origin>, kOmitEmpty);
  v.field("datastore", member<&UnlistedDatastore::datastore>);
  v.field("reason", member<&UnlistedDatastore::reason>);
}

// The top-level object. The record lists here are the list keys of the
// reader; the other members go through its member rules.
template <class V>
void describe(V& v, const Inventory*) {
  // Check accepts only version 1 and reports any other through VersionError, with the number it
  // got.
  v.field("schemaVersion", member<&Inventory::schemaVersion>);
  v.field("source", member<&Inventory::source>);
  // Up to 200,000 records (kMaxVMs); hosts, clusters and sources have maxima of their own too.
  v.field("vms", member<&Inventory::vms>);
  v.field("hosts", member<&Inventory::hosts>);
  v.field("clusters", member<&Inventory::clusters>);
  // From here to filesUnlisted come the seven lists that share kMaxOtherRecords: 2,000,000 records
  // together, not each. A new top-level list has to be counted under one of the limits as well.
  v.field("resourcePools", member<&Inventory::resourcePools>);
  v.field("datastores", member<&Inventory::datastores>);
  v.field("dvSwitches", member<&Inventory::dvSwitches>);
  v.field("dvPortGroups", member<&Inventory::dvPortGroups>);
  v.field("licenses", member<&Inventory::licenses>);
  v.field("files", member<&Inventory::files>);
  v.field("filesUnlisted", member<&Inventory::filesUnlisted>, kOmitEmpty);
  // At most 10 entries. The origins in the lists above name keys from source or from here, so they
  // can be checked only once both have been read.
  v.field("sources", member<&Inventory::sources>, kOmitEmpty);
  // This and notCollectedReasons are not record lists, so they are outside the record limits and
  // fall under the reader's rules for other members.
  v.field("notCollected", member<&Inventory::notCollected>, kOmitEmpty);
  v.field("notCollectedReasons", member<&Inventory::notCollectedReasons>, kOmitEmpty);
}

}  // namespace inventory::schema

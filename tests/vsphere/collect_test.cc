// Turning property results into records: hosts, VMs, snapshots, pools,
// switches, datastores, licences and the datastore file classes. Fixtures
// cover what the simulator cannot produce (raw device mappings, NVMe, sparse
// disks, SR-IOV, Fibre Channel, proxy switches, deep snapshot trees).
#include <gtest/gtest.h>

#include "vsphere/collector.h"

using namespace vsphere;

namespace {

// One property in the form a RetrievePropertiesEx response carries it. The inner text goes in
// unescaped, so it must be well-formed XML itself. The type becomes the xsi:type attribute, which
// is present but empty when type is "".
std::string P(const std::string& name, const std::string& type, const std::string& inner) {
  return "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\">" + inner + "</val></propSet>";
}

// Wraps the properties in a whole SOAP envelope and reads them back with parseResponse and
// toObjectContent, so fixtures pass through the real parsing instead of being built as nodes by
// hand. The envelope also declares the xsi prefix that the fixtures use.
ObjectContent object(const std::string& type, const std::string& id, const std::string& props) {
  std::string xml =
      "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><RetrievePropertiesExResponse "
      "xmlns=\"urn:vim25\"><returnval><objects><obj type=\"" +
      type + "\">" + id + "</obj>" + props +
      "</objects></returnval></RetrievePropertiesExResponse></soapenv:Body></soapenv:Envelope>";
  ObjectContent out;
  // Called for each "objects" element; the fixture has one. The node is moved on, so it must not
  // be used after the conversion. The checks are EXPECTs: a broken fixture is reported here, and
  // the test then goes on with an empty object.
  auto r = parseResponse(xml, "objects", [&](Node&& n) -> base::Status {
    auto o = toObjectContent(std::move(n));
    EXPECT_TRUE(o.has_value());
    if (o) out = std::move(*o);
    return {};
  });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

// A bare value node for the tests that call a helper directly. It travels as the only property of
// a dummy object and is taken out again. No type is given, so a test whose helper looks at the
// type sets it on the result.
Node node(const std::string& xmlInner) {
  auto o = object("X", "x", P("v", "", xmlInner));
  return o.props.empty() ? Node() : o.props.front().second;
}

}  // namespace

TEST(Hosts, NetworkStorageAndServices) {
  Collector c;
  // The lookup tables are filled by hand before host() runs. The cluster, the datastore behind a
  // LUN and the name of a distributed port group come from these tables, keyed by id, because the
  // host's own properties below do not hold them.
  c.clusters["host-1"] = "C1";
  c.clusterRefs["host-1"] = "domain-c1";
  // The LUNs are joined in steps: a multipath entry names lun-2, the scsiLun list turns that into
  // naa.2, and this table turns naa.2 into ds-b. naa.3 is left out on purpose.
  c.lunDS["naa.2"] = "ds-b";
  c.lunDS["naa.1"] = "ds-a";
  c.dvpgName["dvportgroup-9"] = "DPG-Storage";
  auto o = object(
      "HostSystem", "host-1",
      P("name", "xsd:string", "esx1") +
          P("vm", "ArrayOfManagedObjectReference",
            "<ManagedObjectReference type=\"VirtualMachine\">vm-1</ManagedObjectReference>"
            "<ManagedObjectReference type=\"VirtualMachine\">vm-2</ManagedObjectReference>") +
          P("summary.hardware", "HostHardwareSummary",
            "<vendor>Dell</vendor><model>R750</model><cpuModel>Xeon</cpuModel><memorySize>274877906944</memorySize>"
            "<cpuMhz>2600</cpuMhz><numCpuPkgs>2</numCpuPkgs><numCpuCores>32</numCpuCores><numCpuThreads>64</"
            "numCpuThreads>") +
          P("runtime.bootTime", "xsd:dateTime", "2026-01-02T03:04:05+01:00") +
          P("hardware.biosInfo", "HostBIOSInfo",
            "<biosVersion>2.1</biosVersion><releaseDate>2025-05-01T00:00:00Z</releaseDate>") +
          P("config.network.pnic", "ArrayOfPhysicalNic",
            "<PhysicalNic><key>key-vim.host.PhysicalNic-vmnic0</key><device>vmnic0</device><driver>ixgben</driver>"
            "<mac>aa</mac><linkSpeed><speedMb>10000</speedMb><duplex>true</duplex></linkSpeed></PhysicalNic>"
            "<PhysicalNic><key>key-vim.host.PhysicalNic-vmnic1</key><device>vmnic1</device><driver>ixgben</driver>"
            "<mac>bb</mac></PhysicalNic>") +
          P("config.network.vswitch", "ArrayOfHostVirtualSwitch",
            "<HostVirtualSwitch><name>vSwitch0</name><numPorts>128</numPorts><mtu>9000</mtu>"
            "<pnic>key-vim.host.PhysicalNic-vmnic0</pnic><pnic>key-vim.host.PhysicalNic-vmnic1</pnic>"
            "<pnic>key-unknown</pnic><spec><policy><security><allowPromiscuous>true</allowPromiscuous></security>"
            "</policy></spec></HostVirtualSwitch>") +
          P("config.network.proxySwitch", "ArrayOfHostProxySwitch",
            "<HostProxySwitch><dvsName>DSwitch</dvsName><pnic>key-vim.host.PhysicalNic-vmnic1</pnic></"
            "HostProxySwitch>") +
          P("config.network.portgroup", "ArrayOfHostPortGroup",
            "<HostPortGroup><spec><name>Mgmt</name><vlanId>10</vlanId><vswitchName>vSwitch0</vswitchName></spec>"
            "<computedPolicy><nicTeaming><nicOrder><activeNic>vmnic0</activeNic></nicOrder></nicTeaming></"
            "computedPolicy>"
            "</HostPortGroup>") +
          P("config.network.vnic", "ArrayOfHostVirtualNic",
            "<HostVirtualNic><device>vmk0</device><key>key-vim.host.VirtualNic-vmk0</key><portgroup>Mgmt</portgroup>"
            "<spec><ip><ipAddress>10.0.0.10</ipAddress><subnetMask>255.255.255.0</subnetMask></ip><mac>m0</mac>"
            "<mtu>1500</mtu></spec></HostVirtualNic>"
            "<HostVirtualNic><device>vmk1</device><key>key-vim.host.VirtualNic-vmk1</key><portgroup></portgroup>"
            "<spec><mac>m1</mac><mtu>9000</mtu><distributedVirtualPort><portgroupKey>dvportgroup-9</portgroupKey>"
            "</distributedVirtualPort></spec></HostVirtualNic>"
            "<HostVirtualNic><device>vmk11</device><key>key-vim.host.VirtualNic-vmk11</key><portgroup>Mgmt</portgroup>"
            "<spec/></HostVirtualNic>") +
          P("config.network.dnsConfig", "HostDnsConfig", "<address>10.0.0.1</address><address>10.0.0.2</address>") +
          P("config.virtualNicManagerInfo", "HostVirtualNicManagerInfo",
            "<netConfig><nicType>management</nicType><candidateVnic><device>vmk0</"
            "device><key>key-vim.host.VirtualNic-vmk0</key></candidateVnic>"
            "<candidateVnic><device>vmk1</device><key>key-vim.host.VirtualNic-vmk1</key></candidateVnic>"
            "<selectedVnic>management.key-vim.host.VirtualNic-vmk0</selectedVnic></netConfig>"
            "<netConfig><nicType>vmotion</nicType><candidateVnic><device>vmk0</"
            "device><key>key-vim.host.VirtualNic-vmk0</key></candidateVnic>"
            "<candidateVnic><device>vmk1</device><key>key-vim.host.VirtualNic-vmk1</key></candidateVnic>"
            "<selectedVnic>key-vim.host.VirtualNic-vmk0</"
            "selectedVnic><selectedVnic>vmotion.key-vim.host.VirtualNic-vmk11</selectedVnic></netConfig>"
            "<netConfig><nicType>vsanWitness</nicType><candidateVnic><device>vmk1</"
            "device><key>key-vim.host.VirtualNic-vmk1</key></candidateVnic>"
            "<selectedVnic>key-vim.host.VirtualNic-vmk1</selectedVnic></netConfig>"
            "<netConfig><nicType>futureService</nicType><candidateVnic><device>vmk1</"
            "device><key>key-vim.host.VirtualNic-vmk1</key></candidateVnic>"
            "<selectedVnic>futureService.key-vim.host.VirtualNic-vmk1</selectedVnic></netConfig>") +
          P("config.storageDevice.hostBusAdapter", "ArrayOfHostHostBusAdapter",
            "<HostHostBusAdapter xsi:type=\"HostFibreChannelHba\"><device>vmhba2</device><model>QLE</model>"
            "<driver>qlnativefc</driver><status>online</status><portWorldWideName>2305843061451764419</"
            "portWorldWideName></HostHostBusAdapter>"
            "<HostHostBusAdapter "
            "xsi:type=\"HostFibreChannelHba\"><device>vmhba3</device><portWorldWideName>-1</portWorldWideName></"
            "HostHostBusAdapter>"
            "<HostHostBusAdapter "
            "xsi:type=\"HostInternetScsiHba\"><device>vmhba64</device><iScsiName>iqn.1998-01.com.vmware:esx1</"
            "iScsiName></HostHostBusAdapter>"
            "<HostHostBusAdapter xsi:type=\"HostTcpHba\"><device>vmhba65</device></HostHostBusAdapter>"
            "<HostHostBusAdapter xsi:type=\"HostSomethingNewHba\"><device>vmhba66</device></HostHostBusAdapter>") +
          P("config.storageDevice.scsiLun", "ArrayOfScsiLun",
            "<ScsiLun xsi:type=\"HostScsiDisk\"><key>lun-1</key><canonicalName>naa.1</canonicalName></ScsiLun>"
            "<ScsiLun xsi:type=\"HostScsiDisk\"><key>lun-2</key><canonicalName>naa.2</canonicalName></ScsiLun>"
            "<ScsiLun xsi:type=\"HostScsiDisk\"><key>lun-3</key><canonicalName>naa.3</canonicalName></ScsiLun>") +
          P("config.storageDevice.multipathInfo", "HostMultipathInfo",
            "<lun><key>m2</key><lun>lun-2</lun><path><pathState>active</pathState></path><path><pathState>dead</"
            "pathState></path>"
            "<path><pathState>standby</pathState></path><policy "
            "xsi:type=\"HostMultipathInfoFixedLogicalUnitPolicy\"><policy>VMW_PSP_FIXED</policy></policy></lun>"
            "<lun><key>m1</key><lun>lun-1</lun><path><pathState>active</pathState></path></lun>"
            "<lun><key>m3</key><lun>lun-3</lun><path><pathState>active</pathState></path></lun>") +
          P("config.dateTimeInfo.ntpConfig", "HostNtpConfig", "<server>pool.ntp.org</server>"));

  // One call fills the whole record; everything checked below comes from this object and the
  // tables set above.
  inventory::Host h = c.host(o);
  EXPECT_EQ(h.name, "esx1");
  EXPECT_EQ(h.cluster, "C1");
  EXPECT_EQ(h.clusterMoRef, "domain-c1");
  EXPECT_EQ(h.vmCount, 2);
  EXPECT_EQ(h.cpuCores, 32);
  EXPECT_EQ(h.memoryBytes, 274877906944);
  // Times are compared in UTC: 03:04:05 at +01:00 is 02:04:05Z.
  EXPECT_EQ(base::formatRFC3339(h.bootTime), "2026-01-02T02:04:05Z");
  EXPECT_EQ(base::formatRFC3339(h.biosDate), "2025-05-01T00:00:00Z");
  EXPECT_EQ(h.ntpServers, (inventory::List<inventory::Str>{"pool.ntp.org"}));
  EXPECT_EQ(h.dnsServers, (inventory::List<inventory::Str>{"10.0.0.1", "10.0.0.2"}));

  ASSERT_EQ(h.nics.size(), 2u);
  // The switch lists its uplinks by key, while the adapter record wants the switch's name, so the
  // link is followed backwards from the switch to the adapter.
  EXPECT_EQ(h.nics[0].switchName, "vSwitch0");
  EXPECT_EQ(h.nics[0].speedMbps, 10000);
  EXPECT_TRUE(h.nics[0].duplex);
  // vmnic1 is listed by both vSwitch0 and the proxy switch. The order of the two steps decides
  // which name stays.
  EXPECT_EQ(h.nics[1].switchName, "DSwitch") << "proxy switches are applied last";
  EXPECT_EQ(h.nics[1].speedMbps, 0) << "a link that is down";
  EXPECT_FALSE(h.nics[1].duplex);
  ASSERT_EQ(h.vSwitches.size(), 1u);
  // Uplink keys are turned into device names through the adapter list. A key that no adapter has
  // is kept as it stands, so an uplink is not silently lost.
  EXPECT_EQ(h.vSwitches[0].uplinks, (inventory::List<inventory::Str>{"vmnic0", "vmnic1", "key-unknown"}));
  EXPECT_TRUE(h.vSwitches[0].promiscuous);
  // The policy in the fixture sets allowPromiscuous alone; a setting that is not sent reads as
  // false.
  EXPECT_FALSE(h.vSwitches[0].macChanges);
  ASSERT_EQ(h.portGroups.size(), 1u);
  EXPECT_EQ(h.portGroups[0].vlan, 10);
  // The active uplinks are taken from the computed policy. The port group's own spec in the
  // fixture has no teaming order.
  EXPECT_EQ(h.portGroups[0].activeUplinks, (inventory::List<inventory::Str>{"vmnic0"}));

  ASSERT_EQ(h.vmKernels.size(), 3u);
  // The selected adapter comes in two forms: "management.key-...-vmk0" with the service in front,
  // and the bare key under vmotion. Both must lead to vmk0. The services stand in the order of the
  // netConfig entries.
  EXPECT_EQ(h.vmKernels[0].services, (inventory::List<inventory::Str>{"Management", "vMotion"}));
  EXPECT_EQ(h.vmKernels[0].ip, "10.0.0.10");
  // vmk1 has an empty portgroup element and a distributed port instead, so its name is found by
  // looking up dvportgroup-9.
  EXPECT_EQ(h.vmKernels[1].portGroup, "DPG-Storage");
  // vmk1 is a candidate for management and vmotion too, but being a candidate is not enough: only
  // the services that select it count. A service without a label keeps its raw name, as
  // futureService does.
  EXPECT_EQ(h.vmKernels[1].services, (inventory::List<inventory::Str>{"vSAN witness", "futureService"}));
  // The key of vmk1 is a prefix of the key of vmk11, so matching by prefix or by substring would
  // mix the two up. Keys have to be compared whole.
  EXPECT_TRUE(h.vmKernels[2].services.empty()) << "vmk11 matches neither vmk1's key nor the vmotion entry's candidates";

  ASSERT_EQ(h.hbas.size(), 5u);
  EXPECT_EQ(h.hbas[0].type, "Fibre Channel");
  // The WWN arrives as a decimal number: 2305843061451764419 is 0x2000000c29a1b2c3, written out as
  // eight bytes in hex.
  EXPECT_EQ(h.hbas[0].wwn, "20:00:00:0c:29:a1:b2:c3");
  EXPECT_EQ(h.hbas[1].wwn, "ff:ff:ff:ff:ff:ff:ff:ff") << "two's complement of a negative number";
  // An iSCSI adapter has no world wide name, so its iSCSI name takes that field.
  EXPECT_EQ(h.hbas[2].wwn, "iqn.1998-01.com.vmware:esx1");
  EXPECT_EQ(h.hbas[3].type, "NVMe/TCP");
  // An adapter class that is not known still gives a record, with an empty type. The size of 5
  // above depends on that.
  EXPECT_EQ(h.hbas[4].type, "");

  ASSERT_EQ(h.multipaths.size(), 2u) << "naa.3 backs no datastore";
  // The fixture lists lun-2 before lun-1, yet ds-a is expected first: the result does not follow
  // the order of the multipath entries, and a change that kept their order would fail here.
  EXPECT_EQ(h.multipaths[0].datastore, "ds-a");
  EXPECT_EQ(h.multipaths[1].datastore, "ds-b");
  // The three paths are active, dead and standby. The standby one counts in the total alone, so
  // active and dead need not add up to paths.
  EXPECT_EQ(h.multipaths[1].paths, 3);
  EXPECT_EQ(h.multipaths[1].active, 1);
  EXPECT_EQ(h.multipaths[1].dead, 1);
  EXPECT_EQ(h.multipaths[1].policy, "VMW_PSP_FIXED");
}

// With a name as its only property, a host must still give a record. Nothing is in the tables
// either, so failed lookups have to end in empty fields and not in an error.
TEST(Hosts, AbsentPropertiesLeaveEmptyFields) {
  Collector c;
  auto h = c.host(object("HostSystem", "host-9", P("name", "xsd:string", "bare")));
  EXPECT_EQ(h.name, "bare");
  EXPECT_EQ(h.cluster, "");
  EXPECT_TRUE(h.bootTime.isZero());
  // isNull tells a list that was never set from one that was read and found empty. The check on
  // nics below does not make that distinction, since empty() holds for both.
  EXPECT_TRUE(h.multipaths.isNull()) << "no multipath information: an unset list";
  EXPECT_TRUE(h.nics.empty());
}

// ESXi 6.7 and older send no serialNumber; the serial is then one of the
// identifying entries, under a key that depends on the vendor.
TEST(Hosts, SerialFromTheIdentifyingInfoOfOlderHosts) {
  // One identifying entry. The key, such as "ServiceTag", and the label, "Service tag", differ in
  // spelling as they do in real answers, so code that looked for the key in the label would not
  // find it.
  auto id = [](const std::string& key, const std::string& label, const std::string& value) {
    return "<otherIdentifyingInfo><identifierValue>" + value +
           "</identifierValue><identifierType xsi:type=\"ElementDescription\">"
           "<label>" +
           label + "</label><summary>" + label + " of the system</summary><key>" + key +
           "</key></identifierType>"
           "</otherIdentifyingInfo>";
  };
  const std::string dell =
      "<vendor>Dell Inc.</vendor><model>PowerEdge R640</model><uuid>4c4c4544-0054-3710-8059-c2c04f465831</uuid>";
  // Two entries that hold no serial: a blank asset tag and a vendor string. They stand before the
  // service tag in the second case, so taking the first entry, or the first with a value, gives a
  // wrong serial.
  const std::string asset = id("AssetTag", "Asset Tag", " ");
  const std::string oem = id("OemSpecificString", "OEM specific string", "Dell System");
  struct Case {
    std::string name, systemInfo, want;
  };
  // Together the cases fix the order of the sources: a serialNumber with text wins over a tag, and
  // SerialNumberTag wins over EnclosureSerialNumberTag even when it is sent later. Values are
  // trimmed before they are judged, so "   " is skipped and " ENC-1 " becomes "ENC-1".
  for (const Case& k : std::vector<Case>{
           {"ESXi 8: the serial number itself",
            dell + id("ServiceTag", "Service tag", "BT7YFX1") + "<serialNumber>SN-8</serialNumber>", "SN-8"},
           {"ESXi 6.7 on a Dell: the service tag", dell + asset + oem + id("ServiceTag", "Service tag", "BT7YFX1"),
            "BT7YFX1"},
           {"an empty serial number counts as none",
            dell + id("ServiceTag", "Service tag", "BT7YFX1") + "<serialNumber></serialNumber>", "BT7YFX1"},
           {"the serial number tag before the enclosure's, whatever their order",
            dell + id("EnclosureSerialNumberTag", "Enclosure serial number tag", "ENC-1") +
                id("SerialNumberTag", "Serial number tag", "SN-2"),
            "SN-2"},
           {"a blank service tag is passed over, padding is dropped",
            dell + id("ServiceTag", "Service tag", "   ") +
                id("EnclosureSerialNumberTag", "Enclosure serial number tag", " ENC-1 "),
            "ENC-1"},
           {"no serial-holding entry", dell + asset + oem, ""},
       }) {
    // A new collector for each case, so that nothing found for one host can help the next.
    Collector c;
    auto h = c.host(object("HostSystem", "host-6", P("hardware.systemInfo", "HostSystemInfo", k.systemInfo)));
    EXPECT_EQ(h.serial, k.want) << k.name;
  }
}

TEST(Hosts, Labels) {
  // The same number as the first adapter's above, here in hex. Bytes below 0x10 keep their leading
  // zero: 0x0C is written "0c".
  EXPECT_EQ(wwn(0x2000000C29A1B2C3), "20:00:00:0c:29:a1:b2:c3");
  EXPECT_EQ(serviceLabel("vSphereReplicationNFC"), "Replication NFC");
  EXPECT_EQ(serviceLabel("nvmeRdma"), "NVMe/RDMA");
  // A service name without a label comes back unchanged, so a service added by a later release
  // still shows up.
  EXPECT_EQ(serviceLabel("somethingElse"), "somethingElse");
}

namespace {

// One entry of the hardware's device list. The class in xsi:type is the only thing that tells a
// disk from a controller or a network card.
std::string device(const std::string& type, const std::string& inner) {
  return "<device xsi:type=\"" + type + "\">" + inner + "</device>";
}

}  // namespace

TEST(VMs, DevicesAndBackingsTheSimulatorLacks) {
  Collector c;
  // Names for the ids used below. dvportgroup-77, ds2 and the controller key 9999 appear in the
  // fixture without an entry anywhere, to show what is reported when a lookup fails.
  c.dsNames["datastore-1"] = "ds1";
  c.dvpgName["dvportgroup-1"] = "Prod";
  c.entities["host-1"] = Entity{"esx1", "HostSystem", {}};
  c.clusters["host-1"] = "C1";
  c.pools["resgroup-1"] = "C1/Resources";
  // The controllers stand first, with the keys 1000, 1001 and 31000. A disk names its controller
  // by that key, and the controller supplies the bus number and the type shown for the disk. The
  // five disks differ in their backing class and in which of unit number, capacity and thin flag
  // they leave out.
  std::string hw =
      "<numCPU>4</numCPU><numCoresPerSocket>2</numCoresPerSocket><memoryMB>8192</memoryMB>" +
      device("ParaVirtualSCSIController", "<key>1000</key><busNumber>0</busNumber>") +
      device("VirtualLsiLogicSASController", "<key>1001</key><busNumber>1</busNumber>") +
      device("VirtualNVMEController", "<key>31000</key><busNumber>0</busNumber>") +
      device("VirtualUSBXHCIController", "<key>14000</key><busNumber>0</busNumber>") +
      device(
          "VirtualDisk",
          "<key>2000</key><deviceInfo><label>Hard disk 1</label></deviceInfo><backing "
          "xsi:type=\"VirtualDiskFlatVer2BackingInfo\">"
          "<fileName>[ds1] web01/web01.vmdk</fileName><datastore type=\"Datastore\">datastore-1</datastore>"
          "<diskMode>persistent</diskMode><sharing>sharingNone</sharing></backing><controllerKey>1000</controllerKey>"
          "<unitNumber>1</unitNumber><capacityInKB>1024</capacityInKB><capacityInBytes>1048576</capacityInBytes>") +
      device("VirtualDisk",
             "<key>2001</key><deviceInfo><label>Hard disk 2</label></deviceInfo><backing "
             "xsi:type=\"VirtualDiskRawDiskMappingVer1BackingInfo\">"
             "<fileName>[ds2] web01/web01_1.vmdk</fileName><compatibilityMode>physicalMode</compatibilityMode>"
             "<diskMode>independent_persistent</diskMode><sharing>sharingMultiWriter</sharing></backing>"
             "<controllerKey>1001</controllerKey><capacityInKB>2048</capacityInKB>") +
      device("VirtualDisk",
             "<key>2002</key><deviceInfo><label>Hard disk 3</label></deviceInfo><backing "
             "xsi:type=\"VirtualDiskSeSparseBackingInfo\">"
             "<fileName>[ds1] web01/web01_2.vmdk</fileName><diskMode>persistent</diskMode></backing>"
             "<controllerKey>31000</controllerKey><unitNumber>0</unitNumber><capacityInBytes>10</capacityInBytes>") +
      device("VirtualDisk",
             "<key>2003</key><deviceInfo><label>Hard disk 4</label></deviceInfo><backing "
             "xsi:type=\"VirtualDiskSparseVer2BackingInfo\">"
             "<fileName>[ds1] web01/web01_3.vmdk</fileName><diskMode>nonpersistent</diskMode></backing>"
             "<controllerKey>9999</controllerKey><unitNumber>3</unitNumber>") +
      device("VirtualDisk",
             "<key>2004</key><deviceInfo><label>Hard disk 5</label></deviceInfo><backing "
             "xsi:type=\"VirtualDiskFlatVer2BackingInfo\">"
             "<fileName>[ds1] web01/web01_4.vmdk</fileName><thinProvisioned>true</thinProvisioned></backing>") +
      device("VirtualSriovEthernetCard",
             "<key>4000</key><deviceInfo><label>Network adapter 1</label></deviceInfo><backing "
             "xsi:type=\"VirtualEthernetCardDistributedVirtualPortBackingInfo\"><port><portgroupKey>dvportgroup-1</"
             "portgroupKey></port></backing>"
             "<connectable><startConnected>true</startConnected><connected>true</connected></"
             "connectable><macAddress>00:50:56:AB:CD:EF</macAddress>") +
      device("VirtualVmxnet3",
             "<key>4001</key><deviceInfo><label>Network adapter 2</label></deviceInfo><backing "
             "xsi:type=\"VirtualEthernetCardDistributedVirtualPortBackingInfo\"><port><portgroupKey>dvportgroup-77</"
             "portgroupKey></port></backing>"
             "<macAddress>00:50:56:00:00:02</macAddress>") +
      device(
          "VirtualVmxnet3Vrdma",
          "<key>4002</key><backing "
          "xsi:type=\"VirtualEthernetCardOpaqueNetworkBackingInfo\"><opaqueNetworkId>nsx-1</opaqueNetworkId></backing>"
          "<macAddress>00:50:56:00:00:03</macAddress>") +
      device("VirtualSomeFutureNic",
             "<key>4003</key><backing xsi:type=\"VirtualEthernetCardNetworkBackingInfo\"><deviceName>VM "
             "Network</deviceName></backing>"
             "<macAddress>00:50:56:00:00:04</macAddress>") +
      device(
          "VirtualCdrom",
          "<key>3000</key><deviceInfo><label>CD/DVD drive 1</label></deviceInfo><backing "
          "xsi:type=\"VirtualCdromIsoBackingInfo\">"
          "<fileName>[ds1] iso/tools.iso</fileName></backing><connectable><connected>true</connected></connectable>") +
      device("VirtualCdrom",
             "<key>3001</key><deviceInfo><label>CD/DVD drive 2</label></deviceInfo><backing "
             "xsi:type=\"VirtualCdromRemotePassthroughBackingInfo\"/>") +
      device(
          "VirtualUSB",
          "<key>5000</key><deviceInfo><label>USB 1</label></deviceInfo><backing xsi:type=\"VirtualUSBUSBBackingInfo\">"
          "<deviceName>path:1/0/1</deviceName></backing><connected>true</connected>");
  // The CPU allocation has no limit and the memory allocation no reservation, so the checks below
  // see both a value that was sent and one that was not. The guest reports the MAC address in
  // lower case, while the network card has it in upper case.
  auto o = object("VirtualMachine", "vm-1",
                  P("name", "xsd:string", "web01") + P("runtime.host", "ManagedObjectReference", "host-1") +
                      P("resourcePool", "ManagedObjectReference", "resgroup-1") +
                      P("config.files.vmPathName", "xsd:string", "[ds1] web01/web01.vmx") +
                      P("config.hardware", "VirtualHardware", hw) +
                      P("config.cpuAllocation", "ResourceAllocationInfo",
                        "<reservation>500</reservation><shares><shares>3000</shares><level>custom</level></shares>") +
                      P("config.memoryAllocation", "ResourceAllocationInfo",
                        "<limit>4096</limit><shares><shares>81920</shares><level>normal</level></shares>") +
                      P("guest.net", "ArrayOfGuestNicInfo",
                        "<GuestNicInfo><macAddress>00:50:56:ab:cd:ef</macAddress><ipAddress>10.1.1.5</ipAddress>"
                        "<ipAddress>fe80::1</ipAddress></GuestNicInfo>") +
                      P("summary.storage", "VirtualMachineStorageSummary",
                        "<committed>100</committed><uncommitted>50</uncommitted>"));
  inventory::VM v = c.vm(o);
  // host, cluster and resourcePool are lookups: host-1 and resgroup-1 are turned into names by the
  // tables. The datastore is read from the path of the .vmx file.
  EXPECT_EQ(v.host, "esx1");
  EXPECT_EQ(v.cluster, "C1");
  EXPECT_EQ(v.resourcePool, "C1/Resources");
  EXPECT_EQ(v.datastore, "ds1");
  EXPECT_EQ(v.vcpu, 4);
  // The number is added for custom shares only. For the level "normal" the 81920 sent with it is
  // left out.
  EXPECT_EQ(v.cpuShares, "custom (3000)");
  EXPECT_EQ(v.cpuReservationMHz, 500);
  // No limit was sent. That reads as -1, so it cannot be taken for a limit of 0.
  EXPECT_EQ(v.cpuLimitMHz, -1);
  EXPECT_EQ(v.memShares, "normal");
  EXPECT_EQ(v.memLimitMB, 4096);
  // Provisioned is committed plus uncommitted, 100 + 50; used is the committed part alone.
  EXPECT_EQ(v.provisionedBytes, 150);
  EXPECT_EQ(v.usedBytes, 100);

  ASSERT_EQ(v.disks.size(), 5u);
  // The bus comes from the controller and the unit from the disk: key 1000 is a SCSI controller on
  // bus 0, and unit 1 on it gives "SCSI 0:1".
  EXPECT_EQ(v.disks[0].controller, "SCSI 0:1");
  EXPECT_EQ(v.disks[0].controllerType, "PVSCSI");
  EXPECT_EQ(v.disks[0].capacityBytes, 1048576);
  EXPECT_EQ(v.disks[0].datastore, "ds1");
  EXPECT_FALSE(v.disks[0].thin) << "thin flag unset";
  // The sharing value is passed on as sent, without a label of its own.
  EXPECT_EQ(v.disks[0].sharing, "sharingNone");
  EXPECT_EQ(v.disks[1].rdm, "physicalMode");
  EXPECT_FALSE(v.disks[1].thin);
  // A missing unit must not turn into 0, because unit 0 is a real position, as the next disk shows
  // with "NVMe 0:0".
  EXPECT_EQ(v.disks[1].controller, "SCSI 1") << "no unit number";
  EXPECT_EQ(v.disks[1].controllerType, "LSI Logic SAS");
  EXPECT_EQ(v.disks[1].datastore, "ds2") << "from the path when the backing names no datastore";
  // capacityInBytes is preferred and the KB value is the fallback: 2048 KB are 2097152 bytes.
  EXPECT_EQ(v.disks[1].capacityBytes, 2048 * 1024) << "capacity in KB when bytes are not given";
  // The two sparse backings send no thinProvisioned flag. Their class alone makes them thin,
  // whereas a flat disk is thin only when the flag says so, as on disks 1 and 5.
  EXPECT_TRUE(v.disks[2].thin);
  EXPECT_EQ(v.disks[2].controller, "NVMe 0:0");
  EXPECT_TRUE(v.disks[3].thin);
  EXPECT_EQ(v.disks[3].mode, "nonpersistent");
  EXPECT_EQ(v.disks[3].controller, "") << "controller not in the table";
  EXPECT_TRUE(v.disks[4].thin);

  ASSERT_EQ(v.nics.size(), 4u);
  EXPECT_EQ(v.nics[0].type, "SR-IOV");
  EXPECT_EQ(v.nics[0].network, "Prod");
  // Addresses come from the guest's list and are joined to the card by MAC address. Both the IPv4
  // and the IPv6 address are kept, in the order sent.
  EXPECT_EQ(v.nics[0].ips, (inventory::List<inventory::Str>{"10.1.1.5", "fe80::1"}))
      << "MAC matched regardless of case";
  EXPECT_TRUE(v.nics[0].startConnected);
  EXPECT_EQ(v.nics[1].network, "dvportgroup-77") << "unknown port group: its key";
  EXPECT_TRUE(v.nics[1].ips.empty());
  // The class name VirtualVmxnet3Vrdma begins with VirtualVmxnet3, so a test on the prefix would
  // label this card as the plain adapter.
  EXPECT_EQ(v.nics[2].type, "PVRDMA");
  EXPECT_EQ(v.nics[2].network, "nsx-1");
  // An unknown card class must not drop the card: it is listed as "Other" with the network that
  // its backing names.
  EXPECT_EQ(v.nics[3].type, "Other");
  EXPECT_EQ(v.nics[3].network, "VM Network");

  // CD/DVD drives and USB devices share one list, in the order of the device list.
  ASSERT_EQ(v.media.size(), 3u);
  EXPECT_EQ(v.media[0].type, "ISO");
  EXPECT_EQ(v.media[0].backing, "[ds1] iso/tools.iso");
  EXPECT_TRUE(v.media[0].connected);
  // This backing has no file and no device name, so a fixed text stands in for the missing detail.
  EXPECT_EQ(v.media[1].type, "Client device");
  EXPECT_EQ(v.media[1].backing, "Remote device");
  EXPECT_EQ(v.media[2].kind, "USB");
  EXPECT_EQ(v.media[2].backing, "path:1/0/1");
  // The USB device has its connected flag directly under the device, while the drive above has it
  // inside connectable. Both places have to be read.
  EXPECT_TRUE(v.media[2].connected);

  // Without a file layout the VM claims the folders of its files.
  EXPECT_TRUE(c.referenced.count("[ds1] web01/web01.vmx"));
  // ds2 is reached through the raw device mapping alone, as the .vmx file lies on ds1. A claim
  // made only for the folder of the .vmx would miss it.
  EXPECT_TRUE(c.referenced.count("[ds2] web01/web01_1.vmdk"));
  EXPECT_TRUE(c.ownedDirs.count("[ds1] web01"));
  EXPECT_TRUE(c.ownedDirs.count("[ds2] web01"));
}

// vCenter 8, 6.7 and 5.5 all send the epoch for a configuration never
// changed through them: unknown, like a missing time.
TEST(VMs, AConfigurationModifiedAtTheEpochIsUnknown) {
  // Empty strings carry a meaning in both fields, so a case can say "send nothing" and "expect no
  // time" without further flags.
  struct Case {
    std::string sent;  // "": not sent
    std::string want;  // "": the zero time
  };
  // The instant decides, not the text: 01:00:00 at +01:00 is the epoch as well. One second later
  // is already a real time, so the comparison has to be exact. The fraction of a second in the
  // fourth case must survive the change to UTC.
  for (const Case& k : std::vector<Case>{
           {"1970-01-01T00:00:00Z", ""},
           {"1970-01-01T01:00:00+01:00", ""},
           {"1970-01-01T00:00:01Z", "1970-01-01T00:00:01Z"},
           {"2025-11-03T15:22:07.531+01:00", "2025-11-03T14:22:07.531Z"},
           {"", ""},
       }) {
    std::string props = P("config.files.vmPathName", "xsd:string", "[ds1] db01/db01.vmx");
    // An absent property is not the same input as an empty one, so for "" the element is left out
    // altogether.
    if (!k.sent.empty()) props += P("config.modified", "xsd:dateTime", k.sent);
    Collector c;
    auto v = c.vm(object("VirtualMachine", "vm-7", props));
    if (k.want.empty()) {
      EXPECT_TRUE(v.configChanged.isZero()) << k.sent << " gave " << base::formatRFC3339(v.configChanged);
    } else {
      EXPECT_EQ(base::formatRFC3339(v.configChanged), k.want) << k.sent;
    }
  }
}

// When the configuration cannot be read, the config properties are missing and the summary still
// has the path. The datastore and the claimed folder are then derived from that path as usual.
TEST(VMs, UnreadableConfigurationUsesTheSummaryPath) {
  Collector c;
  auto v = c.vm(object("VirtualMachine", "vm-2",
                       P("name", "xsd:string", "ghost") +
                           P("summary.config.vmPathName", "xsd:string", "[ds1] web01/web01.vmx") +
                           P("guest.toolsStatus", "VirtualMachineToolsStatus", "toolsOk")));
  EXPECT_EQ(v.vmxPath, "[ds1] web01/web01.vmx");
  EXPECT_EQ(v.datastore, "ds1");
  // The whole allocation is missing here, not just its limit, and the result is the same -1.
  EXPECT_EQ(v.cpuLimitMHz, -1);
  EXPECT_EQ(v.memLimitMB, -1);
  EXPECT_EQ(v.uuid, "");
  EXPECT_EQ(v.tools.status, "toolsOk");
  EXPECT_TRUE(v.disks.empty());
  // The claim matters even for such a VM: inUse() counts files in a claimed folder as used, so
  // without it the files of this VM could look like orphans.
  EXPECT_TRUE(c.ownedDirs.count("[ds1] web01"));
}

TEST(VMs, AbsurdSizesAreHeldAtTheLimitInsteadOfOverflowing) {
  Collector c;
  // An int64 ends near 9.22e18. Each storage value fits by itself, but their sum, 1.8e19, does
  // not, and neither does the capacity once it is multiplied by 1024.
  auto v = c.vm(object(
      "VirtualMachine", "vm-3",
      P("config.files.vmPathName", "xsd:string", "[ds1] big/big.vmx") +
          P("summary.storage", "VirtualMachineStorageSummary",
            "<committed>9000000000000000000</committed><uncommitted>9000000000000000000</uncommitted>") +
          P("config.hardware", "VirtualHardware",
            "<device xsi:type=\"VirtualDisk\"><key>2000</key><capacityInKB>9000000000000000000</capacityInKB>"
            "<backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\"><fileName>[ds1] big/big.vmdk</fileName></backing>"
            "</device>")));
  // The committed size fits and has to come through unchanged; only results that overflow are held
  // at INT64_MAX.
  EXPECT_EQ(v.usedBytes, 9000000000000000000);
  EXPECT_EQ(v.provisionedBytes, INT64_MAX);
  ASSERT_EQ(v.disks.size(), 1u);
  EXPECT_EQ(v.disks[0].capacityBytes, INT64_MAX);
}

TEST(VMs, FolderPaths) {
  Collector c;
  // The tree runs from the root folder through the datacenter to its "vm" folder, and from there
  // to Prod and Web. Each entry names its parent, so a path is gathered from the bottom up and
  // joined from the top down.
  c.rootFolder = {"Folder", "group-d1"};
  c.entities["group-d1"] = {"Datacenters", "Folder", {}};
  c.entities["datacenter-1"] = {"DC1", "Datacenter", {"Folder", "group-d1"}};
  c.entities["group-v1"] = {"vm", "Folder", {"Datacenter", "datacenter-1"}};
  c.entities["group-p"] = {"Prod", "Folder", {"Folder", "group-v1"}};
  c.entities["group-w"] = {"Web", "Folder", {"Folder", "group-p"}};
  // Going up from group-w gives Web, Prod, vm, DC1 and the root. The root folder and the
  // datacenter's own "vm" folder are left out, as they say nothing about where the VM was put.
  EXPECT_EQ(c.folderPath({"Folder", "group-w"}), "DC1/Prod/Web");
  EXPECT_EQ(c.folderPath({"Folder", "group-v1"}), "DC1");
  // An empty reference, as for a VM whose parent is not known, gives an empty path.
  EXPECT_EQ(c.folderPath({}), "");
  // A loop in the parents ends after 64 steps instead of hanging.
  c.entities["loop-a"] = {"A", "Folder", {"Folder", "loop-b"}};
  c.entities["loop-b"] = {"B", "Folder", {"Folder", "loop-a"}};
  // 64 names of one letter with 63 slashes between them are 127 characters.
  EXPECT_EQ(c.folderPath({"Folder", "loop-a"}).size(), 64u * 2 - 1);
}

TEST(Snapshots, SizesOfAChainAndTheCurrentDelta) {
  // A -> B (current, with memory). Files: 1 A.vmsn, 2 B.vmsn, 3 B.vmem,
  // 10 base disk, 11 delta started at A, 12 delta started at B (running).
  Node info = node(
      "<currentSnapshot type=\"VirtualMachineSnapshot\">snap-b</currentSnapshot>"
      "<rootSnapshotList><snapshot type=\"VirtualMachineSnapshot\">snap-a</snapshot><name>A</name>"
      "<createTime>2026-01-01T00:00:00Z</createTime><state>poweredOff</state><quiesced>true</quiesced>"
      "<childSnapshotList><snapshot type=\"VirtualMachineSnapshot\">snap-b</snapshot><name>B</name>"
      "<createTime>2026-01-02T00:00:00Z</createTime><state>poweredOn</state></childSnapshotList></rootSnapshotList>");
  // The layout says which file keys belong to what. The disk's chain is the running state, 10, 11,
  // 12, and each snapshot's chain is what existed when it was taken: 10 for A, then 10 and 11 for
  // B. Sizes stand apart, in the file list.
  Node layout = node(
      "<file><key>1</key><size>100</size></file><file><key>2</key><size>200</size></file>"
      "<file><key>3</key><size>4000</size></file><file><key>10</key><size>100000</size></file>"
      "<file><key>11</key><size>5000</size></file><file><key>12</key><size>700</size></file>"
      "<disk><key>2000</key><chain><fileKey>10</fileKey></chain><chain><fileKey>11</fileKey></chain>"
      "<chain><fileKey>12</fileKey></chain></disk>"
      "<snapshot><key type=\"VirtualMachineSnapshot\">snap-a</key><dataKey>1</dataKey><memoryKey>-1</memoryKey>"
      "<disk><key>2000</key><chain><fileKey>10</fileKey></chain></disk></snapshot>"
      "<snapshot><key type=\"VirtualMachineSnapshot\">snap-b</key><dataKey>2</dataKey><memoryKey>3</memoryKey>"
      "<disk><key>2000</key><chain><fileKey>10</fileKey></chain><chain><fileKey>11</fileKey></chain></disk></"
      "snapshot>");
  // The tree is flattened with the parent before its child, so index 0 is A and index 1 is B.
  auto s = snapshots(&info, &layout);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "A");
  // The delta started at A is what B's chain has beyond A's chain: file 11 with 5000 bytes. With
  // the data file of 100 that makes 5100. The base disk, file 10, is in both chains and is charged
  // to no snapshot.
  EXPECT_EQ(s[0].sizeBytes, 100 + 5000);
  // A memoryKey of -1 means that no memory was saved. That is a known false, unlike the unset
  // value expected below when there is no layout at all.
  EXPECT_EQ(s[0].memory, std::optional<bool>(false));
  EXPECT_TRUE(s[0].quiesced);
  EXPECT_FALSE(s[0].current);
  EXPECT_EQ(s[1].parent, "A");
  EXPECT_TRUE(s[1].current);
  // B is current, so its delta is found by comparing the running disk's chain with B's own: file
  // 12 with 700 bytes. The data file of 200 and the memory file of 4000 are added, which makes
  // 4900.
  EXPECT_EQ(s[1].sizeBytes, 200 + 4000 + 700);
  EXPECT_EQ(s[1].memory, std::optional<bool>(true));

  // Without a layout the tree is still listed. Sizes fall back to 0, and whether memory was saved
  // stays open instead of being reported as false.
  auto noLayout = snapshots(&info, nullptr);
  ASSERT_EQ(noLayout.size(), 2u);
  EXPECT_EQ(noLayout[0].sizeBytes, 0);
  EXPECT_FALSE(noLayout[0].memory.has_value());
  // A layout without snapshot information gives an unset list, not an empty one.
  EXPECT_TRUE(snapshots(nullptr, &layout).isNull());
}

// Seventy snapshots are nested inside each other, s0 to s69. The walk has to end at a fixed depth,
// whatever the tree from the server looks like.
TEST(Snapshots, DeepTreeStopsAt65Levels) {
  std::string xml;
  for (int i = 0; i < 70; i++)
    xml +=
        std::string(i == 0 ? "<rootSnapshotList>" : "<childSnapshotList>") + "<name>s" + std::to_string(i) + "</name>";
  // The elements are closed from the innermost outwards; only the outermost one is a
  // rootSnapshotList.
  for (int i = 69; i >= 0; i--) xml += i == 0 ? "</rootSnapshotList>" : "</childSnapshotList>";
  Node info = node(xml);
  auto s = snapshots(&info, nullptr);
  // Levels s0 to s64 remain and the five below them are dropped without an error. The parent check
  // shows that the last one kept is still linked correctly.
  ASSERT_EQ(s.size(), 65u);
  EXPECT_EQ(s[64].parent, "s63");
}

TEST(Pools, PathsAndRecords) {
  // Built through the same helpers the pools step uses.
  Node cpu = node(
      "<reservation>100</reservation><expandableReservation>true</expandableReservation>"
      "<shares><shares>4000</shares><level>custom</level></shares>");
  // Only the shares are read from the node; the reservation beside them must not get into the
  // text.
  EXPECT_EQ(sharesText(&cpu), "custom (4000)");
  EXPECT_EQ(sharesText(nullptr), "");
}

TEST(Network, VLANsAndLabels) {
  Node trunk =
      node("<vlanId><start>100</start><end>200</end></vlanId><vlanId><start>300</start><end>300</end></vlanId>");
  // The class decides how vlanId is read: a list of ranges for a trunk, a plain number for the id
  // spec. node() sets no class, so it is given here.
  trunk.type = "VmwareDistributedVirtualSwitchTrunkVlanSpec";
  // A range with equal ends is written as one number, so 300 to 300 becomes "300".
  EXPECT_EQ(vlanString(&trunk), "Trunk 100-200,300");
  Node emptyTrunk = node("");
  emptyTrunk.type = "VmwareDistributedVirtualSwitchTrunkVlanSpec";
  // A trunk without ranges keeps the word and the space after it. The check is on the exact text,
  // so trimming it would fail here.
  EXPECT_EQ(vlanString(&emptyTrunk), "Trunk ");
  Node id = node("<vlanId>42</vlanId>");
  id.type = "VmwareDistributedVirtualSwitchVlanIdSpec";
  EXPECT_EQ(vlanString(&id), "42");
  Node none = node("");
  none.type = "VmwareDistributedVirtualSwitchVlanIdSpec";
  // A spec without an id reads as VLAN 0, while a missing spec, at the end of this test, gives an
  // empty text. The two must stay distinct.
  EXPECT_EQ(vlanString(&none), "0");
  Node pvlan = node("<pvlanId>7</pvlanId>");
  pvlan.type = "VmwareDistributedVirtualSwitchPvlanSpec";
  EXPECT_EQ(vlanString(&pvlan), "PVLAN 7");
  EXPECT_EQ(vlanString(nullptr), "");
}

// The keys are compared in the spelling given here, "vsan" in lower case and "VVOL" in upper case.
// A type without a label is returned as it is.
TEST(Datastores, TypeLabels) {
  EXPECT_EQ(datastoreType("NFS"), "NFS 3");
  EXPECT_EQ(datastoreType("NFS41"), "NFS 4.1");
  EXPECT_EQ(datastoreType("vsan"), "vSAN");
  EXPECT_EQ(datastoreType("VVOL"), "vVols");
  EXPECT_EQ(datastoreType("PMEM"), "PMem");
  EXPECT_EQ(datastoreType("OTHER"), "OTHER");
}

TEST(Licenses, MaskedKeys) {
  // Only the group after the last dash is shown, behind five dots whose number does not depend on
  // the length of the key.
  EXPECT_EQ(maskedKey("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY"), "\u2022\u2022\u2022\u2022\u2022-UVWXY");
  // Without a dash there is no last group, and showing the text would give away the whole key, so
  // all of it is masked. An empty key looks the same.
  EXPECT_EQ(maskedKey("ABCDE"), "\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(maskedKey(""), "\u2022\u2022\u2022\u2022\u2022");
}

TEST(Paths, DatastoreNamesAndFolders) {
  // The name counts only when the path starts with "[" and has a closing bracket; otherwise the
  // result is empty and not a guess.
  EXPECT_EQ(dsFromPath("[ds1] web01/web01.vmx"), "ds1");
  EXPECT_EQ(dsFromPath("ds1] x"), "");
  EXPECT_EQ(dsFromPath("[ds1 x"), "");
  EXPECT_EQ(parentDir("web01/web01.vmx"), "web01");
  // Repeated slashes are folded, both inside the path and at its end, so that one folder has one
  // spelling. The claimed folders are compared as text and rely on this.
  EXPECT_EQ(parentDir("a//b///c.vmx"), "a/b");
  // A file at the top has "." as its folder, or "/" when the path starts with a slash.
  EXPECT_EQ(parentDir("top.vmx"), ".");
  EXPECT_EQ(parentDir("/top.vmx"), "/");
  Collector c;
  // Of the four claims only the first may stay. Claiming the top of a datastore would make each
  // file on it count as used, and the last two paths have no usable datastore name.
  c.claimDir("[ds1] web01/web01.vmx");
  c.claimDir("[ds1] top.vmx");
  c.claimDir("] x/y.vmx");
  c.claimDir("no brackets/x.vmx");
  EXPECT_EQ(c.ownedDirs, (std::set<std::string>{"[ds1] web01"}));
}

TEST(Files, Classes) {
  struct Case {
    std::string info, name, type;
  };
  // The class decides where it is specific, and for plain FileInfo the name does. Among disks, six
  // digits as in "-000001" mean a snapshot delta, while the five in "-00001" do not. The data
  // files behind a disk, such as "-flat" and "-s001", get an empty type, and the match on the name
  // is case-sensitive: "-FLAT" ends up as "Other".
  for (const Case& k : std::vector<Case>{
           {"FolderFileInfo", "web01", ""},
           {"IsoImageFileInfo", "a.iso", "ISO image"},
           {"VmSnapshotFileInfo", "a-Snapshot1.vmsn", "Snapshot state"},
           {"FloppyImageFileInfo", "a.flp", "Floppy image"},
           {"VmLogFileInfo", "vmware.log", "Log"},
           {"VmConfigFileInfo", "web01.vmx", "VM configuration"},
           {"VmDiskFileInfo", "web01-000001.vmdk", "Snapshot delta"},
           {"VmDiskFileInfo", "web01.vmdk", "Virtual disk"},
           {"VmDiskFileInfo", "web01-00001.vmdk", "Virtual disk"},
           {"VmNvramFileInfo", "web01.nvram", "NVRAM"},
           {"FileInfo", "web01-flat.vmdk", ""},
           {"FileInfo", "web01-s001.vmdk", ""},
           {"FileInfo", "web01-rdmp.vmdk", ""},
           {"FileInfo", "web01-sesparse.vmdk", ""},
           {"FileInfo", "web01-FLAT.vmdk", "Other"},
           {"FileInfo", "web01.vswp", "Swap file"},
           {"FileInfo", "web01-ctk.vmdk", "Change tracking"},
           {"FileInfo", "notes.txt", "Other"},
       }) {
    Node f = node("<path>" + k.name + "</path>");
    f.type = k.info;
    EXPECT_EQ(fileType(&f), k.type) << k.info << " " << k.name;
  }
  // A folder is hidden when a part of its path starts with a dot, at whatever depth, so what lies
  // below .snapshot is hidden too. A leading slash makes no difference.
  EXPECT_TRUE(hiddenDir(".sdd.sf"));
  EXPECT_TRUE(hiddenDir("vm1/.snapshot"));
  EXPECT_TRUE(hiddenDir("/vm1/.snapshot/x"));
  EXPECT_FALSE(hiddenDir("vm1"));
  EXPECT_FALSE(hiddenDir(""));
}

TEST(Files, OrphanChecksUseReferencesAndClaimedFolders) {
  Collector c;
  // Two ways to be in use are set up apart from each other: one exact file in web01, and the whole
  // folder db01.
  c.referenced.insert("[ds1] web01/web01.vmdk");
  c.ownedDirs.insert("[ds1] db01");
  EXPECT_TRUE(c.inUse("ds1", "web01/web01.vmdk"));
  // A reference covers its own file only. web01 is not claimed, so a file beside the referenced
  // one is still an orphan.
  EXPECT_FALSE(c.inUse("ds1", "web01/web01_1.vmdk"));
  EXPECT_TRUE(c.inUse("ds1", "db01/anything.vmdk"));
  // The datastore is part of the key: the same folder name on ds2 is a different folder.
  EXPECT_FALSE(c.inUse("ds2", "db01/anything.vmdk"));
}

TEST(Skip, Reasons) {
  // The fault's three parts are its type, its message and the privilege that was missing.
  base::Error perm = faultError(Fault{"NoPermission", "denied", "Global.Licenses"});
  // The error is wrapped first, so the permission fault has to be found through the chain and not
  // by the outermost error. The privilege shown is the readable name passed in, not
  // "Global.Licenses" from the fault.
  EXPECT_EQ(
      skipReason(base::wrap(perm, "x"), "Global → Licenses"),
      "The scan account lacks the vCenter privilege \"Global → Licenses\". Add it to the account's role and rescan.");
  EXPECT_EQ(skipReason(perm, ""), "The scan account does not have permission to read this.");
  // For an error that is not about permission the privilege passed in is ignored and the error's
  // own text is shown.
  EXPECT_EQ(skipReason(base::Error("boom"), "p"), "Collection failed: boom");
}

TEST(Files, ListingErrorsAreCutByCharacters) {
  // The fill constructor of std::string repeats a single byte, which is not enough for characters
  // that take several bytes in UTF-8.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  struct Case {
    std::string text, want;
  };
  // The limit is 300 characters, with the ellipsis counted: 300 stay whole, and 301 become 299
  // plus one. Counting bytes would already cut the fourth case, where 200 characters take 400
  // bytes, and could split a character in the middle.
  for (const Case& k : std::vector<Case>{
           {std::string(300, 'x'), std::string(300, 'x')},
           {std::string(301, 'x'), std::string(299, 'x') + "\u2026"},
           {std::string(400, 'x'), std::string(299, 'x') + "\u2026"},
           // Two bytes each: 200 characters stay whole, 400 are cut to 299.
           {repeat("\u00e9", 200), repeat("\u00e9", 200)},
           {repeat("\u00e9", 400), repeat("\u00e9", 299) + "\u2026"},
           {repeat("\u30a8", 301), repeat("\u30a8", 299) + "\u2026"},
       }) {
    EXPECT_EQ(cutReason(k.text), k.want) << k.text.size() << " bytes";
  }
}

TEST(Logs, DurationsRoundHalfAwayFromZero) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    base::Duration d, unit, want;
  };
  // Halves go away from zero on both sides: 1500 us become 2 ms and -1500 us become -2 ms, while
  // 1499 us stay at 1 ms. The last case is at the end of the range, where rounding up would
  // overflow, so the value comes back unchanged.
  for (const Case& k : std::vector<Case>{
           {microseconds(1700), milliseconds(1), milliseconds(2)},
           {microseconds(1499), milliseconds(1), milliseconds(1)},
           {microseconds(1500), milliseconds(1), milliseconds(2)},
           {microseconds(-1500), milliseconds(1), milliseconds(-2)},
           {milliseconds(2500), seconds(1), seconds(3)},
           {milliseconds(2499), seconds(1), seconds(2)},
           {base::Duration::max(), seconds(1), base::Duration::max()},
       }) {
    // Comparing count() lets a failure print plain numbers of ticks.
    EXPECT_EQ(roundDuration(k.d, k.unit).count(), k.want.count()) << k.d.count() << " by " << k.unit.count();
  }
}

TEST(SessionErrors, ExpiryMappingAndRedaction) {
  // The fault has no message, so its type name becomes the text, as the message checked below
  // shows.
  base::Error na = faultError(Fault{"NotAuthenticated", "", ""});
  base::Error e = sessionExpired(base::wrap(na, "collect hosts"));
  EXPECT_EQ(e.message(), "the vCenter session has expired: collect hosts: NotAuthenticated");
  // The new error says that the session has expired and still contains its cause, so both
  // questions are answered with yes. Code that asks about the original fault keeps working after
  // the mapping.
  EXPECT_TRUE(isSessionExpired(e));
  EXPECT_TRUE(isNotAuthenticated(e));
  // Mapping an expired error again returns it as it is; otherwise the prefix would pile up when
  // several layers each map the error.
  EXPECT_EQ(sessionExpired(e).message(), e.message()) << "not mapped twice";
  base::Error other("collect hosts: boom");
  // An error without the authentication fault passes through with its text unchanged.
  EXPECT_EQ(sessionExpired(other).message(), "collect hosts: boom");
  EXPECT_FALSE(isSessionExpired(other));

  base::Error inner("dial tcp 10.0.0.1:443: connection refused");
  // The typed error holds the method and the URL, and its text repeats the URL before the cause.
  base::Error url =
      base::Error::typed(URLError{"Post", "https://vc1/sdk"}, "Post \"https://vc1/sdk\": " + inner.message(), inner);
  // The method and the cause stay and the quoted URL goes. The result is built from the parts, so
  // the text of the cause is kept in full.
  EXPECT_EQ(redact(url).message(), "Post: dial tcp 10.0.0.1:443: connection refused");
  // An error without a URL part is returned with the same text.
  EXPECT_EQ(redact(other).message(), other.message());
}

/*
 * Builds the demo inventory from a fixed reference time and compares it with literal expected
 * values. The tests go from the whole to the parts: a round trip through the encoded text, then
 * the counts and totals, then single hosts, then single VMs and their files. Each test builds its
 * own inventory, so they share no state and can run in any order. Ages are measured back from
 * source.collectedAt, not from the clock, which keeps the expected numbers stable.
 */
#include "demo/demo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/io.h"
#include "inventory/scanfile.h"

namespace {

using inventory::Inventory;
using inventory::VM;

constexpr int64_t kGiB = int64_t(1) << 30;

// The offset and the fraction are deliberate input: they let the first test show that the demo
// turns 09:30:45.75+02:00 into 07:30:45Z.
base::Time refTime() { return *base::parseRFC3339("2026-03-15T09:30:45.75+02:00"); }

// Looks a VM up by name and returns a reference into inv, so inv must outlive the result.
const VM& vm(const Inventory& inv, std::string_view name) {
  for (const VM& v : inv.vms)
    if (v.name == name) return v;
  // An unknown name records a test failure and yields an empty VM, which is static so that the
  // reference stays valid after the return.
  static const VM none;
  ADD_FAILURE() << "no VM " << name;
  return none;
}

// Host numbers start at 1 as in the names, so esx01 is hosts[0]. There is no range check: number
// must lie between 1 and the number of hosts.
const inventory::Host& host(const Inventory& inv, int number) { return inv.hosts[static_cast<size_t>(number - 1)]; }

// Counts whole days and drops the rest, so 47 hours give 1. The divisor is the nanoseconds in a
// day, 86400 times 10^9, which needs 64 bits.
int64_t days(base::Time later, base::Time earlier) {
  return later.sub(earlier).count() / (int64_t(86400) * 1'000'000'000);
}

TEST(Demo, DeterministicAndRoundTrips) {
  // Two separate builds from the same time must encode to the same bytes, which rules out random
  // values or the current time in the data.
  Inventory a = demo::Inventory(refTime());
  Inventory b = demo::Inventory(refTime());
  std::string text = inventory::EncodeString(a);
  EXPECT_EQ(text, inventory::EncodeString(b));
  EXPECT_TRUE(inventory::Check(a));

  base::StringReader r(text);
  auto back = inventory::Decode(r);
  // This has to be an ASSERT, because the next lines dereference back.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, a);
  // Encoding the decoded value again also catches differences in the text that comparing the two
  // inventories would not show.
  EXPECT_EQ(inventory::EncodeString(*back), text);

  // The reference time is taken in UTC and on a whole second.
  EXPECT_TRUE(a.source.collectedAt.identical(*base::parseRFC3339("2026-03-15T07:30:45Z")));
  EXPECT_EQ(a.source.kind, "demo");
  EXPECT_EQ(a.source.duration, std::chrono::seconds(38));
  EXPECT_TRUE(a.sources.empty());
  EXPECT_TRUE(a.notCollected.empty());
  // An inventory with no entries in sources must not write the origin key at all, not even with an
  // empty value.
  EXPECT_EQ(text.find("\"origin\""), std::string::npos);
}

TEST(Demo, Shape) {
  Inventory inv = demo::Inventory(refTime());
  ASSERT_EQ(inv.vms.size(), 46u);
  ASSERT_EQ(inv.hosts.size(), 18u);
  ASSERT_EQ(inv.clusters.size(), 3u);
  EXPECT_EQ(inv.vms[0].name, "web-prod-01");
  EXPECT_EQ(inv.vms[44].name, "vdi-gold");
  EXPECT_EQ(inv.vms[45].name, "tpl-ubuntu-24.04");
  EXPECT_TRUE(inv.vms[45].isTemplate);
  // The number in moRef is 1000 plus the VM's position counted from 1: index 44 gives 1045.
  EXPECT_EQ(inv.vms[44].moRef, "vm-1045");
  EXPECT_EQ(inv.vms[3].uuid, "42110003-7c1e-4b2a-9f3d-a1b2c3d40003");
  EXPECT_EQ(inv.vms[3].instanceUUID, "50110003-2b3c-4d5e-8f60-f1e2d3c40003");
  for (int i = 0; i < 18; ++i) {
    char want[8];
    std::snprintf(want, sizeof want, "esx%02d", i + 1);
    EXPECT_EQ(inv.hosts[static_cast<size_t>(i)].name, std::string(want) + std::string(demo::kDomain));
  }
  EXPECT_EQ(inv.clusters[1].moRef, "domain-cProd-B");
  // Six hosts with 64 * 2100 MHz each, the capacity checked for esx01 below, make 806400 MHz.
  EXPECT_EQ(inv.clusters[0].totalCPUMHz, 6 * 64 * 2100);
  EXPECT_FALSE(inv.clusters[2].haEnabled);
  EXPECT_EQ(inv.clusters[1].drsBehavior, "manual");

  std::map<std::string, int64_t> pools;
  // Keying by path makes the comparison independent of the order of the pools. The expected counts
  // add up to 45, one less than the 46 VMs.
  for (const auto& p : inv.resourcePools) pools[p.path] = p.vms;
  EXPECT_EQ(pools, (std::map<std::string, int64_t>{{"Prod-A/Production-High", 0},
                                                   {"Prod-A/Production-Normal", 20},
                                                   {"Prod-B/Production-Normal", 9},
                                                   {"Dev/Dev-Sandbox", 16}}));
  ASSERT_EQ(inv.datastores.size(), 5u);
  // The counts add up to 46, so each VM is counted on one datastore. The 6 and 3 in the middle are
  // the nine Prod-B VMs, whose placement is checked by name in a later test.
  const int64_t vmCounts[] = {20, 6, 3, 17, 0};
  const int64_t capacities[] = {21990232555520, 21990232555520, 65970697666560, 35184372088832, 2199023255552};
  const int64_t frees[] = {1758789107712, 2968896143360, 24189255811072, 15393162788864, 1395864371200};
  const size_t hostCounts[] = {12, 12, 12, 6, 18};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(inv.datastores[i].vmCount, vmCounts[i]) << inv.datastores[i].name;
    EXPECT_EQ(inv.datastores[i].capacityBytes, capacities[i]);
    EXPECT_EQ(inv.datastores[i].freeBytes, frees[i]);
    EXPECT_EQ(inv.datastores[i].hosts.size(), hostCounts[i]);
  }
  // Multiplying both sides keeps the comparison in whole numbers, where dividing to get the ratio
  // would round.
  EXPECT_EQ(inv.datastores[0].ProvisionedBytes() * 10, inv.datastores[0].capacityBytes * 12);  // 120 %
  EXPECT_EQ(inv.datastores[0].url, "ds:///vmfs/volumes/6541a1f2-0c9e3b10/");
  EXPECT_EQ(inv.dvSwitches.size(), 2u);
  EXPECT_EQ(inv.dvPortGroups.size(), 7u);
  ASSERT_EQ(inv.licenses.size(), 3u);
  EXPECT_EQ(days(inv.licenses[2].expires, inv.source.collectedAt), 60);
  EXPECT_TRUE(inv.licenses[0].expires.isZero());
  // The start of a key must be masked as five bullets and a hyphen.
  for (const auto& l : inv.licenses) EXPECT_TRUE(l.maskedKey.starts_with("\u2022\u2022\u2022\u2022\u2022-"));
  // 46 configuration files, 61 disks, 5 snapshot deltas and 6 fixed entries.
  EXPECT_EQ(inv.files.size(), 118u);
  int orphans = 0;
  // The comparison adds 1 for a file whose orphan text is not empty and 0 otherwise.
  for (const auto& f : inv.files) orphans += !f.orphan.empty();
  EXPECT_EQ(orphans, 4);
}

TEST(Demo, Hosts) {
  Inventory inv = demo::Inventory(refTime());
  base::Time T = inv.source.collectedAt;
  const auto& esx01 = host(inv, 1);
  EXPECT_EQ(esx01.serial, "SN100186");
  // This is 63 % of the host's 64 * 2100 = 134400 MHz, so changing the capacity changes this
  // number too.
  EXPECT_EQ(esx01.cpuUsageMHz, 84672);
  EXPECT_EQ(esx01.memUsageMB, 828375);
  EXPECT_EQ(esx01.TotalCPUMHz(), 64 * 2100);
  // Fourteen calendar months before the collection time, with the time of day kept. identical also
  // requires the UTC offset to match.
  EXPECT_TRUE(esx01.biosDate.identical(*base::parseRFC3339("2025-01-15T07:30:45Z")));
  EXPECT_EQ(esx01.nics[2].mac, "b4:96:91:0a:00:02");
  EXPECT_EQ(esx01.multipaths[0].lun, "naa.600a0980383136e01");
  EXPECT_EQ(esx01.hbas[1].wwn, "21:00:00:24:ff:0a:00:01");
  EXPECT_TRUE(esx01.portGroups.empty());

  const auto& esx07 = host(inv, 7);
  EXPECT_EQ(esx07.serial, "SN100186");
  EXPECT_EQ(esx07.vendor, "HPE");
  EXPECT_EQ(days(T, esx07.bootTime), 418);
  EXPECT_EQ(esx07.nics[1].driver, "ntg3");
  EXPECT_EQ(esx07.nics[1].speedMbps, 1000);
  EXPECT_EQ(esx07.vmKernels[1].mtu, 1500);
  EXPECT_EQ(esx07.multipaths[1].policy, "VMW_PSP_MRU");
  EXPECT_EQ(esx07.multipaths[1].active, 1);
  EXPECT_EQ(esx07.build, "21495797");
  // The dead paths belong to one device: the second has two, while the first on the same host must
  // have none.
  EXPECT_EQ(host(inv, 8).multipaths[1].dead, 2);
  EXPECT_EQ(host(inv, 8).multipaths[0].dead, 0);

  const auto& esx13 = host(inv, 13);
  EXPECT_EQ(esx13.serial, "SN100093");
  EXPECT_EQ(esx13.hbas[1].wwn, "iqn.1998-01.com.vmware:esx13");
  EXPECT_EQ(esx13.vmKernels[2].services, (inventory::List<inventory::Str>{"vSAN"}));
  EXPECT_EQ(esx13.nics[3].switchName, "vSwitch1");
  EXPECT_TRUE(esx13.multipaths.empty());
  EXPECT_EQ(host(inv, 14).version, "7.0.3");
  EXPECT_EQ(host(inv, 15).fullName, "VMware ESXi 7.0.3 build-20036589");
  // esx15 departs from its neighbour esx16 on purpose: its first switch is promiscuous and its
  // second port group uses VLAN 11 instead of 10.
  EXPECT_TRUE(host(inv, 15).vSwitches[0].promiscuous);
  EXPECT_FALSE(host(inv, 16).vSwitches[0].promiscuous);
  EXPECT_EQ(host(inv, 15).portGroups[1].vlan, 11);
  EXPECT_EQ(host(inv, 16).portGroups[1].vlan, 10);
  // Comparing the flag with n == 18 checks both sides at once: the last host is in maintenance and
  // the other 17 are not.
  for (int n = 1; n <= 18; ++n) EXPECT_EQ(host(inv, n).inMaintenance, n == 18);
}

TEST(Demo, VMsAndStories) {
  Inventory inv = demo::Inventory(refTime());
  base::Time T = inv.source.collectedAt;

  // A VM that is off must carry no values that come from a running guest: no addresses,
  // partitions, boot time or usage. Its network card is still listed, but disconnected.
  for (const char* name : {"old-crm-01", "vdi-gold"}) {
    const VM& v = vm(inv, name);
    EXPECT_FALSE(v.PoweredOn());
    EXPECT_TRUE(v.guestOS.empty());
    EXPECT_TRUE(v.primaryIP.empty());
    EXPECT_TRUE(v.partitions.empty());
    EXPECT_TRUE(v.bootTime.isZero());
    EXPECT_EQ(v.cpuUsageMHz, 0);
    EXPECT_EQ(v.activeMemMB, 0);
    ASSERT_EQ(v.nics.size(), 1u);
    EXPECT_FALSE(v.nics[0].connected);
    EXPECT_TRUE(v.nics[0].ips.empty());
  }
  EXPECT_EQ(vm(inv, "old-crm-01").host, "esx14" + std::string(demo::kDomain));
  EXPECT_EQ(vm(inv, "vdi-gold").host, "esx15" + std::string(demo::kDomain));
  EXPECT_EQ(vm(inv, "tpl-ubuntu-24.04").host, "esx13" + std::string(demo::kDomain));
  EXPECT_EQ(vm(inv, "old-crm-01").nics[0].type, "E1000");

  for (const VM& v : inv.vms) {
    if (v.cluster != "Prod-B") continue;
    // Three VMs of the cluster live on the nl datastore and the others on the ssd one, which gives
    // the 3 and 6 in the datastore counts above.
    bool nl = v.name == "file-01" || v.name == "file-02" || v.name == "mail-01";
    EXPECT_EQ(v.datastore, nl ? "ds-prod-nl-01" : "ds-prod-ssd-02") << v.name;
  }
  for (const VM& v : inv.vms)
    for (size_t d = 0; d < v.disks.size(); ++d) {
      // Index 1 is the second disk. On the sql-prod VMs it must be thick, and every other disk in
      // the inventory thin.
      bool thick = v.name.starts_with("sql-prod-") && d == 1;
      EXPECT_EQ(v.disks[d].thin, !thick) << v.name << " disk " << d;
    }

  // k is the VM's index from 0: web-prod-01 is vms[0], so this one is 2. The formulas below depend
  // on it, so moving a VM in the list changes their results.
  const VM& web = vm(inv, "web-prod-03");  // k = 2
  EXPECT_EQ(web.nics[0].mac, "00:50:56:a1:6e:02");
  EXPECT_EQ(web.nics[0].ips, (inventory::List<inventory::Str>{"10.10.110.22", "fe80::250:56ff:fea1:2"}));
  EXPECT_EQ(web.primaryIP, "10.10.110.22");
  EXPECT_EQ(web.cpuUsageMHz, 4 * (74 + 200));
  // Integer division drops the rest: 16 * 41 * 1024 / 100 is 6717.44, so the value is 6717.
  EXPECT_EQ(web.activeMemMB, 16 * (26 + 15) * 1024 / 100);
  EXPECT_EQ(days(T, web.configChanged), 42);
  EXPECT_EQ(days(T, web.bootTime), 17);
  // 17 * 2 % 50 is 34, and 35 more makes 69 % of 120 GiB, about 82.8 GiB. The multiplication comes
  // before the division so that little is lost to rounding.
  EXPECT_EQ(web.usedBytes, 120 * kGiB * ((17 * 2 % 50) + 35) / 100);
  // The 120 GiB disk plus another 16 GiB.
  EXPECT_EQ(web.provisionedBytes, 136 * kGiB);
  // The partition is half a GiB smaller than its disk, 119.5 GiB.
  EXPECT_EQ(web.partitions[0].capacityBytes, 120 * kGiB - kGiB / 2);
  EXPECT_EQ(web.tools.versionStatus, "guestToolsUnmanaged");
  EXPECT_EQ(web.hwVersion, "vmx-21");

  const VM& file01 = vm(inv, "file-01");
  ASSERT_EQ(file01.snapshots.size(), 1u);
  // About 1.1 TiB. The delta file of this snapshot must report the same size, which is checked at
  // the end of this test.
  EXPECT_EQ(file01.snapshots[0].sizeBytes, 1126 * kGiB);
  EXPECT_EQ(days(T, file01.snapshots[0].created), 34);
  EXPECT_EQ(file01.tools.status, "toolsNotRunning");
  EXPECT_EQ(file01.swappedMB, 1228);
  EXPECT_EQ(file01.partitions[1].freeBytes, 310 * kGiB);
  EXPECT_EQ(file01.partitions[1].path, "D:\\");

  const VM& erp = vm(inv, "app-erp-01");
  ASSERT_EQ(erp.snapshots.size(), 2u);
  // Snapshots are listed from the oldest on, and parent holds the name of the one before. The
  // current mark sits on the last of the chain.
  EXPECT_EQ(erp.snapshots[1].parent, "pre-upgrade");
  EXPECT_TRUE(erp.snapshots[1].current);
  EXPECT_FALSE(erp.snapshots[0].current);
  EXPECT_EQ(erp.balloonedMB, 6144);
  ASSERT_EQ(erp.media.size(), 1u);
  EXPECT_EQ(erp.media[0].type, "Host device");
  EXPECT_TRUE(erp.media[0].connected);

  const VM& crm = vm(inv, "old-crm-01");
  EXPECT_EQ(crm.hwVersion, "vmx-11");
  EXPECT_EQ(days(T, crm.configChanged), 605);
  ASSERT_EQ(crm.media.size(), 2u);
  EXPECT_EQ(crm.media[1].kind, "USB");
  EXPECT_FALSE(crm.media[1].connected);

  const VM& sql = vm(inv, "sql-prod-01");
  EXPECT_EQ(sql.snapshots[0].powerState, "poweredOff");
  EXPECT_FALSE(sql.snapshots[0].quiesced);
  EXPECT_EQ(days(T, sql.snapshots[0].created), 79);
  EXPECT_EQ(sql.cpuReservationMHz, 4000);
  EXPECT_EQ(sql.memReservationMB, 131072);
  ASSERT_EQ(sql.partitions.size(), 3u);
  EXPECT_EQ(sql.partitions[2].path, "L:\\");
  EXPECT_EQ(sql.partitions[2].freeBytes, 21 * kGiB);
  EXPECT_EQ(sql.tools.versionStatus, "guestToolsNeedUpgrade");

  const VM& web02 = vm(inv, "web-prod-02");
  EXPECT_EQ(days(T, web02.snapshots[0].created), 2);
  EXPECT_EQ(web02.media[0].backing, "[iso-library] ubuntu-24.04-live-server-amd64.iso");

  const VM& agent = vm(inv, "build-agent-07");
  EXPECT_EQ(agent.powerState, "poweredOff");
  EXPECT_TRUE(agent.bootTime.isZero());
  EXPECT_TRUE(agent.partitions.empty());
  EXPECT_FALSE(agent.nics[0].connected);
  EXPECT_TRUE(agent.nics[0].ips.empty());
  EXPECT_EQ(agent.tools.status, "toolsNotInstalled");
  EXPECT_TRUE(agent.tools.version.empty());
  EXPECT_EQ(agent.cpuLimitMHz, 2000);
  EXPECT_EQ(vm(inv, "vdi-gold").annotation, "Golden image \u2014 convert to template?");

  // Files of one VM: configuration, disks, snapshot deltas.
  bool sawDelta = false, sawDisk = false;
  // The flags are needed because the checks inside run when a path matches. Without them a missing
  // file would pass unnoticed.
  for (const auto& f : inv.files) {
    if (f.path == "file-01/file-01-000001.vmdk") {
      sawDelta = true;
      EXPECT_EQ(f.datastore, "ds-prod-nl-01");
      EXPECT_EQ(f.sizeBytes, 1126 * kGiB);
    }
    if (f.path == "sql-prod-02/sql-prod-02_1.vmdk") {
      sawDisk = true;
      // Six tenths of the 2048 GiB disk, about 1228.8 GiB. The _1 suffix marks the second disk,
      // the thick one.
      EXPECT_EQ(f.sizeBytes, 2048 * kGiB * 6 / 10);
    }
  }
  EXPECT_TRUE(sawDelta);
  EXPECT_TRUE(sawDisk);
  // The list ends with the six fixed entries, so the seventh from the end is the last file of a
  // VM. The template is the last VM, and its configuration file comes before its disk.
  EXPECT_EQ(inv.files[inv.files.size() - 7].path, "tpl-ubuntu-24.04/tpl-ubuntu-24.04.vmdk");
  EXPECT_EQ(inv.files[inv.files.size() - 8].path, "tpl-ubuntu-24.04/tpl-ubuntu-24.04.vmx");
}

}  // namespace

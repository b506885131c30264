/*
 * Checks the in-depth sections for a single VM, host, datastore or file: hand-made inventories are
 * indexed, one entry is passed to its detail function, and the resulting fields and table rows are
 * compared as text. Sections are addressed by position, so the tests with full entries compare the
 * titles as well, and a section inserted in the middle shifts the indexes used here. Later tests
 * reach the same details through a built report, with extreme numbers, from several threads and,
 * where the demo is compiled in, over its whole inventory. A value that is absent is expected as a
 * dash, while an amount of zero keeps its unit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "views_fixture.h"

namespace report {
namespace {

using namespace fixture;

// A VM with something in each of the ten sections, its numbers picked so that the derived texts
// are easy to check by hand. What it leaves out, such as the guest hostname and the annotation, is
// used to check the dash.
inventory::VM fullVM() {
  inventory::VM v = vm("sql-prod-01", "esx01", "Prod-A");
  v.resourcePool = "Prod-A/Production-Normal";
  v.folder = "Datacenter/vm/Prod-A";
  // The two names differ so that the test can tell which one each guest OS field shows.
  v.configuredOS = "Windows Server 2022";
  v.guestOS = "Windows Server 2022 (reported)";
  v.bootTime = daysAgo(1);
  v.hwVersion = "vmx-19";
  v.firmware = "efi";
  v.cbtEnabled = true;
  v.configChanged = base::Time::fromCivil(2025, 1, 2, 3, 4, 0);
  v.vmxPath = "[ds1] sql-prod-01/sql-prod-01.vmx";
  // 16 vCPUs at 8 cores per socket make 2 sockets, shown as "2 × 8".
  v.vcpu = 16;
  v.coresPerSocket = 8;
  v.cpuReservationMHz = 4000;
  v.cpuShares = "normal";
  v.cpuUsageMHz = 12000;
  v.memoryMB = 131072;
  v.memReservationMB = 131072;
  v.activeMemMB = 1024;
  v.memShares = "custom (2000)";
  v.tools = {"toolsOk", "guestToolsNeedUpgrade", "guestToolsRunning", "12320", "manual"};
  // The shift has to happen in 64 bits: 150 << 30 does not fit into an int.
  v.usedBytes = int64_t{150} << 30;
  v.provisionedBytes = int64_t{300} << 30;
  inventory::Disk d1;
  d1.label = "Hard disk 1";
  d1.capacityBytes = int64_t{100} << 30;
  d1.thin = true;
  d1.datastore = "ds1";
  d1.fileName = "[ds1] sql-prod-01/sql-prod-01.vmdk";
  d1.controller = "SCSI 0:0";
  d1.mode = "persistent";
  // A copy of the first disk, so capacity, datastore, controller and file are the same and only
  // the fields set below tell the two apart.
  inventory::Disk d2 = d1;
  d2.label = "Hard disk 2";
  d2.thin = false;
  // Both the RDM kind and a disk mode are set, to show that the Mode column prefers "RDM
  // (physicalMode)" over the mode.
  d2.rdm = "physicalMode";
  d2.mode = "independent_persistent";
  v.disks = {d1, d2};
  inventory::NIC n;
  n.label = "Network adapter 1";
  n.type = "VMXNET3";
  n.network = "PG-DB-120";
  n.mac = "00:50:56:a1:78:04";
  n.connected = true;
  n.ips = {"10.10.120.24", "fe80::1"};
  v.nics = {n};
  // 21 GiB free of 500 GiB is 4.2%, under the 5% mark, so the cell is expected in the critical
  // tone.
  v.partitions = {inventory::Partition{"L:\\", int64_t{500} << 30, int64_t{21} << 30}};
  inventory::Snapshot s;
  s.name = "Before CU14 patch";
  s.created = daysAgo(79);
  s.sizeBytes = int64_t{212} << 30;
  s.current = true;
  v.snapshots = {s};
  v.media = {inventory::MediaDevice{"CD/DVD drive 1", "CD/DVD", "ISO", "[iso] a.iso", true}};
  return v;
}

// Labels are compared as whole lists, so adding, renaming or moving a field makes this test fail
// even where its value is not checked.
TEST(VMDetailTest, TenSectionsWithTheirFields) {
  inventory::Inventory inv;
  inv.vms = {fullVM()};
  auto ix = indexOf(inv);
  // The VM is taken from the index's own inventory rather than from the local one, so that entry
  // and index belong together.
  auto d = vmDetail(*ix, ix->inv().vms[0]);
  EXPECT_EQ(titles(d),
            (std::vector<std::string>{"General", "Configuration", "CPU", "Memory", "VMware Tools", "Virtual disks",
                                      "Network adapters", "Guest partitions", "Snapshots", "CD/DVD & USB"}));
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Power", "Host", "Cluster", "Resource pool", "Folder",
                                                    "Guest OS (reported)", "Guest OS (configured)", "Guest hostname",
                                                    "Primary IP", "Uptime", "Annotation"}));
  EXPECT_EQ(field(d[0], "Power"), "On");
  EXPECT_EQ(field(d[0], "Guest OS (reported)"), "Windows Server 2022 (reported)");
  // A single day is written in the singular; UptimeOfARunningVM covers the plural, including zero.
  EXPECT_EQ(field(d[0], "Uptime"), "1 day");
  EXPECT_EQ(field(d[0], "Guest hostname"), "—");
  EXPECT_EQ(field(d[0], "Annotation"), "—");

  EXPECT_EQ(labels(d[1]),
            (std::vector<std::string>{"Hardware version", "Firmware", "Changed block tracking", "Last config change",
                                      "VMX file", "BIOS UUID", "Instance UUID", "Managed object ID"}));
  EXPECT_EQ(field(d[1], "Changed block tracking"), "Enabled");
  EXPECT_EQ(field(d[1], "Last config change"), "2025-01-02 03:04 UTC");
  EXPECT_EQ(field(d[1], "BIOS UUID"), "—");

  EXPECT_EQ(labels(d[2]), (std::vector<std::string>{"vCPU", "Sockets × cores", "Reservation", "Limit", "Shares",
                                                    "Hot add", "Current usage"}));
  EXPECT_EQ(field(d[2], "Sockets × cores"), "2 × 8");
  EXPECT_EQ(field(d[2], "Reservation"), "4000 MHz");
  EXPECT_EQ(field(d[2], "Limit"), "Unlimited");
  // 12000 MHz of usage are scaled to GHz, while the reservation above keeps its plain "4000 MHz".
  EXPECT_EQ(field(d[2], "Current usage"), "12 GHz");
  EXPECT_EQ(field(d[2], "Hot add"), "Disabled");

  EXPECT_EQ(labels(d[3]), (std::vector<std::string>{"Configured", "Active", "Ballooned", "Swapped", "Reservation",
                                                    "Limit", "Shares", "Hot add"}));
  EXPECT_EQ(field(d[3], "Configured"), "128 GiB");
  // Nothing ballooned is a measured amount and reads "0 B", not a dash.
  EXPECT_EQ(field(d[3], "Ballooned"), "0 B");
  EXPECT_EQ(field(d[3], "Limit"), "Unlimited");
  EXPECT_EQ(field(d[3], "Shares"), "custom (2000)");

  EXPECT_EQ(labels(d[4]), (std::vector<std::string>{"Status", "Version", "Running", "Upgrade policy"}));
  EXPECT_EQ(field(d[4], "Status"), "Upgrade available");
  // The status is worded for the reader, whereas the running state is passed through as it was
  // recorded.
  EXPECT_EQ(field(d[4], "Running"), "guestToolsRunning");

  const Section& disks = d[5];
  EXPECT_EQ(disks.columns,
            (std::vector<std::string>{"Disk", "Capacity", "Thin", "Datastore", "Controller", "Mode", "File"}));
  // Two disks plus the closing total row.
  ASSERT_EQ(disks.rows.size(), 3u);
  EXPECT_EQ(texts(disks.rows[1]),
            (std::vector<std::string>{"Hard disk 2", "100 GiB", "No", "ds1", "SCSI 0:0", "RDM (physicalMode)",
                                      "[ds1] sql-prod-01/sql-prod-01.vmdk"}));
  // The total adds both capacities, the RDM disk included: 100 + 100 = 200 GiB. The VM's used and
  // provisioned space stand in the Datastore column of this row, because they belong to the VM and
  // not to one disk.
  EXPECT_EQ(texts(disks.rows[2]), (std::vector<std::string>{"Total", "200 GiB", "—",
                                                            "In use: 150 GiB · provisioned: 300 GiB", "—", "—", "—"}));
  // Next to its text the cell keeps the exact byte count as a number, which the rounded text could
  // not give back.
  EXPECT_EQ(disks.rows[2][1].num, static_cast<double>(int64_t{200} << 30));

  EXPECT_EQ(texts(d[6].rows[0]), (std::vector<std::string>{"Network adapter 1", "VMXNET3", "PG-DB-120",
                                                           "00:50:56:a1:78:04", "Yes", "10.10.120.24, fe80::1"}));
  EXPECT_EQ(tone(d[6].rows[0][4]), "ok");
  EXPECT_EQ(texts(d[7].rows[0]), (std::vector<std::string>{"L:\\", "500 GiB", "21 GiB", "4.2%"}));
  EXPECT_EQ(tone(d[7].rows[0][3]), "crit");
  // 2024-12-25 lies 79 days before the clock of these tests; past 30 days the age cell is
  // critical.
  EXPECT_EQ(texts(d[8].rows[0]),
            (std::vector<std::string>{"Before CU14 patch", "2024-12-25", "79 days", "212 GiB", "No", "Yes"}));
  EXPECT_EQ(tone(d[8].rows[0][2]), "crit");
  EXPECT_EQ(texts(d[9].rows[0]), (std::vector<std::string>{"CD/DVD drive 1", "ISO", "[iso] a.iso", "Yes"}));
  // Being connected is good for a network adapter, which has the ok tone above, but a warning for
  // removable media.
  EXPECT_EQ(tone(d[9].rows[0][3]), "warn");
}

// A VM with hardly anything recorded still gets its sections; gaps turn into dashes, defaults or a
// sentence in place of the table.
TEST(VMDetailTest, EmptyVM) {
  inventory::Inventory inv;
  inventory::VM v;
  v.name = "bare";
  v.powerState = "poweredOff";
  v.bootTime = daysAgo(3);  // recorded, but the VM is off
  v.configuredOS = "Ubuntu";
  v.cpuLimitMHz = -1;
  v.memLimitMB = -1;
  inv.vms = {v};
  auto ix = indexOf(inv);
  auto d = vmDetail(*ix, ix->inv().vms[0]);
  EXPECT_EQ(field(d[0], "Power"), "Off");
  EXPECT_EQ(field(d[0], "Uptime"), "—");
  // Without a name reported by the guest, the configured one is used.
  EXPECT_EQ(field(d[0], "Guest OS (reported)"), "Ubuntu");
  EXPECT_EQ(field(d[0], "Host"), "—");
  EXPECT_EQ(field(d[1], "Last config change"), "—");
  EXPECT_EQ(field(d[2], "Sockets × cores"), "1 × 1");
  EXPECT_EQ(field(d[4], "Status"), "Not running");
  // Only the total row in the disks table.
  ASSERT_EQ(d[5].rows.size(), 1u);
  // The total row is added even without disks and then shows zeros.
  EXPECT_EQ(texts(d[5].rows[0]),
            (std::vector<std::string>{"Total", "0 B", "—", "In use: 0 B · provisioned: 0 B", "—", "—", "—"}));
  // Each empty table has its own sentence and keeps its column headings, so heading and sentence
  // can be shown without any row.
  struct EmptyTable {
    size_t section;
    const char* text;
  } empties[] = {{6, "No network adapters"},
                 {7, "Not reported (VMware Tools not running?)"},
                 {8, "No snapshots"},
                 {9, "No CD/DVD or USB devices"}};
  for (const EmptyTable& e : empties) {
    EXPECT_TRUE(d[e.section].rows.empty()) << d[e.section].title;
    EXPECT_EQ(d[e.section].empty, e.text);
    EXPECT_FALSE(d[e.section].columns.empty());
  }
}

// An uptime needs both a VM that is powered on and a recorded boot time. A suspended VM with a
// boot time ten days back gets a dash, and a boot less than a day ago counts as "0 days".
TEST(VMDetailTest, UptimeOfARunningVM) {
  struct Case {
    const char* power;
    int64_t bootDays;  // -1: none recorded
    const char* uptime;
  } cases[] = {{"poweredOn", 1, "1 day"}, {"poweredOn", 0, "0 days"}, {"poweredOn", 400, "400 days"},
               {"poweredOn", -1, "—"},    {"suspended", 10, "—"},     {"poweredOff", 10, "—"}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM v = vm("a");
    v.powerState = c.power;
    // With -1 the boot time stays unset, which is the case of a running VM that reported none.
    if (c.bootDays >= 0) v.bootTime = daysAgo(c.bootDays);
    inv.vms = {v};
    auto ix = indexOf(inv);
    EXPECT_EQ(field(vmDetail(*ix, ix->inv().vms[0])[0], "Uptime"), c.uptime) << c.power << " " << c.bootDays;
  }
}

// Fills a host so that each of its tables has at least one row, and derives the usage texts from
// numbers that can be checked by hand.
TEST(HostDetailTest, EightSections) {
  inventory::Inventory inv;
  inventory::Host h = host("esx07", "Prod-B");
  h.fullName = "VMware ESXi 8.0.1 build-21495797";
  h.build = "21495797";
  h.bootTime = daysAgo(418);
  h.ntpServers = {"ntp1", "ntp2"};
  h.vendor = "HPE";
  h.biosVersion = "2.3.5";
  h.biosDate = base::Time::fromCivil(2024, 1, 14);
  h.cpuSockets = 2;
  h.cpuCores = 64;
  h.cpuThreads = 128;
  h.cpuMHz = 2100;
  h.memoryBytes = int64_t{768} << 30;
  // Capacity is cores times speed, not threads: 64 × 2100 = 134400 MHz, shown as 134 GHz. 69888 of
  // that is exactly 52%.
  h.cpuUsageMHz = 69888;
  // Half of 768 GiB in MB: 393216 MB, shown as "384 GiB" and 50%. Usage is held in MB and capacity
  // in bytes, so the two units have to be brought together.
  h.memUsageMB = 768 * 1024 / 2;
  // A link of 1000 is shown as "1 Gb/s" and expected in the warning tone.
  h.nics = {inventory::HostNIC{"vmnic1", "ntg3", "b4:96:91:14:00:01", 1000, true, "DSwitch-Prod"}};
  h.vmKernels = {inventory::VMKernel{"vmk1", "vMotion", "10.0.50.20", "255.255.255.0", "", 1500, {"vMotion"}}};
  h.hbas = {inventory::HBA{"vmhba64", "Fibre Channel", "QLE2772", "qlnativefc", "online", "21:00:00:24:ff:14:00:00"}};
  h.multipaths = {inventory::Multipath{"ds-prod-ssd-01", "naa.600a09803831360e01", "VMW_PSP_MRU", 4, 1, 0}};
  inv.hosts = {h};
  // One VM and one template on this host and one VM on another. The counts are 1 and 1, the table
  // has two rows because templates are listed too, and the VM on esx08 must not turn up.
  inv.vms = {vm("a", "esx07"), templ("t", "esx07"), vm("elsewhere", "esx08")};
  auto ix = indexOf(inv);
  auto d = hostDetail(*ix, ix->inv().hosts[0]);
  EXPECT_EQ(titles(d), (std::vector<std::string>{"General", "Hardware", "Usage", "Physical NICs", "VMkernel adapters",
                                                 "Storage adapters", "Storage paths", "Virtual machines"}));
  EXPECT_EQ(labels(d[0]), (std::vector<std::string>{"Cluster", "Version", "Build", "Connection", "Power",
                                                    "Maintenance mode", "Boot time", "Uptime", "VMs", "Templates",
                                                    "NTP servers", "DNS servers", "Managed object ID"}));
  EXPECT_EQ(field(d[0], "Cluster"), "Prod-B");
  EXPECT_EQ(field(d[0], "Version"), "VMware ESXi 8.0.1 build-21495797");
  EXPECT_EQ(field(d[0], "Uptime"), "418 days");
  EXPECT_EQ(field(d[0], "Maintenance mode"), "No");
  EXPECT_EQ(field(d[0], "VMs"), "1");
  EXPECT_EQ(field(d[0], "Templates"), "1");
  EXPECT_EQ(field(d[0], "NTP servers"), "ntp1, ntp2");
  EXPECT_EQ(field(d[0], "DNS servers"), "—");
  // Version and date share one field; when both are missing, the brackets remain, as EmptyHost
  // shows.
  EXPECT_EQ(field(d[1], "BIOS"), "2.3.5 (2024-01-14)");
  EXPECT_EQ(field(d[1], "Sockets / cores / threads"), "2 / 64 / 128");
  EXPECT_EQ(field(d[1], "Core speed"), "2100 MHz");
  EXPECT_EQ(field(d[1], "Memory"), "768 GiB");
  EXPECT_EQ(field(d[1], "Serial number"), "—");
  EXPECT_EQ(field(d[2], "CPU"), "70 GHz of 134 GHz (52%)");
  EXPECT_EQ(field(d[2], "Memory"), "384 GiB of 768 GiB (50%)");
  EXPECT_EQ(texts(d[3].rows[0]),
            (std::vector<std::string>{"vmnic1", "ntg3", "1 Gb/s", "DSwitch-Prod", "b4:96:91:14:00:01"}));
  EXPECT_EQ(tone(d[3].rows[0][2]), "warn");
  EXPECT_EQ(texts(d[4].rows[0]), (std::vector<std::string>{"vmk1", "vMotion", "10.0.50.20", "1500", "vMotion"}));
  EXPECT_EQ(texts(d[5].rows[0]),
            (std::vector<std::string>{"vmhba64", "Fibre Channel", "QLE2772", "qlnativefc", "21:00:00:24:ff:14:00:00"}));
  // 1 active path out of 4 becomes "1 of 4 active", behind the plain path count.
  EXPECT_EQ(texts(d[6].rows[0]), (std::vector<std::string>{"ds-prod-ssd-01", "naa.600a09803831360e01", "VMW_PSP_MRU",
                                                           "4", "1 of 4 active"}));
  ASSERT_EQ(d[7].rows.size(), 2u);
  EXPECT_EQ(texts(d[7].rows[1]), (std::vector<std::string>{"t", "Template", "2", "4 GiB"}));
}

// A host with only a name: no cluster reads as "Standalone", and counts are 0 rather than a dash.
TEST(HostDetailTest, EmptyHost) {
  inventory::Inventory inv;
  inventory::Host h;
  h.name = "bare";
  inv.hosts = {h};
  auto ix = indexOf(inv);
  auto d = hostDetail(*ix, ix->inv().hosts[0]);
  EXPECT_EQ(field(d[0], "Cluster"), "Standalone");
  EXPECT_EQ(field(d[0], "Boot time"), "—");
  EXPECT_EQ(field(d[0], "Uptime"), "—");
  EXPECT_EQ(field(d[0], "VMs"), "0");
  // Never empty, so not replaced by the dash as a whole.
  EXPECT_EQ(field(d[1], "BIOS"), " (—)");
  // With a capacity of zero the share is given as 0%, so no division by zero may reach the text.
  EXPECT_EQ(field(d[2], "CPU"), "0 MHz of 0 MHz (0%)");
  EXPECT_EQ(field(d[2], "Memory"), "0 B of 0 B (0%)");
  // Sections 3 to 6 are the hardware tables and share one sentence; the VM table after them has
  // its own.
  for (size_t i = 3; i < 7; ++i) {
    EXPECT_TRUE(d[i].rows.empty());
    EXPECT_EQ(d[i].empty, "None reported") << d[i].title;
  }
  EXPECT_EQ(d[7].empty, "No VMs on this host");
}

// Provisioned is used space plus the space promised to thin disks, capacity - free + uncommitted:
// 1000 - 80 + 280 = 1200 bytes, or 120% of 1000. With an unknown capacity of 0, free space reads
// "Unknown" and the provisioned amount loses its percentage.
TEST(DatastoreDetailTest, SpaceFields) {
  struct Case {
    int64_t capacity, free, uncommitted;
    const char* freeText;
    const char* provText;
  } cases[] = {
      {0, 0, 100, "Unknown", "100 B"},
      {1000, 80, 0, "80 B (8%)", "920 B (92% of capacity)"},
      {1000, 80, 280, "80 B (8%)", "1.2 KiB (120% of capacity)"},
      {10000, 5000, 5001, "4.9 KiB (50%)", "9.8 KiB (100.1% of capacity)"},  // rounded up
      {100, 29, 0, "29 B (29%)", "71 B (71% of capacity)"},                  // exact tenths stay whole
      {int64_t{20} << 40, int64_t{1638} << 30, int64_t{5734} << 30, "1.6 TiB (7.9%)", "24 TiB (120% of capacity)"},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Datastore ds;
    ds.name = "ds1";
    ds.capacityBytes = c.capacity;
    ds.freeBytes = c.free;
    ds.uncommittedBytes = c.uncommitted;
    inv.datastores = {ds};
    auto ix = indexOf(inv);
    auto d = datastoreDetail(*ix, ix->inv().datastores[0]);
    EXPECT_EQ(labels(d[1]),
              (std::vector<std::string>{"Capacity", "Used", "Free", "Promised to thin disks", "Provisioned"}));
    EXPECT_EQ(field(d[1], "Free"), c.freeText) << c.capacity;
    EXPECT_EQ(field(d[1], "Provisioned"), c.provText) << c.capacity;
    EXPECT_EQ(field(d[1], "Used"), fmtBytes(c.capacity - c.free));
  }
}

TEST(DatastoreDetailTest, HostsVMsAndLargestFiles) {
  inventory::Inventory inv;
  inventory::Datastore ds;
  ds.name = "ds1";
  ds.type = "VMFS 6";
  ds.accessible = true;
  ds.maintenanceMode = "normal";
  ds.extents = {"naa.1", "naa.2"};
  // Three kinds of host: one in a cluster, one without a cluster, and one the inventory has no
  // entry for. They are told apart in the cluster column as "C1", "Standalone" and a dash.
  ds.hosts = {"esx1", "lone", "gone"};
  // A second datastore that nothing refers to, for the sentences of the empty tables.
  inventory::Datastore quiet;
  quiet.name = "quiet";
  inv.datastores = {ds, quiet};
  inv.hosts = {host("esx1"), host("lone", "")};
  inventory::VM a = vm("a");
  a.datastore = "ds1";
  inventory::VM t = templ("t");
  t.datastore = "ds1";
  inv.vms = {a, t};
  for (int i = 0; i < 12; ++i) {
    inventory::DatastoreFile f;
    f.datastore = "ds1";
    f.path = "f" + std::to_string(i);
    f.type = "Virtual disk";
    // f0, f4 and f8 get 5 KiB, the same as f5, which makes a tie of four in the middle of the
    // list.
    f.sizeBytes = (i % 4 == 0 ? 5 : i) * 1024;  // equal sizes keep the listing order
    inv.files.push_back(f);
  }
  auto ix = indexOf(inv);
  auto d = datastoreDetail(*ix, ix->inv().datastores[0]);
  EXPECT_EQ(titles(d),
            (std::vector<std::string>{"General", "Space", "Mounted on hosts", "Virtual machines", "Largest files"}));
  EXPECT_EQ(field(d[0], "Accessible"), "Yes");
  EXPECT_EQ(field(d[0], "Extents"), "naa.1, naa.2");
  EXPECT_EQ(field(d[0], "URL"), "—");
  ASSERT_EQ(d[2].rows.size(), 3u);
  EXPECT_EQ(texts(d[2].rows[0]), (std::vector<std::string>{"esx1", "C1"}));
  EXPECT_EQ(texts(d[2].rows[1]), (std::vector<std::string>{"lone", "Standalone"}));
  EXPECT_EQ(texts(d[2].rows[2]), (std::vector<std::string>{"gone", "—"}));
  EXPECT_EQ(d[3].columns, (std::vector<std::string>{"VM", "Power", "Host", "Provisioned"}));
  EXPECT_EQ(d[3].rows.size(), 2u);  // templates included
  // Twelve files are listed but only the ten largest are kept, so f2 and f1 with 2 and 1 KiB drop
  // out.
  ASSERT_EQ(d[4].rows.size(), 10u);
  std::vector<std::string> paths;
  for (const auto& r : d[4].rows) paths.push_back(r[0].text.str());
  // Largest first. The four files of 5 KiB appear as f0, f4, f5, f8, their order in the inventory,
  // which needs a stable sort or a tie-break on position.
  EXPECT_EQ(paths, (std::vector<std::string>{"f11", "f10", "f9", "f7", "f6", "f0", "f4", "f5", "f8", "f3"}));

  auto q = datastoreDetail(*ix, ix->inv().datastores[1]);
  EXPECT_EQ(field(q[0], "Extents"), "—");
  EXPECT_EQ(q[2].empty, "Not mounted");
  EXPECT_EQ(q[3].empty, "No VMs on this datastore");
  EXPECT_TRUE(q[4].rows.empty());
  EXPECT_EQ(q[4].empty, "File scan not available");
}

// A file's detail needs no index, since what it shows comes from the file entry. The full path
// joins datastore and path in the form "[datastore] path".
TEST(FileDetailTest, Fields) {
  inventory::DatastoreFile f;
  f.datastore = "ds-dev-01";
  f.path = "old-crm-02/old-crm-02.vmdk";
  f.type = "Virtual disk";
  f.sizeBytes = int64_t{60} << 30;
  f.orphan = "Not attached to any VM";
  auto d = fileDetail(f);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].title, "File");
  EXPECT_EQ(labels(d[0]),
            (std::vector<std::string>{"Datastore", "Path", "Full path", "Type", "Size", "Modified", "Orphaned"}));
  EXPECT_EQ(field(d[0], "Full path"), "[ds-dev-01] old-crm-02/old-crm-02.vmdk");
  EXPECT_EQ(field(d[0], "Size"), "60 GiB");
  EXPECT_EQ(field(d[0], "Modified"), "—");
  EXPECT_EQ(field(d[0], "Orphaned"), "Not attached to any VM");
  // The orphan text is both flag and reason: when it is empty, the file counts as referenced.
  f.orphan.clear();
  EXPECT_EQ(field(fileDetail(f)[0], "Orphaned"), "No — referenced by inventory");
}

// Signed overflow is undefined behaviour in C++, so sums and differences are expected to stop at
// the limits of the type instead of wrapping round.
TEST(DetailTest, ExtremeValuesFromAScanFileStayInRange) {
  // Scan files are outside input: sums and differences must not overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  inventory::Inventory inv;
  inventory::VM v = vm("huge");
  inventory::Disk d;
  d.capacityBytes = kMax;
  // Two disks of the largest size: their sum cannot be represented and has to stay at the maximum.
  v.disks = {d, d};
  v.memoryMB = kMax;
  v.memReservationMB = kMax;
  inv.vms = {v};
  inventory::Host h = host("esx1");
  h.memUsageMB = kMax;
  h.cpuCores = kMax;
  inv.hosts = {h};
  inventory::Datastore ds;
  ds.name = "ds1";
  ds.capacityBytes = kMax;
  // The most negative free space makes capacity - free overflow; the used space is then expected
  // as the maximum.
  ds.freeBytes = kMin;
  ds.uncommittedBytes = kMax;
  ds.hosts = {"esx1"};
  inv.datastores = {ds};
  auto ix = indexOf(inv);
  auto vd = vmDetail(*ix, ix->inv().vms[0]);
  EXPECT_EQ(vd[5].rows.back()[1].num, static_cast<double>(kMax));
  auto dd = datastoreDetail(*ix, ix->inv().datastores[0]);
  EXPECT_EQ(field(dd[1], "Used"), fmtBytes(kMax));
  // Only the start is compared, up to the opening bracket; the percentage that follows is left
  // open. The 256 GiB come from the host helper.
  EXPECT_TRUE(field(hostDetail(*ix, ix->inv().hosts[0])[2], "Memory").starts_with(fmtMB(kMax) + " of 256 GiB ("));
  // Gives the host's cluster an entry of its own, so that cluster figures are also computed from
  // the extreme values.
  inv.clusters = {cluster("C1")};
  // A full build runs the same values through all views, and each row must still give a detail.
  Report rep = Build(inv, kNow);
  for (const View& view : rep.views())
    for (size_t i = 0; i < view.rows.size(); ++i) EXPECT_TRUE(rep.RowDetail(view.id, static_cast<int64_t>(i)));
}

TEST(RowDetailTest, DetailsOutliveTheInventoryHandle) {
  // The report keeps what the details read alive, and details may be
  // asked for from many threads at once.
  Report rep;
  {
    inventory::Inventory inv;
    inv.hosts = {host("esx1")};
    inv.vms = {vm("a"), vm("b")};
    // The inventory is moved into a handle that is a temporary, so after this block the report
    // alone can keep it alive.
    rep = Build(std::make_shared<const inventory::Inventory>(std::move(inv)), kNow);
  }
  expectRectangular(rep);
  std::vector<std::thread> threads;
  // The threads only count successes and the check follows after the join, which keeps test
  // assertions on the main thread.
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Alternates between the rows of a and b, so that threads ask for the same and for
        // different details at the same time.
        auto vmd = rep.RowDetail("vms", i % 2);
        auto hostd = rep.RowDetail("hosts", 0);
        if (vmd && vmd->size() == 10 && hostd && hostd->size() == 8) ++ok;
      }
    });
  for (auto& th : threads) th.join();
  // 4 threads with 50 rounds each; one missing detail or a wrong number of sections leaves the
  // count below 200.
  EXPECT_EQ(ok.load(), 200);
}

#ifdef GF_HAVE_DEMO
// Walks the demo report for rules that hold whatever the data: a section has a title, holds either
// fields or a table, its rows are as wide as its headings, and a field without a value shows
// something in its place.
TEST(DemoDetailTest, EveryRowHasADetailWithWholeTables) {
  const Report& rep = demoReport();
  for (const View& v : rep.views()) {
    if (v.id == "health") continue;
    for (size_t i = 0; i < v.rows.size(); ++i) {
      auto d = rep.RowDetail(v.id, static_cast<int64_t>(i));
      // Fatal, since the detail is dereferenced next.
      ASSERT_TRUE(d) << v.id << " " << i;
      ASSERT_FALSE(d->empty()) << v.id << " " << i;
      for (const Section& s : *d) {
        EXPECT_FALSE(s.title.empty()) << v.id << " " << i;
        EXPECT_TRUE(s.fields.empty() || s.columns.empty()) << v.id << " " << s.title;
        for (const auto& r : s.rows) EXPECT_EQ(r.size(), s.columns.size()) << v.id << " " << i << " " << s.title;
        for (const Field& f : s.fields) EXPECT_FALSE(f.value.empty()) << v.id << " " << s.title << " " << f.label;
      }
    }
  }
}

TEST(DemoDetailTest, PlantedStories) {
  const Report& rep = demoReport();
  // Finds a row by the text in one column and returns the detail of the first match, so a VM with
  // several rows is represented by its first. A key that is not found is reported as a failure
  // with its view and name. The empty vector is spelled out because both returns of the lambda
  // must have the same type.
  auto detailOf = [&](std::string_view view, size_t col, std::string_view key) {
    const View& v = viewOf(rep, view);
    for (size_t i = 0; i < v.rows.size(); ++i)
      if (v.rows[i].cells[col].text == key) return *rep.RowDetail(view, static_cast<int64_t>(i));
    ADD_FAILURE() << view << ": no row " << key;
    return std::vector<Section>{};
  };

  auto ds = detailOf("datastores", 0, "ds-prod-ssd-01");
  ASSERT_EQ(ds.size(), 5u);
  EXPECT_EQ(field(ds[1], "Free"), "1.6 TiB (7.9%)");
  // The last case of SpaceFields reckoned through the demo: 20 TiB with 1638 GiB free and 5734 GiB
  // promised gives the same three texts.
  EXPECT_EQ(field(ds[1], "Provisioned"), "24 TiB (120% of capacity)");
  EXPECT_EQ(field(ds[1], "Promised to thin disks"), "5.6 TiB");
  EXPECT_EQ(ds[2].rows.size(), 12u);
  EXPECT_EQ(ds[2].rows[0][1].text, "Prod-A");
  EXPECT_EQ(ds[3].rows.size(), 20u);

  auto dev = detailOf("datastores", 0, "ds-dev-01");
  ASSERT_EQ(dev[4].rows.size(), 10u);
  EXPECT_EQ(texts(dev[4].rows[0]), (std::vector<std::string>{"gitlab-01/gitlab-01_1.vmdk", "Virtual disk", "300 GiB"}));
  EXPECT_EQ(dev[3].rows.size(), 17u);  // the template is listed here

  auto iso = detailOf("datastores", 0, "iso-library");
  ASSERT_EQ(iso[4].rows.size(), 2u);
  EXPECT_EQ(iso[4].rows[0][0].text, "windows-server-2022.iso");

  auto esx07 = detailOf("hosts", 0, demoHost("esx07"));
  EXPECT_EQ(field(esx07[0], "Uptime"), "418 days");
  EXPECT_EQ(field(esx07[0], "Cluster"), "Prod-B");
  EXPECT_EQ(field(esx07[1], "Serial number"), "SN100186");
  EXPECT_EQ(esx07[3].rows[1][2].text, "1 Gb/s");
  EXPECT_EQ(tone(esx07[3].rows[1][2]), "warn");
  EXPECT_EQ(esx07[6].rows[0][4].text, "1 of 4 active");

  // A snapshot's detail starts with the fields of that one snapshot and then adds a table titled
  // like the one in the VM's detail.
  auto file01 = detailOf("snapshots", 0, "file-01");
  EXPECT_EQ(field(file01[0], "Description"), "Left behind by backup job");
  EXPECT_EQ(field(file01[0], "Memory included"), "Yes");  // no layout recorded, taken while on
  EXPECT_EQ(file01[1].title, "Snapshots");
  auto sql = detailOf("snapshots", 0, "sql-prod-01");
  EXPECT_EQ(field(sql[0], "Memory included"), "No");
  EXPECT_EQ(field(sql[0], "Quiesced"), "No");

  auto old = detailOf("vms", 0, "old-crm-01");
  EXPECT_EQ(field(old[0], "Guest OS (reported)"), "Microsoft Windows Server 2012 R2 (64-bit)");
  EXPECT_EQ(field(old[0], "Uptime"), "—");
  EXPECT_EQ(field(old[0], "Annotation"), "Decommission? Replaced by new CRM in 2025.");
  EXPECT_EQ(field(old[1], "Hardware version"), "vmx-11");
  EXPECT_EQ(old[9].rows.size(), 2u);
  EXPECT_EQ(old[7].empty, "Not reported (VMware Tools not running?)");
  EXPECT_TRUE(old[7].rows.empty());

  // In this view the path is matched in column 1, unlike the lookups above, which use column 0.
  auto orphan = detailOf("orphans", 1, "lab/web-old-000001.vmdk");
  EXPECT_EQ(field(orphan[0], "Orphaned"), "Snapshot delta without a parent VM");
  EXPECT_EQ(field(orphan[0], "Full path"), "[ds-dev-01] lab/web-old-000001.vmdk");

  // A row of the disks view opens the disk table of its whole VM, so whichever of the VM's rows is
  // found first, the total is there.
  auto erp = detailOf("disks", 0, "app-erp-01");
  EXPECT_EQ(erp[0].title, "Virtual disks");
  EXPECT_EQ(erp[0].rows.size(), 3u);  // two disks and the total
  EXPECT_EQ(erp[0].rows[2][1].text, "600 GiB");

  auto prodB = detailOf("clusters", 0, "Prod-B");
  EXPECT_EQ(field(prodB[0], "DRS"), "Manual");
  // Two counts in one field, the number in brackets being the effective hosts; they agree here
  // because the six hosts all count.
  EXPECT_EQ(field(prodB[0], "Hosts (effective)"), "6 (6)");
  EXPECT_EQ(prodB[2].rows.size(), 6u);
  EXPECT_EQ(prodB[3].rows.size(), 4u);  // both SSDs, the NL store and the ISO library
}
#endif

}  // namespace
}  // namespace report

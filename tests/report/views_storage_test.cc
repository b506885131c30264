/*
 * Checks the storage rows of the report: disks, partitions, datastores, host adapters, multipath
 * entries, files and orphans. A test fills an inventory::Inventory by hand, has indexOf build the
 * index, hands that index to a row builder such as diskRows, and compares cells by column
 * position. Cells are judged by their text, their tone and, in places, the number behind the text.
 * Reordering a view's columns therefore breaks the index-based checks here. The last test runs
 * against the shared demo report and is compiled only when GF_HAVE_DEMO is defined.
 */
#include <gtest/gtest.h>

#include "views_fixture.h"

namespace report {
namespace {

using namespace fixture;

// The size is given in GiB and shifted to bytes, so 100 becomes 107374182400. The defaults
// describe a thin, persistent disk on ds1, and a test overrides just the member it is about.
inventory::Disk disk(std::string label, int64_t gib, std::string ds = "ds1") {
  inventory::Disk d;
  d.label = std::move(label);
  d.capacityBytes = gib << 30;
  d.thin = true;
  d.datastore = std::move(ds);
  d.controller = "SCSI 0:0";
  d.mode = "persistent";
  return d;
}

// Capacity, free and uncommitted are plain bytes here, unlike the GiB of disk(), which lets the
// tests use round numbers such as 1000 and hit a percentage exactly. The type and the host list
// stay unset unless a test fills them.
inventory::Datastore datastore(std::string name, int64_t capacity, int64_t free, int64_t uncommitted = 0) {
  inventory::Datastore ds;
  ds.name = std::move(name);
  ds.capacityBytes = capacity;
  ds.freeBytes = free;
  ds.uncommittedBytes = uncommitted;
  ds.accessible = true;
  return ds;
}

// A VM without disks adds no row and a template's disk is skipped, so the five inputs shrink to
// three rows: two for a and one for b.
TEST(DisksViewTest, RowsPerDiskOfLiveVMs) {
  inventory::Inventory inv;
  inventory::VM a = vm("a");
  a.disks = {disk("Hard disk 1", 100), disk("Hard disk 2", 2048, "ds2")};
  // The second disk differs in provisioning, size and datastore, so a builder that repeated the
  // first disk's values would fail on rows[1].
  a.disks[1].thin = false;
  inventory::VM none = vm("none");
  inventory::VM t = templ("tpl");
  t.disks = {disk("Hard disk 1", 40)};
  inventory::VM b = vm("b");
  b.disks = {disk("Hard disk 1", 60)};
  // The diskless VM and the template sit between a and b, which shows that skipping them neither
  // ends the walk nor disturbs the inventory order.
  inv.vms = {a, none, t, b};
  auto ix = indexOf(inv);
  auto rows = diskRows(*ix);
  ASSERT_EQ(rows.size(), 3u);
  // Columns run VM, label, size, thin, datastore, controller, mode. The size moves up a unit when
  // it can: 2048 GiB reads as 2 TiB in the next row.
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"a", "Hard disk 1", "100 GiB", "Yes", "ds1", "SCSI 0:0", "persistent"}));
  EXPECT_EQ(texts(rows[1]),
            (std::vector<std::string>{"a", "Hard disk 2", "2 TiB", "No", "ds2", "SCSI 0:0", "persistent"}));
  EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(titles(rows[2].Detail())[0], "Virtual disks");
}

// A raw device mapping replaces the mode's text but not its tone. With independent_nonpersistent
// and physicalMode the cell reads "RDM (physicalMode)" and still warns because of the mode, while
// persistent with virtualMode gets no tone.
TEST(DisksViewTest, ModeTextAndTone) {
  struct Case {
    const char* mode;
    const char* rdm;
    const char* text;
    const char* tone;
  } cases[] = {
      {"persistent", "", "persistent", ""},
      {"independent_persistent", "", "independent_persistent", "warn"},
      {"independent_nonpersistent", "physicalMode", "RDM (physicalMode)", "warn"},
      {"persistent", "virtualMode", "RDM (virtualMode)", ""},
      {"", "", "—", ""},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM a = vm("a");
    a.disks = {disk("Hard disk 1", 1)};
    a.disks[0].mode = c.mode;
    a.disks[0].rdm = c.rdm;
    inv.vms = {a};
    auto ix = indexOf(inv);
    // The cell is copied because diskRows returns a temporary that is gone at the end of this
    // statement; a pointer into it would dangle.
    Cell mode = diskRows(*ix)[0].cells[6];
    EXPECT_EQ(mode.text, c.text) << c.mode << "/" << c.rdm;
    EXPECT_EQ(tone(mode), c.tone) << c.mode << "/" << c.rdm;
    // The VM detail's disk table shows the same text.
    EXPECT_EQ(vmDisksSection(ix->inv().vms[0]).rows[0][5].text, c.text);
  }
}

// Pins both sides of the tone limits: below 5% free is "crit", from 5% up to but excluding 10% is
// "warn", and from 10% on is "ok". The text is cut, not rounded: 99999 of 1000000 is 9.9999% and
// reads "9.9%", so it cannot show 10% beside a warning.
TEST(PartitionsViewTest, FreePercentBounds) {
  struct Case {
    int64_t free, capacity;
    const char* text;
    const char* tone;
    bool hasNum;
  } cases[] = {
      {0, 0, "Unknown", "muted", false},      {49, 1000, "4.9%", "crit", true}, {50, 1000, "5%", "warn", true},
      {99999, 1000000, "9.9%", "warn", true}, {100, 1000, "10%", "ok", true},   {1000, 1000, "100%", "ok", true},
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::VM a = vm("a");
    // Partition takes capacity before free, the reverse of the Case struct, so the two are swapped
    // here on purpose.
    a.partitions = {inventory::Partition{"/", c.capacity, c.free}};
    inv.vms = {a, templ("t")};
    // The template gets the same partition as the VM; the single row expected below proves that
    // templates are left out.
    inv.vms[1].partitions = a.partitions;
    auto ix = indexOf(inv);
    auto rows = partitionRows(*ix);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[4].text, c.text) << c.free << "/" << c.capacity;
    EXPECT_EQ(tone(rows[0].cells[4]), c.tone) << c.free << "/" << c.capacity;
    // With zero capacity there is no percentage to compute, so the cell says "Unknown" and carries
    // no number, whereas 0% would look like a full partition.
    EXPECT_EQ(rows[0].cells[4].hasNum, c.hasNum);
  }
}

// The first half checks the provisioned sum and its warning, the second the whole row with its
// free percentage and VM count.
TEST(DatastoresViewTest, ProvisionedToneAndVMCount) {
  struct Case {
    int64_t capacity, free, uncommitted;
    const char* tone;
  } cases[] = {
      {0, 0, 100, ""},           // no capacity: never over-provisioned
      {1000, 300, 200, ""},      // 900 of 1000
      {1000, 300, 300, ""},      // exactly the capacity
      {1000, 300, 301, "warn"},  // uncommitted beyond the free space
  };
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inv.datastores = {datastore("ds1", c.capacity, c.free, c.uncommitted)};
    auto ix = indexOf(inv);
    Cell prov = datastoreRows(*ix)[0].cells[5];
    // Provisioned is used plus uncommitted space. The last case gives 1000 - 300 + 301 = 1001, one
    // byte over the capacity, and warns; 1000 exactly does not.
    EXPECT_EQ(prov.num, static_cast<double>(c.capacity - c.free + c.uncommitted));
    EXPECT_EQ(tone(prov), c.tone) << c.uncommitted;
  }

  inventory::Inventory inv;
  // 140 of 1000 bytes free is 14% and warns, while the next datastore's 15% is "ok". Datastores
  // thus warn earlier than partitions, where 10% already counts as "ok".
  inventory::Datastore a = datastore("ds1", 1000, 140);
  a.type = "VMFS 6";
  a.hosts = {"esx1", "esx2"};
  inv.datastores = {a, datastore("tpl-only", 1000, 150), datastore("empty", 0, 0)};
  inventory::VM home = vm("home");
  home.datastore = "ds1";
  // Both disks lie on the VM's home datastore, so this VM refers to ds1 three times and must still
  // be counted once.
  home.disks = {disk("Hard disk 1", 1), disk("Hard disk 2", 1, "ds1")};
  inventory::VM diskOnly = vm("diskOnly");
  // The home datastore is a different one, not even listed in the inventory, so this VM reaches
  // the count of ds1 through its disk alone.
  diskOnly.datastore = "other";
  diskOnly.disks = {disk("Hard disk 1", 1, "ds1")};
  inventory::VM t = templ("t");
  // The template is the sole user of this datastore, which is why the VM count expected for it is
  // "0".
  t.datastore = "tpl-only";
  inv.vms = {home, diskOnly, t};
  auto ix = indexOf(inv);
  auto rows = datastoreRows(*ix);
  // The last two columns are mounted hosts and VMs. The hosts are esx1 and esx2, the VMs are home
  // and diskOnly, and 860 B is 1000 - 140 with nothing uncommitted.
  EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"ds1", "VMFS 6", "1000 B", "140 B", "14%", "860 B", "2", "2"}));
  EXPECT_EQ(tone(rows[0].cells[4]), "warn");
  EXPECT_EQ(tone(rows[1].cells[4]), "ok");
  EXPECT_EQ(texts(rows[1]), (std::vector<std::string>{"tpl-only", "—", "1000 B", "150 B", "15%", "850 B", "0", "0"}));
  EXPECT_EQ(rows[2].cells[4].text, "Unknown");
  EXPECT_EQ(titles(rows[0].Detail()),
            (std::vector<std::string>{"General", "Space", "Mounted on hosts", "Virtual machines", "Largest files"}));
}

// An adapter warns unless its status is "online", "unknown" or empty. The comparison respects
// case, so "Online" warns, and an empty status shows a dash yet keeps the "ok" tone.
TEST(HBAViewTest, StatusTone) {
  struct Case {
    const char* status;
    const char* text;
    const char* tone;
  } cases[] = {{"online", "online", "ok"},     {"unknown", "unknown", "ok"},   {"", "—", "ok"},
               {"offline", "offline", "warn"}, {"unbound", "unbound", "warn"}, {"Online", "Online", "warn"}};
  for (const Case& c : cases) {
    inventory::Inventory inv;
    inventory::Host h = host("esx1");
    // The empty last member fills column 5, just before the status, and is displayed as a dash.
    h.hbas = {inventory::HBA{"vmhba0", "SAS", "PERC H755", "lsi_mr3", c.status, ""}};
    inv.hosts = {h};
    auto ix = indexOf(inv);
    auto rows = hbaRows(*ix);
    EXPECT_EQ(texts(rows[0]), (std::vector<std::string>{"esx1", "vmhba0", "SAS", "PERC H755", "lsi_mr3", "—", c.text}));
    EXPECT_EQ(tone(rows[0].cells[6]), c.tone) << c.status;
    EXPECT_EQ(titles(rows[0].Detail())[0], "Storage adapters");
  }
}

// The three numbers of a Multipath are total, active and dead paths. Dead paths are reported as
// critical even when others are active, as with 4, 2, 2. No active path is critical even with no
// dead one, as with 4, 0, 0.
TEST(MultipathViewTest, RowsPerEntryWithPathState) {
  inventory::Inventory inv;
  inventory::Host a = host("esx1");
  a.multipaths = {inventory::Multipath{"ds1", "naa.1", "VMW_PSP_RR", 4, 4, 0},
                  inventory::Multipath{"ds2", "naa.2", "VMW_PSP_RR", 4, 2, 2}};
  inventory::Host b = host("esx2");
  b.multipaths = {inventory::Multipath{"ds1", "naa.1", "VMW_PSP_MRU", 4, 0, 0}};
  // The host without multipath entries stands in the middle and must add no row, so rows[2]
  // belongs to esx2.
  inv.hosts = {a, host("bare"), b};
  auto ix = indexOf(inv);
  auto rows = multipathRows(*ix);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts(rows[0]),
            (std::vector<std::string>{"esx1", "ds1", "naa.1", "VMW_PSP_RR", "4", "4", "4 of 4 active"}));
  EXPECT_EQ(tone(rows[0].cells[6]), "ok");
  EXPECT_EQ(rows[1].cells[6].text, "2 dead paths");
  EXPECT_EQ(tone(rows[1].cells[6]), "crit");
  EXPECT_EQ(rows[2].cells[6].text, "No active path");
  EXPECT_EQ(tone(rows[2].cells[6]), "crit");
  auto d = rows[2].Detail();
  EXPECT_EQ(d[0].title, "Storage paths");
  EXPECT_EQ(field(d[1], "Cluster"), "C1");  // the host's general section follows
}

// The files view lists all files, the orphans view just those with a reason in their last member.
TEST(FilesViewTest, FilesAndOrphans) {
  inventory::Inventory inv;
  base::Time modified = base::Time::fromCivil(2024, 2, 29, 23, 30, 0, 0, 7200);
  // The second file has an unset time, which must show as a dash without a number. Its size needs
  // the int64_t, as 3 << 30 does not fit a 32-bit int.
  inv.files = {
      inventory::DatastoreFile{"", "ds1", "web/web.vmx", "VM configuration", 4096, modified, ""},
      inventory::DatastoreFile{"", "ds1", "web/web-000001.vmdk", "Snapshot delta", int64_t{3} << 30, {}, ""},
      inventory::DatastoreFile{"", "ds2", "old/old.vmdk", "Virtual disk", int64_t{60} << 30, modified,
                               "Not attached to any VM"},
  };
  auto ix = indexOf(inv);
  auto files = fileRows(*ix);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(texts(files[0]),
            (std::vector<std::string>{"ds1", "web/web.vmx", "VM configuration", "4 KiB", "2024-02-29"}));
  // The cell keeps the UTC offset of the file's time, in seconds, beside the date text.
  EXPECT_EQ(files[0].cells[4].offset, 7200);
  EXPECT_EQ(tone(files[0].cells[2]), "");
  // A snapshot delta warns by its kind alone; this one has no orphan reason.
  EXPECT_EQ(tone(files[1].cells[2]), "warn");
  EXPECT_EQ(files[1].cells[4].text, "—");
  EXPECT_FALSE(files[1].cells[4].hasNum);

  auto orphans = orphanRows(*ix);
  ASSERT_EQ(orphans.size(), 1u);
  // Orphan rows drop the kind column and end with the reason, so size and date stand one place
  // further left than in the files view.
  EXPECT_EQ(texts(orphans[0]),
            (std::vector<std::string>{"ds2", "old/old.vmdk", "60 GiB", "2024-02-29", "Not attached to any VM"}));
  auto d = orphans[0].Detail();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(field(d[0], "Orphaned"), "Not attached to any VM");
  EXPECT_EQ(field(files[0].Detail()[0], "Orphaned"), "No — referenced by inventory");

  // An inventory with nothing in it must give empty lists from both builders.
  auto empty = indexOf(inventory::Inventory{});
  EXPECT_TRUE(fileRows(*empty).empty());
  EXPECT_TRUE(orphanRows(*empty).empty());
}

#ifdef GF_HAVE_DEMO
// Each story names a view, a key column and its value, then the column to check with its text and
// tone. Where the key repeats, as with a host's several paths, a second column and value pick the
// row: for esx08, ds-prod-ssd-02 has dead paths while ds-prod-ssd-01 is fine.
TEST(StorageViewsDemoTest, PlantedStories) {
  const Report& rep = demoReport();
  expectStories(rep, {
                         {"datastores", 0, "ds-prod-ssd-01", 4, "7.9%", "crit"},
                         {"datastores", 0, "ds-prod-ssd-01", 5, "24 TiB", "warn"},
                         {"datastores", 0, "ds-prod-ssd-01", 7, "20", ""},
                         {"datastores", 0, "ds-prod-ssd-02", 4, "13.5%", "warn"},
                         {"datastores", 0, "ds-prod-ssd-02", 5, "19 TiB", ""},
                         {"datastores", 0, "ds-prod-nl-01", 4, "36.6%", "ok"},
                         {"datastores", 0, "ds-prod-nl-01", 7, "3", ""},
                         {"datastores", 0, "ds-dev-01", 7, "16", ""},  // the template is not counted
                         {"datastores", 0, "ds-dev-01", 1, "vSAN", ""},
                         {"datastores", 0, "iso-library", 6, "18", ""},
                         {"datastores", 0, "iso-library", 7, "0", ""},
                         {"multipath", 0, demoHost("esx07"), 3, "VMW_PSP_MRU", "", 1, "ds-prod-ssd-01"},
                         {"multipath", 0, demoHost("esx07"), 6, "1 of 4 active", "ok", 1, "ds-prod-ssd-01"},
                         {"multipath", 0, demoHost("esx08"), 6, "2 dead paths", "crit", 1, "ds-prod-ssd-02"},
                         {"multipath", 0, demoHost("esx08"), 6, "4 of 4 active", "ok", 1, "ds-prod-ssd-01"},
                         {"multipath", 0, demoHost("esx01"), 2, "naa.600a0980383136e01", "", 1, "ds-prod-ssd-01"},
                         {"hba", 0, demoHost("esx13"), 2, "iSCSI", "", 1, "vmhba64"},
                         {"hba", 0, demoHost("esx13"), 6, "online", "ok", 1, "vmhba64"},
                         {"hba", 0, demoHost("esx01"), 5, "21:00:00:24:ff:0a:00:00", "", 1, "vmhba64"},
                         {"disks", 0, "sql-prod-01", 3, "No", "", 1, "Hard disk 2"},
                         {"disks", 0, "sql-prod-01", 2, "2 TiB", "", 1, "Hard disk 2"},
                         {"disks", 0, "file-01", 3, "Yes", "", 1, "Hard disk 2"},
                         {"disks", 0, "file-01", 4, "ds-prod-nl-01", "", 1, "Hard disk 2"},
                         {"disks", 0, "file-01", 6, "persistent", "", 1, "Hard disk 2"},
                         {"partitions", 0, "file-01", 4, "7.5%", "warn", 1, "D:\\"},
                         {"partitions", 0, "sql-prod-01", 4, "4.2%", "crit", 1, "L:\\"},
                         {"partitions", 0, "web-prod-01", 4, "65.2%", "ok", 1, "/"},
                         {"files", 1, "lab/web-old-000001.vmdk", 2, "Snapshot delta", "warn"},
                         {"files", 1, "file-01/file-01-000001.vmdk", 2, "Snapshot delta", "warn"},
                         {"files", 1, "file-01/file-01.vmx", 2, "VM configuration", ""},
                         {"files", 1, "windows-server-2022.iso", 4, "2024-03-14", ""},
                         {"orphans", 1, "test-vm-9/test-vm-9.vmx", 4, "VM not in inventory", ""},
                     });
  // Every file that carries an orphan reason, in listing order.
  EXPECT_EQ(column(viewOf(rep, "orphans").rows, 1),
            (std::vector<std::string>{"migr-tmp/file-02_1.vmdk", "old-crm-02/old-crm-02.vmdk",
                                      "lab/web-old-000001.vmdk", "test-vm-9/test-vm-9.vmx"}));
  // No disk of the template, and none of a partition of a powered-off VM.
  EXPECT_EQ(rowWhere(viewOf(rep, "disks").rows, 0, "tpl-ubuntu-24.04"), nullptr);
  // rowWhere gives a null pointer when no row matches, so nullptr means that the VM has no
  // partition row.
  EXPECT_EQ(rowWhere(viewOf(rep, "partitions").rows, 0, "old-crm-01"), nullptr);
  EXPECT_EQ(viewOf(rep, "multipath").rows.size(), 24u);
}
#endif

}  // namespace
}  // namespace report

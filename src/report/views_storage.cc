// Storage views: virtual disks, guest partitions, datastores, HBAs,
// multipathing, datastore files; and the datastore and file details.
#include <algorithm>

#include "base/strings.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::Datastore;
using inventory::DatastoreFile;
using inventory::Host;
using inventory::VM;

}  // namespace

// ---- Virtual disks ----------------------------------------------------------

constexpr ViewEntry kDisksView = {
    "disks",
    "Storage",
    "Virtual disks",
    "vDisk",
    "Every virtual disk with size, thin/thick, datastore, controller and disk mode.",
    {"VM", "Disk", "Capacity", "Thin", "Datastore", "Controller", "Mode"},
    diskRows,
};

// What the Mode column shows for a disk. A raw device mapping takes precedence over the ordinary
// disk mode: an rdm value of "physicalMode" reads "RDM (physicalMode)", and the disk's own mode is
// then not part of the text.
std::string diskMode(const inventory::Disk& disk) {
  if (!disk.rdm.empty()) return "RDM (" + disk.rdm + ")";
  return disk.mode;
}

std::vector<Row> diskRows(const Index& ix) {
  return perVMItem<sectionTitle::disks>(ix, &VM::disks, [](const VM& vm, const inventory::Disk& d) {
    // Tests the recorded mode and not the text from diskMode, so an independent raw device mapping
    // is highlighted although its cell does not say "independent". The prefix covers both the
    // persistent and the nonpersistent kind. Such disks are left out of VM snapshots, which is a
    // reason to point them out.
    bool independent = base::startsWith(d.mode, "independent");
    return cellsOf(txt(vm.name), txt(d.label), bytesCell(d.capacityBytes), txt(yesNo(d.thin)), txt(d.datastore),
                   txt(d.controller), toned(diskMode(d), independent ? Tone::warn : Tone::none));
  });
}

// ---- Guest partitions -------------------------------------------------------

constexpr ViewEntry kPartitionsView = {
    "partitions",
    "Storage",
    "Guest partitions",
    "vPartition",
    "Free space inside the guest OS, reported by VMware Tools. Catches full drives before the application does.",
    {"VM", "Path", "Capacity", "Free", "Free %"},
    partitionRows,
};

std::vector<Row> partitionRows(const Index& ix) {
  return perVMItem<sectionTitle::partitions>(ix, &VM::partitions, [](const VM& vm, const inventory::Partition& p) {
    // The percentage is worked out from free space and capacity, in that argument order, with the
    // guest limits. Datastores use the same cell with limits of their own.
    return cellsOf(txt(vm.name), txt(p.path), bytesCell(p.capacityBytes), bytesCell(p.freeBytes),
                   freePctCell(p.freeBytes, p.capacityBytes, limitOf(guestFull), limitOf(guestLow)));
  });
}

// ---- Datastores -------------------------------------------------------------

constexpr ViewEntry kDatastoresView = {
    "datastores",
    "Storage",
    "Datastores",
    "vDatastore",
    "Capacity, free space and provisioned space. Provisioned above capacity means thin disks can fill the "
    "datastore.",
    {"Name", "Type", "Capacity", "Free", "Free %", "Provisioned", "Hosts", "VMs"},
    datastoreRows,
};

// One row per datastore, with its VM count, its provisioned space and a closure for the detail.
// The closure refers to the datastore in the inventory, which must therefore outlive the rows.
std::vector<Row> datastoreRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().datastores.size());
  // Datastores may share a name: each name's VMs are counted once.
  NameMap<int64_t> counted;
  // There cannot be more names than datastores, so this reserve covers the whole loop.
  counted.reserve(ix.inv().datastores.size());
  for (const Datastore& ds : ix.inv().datastores) {
    // A new name starts with a count of zero; a known name returns its earlier entry unchanged.
    auto [known, added] = counted.try_emplace(ds.name);
    // The lookup goes by name and gives the same VMs for each datastore called that. Without this
    // test, a second datastore of the same name would add them again: 5 VMs would show as 10 in
    // its row. Templates are not counted.
    if (added)
      for (const VM* vm : ix.tables().vmsByDS(ds.name))
        if (!vm->isTemplate) ++known->second;
    int64_t vms = known->second;
    int64_t prov = ds.ProvisionedBytes();
    // A capacity of 0 is taken as unknown and gives no warning. Provisioned space equal to the
    // capacity is still accepted; one byte more is not.
    bool overProvisioned = ds.capacityBytes > 0 && prov > ds.capacityBytes;
    rows.push_back(Row{cellsOf(txt(ds.name), txt(ds.type), bytesCell(ds.capacityBytes), bytesCell(ds.freeBytes),
                               freePctCell(ds.freeBytes, ds.capacityBytes, limitOf(dsFull), limitOf(dsLow)),
                               withTone(bytesCell(prov), overProvisioned ? Tone::warn : Tone::none),
                               intCell(static_cast<int64_t>(ds.hosts.size())), intCell(vms)),
                       [&ix, &ds] { return datastoreDetail(ix, ds); }});
  }
  return rows;
}

// ---- the datastore detail ---------------------------------------------------

namespace {

// An upper bound; a datastore with fewer files lists what it has.
constexpr size_t kLargestFiles = 10;

Section datastoreGeneral(const Datastore& ds) {
  return fieldSection("General", fields({
                                     {"Type", ds.type},
                                     {"URL", ds.url},
                                     {"Accessible", yesNo(ds.accessible)},
                                     {"Maintenance mode", ds.maintenanceMode},
                                     {"Extents", joinOr(ds.extents)},
                                     {"Managed object ID", ds.moRef},
                                 }));
}

Section datastoreSpace(const Datastore& ds) {
  int64_t cap = ds.capacityBytes;
  int64_t prov = ds.ProvisionedBytes();
  // Stays in place when the capacity is not positive, because a free figure would mean little
  // without it.
  std::string freeText = "Unknown";
  std::string provText = fmtBytes(prov);
  // Guards both percentages against a zero capacity. Without a capacity the provisioned size is
  // still shown, but as a bare amount.
  if (cap >= 1) {
    freeText = fmtBytes(ds.freeBytes) + " (" + pctText(freePct(ds.freeBytes, cap)) + ")";
    // Rounded up, so that a datastore promised even a little beyond its
    // capacity never reads as exactly 100 %.
    provText += " (" + pctText(provisionedPct(prov, cap)) + " of capacity)";
  }
  // Used space is derived, not recorded: 100 GB of capacity with 30 GB free shows 70 GB. The
  // subtraction saturates, so that odd numbers in the input cannot overflow it.
  return fieldSection("Space", fields({
                                   {"Capacity", fmtBytes(cap)},
                                   {"Used", fmtBytes(satSub(cap, ds.freeBytes))},
                                   {"Free", freeText},
                                   {"Promised to thin disks", fmtBytes(ds.uncommittedBytes)},
                                   {"Provisioned", provText},
                               }));
}

// Picks the largest files of one datastore. An empty list leaves the table without rows, and its
// text then speaks of the file scan and not of an empty datastore.
Section datastoreFiles(Records<DatastoreFile> files) {
  Section s = tableSection("Largest files", {"Path", "Type", "Size"}, "File scan not available");
  // Sorting pointers leaves the listing itself in its order and avoids moving whole file records.
  std::vector<const DatastoreFile*> top(files.begin(), files.end());
  // Keeps the sort's middle position within the list: 3 files give 3, 5000 files give 10. Only
  // that leading part is put in order, which costs less than sorting a long listing in full.
  size_t n = std::min(top.size(), kLargestFiles);
  // Equal sizes keep the listing's order (the records sit in one array).
  std::partial_sort(top.begin(), top.begin() + static_cast<ptrdiff_t>(n), top.end(),
                    [](const DatastoreFile* a, const DatastoreFile* b) {
                      // Larger files come first. The sizes are compared and not subtracted, so
                      // extreme values cannot overflow.
                      if (a->sizeBytes != b->sizeBytes) return a->sizeBytes > b->sizeBytes;
                      // The sort does not keep equal elements in order by itself, so the position
                      // in the array settles ties and the same input gives the same table.
                      return a < b;
                    });
  for (size_t i = 0; i < n; ++i)
    s.rows.push_back(cellsOf(txt(top[i]->path), txt(top[i]->type), bytesCell(top[i]->sizeBytes)));
  return s;
}

}  // namespace

// Puts the five sections together in the order in which they are shown. VMs and files are found by
// the datastore's name, so two datastores with the same name show the same lists, while the
// general and space sections come from the one record.
std::vector<Section> datastoreDetail(const Index& ix, const Datastore& ds) {
  std::vector<Section> out;
  out.reserve(5);
  out.push_back(datastoreGeneral(ds));
  out.push_back(datastoreSpace(ds));
  Section mounts = tableSection("Mounted on hosts", {"Host", "Cluster"}, "Not mounted");
  for (const inventory::Str& name : ds.hosts) {
    // The mount list holds host names, and a name may have no host in the index. The host is then
    // still listed, with a blank cluster.
    const Host* h = ix.tables().host(name);
    mounts.rows.push_back(cellsOf(txt(name), txt(h ? clusterName(*h) : std::string_view())));
  }
  out.push_back(std::move(mounts));
  // Hands over the unfiltered list, templates included, whereas the VMs column of datastoreRows
  // leaves templates out.
  out.push_back(vmListSection("Virtual machines", ix.tables().vmsByDS(ds.name), "No VMs on this datastore"));
  out.push_back(datastoreFiles(ix.tables().filesByDS(ds.name)));
  return out;
}

// ---- Host HBAs --------------------------------------------------------------

constexpr ViewEntry kHBAView = {
    "hba",
    "Storage",
    "Host HBAs",
    "vHBA",
    "Fibre Channel, iSCSI and SAS adapters with drivers and WWNs/IQNs \u2014 what the storage team asks for.",
    {"Host", "Device", "Type", "Model", "Driver", "WWN / IQN", "Status"},
    hbaRows,
};

namespace {

// Adapter states that need no attention.
constexpr std::string_view kQuietHBAStates[] = {"", "online", "unknown"};

// Anything outside the quiet list is warned about, so a state not thought of here stands out
// instead of passing unnoticed. The comparison is exact, including case: "online" is quiet,
// "offline" and "Online" are not. A missing status counts as quiet.
Cell hbaStatusCell(std::string_view status) {
  for (std::string_view s : kQuietHBAStates)
    if (s == status) return toned(status, Tone::ok);
  return toned(status, Tone::warn);
}

}  // namespace

std::vector<Row> hbaRows(const Index& ix) {
  // The status is the one column here that is judged; the rest is printed as recorded.
  return perHostItem<sectionTitle::adapters>(ix, &Host::hbas, [](const Host& h, const inventory::HBA& a) {
    return cellsOf(txt(h.name), txt(a.device), txt(a.type), txt(a.model), txt(a.driver), txt(a.wwn),
                   hbaStatusCell(a.status));
  });
}

// ---- Multipathing -----------------------------------------------------------

constexpr ViewEntry kMultipathView = {
    "multipath",
    "Storage",
    "Multipathing",
    "vMultiPath",
    "Path policy and path state for every host-to-datastore connection.",
    {"Host", "Datastore", "LUN", "Policy", "Paths", "Active", "State"},
    multipathRows,
};

std::vector<Row> multipathRows(const Index& ix) {
  // The state cell gets the whole record, not just the two counts, and decides by itself which
  // text and tone to use.
  return perHostItem<sectionTitle::paths>(ix, &Host::multipaths, [](const Host& h, const inventory::Multipath& m) {
    return cellsOf(txt(h.name), txt(m.datastore), txt(m.lun), txt(m.policy), intCell(m.paths), intCell(m.active),
                   pathStateCell(m));
  });
}

// ---- Datastore files --------------------------------------------------------

constexpr ViewEntry kFilesView = {
    "files",
    "Storage",
    "Datastore files",
    "vFileInfo",
    "Every file on every datastore: disks, snapshot deltas, ISOs, logs.",
    {"Datastore", "Path", "Type", "Size", "Modified"},
    fileRows,
    {.fileScan = true},
};

std::vector<Row> fileRows(const Index& ix) {
  // The filter accepts each file, so this is the same helper as in orphanRows without the
  // selection.
  return perFile(
      ix.inv().files, [](const DatastoreFile&) { return true; },
      [](const DatastoreFile& f) {
        // Snapshot deltas are highlighted by an exact match on the type's text, so a change to
        // that wording where the type is set must be made here too.
        return cellsOf(txt(f.datastore), txt(f.path),
                       toned(f.type, f.type == "Snapshot delta" ? Tone::warn : Tone::none), bytesCell(f.sizeBytes),
                       dateCell(f.modified));
      });
}

// The file detail, which the orphaned-files view opens too.
std::vector<Section> fileDetail(const DatastoreFile& f) {
  std::vector<Section> out;
  // The full path is put together in the form vSphere uses: datastore "ds1" and path "vm/vm.vmdk"
  // give "[ds1] vm/vm.vmdk". For an orphaned file the last field gives the recorded reason instead
  // of a plain yes.
  out.push_back(fieldSection("File", fields({
                                         {"Datastore", f.datastore},
                                         {"Path", f.path},
                                         {"Full path", "[" + f.datastore + "] " + f.path},
                                         {"Type", f.type},
                                         {"Size", fmtBytes(f.sizeBytes)},
                                         {"Modified", fmtTime(f.modified)},
                                         {"Orphaned", f.orphan.empty() ? "No — referenced by inventory" : f.orphan},
                                     })));
  return out;
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kStorageViews[] = {
    kDisksView, kPartitionsView, kDatastoresView, kHBAView, kMultipathView, kFilesView,
};

}  // namespace report

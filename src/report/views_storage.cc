// Storage views: virtual disks, guest partitions, datastores, HBAs, multipathing, datastore files, orphans.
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

// Adapter states that need no attention.
constexpr std::string_view kQuietHBAStates[] = {"", "online", "unknown"};

// An empty status counts as quiet, so an adapter that reports none gets no warning. The match is
// exact and case-sensitive: "online" is toned ok, while "Online" would be toned warn.
Cell hbaStatusCell(std::string_view status) {
  for (std::string_view s : kQuietHBAStates)
    if (s == status) return toned(status, Tone::ok);
  return toned(status, Tone::warn);
}

// Runs keep twice over the files, first to count the rows to reserve and then to pick them, so
// keep must give the same answer both times. Each row's detail function holds a reference to its
// file, so the list must outlive the rows and must not be reallocated while they are in use.
template <class Keep, class Cells>
std::vector<Row> fileRowsOf(const std::vector<DatastoreFile>& files, Keep keep, Cells cells) {
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(std::ranges::count_if(files, keep)));
  for (const DatastoreFile& f : files)
    if (keep(f)) rows.push_back(Row{cells(f), [&f] { return fileDetail(f); }});
  return rows;
}

}  // namespace

// A non-empty rdm value replaces the mode in the text: rdm "x" shows as "RDM (x)" whatever the
// mode is.
std::string diskMode(const inventory::Disk& disk) {
  if (!disk.rdm.empty()) return "RDM (" + disk.rdm + ")";
  return disk.mode;
}

std::vector<Row> diskRows(const index& ix) {
  return perVMItem<sectionTitle::disks>(ix, &VM::disks, [](const VM& vm, const inventory::Disk& d) {
    // Tested on the raw mode and not on the shown text, so an RDM disk in an independent mode is
    // still toned warn although its cell reads "RDM (...)".
    bool independent = base::startsWith(d.mode, "independent");
    return cellsOf(txt(vm.name), txt(d.label), bytesCell(d.capacityBytes), txt(yesNo(d.thin)), txt(d.datastore),
                   txt(d.controller), toned(diskMode(d), independent ? Tone::warn : Tone::none));
  });
}

std::vector<Row> partitionRows(const index& ix) {
  return perVMItem<sectionTitle::partitions>(ix, &VM::partitions, [](const VM& vm, const inventory::Partition& p) {
    return cellsOf(txt(vm.name), txt(p.path), bytesCell(p.capacityBytes), bytesCell(p.freeBytes),
                   freePctCell(p.freeBytes, p.capacityBytes, limitOf(guestFull), limitOf(guestLow)));
  });
}

std::vector<Row> datastoreRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.datastores.size());
  // Datastores may share a name: each name's VMs are counted once.
  nameMap<int64_t> counted;
  counted.reserve(ix.inv.datastores.size());
  for (const Datastore& ds : ix.inv.datastores) {
    // try_emplace starts a new name at 0 and leaves a known one alone. Two datastores of one name
    // with 3 live VMs both show 3; adding the VMs again for the second row would make it show 6.
    auto [known, added] = counted.try_emplace(ds.name);
    if (added)
      for (const VM* vm : lookup(ix.vmsByDS, std::string_view(ds.name)))
        if (!vm->isTemplate) ++known->second;
    int64_t vms = known->second;
    int64_t prov = ds.ProvisionedBytes();
    // A capacity of 0 or less never warns, as there is nothing to compare with. Provisioning
    // exactly the capacity is still fine: with a capacity of 100, 100 gets no tone and 101 gets
    // warn.
    bool overProvisioned = ds.capacityBytes > 0 && prov > ds.capacityBytes;
    // The detail function keeps references to the index and the datastore and builds the panel
    // only when called, so both must outlive the row.
    rows.push_back(Row{cellsOf(txt(ds.name), txt(ds.type), bytesCell(ds.capacityBytes), bytesCell(ds.freeBytes),
                               freePctCell(ds.freeBytes, ds.capacityBytes, limitOf(dsFull), limitOf(dsLow)),
                               withTone(bytesCell(prov), overProvisioned ? Tone::warn : Tone::none),
                               intCell(static_cast<int64_t>(ds.hosts.size())), intCell(vms)),
                       [&ix, &ds] { return ix.datastoreDetail(ds); }});
  }
  return rows;
}

std::vector<Row> hbaRows(const index& ix) {
  return perHostItem<sectionTitle::adapters>(ix, &Host::hbas, [](const Host& h, const inventory::HBA& a) {
    return cellsOf(txt(h.name), txt(a.device), txt(a.type), txt(a.model), txt(a.driver), txt(a.wwn),
                   hbaStatusCell(a.status));
  });
}

std::vector<Row> multipathRows(const index& ix) {
  return perHostItem<sectionTitle::paths>(ix, &Host::multipaths, [](const Host& h, const inventory::Multipath& m) {
    return cellsOf(txt(h.name), txt(m.datastore), txt(m.lun), txt(m.policy), intCell(m.paths), intCell(m.active),
                   pathStateCell(m));
  });
}

std::vector<Row> fileRows(const index& ix) {
  return fileRowsOf(
      ix.inv.files, [](const DatastoreFile&) { return true; },
      [](const DatastoreFile& f) {
        // The tone hangs on this exact type text; if the text given to such files changes, the
        // warning disappears without an error.
        return cellsOf(txt(f.datastore), txt(f.path),
                       toned(f.type, f.type == "Snapshot delta" ? Tone::warn : Tone::none), bytesCell(f.sizeBytes),
                       dateCell(f.modified));
      });
}

// The orphan text is both the filter and the last column, so a file is listed here exactly when it
// has something to show there. The same file also stays in fileRows, which keeps every file.
std::vector<Row> orphanRows(const index& ix) {
  return fileRowsOf(
      ix.inv.files, [](const DatastoreFile& f) { return !f.orphan.empty(); },
      [](const DatastoreFile& f) {
        return cellsOf(txt(f.datastore), txt(f.path), bytesCell(f.sizeBytes), dateCell(f.modified), txt(f.orphan));
      });
}

}  // namespace report

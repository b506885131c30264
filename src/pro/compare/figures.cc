/*
 * Boils a scan down to a flat set of counters. FindingsOf runs the report rules over an inventory,
 * and Measure takes such findings with the inventory and adds up VMs, datastores, files and
 * findings into a fresh Figures. Neither keeps state between calls. The table of names and member
 * pointers lets other code walk the scalar totals without naming each field.
 */
#include "pro/compare/figures.h"

#include <memory>

#include "inventory/scanfile.h"
#include "report/index.h"

namespace compare {

namespace {

// A new field in Figures stays invisible to code that walks this table until it gets a row here.
// The per-rule array has no row.
constexpr Figure kFigures[] = {
    {"vms", &Figures::vms},
    {"vmsOn", &Figures::vmsOn},
    {"templates", &Figures::templates},
    {"hosts", &Figures::hosts},
    {"clusters", &Figures::clusters},
    {"datastores", &Figures::datastores},
    {"vcpu", &Figures::vcpu},
    {"memoryMb", &Figures::memoryMB},
    {"storageCapacity", &Figures::storageCapacity},
    {"storageProvisioned", &Figures::storageProvisioned},
    {"storageUsed", &Figures::storageUsed},
    {"snapshots", &Figures::snapshots},
    {"snapshotBytes", &Figures::snapshotBytes},
    {"snapshotsOld", &Figures::snapshotsOld},
    {"orphanBytes", &Figures::orphanBytes},
    {"findingsCrit", &Figures::findingsCrit},
    {"findingsWarn", &Figures::findingsWarn},
    {"findingsInfo", &Figures::findingsInfo},
};

// Sums of figures a hostile file can make arbitrarily large stay in range.
int64_t add(int64_t a, int64_t b) {
  // Two numbers overflow only when their signs agree, so the sign of b tells which end to stop at:
  // INT64_MAX plus 1 stays INT64_MAX.
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

std::span<const Figure> figureTable() { return kFigures; }

Figures Measure(const inventory::Inventory& inv, const std::vector<report::Finding>& findings, base::Time now) {
  Figures f;
  // The rule's limit is in days. The test below adds one more day because age counts in whole days
  // and must exceed the limit: with a limit of 30, 30 days 23 hours is not old, 31 days is.
  const auto oldAfter = std::chrono::hours(24) * static_cast<int64_t>(report::limitOf(report::snapOld));
  f.vms = static_cast<int64_t>(inv.vms.size());
  for (const auto& vm : inv.vms) {
    if (vm.isTemplate) {
      ++f.templates;
    } else {
      f.vcpu = add(f.vcpu, vm.vcpu);
      f.memoryMB = add(f.memoryMB, vm.memoryMB);
    }
    if (vm.PoweredOn()) ++f.vmsOn;
    for (const auto& s : vm.snapshots) {
      ++f.snapshots;
      f.snapshotBytes = add(f.snapshotBytes, s.sizeBytes);
      // Whole days, as the snapshot rule counts them.
      if (!s.created.isZero() && now.sub(s.created) >= oldAfter + std::chrono::hours(24)) ++f.snapshotsOld;
    }
  }
  f.hosts = static_cast<int64_t>(inv.hosts.size());
  f.clusters = static_cast<int64_t>(inv.clusters.size());
  f.datastores = static_cast<int64_t>(inv.datastores.size());
  for (const auto& ds : inv.datastores) {
    f.storageCapacity = add(f.storageCapacity, ds.capacityBytes);
    f.storageProvisioned = add(f.storageProvisioned, ds.ProvisionedBytes());
    f.storageUsed = add(f.storageUsed, add(ds.capacityBytes, -ds.freeBytes));
  }
  for (const auto& file : inv.files)
    if (!file.orphan.empty()) f.orphanBytes = add(f.orphanBytes, file.sizeBytes);
  for (const auto& fd : findings) {
    switch (fd.severity) {
      case report::Tone::crit:
        ++f.findingsCrit;
        break;
      case report::Tone::warn:
        ++f.findingsWarn;
        break;
      default:
        ++f.findingsInfo;
        break;
    }
    // A finding whose rule is not in the table still counts by severity but in no per-rule slot.
    for (size_t i = 0; i < std::size(report::kRules); ++i)
      if (report::kRules[i].id == fd.rule) {
        ++f.byRule[i];
        break;
      }
  }
  return f;
}

// The shared pointer made here has an empty owner, so releasing it never deletes the caller's
// inventory.
std::vector<report::Finding> FindingsOf(const inventory::Inventory& inv) {
  // The index only reads the inventory for as long as this call runs.
  std::shared_ptr<const inventory::Inventory> borrowed(std::shared_ptr<const void>(), &inv);
  auto ix = report::newIndexWithoutFindings(borrowed, inventory::AsOf(inv, base::Time::now()));
  return report::runRules(*ix);
}

}  // namespace compare

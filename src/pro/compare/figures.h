// The key figures of one scan: what the history keeps of every scan for
// its trends, and what a comparison gives the deltas of.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "inventory/inventory.h"
#include "report/report.h"
#include "report/rules.h"

namespace compare {

struct Figures {
  int64_t vms = 0;    // every VM record, templates included
  int64_t vmsOn = 0;  // powered on
  int64_t templates = 0;
  int64_t hosts = 0;
  int64_t clusters = 0;
  int64_t datastores = 0;
  int64_t vcpu = 0;             // configured, VMs that are not templates
  int64_t memoryMB = 0;         // configured, VMs that are not templates
  int64_t storageCapacity = 0;  // datastores, bytes
  int64_t storageProvisioned = 0;
  int64_t storageUsed = 0;  // capacity less free space
  int64_t snapshots = 0;
  int64_t snapshotBytes = 0;
  int64_t snapshotsOld = 0;  // older than 30 days at the scan's time
  int64_t orphanBytes = 0;   // orphaned datastore files
  int64_t findingsCrit = 0;
  int64_t findingsWarn = 0;
  int64_t findingsInfo = 0;
  std::array<int64_t, std::size(report::kRules)> byRule{};  // in rule-table order

  int64_t findings() const { return findingsCrit + findingsWarn + findingsInfo; }
  bool operator==(const Figures&) const = default;
};

// One figure: its name in JSON and the column that stores it.
struct Figure {
  std::string_view key;
  int64_t Figures::*member;
};
// Every figure but the per-rule counts, in the order above.
std::span<const Figure> figureTable();

// The figures of a scan whose findings are given; now is the scan's as-of
// time, against which snapshot ages are measured.
Figures Measure(const inventory::Inventory& inv, const std::vector<report::Finding>& findings, base::Time now);

// The findings the report engine's rules give for a scan as of its own time.
std::vector<report::Finding> FindingsOf(const inventory::Inventory& inv);

}  // namespace compare

// Build: the report engine's single entry point, and the view catalogue that
// fixes the thirty views' order, texts and columns.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/index.h"
#include "report/report.h"
#include "report/views.h"

namespace report {

// One entry of the view catalogue.
struct viewEntry {
  std::string_view id;
  std::string_view group;
  std::string_view label;
  std::string_view tab;
  std::string_view description;
  std::array<std::string_view, 10> columns;  // unused slots are empty
  std::vector<Row> (*rows)(const index& ix);

  size_t columnCount() const;
};

// The thirty views in report order.
std::span<const viewEntry> viewCatalogue();

// Builds the report of an inventory. now is the reference time for every
// age and expiry (the inventory's as-of time). The report keeps the
// inventory alive.
Report Build(std::shared_ptr<const inventory::Inventory> inventory, base::Time now);
// The same report, its views and overview made on up to threads threads
// (1: on the calling thread alone). The output does not depend on threads.
Report Build(std::shared_ptr<const inventory::Inventory> inventory, base::Time now, int threads);
// As above for an inventory the caller keeps alive and unchanged as long as
// the report is used.
Report Build(const inventory::Inventory& inventory, base::Time now);

}  // namespace report

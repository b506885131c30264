// Build: the report engine's single entry point. The view catalogue it
// follows is the views' own (views.h).
#pragma once

#include <memory>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/report.h"
#include "report/views.h"

namespace report {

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

// The built-in demo estate: one vCenter with three clusters of six hosts,
// 45 VMs and a template, pools, datastores, distributed switches, licences
// and a file listing, with planted problems for the health rules and views.
// Deterministic: the same reference time gives the same inventory, record
// for record. Safe to call from several threads.
#pragma once

#include <string_view>

#include "base/time.h"
#include "inventory/inventory.h"

namespace demo {

// The fictitious names of the demo estate.
inline constexpr std::string_view kDomain = ".harborline.example";  // host name suffix
inline constexpr std::string_view kServer = "vcsa01.harborline.example";
inline constexpr std::string_view kNTP1 = "ntp1.harborline.example";
inline constexpr std::string_view kNTP2 = "ntp2.harborline.example";

// A fresh demo inventory as of now (taken in UTC, truncated to the second).
inventory::Inventory Inventory(base::Time now);

}  // namespace demo

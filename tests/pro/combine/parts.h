// Parts of a combined scan for the tests: the demo estate as scanned from
// differently named servers (the demo has one instance id, so the parts
// are told apart by their names, as copies of one appliance are).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "demo/demo.h"
#include "pro/combine/merge.h"

namespace pro::combine {

inline const base::Time kNow = base::Time::fromCivil(2026, 3, 14, 9, 5, 0);

inline Part demoPart(const std::string& server, const std::string& instance = "",
                     const std::function<void(inventory::Inventory&)>& edit = {}) {
  inventory::Inventory inv = demo::Inventory(kNow);
  inv.source.kind = std::string(inventory::SourceKind::Live);
  inv.source.server = server;
  if (!instance.empty()) inv.source.instanceID = instance;
  if (edit) edit(inv);
  return Part{std::make_shared<const inventory::Inventory>(std::move(inv))};
}

}  // namespace pro::combine

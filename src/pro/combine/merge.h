// Several servers' scans as one: the merged scan-file form (a `sources`
// entry per server, every top-level record's `origin` its server's source
// key) made from each server's own scan, and the way back, one scan per
// source, for the report that is built server by server.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inventory/inventory.h"

namespace pro::combine {

using InventoryPtr = std::shared_ptr<const inventory::Inventory>;

// One server's part of a combined scan: its own scan, in the single-server
// form (no sources, no origins).
struct Part {
  InventoryPtr inv;
  // The server as it was connected, which names its part to the user.
  std::string server() const { return inv->source.server.str(); }
};

// The source keys of the parts in a merged scan: each one's instance id,
// or its server where it has none or shares it with another part (copies
// of one vCenter appliance keep their original's id, and so do simulated
// vCenters: told apart by their names).
std::vector<std::string> Keys(std::span<const Part> parts);

// The merged scan of the parts, in their order, keyed by Keys (an instance
// id that is not a part's key is left out of its sources entry). Parts
// must have distinct keys (Distinct). `source` describes them all: their
// servers joined with ", " (the name the exports and the overview use), the
// values they share (kind, username, product and API), no instance id, the
// latest collection time and the span from the earliest start to it. A
// view none of the parts could collect stays not collected, with each
// part's reason; one that some part collected is not marked (the report
// built part by part says which part lacks it).
// The records are copied on up to threads threads.
inventory::Inventory Merge(std::span<const Part> parts, int threads = 1);

// The parts of a merged scan, one per `sources` entry in order, each with
// the records of its origin (records without one go to the first part) and
// the scan's not-collected views. A scan without sources is its own one part.
std::vector<Part> Split(const InventoryPtr& merged);

// Whether the parts' keys are all different and none is empty (two parts
// of one server name, or without a name, are not).
bool Distinct(std::span<const Part> parts);

}  // namespace pro::combine

// A synthetic estate of any size for benchmarks and tests: the demo estate's
// kinds of VMs, hosts, datastores, networks, snapshots, partitions and files,
// scaled in the demo's proportions (18 hosts and 5 datastores per 46 VMs, and
// so on, within the limits a scan file can be read back with). The same
// options give the same inventory.
#pragma once

#include <cstdint>

#include "base/time.h"
#include "inventory/inventory.h"

namespace gen {

struct Options {
  int64_t vms = 10'000;
  uint64_t seed = 1;
  int sources = 1;                                       // more than 1: a merged scan with that many vCenters
  base::Time now = base::Time::fromUnix(1'767'225'600);  // 2026-01-01T00:00:00Z
};

inventory::Inventory Generate(const Options& opt);

}  // namespace gen

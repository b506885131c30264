#include <limits>

#include "inventory/inventory.h"

namespace inventory {

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
}  // namespace

int64_t Host::TotalCPUMHz() const {
  int64_t r;
  if (__builtin_mul_overflow(cpuCores, cpuMHz, &r)) return (cpuCores < 0) != (cpuMHz < 0) ? kMin : kMax;
  return r;
}

int64_t Datastore::ProvisionedBytes() const {
  // Computed in 128 bits and clamped: files from elsewhere may hold any value.
  __int128 r = static_cast<__int128>(capacityBytes) + uncommittedBytes - freeBytes;
  if (r > kMax) return kMax;
  if (r < kMin) return kMin;
  return static_cast<int64_t>(r);
}

}  // namespace inventory

// The figures the growth section compares, apart from the drawing: the
// history records them for every scan it keeps, so this file links without
// cairo or pango.
#include <unordered_set>

#include "inventory/scanfile.h"
#include "pro/pdf/pdf.h"

namespace pro::pdf {

namespace {

// A scan file may hold any numbers: sums stay in range instead of wrapping.
int64_t add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t mebibytes(int64_t mb) {
  int64_t r;
  if (__builtin_mul_overflow(mb, int64_t{1} << 20, &r)) return mb < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

}  // namespace

Metrics MetricsOf(const inventory::Inventory& inv) {
  Metrics m;
  m.at = inventory::AsOf(inv, base::Time());
  for (const inventory::VM& vm : inv.vms)
    if (!vm.isTemplate) ++m.vms;
  m.hosts = static_cast<int64_t>(inv.hosts.size());
  for (const inventory::Host& h : inv.hosts) {
    m.cpuUsedMHz = add(m.cpuUsedMHz, h.cpuUsageMHz);
    m.cpuCapacityMHz = add(m.cpuCapacityMHz, h.TotalCPUMHz());
    m.memoryUsedBytes = add(m.memoryUsedBytes, mebibytes(h.memUsageMB));
    m.memoryCapacityBytes = add(m.memoryCapacityBytes, h.memoryBytes);
  }
  std::unordered_set<std::string_view> urls;
  for (const inventory::Datastore& ds : inv.datastores) {
    if (!ds.url.empty() && !urls.insert(ds.url).second) continue;
    m.storageCapacityBytes = add(m.storageCapacityBytes, ds.capacityBytes);
    m.storageUsedBytes = add(m.storageUsedBytes, sub(ds.capacityBytes, ds.freeBytes));
  }
  return m;
}

}  // namespace pro::pdf

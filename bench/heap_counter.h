// Counts the heap a benchmark holds, through replaced global operator new and
// delete. Include it in exactly one source file of a benchmark binary.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace gfbench {

inline std::atomic<int64_t> liveBytes{0};
inline std::atomic<int64_t> peakBytes{0};

inline void* counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  auto size = static_cast<int64_t>(malloc_usable_size(p));
  int64_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

inline void uncounted(void* p) {
  if (!p) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace gfbench

void* operator new(size_t n) { return gfbench::counted(n); }
void* operator new[](size_t n) { return gfbench::counted(n); }
void operator delete(void* p) noexcept { gfbench::uncounted(p); }
void operator delete[](void* p) noexcept { gfbench::uncounted(p); }
void operator delete(void* p, size_t) noexcept { gfbench::uncounted(p); }
void operator delete[](void* p, size_t) noexcept { gfbench::uncounted(p); }

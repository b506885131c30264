// Work cut into tasks run on a few threads, the calling one among them;
// every thread is joined before RunTasks returns.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace pro::combine {

// Runs task(0) ... task(n - 1) on up to threads threads.
template <class F>
void RunTasks(size_t n, int threads, F&& task) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) task(i);
  };
  size_t workers = std::min<size_t>(threads > 1 ? static_cast<size_t>(threads) : 1, n);
  std::vector<std::thread> pool;
  try {
    for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: this one does the rest.
  }
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace pro::combine

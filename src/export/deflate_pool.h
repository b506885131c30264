// Raw Deflate of large inputs on a few worker threads. The input is cut
// into chunks; each chunk is compressed on its own, primed with the last
// 32 KiB of the chunk before it (so matches still reach across the cut),
// and ends with a sync flush, which leaves the stream byte-aligned. The
// pieces, emitted in order, form one Deflate stream once an empty final
// block closes it. Results are collected on the caller's thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace exports {

class DeflatePool {
 public:
  struct Job {
    std::string input;
    std::string dictionary;
    size_t inputSize = 0;
    std::string output;
    uint32_t crc = 0;
    bool done = false;
    bool failed = false;
  };

  // Starts up to threads workers; valid() is false when none could start.
  DeflatePool(int level, unsigned threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  bool valid() const { return !workers_.empty(); }
  size_t threads() const { return workers_.size(); }
  std::shared_ptr<Job> submit(std::string input, std::string dictionary);
  // Blocks until the job is compressed.
  void wait(const Job& job);

  // Compresses one job in the calling thread with the given stream (which
  // must be a raw-deflate stream of the pool's level).
  static void run(Job& job, void* zstream);

 private:
  void work();

  int level_;
  base::Mutex mu_;                        // also guards each job's done
  std::condition_variable_any ready_;     // a job was queued, or stopping
  std::condition_variable_any finished_;  // a job was done
  std::deque<std::shared_ptr<Job>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace exports

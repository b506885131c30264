/*
 * Compresses blocks of data on worker threads, each block becoming a raw deflate fragment with a
 * CRC-32 of its input. submit queues a job and a worker takes it in FIFO order; wait blocks until
 * that job's done flag is set. The queue, the stopping flag and done are guarded by mu_. A failed
 * job is marked done too, so failed must be checked after wait.
 */
#include "export/deflate_pool.h"

#include <zlib.h>

#include <system_error>

namespace exports {

DeflatePool::DeflatePool(int level, unsigned threads) : level_(level) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: the caller compresses inline
    }
  }
}

// Workers leave only once the queue is empty, so jobs already queued are still finished before
// join returns.
DeflatePool::~DeflatePool() {
  {
    base::MutexLock lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

std::shared_ptr<DeflatePool::Job> DeflatePool::submit(std::string input, std::string dictionary) {
  auto job = std::make_shared<Job>();
  job->inputSize = input.size();
  job->input = std::move(input);
  job->dictionary = std::move(dictionary);
  {
    base::MutexLock lock(mu_);
    queue_.push_back(job);
  }
  ready_.notify_one();
  return job;
}

void DeflatePool::wait(const Job& job) {
  base::MutexLock lock(mu_);
  while (!job.done) finished_.wait(mu_);
}

// Reuses the worker's stream; the dictionary primes the window but is not part of the CRC.
void DeflatePool::run(Job& job, void* zstream) {
  auto* z = static_cast<z_stream*>(zstream);
  job.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(job.input.data()), static_cast<uInt>(job.input.size())));
  if (deflateReset(z) != Z_OK) {
    job.failed = true;
    return;
  }
  if (!job.dictionary.empty() && deflateSetDictionary(z, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                                                      static_cast<uInt>(job.dictionary.size())) != Z_OK) {
    job.failed = true;
    return;
  }
  job.output.resize(deflateBound(z, static_cast<uLong>(job.input.size())) + 64);
  z->next_in = reinterpret_cast<Bytef*>(job.input.data());
  z->avail_in = static_cast<uInt>(job.input.size());
  size_t have = 0;
  for (;;) {
    if (have == job.output.size()) job.output.resize(job.output.size() * 2);
    z->next_out = reinterpret_cast<Bytef*>(job.output.data() + have);
    z->avail_out = static_cast<uInt>(job.output.size() - have);
    // A sync flush ends on a byte boundary without a final block, so more deflate data can follow
    // the output.
    int rc = deflate(z, Z_SYNC_FLUSH);
    have = job.output.size() - z->avail_out;
    if (rc == Z_STREAM_ERROR) {
      job.failed = true;
      return;
    }
    // The flush is complete once deflate stops short of the buffer's end.
    if (z->avail_in == 0 && z->avail_out != 0) break;
  }
  job.output.resize(have);
  job.input = std::string();  // the input is no longer needed; free it early
}

void DeflatePool::work() {
  z_stream z{};
  // Negative window bits give raw deflate with a 32 KB window, without zlib header or trailer.
  bool ok = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      base::MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) ready_.wait(mu_);
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (ok) {
      run(*job, &z);
    } else {
      job->failed = true;
    }
    {
      base::MutexLock lock(mu_);
      job->done = true;
    }
    // Waiters for different jobs share finished_, so all must wake and recheck their own.
    finished_.notify_all();
  }
  if (ok) deflateEnd(&z);
}

}  // namespace exports

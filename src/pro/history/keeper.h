// The history's writer: scans are kept one after another on a thread of
// its own, so that keeping one never holds up the request that loaded it.
// A few keeps may wait; past that the oldest waiting one is dropped (a
// newer scan of the same estate is on its way).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "base/thread_annotations.h"

namespace history {

class Keeper {
 public:
  using Job = std::function<void()>;
  static constexpr size_t kMaxWaiting = 4;

  // The thread starts with the first job: a keeper made before the program
  // has set up its threads' signal handling starts none of its own.
  Keeper() = default;
  // Finishes what is queued, then joins the thread.
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Queues a job; false when it dropped the oldest waiting one to make
  // room, or when the keeper has finished (the job then never runs).
  bool Post(Job job) EXCLUDES(mu_);
  // Waits until nothing is queued or running.
  void WaitIdle() EXCLUDES(mu_);
  // Runs what is queued, then refuses new jobs and ends the thread.
  void Finish() EXCLUDES(mu_);

 private:
  void run(std::stop_token st) EXCLUDES(mu_);

  base::Mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;
  bool finishing_ GUARDED_BY(mu_) = false;
  std::jthread thread_ GUARDED_BY(mu_);
};

}  // namespace history

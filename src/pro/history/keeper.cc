/*
 * Runs posted jobs one at a time, in the order posted, on a single thread that the first job
 * starts. Posters, waiters and that thread share one mutex and one condition variable, which is
 * why wake-ups go to all of them and each rechecks its own condition.
 */
#include "pro/history/keeper.h"

namespace history {

Keeper::~Keeper() { Finish(); }

bool Keeper::Post(Job job) {
  bool room = true;
  {
    base::MutexLock lk(mu_);
    if (finishing_) return false;
    if (queue_.size() >= kMaxWaiting) {
      queue_.pop_front();
      room = false;
    }
    queue_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  changed_.notify_all();
  return room;
}

void Keeper::WaitIdle() {
  base::MutexLock lk(mu_);
  while (busy_ || !queue_.empty()) changed_.wait(mu_);
}

void Keeper::Finish() {
  std::jthread t;
  {
    base::MutexLock lk(mu_);
    finishing_ = true;
    t = std::move(thread_);
  }
  changed_.notify_all();
  // Joined without the lock, since run needs mu_ to empty the queue. A second call finds no thread
  // left and returns.
  if (t.joinable()) t.join();
}

void Keeper::run(std::stop_token) {
  for (;;) {
    Job job;
    {
      base::MutexLock lk(mu_);
      while (queue_.empty() && !finishing_) changed_.wait(mu_);
      // Reached with an empty queue only when finishing, so jobs queued before Finish still run.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so WaitIdle cannot see an empty queue while the job
      // taken from it has yet to run.
      busy_ = true;
    }
    job();
    {
      base::MutexLock lk(mu_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace history

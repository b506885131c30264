#include "server/executor.h"

#include <chrono>
#include <system_error>

namespace server {

Executor::~Executor() {
  std::list<Slot> all;
  {
    base::MutexLock lk(mu_);
    stopped_ = true;
    all.splice(all.end(), slots_);
  }
  // Each jthread asks its task to stop and joins it as it goes.
  all.clear();
}

bool Executor::spawn(Task task) {
  reap();
  base::MutexLock lk(mu_);
  if (stopped_) return false;
  auto it = slots_.emplace(slots_.end());
  try {
    it->thread = std::jthread([this, it, task = std::move(task)](std::stop_token st) {
      try {
        task(st);
      } catch (...) {
        // A task answers its own faults; one that escapes ends the task only.
      }
      base::MutexLock done(mu_);
      it->done = true;
      --running_;
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    slots_.erase(it);
    return false;
  }
  ++running_;
  return true;
}

void Executor::reap() {
  std::list<Slot> finished;
  {
    base::MutexLock lk(mu_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), slots_, it);
      it = next;
    }
  }
  finished.clear();  // joins threads whose tasks have returned
}

bool Executor::stop(const base::Context& ctx) {
  {
    base::MutexLock lk(mu_);
    for (Slot& s : slots_) s.thread.request_stop();
    // The context's end is seen within a tick; a task's end at once.
    while (running_ > 0 && !ctx.done()) ended_.wait_for(mu_, std::chrono::milliseconds(50));
    if (running_ > 0) return false;
  }
  reap();
  return true;
}

size_t Executor::running() const {
  base::MutexLock lk(mu_);
  return running_;
}

}  // namespace server

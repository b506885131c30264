#include "pro/history/keeper.h"

namespace history {

Keeper::Keeper() : thread_([this](std::stop_token st) { run(st); }) {}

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
  }
  changed_.notify_all();
  return room;
}

void Keeper::WaitIdle() {
  base::MutexLock lk(mu_);
  while (busy_ || !queue_.empty()) changed_.wait(mu_);
}

void Keeper::Finish() {
  {
    base::MutexLock lk(mu_);
    finishing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Keeper::run(std::stop_token) {
  for (;;) {
    Job job;
    {
      base::MutexLock lk(mu_);
      while (queue_.empty() && !finishing_) changed_.wait(mu_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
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

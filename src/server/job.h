// A scan job: one live scan running on a task of its own, and the answer
// its request would have had, kept for the client that follows the job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/thread_annotations.h"
#include "server/http.h"

namespace server {

struct Job {
  std::string id;
  std::string server;
  base::CancelFunc cancel;

  // What the scan request would have been answered.
  struct Answer {
    bool ok = false;  // answered with the state
    int status = 0;
    Headers header;
    std::string body;
  };

  // Sets the answer, once, when the job has finished.
  void finish(Answer a) EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    answer_ = std::move(a);
    cv_.notify_all();
  }
  bool done() const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    return answer_.has_value();
  }
  // Whether the job finishes within d.
  bool waitFor(std::chrono::steady_clock::duration d) const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    const auto until = std::chrono::steady_clock::now() + d;
    while (!answer_ && std::chrono::steady_clock::now() < until) cv_.wait_until(mu_, until);
    return answer_.has_value();
  }
  // The answer of a finished job; nullopt while it runs.
  std::optional<Answer> answer() const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    return answer_;
  }

 private:
  mutable base::Mutex mu_;
  mutable std::condition_variable_any cv_;
  std::optional<Answer> answer_ GUARDED_BY(mu_);
};

}  // namespace server

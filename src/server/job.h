// A scan job: one live scan running on a task of its own, and how it ended,
// kept for the client that follows the job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace server {

// How a scan that did not succeed ended: the payload of its error, whose
// text is the sentence for the user (a connect failure keeps the
// connection's own error as its cause, to be worded where it is answered).
struct ScanFailure {
  enum class Kind {
    connect,  // signing in failed
    expired,  // vCenter ended the session a refresh used
    collect,  // reading the estate failed
    fault,    // the scan broke down rather than failed
  };
  Kind kind;
};

class Job {
 public:
  Job(std::string id, std::string server, base::CancelFunc cancel)
      : id_(std::move(id)), server_(std::move(server)), cancel_(std::move(cancel)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string& id() const { return id_; }
  // The server as the user named it.
  const std::string& server() const { return server_; }
  // Stops the scan; it ends shortly with "The scan was cancelled.".
  void cancel() const { cancel_(); }

  // How the job ended: success, or an error with a ScanFailure payload;
  // at is when it ended.
  struct Outcome {
    base::Status result;
    base::Time at;
  };

  // Sets the outcome, once, when the job has finished.
  void finish(Outcome o) EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    if (outcome_) return;
    outcome_ = std::move(o);
    cv_.notify_all();
  }
  bool done() const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    return outcome_.has_value();
  }
  // Whether the job finishes within d.
  bool waitFor(std::chrono::steady_clock::duration d) const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    const auto until = std::chrono::steady_clock::now() + d;
    while (!outcome_ && std::chrono::steady_clock::now() < until) cv_.wait_until(mu_, until);
    return outcome_.has_value();
  }
  // The outcome of a finished job; nullopt while it runs.
  std::optional<Outcome> outcome() const EXCLUDES(mu_) {
    base::MutexLock lk(mu_);
    return outcome_;
  }

 private:
  const std::string id_;
  const std::string server_;
  const base::CancelFunc cancel_;
  mutable base::Mutex mu_;
  mutable std::condition_variable_any cv_;
  std::optional<Outcome> outcome_ GUARDED_BY(mu_);
};

}  // namespace server

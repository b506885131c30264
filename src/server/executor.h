// The web service's background work: scan jobs, file scans, logouts,
// freeing replaced estates, the quit action. Each task runs on a thread of
// its own (a scan or a file scan runs for many minutes, so none may wait
// behind another), and every thread belongs to the executor: a finished
// one is joined when the next task starts, and stop asks the running ones
// to end through their stop token and waits for them.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>

#include "base/context.h"
#include "base/thread_annotations.h"

namespace server {

class Executor {
 public:
  using Task = std::function<void(std::stop_token)>;

  Executor() = default;
  // Stops and joins every task.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs task on a thread of its own; false when the executor has stopped
  // or no thread could be started (the task then never runs).
  [[nodiscard]] bool spawn(Task task) EXCLUDES(mu_);

  // Asks every running task to stop and waits until all tasks have ended
  // or ctx ends; true when all have ended. Tasks may still be started (a
  // request served during the HTTP server's own shutdown); the destructor
  // refuses new ones and joins what is left.
  bool stop(const base::Context& ctx) EXCLUDES(mu_);

  // Tasks running now (for tests).
  size_t running() const EXCLUDES(mu_);

 private:
  struct Slot {
    std::jthread thread;
    bool done = false;
  };
  // Joins the threads of finished tasks.
  void reap() EXCLUDES(mu_);

  mutable base::Mutex mu_;
  std::condition_variable_any ended_;  // a task has ended
  std::list<Slot> slots_ GUARDED_BY(mu_);
  size_t running_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace server

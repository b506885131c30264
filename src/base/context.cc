#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace base {

const Sentinel ErrCanceled{"context canceled"};
const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  const Sentinel* err = nullptr;
  std::optional<SteadyClock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  // The callback cancel() is running now, and on which thread, so that
  // remove() can wait for it to return.
  uint64_t runningId = 0;
  std::thread::id runningOn;
  bool cancellable = false;

  std::shared_ptr<ContextState> parent;
  std::atomic<uint64_t> parentReg{0};
  uint64_t timerId = 0;

  ~ContextState();

  void cancel(const Sentinel& why);
  uint64_t add(std::function<void()> fn);  // 0 when already done (fn already ran)
  // After remove() returns the callback neither runs nor is still running,
  // unless it is the caller itself.
  void remove(uint64_t id) {
    std::unique_lock lk(mu);
    callbacks.erase(id);
    cv.wait(lk, [&] { return runningId != id || runningOn == std::this_thread::get_id(); });
  }
};

// One thread fires every deadline. Deadline contexts register here and are
// held weakly so that a forgotten context is simply dropped.
//
// Contexts are made, cancelled and dropped at any moment of the process's
// exit (in statics' destructors, on threads that still run), and each of
// those may reach this object, so the object itself is never destroyed. Its
// thread starts with the first deadline and belongs to JoinTimersAtExit
// below, which stops and joins it as the process exits. From then on a
// deadline still pending never fires (nothing is woken into a process that
// is being torn down, and the exit does not wait for it), and a new one has
// passed at once (nothing may wait for a timer that no longer runs).
class Timers {
 public:
  static Timers& get() {
    static Timers* t = new Timers();  // never destroyed: see above
    return *t;
  }
  // The timer's id; 0 once deadlines no longer fire.
  uint64_t add(SteadyClock::time_point when, std::weak_ptr<ContextState> s) EXCLUDES(mu_) {
    MutexLock lk(mu_);
    if (stopped_) return 0;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    uint64_t id = next_++;
    byTime_.emplace(std::make_pair(when, id), std::move(s));
    cv_.notify_one();
    return id;
  }
  void remove(SteadyClock::time_point when, uint64_t id) EXCLUDES(mu_) {
    MutexLock lk(mu_);
    byTime_.erase({when, id});
  }
  // Ends the thread once the deadline it is firing (if any) has fired, and
  // joins it. Deadlines no longer fire from then on.
  void stop() EXCLUDES(mu_) {
    std::thread t;
    {
      MutexLock lk(mu_);
      stopped_ = true;
      t = std::move(thread_);
      cv_.notify_all();
    }
    if (t.joinable()) t.join();
  }

 private:
  Timers() = default;
  void loop() EXCLUDES(mu_) {
    for (;;) {
      std::weak_ptr<ContextState> due;
      {
        MutexLock lk(mu_);
        for (;;) {
          if (stopped_) return;
          if (byTime_.empty()) {
            cv_.wait(mu_);
            continue;
          }
          auto it = byTime_.begin();
          // A copy: the wait reads it with the lock let go, when the timer
          // may be removed.
          const SteadyClock::time_point when = it->first.first;
          if (SteadyClock::now() < when) {
            cv_.wait_until(mu_, when);
            continue;
          }
          due = std::move(it->second);
          byTime_.erase(it);
          break;
        }
      }
      // Without the lock: the context may be the last reference to itself
      // and remove its own timer as it goes.
      if (auto s = due.lock()) s->cancel(ErrDeadlineExceeded);
    }
  }

  Mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::pair<SteadyClock::time_point, uint64_t>, std::weak_ptr<ContextState>> byTime_ GUARDED_BY(mu_);
  uint64_t next_ GUARDED_BY(mu_) = 1;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread thread_ GUARDED_BY(mu_);
};

// The owner of the timer thread. Made as the program is loaded, before
// main, so it is destroyed after the statics made since (function-local
// ones among them): their destructors still have working deadlines, as do
// the threads still running while they run.
namespace {
struct JoinTimersAtExit {
  ~JoinTimersAtExit() { Timers::get().stop(); }
} joinTimersAtExit;
}  // namespace

ContextState::~ContextState() {
  if (parent) {
    if (uint64_t id = parentReg.load()) parent->remove(id);
  }
  if (timerId && deadline) Timers::get().remove(*deadline, timerId);
}

void ContextState::cancel(const Sentinel& why) {
  {
    std::unique_lock lk(mu);
    if (err) return;
    err = &why;
    cv.notify_all();
    // One callback at a time, each taken out under the lock, so that a
    // registration removed meanwhile is either skipped or waited for.
    while (!callbacks.empty()) {
      auto node = callbacks.extract(callbacks.begin());
      runningId = node.key();
      runningOn = std::this_thread::get_id();
      lk.unlock();
      node.mapped()();
      lk.lock();
      runningId = 0;
      cv.notify_all();
    }
  }
  if (parent) {
    if (uint64_t id = parentReg.exchange(0)) parent->remove(id);
  }
}

uint64_t ContextState::add(std::function<void()> fn) {
  {
    std::lock_guard lk(mu);
    if (!err) {
      uint64_t id = nextId++;
      callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

}  // namespace detail

using detail::ContextState;

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = o.id_;
  }
  return *this;
}

void DoneRegistration::reset() {
  if (s_ && id_) s_->remove(id_);
  s_.reset();
  id_ = 0;
}

Context::Context() : s_(std::make_shared<ContextState>()) {}

bool Context::done() const {
  std::lock_guard lk(s_->mu);
  return s_->err != nullptr;
}

std::optional<Error> Context::err() const {
  std::lock_guard lk(s_->mu);
  if (!s_->err) return std::nullopt;
  return Error(*s_->err);
}

std::optional<SteadyClock::time_point> Context::deadline() const { return s_->deadline; }

bool Context::waitFor(SteadyClock::duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->err != nullptr; });
}

void Context::wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->err != nullptr; });
}

DoneRegistration Context::onDone(std::function<void()> fn) const {
  if (!s_->cancellable) return {};  // background and detached contexts never end
  uint64_t id = s_->add(std::move(fn));
  if (!id) return {};
  return DoneRegistration(s_, id);
}

void CancelFunc::operator()() const {
  if (s_) s_->cancel(ErrCanceled);
}

static std::shared_ptr<ContextState> child(const Context& parent, const std::shared_ptr<ContextState>& ps) {
  auto s = std::make_shared<ContextState>();
  s->cancellable = true;
  s->deadline = ps->deadline;
  if (ps->cancellable) {
    s->parent = ps;
    std::weak_ptr<ContextState> weak = s;
    uint64_t id = ps->add([weak] {
      if (auto c = weak.lock()) {
        const Sentinel* why = nullptr;
        {
          std::lock_guard lk(c->parent->mu);
          why = c->parent->err;
        }
        c->cancel(why ? *why : ErrCanceled);
      }
    });
    // When the parent was already done the callback has run and cancelled s.
    s->parentReg.store(id);
  }
  (void)parent;
  return s;
}

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  auto s = child(parent, parent.s_);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> withDeadline(const Context& parent, SteadyClock::time_point deadline) {
  auto s = child(parent, parent.s_);
  if (!s->deadline || deadline < *s->deadline) {
    s->deadline = deadline;
    if (SteadyClock::now() < deadline) s->timerId = detail::Timers::get().add(deadline, s);
    if (!s->timerId) s->cancel(ErrDeadlineExceeded);
  }
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, SteadyClock::duration timeout) {
  return withDeadline(parent, SteadyClock::now() + timeout);
}

Context withoutCancel(const Context&) { return Context(); }

Status sleepFor(const Context& ctx, SteadyClock::duration d) {
  if (ctx.waitFor(d)) return fail(*ctx.err());
  return {};
}

}  // namespace base

// A small cancellation context: cancelled by its cancel function, by its
// parent, or when its deadline passes. Every blocking operation observes one
// (SOAP requests, waits, workers). withoutCancel() gives the detached form
// used for clean-up after the run has ended.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

// "context canceled" and "context deadline exceeded".
extern const Sentinel ErrCanceled;
extern const Sentinel ErrDeadlineExceeded;

namespace detail {
struct ContextState;
}

using SteadyClock = std::chrono::steady_clock;

// Unregisters a done-callback when destroyed (or reset()).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::shared_ptr<detail::ContextState> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  DoneRegistration(DoneRegistration&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
  DoneRegistration& operator=(DoneRegistration&& o) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { reset(); }
  void reset();

 private:
  std::shared_ptr<detail::ContextState> s_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never done.
  Context();

  bool done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; nullopt before.
  std::optional<Error> err() const;
  std::optional<SteadyClock::time_point> deadline() const;

  // Blocks until the context is done or the time has passed; true when done.
  bool waitFor(SteadyClock::duration d) const;
  // Blocks until done.
  void wait() const;

  // Calls fn once when the context becomes done (at once, on this thread, if
  // it already is). fn runs on the cancelling thread and must not block.
  DoneRegistration onDone(std::function<void()> fn) const;

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> withDeadline(const Context&, SteadyClock::time_point);
  friend std::pair<Context, CancelFunc> withCancel(const Context&);
  friend Context withoutCancel(const Context&);
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;
  explicit operator bool() const { return s_ != nullptr; }

 private:
  friend std::pair<Context, CancelFunc> withCancel(const Context&);
  friend std::pair<Context, CancelFunc> withDeadline(const Context&, SteadyClock::time_point);
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

std::pair<Context, CancelFunc> withCancel(const Context& parent);
std::pair<Context, CancelFunc> withDeadline(const Context& parent, SteadyClock::time_point deadline);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, SteadyClock::duration timeout);
// A context that is never cancelled by its parent (the detached clean-up form).
Context withoutCancel(const Context& parent);

// Sleeps for d unless ctx ends first; returns ctx's error when it did.
Status sleepFor(const Context& ctx, SteadyClock::duration d);

}  // namespace base

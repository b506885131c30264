#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Context, BackgroundNeverEnds) {
  base::Context bg;
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err());
  EXPECT_FALSE(bg.waitFor(1ms));
}

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancelParent] = base::withCancel(base::Context());
  auto [child, cancelChild] = base::withCancel(parent);
  auto [grandchild, cancelGrand] = base::withCancel(child);
  cancelChild();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_TRUE(base::is(*grandchild.err(), base::ErrCanceled));
  cancelParent();
  EXPECT_TRUE(parent.done());
}

TEST(Context, ChildOfDoneParentStartsDone) {
  auto [parent, cancel] = base::withCancel(base::Context());
  cancel();
  auto [child, c2] = base::withCancel(parent);
  EXPECT_TRUE(child.done());
}

TEST(Context, DeadlineFiresCallbackOnce) {
  auto [ctx, cancel] = base::withTimeout(base::Context(), 30ms);
  std::atomic<int> calls{0};
  auto reg = ctx.onDone([&] {
    calls++;
    calls.notify_all();
  });
  ctx.wait();
  EXPECT_TRUE(base::is(*ctx.err(), base::ErrDeadlineExceeded));
  // Waiters wake as the context ends; the callback runs just after, on the
  // timer's thread.
  calls.wait(0);
  cancel();  // no second call, error stays the deadline
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(base::is(*ctx.err(), base::ErrDeadlineExceeded));
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = base::withTimeout(base::Context(), 20ms);
  auto [child, c2] = base::withTimeout(parent, 10min);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *parent.deadline());
  EXPECT_TRUE(child.waitFor(60s));
  EXPECT_TRUE(base::is(*child.err(), base::ErrDeadlineExceeded));
}

TEST(Context, DetachedIgnoresParentCancel) {
  auto [parent, cancel] = base::withCancel(base::Context());
  cancel();
  auto [cleanup, c2] = base::withTimeout(base::withoutCancel(parent), 10min);
  EXPECT_FALSE(cleanup.done());
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = base::withCancel(base::Context());
  std::jthread t([c = cancel] { c(); });
  EXPECT_FALSE(base::sleepFor(ctx, 60s));
}

TEST(Context, RegistrationRemovedOnReset) {
  auto [ctx, cancel] = base::withCancel(base::Context());
  int calls = 0;
  {
    auto reg = ctx.onDone([&] { calls++; });
  }
  cancel();
  EXPECT_EQ(calls, 0);
}

// A registration's owner may go away as soon as reset() returns, so reset()
// must not return while the callback is still running on another thread.
TEST(Context, ResetWaitsForARunningCallback) {
  auto [ctx, cancel] = base::withCancel(base::Context());
  std::atomic<bool> started{false}, finished{false};
  auto reg = ctx.onDone([&] {
    started = true;
    started.notify_all();
    std::this_thread::sleep_for(50ms);  // a slow callback
    finished = true;
  });
  std::jthread t([c = cancel] { c(); });
  started.wait(false);
  reg.reset();
  EXPECT_TRUE(finished.load());
}

TEST(Context, ManyConcurrentChildren) {
  auto [root, cancel] = base::withCancel(base::Context());
  std::vector<std::jthread> threads;
  std::atomic<int> woke{0};
  std::latch registered(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, r = root] {
      auto [c, cc] = base::withTimeout(r, 60s);
      registered.count_down();
      c.wait();
      if (base::is(*c.err(), base::ErrCanceled)) woke++;  // by the root, not by its own time
    });
  registered.wait();  // every child made before the root ends
  cancel();
  threads.clear();
  EXPECT_EQ(woke.load(), 16);
}

// The process's exit and the timer thread. Each case runs in a fresh
// process ("threadsafe" death tests start the program anew), so that no
// deadline has been set before the case's own statics are made.

// The exit waits for a deadline that is firing to finish, and not for one
// still pending, which never fires.
std::atomic<bool> exiting{false};

[[noreturn]] void exitWhileADeadlineFires() {
  struct Exiting {
    ~Exiting() {  // destroyed as the exit begins
      exiting = true;
      exiting.notify_all();
    }
  };
  static Exiting mark;
  auto pending = base::withTimeout(base::Context(), 1h);  // std::exit leaves it in place
  auto late = pending.first.onDone([] { std::_Exit(3); });
  // A deadline whose callback is still running as the exit begins. The
  // callback has to run on the timer's thread: should the deadline pass before the callback is
  // registered, the callback runs here at once, and a longer one is tried.
  const auto self = std::this_thread::get_id();
  std::atomic<bool> firing{false};
  bool ranHere = true;
  std::pair<base::Context, base::CancelFunc> fires;
  base::DoneRegistration reg;
  for (auto d = 1ms; ranHere; d *= 2) {
    ranHere = false;
    fires = base::withTimeout(base::Context(), d);
    reg = fires.first.onDone([&firing, &ranHere, self] {
      if (std::this_thread::get_id() == self) {
        ranHere = true;
        return;
      }
      firing = true;
      firing.notify_all();
      exiting.wait(false);
      std::this_thread::sleep_for(100ms);  // slower than the rest of the exit
      std::fprintf(stderr, "fired in full\n");
    });
  }
  firing.wait(false);
  std::exit(0);
}

// Statics destroyed at exit still have working deadlines, even those made
// before the first deadline was set.
[[noreturn]] void exitUsingDeadlines() {
  struct UsesDeadlines {
    ~UsesDeadlines() {
      auto [longer, c1] = base::withTimeout(base::Context(), 1h);
      auto [shorter, c2] = base::withTimeout(base::Context(), 1ms);
      bool fired = shorter.waitFor(60s) && base::is(*shorter.err(), base::ErrDeadlineExceeded);
      std::fprintf(stderr, "long %s, short %s\n", longer.done() ? "done" : "pending", fired ? "fired" : "waited");
    }
  };
  static UsesDeadlines atExit;
  auto [ctx, cancel] = base::withTimeout(base::Context(), 1ms);
  ctx.wait();
  std::exit(0);
}

TEST(ContextDeathTest, Exit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileADeadlineFires(), ::testing::ExitedWithCode(0), "fired in full");
  EXPECT_EXIT(exitUsingDeadlines(), ::testing::ExitedWithCode(0), "long pending, short fired");
}

}  // namespace

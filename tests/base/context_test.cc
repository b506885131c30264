#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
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
  auto reg = ctx.onDone([&] { calls++; });
  ctx.wait();
  EXPECT_TRUE(base::is(*ctx.err(), base::ErrDeadlineExceeded));
  // Waiters wake as the context ends; the callback runs just after, on the
  // timer's thread.
  for (int i = 0; i < 500 && calls.load() == 0; i++) std::this_thread::sleep_for(10ms);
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
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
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
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::jthread t([c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  reg.reset();
  EXPECT_TRUE(finished.load());
}

TEST(Context, ManyConcurrentChildren) {
  auto [root, cancel] = base::withCancel(base::Context());
  std::vector<std::jthread> threads;
  std::atomic<int> woke{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, r = root] {
      auto [c, cc] = base::withTimeout(r, 60s);
      c.wait();
      if (base::is(*c.err(), base::ErrCanceled)) woke++;  // by the root, not by its own time
    });
  std::this_thread::sleep_for(20ms);
  cancel();
  threads.clear();
  EXPECT_EQ(woke.load(), 16);
}

}  // namespace

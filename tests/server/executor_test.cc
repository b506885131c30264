// The service's background tasks: stop reaches every running task through
// its stop token and waits within its context; the destructor joins the rest.
#include "server/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A task that ends only when told to stop (or, with obey false, when released).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> ended{0};

  server::Executor::Task task(bool obey) {
    return [this, obey](std::stop_token st) {
      std::stop_callback wake(st, [this] {
        std::lock_guard l(mu);
        cv.notify_all();
      });
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return released || (obey && st.stop_requested()); });
      ++ended;
    };
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(Executor, StopEndsTasksThatObeyTheirToken) {
  Gate g;
  server::Executor ex;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ex.spawn(g.task(true)));
  EXPECT_EQ(ex.running(), 3u);
  EXPECT_TRUE(ex.stop(base::withTimeout(base::Context(), 30s).first));
  EXPECT_EQ(g.ended.load(), 3);
  EXPECT_EQ(ex.running(), 0u);
  // Work may still start after a stop (requests are still being served).
  ASSERT_TRUE(ex.spawn([](std::stop_token) {}));
}

TEST(Executor, StopGivesUpAtItsDeadlineAndTheDestructorJoins) {
  Gate g;
  {
    server::Executor ex;
    ASSERT_TRUE(ex.spawn(g.task(false)));
    EXPECT_FALSE(ex.stop(base::withTimeout(base::Context(), 100ms).first));
    EXPECT_EQ(g.ended.load(), 0);
    g.release();
  }
  EXPECT_EQ(g.ended.load(), 1);
}

TEST(Executor, FinishedTasksAreJoinedAsNewOnesStart) {
  server::Executor ex;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ex.spawn([&](std::stop_token) { ++ran; }));
  EXPECT_TRUE(ex.stop(base::withTimeout(base::Context(), 30s).first));
  EXPECT_EQ(ran.load(), 200);
}

}  // namespace

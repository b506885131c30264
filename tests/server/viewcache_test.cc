// The view answers kept per revision: made once, dropped by a newer
// revision, never handed to a request of another revision, and bounded.
#include "server/viewcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "http/fake.h"

namespace {

using server::ViewCache;

using httptest::gunzip;

// A body that names the view and the revision it was made for.
struct Maker {
  std::map<std::string, int> made;
  size_t hint = 0;  // the size hint of the last body made
  ViewCache::Body get(ViewCache& c, const std::string& id, uint64_t rev, bool gzip = false) {
    return c.get(id, rev, gzip, [&](size_t sizeHint) {
      hint = sizeHint;
      ++made[id + "@" + std::to_string(rev)];
      return id + "@" + std::to_string(rev);
    });
  }
};

TEST(ViewCache, MadeOncePerRevision) {
  ViewCache c;
  Maker m;
  EXPECT_EQ(*m.get(c, "vms", 1), "vms@1");
  EXPECT_EQ(m.hint, 0u);
  EXPECT_EQ(*m.get(c, "vms", 1), "vms@1");
  EXPECT_EQ(gunzip(*m.get(c, "vms", 1, true)), "vms@1");
  EXPECT_EQ(gunzip(*m.get(c, "vms", 1, true)), "vms@1");
  EXPECT_EQ(m.made["vms@1"], 1);

  // A newer revision drops what the old one kept; a request that still
  // holds the old report gets its own answer, made for it and not kept.
  EXPECT_EQ(*m.get(c, "vms", 2), "vms@2");
  EXPECT_EQ(m.hint, 5u);  // made with room for the size it had at revision 1
  EXPECT_EQ(*m.get(c, "vms", 1), "vms@1");
  EXPECT_EQ(*m.get(c, "vms", 1), "vms@1");
  EXPECT_EQ(*m.get(c, "vms", 2), "vms@2");
  EXPECT_EQ(m.made["vms@1"], 3);
  EXPECT_EQ(m.made["vms@2"], 1);
  EXPECT_EQ(c.views(), 1u);
}

TEST(ViewCache, Bounded) {
  ViewCache c;
  Maker m;
  for (size_t i = 0; i < ViewCache::kMaxViews + 3; ++i) m.get(c, "v" + std::to_string(i), 1);
  EXPECT_EQ(c.views(), ViewCache::kMaxViews);
  // The least recently used went first: v0 to v2 are made again, v3 is kept.
  m.get(c, "v3", 1);
  m.get(c, "v0", 1);
  EXPECT_EQ(m.made["v0@1"], 2);
  EXPECT_EQ(m.made["v3@1"], 1);

  // A body larger than the whole budget is answered and not kept.
  std::string big(ViewCache::kBudget + 1, 'x');
  int made = 0;
  auto make = [&](size_t) {
    ++made;
    return big;
  };
  EXPECT_EQ(c.get("big", 1, false, make)->size(), big.size());
  EXPECT_EQ(c.get("big", 1, false, make)->size(), big.size());
  EXPECT_EQ(made, 2);
  EXPECT_LE(c.bytes(), ViewCache::kBudget);
}

// Requests of several views at revisions that move on under them: each gets
// the body of its own view and revision.
TEST(Concurrent, ViewCacheAnswersEachRequestsRevision) {
  ViewCache c;
  std::atomic<uint64_t> rev{1};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        uint64_t r = rev.load();
        if (t == 0 && i % 100 == 99) rev.fetch_add(1);
        std::string id = "v" + std::to_string((i + t) % 3);
        std::string want = id + "@" + std::to_string(r);
        bool gz = i % 2;
        auto body = c.get(id, r, gz, [&](size_t) { return want; });
        if ((gz ? gunzip(*body) : *body) != want) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Requests of one view that arrive while its body is being made wait for
// it: the first one makes it only once all the others are waiting.
TEST(Concurrent, ViewCacheMakesABodyOnce) {
  constexpr int kRequests = 8;
  ViewCache c;
  std::atomic<int> made{0};
  std::atomic<bool> sawThemWait{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRequests; ++t) {
    threads.emplace_back([&] {
      auto body = c.get("vms", 1, false, [&](size_t) {
        ++made;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (c.waiting("vms") < kRequests - 1 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawThemWait = c.waiting("vms") == kRequests - 1;
        return std::string("vms@1");
      });
      EXPECT_EQ(*body, "vms@1");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_TRUE(sawThemWait.load()) << "the other requests never waited for the body";
  EXPECT_EQ(c.waiting("vms"), 0);
}

}  // namespace

// Row details are read by many request threads at once after the build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "report/build.h"

namespace report {
namespace {

TEST(ConcurrentDetailTest, EveryRowFromSeveralThreads) {
  const base::Time t = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);
  auto inv = std::make_shared<const inventory::Inventory>(demo::Inventory(t));
  const Report rep = Build(inv, t);
  inv.reset();  // the report keeps it alive

  std::string first;
  for (const View& v : rep.views())
    for (size_t i = 0; i < v.rows.size(); ++i) first += ToJSON(*rep.RowDetail(v.id, static_cast<int64_t>(i)));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      std::string again;
      for (const View& v : rep.views())
        for (size_t i = 0; i < v.rows.size(); ++i) again += ToJSON(*rep.RowDetail(v.id, static_cast<int64_t>(i)));
      if (again != first) ++mismatches;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(first.size(), 1000u);
}

// Everything a report shows, in one text.
std::string everything(const Report& rep) {
  std::string out = ToJSON(rep.overview) + ToJSON(rep.Summaries());
  for (const View& v : rep.views()) {
    out += ToJSON(v);
    for (size_t i = 0; i < v.rows.size(); ++i) out += ToJSON(*rep.RowDetail(v.id, static_cast<int64_t>(i)));
  }
  return out;
}

TEST(ConcurrentBuildTest, ViewsMadeOnSeveralThreadsMatchOneThread) {
  const base::Time t = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);
  auto inv = std::make_shared<const inventory::Inventory>(demo::Inventory(t));
  const std::string one = everything(Build(inv, t, 1));
  // More threads than views as well: the extra ones find no work.
  for (int threads : {2, 4, 40}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(everything(Build(inv, t, threads)), one);
  }
}

}  // namespace
}  // namespace report

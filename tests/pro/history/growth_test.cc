// The history as the PDF report's growth section reads it: the earlier
// scans of the estate a report is of, from a history that exists, and
// never a history made for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "demo/demo.h"
#include "inventory/scanfile.h"
#include "pro/compare/figures.h"
#include "pro/history/service.h"

namespace history {
namespace {

namespace fs = std::filesystem;
using inventory::Inventory;

const base::Time kNow = base::Time::now().utc();

Inventory scan(const std::string& server, int daysAgo) {
  Inventory inv = demo::Inventory(kNow);
  inv.source.kind = "live";
  inv.source.server = server;
  inv.source.collectedAt = base::Time::fromUnix(kNow.unix() - int64_t{daysAgo} * 86400);
  return inv;
}

// A merged scan of two vCenters: its estate is both.
Inventory merged(int daysAgo) {
  Inventory inv = scan("a.example", daysAgo);
  inventory::Source b = inv.source;
  b.server = "b.example";
  inv.sources = {inv.source, b};
  return inv;
}

class GrowthTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gf-growth-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/history";
  }
  void TearDown() override { fs::remove_all(root_); }

  Service service() {
    return Service({}, [this]() -> base::Result<std::string> { return folder_; });
  }
  void keep(Service& svc, const Inventory& inv) {
    auto st = svc.store();
    ASSERT_TRUE(st) << st.error().message();
    auto k = (*st)->Keep(inv, compare::Measure(inv, compare::FindingsOf(inv), inventory::AsOf(inv, kNow)));
    ASSERT_TRUE(k) << k.error().message();
  }

  std::string root_, folder_;
};

TEST_F(GrowthTest, NoHistoryGivesNothingAndMakesNone) {
  Service svc = service();
  EXPECT_TRUE(svc.Growth().Earlier(scan("vc01.example", 0), kNow).empty());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(GrowthTest, TheEarlierScansOfTheSameEstate) {
  Service svc = service();
  for (int days : {40, 20}) keep(svc, scan("vc01.example", days));
  keep(svc, scan("vc02.example", 30));
  keep(svc, merged(25));
  keep(svc, scan("vc01.example", 0));

  // A program that only reads finds them too (the report command).
  Service reader = service();
  const Inventory now = scan("vc01.example", 0);
  auto got = reader.Growth().Earlier(now, inventory::AsOf(now, kNow));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, scan("vc01.example", 40).source.collectedAt);
  EXPECT_EQ(got[1].at, scan("vc01.example", 20).source.collectedAt);
  EXPECT_EQ(got[1].storageUsedBytes, pro::pdf::MetricsOf(scan("vc01.example", 20)).storageUsedBytes);

  const Inventory later = merged(0);
  auto mine = reader.Growth().Earlier(later, inventory::AsOf(later, kNow));
  ASSERT_EQ(mine.size(), 1u) << "a merged scan's estate is its servers together";
  EXPECT_EQ(mine[0].at, merged(25).source.collectedAt);
}

TEST_F(GrowthTest, AHistoryThatCannotBeReadGivesNothing) {
  fs::create_directories(folder_ + "/history.db");  // there, but no database
  Service svc = service();
  EXPECT_FALSE(svc.store());
  EXPECT_TRUE(svc.Growth().Earlier(scan("vc01.example", 0), kNow).empty());
}

}  // namespace
}  // namespace history

#include "report/report.h"

#include <gtest/gtest.h>

#include "report/build.h"

namespace report {
namespace {

TEST(BuildTest, EmptyInventoryHasThirtyViews) {
  inventory::Inventory inv;
  Report rep = Build(inv, base::Time::fromUnix(1700000000));
  ASSERT_EQ(rep.views().size(), 30u);
  EXPECT_EQ(rep.views()[0].id, "vms");
  EXPECT_NE(rep.View("health"), nullptr);
}

}  // namespace
}  // namespace report

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/io.h"
#include "demo/demo.h"
#include "inventory/scanfile.h"

namespace {

// The web service decodes two scan files at once and may build the demo
// meanwhile; the reader's lookup tables are built on first use.
TEST(ScanFileConcurrent, DecodeAndDemoInParallel) {
  base::Time now = base::Time::fromUnix(1'767'225'600);
  std::string text = inventory::EncodeString(demo::Inventory(now));
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) {
        base::StringReader r(text);
        auto inv = inventory::Decode(r);
        ok[static_cast<size_t>(i)] +=
            inv && inventory::EncodeString(*inv) == text && inventory::EncodeString(demo::Inventory(now)) == text;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 5));
}

}  // namespace

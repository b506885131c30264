/*
 * Generates a 700-VM estate from one source and from three, checks it, encodes it and decodes it
 * again, expecting equal records and, after a second encoding, identical bytes.
 */
#include <gtest/gtest.h>

#include "base/io.h"
#include "generate.h"
#include "inventory/scanfile.h"

namespace {

// Generated estates, single-server and merged, read back to equal inventories.
TEST(GeneratedEstate, RoundTripsLosslessly) {
  for (int sources : {1, 3}) {
    gen::Options opt;
    opt.vms = 700;
    opt.seed = 42;
    opt.sources = sources;
    inventory::Inventory inv = gen::Generate(opt);
    ASSERT_TRUE(inventory::Check(inv));
    std::string text = inventory::EncodeString(inv);
    EXPECT_EQ(text, inventory::EncodeString(gen::Generate(opt)));  // deterministic for a seed
    base::StringReader r(text);
    auto back = inventory::Decode(r);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, inv);
    EXPECT_EQ(inventory::EncodeString(*back), text);
    // One source leaves the list empty; three sources give three entries.
    EXPECT_EQ(back->sources.size(), sources > 1 ? 3u : 0u);
  }
}

}  // namespace

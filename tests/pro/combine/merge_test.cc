// Merging servers' scans into the merged scan-file form and splitting one
// back: the keys records carry, what the merged source says, which views
// stay not collected, and that a merged scan passes the reader's checks.
#include "pro/combine/merge.h"

#include <gtest/gtest.h>

#include "inventory/scanfile.h"
#include "parts.h"

namespace pro::combine {
namespace {

// Every top-level record's origin, list by list.
std::vector<std::string> origins(const inventory::Inventory& inv) {
  std::vector<std::string> out;
  auto add = [&](const auto& list) {
    for (const auto& r : list) out.push_back(r.origin);
  };
  add(inv.vms), add(inv.hosts), add(inv.clusters), add(inv.resourcePools), add(inv.datastores);
  add(inv.dvSwitches), add(inv.dvPortGroups), add(inv.licenses), add(inv.files), add(inv.filesUnlisted);
  return out;
}

TEST(Keys, InstanceIDsUnlessShared) {
  struct tc {
    const char* name;
    std::vector<std::pair<std::string, std::string>> servers;  // server, instance id
    std::vector<std::string> want;
  } cases[] = {
      {"distinct ids", {{"vc1", "a"}, {"vc2", "b"}}, {"a", "b"}},
      // The demo (and every simulated vCenter) has one id: names tell them apart.
      {"one id", {{"vc1", "a"}, {"vc2", "a"}}, {"vc1", "vc2"}},
      {"one shared, one own", {{"vc1", "a"}, {"vc2", "a"}, {"vc3", "c"}}, {"vc1", "vc2", "c"}},
  };
  for (const tc& c : cases) {
    std::vector<Part> parts;
    for (const auto& [server, id] : c.servers) parts.push_back(demoPart(server, id));
    EXPECT_EQ(Keys(parts), c.want) << c.name;
    EXPECT_TRUE(Distinct(parts)) << c.name;
  }
  std::vector<Part> twice{demoPart("vc1", "a"), demoPart("vc1", "a")};
  EXPECT_FALSE(Distinct(twice));
}

TEST(Merge, MergedFormThatTheReaderAccepts) {
  std::vector<Part> parts{demoPart("vc1.example"), demoPart("vc2.example")};
  inventory::Inventory m = Merge(parts);
  ASSERT_TRUE(inventory::Check(m)) << inventory::Check(m).error().message();
  ASSERT_EQ(m.sources.size(), 2u);
  EXPECT_EQ(m.sources[0].server, "vc1.example");
  // Their shared instance id is no key, so it is left out.
  EXPECT_EQ(m.sources[0].instanceID, "");
  EXPECT_EQ(m.vms.size(), 2 * parts[0].inv->vms.size());
  for (const std::string& o : origins(m)) EXPECT_TRUE(o == "vc1.example" || o == "vc2.example") << o;
  EXPECT_EQ(m.vms.front().origin, "vc1.example");
  EXPECT_EQ(m.vms.back().origin, "vc2.example");
  // Nested records carry no origin, and the parts are not touched.
  EXPECT_EQ(parts[0].inv->vms.front().origin, "");
  // Written and read back, it is the same scan.
  std::string file = inventory::EncodeString(m);
  base::StringReader in(file);
  auto back = inventory::Decode(in);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(Merge, SourceSaysWhatThePartsShare) {
  auto at = [](int s) { return kNow.add(std::chrono::seconds(s)); };
  std::vector<Part> parts{
      demoPart("vc1", "a",
               [&](inventory::Inventory& i) {
                 i.source.collectedAt = at(0);
                 i.source.duration = std::chrono::seconds(10);
                 i.source.username = "reader";
               }),
      demoPart("vc2", "b",
               [&](inventory::Inventory& i) {
                 i.source.collectedAt = at(5);
                 i.source.duration = std::chrono::seconds(2);
                 i.source.username = "other";
               }),
  };
  inventory::Source s = Merge(parts).source;
  EXPECT_EQ(s.server, "vc1, vc2");
  EXPECT_EQ(s.kind, "live");
  EXPECT_EQ(s.username, "");  // they differ
  EXPECT_EQ(s.version, parts[0].inv->source.version);
  EXPECT_EQ(s.instanceID, "");
  EXPECT_EQ(s.collectedAt, at(5));
  // From the earliest start (10 s before the first's end) to the latest end.
  EXPECT_EQ(s.duration, std::chrono::seconds(15));
}

TEST(Merge, ViewsStayNotCollectedOnlyWhereNoPartHasThem) {
  auto without = [](std::string reason) {
    return [reason](inventory::Inventory& i) {
      i.notCollected = {"licenses"};
      i.notCollectedReasons = {{"licenses", reason}};
    };
  };
  struct tc {
    const char* name;
    std::vector<Part> parts;
    std::string want;  // empty: collected
  } cases[] = {
      {"one part has them", {demoPart("vc1", "", without("No right.")), demoPart("vc2")}, ""},
      {"same reason",
       {demoPart("vc1", "", without("No right.")), demoPart("vc2", "", without("No right."))},
       "No right."},
      {"reasons differ",
       {demoPart("vc1", "", without("No right.")), demoPart("vc2", "", without("Collection failed: x."))},
       "vc1: No right. vc2: Collection failed: x."},
  };
  for (const tc& c : cases) {
    inventory::Inventory m = Merge(c.parts);
    if (c.want.empty()) {
      EXPECT_TRUE(m.notCollected.empty()) << c.name;
    } else {
      EXPECT_EQ(m.notCollected, std::vector<std::string>{"licenses"}) << c.name;
      EXPECT_EQ(m.notCollectedReasons["licenses"], c.want) << c.name;
    }
  }
}

TEST(Split, GivesThePartsBack) {
  std::vector<Part> parts{demoPart("vc1", "a"), demoPart("vc2", "b"),
                          demoPart("vc3", "c", [](inventory::Inventory& i) { i.vms.resize(2); })};
  auto merged = std::make_shared<const inventory::Inventory>(Merge(parts));
  std::vector<Part> back = Split(merged);
  ASSERT_EQ(back.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(back[k].inv->source, merged->sources[k]);
    EXPECT_EQ(back[k].inv->vms, parts[k].inv->vms) << k;
    EXPECT_EQ(back[k].inv->hosts, parts[k].inv->hosts) << k;
    EXPECT_EQ(back[k].inv->files, parts[k].inv->files) << k;
    for (const std::string& o : origins(*back[k].inv)) EXPECT_EQ(o, "");
  }
  // Records without an origin belong to the first part; a scan without
  // sources is its own only part.
  inventory::Inventory loose = *merged;
  loose.vms.back().origin.clear();
  auto split = Split(std::make_shared<const inventory::Inventory>(loose));
  EXPECT_EQ(split[0].inv->vms.size(), parts[0].inv->vms.size() + 1);
  auto single = parts[0].inv;
  EXPECT_EQ(Split(single).front().inv, single);
}

}  // namespace
}  // namespace pro::combine

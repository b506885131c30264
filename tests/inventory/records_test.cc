#include <gtest/gtest.h>

#include <limits>

#include "inventory/inventory.h"
#include "inventory/scanfile.h"

namespace inventory {
namespace {

TEST(Records, Methods) {
  Datastore ds;
  ds.capacityBytes = 100;
  ds.freeBytes = 30;
  ds.uncommittedBytes = 50;
  // Used space plus uncommitted space: (100 - 30) + 50 = 120.
  EXPECT_EQ(ds.ProvisionedBytes(), 120);
  ds.capacityBytes = std::numeric_limits<int64_t>::max();
  ds.freeBytes = 0;
  EXPECT_EQ(ds.ProvisionedBytes(), std::numeric_limits<int64_t>::max());  // saturates, no overflow

  Host h;
  h.cpuCores = 64;
  h.cpuMHz = 2100;
  EXPECT_EQ(h.TotalCPUMHz(), 134400);
  h.cpuCores = std::numeric_limits<int64_t>::max();
  // The product with 2100 would overflow int64_t, so it is capped at the maximum as well.
  EXPECT_EQ(h.TotalCPUMHz(), std::numeric_limits<int64_t>::max());

  VM vm;
  EXPECT_FALSE(vm.PoweredOn());
  vm.powerState = "poweredOn";
  EXPECT_TRUE(vm.PoweredOn());
  vm.powerState = "suspended";
  EXPECT_FALSE(vm.PoweredOn());
}

TEST(Records, ListRemembersCreation) {
  List<Str> never;
  EXPECT_TRUE(never.isNull());
  List<Str> made;
  made.markCreated();
  EXPECT_FALSE(made.isNull());
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(never, made);  // readers treat null and [] alike
  List<Str> assigned;
  assigned = {};
  EXPECT_FALSE(assigned.isNull());
  List<Str> filled;
  filled.push_back("a");
  EXPECT_FALSE(filled.isNull());
  filled.reset();
  EXPECT_TRUE(filled.isNull());
  List<Str> copy = made;
  EXPECT_FALSE(copy.isNull());
}

TEST(Records, AsOfAndMarkImported) {
  Inventory inv;
  base::Time fallback = base::Time::fromUnix(1'700'000'000);
  EXPECT_TRUE(AsOf(inv, fallback).identical(fallback));
  inv.sources.push_back(Source{});
  inv.sources.push_back(Source{});
  EXPECT_TRUE(AsOf(inv, fallback).identical(fallback));  // all zero

  base::Time t1 = base::Time::fromUnix(1'600'000'000);
  base::Time future = base::Time::fromUnix(4'000'000'000);
  inv.source.collectedAt = t1;
  inv.sources[0].collectedAt = future.in(3600);
  inv.sources[1].collectedAt = future;  // same instant: the first one wins
  // Both sources hold the same instant, so only the 3600-second zone offset shows which one was
  // taken.
  EXPECT_TRUE(AsOf(inv, fallback).identical(future.in(3600)));

  inv.source.kind = SourceKind::Live;
  inv.sources[0].kind = SourceKind::Live;
  inv.sources[1].kind = SourceKind::Demo;
  inv.vms.push_back(VM{});
  Inventory before = inv;
  MarkImported(inv);
  EXPECT_EQ(inv.source.kind, "imported");
  EXPECT_EQ(inv.sources[0].kind, "imported");
  EXPECT_EQ(inv.sources[1].kind, "imported");
  // Puts the three kinds back so that comparing the whole inventory can reveal any other change.
  inv.source.kind = before.source.kind;
  inv.sources[0].kind = before.sources[0].kind;
  inv.sources[1].kind = before.sources[1].kind;
  EXPECT_EQ(inv, before);  // nothing else changed
}

TEST(Records, CheckCountsAndOrigins) {
  Inventory inv;
  inv.schemaVersion = 1;
  EXPECT_TRUE(Check(inv));

  Inventory v2 = inv;
  v2.schemaVersion = 2;
  auto st = Check(v2);
  ASSERT_FALSE(st);
  ASSERT_NE(base::as<VersionError>(st.error()), nullptr);
  EXPECT_EQ(base::as<VersionError>(st.error())->got, 2);
  EXPECT_EQ(st.error().message(), "unsupported scan file version 2 (expected 1)");

  Inventory many = inv;
  many.clusters.resize(kMaxClusters);
  EXPECT_TRUE(Check(many));
  // One cluster more than kMaxClusters; the count exactly at the limit was accepted just above.
  many.clusters.emplace_back();
  st = Check(many);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::is(st.error(), ErrTooLarge));

  Inventory src = inv;
  src.sources.resize(kMaxSources + 1);
  // Distinct names keep the sources' keys unique, so the count is the sole reason for the refusal.
  for (size_t i = 0; i < src.sources.size(); ++i) src.sources[i].server = "vc" + std::to_string(i);
  st = Check(src);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::is(st.error(), ErrTooLarge));

  // Origins: every non-empty origin of every top-level list must name a source.
  Inventory merged = inv;
  // A source's key is its instance id when it has one, else its server name: here vc1 and id-2.
  merged.sources.resize(2);
  merged.sources[0].server = "vc1";
  merged.sources[1].server = "vc2";
  merged.sources[1].instanceID = "id-2";
  merged.files.emplace_back().origin = "vc1";
  merged.vms.emplace_back().origin = "id-2";
  merged.hosts.push_back(Host{});  // empty origin is always accepted
  EXPECT_TRUE(Check(merged));
  Inventory wrong = merged;
  wrong.filesUnlisted.emplace_back().origin = "vc2";  // vc2's key is its instance id
  st = Check(wrong);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::is(st.error(), ErrInvalidSources));
  EXPECT_EQ(st.error().message(), "this scan file's list of vCenters is not valid");
}

}  // namespace
}  // namespace inventory

#include "inventory/copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/io.h"
#include "generate.h"
#include "inventory/scanfile.h"

namespace inventory {
namespace {

// A scan as the service holds one: read from its file, so that its texts
// and lists are in its own arena.
std::unique_ptr<Inventory> readBack(const Inventory& inv) {
  std::string text = EncodeString(inv);
  base::StringReader r(text);
  auto got = Decode(r);
  EXPECT_TRUE(got) << got.error().message();
  return std::make_unique<Inventory>(std::move(*got));
}

gen::Options estate(uint64_t seed) {
  gen::Options opt;
  opt.vms = 300;
  opt.seed = seed;
  return opt;
}

template <class R>
void copyAll(RecordCopier& c, List<R>& to, const List<R>& from) {
  for (const R& r : from) to.push_back(c.copy(r));
}

// Two servers' scans merged into a third inventory by copying: the merged
// records equal the originals after both sources are gone (under ASan a
// text or list left in a source's arena would be a read after free), and
// a name both sources use is kept once in the target.
TEST(RecordCopier, MergedCopiesOutliveTheirSources) {
  Inventory merged;
  merged.schemaVersion = 1;
  Inventory expectA = gen::Generate(estate(1)), expectB = gen::Generate(estate(2));
  {
    auto a = readBack(expectA), b = readBack(expectB);
    RecordCopier copier(merged);
    for (const Inventory* src : {a.get(), b.get()}) {
      copyAll(copier, merged.vms, src->vms);
      copyAll(copier, merged.hosts, src->hosts);
      copyAll(copier, merged.clusters, src->clusters);
      copyAll(copier, merged.resourcePools, src->resourcePools);
      copyAll(copier, merged.datastores, src->datastores);
      copyAll(copier, merged.dvSwitches, src->dvSwitches);
      copyAll(copier, merged.dvPortGroups, src->dvPortGroups);
      copyAll(copier, merged.licenses, src->licenses);
      copyAll(copier, merged.files, src->files);
      copyAll(copier, merged.filesUnlisted, src->filesUnlisted);
      merged.sources.push_back(copier.copy(src->source));
    }
  }
  ASSERT_EQ(merged.vms.size(), expectA.vms.size() + expectB.vms.size());
  size_t n = expectA.vms.size();
  for (size_t i = 0; i < merged.vms.size(); ++i) {
    const VM& want = i < n ? expectA.vms[i] : expectB.vms[i - n];
    ASSERT_EQ(merged.vms[i], want) << i;
  }
  size_t h = expectA.hosts.size();
  for (size_t i = 0; i < merged.hosts.size(); ++i)
    ASSERT_EQ(merged.hosts[i], i < h ? expectA.hosts[i] : expectB.hosts[i - h]);
  ASSERT_EQ(merged.files.size(), expectA.files.size() + expectB.files.size());
  EXPECT_EQ(merged.files.back(), expectB.files.back());
  EXPECT_EQ(merged.sources[1], expectB.source);

  // Texts and nested lists are in the target's arena, a repeated text once.
  const VM& first = merged.vms.front();
  const VM& last = merged.vms.back();
  EXPECT_TRUE(first.name.inArena());
  ASSERT_FALSE(first.guestOS.empty());
  for (const VM& vm : merged.vms) {
    if (vm.guestOS == first.guestOS) {
      EXPECT_EQ(vm.guestOS.data(), first.guestOS.data());
    }
  }
  ASSERT_FALSE(last.disks.empty());
  EXPECT_GT(merged.storage.bytes(), 0u);
  // The copy can be written and read back like any inventory.
  std::string text = EncodeString(merged);
  base::StringReader r(text);
  auto again = Decode(r);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, merged);
}

// Records moved out of a source whose storage the target adopts stay valid
// once the source is gone; an empty list keeps "created" or null as it was.
TEST(RecordCopier, AdoptedStorageKeepsMovedRecords) {
  Inventory want = gen::Generate(estate(3));
  Inventory target;
  {
    auto src = readBack(want);
    for (VM& vm : src->vms) target.vms.push_back(std::move(vm));
    AdoptStorage(target, std::move(*src));
  }
  ASSERT_EQ(target.vms.size(), want.vms.size());
  for (size_t i = 0; i < want.vms.size(); ++i) ASSERT_EQ(target.vms[i], want.vms[i]);

  RecordCopier copier(target);
  List<Str> created;
  created.markCreated();
  VM vm;
  vm.disks.markCreated();
  VM copy = copier.copy(vm);
  EXPECT_FALSE(copy.disks.isNull());
  EXPECT_TRUE(copy.nics.isNull());
  EXPECT_TRUE(copier.text("").empty());
  EXPECT_EQ(copier.text("esx01").data(), copier.text("esx01").data());
}

}  // namespace
}  // namespace inventory

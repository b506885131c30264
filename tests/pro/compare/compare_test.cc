// Matching and member comparison over the demo estate and edited copies of
// it: each case edits the newer scan and names the changes it must give.
#include "pro/compare/compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "pro/compare/tables.h"

namespace compare {
namespace {

using inventory::Inventory;

// The estate is built at this fixed instant and the snapshot in FindingsMatchByRuleAndObject is
// dated back from it, so that snapshot's age does not depend on the day the tests run.
const base::Time kNow = base::Time::fromUnix(1'767'225'600);  // 2026-01-01

// Building from the same instant each time lets a test edit a copy and know that the edit is the
// only difference.
Inventory base() { return demo::Inventory(kNow); }

// "kind change key [members]" for each change, in order.
std::vector<std::string> lines(const Comparison& c) {
  std::vector<std::string> out;
  for (const Change& ch : c.changes) {
    std::string l = std::string(kKinds[ch.kind]) + " " + std::string(changeName(ch.change)) + " " + ch.key;
    // Member values arrive already encoded as JSON, so strings bring their own quotes and numbers
    // have none: name="a"->"b" but total=5->15. An added or removed record has no members here, so
    // its line ends at the key.
    for (const Member& m : ch.members) l += " " + m.key + "=" + m.from + "->" + m.to;
    out.push_back(l);
  }
  return out;
}

// An edit to a record can also raise or clear findings; dropping those lines lets a case state its
// record changes alone.
std::vector<std::string> withoutFindings(const Comparison& c) {
  std::vector<std::string> out;
  for (const auto& l : lines(c))
    if (!l.starts_with("findings ")) out.push_back(l);
  return out;
}

// The edit runs on a copy of the older scan, and want holds the resulting lines in the order
// Compare gives them, so a different order fails too.
struct Case {
  const char* name;
  std::function<void(Inventory&)> edit;
  std::vector<std::string> want;  // record changes, findings left out
};

TEST(Compare, RecordChanges) {
  const Inventory from = base();
  const std::string vm0 = from.vms[0].moRef, vm1 = from.vms[1].moRef;
  const Case cases[] = {
      {"identical", [](Inventory&) {}, {}},
      {"usage figures move on every scan and are no change",
       [](Inventory& to) {
         // Every VM is edited, so a single usage figure that slipped into the comparison would
         // give a line where none is wanted.
         for (auto& vm : to.vms) {
           vm.cpuUsageMHz += 100;
           vm.activeMemMB += 5;
           vm.usedBytes += 1 << 20;
           vm.provisionedBytes += 1 << 20;
           for (auto& p : vm.partitions) p.freeBytes -= 4096;
           for (auto& s : vm.snapshots) s.sizeBytes += 4096;
         }
         // The comma joins both updates into the loop's one statement; a semicolon there would
         // leave the second outside the loop.
         for (auto& h : to.hosts) h.cpuUsageMHz += 7, h.memUsageMB += 7;
         for (auto& ds : to.datastores) ds.freeBytes -= 1 << 20, ds.uncommittedBytes += 1;
         for (auto& f : to.files) f.modified = f.modified.add(std::chrono::hours(1)), f.sizeBytes += 1;
         for (auto& l : to.licenses) l.used += 1;
       },
       {}},
      {"a renamed VM is one change",
       [](Inventory& to) { to.vms[0].name = "renamed"; },
       {"vms changed " + vm0 + " name=\"" + from.vms[0].name + "\"->\"renamed\""}},
      {"a VM registered anew keeps its instance UUID",
       [](Inventory& to) {
         // Only the instance UUID still links the two records. The change is reported under the
         // newer id, with the old one shown in the moref member.
         to.vms[0].moRef = "vm-9999";
         to.vms[0].name = "moved";
       },
       {"vms changed vm-9999 name=\"" + from.vms[0].name + "\"->\"moved\" moref=\"" + vm0 + "\"->\"vm-9999\""}},
      {"a new id and a new UUID are another VM",
       [](Inventory& to) {
         // With both identifiers replaced nothing pairs the records, so one edit gives two lines,
         // the added one first.
         to.vms[1].moRef = "vm-9998";
         to.vms[1].instanceUUID = "another";
       },
       {"vms added vm-9998", "vms removed " + vm1}},
      {"nested lists and records are compared whole, without their own usage figures",
       [](Inventory& to) {
         // The empty want below is not what this case is held to: the loop recognises it by name
         // and checks its members there.
         to.vms[0].memoryMB *= 2;
         to.vms[0].disks.push_back({.label = "Hard disk 9", .capacityBytes = 1024});
         to.vms[0].tools.version = "99";
       },
       {}},
      {"records without an id match by their natural key",
       [](Inventory& to) {
         // The keys wanted are the pool's path, the port group's switch and name, the licence's
         // masked key and edition, and the file's datastore and path.
         to.resourcePools[0].cpuShares = "custom (1234)";
         to.dvPortGroups[0].vlan = "4000";
         to.licenses[0].total += 10;
         to.files.erase(to.files.begin());
       },
       {"resourcePools changed " + from.resourcePools[0].path + " cpuShares=\"" + from.resourcePools[0].cpuShares +
            "\"->\"custom (1234)\"",
        "dvPortGroups changed " + from.dvPortGroups[0].switchName + "/" + from.dvPortGroups[0].name + " vlan=\"" +
            from.dvPortGroups[0].vlan + "\"->\"4000\"",
        "licenses changed " + from.licenses[0].maskedKey + "/" + from.licenses[0].editionKey +
            " total=" + std::to_string(from.licenses[0].total) + "->" + std::to_string(from.licenses[0].total + 10),
        "files removed [" + from.files[0].datastore + "] " + from.files[0].path}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh copy for each case keeps edits from piling up.
    Inventory to = from;
    tc.edit(to);
    Comparison c = Compare(from, to);
    // The case is picked by the start of its name, so renaming it would send it to the plain
    // comparison against an empty want, which fails.
    if (std::string(tc.name).starts_with("nested")) {
      // This must stop the test on a mismatch, because the first change is indexed right after.
      ASSERT_EQ(c.changes.size(), 1u) << testing::PrintToString(lines(c));
      const Change& ch = c.changes[0];
      std::vector<std::string> keys;
      for (const Member& m : ch.members) keys.push_back(m.key);
      // Members come in the comparison's own order, not that of the edits, which touched disks
      // before tools.
      EXPECT_EQ(keys, (std::vector<std::string>{"memoryMb", "tools", "disks"}));
      // The new disk was appended, so it closes the array. Fields the edit never set are still
      // written out, with their defaults.
      EXPECT_TRUE(
          ch.members[2].to.ends_with("{\"label\":\"Hard disk 9\",\"capacityBytes\":1024,\"thin\":false,"
                                     "\"datastore\":\"\",\"fileName\":\"\",\"controller\":\"\","
                                     "\"controllerType\":\"\",\"mode\":\"\",\"sharing\":\"\"}]"))
          << ch.members[2].to;
      continue;
    }
    EXPECT_EQ(withoutFindings(c), tc.want);
  }
}

TEST(Compare, SummaryCountsAndTotals) {
  const Inventory from = base();
  Inventory to = from;
  // After this erase, index 0 is the VM that was second, so the removal and the rename below hit
  // different records.
  to.vms.erase(to.vms.begin());
  to.vms[0].name = "changed";
  to.vms.push_back(to.vms.back());
  // The copy needs a new id and a new UUID; keeping either would leave it an identity shared with
  // the VM it was copied from.
  to.vms.back().moRef = "vm-new";
  to.vms.back().instanceUUID = "new-uuid";
  Comparison c = Compare(from, to);
  EXPECT_EQ(c.summary[0].added, 1);
  EXPECT_EQ(c.summary[0].removed, 1);
  EXPECT_EQ(c.summary[0].changed, 1);
  // One VM out and one in leave the total as it was.
  EXPECT_EQ(c.fromFigures.vms, c.toFigures.vms);
  EXPECT_EQ(c.from.server, demo::kServer);
  EXPECT_EQ(c.to.takenAt, from.source.collectedAt);

  report::Report tables = Tables(c);
  // Every kind gets a view, including those without changes.
  ASSERT_EQ(tables.views().size(), kKinds.size());
  const report::View* vms = tables.View("vms");
  ASSERT_NE(vms, nullptr);
  EXPECT_EQ(vms->rows.size(), 3u);
  EXPECT_EQ(vms->rows[0].cells[0].text.view(), "Changed");
}

TEST(Compare, MergedScansMatchPerOrigin) {
  // Two vCenters whose VMs share morefs: each matches only its own.
  Inventory from = base();
  // Both sources start as the demo's own; distinct instance ids then serve as the origins that the
  // VMs carry.
  from.sources = {from.source, from.source};
  from.sources[0].instanceID = "vc-a";
  from.sources[1].instanceID = "vc-b";
  from.sources[1].server = "vc-b.example";
  Inventory one = from;
  // The count is taken before the list grows, so it later marks where the second server's VMs
  // begin.
  const size_t n = one.vms.size();
  for (size_t i = 0; i < n; ++i) {
    auto copy = one.vms[i];
    one.vms[i].origin = "vc-a";
    copy.origin = "vc-b";
    from.vms.push_back(copy);
  }
  // The originals take the first n places and the copies the next n, so index n is the twin of
  // index 0.
  for (size_t i = 0; i < n; ++i) from.vms[i].origin = "vc-a";
  Inventory to = from;
  to.vms[n].name = "only-b-renamed";  // the first VM of vc-b
  Comparison c = Compare(from, to);
  // The key gains the origin as a prefix, which tells this VM from its twin with the same moref.
  EXPECT_EQ(withoutFindings(c), (std::vector<std::string>{"vms changed vc-b/" + from.vms[n].moRef + " name=\"" +
                                                          from.vms[n].name + "\"->\"only-b-renamed\""}));
  EXPECT_EQ(c.from.server, std::string(demo::kServer) + ", vc-b.example");
}

TEST(Compare, FindingsMatchByRuleAndObject) {
  const Inventory from = base();
  Inventory to = from;
  // One more snapshot older than 30 days on a VM: one new "snap-old".
  size_t i = 0;
  while (to.vms[i].isTemplate) ++i;
  // 24 * 40 hours is 40 days, past the 30-day limit. The loop above has skipped templates, so the
  // snapshot lands on an ordinary VM.
  to.vms[i].snapshots.push_back({.name = "ancient", .created = kNow.add(-std::chrono::hours(24 * 40))});
  Comparison c = Compare(from, to);
  std::vector<std::string> got;
  for (const auto& l : lines(c))
    if (l.starts_with("findings ")) got.push_back(l);
  // The key joins the rule and the VM's name, not its moref.
  EXPECT_EQ(got, (std::vector<std::string>{"findings added snap-old/" + to.vms[i].name}));
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].rule, "snap-old");
  EXPECT_EQ(c.findings[0].added, 1);
  // The one snapshot counts twice, among all snapshots and among the old ones.
  EXPECT_EQ(c.toFigures.snapshots, c.fromFigures.snapshots + 1);
  EXPECT_EQ(c.toFigures.snapshotsOld, c.fromFigures.snapshotsOld + 1);
}

}  // namespace
}  // namespace compare

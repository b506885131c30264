// The rules as the overview explains them: every rule has its texts, its
// figures filled in from the rule table, and the overview carries them.
#include "report/explain.h"

#include <gtest/gtest.h>

#include "report/build.h"

namespace report {
namespace {

// Each rule's id must lead to a text, and filling its threshold template with the rule's figures
// must leave no '{' behind, since a remaining brace is a placeholder that ruleThreshold did not
// replace. ASSERT_NE ends the test before a null text could be read.
TEST(Explain, EveryRuleHasItsTextsWithItsFigures) {
  for (const Rule& r : rules()) {
    const RuleText* t = ruleTextOf(r.id);
    ASSERT_NE(t, nullptr) << r.id;
    EXPECT_FALSE(t->why.empty() || t->threshold.empty() || t->fix.empty()) << r.id;
    std::string threshold = ruleThreshold(r, t->threshold);
    EXPECT_EQ(threshold.find('{'), std::string::npos) << r.id << ": " << threshold;
  }
  EXPECT_EQ(ruleTextOf("no-such-rule"), nullptr);
  struct expect {
    RuleID id;
    std::string heading;
    std::string threshold;
  };
  // The wording is spelled out in full, so changing a figure in the rule table also means changing
  // it here. kRules is indexed by RuleID, so the table has to keep the order of the enum.
  for (const expect& e : {
           expect{snapOld, "Snapshots older than 30 days", "A snapshot more than 30 days old."},
           expect{snapAging, "Snapshots 8\u201330 days old", "A snapshot 8 to 30 days old."},
           expect{memSwap, "VMs are swapping to disk", "Any memory of the VM swapped by the host."},
           expect{memOvercommit, "Clusters above 1.5 : 1 memory overcommit",
                  "Powered-on VM memory above 1.5 times the memory of the cluster's hosts."},
           expect{hwBehind, "VMs are 4+ hardware versions behind",
                  "4 or more hardware versions behind the newest its host supports."},
       }) {
    const Rule& r = kRules[e.id];
    EXPECT_EQ(ruleHeading(r), e.heading);
    EXPECT_EQ(ruleThreshold(r, ruleTextOf(r.id)->threshold), e.threshold);
  }
}

TEST(Explain, TheOverviewCarriesTheRulesAndEachLineItsRule) {
  inventory::Inventory inv;
  inventory::VM v;
  v.name = "web";
  v.powerState = "poweredOn";
  v.swappedMB = 1024;
  inv.vms = {v};
  std::string json = ToJSON(Build(inv, base::Time::fromCivil(2025, 6, 1, 12, 0, 0)).overview);
  EXPECT_NE(json.find(R"("view":"memory","rule":"mem-swap"})"), std::string::npos) << json;
  size_t at = json.find(R"("rules":[{"id":"snap-old","severity":"crit","view":"snapshots",)"
                        R"("title":"Snapshots older than 30 days","why":")");
  ASSERT_NE(at, std::string::npos) << json;
  // Counting starts at the rules array, and ++p moves past the start of each match so that find
  // goes on to the next. The count only fits while nothing after the array opens an object with an
  // id.
  size_t count = 0;
  for (size_t p = at; (p = json.find(R"({"id":")", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, std::size(kRules));
}

}  // namespace
}  // namespace report

// The PDF report's own logic: what names become before they are shaped,
// the paper a locale gets, the findings grouped by rule, and documents read
// back with poppler's pdftotext (growth only with a history, the generation
// time only where it belongs, the same bytes every time and from every
// thread).
#include "pro/pdf/pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "inventory/inventory.h"
#include "pro/pdf/content.h"
#include "pro/pdf/text.h"
#include "report/build.h"

namespace pro::pdf {
namespace {

// A fixed time rather than the clock: ages, dates and the expected texts below stay the same on
// each run.
const base::Time kNow = base::Time::fromCivil(2026, 3, 14, 9, 5, 0);
// Counts in steps of 24 hours. A negative number gives a time after kNow, which the growth test
// uses for a later scan.
base::Time daysAgo(int64_t n) { return kNow.add(-std::chrono::hours(24 * n)); }

// ---- text cleaning -----------------------------------------------------------

TEST(Clean, ShowsWhatIsSafeToShape) {
  // Each row gives the raw name, the limit and the cleaned text. A carriage return and a line
  // separator in a row give two spaces, as they are not merged. U+0085 counts as a line break and
  // becomes a space, while the control U+0090 becomes the replacement mark.
  struct Case {
    const char* name;
    // A std::string and not a C string, because one input has a zero byte inside. Its length of 10
    // is given by hand so that the text doesn't stop at that byte.
    std::string in;
    // The ellipsis comes on top of the limit: "abcdef" with 3 gives three letters and the mark.
    size_t max;
    std::string want;
  } cases[] = {
      {"plain", "esx01.example", 100, "esx01.example"},
      {"tab and line breaks become spaces", "a\tb\nc\r\u2028d", 100, "a b c  d"},
      {"other controls become the replacement mark", std::string("a\0b\x07\x1b[31m\x7f", 10) + "\u0085x", 100,
       "a\uFFFDb\uFFFD\uFFFD[31m\uFFFD x"},
      {"C1 controls", "a\u0090b", 100, "a\uFFFDb"},
      {"invalid UTF-8", "a\xff\xc3(b", 100, "a\uFFFD\uFFFD(b"},
      {"overrides and isolates are dropped", "\u202Eevil\u202C \u2066x\u2069", 100, "evil x"},
      {"right-to-left letters stay", "\u05e9\u05e8\u05ea", 100, "\u05e9\u05e8\u05ea"},
      {"emoji stay", "\U0001F525 \U0001F468\u200d\U0001F469", 100, "\U0001F525 \U0001F468\u200d\U0001F469"},
      {"two marks per letter", "e\u0301\u0302\u0303\u0304f\u0301", 100, "e\u0301\u0302f\u0301"},
      {"noncharacters", "a\uFFFFb\uFDD0", 100, "a\uFFFDb\uFFFD"},
      {"cut with an ellipsis", "abcdef", 3, "abc\u2026"},
      {"exactly the limit is not cut", "abc", 3, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in, c.max), c.want) << c.name;
}

TEST(Clean, LongNamesCostTheLimitNotTheirLength) {
  // Far over the limit, so the result shows that the length of the output depends on the limit and
  // not on the name.
  std::string name(10'000, 'W');
  std::string got = Clean(name, 600);
  EXPECT_EQ(got, std::string(600, 'W') + "\u2026");
}

// ---- paper -------------------------------------------------------------------

TEST(Paper, FromTheLocaleAndFromText) {
  // The region decides, not the language: es-MX gets letter and en_GB gets A4. Without a region,
  // as in "en", "C" or an empty locale, it is A4.
  struct Case {
    const char* locale;
    Paper want;
  } cases[] = {
      {"en_US.UTF-8", Paper::letter},
      {"en-US", Paper::letter},
      {"es-MX", Paper::letter},
      {"fr_CA.UTF-8@euro", Paper::letter},
      {"en_GB.UTF-8", Paper::a4},
      {"de-DE", Paper::a4},
      {"C", Paper::a4},
      {"POSIX", Paper::a4},
      {"", Paper::a4},
      {"en", Paper::a4},
  };
  for (const Case& c : cases) EXPECT_EQ(PaperForLocale(c.locale), c.want) << c.locale;
  EXPECT_EQ(ParsePaper("A4"), Paper::a4);
  EXPECT_EQ(ParsePaper("Letter"), Paper::letter);
  // An unknown paper gives no value instead of falling back to A4, so the caller can tell a wrong
  // choice from a valid one.
  EXPECT_EQ(ParsePaper("legal"), std::nullopt);
  EXPECT_EQ(ParsePaper(""), std::nullopt);
}

// ---- findings by rule --------------------------------------------------------

inventory::VM vm(std::string name) {
  // Powered on, with its tools running and current, so that the snapshot and the swapping added by
  // oldSnapshots are what stands out.
  inventory::VM v;
  v.name = std::move(name);
  v.powerState = "poweredOn";
  v.tools.runningStatus = "guestToolsRunning";
  v.tools.versionStatus = "guestToolsCurrent";
  return v;
}

// 25 VMs with one old snapshot each, and one of them swapping.
inventory::Inventory oldSnapshots() {
  inventory::Inventory inv;
  inv.schemaVersion = 1;
  inv.source.server = "vc.example";
  inv.source.collectedAt = kNow;
  for (int i = 1; i <= 25; ++i) {
    char name[16];
    // Two digits, so that order by name is also order by number: vm-02 comes before vm-10. The
    // test below counts on vm-01 to vm-20 being the first 20.
    std::snprintf(name, sizeof name, "vm-%02d", i);
    inventory::VM v = vm(name);
    // The age is taken from kNow, the same time the report is built for, so the snapshot is 45
    // days old on any day the test runs.
    v.snapshots.push_back({.name = "before", .created = daysAgo(45)});
    if (i == 3) v.swappedMB = 512;
    inv.vms.push_back(std::move(v));
  }
  return inv;
}

TEST(Risks, OneEntryPerRuleInTheAttentionListsOrder) {
  report::Report rep = report::Build(oldSnapshots(), kNow);
  std::vector<Risk> risks = Risks(rep, 20);
  // Entries match the attention list by position, so equal length has to be certain before the
  // loop below indexes both.
  ASSERT_EQ(risks.size(), rep.overview.attention.size());
  ASSERT_GE(risks.size(), 2u);
  for (size_t i = 0; i < risks.size(); ++i) EXPECT_EQ(risks[i].title, rep.overview.attention[i].title) << i;

  const Risk& snaps = risks[0];
  EXPECT_EQ(snaps.rule, "snap-old");
  EXPECT_EQ(snaps.severity, report::Tone::crit);
  // The full number, although just 20 of the 25 are listed as hits. A reader of the report can
  // work out from it how many are left out.
  EXPECT_EQ(snaps.count, 25);
  ASSERT_EQ(snaps.hits.size(), 20u);  // the first 20 and a count
  EXPECT_EQ(snaps.hits.front().object, "vm-01");
  EXPECT_EQ(snaps.hits.back().object, "vm-20");
  // All 25 findings suggest the same fix, and it is listed once.
  EXPECT_EQ(snaps.fixes, std::vector<std::string>{"Consolidate or delete the snapshot"});
  EXPECT_EQ(snaps.view, "snapshots");
  EXPECT_EQ(snaps.area, "Health & hygiene");

  const Risk& swap = risks[1];
  EXPECT_EQ(swap.rule, "mem-swap");
  EXPECT_EQ(swap.count, 1);
  // Reading by at() makes an empty list fail the test with an exception instead of reading past
  // the end.
  EXPECT_EQ(swap.hits.at(0).object, "vm-03");
  EXPECT_EQ(swap.area, "Compute");
}

TEST(Risks, AFindingAnEditionAddedWithoutARuleStillCounts) {
  report::Report rep = report::Build(oldSnapshots(), kNow);
  report::View* health = rep.mutableView("health");
  ASSERT_NE(health, nullptr);
  // Cells alone, with no rule set, as a row put into the health view after the report was built.
  report::Row extra;
  extra.cells = report::Cells({report::Cell{.text = "Warning", .tone = report::Tone::warn}, report::Cell{.text = "x"},
                               report::Cell{.text = "added"}, report::Cell{.text = "Look at it"}});
  health->rows.push_back(std::move(extra));
  std::vector<Risk> risks = Risks(rep, 20);
  // The attention list was made by Build before the row was added and doesn't know of it. Risks
  // reads the view as well, so it has one entry more, at the end.
  ASSERT_EQ(risks.size(), rep.overview.attention.size() + 1);
  const Risk& added = risks.back();
  EXPECT_EQ(added.rule, "");
  EXPECT_EQ(added.count, 1);
  // With no rule to take a title from, the count and the text of the row's last cell make one.
  EXPECT_EQ(added.title, "1 finding: Look at it");
}

// ---- documents ---------------------------------------------------------------

// The text of a document, page by page, as poppler reads it.
std::vector<std::string> pagesOf(const std::string& pdf) {
  char path[] = "/tmp/gf-pdf-test-XXXXXX";
  // Creates the file under a fresh name and opens it, so tests running side by side don't
  // overwrite each other's document.
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, pdf.data(), pdf.size()), static_cast<ssize_t>(pdf.size()));
  close(fd);
  std::string cmd = std::string("pdftotext -layout ") + path + " -";
  std::FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[65536];
  // If the program couldn't be started p is null, the loop is skipped and the check below reports
  // it.
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  // pclose waits for pdftotext and returns its status, so a missing program or an unreadable
  // document fails here and not later as an empty page list.
  EXPECT_TRUE(p && pclose(p) == 0) << "pdftotext failed";
  unlink(path);
  std::vector<std::string> pages;
  for (size_t at = 0;;) {
    // pdftotext ends each page with a form feed, so the pieces before one are the pages: "A\fB\f"
    // gives two. Text after the last one is not counted.
    size_t ff = text.find('\f', at);
    if (ff == std::string::npos) break;
    pages.push_back(text.substr(at, ff - at));
    at = ff + 1;
  }
  return pages;
}

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

std::string all(const std::vector<std::string>& pages) {
  std::string s;
  for (const std::string& p : pages) s += p;
  return s;
}

// Keeps a report together with the inventory it was built from, as Render takes both and they have
// to agree.
struct Built {
  inventory::Inventory inv;
  report::Report rep;
};

std::unique_ptr<Built> demoReport() {
  auto b = std::make_unique<Built>();
  b->inv = demo::Inventory(kNow);
  b->rep = report::Build(b->inv, kNow);
  return b;
}

// Sets the generation time and leaves the other options at their defaults, so no history is given.
Options at(base::Time t) {
  Options o;
  o.generatedAt = t;
  return o;
}

TEST(Render, TheSameBytesEveryTimeAndFromEveryThread) {
  auto b = demoReport();
  auto first = Render(b->rep, b->inv, at(kNow));
  ASSERT_TRUE(first) << first.error().message();
  auto again = Render(b->rep, b->inv, at(kNow));
  ASSERT_TRUE(again);
  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole PDFs. Any clock reading
  // or unstable order in Render would show here.
  EXPECT_TRUE(*first == *again);

  // Sized before the threads start and not changed after. Each thread writes to its own element,
  // so no lock is needed.
  std::vector<std::string> got(3);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all three before
    // their results are read.
    std::vector<std::jthread> threads;
    for (std::string& out : got)
      threads.emplace_back([&] {
        auto r = Render(b->rep, b->inv, at(kNow));
        // A failed Render leaves the string empty, which then differs from the first document and
        // fails the test.
        if (r) out = std::move(*r);
      });
  }
  for (const std::string& g : got) EXPECT_TRUE(g == *first);
}

TEST(Render, TheGenerationTimeIsOnTheCoverAndNowhereElse) {
  auto b = demoReport();
  auto one = Render(b->rep, b->inv, at(base::Time::fromCivil(2026, 3, 15, 8, 0, 0)));
  // The last argument is the offset from UTC in seconds: 7200 is two hours, which the cover shows
  // as +0200 beside the local time.
  auto two = Render(b->rep, b->inv, at(base::Time::fromCivil(2026, 4, 2, 17, 45, 0, 0, 7200)));
  ASSERT_TRUE(one && two);
  std::vector<std::string> a = pagesOf(*one), c = pagesOf(*two);
  // Without equal page counts the loop below would read past the shorter list.
  ASSERT_EQ(a.size(), c.size());
  ASSERT_GT(a.size(), 2u);
  EXPECT_TRUE(has(a[0], "2026-03-15 08:00 UTC"));
  EXPECT_TRUE(has(c[0], "2026-04-02 17:45 +0200"));
  // Starts at 1 to pass over the cover, the one page that may differ.
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i], c[i]) << "page " << i + 1;
}

// Hands back what it was given, whatever time is asked for. Leaving out scans that are not
// earlier, and putting them in order, is therefore up to Render.
class FakeHistory : public History {
 public:
  explicit FakeHistory(std::vector<Metrics> m) : m_(std::move(m)) {}
  std::vector<Metrics> Earlier(const inventory::Inventory& inv, base::Time) const override {
    asked = inv.source.server;
    return m_;
  }
  // Mutable because Earlier is const. It records the server asked for, so the test can see that
  // the inventory was passed on.
  mutable std::string asked;

 private:
  std::vector<Metrics> m_;
};

TEST(Render, GrowthOnlyWhenTheHistoryHasEarlierScans) {
  auto b = demoReport();
  Metrics now = MetricsOf(b->inv);
  // Up to 9 VMs are taken off below, and this makes sure that the count stays above zero.
  ASSERT_GT(now.vms, 10);
  // Makes an older state of the same estate: earlier(35, 4) is 35 days back with 4 VMs and 4 GiB
  // of used storage fewer.
  auto earlier = [&](int days, int64_t fewer) {
    Metrics m = now;
    m.at = daysAgo(days);
    m.vms -= fewer;
    m.storageUsedBytes -= fewer * (int64_t{1} << 30);
    return m;
  };

  FakeHistory none({});
  FakeHistory later({earlier(-3, 1)});  // after the scan: not earlier at all
  // Out of order on purpose: 95, 10 and 35 days. The scan of 10 days ago is too recent for either
  // comparison and must not be taken for the 30 day one.
  FakeHistory some({earlier(95, 9), earlier(10, 1), earlier(35, 4)});
  struct Case {
    const char* name;
    const History* history;
    bool growth;
  } cases[] = {{"no history", nullptr, false},
               {"no earlier scans", &none, false},
               {"only later scans", &later, false},
               {"earlier scans", &some, true}};
  for (const Case& c : cases) {
    Options o = at(kNow);
    o.history = c.history;
    auto doc = Render(b->rep, b->inv, o);
    ASSERT_TRUE(doc) << c.name;
    std::string text = all(pagesOf(*doc));
    // Checks both ways: the word must be missing from the whole document when there is nothing to
    // compare with, so no empty section is left behind.
    EXPECT_EQ(has(text, "Growth"), c.growth) << c.name;
    if (!c.growth) continue;
    EXPECT_EQ(some.asked, b->inv.source.server);
    // 30 days before is the scan of 35 days ago (4 VMs fewer), 90 days the
    // one of 95 (9 fewer).
    EXPECT_TRUE(has(text, "+4")) << text;
    EXPECT_TRUE(has(text, "+9"));
    EXPECT_TRUE(has(text, "Storage used, % of capacity, last 90 days"));
  }
}

TEST(Render, AnEmptyScanAndAMergedOne) {
  // No VMs, hosts, clusters or datastores: sums and shares have nothing to divide by, and the
  // document must still be made with a sentence in place of each table.
  inventory::Inventory empty;
  empty.schemaVersion = 1;
  empty.source.server = "empty.example";
  empty.source.collectedAt = kNow;
  report::Report rep = report::Build(empty, kNow);
  auto doc = Render(rep, empty, at(kNow));
  ASSERT_TRUE(doc) << doc.error().message();
  std::string text = all(pagesOf(*doc));
  for (const char* want : {"No findings. Everything Glimmerfold checks looks healthy.", "No clusters in this scan.",
                           "No ESXi hosts in this scan.", "No datastores in this scan."})
    EXPECT_TRUE(has(text, want)) << want;

  inventory::Inventory merged = oldSnapshots();
  // Two copies of the single source, then renamed. The source itself keeps the name vc.example, so
  // the names on the cover have to come from the list.
  merged.sources = {merged.source, merged.source};
  merged.sources[0].server = "vc-east.example";
  merged.sources[1].server = "vc-west.example";
  rep = report::Build(merged, kNow);
  doc = Render(rep, merged, at(kNow));
  ASSERT_TRUE(doc);
  std::vector<std::string> pages = pagesOf(*doc);
  // The cover is read by index below, so an empty page list has to stop the test here.
  ASSERT_FALSE(pages.empty());
  for (const char* want : {"2 vCenter servers", "vc-east.example", "vc-west.example"})
    EXPECT_TRUE(has(pages[0], want)) << want;
}

}  // namespace
}  // namespace pro::pdf

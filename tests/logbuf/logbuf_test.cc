/*
 * Checks how the log buffer numbers, keeps and pages its entries, and how their text is shortened
 * and rendered. A buffer is filled with add and read with Since, which takes the last number
 * already seen and a page size, and returns newer entries plus the number to pass next time. The
 * handler test joins the parts: a logger call becomes a formatted, cut entry in the buffer and
 * also travels on to a second handler.
 */
#include "logbuf/logbuf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using logbuf::Buffer;
using logbuf::Entry;

Entry entry(std::string msg) {
  Entry e;
  e.msg = std::move(msg);
  return e;
}

// A handler that records what reaches it, at a chosen level.
class Recorder : public base::Handler {
 public:
  explicit Recorder(int min) : min_(min) {}
  bool enabled(int lvl) const override { return lvl >= min_; }
  // The level is not checked here, so a record below min_ stays out only if the caller asks
  // enabled first.
  void handle(const base::Record& r) override { got.push_back(r.message); }
  std::vector<std::string> got;

 private:
  int min_;
};

TEST(Buffer, FirstRecordIsNumberOne) {
  Buffer b;
  b.add(entry("a"));
  // Numbers start at 1, which leaves 0 free to ask for the buffer from its beginning.
  auto p = b.Since(0, 1000);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].seq, 1u);
  EXPECT_EQ(p.last, 1u);
  p = b.Since(1, 1000);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.last, 1u);
}

TEST(Buffer, EmptyAnswersAfter) {
  Buffer b;
  auto p = b.Since(0, 1000);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.last, 0u);
}

TEST(Buffer, DropsOldestOnceFull) {
  Buffer b;
  for (size_t i = 0; i < logbuf::kCapacity + 3; ++i) b.add(entry("m"));
  // Numbers 1 to 3 have been pushed out, so the page of 1000 runs from 4 to 1003.
  auto p = b.Since(0, 1000);
  ASSERT_EQ(p.entries.size(), 1000u);
  EXPECT_EQ(p.entries.front().seq, 4u);
  EXPECT_EQ(p.last, 1003u);
  // Resuming after 1003 leaves kCapacity + 3 - 1003 entries. kCapacity has to stay above 1000, or
  // back() would be called on an empty vector.
  p = b.Since(p.last, 100000);
  ASSERT_EQ(p.entries.size(), logbuf::kCapacity - 1000);
  EXPECT_EQ(p.entries.back().seq, logbuf::kCapacity + 3);
  for (size_t i = 1; i < p.entries.size(); ++i) EXPECT_EQ(p.entries[i].seq, p.entries[i - 1].seq + 1);
}

TEST(Buffer, AfterBeyondNewest) {
  Buffer b;
  for (int i = 0; i < 20; ++i) b.add(entry("m"));
  // A position past the newest entry comes back unchanged instead of falling to 20.
  auto p = b.Since(9000, 1000);
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.last, 9000u);
}

TEST(Attrs, QuotingAndGroups) {
  struct Case {
    std::vector<base::Attr> attrs;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({{{"path", "a b"}}, "path=\"a b\""});
  cases.push_back({{{"path", ""}}, "path=\"\""});
  cases.push_back({{{"k", "x=y"}}, "k=\"x=y\""});
  cases.push_back({{{"k", "say \"hi\""}}, "k=\"say \\\"hi\\\"\""});
  cases.push_back({{{"k", "a\tb"}, {"n", 42}}, "k=\"a\\tb\" n=42"});
  cases.push_back({{{"ok", true}, {"took", std::chrono::milliseconds(1500)}}, "ok=true took=1.5s"});
  // An attribute with neither key nor value disappears, while the empty path above keeps its key.
  cases.push_back({{{"", ""}, {"x", "1"}}, "x=1"});
  cases.push_back({{{"g", base::Group{{"a", 1}, {"b", "two words"}}}}, "g.a=1 g.b=\"two words\""});
  cases.push_back({{{"err", base::Error("boom")}}, "err=boom"});
  for (const auto& c : cases) EXPECT_EQ(logbuf::formatAttrs(c.attrs), c.want);
}

TEST(Cut, LongTexts) {
  EXPECT_EQ(logbuf::cut(std::string(2000, 'x')), std::string(2000, 'x'));
  EXPECT_EQ(logbuf::cut(std::string(3000, 'x')), std::string(2000, 'x') + "…");
  // A two-byte character straddling the cut is dropped whole.
  std::string s = std::string(1999, 'x') + "é" + "tail";
  EXPECT_EQ(logbuf::cut(s), std::string(1999, 'x') + "…");
  // A long value is cut before it is quoted; the whole line is cut again.
  std::string v(2500, 'y');
  auto line = logbuf::formatAttrs({{"v", v}});
  // The value first shrinks to 2000 letters plus an ellipsis. With "v=" in front the line is too
  // long again, so 1998 letters remain and the second ellipsis replaces the first.
  EXPECT_EQ(line, "v=" + std::string(1998, 'y') + "…");
}

TEST(Handler, StoresEverythingPassesOnByLevel) {
  auto buf = std::make_shared<Buffer>();
  auto next = std::make_shared<Recorder>(base::level::Info);
  base::Logger log(std::make_shared<logbuf::Handler>(buf, next));
  log.debug("quiet", {{"path", "a b"}});
  log.info("loud");
  log.log(base::level::Info + 2, "between");
  log.info(std::string(3000, 'm'));
  auto p = buf->Since(0, 10);
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(p.entries[0].level, "DEBUG");
  EXPECT_EQ(p.entries[0].msg, "quiet");
  EXPECT_EQ(p.entries[0].attrs, "path=\"a b\"");
  EXPECT_EQ(p.entries[1].level, "INFO");
  EXPECT_EQ(p.entries[2].level, "INFO+2");
  EXPECT_EQ(p.entries[3].msg, std::string(2000, 'm') + "…");
  // Cutting applies to the stored copy; the next handler gets the 3000 letters whole.
  EXPECT_EQ(next->got, (std::vector<std::string>{"loud", "between", std::string(3000, 'm')}));
}

TEST(Handler, JSONForm) {
  Entry e;
  e.seq = 7;
  e.time = base::Time::fromUnix(1767225600, 500000000);
  e.level = "WARN";
  e.msg = "a <b>";
  e.attrs = "k=v";
  std::string out;
  logbuf::appendJSON(out, e);
  EXPECT_EQ(out,
            "{\"seq\":7,\"time\":\"2026-01-01T00:00:00.5Z\",\"level\":\"WARN\",\"msg\":\"a \\u003cb\\u003e\","
            "\"attrs\":\"k=v\"}");
}

TEST(Buffer, ConcurrentWritersAndReader) {
  Buffer b;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) b.add(entry("m"));
    });
  uint64_t last = 0, seen = 0;
  for (int i = 0; i < 200; ++i) {
    auto p = b.Since(last, 1000);
    for (auto& e : p.entries) EXPECT_GT(e.seq, last);
    seen += p.entries.size();
    last = p.last;
  }
  for (auto& t : ts) t.join();
  // Read after the joins, since the exact count and the final number 4 * 3000 = 12000 hold once
  // the writers are done.
  auto p = b.Since(0, 100000);
  EXPECT_EQ(p.entries.size(), logbuf::kCapacity);
  EXPECT_EQ(p.entries.back().seq, 12000u);
  (void)seen;
}

}  // namespace

/*
 * Checks how log levels are named, how one record becomes a line of text, and how a logger filters
 * by level. The first two tests call plain functions on fixed input; the last one sends messages
 * through a Logger into a Capture handler, which stores the records it is given.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Log, LevelNames) {
  EXPECT_EQ(base::levelName(base::level::Debug), "DEBUG");
  EXPECT_EQ(base::levelName(base::level::Info), "INFO");
  EXPECT_EQ(base::levelName(base::level::Info + 2), "INFO+2");
  EXPECT_EQ(base::levelName(base::level::Warn), "WARN");
  EXPECT_EQ(base::levelName(base::level::Error + 1), "ERROR+1");
  // A level under Debug is named from Debug with a negative offset: Debug is -4, so -6 gives
  // DEBUG-2.
  EXPECT_EQ(base::levelName(-6), "DEBUG-2");
}

TEST(Log, TextLine) {
  base::Record r;
  r.time = base::Time::fromCivil(2026, 1, 2, 15, 4, 5, 123456789);
  r.level = base::level::Warn;
  r.message = "could not open a browser; open the link above yourself";
  r.attrs = {{"err", base::Error("start xdg-open: no such file")},
             {"took", 1500ms},
             {"status", 404},
             {"ok", true},
             {"empty", ""},
             {"path", "/api/state"}};
  // The fraction is cut to milliseconds, so .123456789 prints as .123. Values with spaces and the
  // empty one are quoted.
  EXPECT_EQ(base::TextHandler::format(r),
            "time=2026-01-02T15:04:05.123Z level=WARN msg=\"could not open a browser; open the link above "
            "yourself\" err=\"start xdg-open: no such file\" took=1.5s status=404 ok=true empty=\"\" "
            "path=/api/state");
}

struct Capture : base::Handler {
  int min;
  std::vector<base::Record> got;
  explicit Capture(int m) : min(m) {}
  bool enabled(int l) const override { return l >= min; }
  void handle(const base::Record& r) override { got.push_back(r); }
};

TEST(Log, LoggerHonoursLevel) {
  auto h = std::make_shared<Capture>(base::level::Info);
  base::Logger log(h);
  log.debug("hidden");
  log.info("shown", {{"vms", 45}});
  ASSERT_EQ(h->got.size(), 1u);
  EXPECT_EQ(h->got[0].message, "shown");
  base::Logger none;
  // A Logger without a handler must accept the call and drop it.
  none.error("nothing happens");
}

}  // namespace

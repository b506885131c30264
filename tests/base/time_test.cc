/*
 * Pins down the time type: its zero value, RFC 3339 text in both directions, calendar fields,
 * arithmetic and duration text. Formatting and parsing are tested against fixed strings and then
 * against each other, so a change to one side alone shows up.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Time, ZeroValue) {
  base::Time z;
  EXPECT_TRUE(z.isZero());
  EXPECT_EQ(base::formatRFC3339(z), "0001-01-01T00:00:00Z");
  auto back = base::parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isZero());
}

TEST(Time, FormatTrimsFraction) {
  struct Case {
    base::Time t;
    const char* want;
  } cases[] = {
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26), "2026-03-14T15:09:26Z"},
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26, 500000000), "2026-03-14T15:09:26.5Z"},
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26, 123456789), "2026-03-14T15:09:26.123456789Z"},
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26, 1000), "2026-03-14T15:09:26.000001Z"},
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26, 0, 2 * 3600), "2026-03-14T15:09:26+02:00"},
      {base::Time::fromCivil(2026, 3, 14, 15, 9, 26, 0, -(5 * 3600 + 30 * 60)), "2026-03-14T15:09:26-05:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatRFC3339(c.t), c.want);
}

TEST(Time, ParseRoundTripKeepsOffset) {
  for (const char* s : {"2024-02-29T23:59:59.999999999Z", "1999-12-31T00:00:00+01:00", "2030-01-01T12:00:00.1-08:00"}) {
    auto t = base::parseRFC3339(s);
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(base::formatRFC3339(*t), s);
  }
  // Both strings name the same instant, since 01:00 at +01:00 is midnight UTC. Equality compares
  // the instant, while identical also tells the offsets apart.
  auto a = base::parseRFC3339("2026-01-01T01:00:00+01:00");
  auto b = base::parseRFC3339("2026-01-01T00:00:00Z");
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->identical(*b));
}

TEST(Time, ParseRefusesMalformed) {
  // Near misses matter most here: 2023 has no 29 February, hour 24 is refused, a fraction needs
  // one to nine digits, and the offset needs its colon.
  for (const char* s : {"", "2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                        "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00.1234567891Z",
                        "2026-01-01T00:00:00+0100", "2026-01-01T00:00:00Zjunk", "20x6-01-01T00:00:00Z"})
    EXPECT_FALSE(base::parseRFC3339(s)) << s;
}

TEST(Time, CivilAndArithmetic) {
  auto t = base::Time::fromCivil(2026, 12, 22, 16, 27, 33);
  auto c = t.civil();
  EXPECT_EQ(c.weekday, 2);  // a Tuesday
  // Days count from 1: 22 December is nine days before day 365.
  EXPECT_EQ(c.yearDay, 356);
  auto later = t.add(36h);
  EXPECT_EQ(later.sub(t), 36h);
  // 16:27 on the 22nd plus 36 hours is 04:27 on the 24th.
  EXPECT_EQ(later.civil().day, 24);
  EXPECT_EQ(base::Time::fromUnixNano(1500).unixNano(), 1500);
  // One nanosecond before the epoch must borrow from the seconds and land in 1969.
  EXPECT_EQ(base::Time::fromUnix(0, -1).civil().year, 1969);
}

TEST(Time, DurationText) {
  struct Case {
    base::Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},      {1500ms, "1.5s"}, {123s, "2m3s"},
      {150ms, "150ms"}, {1h, "1h0m0s"},   {1500ns, "1.5\xC2\xB5s"},
      {999ns, "999ns"}, {-2s, "-2s"},     {90min + 1ms, "1h30m0.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatDuration(c.d), c.want);
}

}  // namespace

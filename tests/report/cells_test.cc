/*
 * Checks how figures become the cells a report shows, from the plain formatting functions up to
 * whole list sections. A Cell carries a text and a tone, and where hasNum is set also a number
 * with its unit. A value that is missing shows as a dash, while a real zero stays a zero. Rounding
 * differs by purpose: sizes and plain figures round ties to even, wholePct rounds halves away from
 * zero, free shares round down and provisioned shares round up. The case tables sit close to the
 * limits where a text or tone changes, so a shifted limit fails a case.
 */
#include "report/cells.h"

#include <gtest/gtest.h>

#include <cmath>

namespace report {
namespace {

constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t TiB = int64_t{1} << 40;

// The unit is chosen before rounding, so 1048575 bytes stay in KiB and read "1024 KiB", not "1
// MiB". TiB is the largest unit, which is why 5 * 2^50 reads "5120 TiB". Zero and negative sizes
// both read "0 B".
TEST(FormatTest, Bytes) {
  struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024 KiB"},
      {1048576, "1 MiB"},
      {10 * GiB, "10 GiB"},
      {3 * GiB / 2, "1.5 GiB"},
      {2 * GiB, "2 GiB"},
      {TiB - 1, "1024 GiB"},
      {3 * TiB / 2, "1.5 TiB"},
      {5 * (int64_t{1} << 50), "5120 TiB"},
      // Exact halves round to even, in tenths below 10 and in units above.
      {5 * GiB / 4, "1.2 GiB"},
      {5 * GiB / 4 + 1, "1.3 GiB"},
      {7 * GiB / 4, "1.8 GiB"},
      {21 * GiB / 2, "10 GiB"},
      {23 * GiB / 2, "12 GiB"},
      {10 * GiB - 1, "10 GiB"},
      {INT64_MAX, "8388608 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtBytes(c.in), c.want) << c.in;
  // 1228 / 1024 is about 1.199, which gives 1.2 in tenths.
  EXPECT_EQ(fmtMB(1228), "1.2 GiB");
  EXPECT_EQ(fmtMB(0), "0 B");
  EXPECT_EQ(fmtMB(INT64_MAX), "8388608 TiB");  // saturates instead of overflowing
}

TEST(FormatTest, Numbers) {
  EXPECT_EQ(fmtMHz(9999), "9999 MHz");
  // The change to GHz comes at 10000 MHz and divides by 1000, not by 1024 as for sizes.
  EXPECT_EQ(fmtMHz(10000), "10 GHz");
  EXPECT_EQ(fmtMHz(24000), "24 GHz");
  // Here -1 stands for no limit, while 0 is a real limit and must be shown as one.
  EXPECT_EQ(fmtLimitMHz(-1), "Unlimited");
  EXPECT_EQ(fmtLimitMHz(0), "0 MHz");
  EXPECT_EQ(fmtLimitMB(-1), "Unlimited");
  EXPECT_EQ(fmtDays(1), "1 day");
  EXPECT_EQ(fmtDays(0), "0 days");
  // 9.96 rounds to 10.0 and the ".0" is dropped.
  EXPECT_EQ(trimFloat(9.96), "10");
  EXPECT_EQ(trimFloat(9.94), "9.9");
  EXPECT_EQ(trimFloat(2.0), "2");
  EXPECT_EQ(trimFloat(12.5), "12");  // whole numbers from 10 up, ties to even
  // One decimal of the binary value: 0.25 is a tie, 0.35 lies below and 0.05 above its half.
  EXPECT_EQ(trimFloat(0.25), "0.2");
  EXPECT_EQ(trimFloat(0.35), "0.3");
  EXPECT_EQ(trimFloat(0.05), "0.1");
  EXPECT_EQ(ratio(5, 2), "2.5 : 1");
  // Unlike trimFloat, a ratio keeps its decimal even when it is zero.
  EXPECT_EQ(ratio(4, 2), "2.0 : 1");
  // Nothing can be divided by zero, so a ratio shows a dash, while pctString further down gives
  // "0%" for the same case.
  EXPECT_EQ(ratio(1, 0), "\u2014");
  EXPECT_EQ(pctText(12.0), "12%");
  EXPECT_EQ(pctText(12.5), "12.5%");
  EXPECT_EQ(pctString(1, 3), "33%");
  EXPECT_EQ(pctString(5, 0), "0%");
  EXPECT_EQ(pctString(1, 8), "12%");  // 12.5 ties to even
  EXPECT_EQ(plural(0, "datastore", "datastores"), "0 datastores");
  EXPECT_EQ(plural(1, "datastore", "datastores"), "1 datastore");
  EXPECT_EQ(plural(2, "VM is", "VMs are"), "2 VMs are");
  EXPECT_EQ(joinOr(std::vector<std::string>{}), "\u2014");
  EXPECT_EQ(joinOr(std::vector<std::string>{"a", "b"}), "a, b");
  EXPECT_EQ(joinOr(inventory::List<inventory::Str>{"a", "b"}), "a, b");
  // 99.5 reaches 100 by rounding, while 250 is held to the upper limit of 100.
  EXPECT_EQ(wholePct(99.5), 100);
  EXPECT_EQ(wholePct(250), 100);
  EXPECT_EQ(wholePct(0.49), 0);
  EXPECT_EQ(wholePct(2.5), 3);  // halves away from zero
  // The exact share is 9.9999%. Rounding down keeps it at 9.9, so it never looks as if it had
  // reached 10%.
  EXPECT_DOUBLE_EQ(freePct(99999, 1000000), 9.9);
  EXPECT_EQ(freePct(1, 0), 0);
}

TEST(FormatTest, SharesAreExactTenths) {
  // Every whole tenth reads as itself, at byte and at GiB scale: 29 of 100
  // free is 29%, not 28.9%, and 1100 of 1000 provisioned is 110%, not 110.1%.
  for (int64_t k = -20; k <= 2000; ++k) {
    // k counts tenths of a percent: for k = 290 the expected text is that of 29.0, "29%". The
    // range runs from -2% to 200%, so it covers negative shares and those above the whole.
    std::string want = pctText(static_cast<double>(k) / 10);
    EXPECT_EQ(pctText(freePct(k, 1000)), want) << k;
    EXPECT_EQ(pctText(freePct(k * GiB, 1000 * GiB)), want) << k;
    EXPECT_EQ(pctText(provisionedPct(k, 1000)), want) << k;
    EXPECT_EQ(pctText(provisionedPct(k * GiB, 1000 * GiB)), want) << k;
  }
  EXPECT_EQ(pctText(freePct(29, 100)), "29%");
  // Between two tenths: free rounds down, provisioned up, negatives too.
  EXPECT_EQ(pctText(freePct(10001, 100000)), "10%");
  // 10001 of 10000 is 100.01%, and rounding up makes the small excess visible as 100.1%.
  EXPECT_EQ(pctText(provisionedPct(10001, 10000)), "100.1%");
  // The exact value is -0.41%. Down means away from zero here, giving -0.5, and up means towards
  // zero, giving -0.4 on the next line.
  EXPECT_EQ(pctText(freePct(-41, 10000)), "-0.5%");
  EXPECT_EQ(pctText(provisionedPct(-41, 10000)), "-0.4%");
  EXPECT_EQ(provisionedPct(5, 0), 0);
  // No overflow at the ends of the range.
  EXPECT_EQ(pctText(freePct(INT64_MAX, INT64_MAX)), "100%");
  // The exact share lies a hair below -100%, so rounding up lands on -100%.
  EXPECT_EQ(pctText(provisionedPct(INT64_MIN, INT64_MAX)), "-100%");
}

TEST(FormatTest, ClipRunes) {
  std::string s200(200, 'x');
  EXPECT_EQ(clipRunes(s200, 200), s200);
  // This makes 201 characters in 202 bytes: the limit counts characters, and a two-byte one must
  // not be cut in half.
  std::string s201 = "\u00e9" + std::string(200, 'x');  // multi-byte first character
  std::string got = clipRunes(s201, 200);
  // The ellipsis counts towards the limit: 1 + 198 + 1 = 200 characters.
  EXPECT_EQ(got, "\u00e9" + std::string(198, 'x') + "\u2026");
  EXPECT_EQ(clipRunes("short", 200), "short");
}

TEST(FormatTest, Times) {
  // 29 February 2024, 23:30 at UTC+2.
  base::Time t = base::Time::fromCivil(2024, 2, 29, 23, 30, 0, 0, 7200);
  // The date is that of the time's own offset. The same moment in UTC is two hours earlier, as the
  // third check shows.
  EXPECT_EQ(fmtDate(t), "2024-02-29");
  EXPECT_EQ(fmtTime(t), "2024-02-29 23:30 +0200");
  EXPECT_EQ(fmtTime(t.utc()), "2024-02-29 21:30 UTC");
  EXPECT_EQ(fmtTime(base::Time::fromCivil(2025, 3, 14, 9, 5, 0, 0, -(5 * 3600 + 1800))), "2025-03-14 09:05 -0530");
  EXPECT_EQ(fmtTime(base::Time()), "\u2014");
  EXPECT_EQ(fmtDate(base::Time()), "\u2014");

  Cell c = dateCell(t);
  EXPECT_EQ(c.text, "2024-02-29");
  ASSERT_TRUE(c.hasNum);
  // The number is the moment in Unix seconds, whatever the offset, and the offset is carried
  // separately in the cell.
  EXPECT_EQ(c.num, static_cast<double>(t.unix()));
  EXPECT_EQ(c.unit, UnitDate);
  EXPECT_EQ(c.offset, 7200);
  Cell z = dateCell(base::Time());
  EXPECT_EQ(z.text, "\u2014");
  EXPECT_FALSE(z.hasNum);
  EXPECT_EQ(z.unit, UnitNone);
  EXPECT_EQ(z.offset, 0);
}

TEST(FormatTest, Days) {
  base::Time now = base::Time::fromUnix(1'700'000'000);
  // Gives the time d days before now. Fractions are allowed, and a negative d gives a time in the
  // future.
  auto ago = [&](double d) {
    return now.add(-std::chrono::duration_cast<base::Duration>(std::chrono::duration<double, std::ratio<86400>>(d)));
  };
  EXPECT_EQ(days(now, ago(1)), 1);
  // Only completed days count, so 1.99 is cut to 1 and not rounded to 2.
  EXPECT_EQ(days(now, ago(1.99)), 1);
  EXPECT_EQ(days(now, base::Time()), 0);
  // A time in the future gives 0 days, never a negative age.
  EXPECT_EQ(days(now, now.add(std::chrono::hours(5))), 0);

  // Snapshots of up to 7 days are fine, 8 to 30 days warn and 31 days are critical. The age of -3
  // lies in the future and reads "0 days".
  struct {
    double age;
    const char* text;
    Tone tone;
  } snaps[] = {
      {7, "7 days", Tone::ok},     {8, "8 days", Tone::warn}, {30, "30 days", Tone::warn},
      {31, "31 days", Tone::crit}, {1, "1 day", Tone::ok},    {-3, "0 days", Tone::ok},
  };
  for (const auto& s : snaps) {
    Cell c = snapAgeCell(now, ago(s.age));
    EXPECT_EQ(c.text, s.text) << s.age;
    EXPECT_EQ(c.tone, s.tone) << s.age;
    EXPECT_EQ(c.unit, UnitDays);
  }
}

TEST(CellTest, EmptyTextsBecomeDashes) {
  EXPECT_EQ(txt("").text, "\u2014");
  EXPECT_EQ(toned("", Tone::warn).text, "\u2014");
  EXPECT_EQ(measure("", 0, UnitCount).text, "\u2014");
  // Zero is a value and not a missing one, so it keeps its text and its number.
  Cell n = intCell(0);
  EXPECT_EQ(n.text, "0");
  EXPECT_TRUE(n.hasNum);
  EXPECT_EQ(n.unit, UnitCount);
  Cell k = num("vmx-19", 19);
  EXPECT_EQ(k.unit, UnitNone);
  EXPECT_TRUE(k.hasNum);
  EXPECT_EQ(mbCell(2048).num, 2048);  // MB figure, not bytes
  EXPECT_EQ(mbCell(2048).text, "2 GiB");
  Cell r = ratioCell(1, 0);
  // Without a divisor there is no ratio, so the cell has neither number nor unit.
  EXPECT_EQ(r.text, "\u2014");
  EXPECT_FALSE(r.hasNum);
  EXPECT_EQ(r.unit, UnitNone);
  Cell q = ratioCell(9, 2);
  EXPECT_EQ(q.text, "4.5 : 1");
  EXPECT_EQ(q.num, 4.5);
  EXPECT_EQ(q.unit, UnitRatio);
}

TEST(CellTest, FreePct) {
  struct {
    int64_t free, cap;
    const char* text;
    Tone tone;
    bool hasNum;
  } cases[] = {
      {0, 0, "Unknown", Tone::muted, false}, {49, 1000, "4.9%", Tone::crit, true},
      {50, 1000, "5%", Tone::warn, true},    {99999, 1000000, "9.9%", Tone::warn, true},
      {100, 1000, "10%", Tone::ok, true},
  };
  for (const auto& c : cases) {
    // The last two arguments are the limits: below 5% is critical, below 10% warns. The limits
    // themselves belong to the better side, so exactly 5% warns and exactly 10% is fine. With a
    // capacity of 0 there is no share, so the text is "Unknown" and no number is set.
    Cell got = freePctCell(c.free, c.cap, 5, 10);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.tone, c.tone) << c.text;
    EXPECT_EQ(got.hasNum, c.hasNum) << c.text;
    if (c.hasNum) {
      EXPECT_EQ(got.unit, UnitPercent);
    }
  }
}

// Anything below 10000 Mb/s warns, and from there on there is no tone. A speed of 0 means that the
// link is down: this is critical and has no number.
TEST(CellTest, NICSpeed) {
  struct {
    int64_t speed;
    const char* text;
    Tone tone;
  } cases[] = {
      {0, "Link down", Tone::crit},   {100, "100 Mb/s", Tone::warn},  {1000, "1 Gb/s", Tone::warn},
      {2500, "2.5 Gb/s", Tone::warn}, {10000, "10 Gb/s", Tone::none}, {25000, "25 Gb/s", Tone::none},
  };
  for (const auto& c : cases) {
    inventory::HostNIC nic;
    nic.speedMbps = c.speed;
    Cell got = nicSpeedCell(nic);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.tone, c.tone) << c.text;
    EXPECT_EQ(got.hasNum, c.speed != 0);
    if (c.speed) {
      EXPECT_EQ(got.unit, UnitMbps);
    }
  }
}

// A dead path outranks the active ones: with 3 of 4 active, 1 dead is still critical. No active
// path is critical as well, even when none is dead.
TEST(CellTest, PathStatePowerAndFlags) {
  struct {
    int64_t paths, active, dead;
    const char* text;
    Tone tone;
  } paths[] = {
      {4, 3, 1, "1 dead path", Tone::crit},
      {4, 2, 2, "2 dead paths", Tone::crit},
      {4, 2, 0, "2 of 4 active", Tone::ok},
      {4, 0, 0, "No active path", Tone::crit},
  };
  for (const auto& p : paths) {
    inventory::Multipath mp;
    mp.paths = p.paths;
    mp.active = p.active;
    mp.dead = p.dead;
    Cell c = pathStateCell(mp);
    EXPECT_EQ(c.text, p.text);
    EXPECT_EQ(c.tone, p.tone);
    EXPECT_FALSE(c.hasNum);
  }

  // The template flag outranks the power state. A state that is not known is shown as it stands,
  // and an empty one as a dash.
  struct {
    const char* state;
    bool tpl;
    const char* text;
    Tone tone;
  } power[] = {
      {"poweredOn", false, "On", Tone::ok},      {"poweredOn", true, "Template", Tone::muted},
      {"poweredOff", false, "Off", Tone::muted}, {"suspended", false, "Suspended", Tone::muted},
      {"", false, "\u2014", Tone::muted},        {"weird", false, "weird", Tone::muted},
  };
  for (const auto& p : power) {
    Cell c = powerCell(p.state, p.tpl);
    EXPECT_EQ(c.text, p.text);
    EXPECT_EQ(c.tone, p.tone) << p.state;
  }

  EXPECT_EQ(connectedCell(true).tone, Tone::ok);
  EXPECT_EQ(connectedCell(false).text, "No");
  EXPECT_EQ(connectedCell(false).tone, Tone::muted);
  // Connected media are something to look at, so the tone is a warning here, where connectedCell
  // gives ok.
  EXPECT_EQ(mediaConnectedCell(true).tone, Tone::warn);
  EXPECT_EQ(mediaConnectedCell(false).tone, Tone::muted);
}

TEST(CellTest, SocketsAndClusterName) {
  inventory::VM vm;
  vm.vcpu = 8;
  vm.coresPerSocket = 0;
  // With 0 cores per socket each CPU counts as a socket of its own, which also avoids a division
  // by zero.
  EXPECT_EQ(sockets(vm), "8");
  vm.vcpu = 2;
  vm.coresPerSocket = 4;
  // 2 CPUs do not fill a socket of 4 cores, but the result is at least 1.
  EXPECT_EQ(sockets(vm), "1");
  vm.vcpu = 16;
  vm.coresPerSocket = 8;
  EXPECT_EQ(sockets(vm), "2");

  inventory::Host h;
  EXPECT_EQ(clusterName(h), "Standalone");
  h.cluster = "Prod";
  EXPECT_EQ(clusterName(h), "Prod");
}

TEST(SectionTest, FieldsAndLists) {
  auto fs = fields({{"A", "x"}, {"B", ""}});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[1].label, "B");
  EXPECT_EQ(fs[1].value, "\u2014");

  // Parts with a count of 0 are dropped whatever their tone, so only "b" is left.
  auto parts = nonEmpty({{"a", 0, Tone::ok}, {"b", 2, Tone::warn}, {"c", 0, Tone::crit}});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].label, "b");

  DetailFunc d = fixed({Section{"S", {}, {}, {}, ""}});
  // The function is called twice here: it must give the whole section each time and not hand it
  // out only once.
  EXPECT_EQ(d().size(), 1u);
  EXPECT_EQ(d()[0].title, "S");

  inventory::VM vm;
  vm.name = "a";
  vm.powerState = "poweredOn";
  vm.provisionedBytes = 2 * GiB;
  Section v = vmListSection("VMs", {&vm}, "No VMs");
  EXPECT_EQ(v.columns, (std::vector<std::string>{"VM", "Power", "Host", "Provisioned"}));
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0][1].text, "On");
  EXPECT_EQ(v.rows[0][2].text, "\u2014");
  EXPECT_EQ(v.rows[0][3].text, "2 GiB");
  EXPECT_EQ(v.empty, "No VMs");

  inventory::Host h;
  h.name = "esx1";
  h.cpuCores = 10;
  h.cpuMHz = 1000;
  h.cpuUsageMHz = 2500;
  h.memoryBytes = 4 * GiB;
  h.memUsageMB = 1024;
  h.connectionState = "connected";
  inventory::Host m = h;
  m.inMaintenance = true;
  Section hs = hostListSection({&h, &m});
  EXPECT_EQ(hs.title, "Hosts");
  EXPECT_EQ(hs.empty, "No hosts");
  // The usage is measured against all cores together: 2500 of 10 * 1000 MHz is 25%.
  EXPECT_EQ(hs.rows[0][2].text, "25%");
  EXPECT_EQ(hs.rows[0][2].num, 25);
  EXPECT_EQ(hs.rows[0][2].unit, UnitPercent);
  // Usage is in MB and the size in bytes: 1024 MB of 4 GiB, or 4096 MB, is 25%.
  EXPECT_EQ(hs.rows[0][3].text, "25%");
  EXPECT_EQ(hs.rows[0][4].text, "connected");
  // This host is connected too, but maintenance takes the place of the connection state.
  EXPECT_EQ(hs.rows[1][4].text, "maintenance");
}

}  // namespace
}  // namespace report

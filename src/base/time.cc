/*
 * Converts between instants, calendar fields and RFC 3339 text, and prints durations. A Time is
 * whole seconds since 1970-01-01 UTC, a nanosecond part and a zone offset; the offset affects the
 * fields shown, not the instant. Formatting goes through civil() and civilFromDays, while parsing
 * checks the fields and returns through Time::fromCivil and daysFromCivil. fromUnix brings the
 * nanoseconds into 0..999999999, also before 1970, and the printed fraction relies on that.
 */
#include "base/time.h"

#include <cstdio>
#include <limits>

namespace base {

// Returns days since 1970-01-01. Years are counted from March, so a leap day comes last in its
// year and does not shift the months after it; January and February belong to the year before.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and yoe 399, keeping yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March = 0: April gives
  // 155 / 5 = 31, May 308 / 5 = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same eras and March-based years.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yy + (m <= 2);
}

// Rounds down where plain division rounds towards zero: -1 over 86400 is -1, so a moment before
// 1970 falls on the previous day.
static int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Time Time::now() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fromUnixNano(ns);
}

Time Time::fromUnix(int64_t sec, int64_t nsec, int32_t offsetSeconds) {
  Time t;
  // nsec may have any size or sign; whole seconds are carried over. An nsec of -1 takes one second
  // off and leaves 999999999.
  sec += floorDiv(nsec, 1000000000);
  nsec -= floorDiv(nsec, 1000000000) * 1000000000;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::fromCivil(int64_t year, int month, int day, int hour, int minute, int second, int64_t nsec,
                     int32_t offsetSeconds) {
  // Normalise the month first so daysFromCivil gets 1..12.
  int64_t m0 = month - 1;
  // Months outside 1..12 carry into the year: month 14 becomes February of the next year, month 0
  // December of the one before.
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  // The day is added to the first of the month, so it may run over too: day 0 is the last day of
  // the previous month.
  int64_t days = daysFromCivil(year, static_cast<unsigned>(m0 + 1), 1) + (day - 1);
  // The fields are local time, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
  int64_t secs = days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second - offsetSeconds;
  return fromUnix(secs, nsec, offsetSeconds);
}

int64_t Time::unixNano() const {
  // Beyond this many seconds the result is pinned to the int64_t limits instead of overflowing.
  // The spare second leaves room for nsec_.
  constexpr int64_t maxSec = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (sec_ > maxSec) return std::numeric_limits<int64_t>::max();
  if (sec_ < -maxSec) return std::numeric_limits<int64_t>::min();
  return sec_ * 1000000000 + nsec_;
}

Civil Time::civil() const {
  int64_t local = sec_ + offset_;
  int64_t days = floorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  Civil c{};
  unsigned m, d;
  civilFromDays(days, c.year, m, d);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nsec = nsec_;
  // Day 0 gives 11 % 7 = 4, Thursday with Sunday as 0. days % 7 can be as low as -6, and adding 11
  // keeps the sum positive.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yearDay = static_cast<int>(days - daysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time Time::add(Duration d) const { return fromUnix(sec_, int64_t(nsec_) + d.count(), offset_); }

Duration Time::sub(const Time& earlier) const {
  constexpr int64_t lim = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  int64_t ds = sec_ - earlier.sec_;
  if (ds > lim) return Duration(std::numeric_limits<int64_t>::max());
  if (ds < -lim) return Duration(std::numeric_limits<int64_t>::min());
  // The nanosecond difference may be negative and corrects the seconds: 2.1 s less 1.9 s is 1 s -
  // 800 ms = 200 ms.
  return Duration(ds * 1000000000 + (int64_t(nsec_) - earlier.nsec_));
}

void appendRFC3339(std::string& out, const Time& t) {
  Civil c = t.civil();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                        c.day, c.hour, c.minute, c.second);
  out.append(buf, static_cast<size_t>(n));
  if (c.nsec) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", c.nsec);
    // The point and nine digits make 10 characters. Dropping zeros turns .500000000 into .5, and
    // the loop stops because nsec is not zero here.
    size_t len = 10;
    while (frac[len - 1] == '0') --len;
    out.append(frac, len);
  }
  appendZone(out, t.offset());
}

void appendZone(std::string& out, int32_t off) {
  if (off == 0) {
    out += 'Z';
    return;
  }
  char buf[16];
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so that -5400 prints as -01:30 with no minus sign in
  // the minutes.
  if (off < 0) off = -off;
  int n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  out.append(buf, static_cast<size_t>(n));
}

std::string formatRFC3339(const Time& t) {
  std::string s;
  s.reserve(36);
  appendRFC3339(s, t);
  return s;
}

static bool digits(std::string_view s, size_t pos, size_t n, int& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    char ch = s[pos + i];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  return true;
}

static bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

Result<Time> parseRFC3339(std::string_view s) {
  auto bad = [&]() { return fail("parsing time \"" + std::string(s) + "\": not an RFC 3339 time"); };
  int year, mon, day, hh, mm, ss;
  // The size test comes before the first direct index, so the separators can be read without
  // further checks. Twenty characters is the shortest form, with a bare Z.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mon) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hh) || s[13] != ':' ||
      !digits(s, 14, 2, mm) || s[16] != ':' || !digits(s, 17, 2, ss))
    return bad();
  static constexpr int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || day < 1) return bad();
  int maxDay = mdays[mon - 1] + (mon == 2 && isLeap(year) ? 1 : 0);
  // A second of 60 is refused, so leap seconds do not parse.
  if (day > maxDay || hh > 23 || mm > 59 || ss > 59) return bad();
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth fraction digit is an error, not rounded away. Each digit is weighted by its place:
      // ".5" adds 5 * 100000000 ns.
      if (pos - start >= 9) return bad();
      nsec += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  // The zone is required; a time that ends after its seconds or fraction is refused.
  if (pos >= s.size()) return bad();
  int32_t off = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return bad();
    if (oh > 23 || om > 59) return bad();
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  return Time::fromCivil(year, mon, day, hh, mm, ss, nsec, off);
}

// Writes v (< 10^prec units) as a decimal fraction with trailing zeros dropped.
static std::string fmtFrac(uint64_t v, int prec, uint64_t& whole) {
  std::string frac;
  bool print = false;
  // Digits come off the right end, and zeros are skipped until the first other digit. With v =
  // 1500 and prec = 3 this gives ".5" and leaves whole = 1.
  for (int i = 0; i < prec; ++i) {
    unsigned digit = static_cast<unsigned>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), char('0' + digit));
    v /= 10;
  }
  whole = v;
  if (print) frac.insert(frac.begin(), '.');
  return frac;
}

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed form.
  uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string out;
  if (u < 1000000000) {
    // Below one second: ns, µs or ms with a fraction.
    if (u == 0) return "0s";
    int prec;
    const char* unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t whole;
    std::string frac = fmtFrac(u, prec, whole);
    out = std::to_string(whole) + frac + unit;
  } else {
    uint64_t whole;
    std::string frac = fmtFrac(u, 9, whole);  // whole = seconds
    uint64_t secs = whole % 60;
    uint64_t mins = whole / 60;
    out = std::to_string(secs) + frac + "s";
    // Once a larger unit is shown, the smaller ones stay even at zero: 3600 s prints as 1h0m0s,
    // and 61.5 s as 1m1.5s.
    if (mins > 0) {
      uint64_t m = mins % 60;
      uint64_t h = mins / 60;
      out = std::to_string(m) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

}  // namespace base

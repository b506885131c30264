// Instants and durations. Time keeps the zone offset it was read or made
// with, so that a time read from a scan file is written back exactly as it
// came. The zero Time is year 1, January 1, 00:00:00 UTC.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour, minute, second;
  int32_t nsec;
  int weekday;  // 0 = Sunday
  int yearDay;  // 1..366
};

class Time {
 public:
  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
  static constexpr int64_t kZeroUnix = -62135596800;

  constexpr Time() = default;
  static Time now();
  static Time fromUnix(int64_t sec, int64_t nsec = 0, int32_t offsetSeconds = 0);
  static Time fromUnixNano(int64_t ns) { return fromUnix(0, ns); }
  // From civil fields in the given zone offset (fields may be out of range and normalise).
  static Time fromCivil(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int64_t nsec = 0, int32_t offsetSeconds = 0);

  bool isZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t unix() const { return sec_; }
  int32_t nanosecond() const { return nsec_; }
  // Nanoseconds since the Unix epoch (saturates outside ±292 years).
  int64_t unixNano() const;
  int32_t offset() const { return offset_; }
  Time utc() const { return in(0); }
  Time in(int32_t offsetSeconds) const {
    Time t = *this;
    t.offset_ = offsetSeconds;
    return t;
  }
  Civil civil() const;  // in the time's own offset

  Time add(Duration d) const;
  Duration sub(const Time& earlier) const;  // saturating
  bool before(const Time& o) const { return *this < o; }
  bool after(const Time& o) const { return *this > o; }

  // Ordered and compared by instant only (not by offset).
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }
  // Same instant and same offset.
  bool identical(const Time& o) const { return *this == o && offset_ == o.offset_; }

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// RFC 3339 with the fraction trimmed of trailing zeros (none when zero), zone
// "Z" for offset 0, else ±hh:mm. Years outside 0..9999 are refused by the
// reader, so the writer only needs the four-digit form.
std::string formatRFC3339(const Time& t);
void appendRFC3339(std::string& out, const Time& t);
// Appends a zone offset as "Z" or ±hh:mm.
void appendZone(std::string& out, int32_t offsetSeconds);
// Reads RFC 3339 (fraction optional, any length up to 9 digits; Z or ±hh:mm).
Result<Time> parseRFC3339(std::string_view text);

// The usual duration notation: "1.5s", "2m3s", "150ms", "1h0m0s", "0s".
std::string formatDuration(Duration d);

// Days from 1970-01-01 for a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace base

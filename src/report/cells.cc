#include "report/cells.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/unicode.h"
#include "report/rules.h"

namespace report {

namespace {

std::string withEmpty(std::string_view text) { return text.empty() ? std::string(kDash) : std::string(text); }

// A formatted text built on the stack, so that a cell maker copies it once,
// straight into its cell. Room for the longest fixed-notation double.
class ShortText {
 public:
  ShortText& add(std::string_view s) {
    size_t n = std::min(s.size(), static_cast<size_t>(std::end(buf_) - end_));
    std::memcpy(end_, s.data(), n);
    end_ += n;
    return *this;
  }
  ShortText& add(char c) {
    if (end_ != std::end(buf_)) *end_++ = c;
    return *this;
  }
  ShortText& whole(int64_t n) {
    end_ = std::to_chars(end_, std::end(buf_), n).ptr;
    return *this;
  }
  ShortText& pad2(int v) { return add(static_cast<char>('0' + v / 10 % 10)).add(static_cast<char>('0' + v % 10)); }
  // x with the given decimals (0 or 1), rounded to nearest with ties to
  // even on its exact binary value, as printf and to_chars round.
  ShortText& fixed(double x, int decimals);
  // The same with one decimal, a trailing ".0" cut.
  ShortText& oneDecimal(double x) {
    fixed(x, 1);
    if (end_ - buf_ >= 2 && end_[-2] == '.' && end_[-1] == '0') end_ -= 2;
    return *this;
  }
  // v / 2^shift (v > 0, shift 10 to 40) as trimFloat writes that quotient.
  ShortText& scaled(double v, int shift);

  // The formatters' texts (see fmtBytes and the others in cells.h).
  ShortText& date(const base::Civil& c) {
    // Scan times lie within years 0-9999 (the scan file's limits).
    auto y = static_cast<int>(c.year < 0 ? 0 : c.year > 9999 ? 9999 : c.year);
    return pad2(y / 100).pad2(y % 100).add('-').pad2(c.month).add('-').pad2(c.day);
  }
  ShortText& bytes(int64_t b);
  ShortText& mb(int64_t m) {
    // Saturate rather than overflow for absurd figures from a hostile file.
    constexpr int64_t limit = INT64_MAX / 1048576;
    if (m <= 0) return add("0 B");
    return bytes(std::min(m, limit) * 1048576);
  }
  ShortText& mhz(int64_t m) {
    if (m < 10000) return whole(m).add(" MHz");
    // From 10 GHz on, trimFloat's whole-number form.
    return fixed(static_cast<double>(m) / 1000, 0).add(" GHz");
  }
  ShortText& days(int64_t n) { return n == 1 ? add("1 day") : whole(n).add(" days"); }
  ShortText& percent(double p) { return oneDecimal(p).add('%'); }

  std::string_view view() const { return {buf_, static_cast<size_t>(end_ - buf_)}; }
  std::string str() const { return std::string(view()); }

 private:
  char buf_[400];
  char* end_ = buf_;
};

ShortText& ShortText::fixed(double x, int decimals) {
  if (std::isnan(x)) return add("NaN");
  if (std::isinf(x)) return add(x > 0 ? "+Inf" : "-Inf");
  // The common cases without the general conversion: x rounded to a whole
  // number (nearbyint rounds ties to even), or x·10 that came out whole -
  // then x lies far closer to that tenth than half a tenth, so the tenth is
  // what exact rounding gives. Below 2^50 both are exact in an int64.
  double scaled = decimals == 0 ? std::nearbyint(x) : x * 10;
  if (std::fabs(scaled) < 0x1p50 && scaled == std::trunc(scaled)) {
    auto k = static_cast<int64_t>(std::fabs(scaled));
    if (std::signbit(x)) add('-');
    if (decimals == 0) return whole(k);
    return whole(k / 10).add('.').add(static_cast<char>('0' + k % 10));
  }
  auto r = std::to_chars(end_, std::end(buf_), x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return add("0");
  end_ = r.ptr;
  return *this;
}

ShortText& ShortText::scaled(double v, int shift) {
  // The quotient of a power of two is exact, so its rounding is done on
  // whole numbers: q units (or tenths) and the remainder below one of them.
  auto n = static_cast<uint64_t>(v);
  uint64_t one = uint64_t{1} << shift, half = one >> 1, mask = one - 1;
  auto rounded = [&](uint64_t m) {
    uint64_t q = m >> shift, rest = m & mask;
    return rest > half || (rest == half && (q & 1)) ? q + 1 : q;
  };
  if (n >= 10 * one) return whole(static_cast<int64_t>(rounded(n)));
  auto tenths = static_cast<int64_t>(rounded(n * 10));  // n < 10·2^40: no overflow
  whole(tenths / 10);
  if (tenths % 10 != 0) add('.').add(static_cast<char>('0' + tenths % 10));
  return *this;
}

ShortText& ShortText::bytes(int64_t b) {
  constexpr int64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10;
  auto d = static_cast<double>(b);
  if (b <= 0) return add("0 B");
  if (b >= TiB) return scaled(d, 40).add(" TiB");
  if (b >= GiB) return scaled(d, 30).add(" GiB");
  if (b >= MiB) return scaled(d, 20).add(" MiB");
  if (b < KiB) return whole(b).add(" B");
  return scaled(d, 10).add(" KiB");
}

// A cell that takes over a text already made (never empty).
Cell made(std::string_view text, double number, Unit unit) {
  return Cell{.text = Text(text), .num = number, .unit = unit, .hasNum = true};
}

struct PowerLabel {
  std::string_view state, text;
};
constexpr PowerLabel kPowerLabels[] = {
    {"poweredOn", "On"},
    {"poweredOff", "Off"},
    {"suspended", "Suspended"},
};

}  // namespace

std::string decimal(int64_t n) { return ShortText().whole(n).str(); }

// ---- basic cells -----------------------------------------------------------

Cell txt(std::string_view text) { return Cell{.text = Text(text.empty() ? kDash : text)}; }

Cell toned(std::string_view text, Tone tone) {
  Cell c = txt(text);
  c.tone = tone;
  return c;
}

Cell withTone(Cell c, Tone tone) {
  c.tone = tone;
  return c;
}

Cell measure(std::string_view text, double number, Unit unit) {
  Cell c = txt(text);
  c.num = number;
  c.hasNum = true;
  c.unit = unit;
  return c;
}

Cell num(std::string_view text, double number) { return measure(text, number, UnitNone); }

Cell intCell(int64_t n) { return made(ShortText().whole(n).view(), static_cast<double>(n), UnitCount); }
Cell bytesCell(int64_t b) { return made(ShortText().bytes(b).view(), static_cast<double>(b), UnitBytes); }
Cell mbCell(int64_t m) { return made(ShortText().mb(m).view(), static_cast<double>(m), UnitMB); }
Cell mhzCell(int64_t m) { return made(ShortText().mhz(m).view(), static_cast<double>(m), UnitMHz); }
Cell daysCell(int64_t n) { return made(ShortText().days(n).view(), static_cast<double>(n), UnitDays); }

Cell ratioCell(double a, double b) {
  if (!(b > 0)) return txt(kDash);
  return made(ShortText().fixed(a / b, 1).add(" : 1").view(), a / b, UnitRatio);
}

Cell dateCell(const base::Time& t) {
  if (t.isZero()) return txt(kDash);
  Cell c = made(ShortText().date(t.civil()).view(), static_cast<double>(t.unix()), UnitDate);
  c.offset = t.offset();
  return c;
}

// ---- cells with a meaning of their own -------------------------------------

Cell powerCell(std::string_view powerState, bool isTemplate) {
  if (isTemplate) return toned("Template", Tone::muted);
  std::string_view text = powerState;
  for (const PowerLabel& p : kPowerLabels)
    if (p.state == powerState) text = p.text;
  return toned(text, powerState == "poweredOn" ? Tone::ok : Tone::muted);
}

Cell freePctCell(int64_t freeBytes, int64_t capacityBytes, double critical, double warning) {
  if (capacityBytes < 1) return toned("Unknown", Tone::muted);
  double p = freePct(freeBytes, capacityBytes);
  Cell c = made(ShortText().percent(p).view(), p, UnitPercent);
  c.tone = freeTone(p, critical, warning);
  return c;
}

Cell snapAgeCell(const base::Time& now, const base::Time& created) {
  int64_t d = days(now, created);
  return withTone(daysCell(d), d > limitOf(snapOld) ? Tone::crit : d > limitOf(snapAging) ? Tone::warn : Tone::ok);
}

Cell nicSpeedCell(const inventory::HostNIC& nic) {
  int64_t s = nic.speedMbps;
  if (s == 0) return toned("Link down", Tone::crit);
  ShortText text;
  if (s < 1000) {
    text.whole(s).add(" Mb/s");
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(s) / 1000);
    text.add(std::string_view(buf, static_cast<size_t>(r.ptr - buf))).add(" Gb/s");
  }
  Cell c = made(text.view(), static_cast<double>(s), UnitMbps);
  if (s < 10000) c.tone = Tone::warn;
  return c;
}

Cell pathStateCell(const inventory::Multipath& mp) {
  if (mp.dead > 0) return toned(plural(mp.dead, "dead path", "dead paths"), Tone::crit);
  if (mp.active != 0)
    return toned(ShortText().whole(mp.active).add(" of ").whole(mp.paths).add(" active").view(), Tone::ok);
  return toned("No active path", Tone::crit);
}

Cell connectedCell(bool connected) { return toned(yesNo(connected), connected ? Tone::ok : Tone::muted); }
Cell mediaConnectedCell(bool connected) { return toned(yesNo(connected), connected ? Tone::warn : Tone::muted); }

// ---- text formatters -------------------------------------------------------

std::string fmtBytes(int64_t b) { return ShortText().bytes(b).str(); }
std::string fmtMB(int64_t m) { return ShortText().mb(m).str(); }
std::string fmtMHz(int64_t m) { return ShortText().mhz(m).str(); }
std::string fmtLimitMHz(int64_t m) { return m < 0 ? std::string("Unlimited") : fmtMHz(m); }
std::string fmtLimitMB(int64_t m) { return m < 0 ? std::string("Unlimited") : fmtMB(m); }
std::string fmtDays(int64_t n) { return ShortText().days(n).str(); }

std::string fmtTime(const base::Time& t) {
  if (t.isZero()) return std::string(kDash);
  base::Civil c = t.civil();
  ShortText out;
  out.date(c).add(' ').pad2(c.hour).add(':').pad2(c.minute).add(' ');
  int32_t off = t.offset();
  if (off == 0) {
    out.add("UTC");
  } else {
    int32_t a = off < 0 ? -off : off;
    out.add(off < 0 ? '-' : '+').pad2(a / 3600).pad2(a / 60 % 60);
  }
  return out.str();
}

std::string fmtDate(const base::Time& t) {
  if (t.isZero()) return std::string(kDash);
  return ShortText().date(t.civil()).str();
}

std::string trimFloat(double x) {
  if (x >= 10 || std::isnan(x)) return ShortText().fixed(x, 0).str();
  return ShortText().oneDecimal(x).str();
}

std::string ratio(double a, double b) {
  if (!(b > 0)) return std::string(kDash);
  return ShortText().fixed(a / b, 1).add(" : 1").str();
}

std::string pctText(double p) { return ShortText().percent(p).str(); }
std::string pctString(double a, double b) { return ShortText().fixed(pct(a, b), 0).add('%').str(); }

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  std::string out = decimal(n);
  out += ' ';
  out += n == 1 ? one : many;
  return out;
}

std::string_view yesNo(bool flag) { return flag ? "Yes" : "No"; }
std::string_view onOff(bool flag) { return flag ? "Enabled" : "Disabled"; }

namespace {

template <class L>
std::string joined(const L& list) {
  if (list.empty()) return std::string(kDash);
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += std::string_view(list[i]);
  }
  return out;
}

}  // namespace

std::string joinOr(const std::vector<std::string>& list) { return joined(list); }
std::string joinOr(std::span<const inventory::Str> list) { return joined(list); }

std::string clipRunes(std::string_view text, size_t max) {
  if (base::runeCount(text) <= max) return std::string(text);
  return std::string(text.substr(0, base::runePrefix(text, max - 1))) + "\u2026";
}

std::string_view clusterName(const inventory::Host& host) {
  return host.cluster.empty() ? std::string_view("Standalone") : std::string_view(host.cluster);
}

std::string sockets(const inventory::VM& vm) {
  int64_t cps = vm.coresPerSocket < 1 ? 1 : vm.coresPerSocket;
  int64_t s = vm.vcpu / cps;
  return decimal(s < 1 ? 1 : s);
}

// ---- numeric helpers -------------------------------------------------------

double pct(double a, double b) { return b <= 0 ? 0 : a / b * 100; }

int64_t wholePct(double p) {
  if (std::isnan(p)) return 0;
  // The floor only keeps absurd figures from a scan file within int64.
  return static_cast<int64_t>(std::round(std::clamp(p, -1e15, 100.0)));
}

// Both shares are worked out in whole tenths of a per cent with exact
// integer division: the floating product free ÷ capacity × 1000 can land just
// below a whole tenth (29 of 100 gives 289.99…), and rounding it down would
// then lose a tenth.
double freePct(int64_t freeBytes, int64_t capacityBytes) {
  if (capacityBytes <= 0) return 0;
  __int128 n = static_cast<__int128>(freeBytes) * 1000, q = n / capacityBytes;
  if (n % capacityBytes != 0 && n < 0) --q;  // toward minus infinity
  return static_cast<double>(q) / 10;
}

double provisionedPct(int64_t provisionedBytes, int64_t capacityBytes) {
  if (capacityBytes <= 0) return 0;
  __int128 n = static_cast<__int128>(provisionedBytes) * 1000, q = n / capacityBytes;
  if (n % capacityBytes != 0 && n > 0) ++q;  // toward plus infinity
  return static_cast<double>(q) / 10;
}

Tone freeTone(double p, double critical, double warning) {
  if (p < critical) return Tone::crit;
  if (p < warning) return Tone::warn;
  return Tone::ok;
}

int64_t days(const base::Time& now, const base::Time& t) {
  if (t.isZero() || t.after(now)) return 0;
  double hours = static_cast<double>(now.sub(t).count()) / 3.6e12;
  return static_cast<int64_t>(hours / 24);
}

// ---- fields and sections ---------------------------------------------------

std::vector<Field> fields(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<Field> out;
  out.reserve(pairs.size());
  for (const auto& [label, value] : pairs) out.push_back(Field{std::string(label), withEmpty(value), Tone::none});
  return out;
}

std::vector<Part> nonEmpty(std::vector<Part> parts) {
  std::erase_if(parts, [](const Part& p) { return p.n == 0; });
  return parts;
}

DetailFunc fixed(std::vector<Section> sections) {
  auto held = std::make_shared<const std::vector<Section>>(std::move(sections));
  return [held] { return *held; };
}

Section vmListSection(std::string_view title, const std::vector<const inventory::VM*>& vms,
                      std::string_view emptyText) {
  return vmListSection(title, std::span<const inventory::VM* const>(vms), emptyText);
}

Section vmListSection(std::string_view title, std::span<const inventory::VM* const> vms, std::string_view emptyText) {
  Section s;
  s.title = title;
  s.empty = emptyText;
  s.columns = {"VM", "Power", "Host", "Provisioned"};
  s.rows.reserve(vms.size());
  for (const inventory::VM* vm : vms)
    s.rows.push_back(
        {txt(vm->name), powerCell(vm->powerState, vm->isTemplate), txt(vm->host), bytesCell(vm->provisionedBytes)});
  return s;
}

Section hostListSection(const std::vector<const inventory::Host*>& hosts) {
  Section s;
  s.title = "Hosts";
  s.empty = "No hosts";
  s.columns = {"Host", "Version", "CPU used", "Memory used", "State"};
  s.rows.reserve(hosts.size());
  for (const inventory::Host* h : hosts) {
    auto cpuUsed = static_cast<double>(h->cpuUsageMHz), cpuCap = static_cast<double>(h->TotalCPUMHz());
    double memUsed = static_cast<double>(h->memUsageMB) * 1048576, memCap = static_cast<double>(h->memoryBytes);
    s.rows.push_back({txt(h->name), txt(h->version),
                      made(pctString(cpuUsed, cpuCap), pct(cpuUsed, cpuCap), UnitPercent),
                      made(pctString(memUsed, memCap), pct(memUsed, memCap), UnitPercent),
                      h->inMaintenance ? txt("maintenance") : txt(h->connectionState)});
  }
  return s;
}

}  // namespace report

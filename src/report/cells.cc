#include "report/cells.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>

namespace report {

namespace {

std::string withEmpty(std::string_view text) { return text.empty() ? std::string(kDash) : std::string(text); }

// x with the given decimals; to_chars rounds exactly, as printf does.
std::string fixedText(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[400];  // room for the largest finite double in fixed notation
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// x with one decimal, a trailing ".0" cut.
std::string oneDecimal(double x) {
  std::string s = fixedText(x, 1);
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string wholeNumber(double x) { return fixedText(x, 0); }

// A cell that takes over a text already made (never empty).
Cell made(std::string text, double number, Unit unit) {
  Cell c;
  c.text = std::move(text);
  c.num = number;
  c.hasNum = true;
  c.unit = unit;
  return c;
}

struct powerLabel {
  std::string_view state, text;
};
constexpr powerLabel kPowerLabels[] = {
    {"poweredOn", "On"},
    {"poweredOff", "Off"},
    {"suspended", "Suspended"},
};

void appendPad2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void appendDate(std::string& out, const base::Civil& c) {
  // Scan times lie within years 0-9999 (the scan file's limits).
  auto y = static_cast<int>(c.year < 0 ? 0 : c.year > 9999 ? 9999 : c.year);
  appendPad2(out, y / 100);
  appendPad2(out, y % 100);
  out += '-';
  appendPad2(out, c.month);
  out += '-';
  appendPad2(out, c.day);
}

}  // namespace

std::string decimal(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// ---- basic cells -----------------------------------------------------------

Cell txt(std::string_view text) {
  Cell c;
  c.text = withEmpty(text);
  return c;
}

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

Cell intCell(int64_t n) { return made(decimal(n), static_cast<double>(n), UnitCount); }
Cell bytesCell(int64_t b) { return made(fmtBytes(b), static_cast<double>(b), UnitBytes); }
Cell mbCell(int64_t m) { return made(fmtMB(m), static_cast<double>(m), UnitMB); }
Cell mhzCell(int64_t m) { return made(fmtMHz(m), static_cast<double>(m), UnitMHz); }
Cell daysCell(int64_t n) { return made(fmtDays(n), static_cast<double>(n), UnitDays); }

Cell ratioCell(double a, double b) {
  if (!(b > 0)) return txt(kDash);
  return made(ratio(a, b), a / b, UnitRatio);
}

Cell dateCell(const base::Time& t) {
  if (t.isZero()) return txt(kDash);
  Cell c = made(fmtDate(t), static_cast<double>(t.unix()), UnitDate);
  c.offset = t.offset();
  return c;
}

// ---- cells with a meaning of their own -------------------------------------

Cell powerCell(std::string_view powerState, bool isTemplate) {
  if (isTemplate) return toned("Template", Tone::muted);
  std::string_view text = powerState;
  for (const powerLabel& p : kPowerLabels)
    if (p.state == powerState) text = p.text;
  return toned(text, powerState == "poweredOn" ? Tone::ok : Tone::muted);
}

Cell freePctCell(int64_t freeBytes, int64_t capacityBytes, double critical, double warning) {
  if (capacityBytes < 1) return toned("Unknown", Tone::muted);
  double p = freePct(freeBytes, capacityBytes);
  Cell c = made(pctText(p), p, UnitPercent);
  c.tone = freeTone(p, critical, warning);
  return c;
}

Cell snapAgeCell(const base::Time& now, const base::Time& created) {
  int64_t d = days(now, created);
  return withTone(daysCell(d), d > 30 ? Tone::crit : d > 7 ? Tone::warn : Tone::ok);
}

Cell nicSpeedCell(const inventory::HostNIC& nic) {
  int64_t s = nic.speedMbps;
  if (s == 0) return toned("Link down", Tone::crit);
  std::string text;
  if (s < 1000) {
    text = decimal(s) + " Mb/s";
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(s) / 1000);
    text.assign(buf, r.ptr);
    text += " Gb/s";
  }
  Cell c = made(std::move(text), static_cast<double>(s), UnitMbps);
  if (s < 10000) c.tone = Tone::warn;
  return c;
}

Cell pathStateCell(const inventory::Multipath& mp) {
  if (mp.dead > 0) return toned(plural(mp.dead, "dead path", "dead paths"), Tone::crit);
  if (mp.active != 0) return toned(decimal(mp.active) + " of " + decimal(mp.paths) + " active", Tone::ok);
  return toned("No active path", Tone::crit);
}

Cell connectedCell(bool connected) { return toned(yesNo(connected), connected ? Tone::ok : Tone::muted); }
Cell mediaConnectedCell(bool connected) { return toned(yesNo(connected), connected ? Tone::warn : Tone::muted); }

// ---- text formatters -------------------------------------------------------

std::string fmtBytes(int64_t b) {
  constexpr int64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10;
  auto d = static_cast<double>(b);
  if (b <= 0) return "0 B";
  if (b >= TiB) return trimFloat(d / static_cast<double>(TiB)) + " TiB";
  if (b >= GiB) return trimFloat(d / static_cast<double>(GiB)) + " GiB";
  if (b >= MiB) return trimFloat(d / static_cast<double>(MiB)) + " MiB";
  if (b < KiB) return decimal(b) + " B";
  return trimFloat(d / static_cast<double>(KiB)) + " KiB";
}

std::string fmtMB(int64_t m) {
  // Saturate rather than overflow for absurd figures from a hostile file.
  constexpr int64_t limit = INT64_MAX / 1048576;
  if (m <= 0) return "0 B";
  if (m > limit) m = limit;
  return fmtBytes(m * 1048576);
}

std::string fmtMHz(int64_t m) {
  if (m < 10000) return decimal(m) + " MHz";
  return trimFloat(static_cast<double>(m) / 1000) + " GHz";
}

std::string fmtLimitMHz(int64_t m) { return m < 0 ? std::string("Unlimited") : fmtMHz(m); }
std::string fmtLimitMB(int64_t m) { return m < 0 ? std::string("Unlimited") : fmtMB(m); }
std::string fmtDays(int64_t n) { return n == 1 ? std::string("1 day") : decimal(n) + " days"; }

std::string fmtTime(const base::Time& t) {
  if (t.isZero()) return std::string(kDash);
  base::Civil c = t.civil();
  std::string out;
  out.reserve(24);
  appendDate(out, c);
  out += ' ';
  appendPad2(out, c.hour);
  out += ':';
  appendPad2(out, c.minute);
  out += ' ';
  int32_t off = t.offset();
  if (off == 0) {
    out += "UTC";
  } else {
    out += off < 0 ? '-' : '+';
    int32_t a = off < 0 ? -off : off;
    appendPad2(out, a / 3600);
    appendPad2(out, a / 60 % 60);
  }
  return out;
}

std::string fmtDate(const base::Time& t) {
  if (t.isZero()) return std::string(kDash);
  std::string out;
  appendDate(out, t.civil());
  return out;
}

std::string trimFloat(double x) {
  if (x >= 10 || std::isnan(x)) return wholeNumber(x);
  return oneDecimal(x);
}

std::string ratio(double a, double b) {
  if (!(b > 0)) return std::string(kDash);
  return fixedText(a / b, 1) + " : 1";
}

std::string pctText(double p) { return oneDecimal(p) + "%"; }
std::string pctString(double a, double b) { return wholeNumber(pct(a, b)) + "%"; }

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  std::string out = decimal(n);
  out += ' ';
  out += n == 1 ? one : many;
  return out;
}

std::string_view yesNo(bool flag) { return flag ? "Yes" : "No"; }
std::string_view onOff(bool flag) { return flag ? "Enabled" : "Disabled"; }

std::string joinOr(const std::vector<std::string>& list) {
  if (list.empty()) return std::string(kDash);
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i];
  }
  return out;
}

std::string clipRunes(std::string_view text, size_t max) {
  // Code points start at every byte that is not a continuation byte.
  size_t runes = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (runes == max - 1) cut = i;
    ++runes;
  }
  if (runes <= max) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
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

double freePct(int64_t freeBytes, int64_t capacityBytes) {
  return std::floor(pct(static_cast<double>(freeBytes), static_cast<double>(capacityBytes)) * 10) / 10;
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
  Section s;
  s.title = title;
  s.empty = emptyText;
  s.columns = {"VM", "Power", "Host", "Provisioned"};
  s.rows.reserve(vms.size());
  for (const inventory::VM* vm : vms)
    s.rows.push_back({txt(vm->name), powerCell(vm->powerState, vm->isTemplate), txt(vm->host),
                      bytesCell(vm->provisionedBytes)});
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

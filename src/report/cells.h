// Cell makers, formatters and the generic detail sections, so that the same
// quantity reads the same everywhere in the report: binary sizes with at
// most one decimal, MHz or GHz, ages in days, an em dash for anything empty.
// All pure functions; the age helpers take "now" from the build.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/report.h"

namespace report {

// The empty mark: one em dash.
inline constexpr std::string_view kDash = "\u2014";

// ---- basic cells -----------------------------------------------------------

Cell txt(std::string_view text);
Cell toned(std::string_view text, Tone tone);
Cell withTone(Cell c, Tone tone);
Cell measure(std::string_view text, double number, Unit unit);
// A text cell carrying a sort number without a unit.
Cell num(std::string_view text, double number);
Cell intCell(int64_t n);
Cell bytesCell(int64_t bytes);
Cell mbCell(int64_t mb);
Cell mhzCell(int64_t mhz);
Cell daysCell(int64_t days);
Cell ratioCell(double a, double b);
Cell dateCell(const base::Time& t);

// ---- cells with a meaning of their own -------------------------------------

Cell powerCell(std::string_view powerState, bool isTemplate);
Cell freePctCell(int64_t freeBytes, int64_t capacityBytes, double critical, double warning);
Cell snapAgeCell(const base::Time& now, const base::Time& created);
Cell nicSpeedCell(const inventory::HostNIC& nic);
Cell pathStateCell(const inventory::Multipath& mp);
Cell connectedCell(bool connected);
Cell mediaConnectedCell(bool connected);

// ---- text formatters -------------------------------------------------------

std::string fmtBytes(int64_t bytes);
std::string fmtMB(int64_t mb);
std::string fmtMHz(int64_t mhz);
std::string fmtLimitMHz(int64_t mhz);
std::string fmtLimitMB(int64_t mb);
std::string fmtDays(int64_t days);
// 2025-03-14 09:05 CET in t's own zone ("UTC", or the numeric offset such as
// +0200, since a recorded time carries only its offset); "—" for zero.
std::string fmtTime(const base::Time& t);
// YYYY-MM-DD in t's own zone; "—" for zero.
std::string fmtDate(const base::Time& t);
std::string trimFloat(double x);
std::string ratio(double a, double b);
std::string pctText(double p);
std::string pctString(double a, double b);
std::string plural(int64_t n, std::string_view one, std::string_view many);
std::string_view yesNo(bool flag);
std::string_view onOff(bool flag);
std::string joinOr(const std::vector<std::string>& list);
std::string joinOr(std::span<const inventory::Str> list);
std::string clipRunes(std::string_view text, size_t max);
std::string_view clusterName(const inventory::Host& host);
std::string sockets(const inventory::VM& vm);
// Decimal text of n (no grouping).
std::string decimal(int64_t n);

// ---- numeric helpers -------------------------------------------------------

double pct(double a, double b);
int64_t wholePct(double p);
double freePct(int64_t freeBytes, int64_t capacityBytes);
// provisioned ÷ capacity × 100 rounded up to one decimal; 0 when capacity <= 0.
double provisionedPct(int64_t provisionedBytes, int64_t capacityBytes);
Tone freeTone(double p, double critical, double warning);
int64_t days(const base::Time& now, const base::Time& t);

// ---- fields and sections ---------------------------------------------------

// One field per label/value pair, in order, no tone; empty values become "—".
std::vector<Field> fields(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
std::vector<Part> nonEmpty(std::vector<Part> parts);
// A detail function that returns this very list every time.
DetailFunc fixed(std::vector<Section> sections);
Section vmListSection(std::string_view title, const std::vector<const inventory::VM*>& vms, std::string_view emptyText);
Section vmListSection(std::string_view title, std::span<const inventory::VM* const> vms, std::string_view emptyText);
Section hostListSection(const std::vector<const inventory::Host*>& hosts);

}  // namespace report

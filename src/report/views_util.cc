/*
 * Builds the small pieces report views are assembled from: table and field sections, reordered
 * section lists, cells with a warning tone, and int64 arithmetic that clamps instead of wrapping.
 * The functions keep no state of their own.
 */
#include "report/views_util.h"

#include <algorithm>
#include <limits>

#include "report/rules.h"

namespace report {

Section tableSection(std::string_view title, std::initializer_list<std::string_view> columns,
                     std::string_view emptyText) {
  Section s;
  s.title = title;
  s.columns.assign(columns.begin(), columns.end());
  s.empty = emptyText;
  return s;
}

std::vector<Section> focus(std::vector<Section> sections, std::string_view title) {
  // Index 0 is skipped because it is already in front. An empty list or an unknown title comes
  // back unchanged.
  for (size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].title == title) {
      // Rotating just the range up to the match keeps the others in order: A B C D with C as the
      // match becomes C A B D.
      std::rotate(sections.begin(), sections.begin() + static_cast<ptrdiff_t>(i),
                  sections.begin() + static_cast<ptrdiff_t>(i) + 1);
      break;
    }
  }
  return sections;
}

std::vector<Section> ahead(Section first, std::vector<Section> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

Section fieldSection(std::string_view title, std::vector<Field> fields) {
  Section s;
  s.title = title;
  s.fields = std::move(fields);
  return s;
}

Cell limitCell(std::string text, int64_t limit) { return toned(text, limit < 0 ? Tone::none : Tone::warn); }

bool ratioAbove(double a, double b, double limit) { return a / std::max(b, 1.0) > limit; }

Cell ratioWarnCell(double a, double b, double limit) {
  Cell c = ratioCell(a, b);
  if (ratioAbove(a, b, limit)) c.tone = Tone::warn;
  return c;
}

Cell vcpuPerCoreCell(const ClusterTotals& t) {
  return ratioWarnCell(static_cast<double>(t.vcpu), static_cast<double>(t.cores), limitOf(cpuOvercommit));
}

int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t satSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t satMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  // Neither factor is zero after an overflow, so differing signs mean the true product lies below
  // the range.
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace report

#include "report/views_util.h"

#include <algorithm>
#include <limits>

namespace report {

Section tableSection(std::string_view title, std::initializer_list<std::string_view> columns,
                     std::string_view emptyText) {
  Section s;
  s.title = title;
  s.columns.assign(columns.begin(), columns.end());
  s.empty = emptyText;
  return s;
}

Section fieldSection(std::string_view title, std::vector<Field> fields) {
  Section s;
  s.title = title;
  s.fields = std::move(fields);
  return s;
}

Cell limitCell(std::string text, int64_t limit) { return toned(text, limit < 0 ? Tone::none : Tone::warn); }

Cell vcpuPerCoreCell(const clusterTotals& t) {
  Cell c = ratioCell(static_cast<double>(t.vcpu), static_cast<double>(t.cores));
  if (static_cast<double>(t.vcpu) / static_cast<double>(std::max<int64_t>(t.cores, 1)) > 4) c.tone = Tone::warn;
  return c;
}

int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t satMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace report

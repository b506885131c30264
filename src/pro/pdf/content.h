// What the document reads from the report: views by their column titles,
// the findings grouped by rule, and counts of a column's values. Only the
// report's public model is read (views, overview, findings as the health
// view lists them), so the document says what the client shows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace pro::pdf {

// One view of a report, its cells found by column title.
class ViewReader {
 public:
  ViewReader(const report::Report& rep, std::string_view id);

  const report::View* view() const { return v_; }
  bool present() const { return v_ != nullptr; }
  bool collected() const { return v_ && v_->collected; }
  size_t size() const { return v_ ? v_->rows.size() : 0; }
  // The position of the column with that title, -1 when there is none.
  int col(std::string_view title) const;
  // A cell of row i (an empty cell for column -1).
  report::Cell at(size_t i, int col);

 private:
  const report::View* v_ = nullptr;
  std::vector<std::string> header_;
  std::vector<report::Cell> buf_;
  size_t bufRow_ = SIZE_MAX;
  report::Cells cur_;
};

// The findings of one rule, in the order of the overview's attention list
// (worst first), or one of that list's lines that no rule stands behind.
struct Risk {
  report::Tone severity = report::Tone::none;
  std::string rule;   // empty for a line without findings
  std::string title;  // the attention line's title ("3 snapshots older than 30 days")
  std::string sub;    // the attention line's first objects
  std::string view;   // the view that lists the objects
  std::string viewLabel;
  std::string area;                // that view's group
  int64_t count = 0;               // findings
  std::vector<std::string> fixes;  // distinct, in order
  struct Hit {
    std::string object;
    std::string text;
  };
  std::vector<Hit> hits;  // the first maxHits findings
};

// Every rule's findings, worst rule first.
std::vector<Risk> Risks(const report::Report& rep, size_t maxHits);

// One distinct value of a column and how many rows have it.
struct Tally {
  std::string label;
  int64_t n = 0;
  report::Tone tone = report::Tone::none;
};
// The distinct texts of column col over the rows keep accepts (all when
// it is empty), most frequent first (equal counts by text); the tone of
// the first cell of each.
std::vector<Tally> TallyColumn(ViewReader& v, int col, const std::function<bool(size_t)>& keep = {});

}  // namespace pro::pdf

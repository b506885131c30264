// Cell access shared by the exports: the cells of a view's rows as its
// header lists them (the lead's value first when the view has a lead),
// read in place instead of copied row by row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"

namespace exports {

class SheetCells {
 public:
  explicit SheetCells(const report::View& view) : view_(view), lead_(view.lead ? 1 : 0) {}
  // Number of cells row i has (lead included).
  size_t rowWidth(size_t i) const { return view_.rows[i].cells.size() + lead_; }
  // Cell j of row i, or none when the row has no such cell. Its text
  // borrows the view's.
  std::optional<report::Cell> at(size_t i, size_t j) const {
    if (lead_ && j == 0) return view_.lead->at(static_cast<int64_t>(i)).borrow();
    const auto& cells = view_.rows[i].cells;
    if (j - lead_ < cells.size()) return cells[j - lead_];
    return std::nullopt;
  }

 private:
  const report::View& view_;
  size_t lead_;
};

}  // namespace exports

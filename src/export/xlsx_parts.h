// The pieces of the workbook writer, exposed for its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "export/deflate_pool.h"
#include "report/report.h"

namespace exports {

// Rows a worksheet can hold, header included.
inline constexpr int64_t kSheetRowLimit = 1048576;

// A view as it goes on one worksheet: its first kept rows, then one note
// row per note (the view's partial note, and the cut message when the view
// has more rows than a sheet holds). Points into the view; copies nothing.
struct Sheet {
  const report::View* view = nullptr;
  size_t kept = 0;
  std::vector<report::Cell> notes;

  size_t width() const { return view->columns.size() + (view->lead ? 1 : 0); }
  size_t rows() const { return kept + notes.size(); }
  size_t rowWidth(size_t i) const;
  // Cell j of sheet row i (0-based, header not counted); none past the end
  // of a row. Its text borrows the view's (or the note's).
  std::optional<report::Cell> at(size_t i, size_t j) const;
};

Sheet fitSheet(const report::View& view, int64_t limit = kSheetRowLimit);

// A unique, valid worksheet name for a view label (compared without regard
// to case against used, which records it).
std::string sheetName(std::string_view label, std::set<std::string>& used);

// The export unit of each header column: the one unit all its numeric
// cells share, else UnitNone.
std::vector<report::Unit> columnUnits(const Sheet& sheet);

// Column letters in bijective base 26 (0 → A, 26 → AA).
std::string columnLetters(size_t col);
// cellRef(0, 1) == "A1".
std::string cellRef(size_t col, int64_t row);
// "$A$1:$J$11": the header and every row, at least one column wide.
std::string absRange(const Sheet& sheet);

// Text cut to a cell's limit of 32767 UTF-16 units, with "…" at a cut.
std::string clip(std::string_view text);
// XML character escaping; characters outside XML 1.0 and invalid UTF-8
// become U+FFFD.
void appendEsc(std::string& out, std::string_view text);
std::string esc(std::string_view text);
// The shortest plain decimal text that reads back as v (no exponent).
void appendNumber(std::string& out, double v);

base::Status contentTypes(base::Writer& w, size_t n);
base::Status workbook(base::Writer& w, const std::vector<std::string>& names, const std::vector<Sheet>& sheets);
base::Status workbookRels(base::Writer& w, size_t n);
base::Status worksheet(base::Writer& w, const Sheet& sheet);

// XLSX with a different sheet row limit.
base::Status writeWorkbook(base::Writer& out, const report::Report& report, int64_t rowLimit,
                           DeflatePool* pool = nullptr);

}  // namespace exports

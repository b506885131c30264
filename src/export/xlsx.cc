/*
 * Turns a report into an XLSX workbook, which is a zip of XML parts with one worksheet part per
 * view. writeWorkbook first settles a unique name and a fitted Sheet for each view, then sends the
 * package parts and the worksheets one after another through a ZipWriter. Sheet i carries the
 * number i + 1 in the content types, the workbook, the relationships and the part name, and these
 * have to agree. worksheet decides a column's unit before it writes a cell, since the unit picks
 * the title suffix, the style and number or text. The Sheets point into the report, which must
 * outlive the writing.
 */
#include "export/xlsx.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

#include "base/strings.h"
#include "base/unicode.h"
#include "export/buffer.h"
#include "export/xlsx_parts.h"
#include "export/zip.h"

namespace exports {

using report::Cell;
using report::Unit;

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Namespace of the Relationships element itself; kRelNS above is for the r: prefix and for the
// Type values inside it.
constexpr std::string_view kPkgRelNS = "http://schemas.openxmlformats.org/package/2006/relationships";

// The entry point of the package: a reader finds the workbook through this Target, so it must
// match the part name used in writeWorkbook.
constexpr std::string_view kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// A cell's s attribute is a position in cellXfs: 0 plain, 1 header, 2 whole number with thousands
// separators, 3 two decimals, 4 percent, 5 date, 6 one decimal. Inserting an entry shifts the
// later ones, so kHeaderStyle and kNumeric must follow, as must the count attributes. Number
// formats 3 and 4 are built in; custom ones start at 164. Excel reserves the first two fills for
// none and gray125, which is why the header's fill is number 2.
constexpr std::string_view kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"0.0\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.0%\"/>"
    "</numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "</fonts>"
    "<fills count=\"3\">"
    "<fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE8ECE9\"/><bgColor indexed=\"64\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"7\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
    "<xf numFmtId=\"3\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

constexpr int kHeaderStyle = 1;

// How a unit's numbers are stored: the conversion, the cell style and the
// suffix added to the column title.
struct Numeric {
  // False keeps the unit's cells as text; numericOf then returns null, so the null convert is not
  // reached.
  bool exported;
  double (*convert)(const Cell&);
  // Position in the cellXfs list of kStyles.
  int style;
  std::string_view suffix;
};

// Divisor from bytes to GiB; UnitMB cells need only 1024 to reach the same unit.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Indexed by the numeric value of Unit, so the rows must keep the order of that enum. Percentages
// are stored as fractions because the percent format multiplies by 100: 45 becomes 0.45 and shows
// as 45.0%. For dates, 25569 is the serial day of 1970-01-01, so 86400 seconds at offset 0 give
// 25570, the day after.
constexpr Numeric kNumeric[] = {
    /* UnitNone */ {false, nullptr, 0, ""},
    /* UnitCount */ {true, [](const Cell& c) { return c.num; }, 2, ""},
    /* UnitBytes */ {true, [](const Cell& c) { return c.num / kGiB; }, 3, " (GiB)"},
    /* UnitMB */ {true, [](const Cell& c) { return c.num / 1024; }, 3, " (GiB)"},
    /* UnitMHz */ {true, [](const Cell& c) { return c.num; }, 2, " (MHz)"},
    /* UnitMbps */ {true, [](const Cell& c) { return c.num; }, 2, " (Mb/s)"},
    /* UnitPercent */ {true, [](const Cell& c) { return c.num / 100; }, 4, ""},
    /* UnitRatio */ {true, [](const Cell& c) { return c.num; }, 6, ""},
    /* UnitDays */ {true, [](const Cell& c) { return c.num; }, 2, " (days)"},
    // Seconds since 1970 in the cell's own zone as a 1900-system serial day.
    /* UnitDate */ {true, [](const Cell& c) { return (c.offset + c.num) / 86400 + 25569; }, 5, ""},
};

// Null means "write as text": for a unit past the end of the table as well as for one that is not
// exported.
const Numeric* numericOf(Unit u) {
  size_t i = static_cast<size_t>(u);
  return i < std::size(kNumeric) && kNumeric[i].exported ? &kNumeric[i] : nullptr;
}

// Pads note rows; shared because eachCell hands cells out by reference.
const Cell kEmptyCell{};

// Characters of the text.
size_t charCount(std::string_view s) { return base::runeCount(s); }

// Replaced by a blank in sheet names: Excel refuses them there.
constexpr std::string_view kSheetNameRefused = "[]:*?/\\";
// Excel's limit for a sheet name, counted here in characters and not in bytes.
constexpr size_t kSheetNameMax = 31;

// Cuts on a character boundary, so a multi-byte sequence is not split.
std::string firstChars(std::string_view s, size_t n) { return std::string(s.substr(0, base::runePrefix(s, n))); }

// The characters XML 1.0 permits. Surrogates, U+FFFE, U+FFFF and the C0 controls other than tab,
// LF and CR fall outside, and a parser would reject the whole part over one of them, even when
// written as a character reference.
bool inXMLRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

void appendInt(std::string& out, int64_t v) {
  // The longest int64_t, the minimum with its sign, takes 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The column counts from 0 but the row from 1, as in the sheet: (0, 1) gives A1.
void appendRef(std::string& out, size_t col, int64_t row) {
  out += columnLetters(col);
  appendInt(out, row);
}

// An inline-string cell at the column letters and row; the text is clipped
// and escaped.
void appendText(std::string& out, std::string_view letters, int64_t row, std::string_view text, int style) {
  out += "<c r=\"";
  out += letters;
  appendInt(out, row);
  out += "\" t=\"inlineStr\"";
  // Style 0 is what a cell without the attribute gets, so leaving it out saves bytes on plain text
  // cells.
  if (style != 0) {
    out += " s=\"";
    appendInt(out, style);
    out += '"';
  }
  // Without xml:space a reader may drop blanks at the ends of the text.
  out += "><is><t xml:space=\"preserve\">";
  // Nearly every text is short enough to go out without a copy.
  if (text.size() <= 32767) {
    // Must stay the same limit as kMax in clip: up to that many bytes clip would return the text
    // unchanged.
    appendEsc(out, text);
  } else {
    appendEsc(out, clip(text));
  }
  out += "</t></is></c>";
}

base::Status staticPart(base::Writer& w, std::string_view text) { return w.write(text); }

// Calls f(j, cell) for each cell of sheet row i, in column order: the same
// cells as Sheet::at, without a lookup per cell.
template <class F>
void eachCell(const Sheet& sheet, size_t i, F&& f) {
  // Note rows hold their text in the first column and blanks up to the sheet's width. The index
  // into notes starts at 0 again after the kept rows.
  if (i >= sheet.kept) {
    f(size_t(0), sheet.notes[i - sheet.kept]);
    for (size_t j = 1, n = sheet.rowWidth(i); j < n; ++j) f(j, kEmptyCell);
    return;
  }
  size_t lead = 0;
  if (sheet.view->lead) {
    f(size_t(0), sheet.view->lead->at(static_cast<int64_t>(i)));
    lead = 1;
  }
  // A row may be shorter or longer than the header. Extra cells are passed on too, so a callback
  // that indexes per-column data has to check j against the width first.
  const auto& cells = sheet.view->rows[i].cells;
  for (size_t k = 0; k < cells.size(); ++k) f(k + lead, cells[k]);
}

}  // namespace

size_t Sheet::rowWidth(size_t i) const {
  if (i < kept) return view->rows[i].cells.size() + (view->lead ? 1 : 0);
  // At least 1, so that a note still has a cell to stand in when the view has no columns.
  return std::max<size_t>(width(), 1);
}

std::optional<Cell> Sheet::at(size_t i, size_t j) const {
  if (i >= kept) {
    if (j == 0) return notes[i - kept].borrow();
    // Padding of a note row: an empty cell, unlike the nullopt past the row's end.
    if (j < rowWidth(i)) return Cell{};
    return std::nullopt;
  }
  size_t lead = view->lead ? 1 : 0;
  if (lead && j == 0) return view->lead->at(static_cast<int64_t>(i)).borrow();
  const auto& cells = view->rows[i].cells;
  // j - lead cannot wrap around: with a lead, j == 0 has already returned above.
  if (j - lead < cells.size()) return cells[j - lead];
  return std::nullopt;
}

// The returned Sheet keeps the address of view, so view must outlive it.
Sheet fitSheet(const report::View& view, int64_t limit) {
  Sheet s;
  s.view = &view;
  int64_t rows = static_cast<int64_t>(view.rows.size());
  // 1 when the partial note needs a row of its own.
  int64_t p = view.partial.empty() ? 0 : 1;
  s.kept = view.rows.size();
  // The 1 is the header row. With limit 10, 9 rows and no note still fit exactly; a tenth row
  // brings on the cut.
  if (limit < rows + p + 1) {
    // Room has to be made for the header and the cut message, hence the 2. With limit 10, 12 rows
    // and a partial note, kept is 10 - 1 - 2 = 7 and hidden is 12 + 1 - 10 + 2 = 5. Header, 7
    // rows, message and note then fill the 10 rows.
    int64_t hidden = rows + p - limit + 2;
    s.kept = static_cast<size_t>(std::max<int64_t>(limit - p - 2, 0));
    Cell msg;
    msg.text = std::to_string(hidden) + " more rows not shown: Excel allows " + std::to_string(limit) +
               " rows per sheet. Export this view as CSV to get every row.";
    s.notes.push_back(std::move(msg));
  }
  if (p) {
    Cell note;
    note.text = view.partial;
    s.notes.push_back(std::move(note));
  }
  return s;
}

std::string sheetName(std::string_view label, std::set<std::string>& used) {
  std::string name(label);
  for (char& c : name)
    if (kSheetNameRefused.find(c) != std::string_view::npos) c = ' ';
  // Trimmed after the replacement, so a label made up only of refused characters ends up empty and
  // falls back to the name below.
  std::string stem(base::trimUnicodeSpace(name));
  // Excel refuses an empty sheet name.
  if (stem.empty()) stem = "Sheet";
  if (charCount(stem) > kSheetNameMax) stem = firstChars(stem, kSheetNameMax);
  std::string candidate = stem;
  size_t stemChars = charCount(stem);
  // Tries the bare stem first, then (2), (3) and so on. Lower-cased names are compared because
  // Excel takes "Hosts" and "hosts" for the same sheet.
  for (int n = 2; used.count(base::toLowerASCII(candidate)); ++n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    // The stem gives way so that the suffix survives: a stem of 31 characters is cut to 27 before
    // " (2)". The suffix is ASCII, so its byte size is also its character count.
    candidate = firstChars(stem, std::min(kSheetNameMax - suffix.size(), stemChars)) + suffix;
  }
  used.insert(base::toLowerASCII(candidate));
  return candidate;
}

std::vector<Unit> columnUnits(const Sheet& sheet) {
  size_t width = sheet.width();
  std::vector<Unit> units(width, report::UnitNone);
  std::vector<bool> mixed(width, false);
  // Stops at kept, since the notes below are plain text and have no say in a column's unit.
  for (size_t i = 0; i < sheet.kept; ++i) {
    eachCell(sheet, i, [&](size_t j, const Cell& c) {
      // Cells without a number or a unit do not spoil a column; they are written as text among the
      // numbers. The width check comes before the lookups in mixed and units, which have no entry
      // for cells past the header.
      if (j >= width || !c.hasNum || c.unit == report::UnitNone || mixed[j]) return;
      if (units[j] == report::UnitNone) {
        units[j] = c.unit;
      } else if (units[j] != c.unit) {
        // One differing unit turns the whole column into text, even where two units would convert
        // to the same one: bytes next to MB count as mixed.
        mixed[j] = true;
      }
    });
  }
  // Runs last because UnitNone means "none seen yet" during the scan. From here on it means "write
  // this column as text".
  for (size_t j = 0; j < width; ++j)
    if (mixed[j] || !numericOf(units[j])) units[j] = report::UnitNone;
  return units;
}

std::string columnLetters(size_t col) {
  std::string out;
  // There is no zero digit, so 1 is taken off before each division. For col 26, n = 27 gives 26 %
  // 26 = 0, an A, then n = 26 / 26 = 1 gives another A: AA. Col 25 gives Z.
  for (size_t n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string cellRef(size_t col, int64_t row) {
  std::string out;
  appendRef(out, col, row);
  return out;
}

std::string absRange(const Sheet& sheet) {
  // rows() leaves out the header, hence the + 1. A view without columns still yields column A, as
  // width() - 1 would wrap around at 0.
  return "$A$1:$" + columnLetters(std::max<size_t>(sheet.width(), 1) - 1) + "$" + std::to_string(sheet.rows() + 1);
}

std::string clip(std::string_view text) {
  constexpr size_t kMax = 32767;
  if (text.size() <= kMax) return std::string(text);  // never more units than bytes
  size_t units = 0, cut = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::decodeRune(text, i);
    // Characters from U+10000 up take a surrogate pair in UTF-16, so they count as two.
    units += r.value >= 0x10000 ? 2 : 1;
    // Remembers the last place where the text still leaves one unit free for the ellipsis. The cut
    // is made only if the text goes on to exceed kMax, so a text of exactly 32767 units stays
    // whole.
    if (cut == std::string_view::npos && units > kMax - 1) cut = i;
    if (units > kMax) return std::string(text.substr(0, cut)) + "\u2026";
    i += r.size;
  }
  return std::string(text);
}

// Bytes that appendEsc must look at: ASCII that XML escapes or refuses,
// and every byte of a multi-byte sequence (which may be invalid).
constexpr auto kEscTable = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = true;
  for (char c : std::string_view("\"'&<>")) t[static_cast<unsigned char>(c)] = true;
  for (int b = 0x80; b < 0x100; ++b) t[b] = true;
  return t;
}();

void appendEsc(std::string& out, std::string_view text) {
  size_t plain = 0;  // start of the run copied as it is
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Most text takes this path: the bytes just stay in the current run, which is appended in one
    // go later.
    if (!kEscTable[b]) {
      ++i;
      continue;
    }
    const char* rep = nullptr;
    size_t width = 1;
    bool fffd = false;
    if (b < 0x80) {
      switch (b) {
        case '"':
          rep = "&#34;";
          break;
        case '\'':
          rep = "&#39;";
          break;
        case '&':
          rep = "&amp;";
          break;
        case '<':
          rep = "&lt;";
          break;
        case '>':
          rep = "&gt;";
          break;
        // Tab, LF and CR are legal XML but go out as references, because a parser turns them into
        // blanks inside attribute values and reads a literal CR as LF.
        case '\t':
          rep = "&#x9;";
          break;
        case '\n':
          rep = "&#xA;";
          break;
        case '\r':
          rep = "&#xD;";
          break;
        default:
          fffd = true;  // other C0 controls
      }
    } else {
      base::Rune r = base::decodeRune(text, i);
      width = r.size;
      // Valid multi-byte characters leave both rep and fffd unset, so they stay in the plain run
      // without breaking it.
      fffd = !r.ok || !inXMLRange(r.value);
    }
    if (rep || fffd) {
      out.append(text.substr(plain, i - plain));
      if (rep)
        out += rep;
      else
        out += "\uFFFD";
      // The next run starts after the whole replaced sequence, not just after its first byte.
      plain = i + width;
    }
    i += width;
  }
  out.append(text.substr(plain));
}

std::string esc(std::string_view text) {
  std::string out;
  appendEsc(out, text);
  return out;
}

// v must be finite: to_chars would write inf or nan, which a numeric cell cannot hold. worksheet
// checks this before calling.
void appendNumber(std::string& out, double v) {
  // Tiny values are the longest: the smallest doubles need 324 decimals, about 327 characters with
  // sign and point.
  char buf[400];  // the largest double in plain notation has 309 digits
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// n is the number of worksheets. They need an Override because the default for the xml extension
// is the generic type.
base::Status contentTypes(base::Writer& w, size_t n) {
  std::string s(kDecl);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  for (size_t i = 1; i <= n; ++i) {
    s += "<Override PartName=\"/xl/worksheets/sheet";
    appendInt(s, static_cast<int64_t>(i));
    s += ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  s += "</Types>";
  return w.write(s);
}

// names and sheets run in parallel, one entry per view. Both the sheetId and the rId count from 1,
// and the rId must match the one workbookRels gives to that sheet.
base::Status workbook(base::Writer& w, const std::vector<std::string>& names, const std::vector<Sheet>& sheets) {
  std::string s(kDecl);
  s += "<workbook xmlns=\"";
  s += kMainNS;
  s += "\" xmlns:r=\"";
  s += kRelNS;
  s += "\"><sheets>";
  for (size_t i = 0; i < names.size(); ++i) {
    s += "<sheet name=\"";
    appendEsc(s, names[i]);
    s += "\" sheetId=\"";
    appendInt(s, static_cast<int64_t>(i + 1));
    s += "\" r:id=\"rId";
    appendInt(s, static_cast<int64_t>(i + 1));
    s += "\"/>";
  }
  s += "</sheets><definedNames>";
  for (size_t j = 0; j < names.size(); ++j) {
    // In a reference, a sheet name stands in single quotes with its own quotes doubled: Q1's
    // becomes 'Q1''s'. XML escaping is applied afterwards, to the finished reference.
    std::string quoted = "'";
    for (char c : names[j]) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    quoted += '\'';
    // Excel keeps the range of a sheet's filter under this hidden name; it covers the same cells
    // as the autoFilter element in worksheet. localSheetId is a position counted from 0, unlike
    // sheetId.
    s += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"";
    appendInt(s, static_cast<int64_t>(j));
    s += "\" hidden=\"1\">";
    appendEsc(s, quoted);
    s += '!';
    s += absRange(sheets[j]);
    s += "</definedName>";
  }
  s += "</definedNames></workbook>";
  return w.write(s);
}

base::Status workbookRels(base::Writer& w, size_t n) {
  std::string s(kDecl);
  s += "<Relationships xmlns=\"";
  s += kPkgRelNS;
  s += "\">";
  for (size_t i = 1; i <= n; ++i) {
    s += "<Relationship Id=\"rId";
    appendInt(s, static_cast<int64_t>(i));
    s += "\" Type=\"";
    s += kRelNS;
    s += "/worksheet\" Target=\"worksheets/sheet";
    appendInt(s, static_cast<int64_t>(i));
    s += ".xml\"/>";
  }
  // The styles take the id after the last sheet, so the sheets can keep rId1 to rIdn.
  s += "<Relationship Id=\"rId";
  appendInt(s, static_cast<int64_t>(n + 1));
  s += "\" Type=\"";
  s += kRelNS;
  s += "/styles\" Target=\"styles.xml\"/></Relationships>";
  return w.write(s);
}

base::Status worksheet(base::Writer& w, const Sheet& sheet) {
  // The part goes out in pieces of this size rather than whole, so that a
  // sheet of a million rows costs no more memory than a small one.
  constexpr size_t kChunk = 256 * 1024;
  // The order of elements is fixed by the format: sheetViews, cols, sheetData, autoFilter. Column
  // widths therefore have to be known before the first row goes out, which costs a separate pass
  // over the cells.
  const size_t width = sheet.width();
  const size_t rows = sheet.rows();
  std::vector<Unit> units = columnUnits(sheet);
  std::vector<std::string> header = sheet.view->Header();
  // Makes the header exactly as long as units, so both can be indexed up to width.
  header.resize(width);
  for (size_t j = 0; j < width; ++j)
    if (const Numeric* num = numericOf(units[j])) header[j] += num->suffix;

  std::string s(kDecl);
  s += "<worksheet xmlns=\"";
  s += kMainNS;
  s += "\"><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
       "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";
  if (width > 0) {
    std::vector<size_t> widths(width);
    for (size_t j = 0; j < width; ++j) widths[j] = header[j].size();
    for (size_t i = 0; i < rows; ++i)
      eachCell(sheet, i, [&](size_t j, const Cell& c) {
        // A long text widens its column to 60 characters at most; the + 2 below leaves some room
        // around it.
        if (j < width) widths[j] = std::max(widths[j], std::min<size_t>(charCount(c.text), 60));
      });
    s += "<cols>";
    for (size_t j = 0; j < width; ++j) {
      s += "<col min=\"";
      appendInt(s, static_cast<int64_t>(j + 1));
      s += "\" max=\"";
      appendInt(s, static_cast<int64_t>(j + 1));
      s += "\" width=\"";
      appendInt(s, static_cast<int64_t>(widths[j] + 2));
      s += "\" customWidth=\"1\"/>";
    }
    s += "</cols>";
  }
  s += "<sheetData><row r=\"1\">";
  // Worked out once per column, as building the letters anew for each cell would be wasteful.
  std::vector<std::string> letters(width);
  for (size_t j = 0; j < width; ++j) {
    letters[j] = columnLetters(j);
    appendText(s, letters[j], 1, header[j], kHeaderStyle);
  }
  s += "</row>";

  // Lives outside the loop because col below is only a view into it.
  std::string extra;  // letters of a cell past the header's columns
  for (size_t i = 0; i < rows; ++i) {
    // Row 1 is the header, so the view's first row is row 2.
    int64_t r = static_cast<int64_t>(i) + 2;
    s += "<row r=\"";
    appendInt(s, r);
    s += "\">";
    eachCell(sheet, i, [&](size_t j, const Cell& c) {
      if (j >= width) extra = columnLetters(j);
      std::string_view col = j < width ? std::string_view(letters[j]) : std::string_view(extra);
      const Numeric* num = j < width ? numericOf(units[j]) : nullptr;
      // The unit is compared again because cells without one may stand in a numeric column. Those,
      // and values that are not finite, fall through to appendText with the text the report shows.
      if (num && c.hasNum && c.unit == units[j]) {
        double v = num->convert(c);
        if (std::isfinite(v)) {
          s += "<c r=\"";
          s += col;
          appendInt(s, r);
          s += "\" s=\"";
          appendInt(s, num->style);
          s += "\"><v>";
          appendNumber(s, v);
          s += "</v></c>";
          return;
        }
      }
      appendText(s, col, r, c.text, 0);
    });
    s += "</row>";
    // Checked between rows, so a piece can exceed kChunk by up to one row.
    if (s.size() >= kChunk) {
      if (auto st = w.write(s); !st) return st;
      s.clear();
    }
  }
  s += "</sheetData>";
  if (width > 0) {
    s += "<autoFilter ref=\"A1:";
    s += letters[width - 1];
    appendInt(s, static_cast<int64_t>(rows) + 1);
    s += "\"/>";
  }
  s += "</worksheet>";
  return w.write(s);
}

base::Status writeWorkbook(base::Writer& out, const report::Report& report, int64_t rowLimit, DeflatePool* pool) {
  std::optional<BufferedWriter> holder;
  BufferedWriter& w = buffered(out, holder);
  ZipOptions opts;
  opts.pool = pool;
  ZipWriter zip(w, opts);

  // The Sheets keep addresses of these views, so the loop below must take each view by reference
  // and not by copy.
  const auto& views = report.views();
  std::set<std::string> used;
  std::vector<std::string> names;
  std::vector<Sheet> sheets;
  for (const auto& v : views) {
    names.push_back(sheetName(v.label, used));
    sheets.push_back(fitSheet(v, rowLimit));
  }
  const size_t n = views.size();

  using Body = std::function<base::Status(base::Writer&)>;
  // create also finishes the part before, so an error from there comes back without a part name.
  // Errors from the body get the name of the part they arose in.
  auto run = [&](const std::string& name, const Body& body) -> base::Status {
    if (auto st = zip.create(name); !st) return st;
    if (auto st = body(zip.entry()); !st)
      return base::fail(base::Error(name + ": " + st.error().message(), st.error()));
    return {};
  };
  struct Part {
    std::string name;
    Body body;
  };
  const Part fixed[] = {
      {"[Content_Types].xml", [&](base::Writer& e) { return contentTypes(e, n); }},
      {"_rels/.rels", [](base::Writer& e) { return staticPart(e, kRels); }},
      {"xl/workbook.xml", [&](base::Writer& e) { return workbook(e, names, sheets); }},
      {"xl/_rels/workbook.xml.rels", [&](base::Writer& e) { return workbookRels(e, n); }},
      {"xl/styles.xml", [](base::Writer& e) { return staticPart(e, kStyles); }},
  };
  for (const auto& part : fixed)
    if (auto st = run(part.name, part.body); !st) return st;
  for (size_t i = 0; i < n; ++i) {
    // The loop over the parts needs names and sheets complete: the workbook part, written before
    // the worksheets, already lists them.
    const Sheet& sheet = sheets[i];
    auto st = run("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                  [&](base::Writer& e) { return worksheet(e, sheet); });
    if (!st) return st;
  }
  // close writes the zip's directory through w, so the flush has to come after it.
  if (auto st = zip.close(); !st) return st;
  return w.flush();
}

base::Status XLSX(base::Writer& out, const report::Report& report, DeflatePool* pool) {
  return writeWorkbook(out, report, kSheetRowLimit, pool);
}

base::Status XLSX(base::Writer& out, const report::Report& report) { return XLSX(out, report, nullptr); }

}  // namespace exports

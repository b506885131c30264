#include "export/csv.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "base/unicode.h"
#include "export/buffer.h"
#include "export/sheet.h"

namespace exports {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  base::Rune r = base::decodeRune(field, 0);
  return r.ok && base::isUnicodeSpace(r.value);
}

// The first bytes with which a spreadsheet starts a formula (or, for TAB
// and CR, hides one behind leading white space).
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

bool formulaStart(std::string_view text) {
  return !text.empty() && kFormulaStarts.find(text[0]) != std::string_view::npos;
}

void appendField(std::string& rec, std::string_view field) {
  if (!needsQuotes(field)) {
    rec += field;
    return;
  }
  rec += '"';
  for (char c : field) {
    if (c == '"') rec += '"';
    rec += c;
  }
  rec += '"';
}

}  // namespace

bool parsesAsFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (equalFold(body, "inf") || equalFold(body, "infinity")) return true;
  if (equalFold(s, "nan")) return true;  // no sign on NaN
  bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  size_t i = hex ? 2 : 0, digits = 0;
  bool dot = false;
  for (; i < body.size(); ++i) {
    if (isDigit(body[i], hex)) {
      ++digits;
    } else if (body[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  // An exponent is optional for decimals and required for hexadecimals.
  if (i < body.size() && (hex ? (body[i] | 0x20) == 'p' : (body[i] | 0x20) == 'e')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && isDigit(body[i], false)) ++i, ++expDigits;
    if (expDigits == 0) return false;
  } else if (hex) {
    return false;
  }
  if (i != body.size()) return false;
  // A literal too large for a float64 does not read back as one (one too
  // small reads as zero, which is fine). Read in the C locale whatever the
  // process's locale says about decimal points.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(s);
  errno = 0;
  double v = strtod_l(copy.c_str(), nullptr, cLocale);
  return !(std::isinf(v) && errno == ERANGE);
}

std::string neutralize(std::string_view text) {
  return formulaStart(text) ? "'" + std::string(text) : std::string(text);
}

std::string_view csvText(const report::Cell& cell, std::string& scratch) {
  if ((cell.hasNum && parsesAsFloat(cell.text)) || !formulaStart(cell.text)) return cell.text;
  scratch.assign("'");
  scratch += cell.text;
  return scratch;
}

base::Status CSV(base::Writer& out, const report::View& view) {
  if (auto st = out.write(kBOM); !st) return st;
  std::optional<BufferedWriter> holder;
  BufferedWriter& w = buffered(out, holder);

  std::string rec;
  std::vector<std::string> header = view.Header();
  for (size_t j = 0; j < header.size(); ++j) {
    if (j) rec += ',';
    appendField(rec, header[j]);
  }
  rec += '\n';
  if (auto st = w.write(rec); !st) return st;

  SheetCells cells(view);
  std::string scratch;
  for (size_t i = 0; i < view.rows.size(); ++i) {
    rec.clear();
    // Every record has the header's width; a row with more or fewer cells
    // than the header is cut or padded with empty fields.
    for (size_t j = 0; j < header.size(); ++j) {
      if (j) rec += ',';
      if (auto c = cells.at(i, j)) appendField(rec, csvText(*c, scratch));
    }
    rec += '\n';
    if (auto st = w.write(rec); !st) return st;
  }
  return w.flush();
}

}  // namespace exports

/*
 * Checks the workbook writer from its smallest steps up to the whole file, comparing in-memory
 * output with exact strings. The text and number helpers are tried alone first. Then fitSheet
 * turns a view into a sheet that fits the row limit, and that sheet is what columnUnits and
 * worksheet work from. The last test runs the full export against writers that fail part-way, to
 * see that the error comes back with its cause.
 */
#include "export/xlsx.h"

#include <gtest/gtest.h>

#include "export/xlsx_parts.h"
#include "fixture.h"

namespace {

using exporttest::makeView;
using report::Cell;

// Columns count from 0 and rows from 1. The letters have no zero digit, so Z (25) is followed by
// AA (26), and ZZ (701) by AAA (702). The last case is the bottom right cell of the largest sheet
// Excel allows.
TEST(XLSXParts, CellReferences) {
  struct Case {
    size_t col;
    int64_t row;
    const char* want;
  } cases[] = {
      {0, 1, "A1"},   {25, 3, "Z3"},   {26, 5, "AA5"},     {51, 1, "AZ1"},
      {52, 1, "BA1"}, {701, 9, "ZZ9"}, {702, 10, "AAA10"}, {16383, 1048576, "XFD1048576"},
  };
  for (const auto& c : cases) EXPECT_EQ(exports::cellRef(c.col, c.row), c.want);
}

TEST(XLSXParts, SheetNames) {
  std::set<std::string> used;
  // Each call adds its result to the shared set, so the expectations below depend on their order.
  auto name = [&](std::string_view label) { return exports::sheetName(label, used); };
  EXPECT_EQ(name("Virtual machines"), "Virtual machines");
  EXPECT_EQ(name("Connected CD/DVD & USB"), "Connected CD DVD & USB");
  // Names clash regardless of case, yet the label's own case is kept. The next call finds both the
  // plain name and (2) taken and so gets (3).
  EXPECT_EQ(name("virtual MACHINES"), "virtual MACHINES (2)");
  EXPECT_EQ(name("Virtual machines"), "Virtual machines (3)");
  // Each forbidden character becomes a space, and spaces at the ends are dropped.
  EXPECT_EQ(name("  a[b]c:d*e?f\\g  "), "a b c d e f g");
  std::string forty(40, 'x');
  EXPECT_EQ(name(forty), std::string(31, 'x'));
  // The suffix counts towards the 31 characters: " (2)" takes 4, so 27 of the label remain.
  EXPECT_EQ(name(forty), std::string(27, 'x') + " (2)");
  EXPECT_EQ(name(std::string(31, 'x')), std::string(27, 'x') + " (3)");
  // Characters, not bytes, count towards the 31.
  std::string accented;
  for (int i = 0; i < 35; ++i) accented += "é";
  std::string want;
  for (int i = 0; i < 31; ++i) want += "é";
  EXPECT_EQ(name(accented), want);
  EXPECT_EQ(name(""), "Sheet");
  // The slash turns into a space and is trimmed away, which leaves the same empty label as above;
  // "Sheet" is taken by then.
  EXPECT_EQ(name("/"), "Sheet (2)");
}

TEST(XLSXParts, Clip) {
  // The limit is 32767 UTF-16 units, with the ellipsis included, so a cut text keeps 32766 units
  // of its own.
  std::string ascii(40000, 'a');
  EXPECT_EQ(exports::clip(ascii), std::string(32766, 'a') + "\u2026");
  EXPECT_EQ(exports::clip(std::string(32767, 'a')), std::string(32767, 'a'));
  std::string over = std::string(32768, 'a');
  EXPECT_EQ(exports::clip(over), std::string(32766, 'a') + "\u2026");
  // Outside the Basic Multilingual Plane a character counts twice.
  std::string emoji;
  for (int i = 0; i < 16384; ++i) emoji += "\U0001F600";  // 32768 units
  std::string cut = exports::clip(emoji);
  // 16383 emoji are 32766 units, and the ellipsis fills the last one. substr counts bytes, four
  // for each emoji.
  EXPECT_EQ(cut, emoji.substr(0, 16383 * 4) + "\u2026");
  std::string exact;
  for (int i = 0; i < 16383; ++i) exact += "\U0001F600";
  exact += "a";  // 32767 units
  EXPECT_EQ(exports::clip(exact), exact);
  // Three-byte characters: 20000 of them are 60000 bytes but 20000 units.
  std::string cjk;
  for (int i = 0; i < 20000; ++i) cjk += "\u4e2d";
  EXPECT_EQ(exports::clip(cjk), cjk);
}

// Characters that XML 1.0 forbids and bytes that are not valid UTF-8 become U+FFFD, one for each
// byte of a sequence cut short. A carriage return goes out as a reference because an XML parser
// would read a raw one as a line feed. A leading equals sign is left alone.
TEST(XLSXParts, Escape) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;"},
      {"\x01x\x1f", "\uFFFDx\uFFFD"},
      {"bad \xff byte", "bad \uFFFD byte"},
      {"cut \xe2\x80", "cut \uFFFD\uFFFD"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
      {"\x7f \u2014 \U0001F600", "\x7f \u2014 \U0001F600"},
      {"=SUM(A1)", "=SUM(A1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exports::esc(c.in), c.want) << base::quote(c.in);
}

// A number gets the fewest digits that read back as the same double, so 0.1 + 0.2 needs 17 of
// them. Large and tiny values are written out in full, without an exponent.
TEST(XLSXParts, Numbers) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {0.08, "0.08"},
      {25569, "25569"},
      {25569 + 1.0 / 24, "25569.041666666668"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-2.25, "-2.25"},
      {16, "16"},
  };
  for (const auto& c : cases) {
    // appendNumber adds to the string, so each case starts with an empty one.
    std::string out;
    exports::appendNumber(out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

// Both cells carry the row's index, so a test can tell which rows were kept.
std::vector<std::vector<Cell>> numberedRows(int n) {
  std::vector<std::vector<Cell>> rows;
  for (int i = 0; i < n; ++i) rows.push_back({report::intCell(i), report::txt("r" + std::to_string(i))});
  return rows;
}

// The header, the rows and the notes share the limit. Nine rows with a partial note need 1 + 9 + 1
// = 11 lines, one too many for 10. The cut adds a note of its own, so 10 - 1 - 2 = 7 rows stay and
// the note reports 2 missing. The cut note comes before the partial one.
TEST(XLSXParts, FitSheet) {
  constexpr int64_t L = 10;
  struct Case {
    int rows;
    bool partial;
    size_t kept;
    std::vector<std::string> notes;
  } cases[] = {
      {9, false, 9, {}},
      {8, true, 8, {"half"}},
      {10,
       false,
       8,
       {"2 more rows not shown: Excel allows 10 rows per sheet. Export this view as CSV to get every row."}},
      {10,
       true,
       7,
       {"3 more rows not shown: Excel allows 10 rows per sheet. Export this view as CSV to get every row.", "half"}},
      {9,
       true,
       7,
       {"2 more rows not shown: Excel allows 10 rows per sheet. Export this view as CSV to get every row.", "half"}},
      {100,
       false,
       8,
       {"92 more rows not shown: Excel allows 10 rows per sheet. Export this view as CSV to get every row."}},
  };
  for (const auto& c : cases) {
    auto v = makeView("v", "V", {"n", "name"}, numberedRows(c.rows));
    if (c.partial) v.partial = "half";
    exports::Sheet s = exports::fitSheet(v, L);
    EXPECT_EQ(s.kept, c.kept) << c.rows;
    // The loop below indexes the notes by the expected count, so a mismatch must stop here.
    ASSERT_EQ(s.notes.size(), c.notes.size());
    for (size_t k = 0; k < c.notes.size(); ++k) {
      EXPECT_EQ(s.notes[k].text, c.notes[k]);
      // Notes follow the last kept row, with the text in the first column and an empty cell in the
      // second. Column 2 is past the width and has no cell at all.
      EXPECT_EQ(s.at(c.kept + k, 0)->text, c.notes[k]);
      EXPECT_EQ(s.at(c.kept + k, 1)->text, "");
      EXPECT_FALSE(s.at(c.kept + k, 2).has_value());
    }
    if (c.rows + (c.partial ? 1 : 0) + 1 > L) {
      // rows() counts kept rows and notes but not the header, hence the added 1.
      EXPECT_EQ(s.rows() + 1, size_t(L));  // a cut sheet is exactly full
    }
    EXPECT_EQ(v.rows.size(), size_t(c.rows));  // the view itself is untouched
  }
  // The sheet row limit itself: a full sheet fits whole, one more row is cut.
  auto full = makeView("v", "V", {"n"}, {});
  // 1048575 rows and the header make 1048576, the most a sheet can hold.
  full.rows.resize(1048575);
  EXPECT_EQ(exports::fitSheet(full).kept, 1048575u);
  EXPECT_TRUE(exports::fitSheet(full).notes.empty());
  full.rows.resize(1048576);
  // One row too many costs two, since the cut note needs a line as well. With the partial note
  // further down it costs three.
  EXPECT_EQ(exports::fitSheet(full).kept, 1048574u);
  ASSERT_EQ(exports::fitSheet(full).notes.size(), 1u);
  full.partial = "p";
  EXPECT_EQ(exports::fitSheet(full).kept, 1048573u);
  EXPECT_EQ(exports::fitSheet(full).notes[0].text.substr(0, 21), "3 more rows not shown");

  // With a lead, kept rows keep their group value and a note row carries
  // its note in the lead column.
  auto lead = makeView("v", "V", {"n", "name"}, numberedRows(12));
  // g1 starts at row 9, beyond the 8 rows that are kept, so row 7 still belongs to g0. The lead
  // becomes column 0 and moves the view's own columns one to the right.
  lead.lead = report::Lead{"Group", {report::txt("g0"), report::txt("g1")}, {0, 9}};
  exports::Sheet s = exports::fitSheet(lead, L);
  EXPECT_EQ(s.kept, 8u);
  EXPECT_EQ(s.width(), 3u);
  EXPECT_EQ(s.at(7, 0)->text, "g0");
  EXPECT_EQ(s.at(7, 1)->text, "7");
  EXPECT_EQ(s.at(8, 0)->text.substr(0, 22), "4 more rows not shown:");
  EXPECT_EQ(s.at(8, 2)->text, "");
  EXPECT_EQ(s.rowWidth(8), 3u);
}

// A column has a unit when its numeric cells agree on one; text such as a dash does not count
// against it. Column a stays a percentage despite its dash, while b mixes counts with bytes and
// gets none.
TEST(XLSXParts, ColumnUnits) {
  auto v = makeView(
      "v", "V", {"a", "b", "c", "d", "e"},
      {
          {exporttest::pct(5), report::intCell(1), report::txt("x"), report::num("1", 1), report::bytesCell(1)},
          {report::txt("\u2014"), report::bytesCell(2), report::txt("y"), report::num("2", 2), report::bytesCell(3)},
          {exporttest::pct(7), report::intCell(3), report::txt("z"), report::intCell(4), report::txt("\u2014")},
      });
  using report::Unit;
  EXPECT_EQ(exports::columnUnits(exports::fitSheet(v)),
            (std::vector<Unit>{report::UnitPercent, report::UnitNone, report::UnitNone, report::UnitCount,
                               report::UnitBytes}));
}

TEST(XLSX, WorksheetXML) {
  report::Report r = exporttest::sampleReport();
  base::StringWriter w;
  ASSERT_TRUE(exports::worksheet(w, exports::fitSheet(*r.View("empty"))));
  EXPECT_EQ(w.out.substr(0, w.out.find('\n') + 1), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  // The only line break follows the XML declaration.
  EXPECT_EQ(std::count(w.out.begin(), w.out.end(), '\n'), 1);
  // A view without rows still gets a filter over its header, here ten columns wide.
  EXPECT_NE(w.out.find("<autoFilter ref=\"A1:J1\"/>"), std::string::npos);
  EXPECT_NE(
      w.out.find("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">A</t>"),
      std::string::npos);

  base::StringWriter vms;
  ASSERT_TRUE(exports::worksheet(vms, exports::fitSheet(*r.View("vms"))));
  // A percentage stored as a fraction, a date as a serial day, text inline.
  EXPECT_NE(vms.out.find("<c r=\"C2\" s=\"4\"><v>0.08</v></c>"), std::string::npos);
  EXPECT_NE(vms.out.find("<c r=\"D2\" s=\"5\"><v>25569</v></c>"), std::string::npos);
  EXPECT_NE(vms.out.find("<c r=\"D3\" s=\"5\"><v>25569.041666666668</v></c>"), std::string::npos);
  EXPECT_NE(vms.out.find("<c r=\"B2\" s=\"3\"><v>16</v></c>"), std::string::npos);
  EXPECT_NE(vms.out.find("<c r=\"B3\" s=\"3\"><v>2</v></c>"), std::string::npos);
  // Text that looks like a number stays text: the cell is an inline string and has no number
  // style.
  EXPECT_NE(vms.out.find("<c r=\"J2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">3</t></is></c>"),
            std::string::npos);
  EXPECT_NE(vms.out.find("<c r=\"K2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">=1+1</t></is></c>"),
            std::string::npos);
  EXPECT_NE(vms.out.find("db-02 &lt;&amp;&gt;"), std::string::npos);
  EXPECT_NE(vms.out.find("line&#xA;break"), std::string::npos);
  EXPECT_NE(vms.out.find("<col min=\"2\" max=\"2\" width=\"14\" customWidth=\"1\"/>"), std::string::npos);
  // No cell may become a formula, not even the one holding =1+1.
  EXPECT_EQ(vms.out.find("<f>"), std::string::npos);

  // Mebibytes are stored as GiB too; a non-finite value falls back to text.
  auto mb = makeView("mb", "MB", {"Memory", "Rate"},
                     {{report::mbCell(2048), report::measure("huge", 1e308 * 10, report::UnitRatio)},
                      {report::mbCell(512), report::measure("2.0 : 1", 2, report::UnitRatio)}});
  base::StringWriter mbOut;
  ASSERT_TRUE(exports::worksheet(mbOut, exports::fitSheet(mb)));
  // 2048 MiB are stored as 2 GiB. 1e308 * 10 overflows to infinity, which a numeric cell cannot
  // hold, so the cell's text is written instead.
  EXPECT_NE(mbOut.out.find(
                "<c r=\"A2\" s=\"3\"><v>2</v></c><c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">huge</t>"),
            std::string::npos);
  EXPECT_NE(mbOut.out.find("<c r=\"A3\" s=\"3\"><v>0.5</v></c><c r=\"B3\" s=\"6\"><v>2</v></c>"), std::string::npos);
  // The unit moves into the column header because the cells hold bare numbers.
  EXPECT_NE(mbOut.out.find(">Memory (GiB)<"), std::string::npos);
}

TEST(XLSX, WriteErrorsNameThePart) {
  report::Report r = exporttest::sampleReport();
  base::StringWriter whole;
  ASSERT_TRUE(exports::XLSX(whole, r));
  // The limits make the export fail at once, early on, and within the last ten bytes, where an
  // error could be lost while finishing the archive.
  for (size_t limit : {size_t(0), size_t(5000), whole.out.size() - 10}) {
    exporttest::FailingWriter w(limit);
    auto st = exports::XLSX(w, r);
    ASSERT_FALSE(st) << limit;
    const std::string& msg = st.error().message();
    EXPECT_TRUE(base::endsWith(msg, "the client went away")) << msg;
  }
  // Failing inside a large worksheet: the part's name comes first.
  auto big = makeView("big", "Big", {"n", "name"}, numberedRows(200000));
  report::Report one;
  one.addView(std::move(big));
  exporttest::FailingWriter w(100000);
  auto st = exports::XLSX(w, one);
  ASSERT_FALSE(st);
  // The whole message is compared, so the part's name must appear once, directly before the cause.
  EXPECT_EQ(st.error().message(), "xl/worksheets/sheet1.xml: the client went away");
}

}  // namespace

/*
 * Exports small views as CSV into memory and compares the exact bytes. Helpers wrap one cell in a
 * view and strip everything around it, so that quoting and formula protection can be tested field
 * by field. Later tests look at whole files, and at how the output is split into writes and stops
 * on an error.
 */
#include "export/csv.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using exporttest::makeView;
using report::Cell;

// The UTF-8 byte order mark. It opens the output even when a view has no rows.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string csvOf(const report::View& v) {
  base::StringWriter w;
  auto st = exports::CSV(w, v);
  EXPECT_TRUE(st);
  return w.out;
}

// One cell in a one-column view: the field as written.
std::string fieldOf(const Cell& c) {
  // The header h needs no quoting, so what comes before the field is known exactly: three bytes of
  // mark, then h and a line feed.
  std::string out = csvOf(makeView("v", "V", {"h"}, {{c}}));
  std::string prefix = std::string(kBOM) + "h\n";
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(out.back(), '\n');
  // Takes off those five bytes and the final line feed. What remains is the raw field with its
  // quotes, even if it contains line breaks itself.
  return out.substr(prefix.size(), out.size() - prefix.size() - 1);
}

TEST(CSV, CellsQuotingAndNeutralisation) {
  // want is the field as it stands in the file. Protection is applied before quoting, so the
  // apostrophe ends up inside the quotes: =a,b becomes "'=a,b". In the infinity rows, -1e308 * 10
  // overflows to minus infinity.
  struct Case {
    Cell cell;
    std::string want;
  } cases[] = {
      {report::txt("plain"), "plain"},
      {Cell{}, ""},
      {report::txt("\u2014"), "\u2014"},
      {report::txt("Zoë · Ångström"), "Zoë · Ångström"},
      {report::txt("a,b"), "\"a,b\""},
      {report::txt("say \"hi\""), "\"say \"\"hi\"\"\""},
      {report::txt("two\nlines"), "\"two\nlines\""},
      {report::txt("cr\rhere"), "\"cr\rhere\""},
      {report::txt(" leading"), "\" leading\""},
      {report::txt("\xc2\xa0nbsp"), "\"\xc2\xa0nbsp\""},
      {report::txt("trailing "), "trailing "},
      {report::txt("\\."), "\"\\.\""},
      {report::txt("\\.x"), "\\.x"},
      // Formula starts get an apostrophe in front.
      {report::txt("=SUM(A1:A9)"), "'=SUM(A1:A9)"},
      {report::txt("+1"), "'+1"},
      {report::txt("-5"), "'-5"},
      {report::txt("@cmd"), "'@cmd"},
      {report::txt("\tx"), "'\tx"},
      {report::txt("\rx"), "\"'\rx\""},
      {report::txt("=a,b"), "\"'=a,b\""},
      {report::txt("a=1"), "a=1"},
      // A number's own text stays as it is when it reads as a number.
      {report::intCell(-5), "-5"},
      {report::measure("+3", 3, report::UnitCount), "+3"},
      {report::measure("-2.5e3", -2500, report::UnitNone), "-2.5e3"},
      {report::measure("-0x1p3", -8, report::UnitNone), "-0x1p3"},
      {report::measure("-Inf", -1e308 * 10, report::UnitNone), "-Inf"},
      {report::measure("-infinity", -1e308 * 10, report::UnitNone), "-infinity"},
      // ...but not when the text does not read completely as a number.
      {report::measure("-5 GiB", -5, report::UnitBytes), "'-5 GiB"},
      {report::measure("-1,5", -1.5, report::UnitNone), "\"'-1,5\""},
      {report::measure("-0x1", -1, report::UnitNone), "'-0x1"},
      {report::measure("-nan", 0, report::UnitNone), "'-nan"},
      {report::measure("-1e999", -1, report::UnitNone), "'-1e999"},
      {report::measure("-1e", -1, report::UnitNone), "'-1e"},
      {report::measure("-", 0, report::UnitNone), "'-"},
      {report::measure("=1", 1, report::UnitCount), "'=1"},
  };
  // The quoted text in the message makes tabs, carriage returns and non-breaking spaces visible
  // when a case fails.
  for (const auto& c : cases) EXPECT_EQ(fieldOf(c.cell), c.want) << base::quote(c.cell.text);
}

TEST(CSV, FloatSyntax) {
  // The corner cases: a hexadecimal number needs its p exponent, infinity may have a sign but NaN
  // may not, and 1e400 is refused as too large while 1e-400 is accepted although it rounds to
  // zero.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"0", true},         {"-5", true},     {"+5", true},      {".5", true},     {"5.", true},     {"1e10", true},
      {"1E-3", true},      {"0x1p-2", true}, {"0X1.8P3", true}, {"0x.8p1", true}, {"inf", true},    {"+Inf", true},
      {"-INFINITY", true}, {"NaN", true},    {"nan", true},     {"", false},      {".", false},     {"1.2.3", false},
      {"1e", false},       {"e5", false},    {"0x1", false},    {"0x", false},    {"+nan", false},  {"infin", false},
      {" 1", false},       {"1 ", false},    {"1_000", false},  {"1e400", false}, {"1e-400", true}, {"--1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exports::parsesAsFloat(c.text), c.want) << c.text;
}

TEST(CSV, Neutralize) {
  EXPECT_EQ(exports::neutralize(""), "");
  EXPECT_EQ(exports::neutralize("-"), "'-");
  EXPECT_EQ(exports::neutralize(" =x"), " =x");  // only the first byte counts
  // The text already starts with an apostrophe, so no second one is added.
  EXPECT_EQ(exports::neutralize("'=x"), "'=x");
}

TEST(CSV, WholeFile) {
  auto v = makeView("hosts", "Hosts", {"Name", "Memory, total", " CPU"},
                    {{report::txt("esx-01"), report::bytesCell(64LL << 30), report::intCell(2)},
                     {report::txt("esx-02"), report::txt("\u2014"), report::intCell(-1)}});
  EXPECT_EQ(csvOf(v), std::string(kBOM) +
                          "Name,\"Memory, total\",\" CPU\"\n"
                          "esx-01,64 GiB,2\n"
                          "esx-02,\u2014,-1\n");

  // No rows: the mark and the header only; titles are not neutralised.
  EXPECT_EQ(csvOf(makeView("e", "E", {"=a", "b"}, {})), std::string(kBOM) + "=a,b\n");
  EXPECT_EQ(csvOf(makeView("e", "E", {}, {})), std::string(kBOM) + "\n");
}

TEST(CSV, LeadColumnComesFirst) {
  report::Report r = exporttest::sampleReport();
  // The lead names a host once for a run of rows. In CSV it has to become an ordinary first
  // column, repeated on each row of the run.
  EXPECT_EQ(csvOf(*r.View("nics")), std::string(kBOM) +
                                        "Host,NIC,Speed\n"
                                        "esx-01,vmnic0,10 Gb/s\n"
                                        "esx-01,vmnic1,1 Gb/s\n"
                                        "esx-02,vmnic0,\u2014\n");
}

TEST(CSV, RowsAreFittedToTheHeader) {
  // The header sets the width. The row with one cell gets an empty second field, and the row with
  // three loses its last.
  auto v = makeView("v", "V", {"a", "b"}, {{report::txt("1")}, {report::txt("1"), report::txt("2"), report::txt("3")}});
  EXPECT_EQ(csvOf(v), std::string(kBOM) + "a,b\n1,\n1,2\n");
}

TEST(CSV, StreamsThroughTheBuffer) {
  std::vector<std::vector<Cell>> rows;
  // The rows come to about 68 KB, enough to fill a 4096-byte buffer sixteen times with a rest left
  // over.
  for (int i = 0; i < 5000; ++i) rows.push_back({report::txt("row " + std::to_string(i)), report::intCell(i)});
  auto v = makeView("v", "V", {"name", "n"}, std::move(rows));
  exporttest::CountingWriter w;
  ASSERT_TRUE(exports::CSV(w, v));
  EXPECT_EQ(w.sizes.front(), 3u);  // the mark goes out on its own
  // The loop skips the first write, which is the mark, and the last, which holds the rest and may
  // be shorter. Writing i + 1 < size avoids the wrap-around that size - 1 would have for an empty
  // list.
  for (size_t i = 1; i + 1 < w.sizes.size(); ++i) EXPECT_EQ(w.sizes[i], 4096u);
  EXPECT_GT(w.sizes.size(), 10u);
  EXPECT_EQ(w.out, csvOf(v));
}

TEST(CSV, WriteErrorsEndTheExport) {
  // Each row takes 12 bytes, so the 240000 bytes of output lie far above the limits tried below.
  std::vector<std::vector<Cell>> rows(20000, std::vector<Cell>{report::txt("some text"), report::intCell(7)});
  auto v = makeView("v", "V", {"a", "b"}, std::move(rows));
  // The limits fail at different points: 0 refuses the mark, 3 accepts it and refuses the first
  // buffer, and 10000 lets two buffers through (8195 bytes with the mark) and fails on the third.
  for (size_t limit : {size_t(0), size_t(3), size_t(10000)}) {
    exporttest::FailingWriter w(limit);
    auto st = exports::CSV(w, v);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "the client went away");
    // Carrying on after the error would take dozens of writes for this much output.
    EXPECT_LE(w.writes, 5) << limit;  // stopped at the first failure
  }
}

}  // namespace

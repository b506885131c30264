// Pages: the document is laid out first (every text shaped and measured,
// every block placed on a page as a list of drawing steps) and drawn after,
// when the number of pages and the page of every contents entry are known.
// Also the few pieces every section uses: moods and their marks, headings,
// paragraphs, tables and bars.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pro/pdf/pdf.h"
#include "pro/pdf/text.h"
#include "report/report.h"

namespace pro::pdf {

using Op = std::function<void(cairo_t*)>;

struct Geometry {
  double width = 0, height = 0;                     // the page, in points
  double left = 0, right = 0, top = 0, bottom = 0;  // margins
  double contentWidth() const { return width - left - right; }
};
Geometry geometryOf(Paper p);

// A tone as the document tells it: a colour, a word and a mark, so that
// it reads in grey print too.
enum class Mood { none, ok, warn, crit, info };
Mood moodOf(report::Tone t);
Color strongOf(Mood m);
Color textOf(Mood m);
Color softOf(Mood m);
// "OK", "Warning", "Critical", "Info"; empty for none.
std::string_view wordOf(Mood m);
// The mood's mark centred at cx, cy: a disc (OK), a triangle (Warning), a
// diamond (Critical) or a ring (Info), size points across.
void drawMark(cairo_t* cr, Mood m, double cx, double cy, double size);

// An entry of the contents and of the outline.
struct Entry {
  int level = 1;  // 1: a section, 2: a part of one
  std::string title;
  std::string dest;
  int page = 0;  // index of the page it is on
};

class Doc {
 public:
  Doc(Kit& k, Geometry geometry) : kit(k), g(geometry) {}

  Kit& kit;
  const Geometry g;

  double left() const { return g.left; }
  double width() const { return g.contentWidth(); }
  double top() const { return g.top; }
  double bottom() const { return g.height - g.bottom; }

  double y = 0;  // the cursor on the current page
  int page() const { return static_cast<int>(pages_.size()) - 1; }
  int pageCount() const { return static_cast<int>(pages_.size()); }

  // Starts a page whose running head names section (none on the cover).
  void newPage(std::string section);
  // Starts a page that goes on with the current section.
  void breakPage();
  bool fits(double h) const { return y + h <= bottom(); }
  // The top of h points at the cursor, on a new page (with the same
  // running head) when they do not fit; the cursor moves below them.
  double take(double h);
  void gap(double h) { y = std::min(y + h, bottom()); }
  void draw(Op op) { pages_.back().ops.push_back(std::move(op)); }

  // A named destination at the cursor on the current page.
  void dest(const std::string& name);
  // A link over the given box of the current page to a destination.
  void link(double left, double top, double w, double h, const std::string& dest);
  // A contents and outline entry for what starts at the cursor; returns
  // its destination's name (dest, or a numbered one when empty).
  std::string entry(int level, std::string title, std::string dest = {});
  // The page index an entry's destination ends up on; -1 when unknown.
  int pageOf(std::string_view dest) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // Moves the pages from `from` to the end so that they come before page
  // `to` (the contents, laid out last, go after the cover).
  void movePages(int from, int to);

  struct Meta {
    std::string title, subject, author, creator;
    base::Time created;
  };
  // Drawn on every page after its own steps: page index, page count, the
  // page's running head.
  using Furniture = std::function<void(cairo_t*, int page, int pages, const std::string& section)>;
  base::Result<std::string> write(const Meta& meta, const Furniture& furniture) const;

 private:
  struct Page {
    std::vector<Op> ops;
    std::string section;
  };
  std::vector<Page> pages_;
  std::vector<Entry> entries_;
};

// ---- blocks ----------------------------------------------------------------

// The type scale. Few sizes on purpose: pango sorts the fonts again for
// every new size and weight, each time on a thread of its own.
namespace type {
inline constexpr double tiny = 6.7;
inline constexpr double small = 7.5;
inline constexpr double body = 8.6;
inline constexpr double lead = 10;
inline constexpr double h2 = 11.6;
inline constexpr double h1 = 20;
inline constexpr double title = 30;
}  // namespace type

// A section: a new page, its title in the running head, the contents and
// the outline (its destination named dest, or numbered); then the title and
// an optional lead paragraph.
void section(Doc& d, const std::string& title, std::string_view lead, std::string dest = {});
// A part of a section, kept with at least `keep` points of what follows.
void subsection(Doc& d, const std::string& title, std::string_view note = {}, double keep = 70);
// A paragraph of at most maxLines lines across the content width.
void paragraph(Doc& d, std::string_view text, const Style& st = {}, int maxLines = 6, double indent = 0);

struct Col {
  std::string title;
  double share = 1;  // of the table's width, relative to the other columns
  Align align = Align::left;
};
struct Cell {
  std::string text;
  Mood mood = Mood::none;  // coloured text and, with mark, its mark in front
  bool mark = false;
  bool bold = false;
  // A bar under the text: the percentage it fills (negative: none).
  double bar = -1;
};
using Row = std::vector<Cell>;

// A table with a header row that repeats on every page it runs onto; rows
// are one line each, every cell cut to its column with an ellipsis. A table
// of up to kTableTogether rows is never split.
void table(Doc& d, const std::vector<Col>& cols, const std::vector<Row>& rows);
inline constexpr size_t kTableTogether = 12;
// The height of a table's header and that many rows.
double tableHeight(size_t rows);

// A horizontal meter of a percentage with ticks at the given marks.
void drawMeter(cairo_t* cr, double x, double y, double w, double h, double pct, Mood m,
               std::initializer_list<double> ticks);

// "1,234": a count with thousands separated.
std::string count(int64_t n);
// "1 host", "1,234 hosts".
std::string counted(int64_t n, std::string_view one, std::string_view many);

}  // namespace pro::pdf

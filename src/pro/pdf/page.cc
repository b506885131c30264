/*
 * Lays a document out as pages of recorded drawing steps, then plays them into a PDF held in a
 * string. A Doc keeps a cursor, y, on its last page: blocks measure their text, move the cursor,
 * and record steps with the coordinates copied, since the cursor has moved on by the time the
 * steps run. A page must exist before anything is recorded. Contents entries carry page indexes
 * that movePages keeps right, and write comes last, building the outline from the entries and
 * running the steps.
 */
#include "pro/pdf/page.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace pro::pdf {

// Sizes are in points, 72 to the inch, so Letter's 8.5 by 11 inches are 612 by 792. With these
// margins the cursor runs from 66 to 781.89 on A4 and to 732 on Letter.
Geometry geometryOf(Paper p) {
  Geometry g;
  if (p == Paper::letter) {
    g.width = 612;
    g.height = 792;
  } else {
    g.width = 595.276;  // 210 mm
    g.height = 841.89;  // 297 mm
  }
  g.left = g.right = 50;
  g.top = 66;
  g.bottom = 60;
  return g;
}

Mood moodOf(report::Tone t) {
  switch (t) {
    case report::Tone::ok:
      return Mood::ok;
    case report::Tone::warn:
      return Mood::warn;
    case report::Tone::crit:
      return Mood::crit;
    case report::Tone::muted:
      return Mood::info;
    case report::Tone::none:
      break;
  }
  return Mood::none;
}

Color strongOf(Mood m) {
  switch (m) {
    case Mood::ok:
      return ink::ok;
    case Mood::warn:
      return ink::warn;
    case Mood::crit:
      return ink::crit;
    case Mood::info:
      return ink::info;
    case Mood::none:
      break;
  }
  return ink::chart;
}

Color textOf(Mood m) {
  switch (m) {
    case Mood::ok:
      return ink::okText;
    case Mood::warn:
      return ink::warnText;
    case Mood::crit:
      return ink::critText;
    case Mood::info:
      return ink::infoText;
    case Mood::none:
      break;
  }
  return ink::text;
}

Color softOf(Mood m) {
  switch (m) {
    case Mood::ok:
      return ink::okSoft;
    case Mood::warn:
      return ink::warnSoft;
    case Mood::crit:
      return ink::critSoft;
    case Mood::info:
      return ink::mutedSoft;
    case Mood::none:
      break;
  }
  return ink::surface2;
}

std::string_view wordOf(Mood m) {
  switch (m) {
    case Mood::ok:
      return "OK";
    case Mood::warn:
      return "Warning";
    case Mood::crit:
      return "Critical";
    case Mood::info:
      return "Info";
    case Mood::none:
      break;
  }
  return {};
}

void drawMark(cairo_t* cr, Mood m, double cx, double cy, double size) {
  if (m == Mood::none) return;
  double r = size / 2;
  cairo_save(cr);
  // cairo_save does not keep the current path, and cairo_arc draws a line from an existing current
  // point, so the mark has to start from an empty path.
  cairo_new_path(cr);
  switch (m) {
    case Mood::ok:
      cairo_arc(cr, cx, cy, r * 0.9, 0, 2 * M_PI);
      setColor(cr, ink::ok);
      cairo_fill(cr);
      break;
    case Mood::warn:
      // Amber is light in grey print: the triangle gets a darker edge.
      cairo_move_to(cr, cx, cy - r);
      cairo_line_to(cr, cx + r, cy + r * 0.8);
      cairo_line_to(cr, cx - r, cy + r * 0.8);
      cairo_close_path(cr);
      setColor(cr, ink::warn);
      // Keeps the path, which a plain fill would clear, so that the stroke below edges the same
      // triangle.
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, 0.6);
      setColor(cr, ink::warnText);
      cairo_stroke(cr);
      break;
    case Mood::crit:
      cairo_move_to(cr, cx, cy - r * 1.1);
      cairo_line_to(cr, cx + r, cy);
      cairo_line_to(cr, cx, cy + r * 1.1);
      cairo_line_to(cr, cx - r, cy);
      cairo_close_path(cr);
      setColor(cr, ink::crit);
      cairo_fill(cr);
      break;
    case Mood::info:
      cairo_arc(cr, cx, cy, r * 0.75, 0, 2 * M_PI);
      cairo_set_line_width(cr, size * 0.2);
      setColor(cr, ink::info);
      cairo_stroke(cr);
      break;
    case Mood::none:
      break;
  }
  cairo_restore(cr);
}

// ---- Doc -------------------------------------------------------------------

void Doc::newPage(std::string section) {
  pages_.push_back({{}, std::move(section)});
  y = top();
}

void Doc::breakPage() { newPage(pages_.empty() ? std::string() : pages_.back().section); }

double Doc::take(double h) {
  // At the top of a page a block that is too tall is placed anyway, since another break would only
  // leave a blank page. On A4 a 12.5-point row at y 775 would end at 787.5, past 781.89, so it
  // moves to a new page and lands at 66.
  if (!fits(h) && y > top() + 0.5) breakPage();
  double at = y;
  y += h;
  return at;
}

void Doc::dest(const std::string& name) {
  // The step names a point 24 points above the cursor, so that a jump shows some space over the
  // heading: 42 for one at the top of a page, y 66. The max keeps it from going above the page's
  // edge.
  double at = y;
  draw([name, at](cairo_t* cr) {
    std::string attrs = "name='" + name + "' x=0 y=" + std::to_string(std::max(0.0, at - 24));
    cairo_tag_begin(cr, CAIRO_TAG_DEST, attrs.c_str());
    cairo_tag_end(cr, CAIRO_TAG_DEST);
  });
}

// Holds only the destination's name, so a link may be laid out before its destination, and
// movePages need not touch it.
void Doc::link(double left, double top, double w, double h, const std::string& dest) {
  char rect[128];
  std::snprintf(rect, sizeof rect, " rect=[%.2f %.2f %.2f %.2f]", left, top, w, h);
  std::string attrs = "dest='" + dest + "'" + rect;
  draw([attrs](cairo_t* cr) {
    cairo_tag_begin(cr, CAIRO_TAG_LINK, attrs.c_str());
    cairo_tag_end(cr, CAIRO_TAG_LINK);
  });
}

std::string Doc::entry(int level, std::string title, std::string name) {
  if (name.empty()) name = "s" + std::to_string(entries_.size() + 1);
  dest(name);
  entries_.push_back({level, Clean(title, 160), name, page()});
  return name;
}

// Finds entries only, not names made with dest alone; the first wins when a name repeats. The
// index is the present one, so a caller that needs the final page asks after movePages, for
// instance from a drawing step.
int Doc::pageOf(std::string_view dest) const {
  for (const Entry& e : entries_)
    if (e.dest == dest) return e.page;
  return -1;
}

// With 10 pages, from 8 and to 1, pages 8 and 9 become 1 and 2, pages 1 to 7 move on by 10 - 8 = 2
// to become 3 to 9, and page 0 stays. Nothing changes when from is not after to or lies past the
// last page.
void Doc::movePages(int from, int to) {
  int end = pageCount();
  if (from <= to || from >= end) return;
  std::rotate(pages_.begin() + to, pages_.begin() + from, pages_.end());
  for (Entry& e : entries_) {
    if (e.page >= from)
      e.page = e.page - from + to;
    else if (e.page >= to)
      e.page += end - from;
  }
  // The outline is built in this order and hangs each part under the section before it. Entries on
  // one page must therefore keep their order, which a plain sort would not promise.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.page < b.page; });
}

namespace {

// cairo hands over the file in pieces, some of them only when the surface is finished, so the
// string behind closure must live until then.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// ISO 8601 as cairo takes it: 2026-01-05T10:20:00+01:00.
std::string isoDate(const base::Time& t) {
  base::Civil c = t.civil();
  int32_t off = t.offset();
  // The sign is printed apart, so the parts come from the magnitude: an offset of -12600 seconds
  // gives 3 hours and 210 % 60 = 30 minutes, printed as -03:30.
  int32_t a = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second, off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return buf;
}

}  // namespace

base::Result<std::string> Doc::write(const Meta& meta, const Furniture& furniture) const {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(appendTo, &out, g.width, g.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return base::fail("start the PDF: " + why);
  }
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, Clean(meta.title, 200).c_str());
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_SUBJECT, Clean(meta.subject, 400).c_str());
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_AUTHOR, meta.author.c_str());
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, meta.creator.c_str());
  std::string date = isoDate(meta.created);
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());

  // Parts hang under the latest section; one that comes before any section goes to the root, where
  // parent starts.
  int parent = CAIRO_PDF_OUTLINE_ROOT;
  for (const Entry& e : entries_) {
    std::string attrs = "dest='" + e.dest + "'";
    int id =
        cairo_pdf_surface_add_outline(s, e.level == 1 ? CAIRO_PDF_OUTLINE_ROOT : parent, e.title.c_str(), attrs.c_str(),
                                      e.level == 1 ? CAIRO_PDF_OUTLINE_FLAG_OPEN : cairo_pdf_outline_flags_t(0));
    if (e.level == 1) parent = id;
  }

  cairo_t* cr = cairo_create(s);
  // The whole document as one structure element: with links but no
  // structure, cairo 1.16 leaves an object it numbered unwritten.
  cairo_tag_begin(cr, "Document", "");
  int n = pageCount();
  for (int i = 0; i < n; ++i) {
    for (const Op& op : pages_[static_cast<size_t>(i)].ops) op(cr);
    if (furniture) furniture(cr, i, n, pages_[static_cast<size_t>(i)].section);
    cairo_show_page(cr);
  }
  cairo_tag_end(cr, "Document");
  // cairo keeps its first error and ignores later drawing, so one check after all pages is enough,
  // read before the context is destroyed. Finishing the surface writes the rest of the file into
  // out, and the surface's own status tells whether that failed.
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(s);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return base::fail(std::string("draw the PDF: ") + cairo_status_to_string(st));
  return out;
}

// ---- blocks ----------------------------------------------------------------

void section(Doc& d, const std::string& title, std::string_view lead, std::string dest) {
  d.newPage(title);
  d.entry(1, title, std::move(dest));
  TextPtr t = d.kit.line(title, {type::h1, true, false, ink::text}, d.width());
  double x = d.left(), y = d.y;
  d.draw([t, x, y](cairo_t* cr) {
    t->draw(cr, x, y);
    setColor(cr, ink::accent);
    cairo_rectangle(cr, x, y + t->height() + 4, 40, 2.5);
    cairo_fill(cr);
  });
  d.y += t->height() + 16;
  if (!lead.empty()) {
    paragraph(d, lead, {type::lead, false, false, ink::muted}, 4);
    d.gap(6);
  }
}

void subsection(Doc& d, const std::string& title, std::string_view note, double keep) {
  TextPtr t = d.kit.line(title, {type::h2, true, false, ink::text}, d.width() * 0.62);
  TextPtr n = note.empty() ? nullptr
                           : d.kit.line(note, {type::small, false, false, ink::muted}, d.width() * 0.36, Align::right);
  double h = t->height() + 8;
  // Never less than a table's header and first rows.
  if (!d.fits(h + std::max(keep, 64.0))) d.breakPage();
  d.gap(d.y > d.top() + 1 ? 8 : 0);
  // The page must be settled before this, because entry records the current page and cursor.
  // Either h + 64 points were free above or the page is fresh, so the take below cannot move the
  // heading away from its entry. After a gap of 8, the 56 points left still hold a table's header
  // and three rows: 15 + 37.5 + 2 = 54.5.
  d.entry(2, title);
  double x = d.left(), w = d.width(), y = d.take(h);
  d.draw([t, n, x, w, y](cairo_t* cr) {
    t->draw(cr, x, y);
    if (n) n->draw(cr, x + w * 0.64, y + t->baseline() - n->baseline());
    setColor(cr, ink::border);
    cairo_rectangle(cr, x, y + t->height() + 3, w, 0.6);
    cairo_fill(cr);
  });
}

void paragraph(Doc& d, std::string_view text, const Style& st, int maxLines, double indent) {
  TextPtr t = d.kit.para(text, st, d.width() - indent, maxLines);
  double x = d.left() + indent, y = d.take(t->height() + 3);
  d.draw([t, x, y](cairo_t* cr) { t->draw(cr, x, y); });
}

namespace {

constexpr double kRowHeight = 12.5;
constexpr double kHeadHeight = 15;
constexpr double kPad = 4;
constexpr double kMarkRoom = 9;
constexpr double kBarText = 34;

// A laid-out cell: x and room bound the text, clear of padding, mark and bar, while barX and barW
// are the bar's own box. It is copied into the row's drawing step, so the caller's rows need not
// outlive the call to table.
struct Placed {
  TextPtr text;
  double x, room;
  bool right;
  Mood mood;
  bool mark;
  double bar;
  double barX, barW;
};

void header(Doc& d, const std::vector<Col>& cols, const std::vector<double>& xs, const std::vector<double>& ws) {
  std::vector<TextPtr> ts;
  for (size_t i = 0; i < cols.size(); ++i)
    ts.push_back(d.kit.line(cols[i].title, {type::small, true, false, ink::muted}, ws[i] - 2 * kPad, cols[i].align));
  double y = d.take(kHeadHeight);
  double x0 = d.left(), w = d.width();
  d.draw([ts, xs, y, x0, w](cairo_t* cr) {
    for (size_t i = 0; i < ts.size(); ++i) ts[i]->draw(cr, xs[i] + kPad, y + (kHeadHeight - ts[i]->height()) / 2 - 1);
    setColor(cr, ink::borderStrong);
    cairo_rectangle(cr, x0, y + kHeadHeight - 1.5, w, 0.9);
    cairo_fill(cr);
  });
}

}  // namespace

double tableHeight(size_t rows) { return kHeadHeight + kRowHeight * static_cast<double>(rows) + 2; }

void table(Doc& d, const std::vector<Col>& cols, const std::vector<Row>& rows) {
  double total = 0;
  for (const Col& c : cols) total += c.share;
  std::vector<double> xs, ws;
  double x = d.left();
  for (const Col& c : cols) {
    // Shares are relative: 2, 1 and 1 give half the width and two quarters. When all are 0 the
    // divisor is 1, which avoids dividing by zero.
    double w = d.width() * c.share / (total > 0 ? total : 1);
    xs.push_back(x);
    ws.push_back(w);
    x += w;
  }
  // A short table stays on one page; a long one starts with a few rows at least.
  size_t together = rows.size() <= kTableTogether ? rows.size() : 3;
  if (!d.fits(tableHeight(together))) d.breakPage();
  header(d, cols, xs, ws);
  for (size_t r = 0; r < rows.size(); ++r) {
    // Checked here and not left to take, which would start the page without a header. A fresh A4
    // page has 715.89 points; the header takes 15 and the rest holds 56 rows of 12.5.
    if (!d.fits(kRowHeight)) {
      d.breakPage();
      header(d, cols, xs, ws);
    }
    std::vector<Placed> cells;
    const Row& row = rows[r];
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) {
      const Cell& c = row[i];
      double room = ws[i] - 2 * kPad;
      double tx = xs[i] + kPad;
      if (c.mark && c.mood != Mood::none) {
        tx += kMarkRoom;
        room -= kMarkRoom;
      }
      double barX = 0, barW = 0;
      // The bar stands to the right of its text, which keeps 31 points and a gap of 3. In a column
      // 120 wide, padding leaves 112 and a mark 103, so the bar starts 47 from the column's left
      // edge and is 69 wide.
      if (c.bar >= 0) {
        barX = tx + kBarText;
        barW = std::max(0.0, room - kBarText);
        room = kBarText - 3;
      }
      Color col = c.mood == Mood::none ? ink::text : textOf(c.mood);
      Align a = c.bar >= 0 ? Align::right : cols[i].align;
      cells.push_back({d.kit.line(c.text, {type::small, c.bold, false, col}, std::max(1.0, room), a), tx,
                       std::max(1.0, room), a == Align::right, c.mood, c.mark, c.bar, barX, barW});
    }
    double y = d.take(kRowHeight);
    double x0 = d.left(), w = d.width();
    bool last = r + 1 == rows.size();
    d.draw([cells, y, x0, w, last](cairo_t* cr) {
      for (const Placed& p : cells) {
        double ty = y + (kRowHeight - p.text->height()) / 2;
        if (p.mark && p.mood != Mood::none) {
          // Next to its text, wherever the column puts the text.
          double mx = p.right ? p.x + p.room - p.text->width() - kMarkRoom / 2 - 1 : p.x - kMarkRoom / 2 - 1;
          drawMark(cr, p.mood, mx, y + kRowHeight / 2, 6);
        }
        p.text->draw(cr, p.x, ty);
        if (p.bar >= 0 && p.barW > 8) drawMeter(cr, p.barX, y + kRowHeight / 2 - 2, p.barW, 4, p.bar, p.mood, {});
      }
      setColor(cr, last ? ink::borderStrong : ink::border);
      cairo_rectangle(cr, x0, y + kRowHeight - 0.5, w, last ? 0.8 : 0.5);
      cairo_fill(cr);
    });
  }
}

void drawMeter(cairo_t* cr, double x, double y, double w, double h, double pct, Mood m,
               std::initializer_list<double> ticks) {
  // Values outside 0 to 100 stop at the bar's ends. A small one stays visible: 1% of 69 points is
  // 0.69 and is drawn as 0.8, while 0 leaves the bare track.
  double p = std::clamp(pct, 0.0, 100.0);
  cairo_save(cr);
  setColor(cr, ink::track);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  if (p > 0) {
    setColor(cr, strongOf(m));
    cairo_rectangle(cr, x, y, std::max(0.8, w * p / 100), h);
    cairo_fill(cr);
  }
  setColor(cr, ink::text);
  for (double t : ticks) {
    double tx = x + w * t / 100;
    cairo_rectangle(cr, tx - 0.35, y - 1.5, 0.7, h + 3);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

std::string count(int64_t n) {
  // Negating INT64_MIN as a signed number would overflow; unsigned arithmetic gives its magnitude
  // correctly.
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(m);
  std::string out;
  int k = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    out += digits[i];
    // Digits are gathered from the last to the first, with a comma after each third one while more
    // remain: -1234 gives 432,1- and the reversal makes it -1,234.
    if (++k % 3 == 0 && i > 0) out += ',';
  }
  if (n < 0) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace pro::pdf

namespace pro::pdf {

std::string counted(int64_t n, std::string_view one, std::string_view many) {
  return count(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace pro::pdf

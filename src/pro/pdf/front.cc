// The front of the document: the cover, the contents and the one-page
// summary.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The program's mark (the client's favicon), size points wide.
void drawLogo(cairo_t* cr, double x, double y, double size) {
  double k = size / 32;
  cairo_save(cr);
  cairo_translate(cr, x, y - 6.6 * k);
  cairo_scale(cr, k, k);
  // The rounded frame clips the three slanted bands.
  roundRect(cr, 0, 6.6, 32, 18.8, 4.2);
  cairo_clip(cr);
  struct Band {
    Color c;
    double pts[8];
  };
  const Band bands[] = {
      {ink::accent, {0, 6.6, 13.2, 6.6, 7.4, 25.4, 0, 25.4}},
      {ink::logoLight, {13.2, 6.6, 22.6, 6.6, 16.8, 25.4, 7.4, 25.4}},
      {ink::logoDark, {22.6, 6.6, 32, 6.6, 32, 25.4, 16.8, 25.4}},
  };
  for (const Band& b : bands) {
    cairo_move_to(cr, b.pts[0], b.pts[1]);
    for (int i = 2; i < 8; i += 2) cairo_line_to(cr, b.pts[i], b.pts[i + 1]);
    cairo_close_path(cr);
    setColor(cr, b.c);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

std::string kpiValue(const report::Overview& ov, size_t i) {
  return i < ov.kpis.size() ? ov.kpis[i].value : std::string(report::kDash);
}

// How to read the marks and bars, for print in grey: a box of height
// kLegendHeight at y.
constexpr double kLegendHeight = 78;

void legendBox(Doc& d, double y) {
  double x = d.left(), w = d.width();
  TextPtr head = d.kit.line("How to read this report", {type::body, true, false, ink::text}, w);
  struct Key {
    Mood m;
    TextPtr word, text;
  };
  std::vector<Key> keys;
  const std::pair<Mood, const char*> meanings[] = {
      {Mood::crit, "act now"},
      {Mood::warn, "needs attention"},
      {Mood::info, "for information"},
      {Mood::ok, "healthy"},
  };
  for (auto [m, text] : meanings)
    keys.push_back({m, d.kit.line(wordOf(m), {type::small, true, false, textOf(m)}),
                    d.kit.line(text, {type::small, false, false, ink::muted})});
  TextPtr meter = d.kit.para(
      "Bars show the share in use, with marks at 75% (watch) and 90% (act). Every color is "
      "also told by a mark and a word, so the report reads the same printed in gray.",
      {type::small, false, false, ink::muted}, w - 148, 2);
  d.draw([=](cairo_t* cr) {
    setColor(cr, ink::surface2);
    roundRect(cr, x, y, w, kLegendHeight, 5);
    cairo_fill(cr);
    head->draw(cr, x + 12, y + 10);
    double kx = x + 12, ky = y + 29;
    for (const Key& k : keys) {
      drawMark(cr, k.m, kx + 4, ky + k.word->height() / 2, 7);
      k.word->draw(cr, kx + 12, ky);
      k.text->draw(cr, kx + 16 + k.word->width(), ky);
      kx += 16 + k.word->width() + k.text->width() + 18;
    }
    drawMeter(cr, x + 12, y + 55, 110, 6, 82, capacityMood(82), {kWatchPct, kActPct});
    meter->draw(cr, x + 136, y + 50);
  });
}

}  // namespace

// ---- cover -----------------------------------------------------------------

void cover(Ctx& c) {
  Doc& d = c.d;
  d.newPage(std::string());
  const Geometry& g = d.g;
  double x = d.left(), w = d.width();

  TextPtr brand = d.kit.line("Glimmerfold", {type::h1, true, false, ink::text});
  TextPtr edition = d.kit.line(c.opt.edition, {type::small, true, false, ink::accent});
  double top = 72;
  d.draw([=](cairo_t* cr) {
    setColor(cr, ink::accent);
    cairo_rectangle(cr, 0, 0, g.width, 10);
    cairo_fill(cr);
    drawLogo(cr, x, top, 40);
    brand->draw(cr, x + 50, top + 9.4 - brand->baseline() + 6);
    double px = x + 50 + brand->width() + 8, py = top + 4;
    setColor(cr, ink::accentSoft);
    roundRect(cr, px, py, edition->width() + 10, edition->height() + 4, 3);
    cairo_fill(cr);
    edition->draw(cr, px + 5, py + 2);
  });

  double y = g.height * 0.30;
  TextPtr title = d.kit.para("Inventory and health report", {type::title, true, false, ink::text}, w, 2);
  TextPtr estate = d.kit.para(c.estate, {type::h1, false, false, ink::accent}, w, 2);
  std::vector<TextPtr> servers;
  if (c.inv.sources.size() > 1) {
    size_t shown = std::min<size_t>(c.inv.sources.size(), 10);
    for (size_t i = 0; i < shown; ++i)
      servers.push_back(d.kit.line(c.inv.sources[i].server, {type::lead, false, false, ink::muted}, w));
  }
  double ty = y, ey = ty + title->height() + 8;
  double sy = ey + estate->height() + 6;
  d.draw([=](cairo_t* cr) {
    title->draw(cr, x, ty);
    estate->draw(cr, x, ey);
    double yy = sy;
    for (const TextPtr& s : servers) {
      s->draw(cr, x, yy);
      yy += s->height() + 1;
    }
  });
  double fy = sy + 14;
  for (const TextPtr& s : servers) fy += s->height() + 1;

  // The facts of the scan, label over value in two columns.
  const report::Overview& ov = c.rep.overview;
  std::string sourceText = c.inv.source.fullName.empty() ? std::string(report::kDash) : c.inv.source.fullName.str();
  std::string estateText = kpiValue(ov, 0) + " virtual machines \u00b7 " + kpiValue(ov, 1) + " ESXi hosts \u00b7 " +
                           kpiValue(ov, 2) + " datastores";
  std::string findings = ov.kpis.size() > 4 ? ov.kpis[4].value + " (" + ov.kpis[4].sub + ")" : count(ov.findings);
  struct Fact {
    std::string label, value;
    bool wide;
  };
  const Fact facts[] = {
      {"Scan taken", c.scanTime, false},
      {"Scan length", ov.duration.empty() ? std::string(report::kDash) : ov.duration, false},
      {"Source", sourceText, true},
      {"Estate", estateText, true},
      {"Findings", findings, true},
      {"Generated", c.generated, false},
      {"Edition", c.product, false},
  };
  // A grid of two columns; a wide fact takes a row of its own.
  double colW = (w - 24) / 2;
  struct Shaped {
    TextPtr label, value;
    double x, y;
  };
  std::vector<Shaped> placed;
  double rowY = fy + 12;
  bool leftTaken = false;
  for (const Fact& f : facts) {
    double fw = f.wide ? w : colW;
    TextPtr l = d.kit.line(f.label, {type::small, true, false, ink::muted}, fw);
    TextPtr v = d.kit.para(f.value, {type::lead, false, false, ink::text}, fw, 2);
    double fx = x;
    if (!f.wide && leftTaken) {
      fx = x + colW + 24;
      leftTaken = false;
    } else {
      if (!placed.empty()) rowY += 36;
      leftTaken = !f.wide;
    }
    placed.push_back({l, v, fx, rowY});
  }
  d.draw([=](cairo_t* cr) {
    setColor(cr, ink::border);
    cairo_rectangle(cr, x, fy, w, 0.8);
    cairo_fill(cr);
    for (const Shaped& f : placed) {
      f.label->draw(cr, f.x, f.y);
      f.value->draw(cr, f.x, f.y + f.label->height() + 1);
    }
  });

  TextPtr about = d.kit.para("Made by " + c.product +
                                 " from one scan of the estate. Glimmerfold reads vSphere through its API and changes "
                                 "nothing; every figure is as of the scan time. The contents follow on the next page.",
                             {type::small, false, false, ink::muted}, w * 0.8, 3);
  double ay = d.bottom() - about->height() - 6;
  d.draw([=](cairo_t* cr) { about->draw(cr, x, ay); });
  legendBox(d, ay - kLegendHeight - 16);
  d.y = d.bottom();
}

// ---- contents ----------------------------------------------------------------

void contents(Ctx& c) {
  Doc& d = c.d;
  section(d, "Contents", {}, "contents");
  double x = d.left(), w = d.width();

  // The entries as they will be once the contents sit after the cover; the
  // page numbers are read when the pages are drawn.
  std::vector<Entry> list = d.entries();
  for (const Entry& e : list) {
    if (e.dest == "contents") continue;
    bool top = e.level == 1;
    double indent = top ? 0 : 14;
    double h = top ? 18 : 12.5;
    if (top) d.gap(4);
    Style st{top ? type::lead : type::body, top, false, ink::text};
    TextPtr label = d.kit.line(e.title, st, w - indent - 50);
    double y = d.take(h);
    std::string dest = e.dest;
    Doc* doc = &d;
    d.draw([=](cairo_t* cr) {
      double ly = y + (h - label->height()) / 2;
      label->draw(cr, x + indent, ly);
      int page = doc->pageOf(dest);
      TextPtr num = doc->kit.line(std::to_string(page + 1), {st.size, top, false, ink::text}, 40, Align::right);
      num->draw(cr, x + w - 40, ly);
      // Dotted leaders from the title to its page number.
      double from = x + indent + label->width() + 6, to = x + w - 6 - num->width();
      if (to > from) {
        cairo_save(cr);
        setColor(cr, ink::borderStrong);
        double dash[] = {0.6, 2.4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 0.8);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        double by = ly + label->baseline();
        cairo_move_to(cr, from, by);
        cairo_line_to(cr, to, by);
        cairo_stroke(cr);
        cairo_restore(cr);
      }
    });
    d.link(x, y, w, h, dest);
  }
}

// ---- summary -----------------------------------------------------------------

namespace {

struct Area {
  const char* name;
  const char* group;  // the views' group
};
constexpr Area kAreas[] = {
    {"Compute", "Compute"},          {"Storage", "Storage"},       {"Network", "Network"},
    {"Hygiene", "Health & hygiene"}, {"Compliance", "Compliance"},
};

int rank(report::Tone t) { return t == report::Tone::crit ? 0 : t == report::Tone::warn ? 1 : 2; }

void kpiTiles(Ctx& c) {
  Doc& d = c.d;
  const std::vector<report::KPI>& kpis = c.rep.overview.kpis;
  if (kpis.empty()) return;
  const double gapW = 7, pad = 7;
  double tileW = (d.width() - gapW * static_cast<double>(kpis.size() - 1)) / static_cast<double>(kpis.size());
  double inner = tileW - 2 * pad;
  struct LegendLine {
    Mood m;
    TextPtr label, n;
  };
  struct Tile {
    TextPtr label, value, sub;
    std::vector<std::pair<double, Mood>> segs;  // share, mood
    std::vector<LegendLine> legend;
    double h;
  };
  std::vector<Tile> tiles;
  double maxH = 0;
  for (const report::KPI& k : kpis) {
    Tile t;
    t.label = d.kit.line(k.label, {type::small, true, false, ink::muted}, inner);
    t.value = d.kit.line(k.value, {type::h1, true, false, ink::text}, inner);
    t.sub = d.kit.para(k.sub, {type::tiny, false, false, ink::muted}, inner, 3);
    int64_t total = 0;
    for (const report::Part& p : k.parts) total += std::max<int64_t>(0, p.n);
    for (const report::Part& p : k.parts) {
      if (p.n <= 0) continue;
      if (total > 0) t.segs.push_back({double(p.n) / double(total), moodOf(p.tone)});
      Style number{type::tiny, true, false, ink::text};
      double nw = d.kit.measure(count(p.n), number) + 1;
      t.legend.push_back({moodOf(p.tone),
                          d.kit.para(p.label, {type::tiny, false, false, ink::text}, inner - nw - 10, 2),
                          d.kit.line(count(p.n), number, nw, Align::right)});
    }
    t.h =
        pad + t.label->height() + 2 + t.value->height() + 2 + t.sub->height() + 6 + (t.segs.empty() ? 0 : 5 + 5) + pad;
    for (const LegendLine& l : t.legend) t.h += l.label->height() + 2;
    maxH = std::max(maxH, t.h);
    tiles.push_back(std::move(t));
  }
  double y = d.take(maxH);
  double x0 = d.left();
  d.draw([=](cairo_t* cr) {
    for (size_t i = 0; i < tiles.size(); ++i) {
      const Tile& t = tiles[i];
      double x = x0 + static_cast<double>(i) * (tileW + gapW);
      setColor(cr, ink::surface2);
      roundRect(cr, x, y, tileW, maxH, 5);
      cairo_fill(cr);
      double yy = y + pad;
      t.label->draw(cr, x + pad, yy);
      yy += t.label->height() + 2;
      t.value->draw(cr, x + pad, yy);
      yy += t.value->height() + 2;
      t.sub->draw(cr, x + pad, yy);
      yy += t.sub->height() + 6;
      if (!t.segs.empty()) {
        double sx = x + pad;
        for (auto [share, m] : t.segs) {
          double sw = inner * share;
          setColor(cr, m == Mood::none ? ink::chart : strongOf(m));
          cairo_rectangle(cr, sx, yy, std::max(0.8, sw), 5);
          cairo_fill(cr);
          sx += sw;
        }
        // Thin gaps keep neighbouring segments apart in grey.
        sx = x + pad;
        setColor(cr, ink::surface2);
        for (size_t s = 0; s + 1 < t.segs.size(); ++s) {
          sx += inner * t.segs[s].first;
          cairo_rectangle(cr, sx - 0.5, yy, 1, 5);
          cairo_fill(cr);
        }
        yy += 10;
      }
      for (const LegendLine& l : t.legend) {
        drawMark(cr, l.m == Mood::none ? Mood::info : l.m, x + pad + 2.5, yy + l.n->height() / 2, 5);
        l.label->draw(cr, x + pad + 8, yy);
        l.n->draw(cr, x + tileW - pad - l.n->width(), yy);
        yy += l.label->height() + 2;
      }
    }
  });
  d.gap(6);
}

void verdicts(Ctx& c) {
  Doc& d = c.d;
  subsection(d, "Verdict by area", "worst finding of each area's views", 120);
  double x = d.left(), w = d.width();
  for (const Area& a : kAreas) {
    const Risk* worst = nullptr;
    int kinds = 0;
    for (const Risk& r : c.risks) {
      if (r.area != a.group) continue;
      ++kinds;
      if (!worst || rank(r.severity) < rank(worst->severity)) worst = &r;
    }
    Mood m = Mood::ok;
    std::string word = "Good", line;
    if (!worst) {
      line = std::string("No findings in the ") + a.group + " views.";
    } else {
      m = moodOf(worst->severity);
      word = m == Mood::crit ? "Act now" : m == Mood::warn ? "Needs attention" : "Good, with notes";
      line = worst->title;
      if (kinds > 1) line += "; " + counted(kinds - 1, "more kind of finding", "more kinds of finding");
      line += ".";
    }
    TextPtr name = d.kit.line(a.name, {type::body, true, false, ink::text}, 80);
    TextPtr verdict = d.kit.line(word, {type::body, true, false, textOf(m)}, 96);
    TextPtr text = d.kit.para(line, {type::body, false, false, ink::text}, w - 196, 2);
    double h = std::max(20.0, text->height() + 9);
    double y = d.take(h);
    d.draw([=](cairo_t* cr) {
      double ty = y + (h - name->height()) / 2;
      name->draw(cr, x, ty);
      drawMark(cr, m, x + 86, ty + verdict->height() / 2, 7);
      verdict->draw(cr, x + 94, ty);
      text->draw(cr, x + 196, y + (h - text->height()) / 2);
      setColor(cr, ink::border);
      cairo_rectangle(cr, x, y + h - 0.5, w, 0.5);
      cairo_fill(cr);
    });
  }
}

void urgent(Ctx& c) {
  Doc& d = c.d;
  subsection(d, "Most urgent findings",
             counted(c.rep.overview.findings, "finding", "findings") + " in all \u00b7 worst first", 60);
  double x = d.left(), w = d.width();
  if (c.risks.empty()) {
    note(c, "No findings. Everything Glimmerfold checks looks healthy.");
    return;
  }
  for (size_t i = 0; i < c.risks.size() && i < kUrgent; ++i) {
    const Risk& r = c.risks[i];
    Mood m = moodOf(r.severity);
    TextPtr sev = d.kit.line(wordOf(m), {type::small, true, false, textOf(m)}, 60);
    TextPtr title = d.kit.line(r.title, {type::body, true, false, ink::text}, w - 130);
    TextPtr sub = d.kit.line(r.sub, {type::small, false, false, ink::muted}, w - 130);
    double h = title->height() + sub->height() + 12;
    double y = d.take(h);
    std::string dest = "risk-" + std::to_string(i + 1);
    Doc* doc = &d;
    d.draw([=](cairo_t* cr) {
      drawMark(cr, m, x + 4, y + 6 + title->height() / 2, 7);
      sev->draw(cr, x + 12, y + 6 + title->baseline() - sev->baseline());
      title->draw(cr, x + 70, y + 5);
      sub->draw(cr, x + 70, y + 6 + title->height());
      int page = doc->pageOf(dest);
      if (page >= 0) {
        TextPtr p = doc->kit.line("page " + std::to_string(page + 1) + " \u2192",
                                  {type::small, false, false, ink::accent}, 56, Align::right);
        p->draw(cr, x + w - 56, y + 6 + title->baseline() - p->baseline());
      }
      setColor(cr, ink::border);
      cairo_rectangle(cr, x, y + h - 0.5, w, 0.5);
      cairo_fill(cr);
    });
    d.link(x, y, w, h, dest);
  }
  if (c.risks.size() > kUrgent) {
    d.gap(4);
    paragraph(d,
              "The Risks section lists all " +
                  counted(static_cast<int64_t>(c.risks.size()), "kind of finding", "kinds of finding") +
                  ", each with why it matters and the fix.",
              {type::small, false, false, ink::muted}, 2);
  }
}

}  // namespace

void summary(Ctx& c) {
  const report::Overview& ov = c.rep.overview;
  std::string lead = "What is in " + c.estate + ", and what needs a look, as of the scan taken " + c.scanTime;
  lead += ov.duration.empty() ? "." : " (it took " + ov.duration + ").";
  section(c.d, "Summary", lead);
  kpiTiles(c);
  verdicts(c);
  urgent(c);
}

}  // namespace pro::pdf

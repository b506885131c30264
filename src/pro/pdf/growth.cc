// Growth over 30 and 90 days, from the earlier scans the history knows of
// the same server, with a small trend chart of each.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

constexpr int64_t kDay = 86400;
constexpr int kHorizons[] = {30, 90};

double share(int64_t a, int64_t b) { return b > 0 ? 100.0 * double(a) / double(b) : 0; }

// The latest scan taken at least days before t.
const Metrics* before(const std::vector<Metrics>& sorted, const base::Time& t, int days) {
  const Metrics* got = nullptr;
  for (const Metrics& m : sorted)
    if (m.at.unix() <= t.unix() - days * kDay) got = &m;
  return got;
}

std::string signedCount(int64_t n) { return (n > 0 ? "+" : n < 0 ? "\u2212" : "\u00b1") + count(n < 0 ? -n : n); }

std::string signedBytes(int64_t n) {
  return (n > 0 ? "+" : n < 0 ? "\u2212" : "\u00b1") + report::fmtBytes(n < 0 ? -n : n);
}

std::string points(double p) {
  double r = std::round(p * 10) / 10;
  std::string t = report::trimFloat(std::fabs(r));
  return (r > 0 ? "+" : r < 0 ? "\u2212" : "\u00b1") + t + " pts";
}

struct Figure {
  const char* label;
  std::function<std::string(const Metrics&)> value;
  std::function<std::string(const Metrics& now, const Metrics& then)> change;
  std::function<double(const Metrics&)> plotted;  // the chart's measure
};

const Figure kFigures[] = {
    {"Virtual machines", [](const Metrics& m) { return count(m.vms); },
     [](const Metrics& a, const Metrics& b) { return signedCount(a.vms - b.vms); },
     [](const Metrics& m) { return double(m.vms); }},
    {"ESXi hosts", [](const Metrics& m) { return count(m.hosts); },
     [](const Metrics& a, const Metrics& b) { return signedCount(a.hosts - b.hosts); },
     [](const Metrics& m) { return double(m.hosts); }},
    {"Storage used",
     [](const Metrics& m) {
       return report::fmtBytes(m.storageUsedBytes) + " (" +
              report::pctText(std::round(share(m.storageUsedBytes, m.storageCapacityBytes) * 10) / 10) + ")";
     },
     [](const Metrics& a, const Metrics& b) { return signedBytes(a.storageUsedBytes - b.storageUsedBytes); },
     [](const Metrics& m) { return share(m.storageUsedBytes, m.storageCapacityBytes); }},
    {"CPU in use",
     [](const Metrics& m) { return report::pctText(std::round(share(m.cpuUsedMHz, m.cpuCapacityMHz) * 10) / 10); },
     [](const Metrics& a, const Metrics& b) {
       return points(share(a.cpuUsedMHz, a.cpuCapacityMHz) - share(b.cpuUsedMHz, b.cpuCapacityMHz));
     },
     [](const Metrics& m) { return share(m.cpuUsedMHz, m.cpuCapacityMHz); }},
    {"Memory in use",
     [](const Metrics& m) {
       return report::pctText(std::round(share(m.memoryUsedBytes, m.memoryCapacityBytes) * 10) / 10);
     },
     [](const Metrics& a, const Metrics& b) {
       return points(share(a.memoryUsedBytes, a.memoryCapacityBytes) - share(b.memoryUsedBytes, b.memoryCapacityBytes));
     },
     [](const Metrics& m) { return share(m.memoryUsedBytes, m.memoryCapacityBytes); }},
};

// A line chart of one measure over the last 90 days, series oldest first.
void trendChart(Doc& d, double x, double y, double w, double h, const std::string& title,
                const std::vector<std::pair<int64_t, double>>& series, int64_t from, int64_t to, bool percent) {
  TextPtr head = d.kit.line(title, {type::small, true, false, ink::text}, w);
  double lo = series.front().second, hi = lo;
  for (auto [t, v] : series) lo = std::min(lo, v), hi = std::max(hi, v);
  if (percent) {
    lo = std::max(0.0, std::floor(lo / 10) * 10 - 10);
    hi = std::min(100.0, std::ceil(hi / 10) * 10 + 10);
  } else {
    double pad = std::max(1.0, (hi - lo) * 0.15);
    lo = std::max(0.0, std::floor(lo - pad));
    hi = std::ceil(hi + pad);
  }
  if (hi <= lo) hi = lo + 1;
  auto label = [&](double v) { return percent ? report::pctText(v) : count(static_cast<int64_t>(std::llround(v))); };
  Style axis{type::tiny, false, false, ink::muted};
  TextPtr top = d.kit.line(label(hi), axis, 40, Align::right);
  TextPtr bottom = d.kit.line(label(lo), axis, 40, Align::right);
  TextPtr start = d.kit.line(report::fmtDate(base::Time::fromUnix(from)), axis, 80);
  TextPtr end = d.kit.line("this scan", axis, 80, Align::right);
  double px = x + 44, pw = w - 48, py = y + head->height() + 6, ph = h - head->height() - 22;
  std::vector<std::pair<double, double>> pts;
  for (auto [t, v] : series)
    pts.push_back(
        {px + pw * double(t - from) / double(std::max<int64_t>(1, to - from)), py + ph * (1 - (v - lo) / (hi - lo))});
  d.draw([=](cairo_t* cr) {
    head->draw(cr, x, y);
    setColor(cr, ink::border);
    for (int k = 0; k <= 2; ++k) {
      cairo_rectangle(cr, px, py + ph * k / 2.0, pw, 0.5);
      cairo_fill(cr);
    }
    top->draw(cr, px - 44, py - top->height() / 2);
    bottom->draw(cr, px - 44, py + ph - bottom->height() / 2);
    start->draw(cr, px, py + ph + 4);
    end->draw(cr, px + pw - 80, py + ph + 4);
    cairo_save(cr);
    setColor(cr, ink::accent);
    cairo_set_line_width(cr, 1.4);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t i = 0; i < pts.size(); ++i) {
      if (i == 0)
        cairo_move_to(cr, pts[i].first, pts[i].second);
      else
        cairo_line_to(cr, pts[i].first, pts[i].second);
    }
    cairo_stroke(cr);
    for (size_t i = 0; i < pts.size(); ++i) {
      bool last = i + 1 == pts.size();
      cairo_arc(cr, pts[i].first, pts[i].second, last ? 2.6 : 1.6, 0, 2 * M_PI);
      setColor(cr, last ? ink::logoDark : ink::accent);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  });
}

}  // namespace

void growth(Ctx& c) {
  if (!c.opt.history) return;
  Metrics now = MetricsOf(c.inv);
  std::vector<Metrics> earlier = c.opt.history->Earlier(c.inv, now.at);
  std::erase_if(earlier, [&](const Metrics& m) { return m.at.unix() >= now.at.unix(); });
  if (earlier.empty()) return;
  std::stable_sort(earlier.begin(), earlier.end(), [](const Metrics& a, const Metrics& b) { return a.at < b.at; });
  Doc& d = c.d;
  subsection(d, "Growth",
             counted(static_cast<int64_t>(earlier.size()), "earlier scan", "earlier scans") + " of this server", 150);

  const Metrics* then[2] = {before(earlier, now.at, kHorizons[0]), before(earlier, now.at, kHorizons[1])};
  std::vector<Row> rows;
  for (const Figure& f : kFigures) {
    Row row{{f.label}, {f.value(now)}};
    for (const Metrics* m : then) {
      row.push_back({m ? f.value(*m) : std::string(report::kDash)});
      row.push_back({m ? f.change(now, *m) : std::string(report::kDash)});
    }
    rows.push_back(std::move(row));
  }
  table(d,
        {{"Figure", 1.3},
         {"This scan", 1.5, Align::right},
         {"30 days before", 1.5, Align::right},
         {"Change", 1, Align::right},
         {"90 days before", 1.5, Align::right},
         {"Change", 1, Align::right}},
        rows);
  if (!then[0] || !then[1]) {
    d.gap(3);
    paragraph(d,
              "The history of this server goes back to " + report::fmtDate(earlier.front().at) +
                  "; a dash marks a period it does not reach.",
              {type::small, false, false, ink::muted}, 2);
  }

  // The trend of the last 90 days, this scan included.
  int64_t to = now.at.unix(), from = to - kHorizons[1] * kDay;
  std::vector<const Metrics*> recent;
  for (const Metrics& m : earlier)
    if (m.at.unix() >= from) recent.push_back(&m);
  recent.push_back(&now);
  if (recent.size() < 2) return;
  const double h = 120;
  d.gap(10);
  double y = d.take(h);
  double w = (d.width() - 24) / 2;
  auto series = [&](const Figure& f) {
    std::vector<std::pair<int64_t, double>> s;
    for (const Metrics* m : recent) s.push_back({m->at.unix(), f.plotted(*m)});
    return s;
  };
  trendChart(d, d.left(), y, w, h, "Storage used, % of capacity, last 90 days", series(kFigures[2]), from, to, true);
  trendChart(d, d.left() + w + 24, y, w, h, "Virtual machines, last 90 days", series(kFigures[0]), from, to, false);
}

}  // namespace pro::pdf

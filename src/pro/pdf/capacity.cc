// Capacity: each cluster's use against what it has, overcommitment, the
// datastores that are nearly full, and growth when the history has earlier
// scans of the server.
#include <cairo.h>

#include <algorithm>
#include <numeric>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

// Draws one row per cluster by hand instead of through table(): the name and its meta line on the
// left, then three meters of equal width.
void clusterMeters(Ctx& c) {
  Doc& d = c.d;
  const std::vector<report::Capacity>& all = c.rep.overview.clusters;
  subsection(d, "Cluster capacity", "% used \u00b7 marks at 75% (watch) and 90% (act)", 60);
  if (all.empty()) {
    note(c, "No clusters in this scan.");
    return;
  }
  // Past the bound, the busiest clusters: those are the ones to read about.
  std::vector<size_t> order(all.size());
  // Sorts indices, because the overview's list is const and shared with the rest of the report. Up
  // to the bound, the clusters stay in the overview's order.
  std::iota(order.begin(), order.end(), 0);
  if (all.size() > kClustersShown) {
    // A cluster ranks by its tightest resource: 40% CPU, 92% memory and 60% storage rank as 92.
    // The stable sort keeps clusters with equal peaks in the overview's order.
    auto busiest = [&](size_t i) { return std::max({all[i].cpu, all[i].memory, all[i].storage}); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return busiest(a) > busiest(b); });
    order.resize(kClustersShown);
    paragraph(d,
              "The " + std::to_string(kClustersShown) + " busiest of " + count(static_cast<int64_t>(all.size())) +
                  " clusters, by their highest use.",
              {type::small, false, false, ink::muted}, 2);
  }
  double x = d.left(), w = d.width();
  const double nameW = 150, h = 26;
  // What the name column leaves is split in three: a width of 510 gives columns of 120, each
  // holding a meter of 106 and a gap of 14.
  double colW = (w - nameW) / 3;
  const char* labels[] = {"CPU", "Memory", "Storage"};
  std::vector<TextPtr> labelTexts;
  // Laid out once, since the three labels are the same in each row.
  for (const char* l : labels) labelTexts.push_back(d.kit.line(l, {type::tiny, true, false, ink::muted}, 40));
  for (size_t i : order) {
    const report::Capacity& cap = all[i];
    TextPtr name = d.kit.line(cap.name, {type::body, true, false, ink::text}, nameW - 10);
    TextPtr meta = d.kit.line(cap.meta, {type::tiny, false, false, ink::muted}, nameW - 10);
    struct Meter {
      double pct;
      Mood m;
      TextPtr value;
    };
    std::vector<Meter> meters;
    for (int64_t v : {cap.cpu, cap.memory, cap.storage}) {
      // The mood is put in words as well as colour: a value of 92 rated crit reads "92% act".
      Mood m = capacityMood(double(v));
      std::string text = std::to_string(v) + "%";
      if (m == Mood::crit) text += " act";
      if (m == Mood::warn) text += " watch";
      meters.push_back(
          {double(v), m, d.kit.line(text, {type::tiny, m != Mood::ok, false, textOf(m)}, 60, Align::right)});
    }
    // Reserves the row's height first, because the drawing below needs the y it returns.
    double y = d.take(h);
    // Captures by value, so the drawing holds its own texts and meters and does not refer to this
    // loop's locals.
    d.draw([=](cairo_t* cr) {
      name->draw(cr, x, y + 3);
      meta->draw(cr, x, y + 4 + name->height());
      for (size_t k = 0; k < meters.size(); ++k) {
        double mx = x + nameW + colW * double(k);
        labelTexts[k]->draw(cr, mx, y + 3);
        // The value sits in a box 60 wide that ends at the meter's right edge. The difference of
        // the baselines puts it on the label's line: a label baseline of 7 and a value baseline of
        // 6 move the value down by 1.
        meters[k].value->draw(cr, mx + colW - 14 - 60, y + 3 + labelTexts[k]->baseline() - meters[k].value->baseline());
        drawMeter(cr, mx, y + 14, colW - 14, 6, meters[k].pct, meters[k].m, {kWatchPct, kActPct});
      }
      setColor(cr, ink::border);
      cairo_rectangle(cr, x, y + h - 0.5, w, 0.5);
      cairo_fill(cr);
    });
  }
}

void overcommit(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "overcommit");
  // The view's own statement of its thresholds, from a row's detail.
  std::string thresholds;
  // The row count guards both the view pointer and rows[0]. If the first row's detail has no such
  // field, the string stays empty and the sentence below is left out.
  if (v.size() > 0) {
    for (const report::Section& s : v.view()->rows[0].Detail())
      for (const report::Field& f : s.fields)
        if (f.label == "Warning thresholds") thresholds = f.value;
  }
  subsection(d, "Overcommitment", "vCPU and vRAM of powered-on VMs", 60);
  if (!thresholds.empty())
    paragraph(d, "A cluster is marked for review above these ratios: " + thresholds + ".",
              {type::small, false, false, ink::muted}, 2);
  if (!v.present() || v.size() == 0) {
    note(c, "No clusters or hosts in this scan.");
    return;
  }
  // The position matters: the sort below reads the status through cols[4], and the table's
  // headings follow the same order.
  const char* names[] = {"Cluster", "vCPU : pCore", "vRAM : pRAM", "Provisioned : capacity", "Status"};
  std::vector<int> cols;
  for (const char* n : names) cols.push_back(v.col(n));
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorted only when rows have to be cut; a shorter list keeps the view's order.
  if (order.size() > kTableRows) {
    // The groups to review first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      // Comparing the two bools with > puts rows with a warn status first, and the stable sort
      // leaves the order within both groups alone.
      return (v.at(a, cols[4]).tone == report::Tone::warn) > (v.at(b, cols[4]).tone == report::Tone::warn);
    });
    order.resize(kTableRows);
  }
  std::vector<Row> rows;
  for (size_t i : order) {
    Row row;
    // The flag is set for the ratios and the status, not for the cluster's name in column 0.
    for (size_t k = 0; k < cols.size(); ++k) row.push_back(cellOf(v.at(i, cols[k]), k > 0));
    rows.push_back(std::move(row));
  }
  table(d,
        {{"Cluster", 1.9},
         {"vCPU : pCore", 1, Align::right},
         {"vRAM : pRAM", 1, Align::right},
         {"Provisioned : capacity", 1.6, Align::right},
         {"Status", 1}},
        rows);
  shownOf(c, rows.size(), v.size(), "cluster group", "cluster groups", "overcommit");
}

void nearlyFull(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "datastores");
  int name = v.col("Name"), typ = v.col("Type"), cap = v.col("Capacity"), free = v.col("Free"), pct = v.col("Free %"),
      prov = v.col("Provisioned");
  std::vector<size_t> low;
  for (size_t i = 0; i < v.size(); ++i) {
    // The view's tone on "Free %" decides what is low, so this list has no threshold of its own to
    // keep in step.
    report::Tone t = v.at(i, pct).tone;
    if (t == report::Tone::warn || t == report::Tone::crit) low.push_back(i);
  }
  // Least free space first, and sorted before the cut below, so that the fullest datastores are
  // the ones kept.
  std::stable_sort(low.begin(), low.end(), [&](size_t a, size_t b) { return v.at(a, pct).num < v.at(b, pct).num; });
  subsection(d, "Datastores nearly full", counted(static_cast<int64_t>(low.size()), "datastore", "datastores"), 50);
  // A scan without datastores is told apart from one where none is low; both leave the list empty.
  if (!v.present() || v.size() == 0) {
    note(c, "No datastores in this scan.");
    return;
  }
  if (low.empty()) {
    note(c, "Every datastore has room to spare: none is low on free space.");
    return;
  }
  std::vector<Row> rows;
  for (size_t k = 0; k < low.size() && k < kTableRows; ++k) {
    size_t i = low[k];
    Cell used = cellOf(v.at(i, pct), true);
    const report::Cell& p = v.at(i, pct);
    // The view holds the free share, so 7.5% free becomes 92.5% used. A cell without a number
    // counts as 0 used.
    double usedPct = p.hasNum ? 100 - p.num : 0;
    Cell bar;
    bar.text = report::pctText(std::clamp(usedPct, 0.0, 100.0));
    bar.mood = moodOf(p.tone);
    bar.bar = usedPct;
    rows.push_back({cellOf(v.at(i, name)), cellOf(v.at(i, typ)), cellOf(v.at(i, cap)), cellOf(v.at(i, free)), used, bar,
                    cellOf(v.at(i, prov))});
  }
  table(d,
        {{"Datastore", 2},
         {"Type", 0.7},
         {"Capacity", 0.9, Align::right},
         {"Free", 0.9, Align::right},
         {"Free %", 0.9, Align::right},
         {"Used", 1.5},
         {"Provisioned", 1.1, Align::right}},
        rows);
  // The total here is the number of low datastores, not the number in the view.
  shownOf(c, rows.size(), low.size(), "datastore", "datastores", "datastores");
}

}  // namespace

void capacity(Ctx& c) {
  section(c.d, "Capacity",
          "How much of each cluster's processors, memory and storage is in use, how far it is overcommitted, and "
          "which datastores are close to full.");
  clusterMeters(c);
  overcommit(c);
  nearlyFull(c);
  growth(c);
}

}  // namespace pro::pdf

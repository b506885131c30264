// Compliance: ESXi versions and their support, VMware Tools, virtual
// hardware versions, licences, snapshot age and orphaned files.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

// The top `limit` rows of a view by a column's number, largest first.
std::vector<size_t> largest(ViewReader& v, int col, size_t limit) {
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  // Rows without a number get a key below any real value, so they come last but can still fill the
  // list when there are too few others.
  auto key = [&](size_t i) { return v.at(i, col).hasNum ? v.at(i, col).num : -1e300; };
  // Keeps the middle iterator of the partial sort within the list when the view has fewer rows
  // than the limit.
  size_t n = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                    [&](size_t a, size_t b) {
                      double ka = key(a), kb = key(b);
                      // partial_sort is not stable, so equal keys fall back to the row index to
                      // keep the view's order. Values 5, 9, 9 with a limit of 2 give rows 1 and 2.
                      return ka != kb ? ka > kb : a < b;
                    });
  order.resize(n);
  return order;
}

// A view the scan could not fill: its reason instead of a table.
bool notCollected(Ctx& c, ViewReader& v) {
  // True means the note has been printed and the caller should return. It is called after
  // subsection(), so the note stands under its heading.
  if (v.collected()) return false;
  note(c, v.view() && !v.view()->note.empty() ? v.view()->note : "This scan did not collect these data.");
  return true;
}

// Groups the view's rows, one per host, by version and build, and prints one table row per group
// with its host count.
void esxi(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "builds");
  int ver = v.col("Version"), build = v.col("Build"), status = v.col("Status");
  struct Key {
    std::string version, build;
    // The map needs this order to find equal keys; both fields take part, so one version with two
    // builds makes two groups.
    bool operator<(const Key& o) const { return version != o.version ? version < o.version : build < o.build; }
  };
  struct Agg {
    int64_t hosts = 0;
    report::Cell status;
  };
  std::map<Key, Agg> builds;
  int64_t unsupported = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const report::Cell& st = v.at(i, status);
    Agg& a = builds[{v.at(i, ver).text.str(), v.at(i, build).text.str()}];
    // The first host met sets the support status shown for the whole group.
    if (a.hosts++ == 0) a.status = st;
    // Counts hosts and not builds, to match the "of N hosts" in the heading.
    if (st.tone == report::Tone::crit) ++unsupported;
  }
  subsection(d, "ESXi versions and builds",
             count(unsupported) + " of " + counted(static_cast<int64_t>(v.size()), "host", "hosts") + " out of support",
             50);
  if (v.size() == 0) {
    note(c, "No ESXi hosts in this scan.");
    return;
  }
  // Copied out of the map, whose order is fixed by its key, to be sorted for print.
  std::vector<std::pair<Key, Agg>> list(builds.begin(), builds.end());
  // Newest release first; within it, the build most hosts run.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // Groups with the same version and host count keep the map's order, because the sort is
    // stable.
    return a.first.version != b.first.version ? a.first.version > b.first.version : a.second.hosts > b.second.hosts;
  });
  std::vector<Row> rows;
  for (size_t i = 0; i < list.size() && i < kTableRows; ++i) {
    const auto& [k, a] = list[i];
    rows.push_back({{k.version}, {k.build}, {count(a.hosts)}, cellOf(a.status, true)});
  }
  table(d, {{"Version", 1.4}, {"Build", 1.4}, {"Hosts", 0.8, Align::right}, {"Support", 1.6}}, rows);
  shownOf(c, rows.size(), list.size(), "build", "builds", "builds");
}

// Shows the same parts twice, as one strip split by share and as a table. Both skip parts with no
// VMs, so the strip's segments and the rows correspond.
void tools(Ctx& c) {
  Doc& d = c.d;
  const std::vector<report::Part>& parts = c.rep.overview.dashboard.tools;
  int64_t total = 0;
  for (const report::Part& p : parts) total += p.n;
  subsection(d, "VMware Tools", counted(total, "virtual machine", "virtual machines"), 60);
  // Also guards the divisions by total below.
  if (total <= 0) {
    note(c, "No virtual machines in this scan.");
    return;
  }
  double x = d.left(), w = d.width();
  std::vector<std::pair<double, Mood>> segs;
  for (const report::Part& p : parts)
    if (p.n > 0) segs.push_back({double(p.n) / double(total), moodOf(p.tone)});
  d.gap(4);
  // Reserves 16 for the strip, which is 8 high and starts 2 below the top.
  double y = d.take(16);
  d.draw([=](cairo_t* cr) {
    double sx = x;
    for (auto [s, m] : segs) {
      setColor(cr, strongOf(m));
      cairo_rectangle(cr, sx, y + 2, std::max(0.8, w * s), 8);
      cairo_fill(cr);
      // Moves on by the true share and not by the drawn width, so the minimum width of one segment
      // does not shift those after it.
      sx += w * s;
      setColor(cr, ink::white);
      // A white divider centred on the segment's right edge, painted after the segment so that it
      // lies on top.
      cairo_rectangle(cr, sx - 0.6, y + 2, 1.2, 8);
      cairo_fill(cr);
    }
  });
  std::vector<Row> rows;
  for (const report::Part& p : parts) {
    if (p.n <= 0) continue;
    Cell state{p.label, moodOf(p.tone), true};
    // One decimal in the text, as 2 of 3 gives 667 and then 66.7; the bar keeps the exact share.
    Cell share{report::pctText(std::round(1000.0 * double(p.n) / double(total)) / 10)};
    share.bar = 100.0 * double(p.n) / double(total);
    share.mood = moodOf(p.tone);
    rows.push_back({state, {count(p.n)}, share});
  }
  table(d, {{"State", 2}, {"VMs", 0.8, Align::right}, {"Share", 2.4}}, rows);
}

// Counts VMs per hardware version and splits each count by how the version compares with what the
// host offers.
void hardware(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "hwversion");
  int ver = v.col("HW version"), up = v.col("Upgrade");
  // The four counters after vms divide it up: each VM adds to exactly one of them, so they sum to
  // vms.
  struct Agg {
    std::string label;
    double number = 0;
    int64_t vms = 0, current = 0, available = 0, behind = 0, unknown = 0;
  };
  std::map<std::string, Agg> byVersion;
  int64_t behindAll = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const report::Cell& vc = v.at(i, ver);
    Agg& a = byVersion[vc.text.str()];
    // The first VM of a version sets its label and its sort number. A cell without a number gets
    // 0, which puts that version at the end.
    if (a.vms++ == 0) a.label = vc.text.str(), a.number = vc.hasNum ? vc.num : 0;
    // The upgrade cell's tone tells its state: ok current, warn far behind,
    // muted either an upgrade or an unknown host.
    const report::Cell& u = v.at(i, up);
    // The tones have to be tested first. The text only separates the cases left over: "Unknown" is
    // a host that is not known, anything else an available upgrade.
    if (u.tone == report::Tone::ok)
      ++a.current;
    else if (u.tone == report::Tone::warn)
      ++a.behind, ++behindAll;
    else if (u.text == "Unknown")
      ++a.unknown;
    else
      ++a.available;
  }
  subsection(d, "VM hardware versions", count(behindAll) + " far behind their host", 50);
  if (v.size() == 0) {
    note(c, "No virtual machines in this scan.");
    return;
  }
  std::vector<Agg> list;
  for (auto& [k, a] : byVersion) list.push_back(a);
  // Sorted by number because the map's text order would put 9 above 19.
  std::stable_sort(list.begin(), list.end(), [](const Agg& a, const Agg& b) { return a.number > b.number; });
  std::vector<Row> rows;
  for (size_t i = 0; i < list.size() && i < kTableRows; ++i) {
    const Agg& a = list[i];
    Cell behind{count(a.behind)};
    // Marked only when there is something to look at; a count of 0 stays plain.
    if (a.behind > 0) behind.mood = Mood::warn, behind.mark = true;
    rows.push_back({{a.label}, {count(a.vms)}, {count(a.current)}, {count(a.available)}, behind, {count(a.unknown)}});
  }
  table(d,
        {{"Hardware version", 1.6},
         {"VMs", 0.8, Align::right},
         {"Current", 0.9, Align::right},
         {"Upgrade available", 1.2, Align::right},
         {"4+ versions behind", 1.3, Align::right},
         {"Host unknown", 1, Align::right}},
        rows);
  shownOf(c, rows.size(), list.size(), "version", "versions", "hwversion");
}

void licences(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "licenses");
  subsection(d, "Licenses", counted(static_cast<int64_t>(v.size()), "license", "licenses"), 50);
  // Comes before the empty check, so a scan that could not read licenses does not claim to have
  // none.
  if (notCollected(c, v)) return;
  if (v.size() == 0) {
    note(c, "No licenses in this scan.");
    return;
  }
  int product = v.col("Product"), key = v.col("Key"), used = v.col("Used"), total = v.col("Total"),
      expires = v.col("Expires");
  std::vector<Row> rows;
  for (size_t i = 0; i < v.size() && i < kTableRows; ++i) {
    const report::Cell& u = v.at(i, used);
    const report::Cell& e = v.at(i, expires);
    // One word for the licence as a whole, worst first.
    Cell state{"In order", Mood::ok, true};
    // The order of the tests is the ranking. A license over capacity that also expires soon reads
    // "Over capacity", and one that has expired reads "Expired" whatever its use.
    if (e.tone == report::Tone::crit)
      state = {"Expired", Mood::crit, true};
    else if (u.tone == report::Tone::crit)
      state = {"Over capacity", Mood::crit, true};
    else if (e.tone == report::Tone::warn)
      state = {"Expires soon", Mood::warn, true};
    rows.push_back(
        {cellOf(v.at(i, product)), cellOf(v.at(i, key)), cellOf(u), cellOf(v.at(i, total)), cellOf(e), state});
  }
  table(d,
        {{"Product", 2.4},
         {"Key", 1.5},
         {"Used", 0.9, Align::right},
         {"Total", 0.9, Align::right},
         {"Expires", 0.9},
         {"State", 1.1}},
        rows);
  shownOf(c, rows.size(), v.size(), "license", "licenses", "licenses");
}

// Two tables from two sources: the age groups come ready counted from the dashboard, the oldest
// snapshots from the view's rows.
void snapshots(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "snapshots");
  const std::vector<report::Bar>& ages = c.rep.overview.dashboard.snapshotAge;
  subsection(d, "Snapshot age", counted(static_cast<int64_t>(v.size()), "snapshot", "snapshots"), 80);
  if (v.size() == 0) {
    note(c, "No snapshots in this scan.");
    return;
  }
  std::vector<Row> buckets;
  // Starts at 1 so that groups that are all zero do not divide by zero.
  int64_t max = 1;
  for (const report::Bar& b : ages) max = std::max(max, b.value);
  for (const report::Bar& b : ages) {
    Mood m = moodOf(b.tone);
    Cell n{count(b.value), m};
    // Bars are relative to the largest group and not to the total: counts of 4 and 10 draw at 40
    // and 100.
    n.bar = 100.0 * double(b.value) / double(max);
    buckets.push_back({{b.label, m, true}, n});
  }
  table(d, {{"Age", 1.2}, {"Snapshots", 3.6}}, buckets);

  d.gap(8);
  int vm = v.col("VM"), name = v.col("Snapshot"), created = v.col("Created"), age = v.col("Age"), size = v.col("Size");
  std::vector<Row> rows;
  // Largest by the Age column's number, which means the oldest first.
  for (size_t i : largest(v, age, kFirstRows))
    rows.push_back({cellOf(v.at(i, vm)), cellOf(v.at(i, name)), cellOf(v.at(i, created)), cellOf(v.at(i, age), true),
                    cellOf(v.at(i, size))});
  // The caption stays with its table.
  if (!d.fits(16 + tableHeight(rows.size()))) d.breakPage();
  paragraph(d, "The oldest snapshots", {type::body, true, false, ink::text}, 1);
  table(d, {{"VM", 1.8}, {"Snapshot", 1.8}, {"Created", 1.3}, {"Age", 0.9, Align::right}, {"Size", 0.9, Align::right}},
        rows);
}

void orphans(Ctx& c) {
  Doc& d = c.d;
  ViewReader v(c.rep, "orphans");
  int ds = v.col("Datastore"), file = v.col("File"), size = v.col("Size"), modified = v.col("Modified"),
      reason = v.col("Reason");
  double bytes = 0;
  // Adds up the whole view, not just the rows listed below; files whose size has no number add
  // nothing.
  for (size_t i = 0; i < v.size(); ++i)
    if (v.at(i, size).hasNum) bytes += v.at(i, size).num;
  // Left empty when the data were not collected, so the heading does not claim "0 files".
  std::string head = v.collected() ? counted(static_cast<int64_t>(v.size()), "file", "files") + " \u00b7 " +
                                         report::fmtBytes(static_cast<int64_t>(bytes))
                                   : std::string();
  subsection(d, "Orphaned files", head, 50);
  if (notCollected(c, v)) return;
  // A partial result is still worth showing, so this prints the reason and goes on to the table.
  if (v.view() && !v.view()->partial.empty()) note(c, v.view()->partial);
  if (v.size() == 0) {
    note(c, "No orphaned files were found.");
    return;
  }
  std::vector<Row> rows;
  for (size_t i : largest(v, size, kFirstRows))
    rows.push_back({cellOf(v.at(i, ds)), cellOf(v.at(i, file)), cellOf(v.at(i, size)), cellOf(v.at(i, modified)),
                    cellOf(v.at(i, reason))});
  table(d, {{"Datastore", 1.2}, {"File", 2.4}, {"Size", 0.8, Align::right}, {"Modified", 0.9}, {"Reason", 2.2}}, rows);
  // Words its own remainder line, because these rows were picked by size and are not simply the
  // first of the view.
  if (rows.size() < v.size()) {
    d.gap(3);
    paragraph(d,
              "The " + std::to_string(rows.size()) + " largest of " + count(static_cast<int64_t>(v.size())) +
                  " files; the Orphaned files view and the workbook export list them all.",
              {type::small, false, false, ink::muted}, 2);
  }
}

}  // namespace

// The calls set the order in print. Each part prints its own heading and handles its own empty
// case, so one without data does not stop the next.
void compliance(Ctx& c) {
  section(c.d, "Compliance",
          "Support state of the ESXi releases, VMware Tools and virtual hardware, licenses and their expiry, "
          "snapshot age and files that no VM uses.");
  esxi(c);
  tools(c);
  hardware(c);
  licences(c);
  snapshots(c);
  orphans(c);
}

}  // namespace pro::pdf

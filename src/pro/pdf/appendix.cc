// Appendix: summary tables of clusters, hosts and datastores, and the VMs
// by guest operating system and by power state.
#include <cairo.h>

#include <cmath>
#include <functional>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

// One column of a summary table. The title serves twice, as the printed heading and as the name
// looked up in the view, so it has to match the view's own column title.
struct Column {
  const char* title;
  double share;
  Align align = Align::left;
  bool mark = false;
};

// The first rows of a view, in its order, in the given columns.
void viewTable(Ctx& c, std::string_view id, std::string_view one, std::string_view many,
               std::initializer_list<Column> columns) {
  Doc& d = c.d;
  ViewReader v(c.rep, id);
  // With no view behind the reader, the id stands in for the heading.
  std::string label = v.view() ? v.view()->label : std::string(id);
  subsection(d, label, counted(static_cast<int64_t>(v.size()), one, many), 50);
  // Tested before the row count, because data that were not collected must not be reported as
  // "None in this scan."
  if (!v.collected()) {
    note(c, v.view() && !v.view()->note.empty() ? v.view()->note : "This scan did not collect these data.");
    return;
  }
  if (v.size() == 0) {
    note(c, "None in this scan.");
    return;
  }
  std::vector<Col> cols;
  std::vector<int> at;
  std::vector<bool> marks;
  // The three lists run in step, one entry per column, and the lookup by title is done once here
  // instead of for each row.
  for (const Column& k : columns) {
    cols.push_back({k.title, k.share, k.align});
    at.push_back(v.col(k.title));
    marks.push_back(k.mark);
  }
  std::vector<Row> rows;
  for (size_t i = 0; i < v.size() && i < kAppendixRows; ++i) {
    Row row;
    for (size_t k = 0; k < at.size(); ++k) row.push_back(cellOf(v.at(i, at[k]), marks[k]));
    rows.push_back(std::move(row));
  }
  table(d, cols, rows);
  // Takes both the rows drawn and the rows the view has, since the loop above stops at
  // kAppendixRows.
  shownOf(c, rows.size(), v.size(), one, many, id);
}

// How many rows of the VM view have each value of a column; templates
// only with their own power state.
void vmTally(Ctx& c, const std::string& title, std::string_view column, std::string_view what, bool templates) {
  Doc& d = c.d;
  ViewReader v(c.rep, "vms");
  int power = v.col("Power");
  // Templates are told apart by their Power text, whichever column is being tallied.
  auto isTemplate = [&](size_t i) { return v.at(i, power).text == "Template"; };
  int64_t vms = 0, tmpl = 0;
  for (size_t i = 0; i < v.size(); ++i) (isTemplate(i) ? tmpl : vms)++;
  std::string head = counted(vms, "virtual machine", "virtual machines");
  // The heading names templates only when the table below counts them too.
  if (templates && tmpl > 0) head += " and " + counted(tmpl, "template", "templates");
  subsection(d, title, head, 50);
  // With templates wanted, an empty function is passed as the filter; otherwise the lambda keeps
  // only rows that are not templates.
  std::vector<Tally> tally = TallyColumn(
      v, v.col(column), templates ? std::function<bool(size_t)>() : [&](size_t i) { return !isTemplate(i); });
  if (tally.empty()) {
    note(c, "No virtual machines in this scan.");
    return;
  }
  // The divisor has to cover the same rows as the filter above: with 45 VMs and 5 templates it is
  // 50 or 45. The return on an empty tally comes first, so there is something to divide by.
  double total = double(templates ? vms + tmpl : vms);
  std::vector<Row> rows;
  auto add = [&](std::string label, int64_t n, Mood m) {
    // Rounds to one decimal: 1 of 3 gives 333.3, then 333, then 33.3. The bar below keeps the
    // unrounded share.
    Cell share{report::pctText(std::round(1000.0 * double(n) / total) / 10), m};
    share.bar = 100.0 * double(n) / total;
    rows.push_back({{std::move(label), m, m != Mood::none}, {count(n)}, share});
  };
  for (size_t i = 0; i < tally.size() && i < kTableRows; ++i) add(tally[i].label, tally[i].n, moodOf(tally[i].tone));
  // Values past the bound are summed into one last row, so the VMs column still adds up to the
  // total. The number in its label counts the values folded in, not their VMs.
  if (tally.size() > kTableRows) {
    int64_t rest = 0;
    for (size_t i = kTableRows; i < tally.size(); ++i) rest += tally[i].n;
    add("Other (" + counted(static_cast<int64_t>(tally.size() - kTableRows), "more", "more") + ")", rest, Mood::none);
  }
  table(d, {{std::string(what), 2.6}, {"VMs", 0.7, Align::right}, {"Share", 2.2}}, rows);
}

}  // namespace

void appendix(Ctx& c) {
  section(c.d, "Appendix",
          "Summary tables of the estate. The client's views and the workbook export hold every row and column.");
  viewTable(c, "clusters", "cluster", "clusters",
            {{"Cluster", 2},
             {"Hosts", 0.6, Align::right},
             {"VMs", 0.6, Align::right},
             {"HA", 0.6},
             {"DRS", 1.2},
             {"EVC mode", 1.2},
             {"vCPU : pCore", 0.9, Align::right, true}});
  viewTable(c, "hosts", "host", "hosts",
            {{"Host", 1.8},
             {"Cluster", 1.1},
             {"Model", 1.8},
             {"Cores", 0.6, Align::right},
             {"Memory", 0.8, Align::right},
             {"VMs", 0.5, Align::right},
             {"Uptime", 0.8, Align::right},
             {"State", 1.1, Align::left, true}});
  viewTable(c, "datastores", "datastore", "datastores",
            {{"Name", 2},
             {"Type", 0.6},
             {"Capacity", 0.9, Align::right},
             {"Free", 0.9, Align::right},
             {"Free %", 0.8, Align::right, true},
             {"Provisioned", 0.9, Align::right},
             {"Hosts", 0.5, Align::right},
             {"VMs", 0.5, Align::right}});
  // Templates are left out of the guest OS shares but kept for the power states, where "Template"
  // is a value of its own.
  vmTally(c, "Virtual machines by guest OS", "Guest OS", "Guest OS", false);
  vmTally(c, "Virtual machines by power state", "Power", "Power state", true);
}

}  // namespace pro::pdf

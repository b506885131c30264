// Small hand-built reports for the export tests, and destinations that
// record or refuse what they are given.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "base/strings.h"
#include "base/time.h"
#include "report/cells.h"
#include "report/report.h"

namespace exporttest {

using report::Cell;
using report::View;

// Builds a view from plain cells, taking its arguments by value and moving them in. The group is
// the same for all views made here, and lead and partial stay at their defaults, so a caller that
// needs them sets them afterwards.
inline View makeView(std::string id, std::string label, std::vector<std::string> columns,
                     std::vector<std::vector<Cell>> rows) {
  View v;
  v.id = std::move(id);
  v.group = "Compute";
  v.label = std::move(label);
  v.columns = std::move(columns);
  for (auto& cells : rows) v.rows.push_back(report::Row{std::move(cells), {}});
  return v;
}

inline Cell pct(double p) { return report::measure(report::pctText(p), p, report::UnitPercent); }

// Five views covering the units, a lead, an empty view with ten columns, a
// duplicate label and a label with a slash and a partial note.
inline report::Report sampleReport() {
  report::Report r;
  // The second row has bytes in this column, so Mixed has no single unit.
  Cell mixed = report::measure("3", 3, report::UnitCount);
  // The texts in this view are chosen to need care on export: markup characters, a line break, and
  // =1+1, which must stay text. The second date has an offset of one hour.
  r.addView(makeView(
      "vms", "Virtual machines",
      {"Name", "Memory", "Free %", "Created", "CPUs", "Ratio", "Clock", "Link", "Age", "Mixed", "Note"},
      {
          {report::txt("web-01"), report::bytesCell(16LL << 30), pct(8), report::dateCell(base::Time::fromUnix(0)),
           report::intCell(4), report::ratioCell(5, 2), report::mhzCell(2400),
           report::measure("10 Gb/s", 10000, report::UnitMbps), report::daysCell(12), mixed, report::txt("=1+1")},
          {report::txt("db-02 <&>"), report::bytesCell(2LL << 30), pct(42.5),
           report::dateCell(base::Time::fromUnix(0, 0, 3600)), report::intCell(1234567), report::txt(report::kDash),
           report::mhzCell(100), report::txt(report::kDash), report::daysCell(0),
           report::measure("4 GiB", 4.0 * (1 << 30), report::UnitBytes), report::txt("line\nbreak")},
      }));
  View lead = makeView("nics", "Host NICs", {"NIC", "Speed"},
                       {{report::txt("vmnic0"), report::measure("10 Gb/s", 10000, report::UnitMbps)},
                        {report::txt("vmnic1"), report::measure("1 Gb/s", 1000, report::UnitMbps)},
                        {report::txt("vmnic0"), report::txt(report::kDash)}});
  // The numbers are the first row of each lead cell: esx-01 covers rows 0 and 1, and esx-02 starts
  // at row 2. They have to be changed together with the rows above.
  lead.lead = report::Lead{"Host", {report::txt("esx-01"), report::txt("esx-02")}, {0, 2}};
  r.addView(std::move(lead));
  r.addView(makeView("empty", "Empty view", {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, {}));
  // The label differs from the first view's in case alone. Sheet names ignore case, so a workbook
  // must rename one of them.
  r.addView(makeView("vms2", "virtual machines", {"Name"}, {{report::txt("x")}}));
  View partial = makeView("media", "Connected CD/DVD & USB", {"VM", "Device"},
                          {{report::txt("vm-a"), report::txt("CD/DVD drive 1")}});
  partial.partial = "Some hosts could not be read.";
  r.addView(std::move(partial));
  return r;
}

// Accepts limit bytes, then fails every write.
struct FailingWriter : base::Writer {
  size_t limit;
  size_t taken = 0;
  int writes = 0;
  explicit FailingWriter(size_t l) : limit(l) {}
  base::Status write(std::string_view data) override {
    ++writes;
    // A write is taken whole or refused whole. With a limit of 10000 and 8195 bytes taken, another
    // 4096 would make 12291, so it fails and taken stays at 8195.
    if (taken + data.size() > limit) return base::fail("the client went away");
    taken += data.size();
    return {};
  }
};

// Records the size of every write.
struct CountingWriter : base::Writer {
  // Keeps the joined output as well, so that a test can compare the content apart from how it was
  // split.
  std::string out;
  std::vector<size_t> sizes;
  base::Status write(std::string_view data) override {
    sizes.push_back(data.size());
    out.append(data);
    return {};
  }
};

}  // namespace exporttest

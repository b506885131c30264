// The workbook against CSV on a large report: time per export and the
// heap's high-water mark while it runs. The report is synthetic (a VM-like
// view of many rows and columns of every unit, plus smaller views), so the
// figures depend only on the exporters.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "export/csv.h"
#include "export/xlsx.h"
#include "export/xlsx_parts.h"
#include "export/zip.h"
#include "report/cells.h"
#include "report/report.h"
#ifdef GF_HAVE_GEN
#include "generate.h"
#include "report/build.h"
#endif

#include "heap_counter.h"

// Heap accounting: every allocation of the process goes through these, so
// the peak seen during an export is what the export itself adds.
using gfbench::liveBytes;
using gfbench::peakBytes;

namespace {

// Discards the bytes, counting them.
struct NullWriter : base::Writer {
  int64_t bytes = 0;
  base::Status write(std::string_view data) override {
    bytes += static_cast<int64_t>(data.size());
    benchmark::DoNotOptimize(data.data());
    return {};
  }
};

report::View bigView(const std::string& id, int rows) {
  report::View v;
  v.id = id;
  v.label = "View " + id;
  v.columns = {"Name",   "Power",  "Cluster", "Host",     "vCPU",  "Memory", "Provisioned",
               "In use", "Free %", "Created", "Guest OS", "Ratio", "Uptime", "Note"};
  v.rows.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    std::string n = std::to_string(i);
    v.rows.push_back(report::Row{
        {report::txt("vm-" + n + ".example.internal"), report::txt(i % 7 ? "On" : "Off"),
         report::txt("Cluster-" + std::to_string(i % 12)),
         report::txt("esx" + std::to_string(i % 300) + ".example.internal"), report::intCell(1 + i % 16),
         report::bytesCell((1LL + i % 64) << 30), report::mbCell(40960 + i % 5000), report::mbCell(20480 + i % 3000),
         report::measure(report::pctText(i % 1000 / 10.0), i % 1000 / 10.0, report::UnitPercent),
         report::dateCell(base::Time::fromUnix(1700000000 + i * 60LL)),
         report::txt("Microsoft Windows Server 2022 (64-bit)"), report::ratioCell(i % 9 + 1, 3),
         report::daysCell(i % 400), report::txt(i % 5 ? "\u2014" : "a note with <markup> & text")},
        {}});
  }
  return v;
}

const report::Report& largeReport() {
  static const report::Report r = [] {
    report::Report rep;
    rep.addView(bigView("vms", 200000));
    for (int k = 0; k < 9; ++k) rep.addView(bigView("small" + std::to_string(k), 5000));
    return rep;
  }();
  return r;
}

// Runs one export of the large report per iteration into a discarding
// destination and reports the bytes written and the heap's peak above
// what was live before.
void runExport(benchmark::State& state, base::Status (*exportAll)(base::Writer&, const report::Report&),
               const report::Report& r = largeReport()) {
  int64_t bytes = 0, base = liveBytes.load();
  peakBytes = base;
  for (auto _ : state) {
    NullWriter w;
    if (!exportAll(w, r)) state.SkipWithError("export failed");
    bytes = w.bytes;
  }
  state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peakBytes.load() - base) / 1e6;
}

base::Status csvAll(base::Writer& w, const report::Report& r) {
  for (const auto& v : r.views())
    if (auto st = exports::CSV(w, v); !st) return st;
  return {};
}

// The worksheet XML without the zip stage, to show where the time goes.
base::Status worksheetsOnly(base::Writer& w, const report::Report& r) {
  for (const auto& v : r.views())
    if (auto st = exports::worksheet(w, exports::fitSheet(v)); !st) return st;
  return {};
}

// The largest sheet's XML, for the memory bound.
void largestSheet(benchmark::State& state, const report::Report& r) {
  size_t most = 0;
  for (const auto& v : r.views()) {
    NullWriter w;
    (void)exports::worksheet(w, exports::fitSheet(v));
    most = std::max(most, static_cast<size_t>(w.bytes));
  }
  state.counters["largest_sheet_MB"] = static_cast<double>(most) / 1e6;
}

void BM_CSVAllViews(benchmark::State& state) { runExport(state, csvAll); }
void BM_XLSX(benchmark::State& state) {
  runExport(state, exports::XLSX);
  largestSheet(state, largeReport());
}
void BM_WorksheetXMLOnly(benchmark::State& state) { runExport(state, worksheetsOnly); }
BENCHMARK(BM_CSVAllViews)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XLSX)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorksheetXMLOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef GF_HAVE_GEN
// The report of a generated estate of 50,000 VMs (the benchmark estate of
// the other groups).
const report::Report& estateReport() {
  static const report::Report r = [] {
    gen::Options opt;
    opt.vms = 50'000;
    auto inv = std::make_shared<const inventory::Inventory>(gen::Generate(opt));
    return report::Build(inv, inv->source.collectedAt);
  }();
  return r;
}
void BM_Estate50k_CSVAllViews(benchmark::State& state) { runExport(state, csvAll, estateReport()); }
void BM_Estate50k_XLSX(benchmark::State& state) {
  runExport(state, exports::XLSX, estateReport());
  largestSheet(state, estateReport());
}
void BM_Estate50k_WorksheetXMLOnly(benchmark::State& state) { runExport(state, worksheetsOnly, estateReport()); }
BENCHMARK(BM_Estate50k_WorksheetXMLOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Estate50k_CSVAllViews)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Estate50k_XLSX)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// Deflate alone on the largest sheet's XML, inline and on four workers.
void BM_DeflateLevel(benchmark::State& state) {
  const auto& r = largeReport();
  base::StringWriter xml;
  (void)exports::worksheet(xml, exports::fitSheet(r.views()[0]));
  int64_t bytes = 0;
  for (auto _ : state) {
    NullWriter w;
    exports::ZipOptions opt;
    opt.level = static_cast<int>(state.range(0));
    opt.threads = static_cast<unsigned>(state.range(1));
    exports::ZipWriter zip(w, opt);
    (void)zip.create("sheet.xml");
    (void)zip.write(xml.out);
    (void)zip.close();
    bytes = w.bytes;
  }
  state.counters["in_MB"] = static_cast<double>(xml.out.size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_DeflateLevel)
    ->Args({1, 0})
    ->Args({1, 4})
    ->Args({6, 0})
    ->Args({6, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

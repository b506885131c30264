// Build on generated estates of 10,000, 50,000 and 200,000 VMs: the time
// per VM should stay flat (nothing may scan all VMs per host or datastore),
// plus the time to serialise the largest view and to make one row's detail.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "generate.h"
#include "report/build.h"
#include "report/report.h"
#include "report/store.h"

namespace {

const inventory::Inventory& estate(int64_t vms) {
  static std::map<int64_t, std::unique_ptr<inventory::Inventory>> cache;
  auto& slot = cache[vms];
  if (!slot) {
    gen::Options opt;
    opt.vms = vms;
    slot = std::make_unique<inventory::Inventory>(gen::Generate(opt));
  }
  return *slot;
}

const report::Report& built(int64_t vms) {
  static std::map<int64_t, std::unique_ptr<report::Report>> cache;
  auto& slot = cache[vms];
  if (!slot) slot = std::make_unique<report::Report>(report::Build(estate(vms), estate(vms).source.collectedAt));
  return *slot;
}

double heapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

double peakRSSMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

struct NullWriter : base::Writer {
  int64_t bytes = 0;
  base::Status write(std::string_view data) override {
    bytes += static_cast<int64_t>(data.size());
    benchmark::DoNotOptimize(data.data());
    return {};
  }
};

const report::View& largest(const report::Report& rep) {
  const report::View* best = &rep.views().front();
  for (const report::View& v : rep.views())
    if (v.rows.size() > best->rows.size()) best = &v;
  return *best;
}

void BM_Build(benchmark::State& state) {
  const inventory::Inventory& inv = estate(state.range(0));
  double retained = 0;
  size_t rows = 0;
  std::optional<report::Report> last;
  for (auto _ : state) {
    // Freeing the previous report is not part of a build.
    state.PauseTiming();
    last.reset();
    double before = heapMiB();
    state.ResumeTiming();
    last.emplace(report::Build(std::shared_ptr<const inventory::Inventory>(std::shared_ptr<void>(), &inv),
                               inv.source.collectedAt, static_cast<int>(state.range(1))));
    state.PauseTiming();
    retained = heapMiB() - before;
    rows = 0;
    for (const report::View& v : last->views()) rows += v.rows.size();
    state.ResumeTiming();
  }
  state.counters["ns/VM"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["reportMiB"] = retained;
  state.counters["peakRSSMiB"] = peakRSSMiB();
}
// Second argument: threads (1 is the single-core figure).
BENCHMARK(BM_Build)->ArgsProduct({{10'000, 50'000, 200'000}, {1}})->Args({50'000, 4})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_WriteLargestView(benchmark::State& state) {
  const report::View& v = largest(built(state.range(0)));
  int64_t bytes = 0;
  for (auto _ : state) {
    NullWriter w;
    if (!report::WriteView(w, v)) state.SkipWithError("write failed");
    bytes = w.bytes;
  }
  state.SetLabel(v.id + " (" + std::to_string(v.rows.size()) + " rows)");
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteLargestView)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The JSON writer over everything the service serialises from a report:
// each view as GET /api/views/{id} answers it, the overview, and the detail
// JSON of the first ten rows of every view (the details are made before the
// clock runs, so only their writing is timed; the service writes a detail
// right after making it, so they are few enough to stay in the cache).
void BM_WriteEveryView(benchmark::State& state) {
  const report::Report& rep = built(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const report::View& v : rep.views()) {
      NullWriter w;
      if (!report::WriteView(w, v, [](base::JSONWriter& jw) { jw.field("rev", uint64_t{1}); }))
        state.SkipWithError("write failed");
      bytes += w.bytes;
    }
  }
  state.SetLabel(std::to_string(rep.views().size()) + " views, " + std::to_string(bytes >> 20) + " MiB");
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteEveryView)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_WriteVMsView(benchmark::State& state) {
  const report::View& v = *built(state.range(0)).View("vms");
  int64_t bytes = 0;
  for (auto _ : state) {
    NullWriter w;
    if (!report::WriteView(w, v)) state.SkipWithError("write failed");
    bytes = w.bytes;
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteVMsView)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_WriteOverview(benchmark::State& state) {
  const report::Report& rep = built(state.range(0));
  std::string out;
  for (auto _ : state) {
    out.clear();
    base::JSONWriter w(out);
    report::WriteJSON(w, rep.overview);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_WriteOverview)->Arg(50'000)->Unit(benchmark::kMicrosecond);

void BM_WriteRowDetails(benchmark::State& state) {
  const report::Report& rep = built(state.range(0));
  std::vector<std::vector<report::Section>> details;
  for (const report::View& v : rep.views())
    for (size_t i = 0; i < v.rows.size() && i < 10; ++i) details.push_back(*rep.RowDetail(v.id, static_cast<int64_t>(i)));
  std::string out;
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& d : details) {
      out.clear();
      base::JSONWriter w(out);
      w.beginObject().key("detail");
      report::WriteJSON(w, d);
      w.endObject();
      bytes += static_cast<int64_t>(out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(std::to_string(details.size()) + " details");
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteRowDetails)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_RowDetail(benchmark::State& state) {
  const report::Report& rep = built(state.range(0));
  const char* views[] = {"vms", "hosts", "datastores", "clusters", "health"};
  const char* id = views[state.range(1)];
  int64_t n = static_cast<int64_t>(rep.View(id)->rows.size()) / 2;
  for (auto _ : state) {
    auto d = rep.RowDetail(id, n);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(id);
}
BENCHMARK(BM_RowDetail)->ArgsProduct({{50'000}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMicrosecond);

// Where a build's time goes: the index (tables and cluster totals), the
// findings, each view's rows (catalogue order) and the overview.
void BM_Stages(benchmark::State& state) {
  const inventory::Inventory& inv = estate(state.range(0));
  auto inventory = std::shared_ptr<const inventory::Inventory>(std::shared_ptr<void>(), &inv);
  std::map<std::string, double> ms;
  auto timed = [&](const std::string& name, auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms[name] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    std::shared_ptr<report::index> ix;
    timed("index", [&] { ix = report::newIndexWithoutFindings(inventory, inv.source.collectedAt); });
    timed("findings", [&] { ix->setFindings(report::runRules(*ix)); });
    std::vector<std::unique_ptr<report::store>> stores;
    std::vector<std::vector<report::Row>> rows;
    for (const report::viewEntry& e : report::viewCatalogue()) {
      // Each view's cells go to a store of its own, as in a build.
      stores.push_back(std::make_unique<report::store>());
      report::storeScope scope(stores.back().get());
      timed(std::string(e.id), [&] { rows.push_back(e.rows(*ix)); });
    }
    timed("overview", [&] { benchmark::DoNotOptimize(ix->overview()); });
  }
  for (const auto& [name, total] : ms)
    if (total / static_cast<double>(state.iterations()) >= 1) state.counters[name] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Stages)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

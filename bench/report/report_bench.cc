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
#include "report/cell_store.h"
#include "report/overview.h"
#include "report/report.h"
#include "report/rules.h"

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
  state.counters["ns/VM"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["reportMiB"] = retained;
  state.counters["peakRSSMiB"] = peakRSSMiB();
}
// Second argument: threads (1 is the single-core figure).
BENCHMARK(BM_Build)
    ->ArgsProduct({{10'000, 50'000, 200'000}, {1}})
    ->Args({50'000, 4})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The shape of a hostile scan file: 200,000 VMs on the given number of hosts
// and 2,000 datastores, all of which share one name (the empty one, as
// records without members have), optionally with the hosts spread over
// 2,000 clusters of distinct names; or, for comparison, the same counts with
// distinct names. A build must cost about the same for all: nothing may do
// per record or per cluster what costs as much as all the records of a name.
enum class Names { distinct, shared, sharedInClusters };

const inventory::Inventory& sharedNames(int64_t hosts, Names shape) {
  static std::map<std::pair<int64_t, Names>, std::unique_ptr<inventory::Inventory>> cache;
  auto& slot = cache[{hosts, shape}];
  if (!slot) {
    slot = std::make_unique<inventory::Inventory>();
    inventory::Inventory& inv = *slot;
    inv.schemaVersion = 1;
    inv.hosts.resize(static_cast<size_t>(hosts));
    inv.vms.resize(200'000);
    inv.datastores.resize(2'000);
    if (shape == Names::distinct) {
      for (size_t i = 0; i < inv.hosts.size(); ++i) inv.hosts[i].name = "h" + std::to_string(i);
      for (size_t i = 0; i < inv.datastores.size(); ++i) inv.datastores[i].name = "ds" + std::to_string(i);
      for (size_t i = 0; i < inv.vms.size(); ++i) {
        inv.vms[i].host = inv.hosts[i % inv.hosts.size()].name;
        inv.vms[i].datastore = inv.datastores[i % inv.datastores.size()].name;
      }
    }
    if (shape == Names::sharedInClusters) {
      inv.clusters.resize(2'000);
      for (size_t i = 0; i < inv.clusters.size(); ++i) inv.clusters[i].name = "c" + std::to_string(i);
      for (size_t i = 0; i < inv.hosts.size(); ++i) inv.hosts[i].cluster = inv.clusters[i % inv.clusters.size()].name;
    }
  }
  return *slot;
}

void BM_BuildSharedNames(benchmark::State& state) {
  auto shape = static_cast<Names>(state.range(1));
  const inventory::Inventory& inv = sharedNames(state.range(0), shape);
  std::optional<report::Report> last;
  for (auto _ : state) {
    state.PauseTiming();
    last.reset();
    state.ResumeTiming();
    last.emplace(report::Build(std::shared_ptr<const inventory::Inventory>(std::shared_ptr<void>(), &inv),
                               inv.source.collectedAt));
  }
  const char* labels[] = {"distinct names", "one shared name", "one shared name, 2,000 clusters"};
  state.SetLabel(labels[state.range(1)]);
}
// Arguments: hosts (of 200,000 VMs), the shape (names).
BENCHMARK(BM_BuildSharedNames)->ArgsProduct({{2'000, 20'000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);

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
    for (size_t i = 0; i < v.rows.size() && i < 10; ++i)
      details.push_back(*rep.RowDetail(v.id, static_cast<int64_t>(i)));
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
    std::shared_ptr<report::Index> ix;
    timed("index", [&] { ix = report::newIndexWithoutFindings(inventory, inv.source.collectedAt); });
    timed("findings", [&] { ix->setFindings(report::runRules(*ix)); });
    std::vector<std::unique_ptr<report::CellStore>> stores;
    std::vector<std::vector<report::Row>> rows;
    for (const report::ViewEntry& e : report::viewCatalogue()) {
      // Each view's cells go to a store of its own, as in a build.
      stores.push_back(std::make_unique<report::CellStore>());
      report::CellStoreScope scope(stores.back().get());
      timed(std::string(e.id), [&] { rows.push_back(e.rows(*ix)); });
    }
    timed("overview", [&] { benchmark::DoNotOptimize(report::overview(*ix)); });
  }
  for (const auto& [name, total] : ms)
    if (total / static_cast<double>(state.iterations()) >= 1)
      state.counters[name] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Stages)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The Pro edition's speed goals, measured on generated estates:
//   compare   two 50,000-VM scans, the newer one with a month's churn
//             (every usage figure moved, 1 % renamed, 0.5 % removed and
//             added, 0.2 % registered anew, 2 % with more memory);
//   keep      a 50,000-VM scan: its compressed size against the JSON, the
//             time to keep it, and a load (decode and report build) with a
//             keep of the previous scan running beside it against one
//             without;
//   history   List of 1,000 kept scans (rows and their JSON), a year of
//             one server's trends.
// Usage: bench_pro [-vms N] [-runs R] [-dir FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "generate.h"
#include "inventory/scanfile.h"
#include "pro/compare/compare.h"
#include "pro/history/json.h"
#include "pro/history/store.h"
#include "pro/history/zscan.h"
#include "report/build.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the whole process so far (every thread), seconds.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The fastest and the median of runs timings.
struct Timing {
  double best = 0, median = 0;
};
template <class F>
Timing timed(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(seconds(Clock::now() - start));
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}
template <class F>
double median(int runs, F f) {
  return timed(runs, f).median;
}

inventory::Inventory churned(const inventory::Inventory& from) {
  inventory::Inventory to = from;
  to.source.collectedAt = from.source.collectedAt.add(std::chrono::hours(24 * 30));
  const size_t n = to.vms.size();
  for (size_t i = 0; i < n; ++i) {
    auto& vm = to.vms[i];
    vm.cpuUsageMHz += 37;
    vm.activeMemMB += 11;
    vm.usedBytes += 1 << 20;
    for (auto& p : vm.partitions) p.freeBytes -= 4096;
    if (i % 100 == 7) vm.name += "-renamed";
    if (i % 50 == 3) vm.memoryMB += 1024;
    if (i % 500 == 11) vm.moRef += "-re";
  }
  for (auto& h : to.hosts) h.cpuUsageMHz += 5;
  for (auto& ds : to.datastores) ds.freeBytes -= 1 << 20;
  std::vector<inventory::VM> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (i % 200 != 5) kept.push_back(to.vms[i]);
  for (size_t i = 0; i < n / 200; ++i) {
    inventory::VM vm = to.vms[i];
    vm.moRef = "vm-new-" + std::to_string(i);
    vm.instanceUUID = "new-" + std::to_string(i);
    kept.push_back(std::move(vm));
  }
  to.vms = std::move(kept);
  return to;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t vms = 50'000;
  int runs = 5;
  std::string dir = "/tmp/gf-bench-pro";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-vms") vms = std::atoll(argv[i + 1]);
    if (a == "-runs") runs = std::atoi(argv[i + 1]);
    if (a == "-dir") dir = argv[i + 1];
  }
  std::filesystem::remove_all(dir);

  gen::Options opt;
  opt.vms = vms;
  const auto from = std::make_shared<const inventory::Inventory>(gen::Generate(opt));
  const auto to = std::make_shared<const inventory::Inventory>(churned(*from));

  // ---- compare ----
  compare::Comparison last = compare::Compare(*from, *to);  // warms the allocator up
  double cpu0 = cpuSeconds();
  Timing cmp = timed(runs, [&] { last = compare::Compare(*from, *to); });
  double cpu = (cpuSeconds() - cpu0) / runs;
  auto fstart = Clock::now();
  double fcpu0 = cpuSeconds();
  (void)compare::FindingsOf(*to);
  double rules = seconds(Clock::now() - fstart), rulesCPU = cpuSeconds() - fcpu0;
  std::printf(
      "compare %lld VMs: %.3f s wall best, %.3f s median of %d, %.3f s CPU over all threads; the rules of "
      "one side alone %.3f s (%.3f s CPU); %zu changes (vms +%lld -%lld ~%lld)\n",
      static_cast<long long>(vms), cmp.best, cmp.median, runs, cpu, rules, rulesCPU, last.changes.size(),
      static_cast<long long>(last.summary[0].added), static_cast<long long>(last.summary[0].removed),
      static_cast<long long>(last.summary[0].changed));

  // ---- keep ----
  const std::string json = inventory::EncodeString(*to);
  auto packed = history::Pack(*to);
  if (!packed) return std::fprintf(stderr, "pack: %s\n", packed.error().message().c_str()), 1;
  double pack = median(runs, [&] { (void)history::Pack(*to); });
  std::printf("keep: scan file %.1f MiB, compressed %.1f MiB (%.1f %%); pack %.3f s\n", json.size() / 1048576.0,
              packed->data.size() / 1048576.0, 100.0 * packed->data.size() / json.size(), pack);

  auto store = history::Store::Open(dir + "/history");
  if (!store) return std::fprintf(stderr, "open: %s\n", store.error().message().c_str()), 1;
  auto figures = compare::Measure(*to, compare::FindingsOf(*to), to->source.collectedAt);
  auto start = Clock::now();
  auto kept = (*store)->Keep(*to, figures);
  if (!kept) return std::fprintf(stderr, "keep: %s\n", kept.error().message().c_str()), 1;
  double keepAll = seconds(Clock::now() - start);
  start = Clock::now();
  figures = compare::Measure(*to, compare::FindingsOf(*to), to->source.collectedAt);
  double measure = seconds(Clock::now() - start);
  std::printf("keep: figures %.3f s, keep (pack, write, sync, row) %.3f s\n", measure, keepAll);

  auto load = [&] {
    base::StringReader r(json);
    auto inv = inventory::Decode(r);
    auto shared = std::make_shared<const inventory::Inventory>(std::move(*inv));
    (void)report::Build(shared, shared->source.collectedAt, 4);
  };
  double alone = median(runs, load);
  double beside = median(runs, [&] {
    // The keep of the previous scan, as the history runs it after a load.
    std::jthread keeper([&] {
      auto fs = compare::FindingsOf(*from);
      (void)history::Pack(*from);
    });
    load();
  });
  std::printf("load (decode + report build): %.3f s alone, %.3f s beside a keep (+%.1f %%)\n", alone, beside,
              100.0 * (beside - alone) / alone);

  // ---- history of 1,000 scans ----
  gen::Options small;
  small.vms = 20;
  inventory::Inventory tiny = gen::Generate(small);
  auto tinyFigures = compare::Measure(tiny, compare::FindingsOf(tiny), tiny.source.collectedAt);
  const base::Time now = base::Time::now();
  for (int i = 0; i < 1000; ++i) {
    // Roughly daily scans over the past three years, one server.
    tiny.source.collectedAt = base::Time::fromUnix(now.unix() - int64_t{i} * 95000);
    tiny.vms[0].name = "vm-" + std::to_string(i);
    tinyFigures.vms = 20 + i % 7;
    if (auto k = (*store)->Keep(tiny, tinyFigures); !k)
      return std::fprintf(stderr, "keep: %s\n", k.error().message().c_str()), 1;
  }
  size_t bytes = 0;
  double list = median(runs, [&] {
    auto rows = (*store)->List();
    std::string out;
    base::JSONWriter w(out);
    history::WriteEntries(w, *rows);
    bytes = out.size();
  });
  size_t points = 0;
  double trends = median(runs, [&] {
    auto p = (*store)->Trends(tiny.source.server, base::Time::fromUnix(now.unix() - 365 * 86400));
    std::string out;
    base::JSONWriter w(out);
    history::WritePoints(w, *p);
    points = p->size();
  });
  std::printf("history: list of 1,001 kept scans %.1f ms (%zu bytes of JSON); a year of trends (%zu points) %.1f ms\n",
              list * 1000, bytes, points, trends * 1000);
  std::filesystem::remove_all(dir);
  return 0;
}

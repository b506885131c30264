// The report of many vCenters in one, beyond their scans: from the servers'
// own scans (as the Pro edition holds them) to the shown report, that is the
// merged scan (every record copied with its origin) and the report built
// server by server under the vCenter column, with the merged scan's
// overview. Against it, the report engine's build of the same merged scan
// alone (what the Free edition does with an opened merged file).
// Usage: bench_pro_multi [-servers N] [-vms TOTAL] [-runs R] [-threads T]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generate.h"
#include "pro/combine/build.h"
#include "pro/combine/merge.h"
#include "report/build.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
  double best = 0, median = 0;
};
// f returns what it made, which is freed after the clock stops (the web
// service frees a replaced estate on a task of its own).
template <class F>
Timing timed(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto made = f();
    t.push_back(seconds(Clock::now() - start));
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 10, runs = 5, threads = 4;
  int64_t vms = 50'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-servers")) servers = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "-vms")) vms = std::atoll(argv[i + 1]);
    if (!std::strcmp(argv[i], "-runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "-threads")) threads = std::atoi(argv[i + 1]);
  }
  // Each server its own estate (its own seed), named as a server is.
  std::vector<pro::combine::Part> parts;
  for (int s = 0; s < servers; ++s) {
    gen::Options o;
    o.vms = vms / servers;
    o.seed = static_cast<uint64_t>(s + 1);
    inventory::Inventory inv = gen::Generate(o);
    char name[32];
    std::snprintf(name, sizeof name, "vc%02d.example", s + 1);
    inv.source.server = name;
    parts.push_back(pro::combine::Part{std::make_shared<const inventory::Inventory>(std::move(inv))});
  }
  base::Time at = parts.front().inv->source.collectedAt;

  auto merged = std::make_shared<const inventory::Inventory>(pro::combine::Merge(parts, threads));
  Timing merge =
      timed(runs, [&] { return std::make_shared<const inventory::Inventory>(pro::combine::Merge(parts, threads)); });
  size_t rows = 0;
  Timing build = timed(runs, [&] {
    auto b = pro::combine::BuildReport(parts, *merged, at, threads);
    rows = 0;
    for (const report::View& v : b.report->views()) rows += v.rows.size();
    return b;
  });
  Timing total = timed(runs, [&] {
    auto m = std::make_shared<const inventory::Inventory>(pro::combine::Merge(parts, threads));
    return std::make_pair(m, pro::combine::BuildReport(parts, *m, at, threads));
  });
  Timing engine = timed(runs, [&] { return report::Build(merged, at, threads); });

  std::printf("%d servers, %lld VMs in all (%zu in the merged scan), %zu rows, %d threads, %d runs\n", servers,
              static_cast<long long>(vms), merged->vms.size(), rows, threads, runs);
  std::printf("  merge (copy with origins)        best %6.0f ms  median %6.0f ms\n", merge.best * 1e3,
              merge.median * 1e3);
  std::printf("  report server by server          best %6.0f ms  median %6.0f ms\n", build.best * 1e3,
              build.median * 1e3);
  std::printf("  both: beyond the scans           best %6.0f ms  median %6.0f ms  (goal: under 1000 ms)\n",
              total.best * 1e3, total.median * 1e3);
  std::printf("  report engine, merged scan alone best %6.0f ms  median %6.0f ms\n", engine.best * 1e3,
              engine.median * 1e3);
  return total.median < 1.0 ? 0 : 1;
}

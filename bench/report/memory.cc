// report-memory FILE [threads]: what an estate costs to hold, counted
// through operator new (bench/heap_counter.h): the heap the decoded
// inventory holds and the decode's peak above it, then the heap the report
// holds and the build's peak, each above what was live before, plus rows
// and cells per view. For comparing data layouts: unlike RSS, these do not
// move with the allocator's caching or the machine's load.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../heap_counter.h"
#include "base/io.h"
#include "inventory/scanfile.h"
#include "report/build.h"

namespace {

double mib(int64_t n) { return static_cast<double>(n) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: report-memory scan.json [threads]\n");
    return 2;
  }
  int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  int64_t before = gfbench::liveBytes.load();
  gfbench::peakBytes.store(before);
  std::shared_ptr<const inventory::Inventory> inv;
  {
    base::FileReader in(f);
    auto got = inventory::Decode(in);
    std::fclose(f);
    if (!got) {
      std::fprintf(stderr, "report-memory: %s\n", got.error().message().c_str());
      return 1;
    }
    inv = std::make_shared<const inventory::Inventory>(std::move(*got));
  }
  int64_t held = gfbench::liveBytes.load() - before;
  int64_t decodePeak = gfbench::peakBytes.load() - before;
  std::printf("inventory heap %.1f MiB (arena %.1f MiB), decode peak %.1f MiB\n", mib(held),
              mib(static_cast<int64_t>(inv->storage.bytes())), mib(decodePeak));

  int64_t atBuild = gfbench::liveBytes.load();
  gfbench::peakBytes.store(atBuild);
  auto rep = std::make_unique<report::Report>(report::Build(inv, inventory::AsOf(*inv, base::Time()), threads));
  int64_t repHeap = gfbench::liveBytes.load() - atBuild;
  int64_t buildPeak = gfbench::peakBytes.load() - atBuild;
  size_t rows = 0, cells = 0, rowBytes = 0, nums = 0;
  for (const report::View& v : rep->views()) {
    size_t c = 0;
    for (const report::Row& r : v.rows) {
      c += r.cells.size();
      for (const report::Cell& x : r.cells) nums += x.hasNum;
    }
    rows += v.rows.size();
    rowBytes += v.rows.capacity() * sizeof(report::Row);
    cells += c;
  }
  std::printf("rows %.1f MiB (%zu bytes each), %zu cells with a number\n", mib(static_cast<int64_t>(rowBytes)),
              sizeof(report::Row), nums);
  std::printf("report heap %.1f MiB, build peak %.1f MiB; %zu rows, %zu cells\n", mib(repHeap), mib(buildPeak), rows,
              cells);
  std::printf("{\"inventoryMiB\":%.1f,\"decodePeakMiB\":%.1f,\"reportMiB\":%.1f,\"buildPeakMiB\":%.1f}\n", mib(held),
              mib(decodePeak), mib(repHeap), mib(buildPeak));
  return 0;
}

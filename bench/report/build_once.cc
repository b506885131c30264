// report-build-once N [builds]: generates an estate of N VMs and builds its
// report the given number of times (default 1), freeing each report before
// the next build. For instruction counts under callgrind, read from the
// build's entry:
//   valgrind --tool=callgrind build/bench/report/report-build-once 10000
// then callgrind_annotate --inclusive=yes: report::Build's inclusive count.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "generate.h"
#include "report/build.h"

int main(int argc, char** argv) {
  gen::Options opt;
  opt.vms = argc > 1 ? std::atoll(argv[1]) : 10'000;
  int builds = argc > 2 ? std::atoi(argv[2]) : 1;
  const inventory::Inventory inv = gen::Generate(opt);
  size_t rows = 0;
  for (int i = 0; i < builds; ++i) {
    std::optional<report::Report> rep;
    rep.emplace(report::Build(inv, inv.source.collectedAt));
    rows = 0;
    for (const report::View& v : rep->views()) rows += v.rows.size();
  }
  std::printf("%zu rows\n", rows);
  return 0;
}

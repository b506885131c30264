// The PDF report of the demo estate and of generated estates: the time from
// a built report to the finished document (the report's build is not
// timed), with the document's pages and bytes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "demo/demo.h"
#include "generate.h"
#include "pro/pdf/pdf.h"
#include "report/build.h"

namespace {

struct estate {
  inventory::Inventory inv;
  std::unique_ptr<report::Report> rep;
};

// 0 is the demo.
const estate& built(int64_t vms) {
  static std::map<int64_t, std::unique_ptr<estate>> cache;
  auto& slot = cache[vms];
  if (!slot) {
    slot = std::make_unique<estate>();
    if (vms == 0) {
      slot->inv = demo::Inventory(base::Time::fromUnix(1'767'225'600));
    } else {
      gen::Options opt;
      opt.vms = vms;
      slot->inv = gen::Generate(opt);
    }
    slot->rep = std::make_unique<report::Report>(report::Build(slot->inv, slot->inv.source.collectedAt));
  }
  return *slot;
}

int64_t pages(const std::string& pdf) {
  int64_t n = 0;
  for (size_t at = 0; (at = pdf.find("/Type /Page %", at)) != std::string::npos; ++at) ++n;  // cairo numbers them
  return n;
}

void BM_Render(benchmark::State& state) {
  const estate& e = built(state.range(0));
  pro::pdf::Options opt;
  opt.generatedAt = base::Time::fromUnix(1'767'312'000);
  std::string doc;
  for (auto _ : state) {
    auto out = pro::pdf::Render(*e.rep, e.inv, opt);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    doc = std::move(*out);
    benchmark::DoNotOptimize(doc.data());
  }
  state.counters["pages"] = static_cast<double>(pages(doc));
  state.counters["MiB"] = static_cast<double>(doc.size()) / (1 << 20);
}
BENCHMARK(BM_Render)->Arg(0)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

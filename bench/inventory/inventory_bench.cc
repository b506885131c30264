// Scan-file throughput on generated estates of 10,000 and 50,000 VMs:
// encode, decode, and beside them a bare RapidJSON SAX pass over the same
// bytes (the floor the reader can approach). The decode benchmark also
// reports the heap's high-water mark during a decode against the heap the
// decoded inventory holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/reader.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>

#include "base/io.h"
#include "generate.h"
#include "heap_counter.h"
#include "inventory/scanfile.h"

using gfbench::liveBytes;
using gfbench::peakBytes;

namespace {

struct Estate {
  inventory::Inventory inv;
  std::string text;
};

const Estate& estate(int64_t vms) {
  static std::map<int64_t, Estate> cache;
  auto it = cache.find(vms);
  if (it == cache.end()) {
    gen::Options opt;
    opt.vms = vms;
    Estate e;
    e.inv = gen::Generate(opt);
    e.text = inventory::EncodeString(e.inv);
    it = cache.emplace(vms, std::move(e)).first;
  }
  return it->second;
}

class CountingWriter : public base::Writer {
 public:
  base::Status write(std::string_view data) override {
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
    return {};
  }
  size_t bytes = 0;
};

void BM_Encode(benchmark::State& state) {
  const Estate& e = estate(state.range(0));
  for (auto _ : state) {
    CountingWriter w;
    if (!inventory::Encode(w, e.inv)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(w.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.text.size()));
  state.counters["file_MiB"] = static_cast<double>(e.text.size()) / (1 << 20);
}

void BM_Decode(benchmark::State& state) {
  const Estate& e = estate(state.range(0));
  {
    // One decode with the heap watched: peak during it, and what the result holds.
    int64_t before = liveBytes.load();
    peakBytes.store(before);
    base::StringReader r(e.text);
    auto inv = inventory::Decode(r);
    if (!inv) {
      state.SkipWithError(inv.error().message().c_str());
      return;
    }
    double held = static_cast<double>(liveBytes.load() - before);
    double peak = static_cast<double>(peakBytes.load() - before);
    state.counters["inventory_MiB"] = held / (1 << 20);
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["peak_ratio"] = peak / held;
    state.counters["peak_vs_goal"] = peak / (1.3 * held + 16.0 * (1 << 20));
  }
  for (auto _ : state) {
    base::StringReader r(e.text);
    auto inv = inventory::Decode(r);
    benchmark::DoNotOptimize(inv);
    // Freeing the result is its holder's cost, not the reader's.
    state.PauseTiming();
    inv = base::fail("done");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.text.size()));
}

void BM_BareSAX(benchmark::State& state) {
  const Estate& e = estate(state.range(0));
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
  for (auto _ : state) {
    rapidjson::StringStream s(e.text.c_str());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    auto r = reader.Parse<kFlags>(s, handler);
    if (r.IsError()) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.text.size()));
}

// Decode and the bare pass taken turn about, so that both see the same
// machine load; the counter is the ratio of their total times.
void BM_DecodeOverBare(benchmark::State& state) {
  const Estate& e = estate(state.range(0));
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
  using Clock = std::chrono::steady_clock;
  Clock::duration decode{}, bare{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      base::StringReader r(e.text);
      auto inv = inventory::Decode(r);
      benchmark::DoNotOptimize(inv);
      auto t1 = Clock::now();
      decode += t1 - t0;
    }
    auto t2 = Clock::now();
    rapidjson::StringStream s(e.text.c_str());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    benchmark::DoNotOptimize(reader.Parse<kFlags>(s, handler));
    bare += Clock::now() - t2;
  }
  state.counters["decode_over_bare"] =
      std::chrono::duration<double>(decode).count() / std::chrono::duration<double>(bare).count();
}

}  // namespace

BENCHMARK(BM_DecodeOverBare)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSAX)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

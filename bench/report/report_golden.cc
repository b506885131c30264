// report-golden: a fingerprint of everything a report shows, to tell that a
// change to the build left its output byte for byte the same.
//
//   build/bench/report/report-golden > before.txt
//   ... change, rebuild ...
//   build/bench/report/report-golden > after.txt && diff before.txt after.txt
//
// For the demo estate, a generated 10,000-VM estate and a generated merged
// estate of three vCenters it prints one line per view with digests of the
// view's JSON, of every row's detail JSON and of every cell's number, unit
// and offset (which the JSON leaves out but the exports use), plus the
// overview's and the view list's JSON. -threads N builds with N threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "generate.h"
#include "report/build.h"
#include "report/report.h"

namespace {

// FNV-1a over a stream of bytes.
struct Digest {
  uint64_t h = 14695981039346656037ULL;
  uint64_t bytes = 0;
  void add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    bytes += s.size();
  }
  template <class T>
  void addRaw(const T& v) {
    add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  }
  std::string str() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx/%llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(bytes));
    return buf;
  }
};

struct DigestWriter : base::Writer {
  Digest& d;
  explicit DigestWriter(Digest& to) : d(to) {}
  base::Status write(std::string_view data) override {
    d.add(data);
    return {};
  }
};

void cellFacts(Digest& d, const report::Cell& c) {
  d.addRaw(c.hasNum);
  if (c.hasNum) d.addRaw(c.num);
  d.addRaw(static_cast<uint8_t>(c.unit));
  d.addRaw(c.offset);
}

void fingerprint(const char* name, const report::Report& rep) {
  std::printf("%s overview %s\n", name,
              [&] {
                Digest d;
                d.add(report::ToJSON(rep.overview));
                return d.str();
              }()
                  .c_str());
  std::printf("%s summaries %s\n", name,
              [&] {
                Digest d;
                d.add(report::ToJSON(rep.Summaries()));
                return d.str();
              }()
                  .c_str());
  for (const report::View& v : rep.views()) {
    Digest json, details, facts;
    DigestWriter w(json);
    if (!report::WriteView(w, v)) std::printf("%s %s write failed\n", name, v.id.c_str());
    std::vector<report::Cell> buf;
    for (size_t i = 0; i < v.rows.size(); ++i) {
      auto sections = rep.RowDetail(v.id, static_cast<int64_t>(i));
      details.add(sections ? report::ToJSON(*sections) : std::string("none"));
      details.add("\n");
      if (sections)
        for (const report::Section& s : *sections)
          for (const auto& r : s.rows)
            for (const report::Cell& c : r) cellFacts(facts, c);
      for (const report::Cell& c : v.RowCells(i, buf)) cellFacts(facts, c);
    }
    std::printf("%s %s rows=%zu json=%s details=%s cells=%s\n", name, v.id.c_str(), v.rows.size(), json.str().c_str(),
                details.str().c_str(), facts.str().c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  if (argc == 3 && std::strcmp(argv[1], "-threads") == 0) threads = std::atoi(argv[2]);
  const base::Time demoNow = base::Time::fromCivil(2025, 6, 1, 12, 0, 0);
  {
    auto inv = std::make_shared<const inventory::Inventory>(demo::Inventory(demoNow));
    fingerprint("demo", report::Build(inv, demoNow, threads));
  }
  {
    gen::Options opt;
    opt.vms = 10'000;
    auto inv = std::make_shared<const inventory::Inventory>(gen::Generate(opt));
    fingerprint("gen10k", report::Build(inv, inv->source.collectedAt, threads));
  }
  {
    gen::Options opt;
    opt.vms = 6'000;
    opt.sources = 3;
    opt.seed = 7;
    auto inv = std::make_shared<const inventory::Inventory>(gen::Generate(opt));
    fingerprint("merged3", report::Build(inv, inv->source.collectedAt, threads));
  }
  return 0;
}

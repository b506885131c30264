// Fuzzes the report on hostile scan files: whatever the reader accepts must
// build into a report whose views, overview and row details can all be
// written, without a crash or a sanitizer finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/io.h"
#include "base/time.h"
#include "inventory/scanfile.h"
#include "report/build.h"
#include "report/report.h"

namespace {

class Discard : public base::Writer {
 public:
  base::Status write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  size_t bytes = 0;
};

// Row details are built on demand; a few rows of each view reach every
// detail builder without letting one input take seconds.
constexpr int64_t kDetailRows = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto inv = inventory::Decode(in);
  if (!inv || !inventory::Check(*inv)) return 0;
  auto held = std::make_shared<const inventory::Inventory>(std::move(*inv));
  // A fixed "now" keeps runs reproducible; ages and expiries still vary
  // with the file's own times.
  base::Time now = inventory::AsOf(*held, *base::parseRFC3339("2026-03-15T09:30:45Z"));
  report::Report rep = report::Build(held, now);
  Discard out;
  (void)report::ToJSON(rep.overview);
  (void)report::ToJSON(rep.Summaries());
  for (const report::View& v : rep.views()) {
    if (!report::WriteView(out, v)) std::abort();
    int64_t rows = static_cast<int64_t>(v.rows.size());
    for (int64_t n = 0; n < rows && n < kDetailRows; ++n) {
      auto detail = rep.RowDetail(v.id, n);
      if (!detail) std::abort();
      (void)report::ToJSON(*detail);
    }
    if (rep.RowDetail(v.id, rows)) std::abort();
  }
  return 0;
}

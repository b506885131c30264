// The PDF report: a short, designed, print-ready document made from a built
// report for managers and auditors, drawn with cairo's PDF surface and pango
// layouts in the DejaVu fonts (embedded and subset), vector throughout.
//
// Contents, in order: cover; contents; a one-page summary; risks; capacity
// (with growth when the history knows earlier scans of the server);
// compliance; appendix. Every list is bounded, so a 50,000-VM estate stays
// within a few dozen pages. The document depends only on the report, the
// inventory, the paper and the generation time: the same inputs give the
// same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "inventory/inventory.h"
#include "report/report.h"

namespace pro::pdf {

enum class Paper { a4, letter };

// "a4" or "letter" in any case; nullopt for anything else.
std::optional<Paper> ParsePaper(std::string_view text);
std::string_view PaperName(Paper p);
// The paper a locale prints on: Letter for the Americas' Letter countries
// (en_US.UTF-8, en-US, es-MX, fr_CA, ...), A4 everywhere else and for an
// empty or unparsable locale.
Paper PaperForLocale(std::string_view locale);

// One scan's figures, as the growth section compares them.
struct Metrics {
  base::Time at;    // when the scan was taken
  int64_t vms = 0;  // virtual machines that are not templates
  int64_t hosts = 0;
  int64_t cpuUsedMHz = 0;
  int64_t cpuCapacityMHz = 0;
  int64_t memoryUsedBytes = 0;
  int64_t memoryCapacityBytes = 0;
  // Datastores seen from several vCenters (the same URL) count once.
  int64_t storageUsedBytes = 0;
  int64_t storageCapacityBytes = 0;
};

// The figures of one inventory, taken at its as-of time. A history that
// records these for every scan gives the growth section what it compares
// (metrics.cc, a library of its own without cairo, for that history).
Metrics MetricsOf(const inventory::Inventory& inv);

// Earlier scans of an estate, as a scan history knows them.
class History {
 public:
  virtual ~History() = default;
  // The figures of the kept scans of the estate inv was scanned from (its
  // server, or a merged scan's servers) taken before `before`, in any
  // order; empty when there are none.
  virtual std::vector<Metrics> Earlier(const inventory::Inventory& inv, base::Time before) const = 0;
};

struct Options {
  Paper paper = Paper::a4;
  // Shown on the cover and written as the document's creation date, in the
  // time's own zone offset.
  base::Time generatedAt;
  std::string edition = "Pro";
  // Earlier scans for the growth section; none leaves the section out.
  const History* history = nullptr;
};

// The document of a report and the inventory it was built from (the shown
// one, merged or not).
base::Result<std::string> Render(const report::Report& rep, const inventory::Inventory& inv, const Options& opt);

// t in the computer's local zone offset (the zone the cover shows the
// generation time in).
base::Time LocalTime(base::Time t);

}  // namespace pro::pdf

// The report of several servers in one: every view's rows server by server,
// each server's rows built from its own scan (so that relations by name,
// which the records keep within one server, never reach into another
// server's records), under a "vCenter" lead column that names the server of
// each run of rows; one list of findings made the same way; and the
// overview of the merged scan with those findings.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"
#include "pro/combine/merge.h"
#include "report/report.h"

namespace pro::combine {

// The lead column's title.
inline constexpr std::string_view kServerColumn = "vCenter";

// A server whose part is missing, and the sentence that says why.
struct Missing {
  std::string server;
  std::string reason;
};

// One part's figures in a combined report, for its tile.
struct PartFigures {
  int64_t vms = 0;  // not templates
  int64_t hosts = 0;
  int64_t datastores = 0;
  int64_t critical = 0;  // findings
  int64_t warnings = 0;
};

struct Built {
  std::shared_ptr<report::Report> report;
  std::vector<PartFigures> figures;  // one per part, in order
};

// The report of merged (Merge of parts, in the same order) as of at, made
// on up to threads threads; merged is read only while it is built. Every view's rows are its parts' in order; a
// view carries a partial note naming each server whose part it lacks (a
// missing server, or a part that could not collect or finish the view), and
// is not collected only when no part collected it. The report keeps the
// parts alive.
Built BuildReport(std::span<const Part> parts, const inventory::Inventory& merged, base::Time at, int threads,
                  std::span<const Missing> missing = {});

// The partial note of a view that lacks the parts of these servers.
std::string MissingNote(std::span<const Missing> missing);

}  // namespace pro::combine

// The document's sections, each laid out in turn on the same pages.
#pragma once

#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "pro/pdf/content.h"
#include "pro/pdf/page.h"
#include "pro/pdf/pdf.h"
#include "report/report.h"

namespace pro::pdf {

// Bounds that keep a 50,000-VM estate within a few dozen pages; the client's
// views and the workbook have every row.
inline constexpr size_t kHitsPerRisk = 20;
inline constexpr size_t kUrgent = 5;
inline constexpr size_t kClustersShown = 30;
inline constexpr size_t kTableRows = 30;
inline constexpr size_t kAppendixRows = 40;
inline constexpr size_t kFirstRows = 10;  // the oldest snapshots, the largest orphaned files

// The overview's capacity marks (the client's gauges use the same).
inline constexpr double kWatchPct = 75;
inline constexpr double kActPct = 90;
Mood capacityMood(double pct);

struct Ctx {
  const report::Report& rep;
  const inventory::Inventory& inv;
  const Options& opt;
  Doc& d;
  std::vector<Risk> risks;
  std::string product;    // "Glimmerfold Pro"
  std::string estate;     // the server, or how many a merged scan has
  std::string scanTime;   // the overview's collection time
  std::string generated;  // the generation time, as the cover shows it
};

void cover(Ctx& c);
void summary(Ctx& c);
void risks(Ctx& c);
void capacity(Ctx& c);
void compliance(Ctx& c);
void appendix(Ctx& c);
// Laid out last (the entries must be known), moved to follow the cover.
void contents(Ctx& c);

// The growth part of capacity, when the history knows earlier scans.
void growth(Ctx& c);

// "Showing 30 of 2,000 clusters; the Clusters view and the workbook list
// them all." under a table that was cut; nothing when it was not.
void shownOf(Ctx& c, size_t shown, size_t total, std::string_view one, std::string_view many, std::string_view viewID);
// A muted sentence in place of an empty or uncollected part.
void note(Ctx& c, std::string_view text);

// A cell from a report cell: its text, and its tone as colour and mark.
Cell cellOf(const report::Cell& rc, bool mark = false);

}  // namespace pro::pdf

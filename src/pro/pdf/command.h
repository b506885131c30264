// The PDF report from the command line (`report SCAN -pdf FILE`) and from
// the API (GET /api/export/pdf): the same document for the same scan, apart
// from the time it was made.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "edition/edition.h"
#include "edition/hooks.h"
#include "inventory/inventory.h"
#include "pro/pdf/pdf.h"
#include "report/report.h"

namespace pro::pdf {

// What the command and the route take from the edition.
struct Setup {
  std::string program;  // "glimmerfold-pro", for messages
  std::string edition;  // "Pro"
  // Builds the report of a scan the way the web service does (the report
  // engine's, with the edition's additions), so that the command's
  // document is the route's.
  std::function<std::shared_ptr<const report::Report>(std::shared_ptr<const inventory::Inventory>, base::Time at)>
      build;
  // The scan history for the growth section, or nullptr.
  std::function<const History*()> history;
};

// The command "report": exit 0 when written; 2 for bad usage or a scan
// file that cannot be read; 1 when the document cannot be made or written,
// with one line on the error stream.
edition::Command ReportCommand(Setup setup);

// GET /api/export/pdf[?paper=a4|letter]: the shown report as
// glimmerfold-report-<server>-<YYYYMMDD-hhmm>.pdf. Without a paper the
// browser's language decides (Letter for en-US).
void AddRoutes(http::Router& api, edition::Host& host, Setup setup);

// The download's name: the other exports' server and time parts around
// "report".
std::string FileName(const inventory::Inventory& shown);

}  // namespace pro::pdf

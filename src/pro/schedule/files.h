// What a run writes into its folder: the workbook, the CSV files of the
// chosen views, the scan file and the PDF report, each under the name its
// download has (which carries the scan's date and time), and then only the
// newest N files of each kind are kept. Only files named as the program
// names them are ever removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pro/combine/outputs.h"
#include "pro/schedule/schedule.h"

namespace pro::schedule {

// Renders the PDF report of what is shown, and its file name.
struct PDFMaker {
  std::function<base::Result<std::string>(const combine::Shown&)> render;
  std::function<std::string(const inventory::Inventory&)> name;
};

// Writes s's files of shown into s.folder and prunes each kind to s.keep;
// the paths written. The first failure stops the run (files written before
// it stay).
base::Result<std::vector<std::string>> WriteFiles(const Schedule& s, const combine::Shown& shown, const PDFMaker& pdf);

// Removes all but the newest keep files of folder whose name is written's
// with another date and time (and, for a CSV, with or without "-partial"
// before it); the paths removed.
std::vector<std::string> Prune(const std::string& folder, const std::string& written, int keep);

}  // namespace pro::schedule

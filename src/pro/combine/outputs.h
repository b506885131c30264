// The web service's downloads written as files: a scan file opened the way
// the service opens one (its import and its report build, with the
// edition's hooks) and the service's own writers for the workbook, a view's
// CSV and the scan file, under the names its downloads carry. The commands
// and the schedules write through here, so a file is byte for byte what the
// browser would have saved.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "edition/hooks.h"
#include "inventory/inventory.h"
#include "report/report.h"

namespace exports {
class DeflatePool;
}

namespace pro::combine {

struct Shown {
  std::shared_ptr<const inventory::Inventory> inv;
  std::shared_ptr<const report::Report> rep;
};

// Opens the scan file at path in a web service of the edition whose
// report hooks are ext's (nothing else of ext runs: no history is kept) and
// calls use with what the service shows and the deflate workers its
// workbook download uses. The reader's error (the scan file cannot be read
// or is not one) when it cannot be opened.
base::Status OpenScanFile(const std::string& path, edition::Extension* ext,
                          const std::function<base::Status(const Shown& shown, exports::DeflatePool* deflaters)>& use);

// Replaces the file at path with what write writes, in one step: a
// temporary file beside it, flushed and renamed over it. Owner-only (0600),
// as the program's other files; nothing is left behind on failure.
base::Status WriteFile(const std::string& path, const std::function<base::Status(base::Writer&)>& write);

// The download name of a view's CSV, as GET /api/export/csv/{id} gives it.
std::string CSVName(const inventory::Inventory& shown, const report::View& v);

base::Status SaveXLSX(const std::string& path, const report::Report& rep, exports::DeflatePool* deflaters);
base::Status SaveCSV(const std::string& path, const report::View& v);
base::Status SaveScan(const std::string& path, const inventory::Inventory& inv);

}  // namespace pro::combine

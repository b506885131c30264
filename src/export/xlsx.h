// The whole report as one spreadsheet workbook (Office Open XML, one
// worksheet per view in report order), written as XML text into a zip
// stream that goes straight to the destination without seeking. Numbers
// are stored as numbers with a format chosen by their unit; everything else
// is an inline string, which a spreadsheet never evaluates as a formula.
#pragma once

#include "base/io.h"
#include "report/report.h"

namespace exports {

class DeflatePool;

// Writes the workbook to out. Reads the report only. An error inside a part
// is prefixed with the part's name ("xl/worksheets/sheet3.xml: ..."). Large
// parts are compressed on pool's workers (shared by every export of the
// service), or on workers of the export's own when none is given.
base::Status XLSX(base::Writer& out, const report::Report& report, DeflatePool* pool);
base::Status XLSX(base::Writer& out, const report::Report& report);

}  // namespace exports

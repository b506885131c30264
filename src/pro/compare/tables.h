// A comparison as tables: one view per kind with the change, the record
// and its changed members, in the report model's form, so that the client
// shows them like its other views and the CSV and workbook writers take
// them as they are.
#pragma once

#include <string_view>

#include "pro/compare/compare.h"
#include "report/report.h"

namespace compare {

// The label of a kind ("VMs", "Distributed port groups", ...).
std::string_view kindLabel(size_t kind);

// One view per kind, in kKinds order, with the kind as its id; a kind
// without changes has an empty table.
report::Report Tables(const Comparison& c);

}  // namespace compare

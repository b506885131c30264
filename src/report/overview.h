// The overview page: key figures, the attention list, per-cluster capacity
// and the dashboard's charts, made last in Build from the index's findings
// and cluster totals.
#pragma once

#include <vector>

#include "report/index.h"
#include "report/report.h"

namespace report {

Overview overview(const Index& ix);
Dashboard dashboard(const Index& ix, const std::vector<Finding>& fs);

// One attention line per rule with findings, worst rule first.
std::vector<Attention> attention(const std::vector<Finding>& fs);
// Findings per view, most first, the tail folded into "Other".
std::vector<Bar> findingAreas(const std::vector<Finding>& fs);

}  // namespace report

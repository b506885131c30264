#include "report/index.h"

namespace report {

std::vector<Row> index::healthRows() const { return report::healthRows(findings()); }
std::vector<Row> healthRows(const std::vector<Finding>&) { return {}; }
std::vector<Attention> attention(const std::vector<Finding>&) { return {}; }
std::vector<Bar> findingAreas(const std::vector<Finding>&) { return {}; }

}  // namespace report

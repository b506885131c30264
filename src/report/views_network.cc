// Network views: VM adapters, standard and distributed switches, port groups, VMkernel adapters, host NICs.
#include "report/index.h"

namespace report {

std::vector<Row> index::nicRows() const { return {}; }
std::vector<Row> index::vswitchRows() const { return {}; }
std::vector<Row> index::portGroupRows() const { return {}; }
std::vector<Row> index::dvSwitchRows() const { return {}; }
std::vector<Row> index::dvPortRows() const { return {}; }
std::vector<Row> index::vmkRows() const { return {}; }
std::vector<Row> index::hostNICRows() const { return {}; }

}  // namespace report

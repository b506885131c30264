// Compute views: VMs, vCPU and memory allocation, hosts, clusters, pools.
#include "report/index.h"

namespace report {

std::vector<Row> index::vmRows() const { return {}; }
std::vector<Row> index::cpuRows() const { return {}; }
std::vector<Row> index::memoryRows() const { return {}; }
std::vector<Row> index::hostRows() const { return {}; }
std::vector<Row> index::clusterRows() const { return {}; }
std::vector<Row> index::poolRows() const { return {}; }

}  // namespace report

// Hygiene and compliance views: snapshots, Tools, media, hardware versions, overcommitment, powered-off VMs, licences, builds, source.
#include "report/index.h"

namespace report {

std::vector<Row> index::snapshotRows() const { return {}; }
std::vector<Row> index::toolsRows() const { return {}; }
std::vector<Row> index::mediaRows() const { return {}; }
std::vector<Row> index::hwRows() const { return {}; }
std::vector<Row> index::overcommitRows() const { return {}; }
std::vector<Row> index::poweredOffRows() const { return {}; }
std::vector<Row> index::licenseRows() const { return {}; }
std::vector<Row> index::buildRows() const { return {}; }
std::vector<Row> index::sourceRows() const { return {}; }

}  // namespace report

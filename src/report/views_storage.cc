// Storage views: virtual disks, guest partitions, datastores, HBAs, multipathing, datastore files, orphans.
#include "report/index.h"

namespace report {

std::vector<Row> index::diskRows() const { return {}; }
std::vector<Row> index::partitionRows() const { return {}; }
std::vector<Row> index::datastoreRows() const { return {}; }
std::vector<Row> index::hbaRows() const { return {}; }
std::vector<Row> index::multipathRows() const { return {}; }
std::vector<Row> index::fileRows() const { return {}; }
std::vector<Row> index::orphanRows() const { return {}; }

std::string diskMode(const inventory::Disk& disk) { return disk.mode; }

}  // namespace report

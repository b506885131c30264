// The rows of the thirty views, in catalogue order: one free function per
// view, in the file of its view group, each reading only the index it is
// given (and the inventory behind it).
#pragma once

#include <vector>

#include "report/index.h"
#include "report/report.h"

namespace report {

// Compute (views_compute.cc)
std::vector<Row> vmRows(const index& ix);
std::vector<Row> cpuRows(const index& ix);
std::vector<Row> memoryRows(const index& ix);
std::vector<Row> hostRows(const index& ix);
std::vector<Row> clusterRows(const index& ix);
std::vector<Row> poolRows(const index& ix);
// Storage (views_storage.cc; orphanRows too)
std::vector<Row> diskRows(const index& ix);
std::vector<Row> partitionRows(const index& ix);
std::vector<Row> datastoreRows(const index& ix);
std::vector<Row> hbaRows(const index& ix);
std::vector<Row> multipathRows(const index& ix);
std::vector<Row> fileRows(const index& ix);
std::vector<Row> orphanRows(const index& ix);
// Network (views_network.cc)
std::vector<Row> nicRows(const index& ix);
std::vector<Row> vswitchRows(const index& ix);
std::vector<Row> portGroupRows(const index& ix);
std::vector<Row> dvSwitchRows(const index& ix);
std::vector<Row> dvPortRows(const index& ix);
std::vector<Row> vmkRows(const index& ix);
std::vector<Row> hostNICRows(const index& ix);
// Health & hygiene and Compliance (views_hygiene.cc; healthRows in health.cc)
std::vector<Row> snapshotRows(const index& ix);
std::vector<Row> toolsRows(const index& ix);
std::vector<Row> healthRows(const index& ix);
std::vector<Row> mediaRows(const index& ix);
std::vector<Row> hwRows(const index& ix);
std::vector<Row> overcommitRows(const index& ix);
std::vector<Row> poweredOffRows(const index& ix);
std::vector<Row> licenseRows(const index& ix);
std::vector<Row> buildRows(const index& ix);
std::vector<Row> sourceRows(const index& ix);

}  // namespace report

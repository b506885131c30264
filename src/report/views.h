// The thirty views. Each view lives in the file of its view group: its
// catalogue entry (a constexpr table per file, in report order), the
// function that makes its rows from the index, and the detail its rows
// open. The catalogue is those tables one after the other (build.cc).
//
// The record details several views share live beside the view of that
// record: a VM's with the VMs view, a host's with the hosts view, a
// datastore's with the datastores view and a datastore file's with the
// files view.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.h"
#include "report/index.h"
#include "report/report.h"

namespace report {

// What a view's rows need besides the index's tables.
struct ViewNeeds {
  // The rows read the findings, so they are made once the rules have run.
  bool findings = false;
  // The view is complete only when every datastore's files were listed
  // (it carries the partial sentence otherwise).
  bool fileScan = false;
};

// One entry of the view catalogue.
struct ViewEntry {
  std::string_view id;
  std::string_view group;
  std::string_view label;
  std::string_view tab;
  std::string_view description;
  std::array<std::string_view, 10> columns;  // unused slots are empty
  std::vector<Row> (*rows)(const Index& ix);
  ViewNeeds needs = {};

  size_t columnCount() const;
};

// The thirty views in report order.
std::span<const ViewEntry> viewCatalogue();
// A view's label, or id itself when it names no view.
std::string_view viewLabel(std::string_view id);

// ---- the catalogue's stretches, in report order ---------------------------

// Compute: VMs, vCPU and memory allocation (views_compute_vms.cc).
extern const ViewEntry kComputeVMViews[3];
// Compute: hosts, clusters, resource pools (views_compute_hosts.cc).
extern const ViewEntry kComputeHostViews[3];
// Storage: disks, partitions, datastores, HBAs, multipathing, files (views_storage.cc).
extern const ViewEntry kStorageViews[6];
// Network: VM adapters, switches, port groups, VMkernel adapters, host NICs (views_network.cc).
extern const ViewEntry kNetworkViews[7];
// Health & hygiene: snapshots, Tools, orphans, health checks, media,
// hardware versions, overcommitment, powered-off VMs (views_hygiene.cc).
extern const ViewEntry kHygieneViews[8];
// Compliance: licences, builds, source (views_compliance.cc).
extern const ViewEntry kComplianceViews[3];

// ---- rows, one function per view -------------------------------------------

std::vector<Row> vmRows(const Index& ix);
std::vector<Row> cpuRows(const Index& ix);
std::vector<Row> memoryRows(const Index& ix);
std::vector<Row> hostRows(const Index& ix);
std::vector<Row> clusterRows(const Index& ix);
std::vector<Row> poolRows(const Index& ix);
std::vector<Row> diskRows(const Index& ix);
std::vector<Row> partitionRows(const Index& ix);
std::vector<Row> datastoreRows(const Index& ix);
std::vector<Row> hbaRows(const Index& ix);
std::vector<Row> multipathRows(const Index& ix);
std::vector<Row> fileRows(const Index& ix);
std::vector<Row> nicRows(const Index& ix);
std::vector<Row> vswitchRows(const Index& ix);
std::vector<Row> portGroupRows(const Index& ix);
std::vector<Row> dvSwitchRows(const Index& ix);
std::vector<Row> dvPortRows(const Index& ix);
std::vector<Row> vmkRows(const Index& ix);
std::vector<Row> hostNICRows(const Index& ix);
std::vector<Row> snapshotRows(const Index& ix);
std::vector<Row> toolsRows(const Index& ix);
std::vector<Row> orphanRows(const Index& ix);
std::vector<Row> healthRows(const Index& ix);
std::vector<Row> mediaRows(const Index& ix);
std::vector<Row> hwRows(const Index& ix);
std::vector<Row> overcommitRows(const Index& ix);
std::vector<Row> poweredOffRows(const Index& ix);
std::vector<Row> licenseRows(const Index& ix);
std::vector<Row> buildRows(const Index& ix);
std::vector<Row> sourceRows(const Index& ix);

// The health view's rows of these findings, whose details read them: they
// must outlive the rows.
std::vector<Row> healthRows(const std::vector<Finding>& fs);

// ---- record details ---------------------------------------------------------

// The VM detail: ten sections (views_compute_vms.cc).
std::vector<Section> vmDetail(const Index& ix, const inventory::VM& vm);
// Its table sections, also used alone.
Section vmDisksSection(const inventory::VM& vm);
Section vmNICsSection(const inventory::VM& vm);
Section vmPartitionsSection(const inventory::VM& vm);
Section vmSnapshotsSection(const Index& ix, const inventory::VM& vm);
Section vmMediaSection(const inventory::VM& vm);
// The host detail: eight sections (views_compute_hosts.cc).
std::vector<Section> hostDetail(const Index& ix, const inventory::Host& host);
// The datastore detail: five sections (views_storage.cc).
std::vector<Section> datastoreDetail(const Index& ix, const inventory::Datastore& ds);
// The datastore file detail: one section (views_storage.cc).
std::vector<Section> fileDetail(const inventory::DatastoreFile& file);

// Moves the first section after the first one titled title to the front,
// keeping the others in order; unchanged when there is none.
std::vector<Section> focus(std::vector<Section> sections, std::string_view title);
// "RDM (<mode>)" for a raw device mapping, else the disk mode (views_storage.cc).
std::string diskMode(const inventory::Disk& disk);

}  // namespace report

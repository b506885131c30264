// Row details: everything the inventory knows about a VM, host, datastore or
// datastore file, as detail sections built on request.
#include "report/index.h"

namespace report {

std::vector<Section> index::vmDetail(const inventory::VM&) const { return {}; }
std::vector<Section> index::hostDetail(const inventory::Host&) const { return {}; }
std::vector<Section> index::datastoreDetail(const inventory::Datastore&) const { return {}; }
Section index::vmDisksSection(const inventory::VM&) const { return {}; }
Section index::vmSnapshotsSection(const inventory::VM&) const { return {}; }

std::vector<Section> fileDetail(const inventory::DatastoreFile&) { return {}; }
Section vmNICsSection(const inventory::VM&) { return {}; }
Section vmPartitionsSection(const inventory::VM&) { return {}; }
Section vmMediaSection(const inventory::VM&) { return {}; }
std::vector<Section> focus(std::vector<Section> sections, std::string_view) { return sections; }

}  // namespace report

/*
 * Decides whether an inventory can be accepted as a whole: its schema version, its record counts
 * and the links between records and sources. Check runs these tests from cheapest to most thorough
 * and returns the first failure; Decode calls it once the input has been parsed. The link test
 * collects the source keys into a set, then looks up the origin of each record in it. Two helpers
 * work on sources alone, one finding the newest collection time and the other marking them as
 * imported.
 */
#include <string>
#include <unordered_set>

#include "inventory/scanfile.h"

namespace inventory {

const base::Sentinel ErrTooLarge{"this scan file is larger than Glimmerfold supports"};
const base::Sentinel ErrInvalidSources{"this scan file's list of vCenters is not valid"};

namespace {

base::Error versionError(int64_t got) {
  return base::Error::typed(VersionError{got}, "unsupported scan file version " + std::to_string(got) + " (expected " +
                                                   std::to_string(kSchemaVersion) + ")");
}

// An empty origin is accepted, since it names no source. With no sources at all, a single
// non-empty origin is enough to fail.
template <class L>
bool originsKnown(const L& records, const std::unordered_set<std::string_view>& keys) {
  for (const auto& r : records)
    if (!r.origin.empty() && !keys.contains(r.origin)) return false;
  return true;
}

}  // namespace

base::Status Check(const Inventory& inv) {
  if (inv.schemaVersion != kSchemaVersion) return base::fail(versionError(inv.schemaVersion));
  // These seven lists share one maximum, so their sizes are added up; a file with one long list
  // and six empty ones is within it as long as the sum is.
  int64_t others =
      static_cast<int64_t>(inv.resourcePools.size() + inv.datastores.size() + inv.dvSwitches.size() +
                           inv.dvPortGroups.size() + inv.licenses.size() + inv.files.size() + inv.filesUnlisted.size());
  if (static_cast<int64_t>(inv.vms.size()) > kMaxVMs || static_cast<int64_t>(inv.hosts.size()) > kMaxHosts ||
      static_cast<int64_t>(inv.clusters.size()) > kMaxClusters || others > kMaxOtherRecords ||
      static_cast<int64_t>(inv.sources.size()) > kMaxSources)
    return base::fail(ErrTooLarge);
  return checkOrigins(inv);
}

base::Status checkOrigins(const Inventory& inv) {
  std::unordered_set<std::string_view> keys;
  for (const Source& s : inv.sources) {
    std::string_view key = s.Key();
    // insert() reports false for a key already present, so this one test refuses duplicates as
    // well as empty keys; either would make an origin ambiguous.
    if (key.empty() || !keys.insert(key).second) return base::fail(ErrInvalidSources);
  }
  bool ok = originsKnown(inv.vms, keys) && originsKnown(inv.hosts, keys) && originsKnown(inv.clusters, keys) &&
            originsKnown(inv.resourcePools, keys) && originsKnown(inv.datastores, keys) &&
            originsKnown(inv.dvSwitches, keys) && originsKnown(inv.dvPortGroups, keys) &&
            originsKnown(inv.licenses, keys) && originsKnown(inv.files, keys) && originsKnown(inv.filesUnlisted, keys);
  if (!ok) return base::fail(ErrInvalidSources);
  return {};
}

// The fallback is used only when the latest time found is still zero, not whenever one source
// lacks a time.
base::Time AsOf(const Inventory& inv, base::Time fallback) {
  base::Time latest = inv.source.collectedAt;
  for (const Source& s : inv.sources)
    if (s.collectedAt > latest) latest = s.collectedAt;
  return latest.isZero() ? fallback : latest;
}

void MarkImported(Inventory& inv) {
  inv.source.kind = SourceKind::Imported;
  for (Source& s : inv.sources) s.kind = SourceKind::Imported;
}

}  // namespace inventory

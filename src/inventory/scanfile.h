// The scan file: an Inventory written as one compact JSON object, and the
// bounded streaming reader that turns a possibly hostile file back into one.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"
#include "inventory/inventory.h"

namespace inventory {

// "this scan file is larger than Glimmerfold supports": a value over the
// 16 MiB allowance, too many top-level members, a list key twice, a list or
// the element budget full, or a count over its maximum in Check.
extern const base::Sentinel ErrTooLarge;
// "this scan file's list of vCenters is not valid".
extern const base::Sentinel ErrInvalidSources;

// The payload of the error for a schema version other than 1 (find it with
// base::as<VersionError>).
struct VersionError {
  int64_t got = 0;
};

// Limits of a scan file that can be read back (inclusive maxima).
inline constexpr int64_t kValueAllowance = 16 * 1024 * 1024;
inline constexpr int kMaxTopLevelMembers = 64;
inline constexpr int64_t kMaxVMs = 200'000;
inline constexpr int64_t kMaxHosts = 20'000;
inline constexpr int64_t kMaxClusters = 2'000;
inline constexpr int64_t kMaxSources = 10;
inline constexpr int64_t kMaxOtherRecords = 2'000'000;  // the seven other lists together
inline constexpr int64_t kMaxElements = 5'000'000;

// Writes the scan file (compact JSON and one line feed) to out as a stream.
base::Status Encode(base::Writer& out, const Inventory& inv);
// The scan file as one string (small inventories and tests).
std::string EncodeString(const Inventory& inv);
// One Source record as compact JSON, exactly as the scan file writes it.
std::string EncodeSource(const Source& src);

// Reads one scan file as a stream within the limits above; on success the
// inventory has passed Check. Syntax and type errors are the JSON reader's.
base::Result<Inventory> Decode(base::Reader& in);

// Version, record counts and origins of an inventory built any way.
base::Status Check(const Inventory& inv);
// Every source key (instanceID, else server) non-empty and unique; every
// non-empty origin of a top-level record names one of them.
base::Status checkOrigins(const Inventory& inv);

// The instant the scan describes: the latest collectedAt of source and
// sources (the first of equal ones), or fallback when none is set.
base::Time AsOf(const Inventory& inv, base::Time fallback);

// Tags the scan as read from a file: kind "imported" on source and sources.
void MarkImported(Inventory& inv);

}  // namespace inventory

// Comparing two scans: which records were added, removed or changed, kind
// by kind, and how the estate's totals moved. Plain data in, plain data
// out; the web routes, the command and the workbook all read a Comparison.
//
// Records are matched per kind by their server (the record's origin, or the
// scan's own source key) and managed-object id. A VM whose id changed but
// whose instanceUuid did not is the same VM (re-registered or restored), so
// a rename shows as one change. Records without an id match by their
// natural key: a pool by its path, a distributed port group by switch and
// name, a licence by masked key and edition, a datastore file by datastore
// and path, a distributed switch by its name. Findings match by rule and
// object.
//
// Members that move on every scan of a healthy estate (usage figures,
// free space, file sizes and modification times) never make a record
// "changed"; their totals are in the figures of each side instead.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "inventory/inventory.h"
#include "pro/compare/figures.h"

namespace compare {

// The kinds compared, in the order summaries and change lists use: the
// scan file's record lists, then the findings.
inline constexpr std::array<std::string_view, 10> kKinds = {"vms",        "hosts",      "clusters",     "resourcePools",
                                                            "datastores", "dvSwitches", "dvPortGroups", "licenses",
                                                            "files",      "findings"};
inline constexpr size_t kFindings = 9;  // position of "findings" in kKinds

enum class ChangeType : uint8_t { added, removed, changed };
std::string_view changeName(ChangeType t);  // "added", "removed", "changed"

// One changed member of a record: its JSON key in the scan file and its old
// and new values as the scan file writes them (JSON text).
struct Member {
  std::string key;
  std::string from;
  std::string to;
};

struct Change {
  size_t kind = 0;     // position in kKinds
  std::string key;     // what matched it, as text (the origin first in a merged scan)
  std::string name;    // the record's name (a file's path, a finding's object)
  std::string detail;  // findings: the finding's text; empty otherwise
  ChangeType change = ChangeType::added;
  std::vector<Member> members;  // "changed" only, in the record's member order
};

struct Count {
  int64_t added = 0;
  int64_t removed = 0;
  int64_t changed = 0;
};

// What a scan is, as the comparison names it.
struct Side {
  std::string server;  // the scanned server; a merged scan's servers joined by ", "
  base::Time takenAt;  // the scan's as-of instant (zero when unknown)
};

// Findings of one rule that appeared and that went away.
struct RuleDelta {
  std::string_view rule;
  int64_t added = 0;
  int64_t resolved = 0;
};

struct Comparison {
  Side from, to;
  std::array<Count, kKinds.size()> summary{};
  // Kind by kind; within a kind the records of "to" in their order (added
  // and changed), then the removed ones in the order of "from".
  std::vector<Change> changes;
  Figures fromFigures, toFigures;
  std::vector<RuleDelta> findings;  // rules whose findings moved, in rule-table order
};

// The side a scan is: its server(s) and as-of instant.
Side SideOf(const inventory::Inventory& inv);

// Compares from (the older scan) with to (the newer). The findings of each
// side come from the report engine's rules as of its own scan time.
Comparison Compare(const inventory::Inventory& from, const inventory::Inventory& to);

// The comparison as the command's JSON: {"from":{"server","takenAt"},
// "to":{...}, "summary":{kind:{"added","removed","changed"},...},
// "changes":[{"kind","key","name","change"[,"members":{key:[old,new]}]}]}.
void WriteJSON(base::JSONWriter& w, const Comparison& c);
// The members of that object without its braces, for answers that add
// members of their own.
void WriteMembers(base::JSONWriter& w, const Comparison& c);
// {"vms":{"from","to","delta"}, ... } over the summary's totals, then
// "findings": [{"rule","title","new","resolved"}].
void WriteDeltas(base::JSONWriter& w, const Comparison& c);

// A few lines for people: the two sides, the counts per kind with changes,
// the totals that moved and the findings per rule.
std::string SummaryText(const Comparison& c);

}  // namespace compare

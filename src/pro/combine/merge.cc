/*
 * Joins the scans of several servers into one inventory and splits such an inventory back into one
 * scan per source. Merge builds a common source block, takes one key per part from Keys, and
 * copies each part's records with their origin set to that key. Split looks the origins up among
 * the merged scan's sources to route the records back. Merge does not check that the keys differ,
 * so a caller has to ask Distinct first.
 */
#include "pro/combine/merge.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pro/combine/tasks.h"

namespace pro::combine {

namespace {

using inventory::Inventory;

// Calls f with a pointer to each top-level record list that carries an
// origin.
template <class F>
void eachRecordList(F&& f) {
  // The lists hold different record types, so f has to be generic and is instantiated for each
  // member pointer. Merge and Split both walk this table: a list missing here would be lost in
  // both directions without an error.
  f(&Inventory::vms);
  f(&Inventory::hosts);
  f(&Inventory::clusters);
  f(&Inventory::resourcePools);
  f(&Inventory::datastores);
  f(&Inventory::dvSwitches);
  f(&Inventory::dvPortGroups);
  f(&Inventory::licenses);
  f(&Inventory::files);
  f(&Inventory::filesUnlisted);
}

// The value every part has for a field, or "" when they differ.
std::string shared(std::span<const Part> parts, const std::function<std::string_view(const inventory::Source&)>& f) {
  // Needs at least one part. With versions "8.0.1", "8.0.1" and "7.0.3" the third differs from the
  // first and the result is empty.
  const std::string_view first = f(parts.front().inv->source);
  for (const Part& p : parts)
    if (f(p.inv->source) != first) return {};
  return std::string(first);
}

inventory::Source mergedSource(std::span<const Part> parts) {
  inventory::Source s;
  s.kind = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.kind; });
  // The kind comes back empty when the parts disagree on it, and the merged scan then counts as
  // live.
  if (s.kind.empty()) s.kind = std::string(inventory::SourceKind::Live);
  for (const Part& p : parts) {
    if (!s.server.empty()) s.server += ", ";
    s.server += p.server();
  }
  s.username = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.username; });
  s.fullName = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.fullName; });
  s.version = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.version; });
  s.build = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.build; });
  s.apiVersion = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.apiVersion; });
  s.apiType = shared(parts, [](const inventory::Source& x) -> std::string_view { return x.apiType; });
  // The span of the whole combined scan: from the earliest start to the
  // latest end.
  base::Time start = parts.front().inv->source.collectedAt.add(-parts.front().inv->source.duration);
  // collectedAt is taken as the end of a scan, so its start is collectedAt minus duration. Parts
  // that end at 10:05 after 5 minutes and at 10:20 after 12 give 10:00 to 10:20, a duration of 20
  // minutes and not the sum of 17.
  base::Time end = parts.front().inv->source.collectedAt;
  for (const Part& p : parts) {
    const inventory::Source& x = p.inv->source;
    if (x.collectedAt.after(end)) end = x.collectedAt;
    base::Time began = x.collectedAt.add(-x.duration);
    if (began.before(start)) start = began;
  }
  s.collectedAt = end;
  s.duration = end.sub(start);
  return s;
}

// The views no part collected, each with every part's reason (one reason
// when they all give the same).
void mergeNotCollected(std::span<const Part> parts, Inventory& out) {
  const Inventory& first = *parts.front().inv;
  // Walking the first part's list is enough: a view that no part collected must be in it too.
  for (const inventory::Str& listed : first.notCollected) {
    const std::string id = listed.str();
    bool everywhere = std::all_of(parts.begin(), parts.end(), [&](const Part& p) {
      return std::find(p.inv->notCollected.begin(), p.inv->notCollected.end(), id) != p.inv->notCollected.end();
    });
    if (!everywhere) continue;
    auto reasonOf = [&](const Part& p) {
      auto it = p.inv->notCollectedReasons.find(id);
      return it == p.inv->notCollectedReasons.end() ? std::string() : it->second;
    };
    std::string one = reasonOf(parts.front());
    bool same = std::all_of(parts.begin(), parts.end(), [&](const Part& p) { return reasonOf(p) == one; });
    std::string reason;
    if (same) {
      reason = one;
    } else {
      // Differing reasons are told apart by server, as in "a: no permission b: timed out".
      for (const Part& p : parts) {
        if (!reason.empty()) reason += " ";
        reason += p.server() + ": " + reasonOf(p);
      }
    }
    out.notCollected.push_back(id);
    out.notCollectedReasons[id] = reason;
  }
}

}  // namespace

std::vector<std::string> Keys(std::span<const Part> parts) {
  // Counts how many parts carry each instance id. The views point into the parts' own inventories,
  // which outlive the map.
  std::unordered_map<std::string_view, int> ids;
  for (const Part& p : parts)
    if (!p.inv->source.instanceID.empty()) ++ids[p.inv->source.instanceID];
  std::vector<std::string> keys;
  keys.reserve(parts.size());
  for (const Part& p : parts) {
    const std::string& id = p.inv->source.instanceID;
    // Ids X, X and Y give the first two parts their server names and the third one Y. The empty
    // check comes first, so a part without an id is not looked up.
    keys.push_back(!id.empty() && ids[id] == 1 ? id : p.server());
  }
  return keys;
}

bool Distinct(std::span<const Part> parts) {
  // One set holds ids and server names alike, so an id that equals another part's server name is
  // also found as a clash.
  std::unordered_set<std::string> seen;
  for (std::string& k : Keys(parts))
    if (k.empty() || !seen.insert(std::move(k)).second) return false;
  return true;
}

Inventory Merge(std::span<const Part> parts, int threads) {
  Inventory out;
  out.schemaVersion = inventory::kSchemaVersion;
  if (parts.empty()) return out;
  out.source = mergedSource(parts);
  const std::vector<std::string> keys = Keys(parts);
  for (size_t i = 0; i < parts.size(); ++i) {
    out.sources.push_back(parts[i].inv->source);
    // Split finds a record's source through the entry's Key(), so the entry must not keep an id
    // that the records' origins do not carry.
    if (keys[i] != out.sources.back().instanceID) out.sources.back().instanceID.clear();
  }
  // Each list sized first, then every part's stretch of it copied as a task
  // of its own: copying the records is the whole cost of a merge.
  std::vector<std::function<void()>> tasks;
  eachRecordList([&](auto list) {
    auto& into = out.*list;
    size_t n = 0;
    bool created = false;
    for (const Part& p : parts) {
      n += ((*p.inv).*list).size();
      created = created || !((*p.inv).*list).isNull();
    }
    // The list gets its full size before a task runs, so the tasks write to separate stretches and
    // nothing reallocates under them. Parts with 3, 0 and 2 records give size 5: the first writes
    // 0 to 2, the third 3 to 4, and the second gets no task.
    into.resize(n);
    if (created) into.markCreated();
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto& from = (*parts[i].inv).*list;
      if (from.empty()) continue;
      // The offset is captured by value because it moves on for the next part. The references
      // reach into out, the parts and keys, which stay in place until RunTasks has joined its
      // threads.
      tasks.push_back([&into, &from, &key = keys[i], at] {
        for (size_t k = 0; k < from.size(); ++k) {
          into[at + k] = from[k];
          into[at + k].origin = key;
        }
      });
      at += from.size();
    }
  });
  RunTasks(tasks.size(), threads, [&](size_t i) { tasks[i](); });
  mergeNotCollected(parts, out);
  return out;
}

std::vector<Part> Split(const InventoryPtr& merged) {
  // The scan is handed back under the same pointer, without a copy. A null pointer also yields one
  // part, whose inv is null.
  if (!merged || merged->sources.empty()) return {Part{merged}};
  std::vector<Inventory> parts(merged->sources.size());
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < parts.size(); ++i) {
    Inventory& p = parts[i];
    p.schemaVersion = merged->schemaVersion;
    p.source = merged->sources[i];
    p.notCollected = merged->notCollected;
    p.notCollectedReasons = merged->notCollectedReasons;
    // The first of two sources with the same key keeps it, since emplace does not overwrite.
    index.emplace(merged->sources[i].Key(), i);
  }
  eachRecordList([&](auto list) {
    const auto& from = (*merged).*list;
    if (!from.isNull())
      for (Inventory& p : parts) (p.*list).markCreated();
    for (const auto& r : from) {
      // An origin that matches no source is treated like an empty one: the record goes to part 0
      // and is not dropped.
      auto it = r.origin.empty() ? index.end() : index.find(r.origin);
      auto& into = parts[it == index.end() ? 0 : it->second].*list;
      into.push_back(r);
      into.back().origin.clear();
    }
  });
  std::vector<Part> out;
  out.reserve(parts.size());
  for (Inventory& p : parts) out.push_back(Part{std::make_shared<const Inventory>(std::move(p))});
  return out;
}

}  // namespace pro::combine

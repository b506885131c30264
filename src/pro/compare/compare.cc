/*
 * Compares two inventories and writes the result as JSON or text. Compare matches the records of
 * each kind by server and natural key, lists those added, removed or changed, and then does the
 * same for the findings that the report rules give on each side. Members that move between healthy
 * scans are masked out first. The kinds run on several threads, each filling its own Part, and are
 * joined in a fixed order, so the output does not depend on timing. The Write functions and
 * SummaryText just read the finished Comparison.
 */
#include "pro/compare/compare.h"

#include <cstdio>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "inventory/scanfile.h"
#include "inventory/schema.h"
#include "pro/compare/values.h"

namespace compare {

namespace {

using inventory::Inventory;
using inventory::List;
namespace schema = inventory::schema;

// ---- members that move on every healthy scan ----

// The members of a record that a comparison does not count as changes.
// "origin" is part of what matched the records, never a change of its own.
template <class R>
std::span<const std::string_view> volatileKeys(const R*) {
  // The default for record types without an overload of their own. The pointer argument serves to
  // choose the overload and is not read, so callers pass null. A type with other members that move
  // by themselves needs an overload below.
  static constexpr std::string_view none[] = {"origin"};
  return none;
}
std::span<const std::string_view> volatileKeys(const inventory::VM*) {
  static constexpr std::string_view keys[] = {"origin",    "cpuUsageMhz",      "activeMemMb", "balloonedMb",
                                              "swappedMb", "provisionedBytes", "usedBytes"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::Partition*) {
  static constexpr std::string_view keys[] = {"freeBytes"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::Snapshot*) {
  // The delta disk of the current snapshot grows with every write.
  static constexpr std::string_view keys[] = {"sizeBytes"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::Host*) {
  static constexpr std::string_view keys[] = {"origin", "cpuUsageMhz", "memUsageMb"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::Datastore*) {
  static constexpr std::string_view keys[] = {"origin", "freeBytes", "uncommittedBytes"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::License*) {
  static constexpr std::string_view keys[] = {"origin", "used"};
  return keys;
}
std::span<const std::string_view> volatileKeys(const inventory::DatastoreFile*) {
  static constexpr std::string_view keys[] = {"origin", "sizeBytes", "modified"};
  return keys;
}

// Bit i set: member i (in describe order) is volatile.
template <class R>
struct MaskOf {
  // One bit per member limits a record type to 64 described members. If the third member is
  // volatile, i is 2 when it is reached and bits gains the value 4.
  uint64_t bits = 0;
  int i = 0;
  template <class M>
  void field(std::string_view key, M, uint8_t = 0) {
    for (std::string_view k : volatileKeys(static_cast<const R*>(nullptr)))
      if (k == key) bits |= uint64_t{1} << i;
    ++i;
  }
};
template <class R>
uint64_t volatileMask() {
  // Worked out once per record type. Initialisation of a local static is thread-safe, which
  // matters because the comparisons run in parallel.
  static const uint64_t mask = [] {
    MaskOf<R> m;
    schema::describe(m, static_cast<const R*>(nullptr));
    return m.bits;
  }();
  return mask;
}

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

// Declared ahead because the two call each other: SameFields compares members with same, and same
// uses SameFields for nested records.
template <class T>
bool same(const T& a, const T& b);

// Whether two records agree on every member that is not volatile.
template <class R>
struct SameFields {
  const R& a;
  const R& b;
  uint64_t mask;
  int i = 0;
  bool equal = true;
  template <class M>
  void field(std::string_view, M, uint8_t = 0) {
    constexpr auto m = M::ptr;
    // Once a difference is found the remaining members are not compared, but i still advances with
    // the walk. The test reads as (mask >> i) & 1.
    if (equal && !(mask >> i & 1)) equal = same(a.*m, b.*m);
    ++i;
  }
};

template <class T>
bool same(const T& a, const T& b) {
  // Lists are compared by position, so the same elements in another order count as a change. Types
  // that the schema describes go member by member, and anything else uses its own ==.
  if constexpr (IsList<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  } else if constexpr (requires { schema::describe(std::declval<SameFields<T>&>(), static_cast<const T*>(nullptr)); }) {
    // A type with no volatile members of its own takes the plain ==, which compares its nested
    // values in full.
    if (volatileMask<T>() == 0) return a == b;
    SameFields<T> s{a, b, volatileMask<T>()};
    schema::describe(s, static_cast<const T*>(nullptr));
    return s.equal;
  } else {
    return a == b;
  }
}

// The changed members of two matched records.
template <class R>
struct Differ {
  const R& a;
  const R& b;
  std::vector<Member>& out;
  uint64_t mask = volatileMask<R>();
  int i = 0;
  template <class M>
  void field(std::string_view key, M, uint8_t = 0) {
    constexpr auto m = M::ptr;
    // i++ stands on the left of the && so that it runs for each member, masked or not; otherwise
    // later members would be tested against the wrong bit. The JSON holds the whole member,
    // including nested volatile values that did not count as a difference.
    if (!(mask >> i++ & 1) && !same(a.*m, b.*m)) out.push_back({std::string(key), valueJSON(a.*m), valueJSON(b.*m)});
  }
};

// ---- keys ----

// The server a record belongs to: its origin in a merged scan, else the
// scan's own source key.
template <class R>
const inventory::Str& serverOf(const Inventory& inv, const R& r) {
  // Because an origin is a source key as well, a server's own scan can be matched against a merged
  // scan that includes it.
  return r.origin.empty() ? inv.source.Key() : r.origin;
}

// What matches two records: their server and up to two parts of their
// natural key, viewed in the records' own strings (nothing is copied for
// the tens of thousands of records that match).
struct Key {
  // The views stay valid only as long as the inventories or findings they point into, so a Key
  // must not outlive those.
  std::string_view server, a, b;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const {
    std::hash<std::string_view> h;
    size_t x = h(k.server);
    // Shifting the running value into each step makes the order of the fields count, so swapping a
    // and b normally gives another hash.
    x ^= h(k.a) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
    x ^= h(k.b) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
    return x;
  }
};

// The choice of key decides how a rename shows up. A VM is found by its moRef, so a new name is a
// change to the same record; a DVSwitch is found by its name, so a new name gives one removed and
// one added.
Key parts(const inventory::VM& r) { return {{}, r.moRef, {}}; }
Key parts(const inventory::Host& r) { return {{}, r.moRef, {}}; }
Key parts(const inventory::Cluster& r) { return {{}, r.moRef, {}}; }
Key parts(const inventory::Datastore& r) { return {{}, r.moRef, {}}; }
Key parts(const inventory::ResourcePool& r) { return {{}, r.path, {}}; }
Key parts(const inventory::DVSwitch& r) { return {{}, r.name, {}}; }
Key parts(const inventory::DVPortGroup& r) { return {{}, r.switchName, r.name}; }
Key parts(const inventory::License& r) { return {{}, r.maskedKey, r.editionKey}; }
Key parts(const inventory::DatastoreFile& r) { return {{}, r.datastore, r.path}; }

template <class R>
Key keyOf(const Inventory& inv, const R& r) {
  Key k = parts(r);
  k.server = serverOf(inv, r);
  return k;
}

// The key as the change list shows it: the origin first in a merged scan.
std::string keyText(const inventory::DatastoreFile& r) { return "[" + r.datastore + "] " + r.path; }
template <class R>
std::string keyText(const R& r) {
  Key k = parts(r);
  std::string out(k.a);
  // Port groups and licenses get the slash even when the second part is empty, so their keys keep
  // one shape: switch "dvs1" with an unnamed port group gives "dvs1/". A VM key is the bare moRef.
  if (!k.b.empty() || std::is_same_v<R, inventory::DVPortGroup> || std::is_same_v<R, inventory::License>) {
    out += '/';
    out += k.b;
  }
  return out;
}
template <class R>
std::string shownKey(const R& r) {
  return r.origin.empty() ? keyText(r) : r.origin + "/" + keyText(r);
}

std::string nameOf(const inventory::DatastoreFile& r) { return r.path; }
template <class R>
std::string nameOf(const R& r) {
  return r.name;
}

// The records of one side by key, several per key in their order; take
// hands out each one once.
class Index {
 public:
  // next_ links records with the same key by their index, so each index passed in must be below n.
  explicit Index(size_t n) : next_(n, kNone), taken_(n, false) { head_.reserve(n); }
  void add(const Key& key, uint32_t i) {
    // Added in reverse, so that each key's chain runs in list order.
    auto [it, fresh] = head_.try_emplace(key, i);
    if (!fresh) {
      // With records 0 and 2 under one key, 2 is added first and then 0 becomes the head with
      // next_[0] = 2. Successive calls to take then give 0, 2 and kNone.
      next_[i] = it->second;
      it->second = i;
    }
  }
  // The first record with that key not taken yet, now taken; kNone for none.
  uint32_t take(const Key& key) {
    auto it = head_.find(key);
    if (it == head_.end()) return kNone;
    uint32_t i = it->second;
    while (i != kNone && taken_[i]) i = next_[i];
    if (i == kNone) return kNone;
    taken_[i] = true;
    it->second = i;  // everything before it is taken
    return i;
  }
  bool taken(uint32_t i) const { return taken_[i]; }
  // For a record matched by other means than this index; take then skips it, and taken reports it
  // as matched.
  void markTaken(uint32_t i) { taken_[i] = true; }

  static constexpr uint32_t kNone = UINT32_MAX;

 private:
  std::unordered_map<Key, uint32_t, KeyHash> head_;
  std::vector<uint32_t> next_;
  std::vector<bool> taken_;
};

// The changes of one kind, made apart from the others.
struct Part {
  Count count;
  std::vector<Change> changes;
};

template <class R>
void compareList(size_t kind, const Inventory& from, const List<R>& a, const Inventory& to, const List<R>& b,
                 Part& out) {
  Index ix(a.size());
  // Both sides hand out duplicates in list order, so the first record with a key in a pairs with
  // the first in b, the second with the second, and so on.
  for (size_t i = a.size(); i-- > 0;) ix.add(keyOf(from, a[i]), static_cast<uint32_t>(i));
  std::vector<uint32_t> match(b.size(), Index::kNone);
  for (size_t j = 0; j < b.size(); ++j) match[j] = ix.take(keyOf(to, b[j]));

  if constexpr (std::is_same_v<R, inventory::VM>) {
    // A VM registered anew (another moref) keeps its instance UUID.
    Index byUUID(a.size());
    // A second chance for VMs that the moRef left unmatched on both sides. If vm-10 is gone and
    // vm-57 on the same server has its instance UUID, the two are compared as one VM and not
    // listed as removed and added. Empty UUIDs are left out, as they would match unrelated VMs.
    for (size_t i = a.size(); i-- > 0;)
      if (!ix.taken(static_cast<uint32_t>(i)) && !a[i].instanceUUID.empty())
        byUUID.add({serverOf(from, a[i]), a[i].instanceUUID, {}}, static_cast<uint32_t>(i));
    for (size_t j = 0; j < b.size(); ++j) {
      if (match[j] != Index::kNone || b[j].instanceUUID.empty()) continue;
      match[j] = byUUID.take({serverOf(to, b[j]), b[j].instanceUUID, {}});
      // The match must also be entered in ix, because the loop for removed records below asks ix
      // and not byUUID.
      if (match[j] != Index::kNone) ix.markTaken(match[j]);
    }
  }

  Count& count = out.count;
  // Added and changed records come out in the order of the new list, followed by the removed ones
  // in the order of the old list.
  for (size_t j = 0; j < b.size(); ++j) {
    if (match[j] == Index::kNone) {
      out.changes.push_back({kind, shownKey(b[j]), nameOf(b[j]), {}, ChangeType::added, {}});
      ++count.added;
      continue;
    }
    const R& old = a[match[j]];
    std::vector<Member> members;
    Differ<R> d{old, b[j], members};
    schema::describe(d, static_cast<const R*>(nullptr));
    // Matched records whose differences are all in volatile members end up here and are not
    // reported.
    if (members.empty()) continue;
    out.changes.push_back({kind, shownKey(b[j]), nameOf(b[j]), {}, ChangeType::changed, std::move(members)});
    ++count.changed;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (ix.taken(static_cast<uint32_t>(i))) continue;
    out.changes.push_back({kind, shownKey(a[i]), nameOf(a[i]), {}, ChangeType::removed, {}});
    ++count.removed;
  }
}

std::string findingKey(const report::Finding& f) {
  std::string k(f.rule);
  k += '/';
  k += f.object;
  return k;
}

// An unknown rule gives the size of the table, which callers must test for before using the result
// as an index.
size_t ruleIndex(std::string_view rule) {
  for (size_t i = 0; i < std::size(report::kRules); ++i)
    if (report::kRules[i].id == rule) return i;
  return std::size(report::kRules);
}

// Findings are the same finding when rule and object agree; their texts
// carry ages and percentages that move with every scan.
void compareFindings(const std::vector<report::Finding>& a, const std::vector<report::Finding>& b, Comparison& out) {
  Index ix(a.size());
  auto key = [](const report::Finding& f) { return Key{f.rule, f.object, {}}; };
  for (size_t i = a.size(); i-- > 0;) ix.add(key(a[i]), static_cast<uint32_t>(i));
  std::array<RuleDelta, std::size(report::kRules)> perRule{};
  Count& count = out.summary[kFindings];
  for (const auto& f : b) {
    // Repeats of one finding pair off one by one: three before and two now leave one removed. A
    // pair with a new text is no change, so the changed count for findings stays 0.
    if (ix.take(key(f)) != Index::kNone) continue;
    out.changes.push_back({kFindings, findingKey(f), f.object, f.text, ChangeType::added, {}});
    ++count.added;
    if (size_t r = ruleIndex(f.rule); r < perRule.size()) ++perRule[r].added;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (ix.taken(static_cast<uint32_t>(i))) continue;
    out.changes.push_back({kFindings, findingKey(a[i]), a[i].object, a[i].text, ChangeType::removed, {}});
    ++count.removed;
    if (size_t r = ruleIndex(a[i].rule); r < perRule.size()) ++perRule[r].resolved;
  }
  for (size_t r = 0; r < perRule.size(); ++r) {
    // Rules without movement are left out, and the rest follow the order of kRules.
    if (!perRule[r].added && !perRule[r].resolved) continue;
    perRule[r].rule = report::kRules[r].id;
    out.findings.push_back(perRule[r]);
  }
}

void writeSide(base::JSONWriter& w, const Side& s) {
  w.beginObject().field("server", s.server).field("takenAt", base::formatRFC3339(s.takenAt)).endObject();
}

}  // namespace

std::string_view changeName(ChangeType t) {
  switch (t) {
    case ChangeType::added:
      return "added";
    case ChangeType::removed:
      return "removed";
    case ChangeType::changed:
      return "changed";
  }
  return "";
}

Side SideOf(const Inventory& inv) {
  Side s;
  if (inv.sources.empty()) {
    s.server = inv.source.server;
  } else {
    // The names are joined in source order, as in "a, b" for two servers.
    for (const auto& src : inv.sources) {
      if (!s.server.empty()) s.server += ", ";
      s.server += src.server;
    }
  }
  s.takenAt = inventory::AsOf(inv, base::Time());
  return s;
}

Comparison Compare(const Inventory& from, const Inventory& to) {
  Comparison c;
  c.from = SideOf(from);
  c.to = SideOf(to);
  // The rules and the large lists run side by side, each kind into a part
  // of its own; the parts are joined in kind order.
  std::vector<report::Finding> fa, fb;
  std::array<Part, kFindings> parts;
  {
    // Each thread writes to objects that no other one touches, so no lock is needed. The closing
    // brace joins them all, also when the calling thread throws, and nothing they fill may be read
    // before it.
    std::jthread rulesFrom([&] {
      fa = FindingsOf(from);
      // Measure takes the findings, so it has to follow FindingsOf on the same thread.
      c.fromFigures = Measure(from, fa, inventory::AsOf(from, base::Time::now()));
    });
    std::jthread rulesTo([&] {
      fb = FindingsOf(to);
      c.toFigures = Measure(to, fb, inventory::AsOf(to, base::Time::now()));
    });
    std::jthread vms([&] { compareList(0, from, from.vms, to, to.vms, parts[0]); });
    std::jthread hosts([&] { compareList(1, from, from.hosts, to, to.hosts, parts[1]); });
    std::jthread files([&] { compareList(8, from, from.files, to, to.files, parts[8]); });
    // The number given as kind must equal the index into parts, and both must follow the order of
    // kKinds, which later supplies the name for that number.
    compareList(2, from, from.clusters, to, to.clusters, parts[2]);
    compareList(3, from, from.resourcePools, to, to.resourcePools, parts[3]);
    compareList(4, from, from.datastores, to, to.datastores, parts[4]);
    compareList(5, from, from.dvSwitches, to, to.dvSwitches, parts[5]);
    compareList(6, from, from.dvPortGroups, to, to.dvPortGroups, parts[6]);
    compareList(7, from, from.licenses, to, to.licenses, parts[7]);
  }
  size_t total = 0;
  for (const Part& p : parts) total += p.changes.size();
  c.changes.reserve(total);
  for (size_t k = 0; k < parts.size(); ++k) {
    c.summary[k] = parts[k].count;
    std::move(parts[k].changes.begin(), parts[k].changes.end(), std::back_inserter(c.changes));
  }
  // Runs after the join because it needs both lists of findings, and after the parts are moved in
  // so that findings come last among the changes.
  compareFindings(fa, fb, c);
  return c;
}

// Writes into an object that the caller has already opened, so more members can be put beside
// these; WriteJSON is the plain wrapper.
void WriteMembers(base::JSONWriter& w, const Comparison& c) {
  w.key("from");
  writeSide(w, c.from);
  w.key("to");
  writeSide(w, c.to);
  w.key("summary").beginObject();
  // Kinds without changes are written too, with three zeros, so a reader finds each kind present.
  for (size_t k = 0; k < kKinds.size(); ++k) {
    const Count& n = c.summary[k];
    w.key(kKinds[k]).beginObject().field("added", n.added).field("removed", n.removed).field("changed", n.changed);
    w.endObject();
  }
  w.endObject();
  w.key("changes").beginArray();
  for (const Change& ch : c.changes) {
    w.beginObject()
        .field("kind", kKinds[ch.kind])
        .field("key", ch.key)
        .field("name", ch.name)
        .field("change", changeName(ch.change));
    if (ch.change == ChangeType::changed) {
      w.key("members").beginObject();
      // Both values are JSON text already, made by valueJSON, and go out raw; quoting them again
      // would turn them into strings. A member that went from 2 to 4 appears as [2,4].
      for (const Member& m : ch.members) w.key(m.key).beginArray().raw(m.from).raw(m.to).endArray();
      w.endObject();
    }
    w.endObject();
  }
  w.endArray();
}

void WriteJSON(base::JSONWriter& w, const Comparison& c) {
  w.beginObject();
  WriteMembers(w, c);
  w.endObject();
}

void WriteDeltas(base::JSONWriter& w, const Comparison& c) {
  w.beginObject();
  for (const Figure& f : figureTable()) {
    // The delta is new minus old: 10 before and 7 now gives -3. Figures that did not move are
    // written with delta 0, unlike in SummaryText.
    int64_t a = c.fromFigures.*f.member, b = c.toFigures.*f.member;
    w.key(f.key).beginObject().field("from", a).field("to", b).field("delta", b - a).endObject();
  }
  w.key("findings").beginArray();
  for (const RuleDelta& d : c.findings) {
    const report::Rule* r = report::ruleByID(d.rule);
    // The title is built for the number of findings that moved, new and resolved together; an
    // unknown rule gets an empty one.
    w.beginObject().field("rule", d.rule).field("title", r ? r->title(d.added + d.resolved) : std::string());
    w.field("new", d.added).field("resolved", d.resolved).endObject();
  }
  w.endArray();
  w.endObject();
}

namespace {

std::string signedText(int64_t v) {
  char buf[32];
  // The plus flag gives "+3" and "-2". The cast is needed because int64_t is not long long on
  // every platform.
  std::snprintf(buf, sizeof buf, "%+lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

std::string SummaryText(const Comparison& c) {
  std::string out = "From " + c.from.server + " taken " + base::formatRFC3339(c.from.takenAt) + "\n";
  out += "To   " + c.to.server + " taken " + base::formatRFC3339(c.to.takenAt) + "\n\n";
  bool any = false;
  for (size_t k = 0; k < kKinds.size(); ++k) {
    const Count& n = c.summary[k];
    if (!n.added && !n.removed && !n.changed) continue;
    any = true;
    char line[160];
    // Names shorter than 14 characters are padded so that the counts line up; snprintf would cut a
    // line that outgrew the buffer, not write past it.
    std::snprintf(line, sizeof line, "  %-14s %6lld added %6lld removed %6lld changed\n",
                  std::string(kKinds[k]).c_str(), static_cast<long long>(n.added), static_cast<long long>(n.removed),
                  static_cast<long long>(n.changed));
    out += line;
  }
  if (!any) out += "  No records were added, removed or changed.\n";
  std::string moved;
  for (const Figure& f : figureTable()) {
    int64_t a = c.fromFigures.*f.member, b = c.toFigures.*f.member;
    // Collected apart so that the heading is printed only if a figure moved. A fall from 120 to
    // 118 reads "120 -> 118 (-2)".
    if (a == b) continue;
    moved += "  " + std::string(f.key) + ": " + std::to_string(a) + " -> " + std::to_string(b) + " (" +
             signedText(b - a) + ")\n";
  }
  if (!moved.empty()) out += "\nTotals that moved:\n" + moved;
  if (!c.findings.empty()) {
    out += "\nFindings by rule:\n";
    for (const RuleDelta& d : c.findings)
      out += "  " + std::string(d.rule) + ": " + std::to_string(d.added) + " new, " + std::to_string(d.resolved) +
             " resolved\n";
  }
  return out;
}

}  // namespace compare

// The scan-file reader's view of the record layouts: one RecordType per
// record, made once from schema.h. A field is its JSON key, a Kind tag for
// the value it holds and an accessor thunk that finds it in a record of its
// type; a record type also carries what the reader does to a List of its
// records. So both parsers are plain functions over these tables, whatever
// the record: the only link between a place in memory and its C++ type is
// the Kind, and Stored<K> is the one place that says which type a Kind
// stands for (record_type.cc checks every field against it). Internal to
// the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/time.h"
#include "inventory/inventory.h"

namespace inventory::decoding {

enum class Kind : uint8_t { String, Int, Bool, OptBool, Time, Duration, Map, Object, StringList, RecordList };

// The C++ type of a value of kind K (Object and RecordList: the field's
// RecordType says which record).
template <Kind K>
struct Stored;
template <>
struct Stored<Kind::String> {
  using type = Str;
};
template <>
struct Stored<Kind::Int> {
  using type = int64_t;
};
template <>
struct Stored<Kind::Bool> {
  using type = bool;
};
template <>
struct Stored<Kind::OptBool> {
  using type = std::optional<bool>;
};
template <>
struct Stored<Kind::Time> {
  using type = base::Time;
};
template <>
struct Stored<Kind::Duration> {
  using type = base::Duration;
};
template <>
struct Stored<Kind::Map> {
  using type = StringMap;
};
template <>
struct Stored<Kind::StringList> {
  using type = List<Str>;
};

// The value of kind K at a place a field's thunk (or a list's append) gave.
template <Kind K>
typename Stored<K>::type& as(void* place) {
  return *static_cast<typename Stored<K>::type*>(place);
}

struct RecordType;

struct Field {
  std::string_view key;
  std::string folded;  // key in the folded form compared with member names
  Kind kind;
  bool unique = false;                  // String, StringList: texts not looked up to be kept once
  const RecordType* type = nullptr;     // Object, RecordList: the record (the element's)
  void* (*at)(void* record) = nullptr;  // the field in a record of the type that holds it
};

struct RecordType {
  std::string_view name;
  std::vector<Field> fields;
  bool hasLists = false;  // a field is a list, or a record with one

  // On a List of these records (none for the top-level object).
  void* (*append)(void* list) = nullptr;  // a fresh record at the end; its place
  size_t (*size)(const void* list) = nullptr;
  void (*open)(void* list) = nullptr;   // "[": cleared and marked created
  void (*reset)(void* list) = nullptr;  // null: back to never created
  void (*popBack)(void* list) = nullptr;
  void (*renewBack)(void* list) = nullptr;  // the last record back to a fresh one
  void* (*back)(void* list) = nullptr;
  // List<R>::reserveAddressSpace(max) and trim(), for the top-level lists.
  void (*reserveRoom)(void* list, size_t max) = nullptr;
  void (*trim)(void* list) = nullptr;
  // The list's room moved to the arena (its records' own lists first).
  void (*settleList)(const RecordType& type, void* list, base::Arena& arena) = nullptr;

  // Moves the lists of a record of this type, at any depth, to the arena:
  // the reader fills a record's lists in heap blocks and then gives each
  // one room of exactly its size next to the others.
  void settle(void* record, base::Arena& arena) const;

  // The field a member name names: the one expected next (hint) first, then
  // the ones after it (members left out when empty make the next one come
  // early), then any by its folded key. folded is scratch space.
  const Field* find(std::string_view key, size_t hint, std::string& folded) const {
    if (hint < fields.size() && sameKey(fields[hint].key, key)) [[likely]]
      return &fields[hint];
    return findAfter(key, hint, folded);
  }
  size_t indexOf(const Field* f) const { return static_cast<size_t>(f - fields.data()); }

  // Keys are a few bytes long: compared in place, without a call to memcmp.
  static bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  const Field* findAfter(std::string_view key, size_t hint, std::string& folded) const;
};

// The top-level object; every other record type is reached through its fields.
const RecordType& inventoryType();

// Folds a member name for comparison with the (ASCII) keys: ASCII letters to
// lower case, and the two non-ASCII letters whose simple case folding reaches
// an ASCII letter (U+212A KELVIN SIGN to k, U+017F LONG S to s). Any other
// non-ASCII character cannot match a key; it is kept as it is.
void foldKey(std::string_view in, std::string& out);

}  // namespace inventory::decoding

// The scan-file reader's view of the record layouts: one table per record
// type, made once from schema.h, whose fields keep their member pointers.
// A value is read into a Slot, a typed pointer to the place it goes, so no
// part of the reader handles untyped memory. Internal to decode.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/time.h"
#include "inventory/inventory.h"
#include "inventory/schema.h"

namespace inventory::decoding {

// Turns the compile-time description of a record into data that can be looped over, and each
// member into a typed place for a value. tableOf<R>() runs schema::describe with a TableBuilder,
// which adds one Field per member it is told of; Field::at then joins such an entry to an actual
// record and yields a Slot. The Records list feeds both the Slot and the Member variants, so a
// record type nested in another must be listed there before its field compiles. Each table is
// built on first use and constant afterwards.
enum class Kind : uint8_t { String, Int, Bool, OptBool, Time, Duration, Map, Object, StringList, RecordList };

template <class... Rs>
struct TypeList {};

// Every record type a scan file holds.
using Records = TypeList<Inventory, Source, Tools, Disk, NIC, Partition, Snapshot, MediaDevice, VM, HostNIC, HBA,
                         VMKernel, VSwitch, PortGroup, Multipath, Host, Cluster, ResourcePool, Datastore, DVSwitch,
                         DVPortGroup, License, DatastoreFile, UnlistedDatastore>;

template <class L>
struct SlotFor;
// nullptr_t comes first, so a default-constructed Slot is the empty one. A type listed twice in
// Records would make the conversion from its pointer ambiguous.
template <class... Rs>
struct SlotFor<TypeList<Rs...>> {
  using type = std::variant<std::nullptr_t, std::string*, int64_t*, bool*, std::optional<bool>*, base::Time*,
                            base::Duration*, StringMap*, List<std::string>*, Rs*..., List<Rs>*...>;
};
// Where a value goes: a field, a record, a list, a map. Empty: nowhere (skipped).
using Slot = SlotFor<Records>::type;

template <class R, class L>
struct MemberFor;
// Mirrors the alternatives of SlotFor, minus the empty one. A new plain value type must be added
// to both, and needs its own KindOf.
template <class R, class... Rs>
struct MemberFor<R, TypeList<Rs...>> {
  using type = std::variant<std::string R::*, int64_t R::*, bool R::*, std::optional<bool> R::*, base::Time R::*,
                            base::Duration R::*, StringMap R::*, List<std::string> R::*, Rs R::*..., List<Rs> R::*...>;
};
// A field of R as a member pointer of its own type.
template <class R>
using Member = typename MemberFor<R, Records>::type;

// Fallback: a type with no specialization below counts as a nested record, so a forgotten scalar
// would be labelled Object.
template <class T>
struct KindOf {
  static constexpr Kind value = Kind::Object;
};
template <> struct KindOf<std::string> { static constexpr Kind value = Kind::String; };
template <> struct KindOf<int64_t> { static constexpr Kind value = Kind::Int; };
template <> struct KindOf<bool> { static constexpr Kind value = Kind::Bool; };
template <> struct KindOf<std::optional<bool>> { static constexpr Kind value = Kind::OptBool; };
template <> struct KindOf<base::Time> { static constexpr Kind value = Kind::Time; };
template <> struct KindOf<base::Duration> { static constexpr Kind value = Kind::Duration; };
template <> struct KindOf<StringMap> { static constexpr Kind value = Kind::Map; };
template <> struct KindOf<List<std::string>> { static constexpr Kind value = Kind::StringList; };
// The full specialization for List<std::string> wins over this one: List<Disk> gives RecordList,
// List<std::string> gives StringList.
template <class T>
struct KindOf<List<T>> {
  static constexpr Kind value = Kind::RecordList;
};

template <class T>
struct IsRecordList : std::false_type {};
// Elem exists for List<std::string> too, although value is false there, so test value first.
template <class T>
struct IsRecordList<List<T>> : std::bool_constant<KindOf<List<T>>::value == Kind::RecordList> {
  using Elem = T;
};

// The pointer only selects the overload by its type and is not dereferenced, which lets recordName
// pass null.
constexpr std::string_view nameOf(const Source*) { return "Source"; }
constexpr std::string_view nameOf(const Tools*) { return "Tools"; }
constexpr std::string_view nameOf(const Disk*) { return "Disk"; }
constexpr std::string_view nameOf(const NIC*) { return "NIC"; }
constexpr std::string_view nameOf(const Partition*) { return "Partition"; }
constexpr std::string_view nameOf(const Snapshot*) { return "Snapshot"; }
constexpr std::string_view nameOf(const MediaDevice*) { return "MediaDevice"; }
constexpr std::string_view nameOf(const VM*) { return "VM"; }
constexpr std::string_view nameOf(const HostNIC*) { return "HostNIC"; }
constexpr std::string_view nameOf(const HBA*) { return "HBA"; }
constexpr std::string_view nameOf(const VMKernel*) { return "VMKernel"; }
constexpr std::string_view nameOf(const VSwitch*) { return "VSwitch"; }
constexpr std::string_view nameOf(const PortGroup*) { return "PortGroup"; }
constexpr std::string_view nameOf(const Multipath*) { return "Multipath"; }
constexpr std::string_view nameOf(const Host*) { return "Host"; }
constexpr std::string_view nameOf(const Cluster*) { return "Cluster"; }
constexpr std::string_view nameOf(const ResourcePool*) { return "ResourcePool"; }
constexpr std::string_view nameOf(const Datastore*) { return "Datastore"; }
constexpr std::string_view nameOf(const DVSwitch*) { return "DVSwitch"; }
constexpr std::string_view nameOf(const DVPortGroup*) { return "DVPortGroup"; }
constexpr std::string_view nameOf(const License*) { return "License"; }
constexpr std::string_view nameOf(const DatastoreFile*) { return "DatastoreFile"; }
constexpr std::string_view nameOf(const UnlistedDatastore*) { return "UnlistedDatastore"; }
constexpr std::string_view nameOf(const Inventory*) { return "Inventory"; }

template <class R>
constexpr std::string_view recordName = nameOf(static_cast<const R*>(nullptr));

// What the reader needs of a field whatever its record.
struct FieldInfo {
  // A view, not a copy: the characters must live as long as the table.
  std::string_view key;
  std::string folded;  // key in the folded form compared with member names
  Kind kind;
};

template <class R>
struct Field : FieldInfo {
  Member<R> member;
  // The visited member pointer has the field's exact type, so the address picks the matching Slot
  // alternative: Disk::capacityBytes gives an int64_t*. The Slot is valid only while r stays where
  // it is; growing a List that holds r can move it.
  Slot at(R& r) const {
    return std::visit([&](auto m) -> Slot { return &(r.*m); }, member);
  }
};

template <class R>
struct Table {
  std::vector<Field<R>> fields;
};

// Changes only the bytes A to Z, whatever the locale, and leaves UTF-8 sequences intact:
// "cpuLimitMHz" becomes "cpulimitmhz".
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Visitor for schema::describe. The unnamed flags argument is ignored, since omitting empty values
// matters only when writing.
template <class R>
struct TableBuilder {
  Table<R>& t;
  template <class T>
  void field(std::string_view key, T R::*member, uint8_t = 0) {
    // Kind and member pointer both follow from T, so they agree. Entries keep the order of the
    // describe() calls.
    t.fields.push_back(Field<R>{{key, asciiLower(key), KindOf<T>::value}, member});
  }
};

template <class R>
const Table<R>& tableOf() {
  // A function-local static is initialized once, even with concurrent first callers, so the
  // returned reference stays good until program exit.
  static const Table<R> table = [] {
    Table<R> t;
    TableBuilder<R> b{t};
    schema::describe(b, static_cast<const R*>(nullptr));
    return t;
  }();
  return table;
}

}  // namespace inventory::decoding

// The reader's record tables, made from schema.h: the only code of the
// reader that is written once per record type, and all of it is small (a
// thunk per field, six list operations per record type).
#include "inventory/record_type.h"

#include <type_traits>

#include "inventory/schema.h"

namespace inventory::decoding {

namespace {

// Maps a field's C++ type to its Kind at compile time. A type with no specialization counts as a
// nested record, so typeOf() then needs a nameOf() overload for it; an int32_t field, for example,
// fails to compile there.
template <class T>
struct KindOf {
  static constexpr Kind value = Kind::Object;
};
template <>
struct KindOf<Str> {
  static constexpr Kind value = Kind::String;
};
template <>
struct KindOf<int64_t> {
  static constexpr Kind value = Kind::Int;
};
template <>
struct KindOf<bool> {
  static constexpr Kind value = Kind::Bool;
};
template <>
struct KindOf<std::optional<bool>> {
  static constexpr Kind value = Kind::OptBool;
};
template <>
struct KindOf<base::Time> {
  static constexpr Kind value = Kind::Time;
};
template <>
struct KindOf<base::Duration> {
  static constexpr Kind value = Kind::Duration;
};
template <>
struct KindOf<StringMap> {
  static constexpr Kind value = Kind::Map;
};
// Being a full specialization, this wins over the List<T> one below, so a list of texts gets no
// element table.
template <>
struct KindOf<List<Str>> {
  static constexpr Kind value = Kind::StringList;
};
template <class T>
struct KindOf<List<T>> {
  static constexpr Kind value = Kind::RecordList;
};

template <class T>
struct ElementOf {};
template <class T>
struct ElementOf<List<T>> {
  using type = T;
};

// Overloads picked by pointer type alone; typeOf() passes a null pointer, so the argument must not
// be dereferenced.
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

// One instance per member gives every field the same plain signature. The cast is unchecked:
// record must point to the record type that declares M.
template <auto M>
void* fieldAt(void* record) {
  using R = typename schema::Member<M>::Record;
  return &(static_cast<R*>(record)->*M);
}

// Declared ahead because Builder::field() and typeOf() call each other.
template <class R>
const RecordType& typeOf();

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Out of line, so that a record's table is a row of short calls.
[[gnu::noinline]] void addField(RecordType& t, std::string_view key, Kind kind, bool unique, const RecordType* type,
                                void* (*at)(void*)) {
  t.fields.push_back(Field{key, asciiLower(key), kind, unique, type, at});
}

template <class R>
struct Builder {
  RecordType& t;
  // M is deduced from the Member tag that schema::describe() passes, which makes the member
  // pointer a constant that fieldAt can be instantiated with.
  template <auto M>
  void field(std::string_view key, schema::Member<M>, uint8_t flags = 0) {
    using T = typename schema::Member<M>::Type;
    constexpr Kind kind = KindOf<T>::value;
    const RecordType* type = nullptr;
    // Taking the nested table builds it first, so its hasLists is final when the outer table reads
    // it. Record types must not contain themselves, directly or through a list: that would
    // re-enter the initialization of typeOf()'s static. For other kinds the assertion ties the
    // member's type to the one Stored gives for its kind.
    if constexpr (kind == Kind::Object)
      type = &typeOf<T>();
    else if constexpr (kind == Kind::RecordList)
      type = &typeOf<typename ElementOf<T>::type>();
    else
      static_assert(std::is_same_v<typename Stored<kind>::type, T>);
    addField(t, key, kind, (flags & schema::kUnique) != 0, type, &fieldAt<M>);
  }
};

// What the reader does to a List of R.
template <class R>
void setListOps(RecordType& t) {
  // The address returned holds only until the list next moves its elements, as growth beyond its
  // capacity does.
  t.append = [](void* l) -> void* { return &static_cast<List<R>*>(l)->emplace_back(); };
  t.size = [](const void* l) { return static_cast<const List<R>*>(l)->size(); };
  // Drops earlier elements but keeps their room; the mark is what tells [] from null when nothing
  // follows.
  t.open = [](void* l) {
    static_cast<List<R>*>(l)->clear();
    static_cast<List<R>*>(l)->markCreated();
  };
  t.reset = [](void* l) { static_cast<List<R>*>(l)->reset(); };
  t.popBack = [](void* l) { static_cast<List<R>*>(l)->pop_back(); };
  // Puts a default record in the last place without changing the size. Like popBack and back, it
  // needs a non-empty list.
  t.renewBack = [](void* l) { static_cast<List<R>*>(l)->back() = R{}; };
  t.back = [](void* l) -> void* { return &static_cast<List<R>*>(l)->back(); };
  t.reserveRoom = [](void* l, size_t max) { static_cast<List<R>*>(l)->reserveAddressSpace(max); };
  t.trim = [](void* l) { static_cast<List<R>*>(l)->trim(); };
  // Inner lists go first, then the records. For two VMs the arena receives the lists of the first,
  // those of the second, then one block for both records; moving a record there only hands over
  // its inner lists' pointers.
  t.settleList = [](const RecordType& type, void* l, base::Arena& arena) {
    auto& list = *static_cast<List<R>*>(l);
    if (type.hasLists)
      for (R& r : list) type.settle(&r, arena);
    list.settle(arena);
  };
}

template <class R>
const RecordType& typeOf() {
  // Built on the first call and kept until the program ends, so the type pointers in other tables
  // stay valid.
  static const RecordType type = [] {
    RecordType t;
    t.name = nameOf(static_cast<const R*>(nullptr));
    // The top-level object is never in a list.
    if constexpr (!std::is_same_v<R, Inventory>) setListOps<R>(t);
    Builder<R> b{t};
    schema::describe(b, static_cast<const R*>(nullptr));
    // Lets settling skip records that hold no list at any depth; Tools, with nothing but texts,
    // never sets it.
    for (const Field& f : t.fields)
      if (f.kind == Kind::StringList || f.kind == Kind::RecordList || (f.kind == Kind::Object && f.type->hasLists))
        t.hasLists = true;
    return t;
  }();
  return type;
}

}  // namespace

// Tries exact matches after hint first, without wrapping round: with ten fields and hint 4 it
// looks at 5 to 9. Only then is the key folded and compared with all fields from the start, which
// also finds those at or before hint. Returns null for an unknown key. The caller's folded buffer
// is overwritten on that second pass.
const Field* RecordType::findAfter(std::string_view key, size_t hint, std::string& folded) const {
  for (size_t i = hint + 1; i < fields.size(); ++i)
    if (sameKey(fields[i].key, key)) return &fields[i];
  foldKey(key, folded);
  for (const Field& f : fields)
    if (f.folded == folded) return &f;
  return nullptr;
}

// The first call builds the tables of all record types reachable from Inventory.
const RecordType& inventoryType() { return typeOf<Inventory>(); }

// Moves the lists of one record, at every depth, into arena, which must outlive the record. Fields
// of other kinds stay as they are.
void RecordType::settle(void* record, base::Arena& arena) const {
  for (const Field& f : fields) {
    switch (f.kind) {
      case Kind::StringList:
        as<Kind::StringList>(f.at(record)).settle(arena);
        break;
      case Kind::RecordList:
        f.type->settleList(*f.type, f.at(record), arena);
        break;
      case Kind::Object:
        // A nested record lies inside its parent, so only its lists have to move.
        if (f.type->hasLists) f.type->settle(f.at(record), arena);
        break;
      default:
        break;
    }
  }
}

// Lowercases ASCII letters and also folds the two other characters whose case folding is an ASCII
// letter: the Kelvin sign (E2 84 AA in UTF-8) to k and the long s (C5 BF) to s. Other bytes,
// including a cut-off sequence at the end, are copied unchanged. in must not view out, which is
// cleared first.
void foldKey(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xE2 would be negative and never
    // match.
    auto c = static_cast<unsigned char>(in[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x84 &&
               static_cast<unsigned char>(in[i + 2]) == 0xAA) {
      out += 'k';
      // Skips two bytes here and the third by the loop's own step.
      i += 2;
    } else if (c == 0xC5 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0xBF) {
      out += 's';
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace inventory::decoding

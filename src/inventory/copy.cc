/*
 * Deep-copies records so that their texts and lists live in the target inventory's arena.
 * RecordCopier hands each record to Copy, which walks the fields named by the schema and recurses
 * into nested records and lists until it reaches texts and plain values. One Texts object serves
 * all copies made by a copier, which is how a repeated text is stored once.
 */
#include "inventory/copy.h"

#include <optional>
#include <string_view>
#include <type_traits>

#include "inventory/schema.h"
#include "inventory/texts.h"

namespace inventory {

namespace {

class Copy {
 public:
  explicit Copy(decoding::Texts& texts) : texts_(texts) {}

  // The false asks for the text to be looked up, so that an equal one already kept is reused.
  void into(Str& out, const Str& in) { texts_.set(out, in.view(), false); }
  template <class T>
  void into(List<T>& out, const List<T>& in) {
    List<T> made;
    // A null list and an empty one are different states, and the copy keeps the difference.
    if (!in.isNull()) made.markCreated();
    made.reserve(in.size());
    for (const T& x : in) {
      made.emplace_back();
      into(made.back(), x);
    }
    // Settling comes after the last element is filled; lists inside the elements were already
    // settled by the recursion.
    made.settle(texts_.arena());
    out = std::move(made);
  }
  template <class R>
  requires requires(Copy& c, const R* r) { schema::describe(c, r); }
  void into(R& out, const R& in) {
    Fields<R> f{*this, out, in};
    // The null pointer only carries the type R, which selects the description to walk.
    schema::describe(f, static_cast<const R*>(nullptr));
  }
  // Numbers, flags, times and the like are values.
  template <class T>
  requires(std::is_trivially_copyable_v<T> || std::is_same_v<T, std::optional<bool>>) void into(T& out, const T& in) {
    out = in;
  }

 private:
  template <class R>
  struct Fields {
    Copy& c;
    R& out;
    const R& in;
    template <class M>
    void field(std::string_view, M, uint8_t = 0) {
      constexpr auto m = M::ptr;
      c.into(out.*m, in.*m);
    }
  };

  decoding::Texts& texts_;
};

}  // namespace

RecordCopier::RecordCopier(Inventory& target) : texts_(std::make_unique<decoding::Texts>(target.storage.arena())) {}
// Defined here because copy.h only forward-declares Texts, and unique_ptr needs the complete type
// to delete it.
RecordCopier::~RecordCopier() = default;

template <class R>
R RecordCopier::copy(const R& r) {
  R out;
  Copy(*texts_).into(out, r);
  return out;
}

Str RecordCopier::text(std::string_view s) {
  Str out;
  texts_->set(out, s, false);
  return out;
}

// The body of copy() is visible only in this file, so a record type missing from this list fails
// to link when another file copies it.
#define GF_COPY(R) template R RecordCopier::copy<R>(const R&);
GF_COPY(Source)
GF_COPY(Tools)
GF_COPY(Disk)
GF_COPY(NIC)
GF_COPY(Partition)
GF_COPY(Snapshot)
GF_COPY(MediaDevice)
GF_COPY(VM)
GF_COPY(HostNIC)
GF_COPY(HBA)
GF_COPY(VMKernel)
GF_COPY(VSwitch)
GF_COPY(PortGroup)
GF_COPY(Multipath)
GF_COPY(Host)
GF_COPY(Cluster)
GF_COPY(ResourcePool)
GF_COPY(Datastore)
GF_COPY(DVSwitch)
GF_COPY(DVPortGroup)
GF_COPY(License)
GF_COPY(DatastoreFile)
GF_COPY(UnlistedDatastore)
#undef GF_COPY

void AdoptStorage(Inventory& target, Inventory&& source) { target.storage.adopt(std::move(source.storage)); }

}  // namespace inventory

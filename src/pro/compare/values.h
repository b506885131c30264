// Any member of a scan-file record as the scan file writes it (compact
// JSON, the same keys, nested records and lists included), for showing an
// old and a new value side by side.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"
#include "inventory/inventory.h"
#include "inventory/schema.h"

namespace compare {

// Picks the JSON form of a value by overload. Lists and records call back into value for their
// elements and members, so nesting of any depth ends up in the one JSONWriter, which the caller
// owns and must keep alive.
class ValueWriter {
 public:
  explicit ValueWriter(base::JSONWriter& w) : w_(w) {}

  void value(std::string_view s) { w_.string(s); }
  void value(const inventory::Str& s) { w_.string(s.view()); }
  void value(int64_t v) { w_.int64(v); }
  void value(bool v) { w_.boolean(v); }
  void value(const std::optional<bool>& v) {
    if (v)
      w_.boolean(*v);
    else
      w_.null();
  }
  void value(const base::Time& t) { w_.string(base::formatRFC3339(t)); }
  void value(base::Duration d) { w_.int64(static_cast<int64_t>(d.count())); }
  void value(const inventory::StringMap& m) {
    w_.beginObject();
    for (const auto& [k, v] : m) w_.key(k).string(v);
    w_.endObject();
  }
  // A null list and an empty one stay distinct: null against [].
  template <class T>
  void value(const inventory::List<T>& l) {
    if (l.isNull()) {
      w_.null();
      return;
    }
    w_.beginArray();
    for (const T& x : l) value(x);
    w_.endArray();
  }
  // Catches types without an exact overload, so an int32_t would land here rather than convert to
  // int64_t. The null pointer just tells describe which record type to list.
  template <class R>
  void value(const R& r) {
    w_.beginObject();
    Fields<R> f{*this, r};
    inventory::schema::describe(f, static_cast<const R*>(nullptr));
    w_.endObject();
  }

 private:
  // Decides what kOmitEmpty drops. An optional holding false is not empty, and types without their
  // own overload, such as numbers, are written even when zero.
  static bool empty(const inventory::Str& s) { return s.empty(); }
  static bool empty(const std::optional<bool>& b) { return !b; }
  template <class T>
  static bool empty(const inventory::List<T>& l) {
    return l.empty();
  }
  template <class T>
  static bool empty(const T&) {
    return false;
  }

  template <class R>
  struct Fields {
    ValueWriter& vw;
    const R& r;
    template <class M>
    void field(std::string_view key, M, uint8_t flags = 0) {
      // The member pointer comes from the argument's type, not its value, so it is known at
      // compile time.
      constexpr auto m = M::ptr;
      if ((flags & inventory::schema::kOmitEmpty) && empty(r.*m)) return;
      vw.w_.key(key);
      vw.value(r.*m);
    }
  };

  base::JSONWriter& w_;
};

template <class T>
std::string valueJSON(const T& v) {
  std::string out;
  base::JSONWriter w(out);
  ValueWriter(w).value(v);
  return out;
}

}  // namespace compare

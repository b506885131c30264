// Scan-file writer: compact JSON in the fixed member order, through the
// product's JSON writer so that escaping is the same everywhere.
#include <optional>
#include <string>

#include "base/json.h"
#include "inventory/scanfile.h"
#include "inventory/schema.h"

namespace inventory {

namespace {

bool isEmpty(const std::string& s) { return s.empty(); }
bool isEmpty(const std::optional<bool>& b) { return !b.has_value(); }
bool isEmpty(const StringMap& m) { return m.empty(); }
template <class T>
bool isEmpty(const List<T>& l) {
  return l.empty();
}

class Encoder {
 public:
  explicit Encoder(base::JSONWriter& w) : w_(w) {}

  template <class R>
  void record(const R& r) {
    w_.beginObject();
    Fields<R> f{*this, r};
    schema::describe(f, static_cast<const R*>(nullptr));
    w_.endObject();
  }

 private:
  template <class R>
  struct Fields {
    Encoder& e;
    const R& r;
    template <class T>
    void field(std::string_view key, T R::*member, uint8_t flags = 0) {
      const T& v = r.*member;
      if constexpr (requires { isEmpty(v); }) {
        if ((flags & schema::kOmitEmpty) && isEmpty(v)) return;
      }
      e.w_.key(key);
      e.value(v);
    }
  };

  void value(const std::string& s) { w_.string(s); }
  void value(int64_t v) { w_.int64(v); }
  void value(bool v) { w_.boolean(v); }
  void value(const std::optional<bool>& v) {
    if (v)
      w_.boolean(*v);
    else
      w_.null();
  }
  void value(const base::Time& t) {
    // RFC 3339 text never needs escaping.
    scratch_.assign(1, '"');
    base::appendRFC3339(scratch_, t);
    scratch_ += '"';
    w_.raw(scratch_);
  }
  void value(base::Duration d) { w_.int64(d.count()); }
  void value(const StringMap& m) {
    // std::map orders std::string keys by unsigned byte value.
    w_.beginObject();
    for (const auto& [k, v] : m) w_.field(k, v);
    w_.endObject();
  }
  template <class T>
  void value(const List<T>& l) {
    if (l.isNull()) {
      w_.null();
      return;
    }
    w_.beginArray();
    for (const T& x : l) value(x);
    w_.endArray();
  }
  template <class R>
  void value(const R& r) {
    record(r);
  }

  base::JSONWriter& w_;
  std::string scratch_;
};

}  // namespace

base::Status Encode(base::Writer& out, const Inventory& inv) {
  base::JSONWriter w([&out](std::string_view chunk) { return out.write(chunk); });
  Encoder(w).record(inv);
  w.text("\n");
  return w.flush();
}

std::string EncodeString(const Inventory& inv) {
  std::string out;
  base::JSONWriter w(out);
  Encoder(w).record(inv);
  w.text("\n");
  return out;
}

}  // namespace inventory

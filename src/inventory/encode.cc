// Scan-file writer: compact JSON in the fixed member order. Strings go
// through the product's JSON string escaper (base::appendJSONString), and
// the output streams through a base::JSONWriter in sink mode; each record is
// first laid out in a scratch buffer with its member names pre-quoted, which
// keeps the writer at several hundred MB/s.
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "inventory/scanfile.h"
#include "inventory/schema.h"

namespace inventory {

namespace {

bool isEmpty(const Str& s) { return s.empty(); }
bool isEmpty(const std::optional<bool>& b) { return !b.has_value(); }
bool isEmpty(const StringMap& m) { return m.empty(); }
template <class T>
bool isEmpty(const List<T>& l) {
  return l.empty();
}
template <class T>
bool omitted(const T& v, uint8_t flags) {
  if constexpr (requires { isEmpty(v); })
    return (flags & schema::kOmitEmpty) && isEmpty(v);
  else
    return false;
}

// "key": for every member of R, in describe() order.
template <class R>
struct Prefixes {
  std::vector<std::string> quoted;
  template <auto M>
  void field(std::string_view key, schema::Member<M>, uint8_t = 0) {
    std::string q;
    base::appendJSONString(q, key);
    q += ':';
    quoted.push_back(std::move(q));
  }
};

template <class R>
const std::vector<std::string>& prefixesOf() {
  static const std::vector<std::string> p = [] {
    Prefixes<R> v;
    schema::describe(v, static_cast<const R*>(nullptr));
    return std::move(v.quoted);
  }();
  return p;
}

// A string that base::appendJSONString would copy unchanged is quoted
// directly; any other goes through the escaper.
void appendString(std::string& out, std::string_view s) {
  if (!base::jsondetail::plain(s)) {
    base::appendJSONString(out, s);
    return;
  }
  size_t at = out.size();
  size_t end = at + s.size() + 2;
  // (The size handed to the lambda may be larger than the one asked for.)
  out.resize_and_overwrite(end, [&](char* p, size_t) {
    p[at] = '"';
    std::memcpy(p + at + 1, s.data(), s.size());
    p[end - 1] = '"';
    return end;
  });
}

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// Same text as base::appendRFC3339, without printf for the usual range.
void appendTime(std::string& out, const base::Time& t) {
  base::Civil c = t.civil();
  int32_t off = t.offset();
  if (c.year < 0 || c.year > 9999 || off <= -100 * 3600 || off >= 100 * 3600) {
    base::appendRFC3339(out, t);
    return;
  }
  char buf[40];
  int y = static_cast<int>(c.year);
  put2(buf, y / 100);
  put2(buf + 2, y % 100);
  buf[4] = '-';
  put2(buf + 5, c.month);
  buf[7] = '-';
  put2(buf + 8, c.day);
  buf[10] = 'T';
  put2(buf + 11, c.hour);
  buf[13] = ':';
  put2(buf + 14, c.minute);
  buf[16] = ':';
  put2(buf + 17, c.second);
  size_t n = 19;
  if (c.nsec) {
    buf[n++] = '.';
    int32_t v = c.nsec;
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    size_t len = 9;
    while (digits[len - 1] == '0') --len;
    for (size_t i = 0; i < len; ++i) buf[n++] = digits[i];
  }
  if (off == 0) {
    buf[n++] = 'Z';
  } else {
    buf[n++] = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    put2(buf + n, off / 3600);
    buf[n + 2] = ':';
    put2(buf + n + 3, off / 60 % 60);
    n += 5;
  }
  out.append(buf, n);
}

// Appends the JSON of one value.
class Layout {
 public:
  explicit Layout(std::string& out) : out_(out) {}

  template <class R>
  void record(const R& r) {
    out_ += '{';
    Fields<R> f{*this, r, prefixesOf<R>()};
    schema::describe(f, static_cast<const R*>(nullptr));
    out_ += '}';
  }

  void value(const Str& s) { appendString(out_, s); }
  void value(int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    out_.append(b, static_cast<size_t>(r.ptr - b));
  }
  void value(bool v) { out_.append(v ? "true" : "false"); }
  void value(const std::optional<bool>& v) { out_.append(!v ? "null" : *v ? "true" : "false"); }
  void value(const base::Time& t) {
    out_ += '"';
    appendTime(out_, t);
    out_ += '"';
  }
  void value(base::Duration d) { value(static_cast<int64_t>(d.count())); }
  void value(const StringMap& m) {
    // std::map orders std::string keys by unsigned byte value.
    out_ += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out_ += ',';
      first = false;
      appendString(out_, k);
      out_ += ':';
      appendString(out_, v);
    }
    out_ += '}';
  }
  template <class T>
  void value(const List<T>& l) {
    if (l.isNull()) {
      out_.append("null");
      return;
    }
    out_ += '[';
    bool first = true;
    for (const T& x : l) {
      if (!first) out_ += ',';
      first = false;
      value(x);
    }
    out_ += ']';
  }
  template <class R>
  void value(const R& r) {
    record(r);
  }

 private:
  template <class R>
  struct Fields {
    Layout& l;
    const R& r;
    const std::vector<std::string>& prefixes;
    size_t index = 0;
    bool first = true;
    template <auto M>
    void field(std::string_view, schema::Member<M>, uint8_t flags = 0) {
      put(r.*M, flags);
    }
    // One body per field type, not per field.
    template <class T>
    void put(const T& v, uint8_t flags) {
      const std::string& prefix = prefixes[index++];
      if (omitted(v, flags)) return;
      if (!first) l.out_ += ',';
      first = false;
      l.out_.append(prefix);
      l.value(v);
    }
  };

  std::string& out_;
};

// The top-level object through the JSONWriter: record lists go out one
// record at a time, so the whole file is never one string.
class TopLevel {
 public:
  explicit TopLevel(base::JSONWriter& w) : w_(w) {}

  template <auto M>
  void field(std::string_view key, schema::Member<M>, uint8_t flags = 0) {
    put(key, inv_->*M, flags);
  }
  // One body per field type, not per field.
  template <class T>
  void put(std::string_view key, const T& v, uint8_t flags) {
    if (omitted(v, flags)) return;
    w_.key(key);
    if constexpr (requires {
                    v.isNull();
                    typename T::value_type;
                  }) {
      if constexpr (!std::is_same_v<typename T::value_type, Str>) {
        if (v.isNull()) {
          w_.null();
          return;
        }
        w_.beginArray();
        for (const auto& r : v) emit(r);
        w_.endArray();
        return;
      }
    }
    emit(v);
  }

  void write(const Inventory& inv) {
    inv_ = &inv;
    w_.beginObject();
    schema::describe(*this, static_cast<const Inventory*>(nullptr));
    w_.endObject();
    w_.text("\n");
  }

 private:
  template <class V>
  void emit(const V& v) {
    scratch_.clear();
    Layout(scratch_).value(v);
    w_.raw(scratch_);
  }

  base::JSONWriter& w_;
  const Inventory* inv_ = nullptr;
  std::string scratch_;
};

}  // namespace

base::Status Encode(base::Writer& out, const Inventory& inv) {
  base::JSONWriter w([&out](std::string_view chunk) { return out.write(chunk); });
  TopLevel(w).write(inv);
  return w.flush();
}

std::string EncodeString(const Inventory& inv) {
  std::string out;
  base::JSONWriter w(out);
  TopLevel(w).write(inv);
  return out;
}

std::string EncodeSource(const Source& src) {
  std::string out;
  Layout(out).value(src);
  return out;
}

}  // namespace inventory

// A streaming JSON writer with the standard escaping used everywhere in the
// product: '<', '>', '&', U+2028 and U+2029 are written as \u escapes, control
// characters as short or \u escapes, invalid UTF-8 as U+FFFD. Numbers read
// back exactly (shortest round-trip form). Output either accumulates in a
// string or is flushed to a sink in chunks, so that large documents are
// never assembled whole.
//
// The writer is on the path of every large answer (a view of 50,000 rows is
// a million small values), so each call appends its separator, quotes and
// text as one piece: a string that needs no escaping is found by a fast scan
// and copied whole, a key and its value go out together, and the character
// by character escaper runs only for strings that need it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/jsonscan.h"

namespace base {

// Appends s as a JSON string literal (with quotes).
void appendJSONString(std::string& out, std::string_view s);
// Appends the shortest text that reads back as v; NaN and infinities as 0.
void appendJSONDouble(std::string& out, double v);

namespace jsondetail {
// Bytes that appendJSONString copies unchanged (known to the compiler, so
// that the test of a literal key folds away).
inline constexpr auto kPlain = [] {
  struct {
    bool v[256] = {};
    constexpr bool operator[](size_t i) const { return v[i]; }
  } t;
  for (int c = 0; c < 256; ++c) t.v[c] = isPlain<Plain::Writing>(static_cast<unsigned char>(c));
  return t;
}();
// Length of the prefix of s[0, n) made of such bytes.
size_t plainPrefix(const char* s, size_t n);
constexpr bool plain(std::string_view s) {
  if (s.size() >= 16) return plainPrefix(s.data(), s.size()) == s.size();
  for (char c : s)
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  return true;
}
// Writes the shortest text that reads back as v at p; returns its end. At
// most kDoubleMax bytes.
constexpr size_t kDoubleMax = 40;
char* writeDouble(char* p, double v);
char* writeInt(char* p, int64_t v);
char* writeUint(char* p, uint64_t v);
}  // namespace jsondetail

class JSONWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  // Writes into out (no flushing); out holds the text written so far at
  // every moment.
  explicit JSONWriter(std::string& out);
  // Buffers up to chunk bytes, then hands them to the sink.
  explicit JSONWriter(Sink sink, size_t chunk = 64 * 1024);
  JSONWriter(const JSONWriter&) = delete;
  JSONWriter& operator=(const JSONWriter&) = delete;

  JSONWriter& beginObject() { return open('{'); }
  JSONWriter& endObject() { return close('}'); }
  JSONWriter& beginArray() { return open('['); }
  JSONWriter& endArray() { return close(']'); }
  JSONWriter& key(std::string_view k) {
    if (jsondetail::plain(k)) {
      put(k.size() + 4, [&](char* p) {
        if (comma_) *p++ = ',';
        return quoted(p, k, ':');
      });
    } else {
      slowString(k);
      buf_->push_back(':');
    }
    comma_ = false;
    return *this;
  }
  JSONWriter& string(std::string_view v) {
    if (jsondetail::plain(v)) {
      put(v.size() + 3, [&](char* p) {
        if (comma_) *p++ = ',';
        return quoted(p, v, 0);
      });
    } else {
      slowString(v);
    }
    return value();
  }
  JSONWriter& int64(int64_t v) {
    put(24, [&](char* p) {
      if (comma_) *p++ = ',';
      return jsondetail::writeInt(p, v);
    });
    return scalar();
  }
  JSONWriter& uint64(uint64_t v) {
    put(24, [&](char* p) {
      if (comma_) *p++ = ',';
      return jsondetail::writeUint(p, v);
    });
    return scalar();
  }
  JSONWriter& number(double v) {
    put(jsondetail::kDoubleMax + 1, [&](char* p) {
      if (comma_) *p++ = ',';
      return jsondetail::writeDouble(p, v);
    });
    return scalar();
  }
  JSONWriter& boolean(bool v) { return literal(v ? std::string_view("true") : std::string_view("false")); }
  JSONWriter& null() { return literal("null"); }
  // Already-encoded JSON text for one value.
  JSONWriter& raw(std::string_view json) {
    if (comma_) buf_->push_back(',');
    buf_->append(json);
    return value();
  }
  // Appends text outside the value grammar (such as a trailing line feed).
  JSONWriter& text(std::string_view t) {
    buf_->append(t);
    maybeFlush();
    return *this;
  }

  // Shorthands for key + value; a key and a string that need no escaping
  // go out as one piece.
  [[gnu::always_inline]] JSONWriter& field(std::string_view k, std::string_view v) {
    if (jsondetail::plain(k) && jsondetail::plain(v)) {
      put(k.size() + v.size() + 6, [&](char* p) {
        if (comma_) *p++ = ',';
        p = quoted(p, k, ':');
        return quoted(p, v, 0);
      });
      return value();
    }
    return key(k).string(v);
  }
  JSONWriter& field(std::string_view k, const char* v) { return field(k, std::string_view(v)); }
  JSONWriter& field(std::string_view k, const std::string& v) { return field(k, std::string_view(v)); }
  JSONWriter& field(std::string_view k, int64_t v) { return key(k).int64(v); }
  JSONWriter& field(std::string_view k, int v) { return key(k).int64(v); }
  JSONWriter& field(std::string_view k, uint64_t v) { return key(k).uint64(v); }
  JSONWriter& field(std::string_view k, double v) { return key(k).number(v); }
  JSONWriter& field(std::string_view k, bool v) { return key(k).boolean(v); }

  // Flushes buffered output to the sink; the first sink error sticks and
  // further output is dropped.
  Status flush();
  bool failed() const { return !err_.empty(); }
  size_t bytesWritten() const { return written_ + buf_->size(); }

 private:
  // Appends what fill writes at the end of the text, at most n bytes;
  // fill returns the end of what it wrote.
  template <class F>
  [[gnu::always_inline]] void put(size_t n, F&& fill) {
    size_t at = buf_->size();
    buf_->resize_and_overwrite(at + n, [&](char* p, size_t) { return static_cast<size_t>(fill(p + at) - p); });
  }
  // '"', s, '"' and then the byte after (when not 0).
  static char* quoted(char* p, std::string_view s, char after) {
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (after) *p++ = after;
    return p;
  }
  JSONWriter& open(char c) {
    put(2, [&](char* p) {
      if (comma_) *p++ = ',';
      *p++ = c;
      return p;
    });
    ++depth_;
    comma_ = false;
    return *this;
  }
  JSONWriter& close(char c) {
    buf_->push_back(c);
    --depth_;
    return value();
  }
  JSONWriter& literal(std::string_view t) {
    put(t.size() + 1, [&](char* p) {
      if (comma_) *p++ = ',';
      std::memcpy(p, t.data(), t.size());
      return p + t.size();
    });
    return scalar();
  }
  // After a value: the next one at this level needs a comma (values at the
  // top level are never separated).
  JSONWriter& scalar() {
    comma_ = depth_ != 0;
    return *this;
  }
  JSONWriter& value() {
    scalar();
    maybeFlush();
    return *this;
  }
  void slowString(std::string_view s);
  void maybeFlush() {
    if (sink_ && buf_->size() >= chunk_) [[unlikely]]
      (void)flush();
  }
  std::string own_;
  std::string* buf_;
  Sink sink_;
  size_t chunk_ = 0;
  size_t written_ = 0;
  uint32_t depth_ = 0;  // open containers
  bool comma_ = false;  // a value at this level came before
  std::string err_;
  std::optional<Error> error_;
};

}  // namespace base

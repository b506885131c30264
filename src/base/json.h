// A streaming JSON writer with the standard escaping used everywhere in the
// product: '<', '>', '&', U+2028 and U+2029 are written as \u escapes, control
// characters as short or \u escapes, invalid UTF-8 as U+FFFD. Numbers read
// back exactly (shortest round-trip form). Output either accumulates in a
// string or is flushed to a sink in chunks, so that large documents are
// never assembled whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

// Appends s as a JSON string literal (with quotes).
void appendJSONString(std::string& out, std::string_view s);
// Appends the shortest text that reads back as v; NaN and infinities as 0.
void appendJSONDouble(std::string& out, double v);

class JSONWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  // Writes into out (no flushing).
  explicit JSONWriter(std::string& out);
  // Buffers up to chunk bytes, then hands them to the sink.
  explicit JSONWriter(Sink sink, size_t chunk = 64 * 1024);
  JSONWriter(const JSONWriter&) = delete;
  JSONWriter& operator=(const JSONWriter&) = delete;

  JSONWriter& beginObject();
  JSONWriter& endObject();
  JSONWriter& beginArray();
  JSONWriter& endArray();
  JSONWriter& key(std::string_view k);
  JSONWriter& string(std::string_view v);
  JSONWriter& int64(int64_t v);
  JSONWriter& uint64(uint64_t v);
  JSONWriter& number(double v);
  JSONWriter& boolean(bool v);
  JSONWriter& null();
  // Already-encoded JSON text for one value.
  JSONWriter& raw(std::string_view json);
  // Appends text outside the value grammar (such as a trailing line feed).
  JSONWriter& text(std::string_view t);

  // Shorthands for key + value.
  JSONWriter& field(std::string_view k, std::string_view v) { return key(k).string(v); }
  JSONWriter& field(std::string_view k, const char* v) { return key(k).string(v); }
  JSONWriter& field(std::string_view k, const std::string& v) { return key(k).string(v); }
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
  void sep();
  void maybeFlush() {
    if (sink_ && buf_->size() >= chunk_) (void)flush();
  }
  std::string own_;
  std::string* buf_;
  Sink sink_;
  size_t chunk_ = 0;
  size_t written_ = 0;
  std::vector<uint8_t> first_;  // per open container: 1 until the first member
  bool afterKey_ = false;
  std::string err_;
  std::optional<Error> error_;
};

}  // namespace base

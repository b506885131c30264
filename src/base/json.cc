/*
 * Does the out-of-line work of the JSON writer: escaping strings, turning numbers into text and
 * handing full buffers to a sink. Strings are copied in runs, with a break only where a character
 * must be escaped. JSONWriter builds its text in the string buf_ points to, either the caller's or
 * own_. With a sink, flush() passes that text on and empties the buffer; the first sink error is
 * kept in error_, and later flushes drop their text and return it again.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/unicode.h"

namespace base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

namespace jsondetail {

size_t plainPrefix(const char* s, size_t n) { return static_cast<size_t>(plainEnd<Plain::Writing>(s, s + n) - s); }

// The longest value, -9223372036854775808, has 20 characters, so even with a comma before it the
// text fits the 24 bytes JSONWriter::int64 reserves.
char* writeInt(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }
char* writeUint(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }

char* writeDouble(char* p, double v) {
  if (!std::isfinite(v)) {
    *p = '0';
    return p + 1;
  }
  double a = std::fabs(v);
  // Whole numbers up to 2^53 (most numbers in a report) read back from
  // their integer digits, which is also what the fixed form prints; -0 is
  // not one of them (it prints as -0).
  if (a <= 9007199254740992.0 && !(v == 0 && std::signbit(v))) {
    auto i = static_cast<int64_t>(v);
    if (static_cast<double>(i) == v) return writeInt(p, i);
  }
  char* end = p + kDoubleMax;
  std::to_chars_result r;
  // Very small and very large values take the exponent form because the fixed form of 1e300 would
  // need 301 digits, far beyond kDoubleMax. Zero is kept out so that -0 prints plainly.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(p, end, v, std::chars_format::scientific);
    // 1e-07 -> 1e-7, as the usual encoders write it.
    char* e = static_cast<char*>(std::memchr(p, 'e', static_cast<size_t>(r.ptr - p)));
    // e[1] is the sign and e[2] the first exponent digit. The length test makes sure a digit
    // remains after the zero is removed; 1e-10 stays as it is.
    if (e && e + 3 < r.ptr && e[2] == '0') {
      std::memmove(e + 2, e + 3, static_cast<size_t>(r.ptr - (e + 3)));
      --r.ptr;
    }
  } else {
    r = std::to_chars(p, end, v, std::chars_format::fixed);
  }
  return r.ptr;
}

}  // namespace jsondetail

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  // start is where the text not yet copied begins, i where the scan stands. Each escape first
  // appends [start, i); plain bytes and valid multi-byte characters only move i.
  size_t start = 0, i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (isPlain<Plain::Writing>(c)) {
      i += jsondetail::plainPrefix(s.data() + i, s.size() - i);
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    // Each byte that starts no valid, shortest sequence is one U+FFFD.
    Rune r = decodeRune(s, i);
    if (!r.ok) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.value == 0x2028 || r.value == 0x2029) {
      out.append(s.data() + start, i - start);
      out += "\\u202";
      out += kHex[r.value & 0xF];
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void appendJSONDouble(std::string& out, double v) {
  char buf[jsondetail::kDoubleMax];
  out.append(buf, static_cast<size_t>(jsondetail::writeDouble(buf, v) - buf));
}

JSONWriter::JSONWriter(std::string& out) : buf_(&out) {}

JSONWriter::JSONWriter(Sink sink, size_t chunk) : buf_(&own_), sink_(std::move(sink)), chunk_(chunk) {
  // The extra room lets text that crosses the chunk limit usually fit without a reallocation,
  // since the flush comes after the append.
  own_.reserve(chunk + 4096);
}

void JSONWriter::slowString(std::string_view s) {
  if (comma_) buf_->push_back(',');
  appendJSONString(*buf_, s);
}

Status JSONWriter::flush() {
  if (!sink_) return {};
  if (error_) {
    buf_->clear();
    return fail(*error_);
  }
  if (buf_->empty()) return {};
  auto st = sink_(*buf_);
  // Counted before the clear, because bytesWritten() adds the buffer's current size to written_.
  written_ += buf_->size();
  buf_->clear();
  if (!st) {
    error_ = st.error();
    err_ = st.error().message();
    return st;
  }
  return {};
}

}  // namespace base

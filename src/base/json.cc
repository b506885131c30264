#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return n >= 2 && cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (n < 3 || !cont(1) || !cont(2)) return 0;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b == 0xF0 && b1 < 0x90) return 0;
    if (b == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool safeASCII(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c < 0x80;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0, i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (safeASCII(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t n = utf8Len(s, i);
    if (n == 0) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void appendJSONDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // 1e-07 -> 1e-7, as the usual encoders write it.
    char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
    if (e && e + 3 < r.ptr && e[2] == '0') {
      std::memmove(e + 2, e + 3, static_cast<size_t>(r.ptr - (e + 3)));
      --r.ptr;
    }
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

JSONWriter::JSONWriter(std::string& out) : buf_(&out) {}

JSONWriter::JSONWriter(Sink sink, size_t chunk) : buf_(&own_), sink_(std::move(sink)), chunk_(chunk) {
  own_.reserve(chunk + 4096);
}

void JSONWriter::sep() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back())
      first_.back() = 0;
    else
      *buf_ += ',';
  }
}

JSONWriter& JSONWriter::beginObject() {
  sep();
  *buf_ += '{';
  first_.push_back(1);
  return *this;
}
JSONWriter& JSONWriter::endObject() {
  *buf_ += '}';
  first_.pop_back();
  maybeFlush();
  return *this;
}
JSONWriter& JSONWriter::beginArray() {
  sep();
  *buf_ += '[';
  first_.push_back(1);
  return *this;
}
JSONWriter& JSONWriter::endArray() {
  *buf_ += ']';
  first_.pop_back();
  maybeFlush();
  return *this;
}
JSONWriter& JSONWriter::key(std::string_view k) {
  sep();
  appendJSONString(*buf_, k);
  *buf_ += ':';
  afterKey_ = true;
  return *this;
}
JSONWriter& JSONWriter::string(std::string_view v) {
  sep();
  appendJSONString(*buf_, v);
  maybeFlush();
  return *this;
}
JSONWriter& JSONWriter::int64(int64_t v) {
  sep();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_->append(b, static_cast<size_t>(r.ptr - b));
  return *this;
}
JSONWriter& JSONWriter::uint64(uint64_t v) {
  sep();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_->append(b, static_cast<size_t>(r.ptr - b));
  return *this;
}
JSONWriter& JSONWriter::number(double v) {
  sep();
  appendJSONDouble(*buf_, v);
  return *this;
}
JSONWriter& JSONWriter::boolean(bool v) {
  sep();
  *buf_ += v ? "true" : "false";
  return *this;
}
JSONWriter& JSONWriter::null() {
  sep();
  *buf_ += "null";
  return *this;
}
JSONWriter& JSONWriter::raw(std::string_view json) {
  sep();
  buf_->append(json);
  maybeFlush();
  return *this;
}
JSONWriter& JSONWriter::text(std::string_view t) {
  buf_->append(t);
  maybeFlush();
  return *this;
}

Status JSONWriter::flush() {
  if (!sink_) return {};
  if (error_) {
    buf_->clear();
    return fail(*error_);
  }
  if (buf_->empty()) return {};
  auto st = sink_(*buf_);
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

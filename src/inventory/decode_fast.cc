#include "inventory/decode_fast.h"

#include <cstring>
#include <type_traits>

#include "base/jsonscan.h"
#include "base/time.h"

namespace inventory::decoding {

bool FastParser::element(const RecordType& type, void* rec) {
  ws();
  if (*p_ != ',') return stop();
  ++p_;
  ws();
  if (*p_ != '{') return stop();
  return record(type, rec, 1);
}

// Stops the parse: for more input when it stands at the end.
bool FastParser::stop() {
  needMore_ = p_ >= end_;
  return false;
}

__attribute__((always_inline)) inline void FastParser::ws() {
  // Scan files are compact: mostly there is none.
  if (static_cast<unsigned char>(*p_) > ' ') [[likely]]
    return;
  while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
}

// At "{"; on success at its "}".
bool FastParser::record(const RecordType& type, void* rec, int depth) {
  if (depth > kMaxFastDepth) return false;
  size_t hint = 0;
  ++p_;
  ws();
  if (*p_ == '}') return true;
  for (;;) {
    if (*p_ != '"') return stop();
    std::string_view key;
    if (!string(&key)) return false;
    ++p_;
    ws();
    if (*p_ != ':') return stop();
    ++p_;
    ws();
    const Field* f = type.find(key, hint, folded_);
    if (f) {
      hint = type.indexOf(f) + 1;
      if (!field(rec, *f, depth)) return false;
    } else if (!skip(depth)) {
      return false;
    }
    ++p_;
    ws();
    if (*p_ == ',') {
      ++p_;
      ws();
      continue;
    }
    if (*p_ == '}') return true;
    return stop();
  }
}

// A member value; on success at its last byte.
bool FastParser::field(void* rec, const Field& f, int depth) {
  void* at = f.at(rec);
  if (*p_ == 'n') {
    if (!literal("null")) return false;
    switch (f.kind) {
      case Kind::OptBool:
        as<Kind::OptBool>(at).reset();
        break;
      case Kind::StringList:
        as<Kind::StringList>(at).reset();
        break;
      case Kind::RecordList:
        f.type->reset(at);
        break;
      case Kind::Map:
        return false;
      default:
        break;  // other fields keep their value
    }
    return true;
  }
  switch (f.kind) {
    case Kind::String:
      if (*p_ != '"') return stop();
      return text(as<Kind::String>(at), f.unique);
    case Kind::Int:
      return integer(&as<Kind::Int>(at));
    case Kind::Duration: {
      int64_t v;
      if (!integer(&v)) return false;
      as<Kind::Duration>(at) = base::Duration(v);
      return true;
    }
    case Kind::Bool:
    case Kind::OptBool: {
      bool v;
      if (*p_ == 't') {
        if (!literal("true")) return false;
        v = true;
      } else if (*p_ == 'f') {
        if (!literal("false")) return false;
        v = false;
      } else {
        return stop();
      }
      if (f.kind == Kind::Bool)
        as<Kind::Bool>(at) = v;
      else
        as<Kind::OptBool>(at) = v;
      return true;
    }
    case Kind::Time: {
      if (*p_ != '"') return stop();
      std::string_view s;
      if (!string(&s)) return false;
      if (s.size() > 40) return false;
      auto t = base::parseRFC3339(s);
      if (!t) return false;
      as<Kind::Time>(at) = *t;
      return true;
    }
    case Kind::StringList:
      if (*p_ != '[') return stop();
      return strings(as<Kind::StringList>(at), f.unique);
    case Kind::Object:
      if (*p_ != '{') return stop();
      return record(*f.type, at, depth + 1);
    case Kind::RecordList:
      if (*p_ != '[') return stop();
      return records(*f.type, at, depth + 1);
    case Kind::Map:
      return false;
  }
  return false;
}

// A list of records of the given type. At "["; on success at its "]". A
// null element is a fresh record.
bool FastParser::records(const RecordType& type, void* list, int depth) {
  type.open(list);
  return elements([&] { type.append(list); },
                  [&] { return *p_ == '{' ? record(type, type.append(list), depth + 1) : stop(); });
}

// A list of strings, as records() (a null element is an empty string).
bool FastParser::strings(List<Str>& list, bool unique) {
  list.clear();
  list.markCreated();
  return elements([&] { list.emplace_back(); },
                  [&] { return *p_ == '"' ? text(list.emplace_back(), unique) : stop(); });
}

// A string value into out, kept as the reader keeps texts.
bool FastParser::text(Str& out, bool unique) {
  std::string_view s;
  if (!string(&s)) return false;
  texts_->set(out, s, unique);
  return true;
}

// The elements of a list: at "["; on success at its "]". null() takes a
// null element, value() reads any other.
template <class Null, class Value>
bool FastParser::elements(Null null, Value value) {
  ++p_;
  ws();
  if (*p_ == ']') return true;
  for (;;) {
    ++counted_;
    if (*p_ == 'n') {
      if (!literal("null")) return false;
      null();
    } else if (!value()) {
      return false;
    }
    if (Next n = next(']'); n != More) return n == Closed;
  }
}

// After a value's last byte: past a comma to the next value (More), or
// to the closing bracket (Closed).
FastParser::Next FastParser::next(char close) {
  ++p_;
  ws();
  if (*p_ == ',') {
    ++p_;
    ws();
    return More;
  }
  if (*p_ == close) return Closed;
  stop();
  return Fail;
}

// Any value, kept nowhere; on success at its last byte. Array elements
// count towards the element budget wherever they are.
bool FastParser::skip(int depth) {
  switch (*p_) {
    case '"':
      return string(static_cast<std::string_view*>(nullptr));
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    case '{': {
      if (depth + 1 > kMaxFastDepth) return false;
      ++p_;
      ws();
      if (*p_ == '}') return true;
      for (;;) {
        if (*p_ != '"') return stop();
        if (!string(static_cast<std::string_view*>(nullptr))) return false;
        ++p_;
        ws();
        if (*p_ != ':') return stop();
        ++p_;
        ws();
        if (!skip(depth + 1)) return false;
        if (Next n = next('}'); n != More) return n == Closed;
      }
    }
    case '[': {
      if (depth + 1 > kMaxFastDepth) return false;
      ++p_;
      ws();
      if (*p_ == ']') return true;
      for (;;) {
        ++counted_;
        if (!skip(depth + 1)) return false;
        if (Next n = next(']'); n != More) return n == Closed;
      }
    }
    default: {
      int64_t v;
      return integer(&v);
    }
  }
}

// true, false, null; on success at its last byte.
bool FastParser::literal(std::string_view word) {
  size_t left = static_cast<size_t>(end_ - p_);
  size_t n = word.size() < left ? word.size() : left;
  if (std::memcmp(p_, word.data(), n) != 0) return false;
  if (n < word.size()) {
    p_ = end_;
    return stop();
  }
  p_ += word.size() - 1;
  return true;
}

// A plain integer of up to 18 digits (so that it fits in 64 bits); on
// success at its last digit. Fractions, exponents and longer numbers are
// left to the streaming reader.
bool FastParser::integer(int64_t* out) {
  const char* q = p_;
  bool neg = *q == '-';
  if (neg) ++q;
  if (*q < '0' || *q > '9') {
    p_ = q;
    return stop();
  }
  uint64_t v = 0;
  const char* digits = q;
  if (*q == '0') {
    ++q;
  } else {
    while (*q >= '0' && *q <= '9') v = v * 10 + static_cast<uint64_t>(*q++ - '0');
    if (q - digits > 18) return false;
  }
  if (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9')) return false;
  // Digits that run into the end may go on beyond it.
  if (q >= end_) {
    p_ = q;
    return stop();
  }
  *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  p_ = q - 1;
  return true;
}

// At the opening quote; on success at the closing one. out is a
// std::string_view (it views the text, in the input when it has no escape,
// else in scratch space) or null (validated only).
template <class Out>
bool FastParser::string(Out* out) {
  const char* start = ++p_;
  const char* q = start;
  bool escaped = false;
  scratch_.clear();
  for (;;) {
    // The NUL at end_ stops the scan; the padding after it may be read.
    q = base::plainEnd<base::Plain::Reading>(q, end_ + kFastPadding);
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c == '\\') {
      if (!escaped) {
        escaped = true;
        scratch_.assign(start, q);
      } else {
        scratch_.append(start, q);
      }
      if (!escape(q)) return false;
      start = q;
      continue;
    }
    if (c < 0x20) {
      p_ = q;
      return stop();
    }
    const char* after = utf8(q);
    if (!after) return false;
    q = after;
  }
  p_ = q;
  if (escaped) scratch_.append(start, q);
  static_assert(std::is_same_v<Out, std::string_view>);
  if (out) *out = escaped ? std::string_view(scratch_) : std::string_view(start, static_cast<size_t>(q - start));
  return true;
}

// At a backslash: appends the character to scratch and moves past it.
bool FastParser::escape(const char*& q) {
  char c = q[1];
  const char* d = nullptr;
  switch (c) {
    case '"':
      d = "\"";
      break;
    case '\\':
      d = "\\";
      break;
    case '/':
      d = "/";
      break;
    case 'b':
      d = "\b";
      break;
    case 'f':
      d = "\f";
      break;
    case 'n':
      d = "\n";
      break;
    case 'r':
      d = "\r";
      break;
    case 't':
      d = "\t";
      break;
    case 'u':
      break;
    default:
      p_ = q + 1;
      return stop();
  }
  if (d) {
    scratch_ += *d;
    q += 2;
    return true;
  }
  unsigned u = 0;
  for (int i = 2; i < 6; ++i) {
    char h = q[i];
    unsigned x;
    if (h >= '0' && h <= '9')
      x = static_cast<unsigned>(h - '0');
    else if (h >= 'a' && h <= 'f')
      x = static_cast<unsigned>(h - 'a' + 10);
    else if (h >= 'A' && h <= 'F')
      x = static_cast<unsigned>(h - 'A' + 10);
    else {
      p_ = q + i;
      return stop();
    }
    u = u << 4 | x;
  }
  // Surrogates, paired or not, are the streaming reader's.
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  if (u < 0x80) {
    scratch_ += static_cast<char>(u);
  } else if (u < 0x800) {
    scratch_ += static_cast<char>(0xC0 | (u >> 6));
    scratch_ += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    scratch_ += static_cast<char>(0xE0 | (u >> 12));
    scratch_ += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    scratch_ += static_cast<char>(0x80 | (u & 0x3F));
  }
  q += 6;
  return true;
}

// At a byte of 0x80 or above: past the character when it is well-formed
// UTF-8 (the forms the streaming reader accepts), else null.
const char* FastParser::utf8(const char* q) {
  auto b = [&](int i) { return static_cast<unsigned char>(q[i]); };
  auto tail = [&](int i) { return (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  int n;
  bool ok;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    ok = tail(1);
  } else if (c == 0xE0) {
    n = 3;
    ok = b(1) >= 0xA0 && b(1) <= 0xBF && tail(2);
  } else if (c == 0xED) {
    n = 3;
    ok = b(1) >= 0x80 && b(1) <= 0x9F && tail(2);
  } else if (c >= 0xE1 && c <= 0xEF) {
    n = 3;
    ok = tail(1) && tail(2);
  } else if (c == 0xF0) {
    n = 4;
    ok = b(1) >= 0x90 && b(1) <= 0xBF && tail(2) && tail(3);
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
    ok = tail(1) && tail(2) && tail(3);
  } else if (c == 0xF4) {
    n = 4;
    ok = b(1) >= 0x80 && b(1) <= 0x8F && tail(2) && tail(3);
  } else {
    return nullptr;
  }
  // A character cut by the end may be whole beyond it.
  if (q + n > end_) {
    p_ = end_;
    stop();
    return nullptr;
  }
  return ok ? q + n : nullptr;
}

}  // namespace inventory::decoding

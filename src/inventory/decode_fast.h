// The scan-file reader's fast path: one element of a top-level list, read
// straight from the bytes in memory into its record. It accepts only what
// the streaming reader accepts, and reads it to the same record; anything
// else it leaves alone ("bail"), and the streaming reader reads that
// element again from its first byte, so that every error is worded by the
// streaming reader alone. Internal to decode.cc.
//
// Left to the streaming reader: numbers other than plain integers of up to
// 18 digits, escaped surrogates, maps, nesting deeper than kMaxFastDepth,
// and everything that is not valid.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/time.h"
#include "inventory/decode_table.h"

namespace inventory::decoding {

// Folds a member name for comparison with the (ASCII) keys: ASCII letters to
// lower case, and the two non-ASCII letters whose simple case folding reaches
// an ASCII letter (U+212A KELVIN SIGN to k, U+017F LONG S to s). Any other
// non-ASCII character cannot match a key; it is kept as it is.
inline void foldKey(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x84 &&
               static_cast<unsigned char>(in[i + 2]) == 0xAA) {
      out += 'k';
      i += 2;
    } else if (c == 0xC5 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0xBF) {
      out += 's';
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Keys are a few bytes long: compared in place, without a call to memcmp.
inline bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The field a member name names: the one expected next (hint) first, then
// the ones after it (members left out when empty make the next one come
// early), then any by its folded key. folded is scratch space.
template <class R>
const Field<R>* lookup(const Table<R>& d, std::string_view key, size_t hint, std::string& folded) {
  if (hint < d.fields.size() && sameKey(d.fields[hint].key, key)) return &d.fields[hint];
  for (size_t i = hint + 1; i < d.fields.size(); ++i)
    if (sameKey(d.fields[i].key, key)) return &d.fields[i];
  foldKey(key, folded);
  for (const Field<R>& f : d.fields)
    if (f.folded == folded) return &f;
  return nullptr;
}

template <class T, class L>
struct InList : std::false_type {};
template <class T, class... Rs>
struct InList<T, TypeList<Rs...>> : std::bool_constant<(std::is_same_v<T, Rs> || ...)> {};
// T is one of the scan file's record types.
template <class T>
constexpr bool isRecord = InList<T, Records>::value;

// Reads [p, end) where *end is a NUL byte and at least kFastPadding bytes
// after end may be read. Every raw NUL is invalid JSON, so the parse stops
// at the end without counting bytes: a NUL at end means the element goes on
// beyond what is in memory (needMore()), any other stop is a bail.
class FastParser {
 public:
  static constexpr size_t kFastPadding = 16;
  static constexpr int kMaxFastDepth = 64;

  FastParser(const char* p, const char* end) : p_(p), end_(end) {}

  // At optional whitespace, one comma, optional whitespace and the "{" of
  // an element: reads the element into rec. On success pos() is its "}".
  template <class R>
  bool element(R& rec) {
    ws();
    if (*p_ != ',') return stop();
    ++p_;
    ws();
    if (*p_ != '{') return stop();
    return record(rec, 1);
  }

  const char* pos() const { return p_; }
  bool needMore() const { return needMore_; }
  // Array elements inside the element, for the element budget.
  int64_t counted() const { return counted_; }

 private:
  // Stops the parse: for more input when it stands at the end.
  bool stop() {
    needMore_ = p_ >= end_;
    return false;
  }

  __attribute__((always_inline)) void ws() {
    // Scan files are compact: mostly there is none.
    if (static_cast<unsigned char>(*p_) > ' ') [[likely]]
      return;
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
  }

  // At "{"; on success at its "}".
  template <class R>
  bool record(R& rec, int depth) {
    if (depth > kMaxFastDepth) return false;
    const Table<R>& table = tableOf<R>();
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
      const Field<R>* f = lookup(table, key, hint, folded_);
      if (f) {
        hint = static_cast<size_t>(f - table.fields.data()) + 1;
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
  template <class R>
  bool field(R& rec, const Field<R>& f, int depth) {
    if (*p_ == 'n') {
      if (!literal("null")) return false;
      switch (f.kind) {
        case Kind::OptBool: (rec.*std::get<std::optional<bool> R::*>(f.member)).reset(); break;
        case Kind::StringList: (rec.*std::get<List<std::string> R::*>(f.member)).reset(); break;
        case Kind::RecordList:
          std::visit(
              [&](auto m) {
                if constexpr (IsRecordList<std::remove_reference_t<decltype(rec.*m)>>::value) (rec.*m).reset();
              },
              f.member);
          break;
        case Kind::Map: return false;
        default: break;  // other fields keep their value
      }
      return true;
    }
    switch (f.kind) {
      case Kind::String:
        if (*p_ != '"') return stop();
        return string(&(rec.*std::get<std::string R::*>(f.member)));
      case Kind::Int:
        return integer(&(rec.*std::get<int64_t R::*>(f.member)));
      case Kind::Duration: {
        int64_t v;
        if (!integer(&v)) return false;
        rec.*std::get<base::Duration R::*>(f.member) = base::Duration(v);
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
          rec.*std::get<bool R::*>(f.member) = v;
        else
          rec.*std::get<std::optional<bool> R::*>(f.member) = v;
        return true;
      }
      case Kind::Time: {
        if (*p_ != '"') return stop();
        std::string_view s;
        if (!string(&s)) return false;
        if (s.size() > 40) return false;
        auto t = base::parseRFC3339(s);
        if (!t) return false;
        rec.*std::get<base::Time R::*>(f.member) = *t;
        return true;
      }
      case Kind::StringList:
        if (*p_ != '[') return stop();
        return elements(rec.*std::get<List<std::string> R::*>(f.member), depth);
      case Kind::Object:
        if (*p_ != '{') return stop();
        return std::visit(
            [&](auto m) {
              using T = std::remove_reference_t<decltype(rec.*m)>;
              if constexpr (isRecord<T>)
                return record(rec.*m, depth + 1);
              else
                return false;
            },
            f.member);
      case Kind::RecordList:
        if (*p_ != '[') return stop();
        return std::visit(
            [&](auto m) {
              using T = std::remove_reference_t<decltype(rec.*m)>;
              if constexpr (IsRecordList<T>::value)
                return elements(rec.*m, depth + 1);
              else
                return false;
            },
            f.member);
      case Kind::Map:
        return false;
    }
    return false;
  }

  // A list of records or of strings. At "["; on success at its "]". A null
  // element is a fresh record or an empty string.
  template <class T>
  bool elements(List<T>& list, int depth) {
    list.clear();
    list.markCreated();
    ++p_;
    ws();
    if (*p_ == ']') return true;
    for (;;) {
      ++counted_;
      if (*p_ == 'n') {
        if (!literal("null")) return false;
        list.emplace_back();
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (*p_ != '"') return stop();
        if (!string(&list.emplace_back())) return false;
      } else {
        if (*p_ != '{') return stop();
        if (!record(list.emplace_back(), depth + 1)) return false;
      }
      if (Next n = next(']'); n != More) return n == Closed;
    }
  }

  enum Next : uint8_t { Fail, More, Closed };
  // After a value's last byte: past a comma to the next value (More), or
  // to the closing bracket (Closed).
  Next next(char close) {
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
  bool skip(int depth) {
    switch (*p_) {
      case '"': return string(static_cast<std::string_view*>(nullptr));
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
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
  bool literal(std::string_view word) {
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
  bool integer(int64_t* out) {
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
  // std::string (the text is assigned to it), a std::string_view (it views
  // the text, in the input when it has no escape, else in scratch space) or
  // null (validated only).
  template <class Out>
  bool string(Out* out) {
    const char* start = ++p_;
    const char* q = start;
    bool escaped = false;
    scratch_.clear();
    for (;;) {
      q = plainRun(q);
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
    if constexpr (std::is_same_v<Out, std::string>) {
      if (escaped)
        out->assign(scratch_);
      else
        out->assign(start, q);
    } else if constexpr (std::is_same_v<Out, std::string_view>) {
      if (out) *out = escaped ? std::string_view(scratch_) : std::string_view(start, static_cast<size_t>(q - start));
    }
    return true;
  }

  // The end of the plain ASCII run from q: the first quote, backslash,
  // control character or byte of 0x80 and above.
  static const char* plainRun(const char* q) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;;) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      // A signed compare below 0x20 finds the control characters and every
      // byte of 0x80 and above.
      __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, low),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (int m = _mm_movemask_epi8(stop)) return q + __builtin_ctz(static_cast<unsigned>(m));
      q += 16;
    }
#else
    for (;;) {
      auto c = static_cast<unsigned char>(*q);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return q;
      ++q;
    }
#endif
  }

  // At a backslash: appends the character to scratch and moves past it.
  bool escape(const char*& q) {
    char c = q[1];
    const char* d = nullptr;
    switch (c) {
      case '"': d = "\""; break;
      case '\\': d = "\\"; break;
      case '/': d = "/"; break;
      case 'b': d = "\b"; break;
      case 'f': d = "\f"; break;
      case 'n': d = "\n"; break;
      case 'r': d = "\r"; break;
      case 't': d = "\t"; break;
      case 'u': break;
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
  const char* utf8(const char* q) {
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

  const char* p_;
  const char* end_;
  bool needMore_ = false;
  int64_t counted_ = 0;
  std::string scratch_;
  std::string folded_;
};

}  // namespace inventory::decoding

/*
 * Small helpers for quoting, trimming, comparing, splitting and cutting text, with no state kept
 * between calls. Those that look at UTF-8 walk the text with decodeRune, while the case helpers
 * work on single bytes. Functions that return a string_view point into the caller's text, which
 * must outlive the result.
 */
#include "base/strings.h"

#include <cstdio>

#include "base/unicode.h"

namespace base {

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    uint32_t cp = r.value;
    size_t n = r.size;
    // An invalid byte is shown by its value, such as \xff, and only that byte is skipped, so
    // decoding resumes at the very next one.
    if (!r.ok) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\x%02x", cp);
          out += buf;
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
          std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          out += buf;
        } else {
          out.append(s.data() + i, n);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes of 0x80 and above are left alone, so multi-byte UTF-8 characters pass through unchanged.
std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so texts of different sizes cannot match, and the loop
  // can index both with one i.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// substr stops at the end of s, so a prefix longer than s compares unequal instead of reading past
// it.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The size test must come first: without it the unsigned subtraction would wrap and substr would
  // throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Gives one piece more than there are separators, empty ones included: "a,,b" yields "a", "", "b",
// and an empty text yields one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!r.ok) return false;
    i += r.size;
  }
  return true;
}

std::string_view cutUTF8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  s = s.substr(0, max);
  // Drop trailing bytes that do not form a complete, valid sequence.
  size_t good = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.size;
    // good is the end of the last valid character. Cutting "aé" (three bytes) to 2 leaves 'a' and
    // half of the é; good stays at 1 and the result is "a".
    if (r.ok) good = i;
  }
  // Invalid bytes inside the text are kept as they were; only the tail is trimmed.
  return s.substr(0, good);
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n);
  out += ' ';
  // Only exactly 1 is singular, so 0 and -1 take the plural; without a given plural form, an 's'
  // is added to the singular.
  if (n == 1) {
    out += one;
  } else if (!many.empty()) {
    out += many;
  } else {
    out += one;
    out += 's';
  }
  return out;
}

}  // namespace base

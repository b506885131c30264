/*
 * Decodes and encodes UTF-8 one code point at a time, and builds counting, cutting and trimming on
 * decodeRune. Counting and cutting step by the size it reports, which is 1 even for an invalid
 * byte, so their loops advance and both split a text the same way. Trimming stops at an invalid
 * byte instead of removing it.
 */
#include "base/unicode.h"

namespace base {

Rune decodeRune(std::string_view s, size_t pos) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const Rune bad{kReplacementChar, 1, false};
  unsigned char b = byte(0);
  if (b < 0x80) return {b, 1, true};
  size_t need;
  char32_t cp, min;
  // C0 and C1 could only start overlong two-byte forms, and F5 and up only values past U+10FFFF,
  // so they fall through to bad.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2, cp = b & 0x1Fu, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3, cp = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4, cp = b & 0x07u, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() - pos < need) return bad;
  for (size_t k = 1; k < need; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return bad;
    cp = cp << 6 | (byte(k) & 0x3Fu);
  }
  // The lead byte does not rule out every bad form: E0 80 80 decodes to 0, below the minimum
  // 0x800, and ED A0 80 to the surrogate U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, need, true};
}

namespace {

// The size of the sequence at s[i], ASCII without a call.
size_t runeSize(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeRune(s, i).size;
}

}  // namespace

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += runeSize(s, i);
  return n;
}

size_t runePrefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t taken = 0; i < s.size() && taken < n; ++taken) i += runeSize(s, i);
  return i;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isUnicodeSpace(char32_t r) {
  if (r <= 0xFF) return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = decodeRune(s, 0);
    if (!r.ok || !isUnicodeSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Rune r = decodeRune(s, start);
    // The sequence must end exactly where s ends. For E3 80 80 80 the scan goes back to E3, which
    // takes three bytes and leaves a stray one, so trimming stops.
    if (!r.ok || start + r.size != s.size() || !isUnicodeSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

}  // namespace base

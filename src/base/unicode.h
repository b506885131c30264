// Code-point level helpers for text checks that look past ASCII: decoding
// one UTF-8 sequence at a time and the white-space class used wherever the
// product trims or tests for blanks in user-visible text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacementChar when !ok
  size_t size;     // bytes taken: 1 for an invalid byte
  bool ok;         // false for bytes that are not a valid, shortest UTF-8 sequence
};

// Decodes the sequence starting at s[pos] (pos < s.size()). Surrogates,
// overlong forms and values past U+10FFFF are invalid.
Rune decodeRune(std::string_view s, size_t pos);

// The number of sequences decodeRune reads s as (an invalid byte counts as
// one).
size_t runeCount(std::string_view s);

// The length in bytes of the first n of those sequences (all of s when it
// has fewer).
size_t runePrefix(std::string_view s, size_t n);

// Appends r encoded as UTF-8 (r must be a valid scalar value).
void appendRune(std::string& out, char32_t r);

// Unicode White_Space: TAB, LF, VT, FF, CR, space, U+0085, U+00A0 and the
// space separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool isUnicodeSpace(char32_t r);

// s without Unicode white space at either end.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace base

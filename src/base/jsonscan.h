// The scan for the plain run of a JSON string, sixteen bytes at a time:
// the bytes a reader or the writer can copy in bulk, up to the first one
// that needs a look of its own. The scan-file reader (both of its parsers)
// and the JSON writer share it.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

enum class Plain {
  // Inside a string being read: all but '"', '\\', control characters and
  // every byte of 0x80 and above (whose UTF-8 is checked one character at a
  // time).
  Reading,
  // What the writer copies unchanged: the same, less '<', '>' and '&',
  // which it escapes.
  Writing,
};

template <Plain P>
constexpr bool isPlain(unsigned char c) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  if constexpr (P == Plain::Writing) return c != '<' && c != '>' && c != '&';
  return true;
}

// The first byte of [p, end) that is not plain, or end.
template <Plain P>
[[gnu::always_inline]] inline const char* plainEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare below 0x20 finds the control characters and every
    // byte of 0x80 and above at once.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, backslash));
    if constexpr (P == Plain::Writing) {
      // Setting one bit folds '"' into '&' (0x22, 0x26) and '<' into '>'
      // (0x3C, 0x3E).
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8('&')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
    } else {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    }
    if (int m = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p < end && isPlain<P>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace base

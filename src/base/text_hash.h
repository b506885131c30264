// A fast hash of a short text, for the tables that keep repeated texts
// once (a scan's names, a view's cell texts): a multiply-and-fold over eight
// bytes at a time (short texts: one or two overlapping loads), enough to
// spread names that differ in a digit. Not for hostile keys on its own: the
// tables that use it bound their probe work otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

inline uint64_t hashText(std::string_view s) {
  constexpr uint64_t k = 0x9e3779b97f4a7c15ULL;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = n * k;
  auto load = [](const char* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  auto mix = [&](uint64_t v) {
    __uint128_t m = static_cast<__uint128_t>(h ^ v) * (k | 1);
    h = static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
  };
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) mix(load(p));
    mix(load(p + n - 8));
  } else {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    mix(v);
  }
  return h;
}

}  // namespace base

#include "inventory/str.h"

#include <ostream>

namespace inventory {

namespace {

// [length][bytes][NUL] at p; the bytes' address.
char* place(char* p, std::string_view s) {
  auto n = static_cast<uint32_t>(s.size());
  std::memcpy(p, &n, 4);
  std::memcpy(p + 4, s.data(), s.size());
  p[4 + s.size()] = '\0';
  return p + 4;
}

}  // namespace

void Str::own(std::string_view s) {
  if (s.empty()) {
    p_ = 0;
    return;
  }
  // Texts of a scan file are at most 16 MiB; a length that does not fit in
  // four bytes never reaches a record.
  auto* block = static_cast<char*>(::operator new(s.size() + 5));
  p_ = reinterpret_cast<uintptr_t>(place(block, s)) | kOwned;
}

Str Str::inArena(base::Arena& arena, std::string_view s) {
  Str out;
  if (s.empty()) return out;
  out.p_ = reinterpret_cast<uintptr_t>(place(static_cast<char*>(arena.allocate(s.size() + 5, 4)), s));
  return out;
}

Str& Str::assign(std::string_view s) {
  // s may lie in this text's own bytes.
  Str next(s);
  release();
  p_ = std::exchange(next.p_, 0);
  return *this;
}

Str& Str::operator+=(std::string_view s) {
  std::string joined;
  joined.reserve(size() + s.size());
  joined.append(view()).append(s);
  return assign(joined);
}

std::string operator+(const Str& a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  return out.append(a.view()).append(b);
}
std::string operator+(const Str& a, const char* b) { return a + std::string_view(b); }
std::string operator+(const Str& a, const std::string& b) { return a + std::string_view(b); }
std::string operator+(const Str& a, const Str& b) { return a + b.view(); }
std::string operator+(const Str& a, char b) { return a + std::string_view(&b, 1); }
std::string operator+(std::string a, const Str& b) { return std::move(a.append(b.view())); }
std::string operator+(const char* a, const Str& b) { return std::string(a) + b; }
std::string operator+(char a, const Str& b) { return std::string(1, a) + b; }

std::ostream& operator<<(std::ostream& os, const Str& s) { return os << s.view(); }

}  // namespace inventory

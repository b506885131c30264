// Str: the text of an inventory field, in eight bytes.
//
// A scan holds millions of short texts, most of them repeated (host,
// cluster, datastore and guest OS names, states): a std::string costs 32
// bytes for each plus a heap block for anything longer than 15 bytes. A Str
// is one pointer to the text's bytes, which have their length (four bytes)
// right before them and a NUL after them. The bytes are either its own (a
// heap block it frees) or placed in the arena of the inventory that holds
// the record (the scan-file reader puts every text there, each repeated one
// once), which the inventory frees as a whole.
//
// Reading is as with std::string: it converts to std::string_view and to
// std::string (a copy), compares with texts of any kind, concatenates into
// a std::string, and has size(), empty(), data(), c_str(), find(),
// substr() and the like. What differs: a function overloaded for both
// std::string and std::string_view needs one named (s.view() or s.str());
// a Str is made from a std::string_view only explicitly (Str(sv)), though
// assigning one works; and it is not a std::string for templates that
// deduce one.
// Writing: assigning any text makes the Str own a copy. Copying a Str
// copies its text (into a block of its own), as a std::string would, so a
// record copied out of an inventory stays valid without it. Moving takes
// the bytes over as they are: a record moved out of an inventory still
// points into its arena.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "base/arena.h"

namespace inventory {

class Str {
 public:
  static constexpr size_t npos = std::string_view::npos;

  Str() noexcept = default;
  explicit Str(std::string_view s) { own(s); }
  Str(const std::string& s) { own(s); }
  Str(const char* s) { own(s ? std::string_view(s) : std::string_view()); }
  Str(const Str& o) { own(o.view()); }
  Str(Str&& o) noexcept : p_(std::exchange(o.p_, 0)) {}
  Str& operator=(const Str& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, 0);
    }
    return *this;
  }
  Str& operator=(std::string_view s) { return assign(s); }
  Str& operator=(const std::string& s) { return assign(s); }
  Str& operator=(const char* s) { return assign(s ? std::string_view(s) : std::string_view()); }
  ~Str() { release(); }

  // A text placed in the arena: valid as long as the arena is. Its bytes
  // are 4-aligned after their length.
  static Str inArena(base::Arena& arena, std::string_view s);
  // Another handle to the same bytes when s's are in an arena (interned
  // texts share them); a copy of its own otherwise.
  static Str shared(const Str& s) {
    if (s.p_ & kOwned) return Str(s);
    Str out;
    out.p_ = s.p_;
    return out;
  }
  // Whether the text's bytes are in an arena rather than its own.
  bool inArena() const { return p_ && !(p_ & kOwned); }

  Str& assign(std::string_view s);
  void clear() noexcept {
    release();
    p_ = 0;
  }
  Str& operator+=(std::string_view s);
  Str& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // ---- reading, as with std::string --------------------------------------
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
  operator std::string() const { return str(); }                 // NOLINT: implicit on purpose
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return p_ ? bytes() : ""; }
  const char* c_str() const noexcept { return data(); }
  size_t size() const noexcept {
    if (!p_) return 0;
    uint32_t n;
    std::memcpy(&n, bytes() - 4, 4);
    return n;
  }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return p_ == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }

  std::string substr(size_t pos = 0, size_t n = npos) const { return std::string(view().substr(pos, n)); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
  size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  size_t find_first_of(std::string_view s, size_t pos = 0) const noexcept { return view().find_first_of(s, pos); }
  size_t find_last_of(std::string_view s, size_t pos = npos) const noexcept { return view().find_last_of(s, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  friend bool operator==(const Str& a, const Str& b) noexcept { return a.p_ == b.p_ || a.view() == b.view(); }
  friend bool operator==(const Str& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Str& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const Str& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Str& a, const Str& b) noexcept { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Str& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const Str& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Str& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  // Set in p_ when the bytes are a heap block of this Str's (which starts
  // four bytes before them); an arena's bytes are 4-aligned, so the bit is
  // free.
  static constexpr uintptr_t kOwned = 1;

  const char* bytes() const noexcept { return reinterpret_cast<const char*>(p_ & ~kOwned); }
  void own(std::string_view s);
  void release() noexcept {
    if (p_ & kOwned) ::operator delete(const_cast<char*>(bytes() - 4));
  }

  uintptr_t p_ = 0;  // 0: the empty text
};

// Concatenation gives a std::string, as it would with std::string fields.
std::string operator+(const Str& a, std::string_view b);
std::string operator+(const Str& a, const char* b);
std::string operator+(const Str& a, const std::string& b);
std::string operator+(const Str& a, const Str& b);
std::string operator+(const Str& a, char b);
std::string operator+(std::string a, const Str& b);
std::string operator+(const char* a, const Str& b);
std::string operator+(char a, const Str& b);

std::ostream& operator<<(std::ostream& os, const Str& s);

}  // namespace inventory

template <>
struct std::hash<inventory::Str> {
  size_t operator()(const inventory::Str& s) const noexcept { return std::hash<std::string_view>()(s.view()); }
};

// NameMap: the hash table from names to values that the report's lookup
// tables are made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace report {

// A hash table from names to values for the index's tables: open addressing
// over one array of slots, each holding a name's hash and a pointer to its
// entry. The names are views of strings that outlive the table (the
// inventory's). A lookup reads one slot and, when the hashes match, the
// entry and the name's bytes, where the standard node-based map first walks
// from a bucket through a chain of nodes; over an estate's tens of thousands
// of hosts and datastores each of those steps is a cache miss. Entries never
// move, so a reference into the table stays valid while it grows.
template <class V>
class NameMap {
 public:
  using key_type = std::string_view;
  using mapped_type = V;
  using value_type = std::pair<const std::string_view, V>;
  using const_iterator = const value_type*;
  using iterator = value_type*;

  NameMap() = default;
  // Moving keeps the entries where they are; a copy's slots would point
  // into the original.
  NameMap(NameMap&&) = default;
  NameMap& operator=(NameMap&&) = default;
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;

  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(n * 2);
  }
  size_t size() const { return entries_.size(); }

  // The entry of key, added with a value-initialised V when absent.
  std::pair<iterator, bool> try_emplace(std::string_view key) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    size_t h = std::hash<std::string_view>()(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.entry) {
        s = Slot{h, &entries_.emplace_back(key, V{})};
        return {s.entry, true};
      }
      if (s.hash == h && s.entry->first == key) return {s.entry, false};
    }
  }
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // The entry of key, or end().
  const_iterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    size_t h = std::hash<std::string_view>()(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.entry) return end();
      if (s.hash == h && s.entry->first == key) return s.entry;
    }
  }
  const_iterator end() const { return nullptr; }
  bool contains(std::string_view key) const { return find(key) != end(); }

 private:
  struct Slot {
    size_t hash = 0;
    value_type* entry = nullptr;  // none: the slot is free
  };

  // At least n slots, a power of two, so that the mask picks a slot.
  void rehash(size_t n) {
    size_t size = 16;
    while (size < n) size *= 2;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    mask_ = size - 1;
    for (const Slot& s : old)
      if (s.entry) {
        size_t i = s.hash & mask_;
        while (slots_[i].entry) i = (i + 1) & mask_;
        slots_[i] = s;
      }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::deque<value_type> entries_;  // in order of insertion; a deque never moves them
};

}  // namespace report

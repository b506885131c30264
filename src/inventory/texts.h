// The scan-file reader's texts: each one placed in the arena of the
// inventory being read, and each text of a field that repeats (a host,
// cluster, datastore, guest OS or port-group name, a state) kept there once,
// however many records name it. Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/text_hash.h"
#include "inventory/str.h"

namespace inventory::decoding {

class Texts {
 public:
  explicit Texts(base::Arena& arena) : arena_(arena), slots_(kFirstSlots), mask_(kFirstSlots - 1) {}
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  // out becomes s: kept once when unique is false (and s is short enough
  // to be worth looking up), else placed as it is.
  void set(Str& out, std::string_view s, bool unique) {
    if (s.empty()) {
      out.clear();
    } else if (unique || s.size() > kMaxKept) {
      out = Str::inArena(arena_, s);
    } else {
      out = kept(s);
    }
  }

  base::Arena& arena() { return arena_; }

 private:
  static constexpr size_t kFirstSlots = 4096;
  // Longer texts (notes, reasons) are rarely the same twice.
  static constexpr size_t kMaxKept = 256;

  struct Slot {
    uint64_t hash = 0;
    Str text;  // empty: the slot is free
  };

  static uint64_t hashOf(std::string_view s) { return base::hashText(s); }

  Str kept(std::string_view s) {
    uint64_t h = hashOf(s);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.text.empty()) {
        slot.hash = h;
        slot.text = Str::inArena(arena_, s);
        Str out = Str::shared(slot.text);
        if (++used_ * 2 > slots_.size()) grow();
        return out;
      }
      if (slot.hash == h && slot.text.view() == s) return Str::shared(slot.text);
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.text.empty()) continue;
      size_t i = s.hash & mask_;
      while (!slots_[i].text.empty()) i = (i + 1) & mask_;
      slots_[i].hash = s.hash;
      slots_[i].text = std::move(s.text);
    }
  }

  base::Arena& arena_;
  std::vector<Slot> slots_;
  size_t mask_;
  size_t used_ = 0;
};

}  // namespace inventory::decoding

// Storage for the cells and cell texts of one view while a report is built.
// A 50,000-VM estate's report has six million cells; as Cell records of 32
// bytes with a text each they were most of what the service held. Here a
// row's cells are one record of a few bytes per cell, and every distinct
// text of the view is kept once:
//
//   row record:  meta[n]   tone, unit and whether there is a number (1 byte each)
//                text[n]   the text's place in the view's pool (4 bytes each)
//                num[k]    the numbers of the cells that have one (8 bytes each)
//                offset[d] the zone offsets of the date cells (4 bytes each)
//
// Records and pooled texts lie in blocks that never move and are freed with
// the store. Cells (report.h) reads a record back as Cell values.
//
// A build makes each view inside a CellStoreScope, which points the calling
// thread's cell makers (Text's constructor, cellsOf) at that view's store:
// a text made in the scope is pooled there at once, so a row's cells refer
// to it without copying it again. Outside a scope (row details on request
// threads, tests, the exports) texts and cells own their memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "report/report.h"

namespace report {

class CellStore {
 public:
  CellStore();
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;
  ~CellStore();

  // ---- texts ----------------------------------------------------------------
  // A text's place in the pool: 10 bits of range, 22 bits of offset in it.
  using Ref = uint32_t;
  static constexpr Ref kNoText = 0xFFFFFFFF;  // the empty text

  // The pooled copy of s (the one already there when s was pooled before).
  Ref pool(std::string_view s);
  // The text at a place of this pool.
  std::string_view text(Ref r) const {
    if (r == kNoText) return {};
    const char* p = ranges_[r >> kRangeBits] + (r & kRangeMask);
    uint32_t n;
    std::memcpy(&n, p, 4);
    return {p + 4, n};
  }
  // Whether t is this pool's text at t.ref() (a text of another store, or
  // of none, is pooled again). Compared by address, without reading there.
  bool holds(const Text& t) const {
    Ref r = t.ref();
    if (r == kNoText || (r >> kRangeBits) >= ranges_.size()) return false;
    return reinterpret_cast<uintptr_t>(ranges_[r >> kRangeBits]) + (r & kRangeMask) + 4 ==
           reinterpret_cast<uintptr_t>(t.data());
  }

  // ---- rows -------------------------------------------------------------------
  // The record of a row of these cells, in this store.
  Cells row(std::span<const Cell> cells);
  template <class... C>
  Cells row(const C&... cells) {
    const Cell* list[] = {&cells...};
    return rowOf(list, sizeof...(C));
  }

  // The build of the view is over: what only the build needed goes.
  void finish();
  // Bytes held (records, pool and what the build still needs).
  size_t bytes() const;

  // The store of the calling thread's scope, or nullptr.
  static CellStore* current();

  // ---- reading records back (Cells) ------------------------------------------
  // A cell's meta byte: its tone and unit (tone x 10 + unit, under 64) and
  // how its number is kept (none, four bytes for a whole number that fits,
  // else eight).
  enum NumKind : uint8_t { NoNum = 0, Int32 = 1, Double = 2 };
  static NumKind numKind(uint8_t m) { return static_cast<NumKind>(m >> 6); }
  static size_t numBytes(uint8_t m) { return static_cast<size_t>(m >> 6) * 4; }
  static bool isDate(uint8_t m) { return (m & 63) % 10 == UnitDate; }
  // Cell i of the n-cell record at rec, num and offset the places of its
  // number and zone offset among the record's, nums the bytes of all its
  // numbers (see Cells::iterator).
  Cell cell(const uint8_t* rec, size_t n, size_t i, size_t num, size_t offset, size_t nums) const;
  // The store with this number (Cells keep the number, not the pointer).
  static const CellStore* withId(uint16_t id);

 private:
  static constexpr int kRangeBits = 22;
  static constexpr Ref kRangeMask = (Ref{1} << kRangeBits) - 1;
  static constexpr size_t kRanges = size_t{1} << (32 - kRangeBits);

  Cells rowOf(const Cell* const* cells, size_t n);
  Ref place(std::string_view s);
  char* newBlock(size_t size);
  void growTable();

  // The pool: blocks that never move, each at the start of one or more
  // ranges of 4 MiB (a block larger than a range, for a text longer than
  // that, takes as many ranges as it spans).
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<const char*> ranges_;  // the memory of each range
  char* at_ = nullptr;               // free room of the last block
  size_t left_ = 0;
  size_t range_ = 0;  // the range of the last block
  size_t nextBlock_ = 16 << 10;
  size_t poolBytes_ = 0;
  // Pooled texts by hash, while the view is built: (hash, place) pairs.
  struct Slot {
    uint32_t hash = 0;
    Ref ref = kNoText;
  };
  std::vector<Slot> table_;
  size_t tableUsed_ = 0;
  // The rows' records.
  base::Arena records_;
  // This store's number while it lives; 0 when every number was taken (its
  // rows then get cells of their own).
  uint16_t id_ = 0;
};

// Sets the calling thread's store for its lifetime (and restores the
// previous one).
class CellStoreScope {
 public:
  explicit CellStoreScope(CellStore* s);
  ~CellStoreScope();
  CellStoreScope(const CellStoreScope&) = delete;
  CellStoreScope& operator=(const CellStoreScope&) = delete;

 private:
  CellStore* prev_;
};

}  // namespace report

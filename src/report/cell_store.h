// Storage for the cells and cell texts of one view while a report is built:
// they are made by the million, and one allocation each (plus as many frees
// when the report goes) was most of a build's time. Texts and cells are
// placed one after the other in large blocks that the report holds and
// frees together.
//
// A build makes each view inside a CellStoreScope, which points the calling
// thread's cell makers (Text's constructor, cellsOf) at that view's store.
// Outside a scope (row details on request threads, tests, the exports)
// texts and cells own their memory.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "report/report.h"

namespace report {

// The cells and texts of one view.
class CellStore {
 public:
  CellStore() = default;
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;
  ~CellStore();

  // Room for n bytes of text.
  char* text(size_t n) {
    if (n > left_) grow(n);
    char* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }
  // Room for n cells in a row, destroyed with the store: the caller
  // constructs all n in place before the next call.
  Cell* cells(size_t n);

  // The store of the calling thread's scope, or nullptr.
  static CellStore* current();

 private:
  struct Block {
    std::unique_ptr<std::byte[]> mem;
    size_t size = 0;
  };
  struct CellBlock {
    Cell* cells = nullptr;
    size_t used = 0, cap = 0;
  };
  void grow(size_t n);

  std::vector<Block> texts_;
  char* at_ = nullptr;
  size_t left_ = 0;
  std::vector<CellBlock> cells_;
  size_t nextText_ = 16 << 10, nextCells_ = 512;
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

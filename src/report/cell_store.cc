#include "report/cell_store.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace report {

namespace {

thread_local CellStore* tlsStore = nullptr;

// Blocks grow with the view up to this size, so that a small view takes
// little and a large one few blocks.
constexpr size_t kMaxTextBlock = 4 << 20;
constexpr size_t kMaxCellBlock = (4 << 20) / sizeof(Cell);
static_assert(alignof(Cell) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain operator new aligns cells");

}  // namespace

CellStore::~CellStore() {
  for (CellBlock& b : cells_) {
    std::destroy_n(b.cells, b.used);
    ::operator delete(static_cast<void*>(b.cells));
  }
}

CellStore* CellStore::current() { return tlsStore; }

void CellStore::grow(size_t n) {
  size_t size = std::max(n, nextText_);
  nextText_ = std::min(nextText_ * 2, kMaxTextBlock);
  texts_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
  at_ = reinterpret_cast<char*>(texts_.back().mem.get());
  left_ = size;
}

Cell* CellStore::cells(size_t n) {
  if (cells_.empty() || cells_.back().cap - cells_.back().used < n) {
    size_t cap = std::max(n, nextCells_);
    nextCells_ = std::min(nextCells_ * 2, kMaxCellBlock);
    auto* mem = static_cast<Cell*>(::operator new(cap * sizeof(Cell)));
    cells_.push_back(CellBlock{mem, 0, cap});
  }
  CellBlock& b = cells_.back();
  Cell* p = b.cells + b.used;
  b.used += n;
  return p;
}

CellStoreScope::CellStoreScope(CellStore* s) : prev_(tlsStore) { tlsStore = s; }
CellStoreScope::~CellStoreScope() { tlsStore = prev_; }

// ---- Text ------------------------------------------------------------------

void Text::assign(std::string_view s) {
  // A cell's text never comes near 4 GiB (scan files are far smaller).
  size_t n = std::min<size_t>(s.size(), UINT32_MAX);
  if (n == 0) return;
  char* p;
  if (CellStore* st = tlsStore) {
    p = st->text(n);
    owned_ = false;
  } else {
    p = new char[n];
    owned_ = true;
  }
  std::memcpy(p, s.data(), n);
  p_ = p;
  n_ = static_cast<uint32_t>(n);
}

std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

}  // namespace report

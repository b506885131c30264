#include "report/cell_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "base/text_hash.h"
#include "base/thread_annotations.h"

namespace report {

namespace {

thread_local CellStore* tlsStore = nullptr;

// Every live store by number, so that a row's cells name theirs in two
// bytes. A report has thirty stores; a service holds a few reports at once.
constexpr size_t kStoreIds = 65536;
std::atomic<const CellStore*> storesById[kStoreIds];
base::Mutex idMu;
std::vector<uint16_t> freeIds GUARDED_BY(idMu);
uint32_t nextId GUARDED_BY(idMu) = 1;

uint16_t takeId(const CellStore* s) {
  base::MutexLock lk(idMu);
  uint16_t id = 0;
  if (!freeIds.empty()) {
    id = freeIds.back();
    freeIds.pop_back();
  } else if (nextId < kStoreIds) {
    id = static_cast<uint16_t>(nextId++);
  }
  if (id) storesById[id].store(s, std::memory_order_release);
  return id;
}

void giveId(uint16_t id) {
  if (!id) return;
  base::MutexLock lk(idMu);
  storesById[id].store(nullptr, std::memory_order_relaxed);
  freeIds.push_back(id);
}

// Pool blocks grow with the view up to this size, so that a small view
// takes little and a large one few blocks.
constexpr size_t kMaxBlock = 4 << 20;
// Texts longer than this are not looked up to be kept once (notes and
// long paths are rarely the same twice).
constexpr size_t kMaxShared = 256;

uint32_t hashOf(std::string_view s) {
  uint64_t h = base::hashText(s);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

CellStore::CellStore() : table_(1024), id_(takeId(this)) {}
CellStore::~CellStore() { giveId(id_); }

CellStore* CellStore::current() { return tlsStore; }

const CellStore* CellStore::withId(uint16_t id) { return storesById[id].load(std::memory_order_acquire); }

void CellStore::finish() {
  table_ = std::vector<Slot>();
  tableUsed_ = 0;
}

size_t CellStore::bytes() const { return poolBytes_ + records_.capacity() + table_.capacity() * sizeof(Slot); }

char* CellStore::newBlock(size_t size) {
  size_t spans = (size + kRangeMask) >> kRangeBits;
  if (ranges_.size() + spans > kRanges) return nullptr;
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  char* mem = blocks_.back().get();
  for (size_t i = 0; i < spans; ++i) ranges_.push_back(mem + (i << kRangeBits));
  poolBytes_ += size;
  return mem;
}

CellStore::Ref CellStore::place(std::string_view s) {
  size_t need = s.size() + 4;
  char* p;
  Ref at;
  if (need > kMaxBlock / 2) {
    // A long text gets a block of its own; the current one stays in use.
    size_t first = ranges_.size();
    p = newBlock(need);
    if (!p) return kNoText;  // four GiB of texts in one view: the rest show none
    at = static_cast<Ref>(first << kRangeBits);
  } else {
    if (need > left_) {
      size_t size = nextBlock_;
      nextBlock_ = std::min(nextBlock_ * 2, kMaxBlock);
      char* mem = newBlock(size);
      if (!mem) return kNoText;
      at_ = mem;
      left_ = size;
      range_ = ranges_.size() - 1;
    }
    p = at_;
    at = static_cast<Ref>(range_ << kRangeBits | static_cast<size_t>(p - ranges_[range_]));
    at_ += need;
    left_ -= need;
  }
  auto n = static_cast<uint32_t>(s.size());
  std::memcpy(p, &n, 4);
  std::memcpy(p + 4, s.data(), s.size());
  return at;
}

void CellStore::growTable() {
  std::vector<Slot> old(table_.size() * 2);
  old.swap(table_);
  size_t mask = table_.size() - 1;
  for (const Slot& s : old) {
    if (s.ref == kNoText) continue;
    size_t i = s.hash & mask;
    while (table_[i].ref != kNoText) i = (i + 1) & mask;
    table_[i] = s;
  }
}

CellStore::Ref CellStore::pool(std::string_view s) {
  if (s.empty()) return kNoText;
  if (s.size() > kMaxShared || table_.empty()) return place(s);
  uint32_t h = hashOf(s);
  size_t mask = table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = table_[i];
    if (slot.ref == kNoText) {
      Ref r = place(s);
      if (r == kNoText) return r;
      slot = Slot{h, r};
      if (++tableUsed_ * 2 > table_.size()) growTable();
      return r;
    }
    if (slot.hash == h && text(slot.ref) == s) return slot.ref;
  }
}

Cells CellStore::row(std::span<const Cell> cells) {
  std::vector<const Cell*> list(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) list[i] = &cells[i];
  return rowOf(list.data(), list.size());
}

Cells CellStore::rowOf(const Cell* const* cells, size_t n) {
  uint8_t metas[256];
  size_t numBytesAll = 0, dates = 0;
  bool compact = id_ != 0 && n <= sizeof metas;
  for (size_t i = 0; compact && i < n; ++i) {
    const Cell& c = *cells[i];
    if (static_cast<uint8_t>(c.tone) > 4 || static_cast<uint8_t>(c.unit) > 9) compact = false;
    NumKind k = NoNum;
    if (c.hasNum) {
      // A whole number that fits in four bytes (not -0) is kept in four.
      bool whole = c.num >= INT32_MIN && c.num <= INT32_MAX &&
                   c.num == static_cast<double>(static_cast<int32_t>(c.num)) && !(c.num == 0 && std::signbit(c.num));
      k = whole ? Int32 : Double;
    }
    uint8_t m = static_cast<uint8_t>(k << 6 | (static_cast<uint8_t>(c.tone) * 10 + static_cast<uint8_t>(c.unit)));
    metas[i] = m;
    numBytesAll += numBytes(m);
    dates += isDate(m);
  }
  if (!compact || numBytesAll / 4 > 255) {
    // Without a number of its own, for a row far wider than any view's, or
    // for a tone or unit the meta byte has no room for, the row keeps cells
    // of its own.
    Cells out = Cells::owned(n);
    for (size_t i = 0; i < n; ++i) out.set(i, *cells[i]);
    return out;
  }
  size_t bytes = n * 5 + numBytesAll + dates * 4;
  auto* rec = static_cast<uint8_t*>(records_.allocate(bytes, 1));
  std::memcpy(rec, metas, n);
  uint8_t* ref = rec + n;
  uint8_t* num = ref + 4 * n;
  uint8_t* off = num + numBytesAll;
  for (size_t i = 0; i < n; ++i) {
    const Cell& c = *cells[i];
    Ref r = holds(c.text) ? c.text.ref() : pool(c.text.view());
    std::memcpy(ref + 4 * i, &r, 4);
    switch (numKind(metas[i])) {
      case Int32: {
        auto v = static_cast<int32_t>(c.num);
        std::memcpy(num, &v, 4);
        num += 4;
        break;
      }
      case Double:
        std::memcpy(num, &c.num, 8);
        num += 8;
        break;
      case NoNum:
        break;
    }
    if (isDate(metas[i])) {
      std::memcpy(off, &c.offset, 4);
      off += 4;
    }
  }
  Cells out;
  out.p_ = rec;
  out.n_ = static_cast<uint32_t>(n);
  out.store_ = id_;
  out.nums_ = static_cast<uint8_t>(numBytesAll / 4);
  out.mode_ = Cells::Compact;
  return out;
}

Cell CellStore::cell(const uint8_t* rec, size_t n, size_t i, size_t num, size_t offset, size_t nums) const {
  uint8_t m = rec[i];
  Ref r = load<Ref>(rec + n + 4 * i);
  Cell c;
  c.text = Text::borrowed(text(r), r);
  c.tone = static_cast<Tone>((m & 63) / 10);
  c.unit = static_cast<Unit>((m & 63) % 10);
  switch (numKind(m)) {
    case Int32:
      c.hasNum = true;
      c.num = load<int32_t>(rec + 5 * n + num);
      break;
    case Double:
      c.hasNum = true;
      c.num = load<double>(rec + 5 * n + num);
      break;
    case NoNum:
      break;
  }
  if (c.unit == UnitDate) c.offset = load<int32_t>(rec + 5 * n + nums + 4 * offset);
  return c;
}

CellStoreScope::CellStoreScope(CellStore* s) : prev_(tlsStore) { tlsStore = s; }
CellStoreScope::~CellStoreScope() { tlsStore = prev_; }

// ---- Text --------------------------------------------------------------------

void Text::assign(std::string_view s) {
  // A cell's text never comes near 2 GiB (scan files are far smaller).
  size_t n = std::min<size_t>(s.size(), kLength);
  if (n == 0) return;
  if (CellStore* st = tlsStore) {
    uint32_t r = st->pool(s.substr(0, n));
    std::string_view pooled = st->text(r);
    p_ = pooled.data();
    n_ = static_cast<uint32_t>(pooled.size());
    ref_ = r;
    return;
  }
  char* p = new char[n];
  std::memcpy(p, s.data(), n);
  p_ = p;
  n_ = static_cast<uint32_t>(n) | kOwned;
}

std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

// ---- Cells -------------------------------------------------------------------

Cells::Cells(std::vector<Cell> own) {
  Cells c = owned(own.size());
  for (size_t i = 0; i < own.size(); ++i) c.set(i, std::move(own[i]));
  take(c);
}

Cells::Cells(std::initializer_list<Cell> own) {
  Cells c = owned(own.size());
  size_t i = 0;
  for (const Cell& x : own) c.set(i++, x);
  take(c);
}

Cells Cells::owned(size_t n) {
  Cells c;
  c.p_ = new Cell[n];
  c.n_ = static_cast<uint32_t>(n);
  c.mode_ = Owned;
  return c;
}

Cells Cells::borrowed(std::span<const Cell> cells) {
  Cells c;
  c.p_ = cells.data();
  c.n_ = static_cast<uint32_t>(cells.size());
  c.mode_ = Borrowed;
  return c;
}

Cells Cells::alias() const {
  if (mode_ == Compact || mode_ == None) return *this;
  return borrowed({cellsP(), n_});
}

const CellStore* Cells::store() const { return CellStore::withId(store_); }

void Cells::set(size_t i, Cell c) {
  if (mode_ == Owned && i < n_) const_cast<Cell*>(cellsP())[i] = std::move(c);
}

void Cells::copyFrom(const Cells& o) {
  if (o.mode_ == Owned) {
    Cells c = owned(o.n_);
    for (size_t i = 0; i < o.n_; ++i) c.set(i, o.cellsP()[i]);
    take(c);
    return;
  }
  store_ = o.store_, p_ = o.p_, n_ = o.n_, nums_ = o.nums_, mode_ = o.mode_;
}

void Cells::drop() {
  if (mode_ == Owned) delete[] cellsP();
  store_ = 0, p_ = nullptr, n_ = 0, nums_ = 0, mode_ = None;
}

Cell Cells::at(size_t i, size_t num, size_t offset) const {
  if (mode_ == Compact) return store()->cell(static_cast<const uint8_t*>(p_), n_, i, num, offset, size_t{nums_} * 4);
  // Cells of their own may go before the value does (a row of a temporary
  // list): the value gets a text of its own, as a copied Cell always had.
  if (mode_ == Owned) return cellsP()[i];
  return cellsP()[i].borrow();
}

void Cells::step(size_t& i, size_t& num, size_t& offset) const {
  if (mode_ == Compact) {
    uint8_t m = static_cast<const uint8_t*>(p_)[i];
    num += CellStore::numBytes(m);
    offset += CellStore::isDate(m);
  }
  ++i;
}

Cell Cells::operator[](size_t i) const {
  size_t num = 0, offset = 0;
  if (mode_ == Compact) {
    const auto* rec = static_cast<const uint8_t*>(p_);
    for (size_t k = 0; k < i; ++k) {
      num += CellStore::numBytes(rec[k]);
      offset += CellStore::isDate(rec[k]);
    }
  }
  return at(i, num, offset);
}

std::vector<Cell> Cells::vec() const {
  std::vector<Cell> out;
  out.reserve(n_);
  for (const Cell& c : *this) out.push_back(Cell{c.text.str(), c.num, c.offset, c.tone, c.unit, c.hasNum});
  return out;
}

}  // namespace report

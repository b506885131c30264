/*
 * Supplies the slow path of the arena's allocation and the page calls for large arrays. When the
 * inline allocate finds too little room, grow adds a block to blocks_, which owns the memory until
 * the arena goes. The page functions share no state with the arena.
 */
#include "base/arena.h"

#include <algorithm>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace base {

namespace {

constexpr size_t kMaxBlock = size_t{4} << 20;

}  // namespace

Arena::~Arena() = default;

void Arena::reserveBlocks(size_t blockSize) { next_ = std::max(next_, std::min(blockSize, kMaxBlock)); }

size_t Arena::used() const {
  if (blocks_.empty()) return 0;
  // The given-up tail of an earlier block counts as used, since only the current block's free room
  // is subtracted.
  return capacity_ - static_cast<size_t>(end_ - at_);
}

void* Arena::grow(size_t n, size_t align) {
  // A large request gets a block of its own, and the current one stays in
  // use; otherwise what is left of the current block is given up.
  if (n + align > next_ / 4) {
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1,
                   Block{std::make_unique_for_overwrite<char[]>(n + align), n + align});
    capacity_ += n + align;
    auto p = reinterpret_cast<uintptr_t>(blocks_[blocks_.size() - (at_ ? 2 : 1)].mem.get());
    return reinterpret_cast<void*>((p + align - 1) & ~static_cast<uintptr_t>(align - 1));
  }
  size_t size = next_;
  next_ = std::min(next_ * 2, kMaxBlock);
  blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
  capacity_ += size;
  at_ = blocks_.back().mem.get();
  end_ = at_ + size;
  // The new block is at least four times n + align, so this call fits and does not come back to
  // grow.
  return allocate(n, align);
}

namespace pages {

size_t size() {
#if defined(__unix__)
  static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
#else
  return 4096;
#endif
}

namespace {
size_t roundUp(size_t n) { return (n + size() - 1) / size() * size(); }
}  // namespace

void* reserve(size_t bytes) {
#if defined(__unix__)
  void* p = mmap(nullptr, roundUp(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#else
  (void)bytes;
  return nullptr;
#endif
}

void release(void* p, size_t size, size_t keep) {
#if defined(__unix__)
  // Rounding keep up spares the page that holds its last byte. With 4096-byte pages, keep 5000 and
  // size 20000 give 8192 and 20480, so three pages go back.
  size_t from = roundUp(keep), to = roundUp(size);
  if (to > from) munmap(static_cast<char*>(p) + from, to - from);
#else
  (void)p, (void)size, (void)keep;
#endif
}

}  // namespace pages

}  // namespace base

// A bump allocator for data made by the hundred thousand and freed all at
// once: the records and strings of one scan, the cells of one report view.
// Memory comes in blocks that grow with what is asked for (64 KiB at first,
// up to 4 MiB each); nothing is freed before the arena goes, and nothing
// placed in it is destroyed by it. Not thread-safe: one writer at a time,
// and any number of readers of what it holds once writing is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // n bytes aligned to align (a power of two, at most 16).
  void* allocate(size_t n, size_t align) {
    auto at = reinterpret_cast<uintptr_t>(at_);
    uintptr_t p = (at + align - 1) & ~static_cast<uintptr_t>(align - 1);
    if (p + n > reinterpret_cast<uintptr_t>(end_)) [[unlikely]]
      return grow(n, align);
    at_ = reinterpret_cast<char*>(p + n);
    return reinterpret_cast<void*>(p);
  }
  template <class T>
  T* allocate(size_t n) {
    static_assert(alignof(T) <= 16);
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }

  // Blocks are at least this large from now on (for an estimate of what
  // will be asked for: fewer and larger blocks).
  void reserveBlocks(size_t blockSize);

  // Bytes held in blocks, used or not.
  size_t capacity() const { return capacity_; }
  // Bytes handed out (alignment padding included) .
  size_t used() const;

 private:
  void* grow(size_t n, size_t align);

  struct Block {
    std::unique_ptr<char[]> mem;
    size_t size;
  };
  std::vector<Block> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  size_t next_ = size_t{64} << 10;
  size_t capacity_ = 0;
};

// Address space for a large array that is filled from the front: reserved
// whole, given pages only as they are first written, so that an array
// whose final size is not known ahead needs neither an estimate nor copies
// as it grows. Where the system cannot do this, reserve gives nullptr.
namespace pages {
// Page-aligned room of at least bytes, or nullptr.
void* reserve(size_t bytes);
// Gives back [p + keep, p + size) of room from reserve (both rounded up to
// whole pages); keep may be 0 (all of it).
void release(void* p, size_t size, size_t keep = 0);
// The page size, to round by.
size_t size();
}  // namespace pages

}  // namespace base

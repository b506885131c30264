// The in-memory log: the most recent records, each with a sequence number,
// so that the browser client can show the log of a program started without a
// terminal. A Handler in front of the text handler stores every record,
// whatever its level, and passes it on when the next handler wants it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace logbuf {

constexpr size_t kCapacity = 5000;
// Longest message, attribute value and attribute line kept, in bytes.
constexpr size_t kMaxText = 2000;

struct Entry {
  uint64_t seq = 0;
  base::Time time;
  std::string level;
  std::string msg;
  std::string attrs;
};

struct Page {
  std::vector<Entry> entries;
  uint64_t last = 0;  // the number to ask after next time
};

class Buffer {
 public:
  // The first entry gets sequence number first.
  explicit Buffer(uint64_t first = 1) : next_(first) {}

  // The entries numbered above after, oldest first, at most max of them.
  Page Since(uint64_t after, size_t max) const;

  // Stores one entry, numbering it (seq is ignored and set here).
  void add(Entry e);

 private:
  mutable base::Mutex mu_;
  std::vector<Entry> ring_ GUARDED_BY(mu_);
  size_t head_ GUARDED_BY(mu_) = 0;  // oldest entry once the ring is full
  uint64_t next_ GUARDED_BY(mu_);
};

// Writes an entry in its API form: seq, time, level, msg, attrs.
void appendJSON(std::string& out, const Entry& e);

// Cuts text longer than kMaxText bytes at a character boundary and marks the cut with "…".
std::string cut(std::string_view s);

// The attribute line of a record, as stored in the ring.
std::string formatAttrs(const std::vector<base::Attr>& attrs);

class Handler : public base::Handler {
 public:
  Handler(std::shared_ptr<Buffer> buf, std::shared_ptr<base::Handler> next)
      : buf_(std::move(buf)), next_(std::move(next)) {}
  bool enabled(int) const override { return true; }
  void handle(const base::Record& r) override;

 private:
  std::shared_ptr<Buffer> buf_;
  std::shared_ptr<base::Handler> next_;
};

}  // namespace logbuf

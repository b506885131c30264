/*
 * Gathers small writes in memory and passes them on in larger blocks; callers must end with flush,
 * because destroying the writer drops whatever is still buffered.
 */
#include "export/buffer.h"

namespace exports {

BufferedWriter::BufferedWriter(base::Writer& out, size_t size) : out_(out), size_(size ? size : kDefaultSize) {
  buf_.reserve(size_);
}

base::Status BufferedWriter::write(std::string_view data) {
  if (!err_) return err_;
  if (buf_.size() + data.size() <= size_) {
    buf_.append(data);
    return {};
  }
  // With size 4096 and 4000 bytes held, a 10000-byte write adds 96 bytes, flushes 4096, then sends
  // the other 9904 straight through without copying them.
  if (!buf_.empty()) {
    // Top the buffer up so that the destination sees full-sized writes.
    size_t take = size_ - buf_.size();
    buf_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (auto st = flush(); !st) return st;
  }
  if (data.size() >= size_) {
    err_ = out_.write(data);
    return err_;
  }
  buf_.append(data);
  return {};
}

base::Status BufferedWriter::flush() {
  if (!err_) return err_;
  if (buf_.empty()) return {};
  err_ = out_.write(buf_);
  buf_.clear();
  return err_;
}

BufferedWriter& buffered(base::Writer& out, std::optional<BufferedWriter>& holder, size_t size) {
  if (auto* b = dynamic_cast<BufferedWriter*>(&out); b && b->size() >= size) return *b;
  holder.emplace(out, size);
  return *holder;
}

}  // namespace exports

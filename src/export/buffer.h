// An output buffer in front of a destination, so that exports hand the
// destination (often an HTTP response) a few large writes instead of one
// per field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace exports {

class BufferedWriter : public base::Writer {
 public:
  static constexpr size_t kDefaultSize = 4096;

  explicit BufferedWriter(base::Writer& out, size_t size = kDefaultSize);
  // Appends to the buffer, passing it on whenever it fills. The first error
  // from the destination sticks: later writes and flushes return it.
  base::Status write(std::string_view data) override;
  base::Status flush();
  size_t size() const { return size_; }

 private:
  base::Writer& out_;
  size_t size_;
  std::string buf_;
  base::Status err_;
};

// The destination itself when it already is a buffer of at least size
// bytes, else holder set up in front of it.
BufferedWriter& buffered(base::Writer& out, std::optional<BufferedWriter>& holder,
                         size_t size = BufferedWriter::kDefaultSize);

}  // namespace exports

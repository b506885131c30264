/*
 * Adapts strings and stdio streams to Reader and Writer, and drains a Reader until it returns 0
 * bytes.
 */
#include "base/io.h"

#include <cerrno>
#include <cstring>

namespace base {

Result<size_t> StringReader::read(char* buf, size_t n) {
  // With 10 bytes held and pos_ at 8, a request for 4 gives 2, then 0.
  size_t k = std::min(n, s_.size() - pos_);
  std::memcpy(buf, s_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<size_t> FileReader::read(char* buf, size_t n) {
  size_t k = std::fread(buf, 1, n, f_);
  // Bytes read before an error are still returned; zero without ferror means end of stream.
  if (k == 0 && std::ferror(f_)) return fail(std::string("read: ") + std::strerror(errno));
  return k;
}

Status FileWriter::write(std::string_view data) {
  if (std::fwrite(data.data(), 1, data.size(), f_) != data.size())
    return fail(std::string("write: ") + std::strerror(errno));
  return {};
}

Result<std::string> readAll(Reader& r) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    // A failure discards the text gathered so far.
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace base

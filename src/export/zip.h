// A zip archive writer that never seeks: every entry is Deflate-compressed
// as it is written and followed by a data descriptor (general purpose bit
// 3) with its CRC-32 and sizes, so the archive can go straight into an HTTP
// response. Entries carry no modification time (DOS time and date 0). The
// central directory follows the last entry; ZIP64 records are added where a
// size, an offset or the entry count does not fit the classic fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "base/io.h"

namespace exports {

class ZipWriter {
 public:
  // level: zlib's compression level. limit32 is where the classic 32-bit
  // fields stop (tests lower it to exercise the ZIP64 records).
  explicit ZipWriter(base::Writer& out, int level = Z_BEST_SPEED, uint64_t limit32 = 0xFFFFFFFF);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Finishes the entry being written, if any, and starts a new one.
  base::Status create(std::string_view name);
  // Compresses data into the current entry.
  base::Status write(std::string_view data);
  // Finishes the last entry and writes the central directory. Does not
  // flush or close the destination.
  base::Status close();

  // The current entry as a byte stream.
  base::Writer& entry() { return entry_; }

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  struct EntryStream : base::Writer {
    ZipWriter* zip;
    base::Status write(std::string_view data) override { return zip->write(data); }
  };

  base::Status emit(std::string_view bytes);
  base::Status deflateChunk(std::string_view data, int flush);
  base::Status finishEntry();
  bool big(uint64_t v) const { return v >= limit32_; }

  base::Writer& out_;
  uint64_t limit32_;
  uint64_t written_ = 0;
  z_stream z_{};
  bool zInit_ = false;
  bool open_ = false;
  bool closed_ = false;
  std::vector<Entry> entries_;
  std::string zbuf_;
  base::Status err_;
  EntryStream entry_;
};

}  // namespace exports

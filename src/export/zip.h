// A zip archive writer that never seeks: every entry is Deflate-compressed
// as it is written and followed by a data descriptor (general purpose bit
// 3) with its CRC-32 and sizes, so the archive can go straight into an HTTP
// response. Entries carry no modification time (DOS time and date 0). The
// central directory follows the last entry; ZIP64 records are added where a
// size, an offset or the entry count does not fit the classic fields.
//
// Entries larger than a chunk are compressed on a few worker threads
// (DeflatePool); everything is still written to the destination from the
// caller's thread, in order.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "export/deflate_pool.h"

namespace exports {

// The compression level of every export, and the workers a large entry uses.
inline constexpr int kDeflateLevel = Z_BEST_SPEED;
inline constexpr unsigned kDeflateThreads = 4;

struct ZipOptions {
  int level = kDeflateLevel;
  // Worker threads for large entries; 0 compresses everything inline.
  unsigned threads = kDeflateThreads;
  // Input bytes per parallel chunk.
  size_t chunk = 256 * 1024;
  // Where the classic 32-bit fields stop (tests lower it to exercise the
  // ZIP64 records).
  uint64_t limit32 = 0xFFFFFFFF;
  // Workers shared with other writers (the service's); none: the writer
  // starts its own when an entry first needs them.
  DeflatePool* pool = nullptr;
};

class ZipWriter {
 public:
  explicit ZipWriter(base::Writer& out, ZipOptions options = {});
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
  base::Status emitCompressed(std::string_view bytes);
  base::Status deflateWhole(std::string_view data);
  base::Status submitChunk();
  base::Status collect(size_t keep);
  base::Status finishEntry();
  bool big(uint64_t v) const { return v >= opt_.limit32; }

  base::Writer& out_;
  ZipOptions opt_;
  uint64_t written_ = 0;
  z_stream z_{};
  bool zInit_ = false;
  bool open_ = false;
  bool closed_ = false;
  std::vector<Entry> entries_;
  std::string zbuf_;
  base::Status err_;
  EntryStream entry_;

  // The current entry's input not yet compressed, the end of the previous
  // chunk (the next chunk's dictionary), and the chunks in flight.
  std::string pending_;
  std::string tail_;
  bool chunked_ = false;
  std::deque<std::shared_ptr<DeflatePool::Job>> inflight_;
  std::unique_ptr<DeflatePool> pool_;  // the writer's own workers
  DeflatePool* workers_ = nullptr;     // the workers in use: shared or own
};

}  // namespace exports

#include "export/zip.h"

namespace exports {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDataDescriptor = 0x08074b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kEnd64 = 0x06064b50;
constexpr uint32_t kEnd64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kVersion20 = 20;  // Deflate and data descriptors
constexpr uint16_t kVersion45 = 45;  // ZIP64
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kDeflate = 8;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

// Little-endian field appenders.
void u16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void u32(std::string& b, uint32_t v) {
  u16(b, static_cast<uint16_t>(v & 0xFFFF));
  u16(b, static_cast<uint16_t>(v >> 16));
}
void u64(std::string& b, uint64_t v) {
  u32(b, static_cast<uint32_t>(v & 0xFFFFFFFF));
  u32(b, static_cast<uint32_t>(v >> 32));
}

}  // namespace

ZipWriter::ZipWriter(base::Writer& out, int level, uint64_t limit32) : out_(out), limit32_(limit32) {
  entry_.zip = this;
  // Raw deflate (negative window bits): the zip headers carry the CRC, so
  // zlib's own wrapper would only be in the way.
  if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK)
    zInit_ = true;
  else
    err_ = base::fail("zip: could not set up the compressor");
  zbuf_.resize(64 * 1024);
}

ZipWriter::~ZipWriter() {
  if (zInit_) deflateEnd(&z_);
}

base::Status ZipWriter::emit(std::string_view bytes) {
  if (!err_) return err_;
  err_ = out_.write(bytes);
  if (err_) written_ += bytes.size();
  return err_;
}

base::Status ZipWriter::create(std::string_view name) {
  if (closed_) return base::fail("zip: create after close");
  if (open_) {
    if (auto st = finishEntry(); !st) return st;
  }
  if (!err_) return err_;
  if (name.size() > kMax16) return base::fail("zip: entry name too long");
  Entry e;
  e.name = std::string(name);
  e.offset = written_;
  std::string h;
  u32(h, kLocalHeader);
  u16(h, kVersion20);
  u16(h, kFlagDescriptor);
  u16(h, kDeflate);
  u16(h, 0);  // time
  u16(h, 0);  // date
  u32(h, 0);  // CRC-32, in the descriptor
  u32(h, 0);  // compressed size, in the descriptor
  u32(h, 0);  // size, in the descriptor
  u16(h, static_cast<uint16_t>(name.size()));
  u16(h, 0);  // extra field length
  h += name;
  if (auto st = emit(h); !st) return st;
  entries_.push_back(std::move(e));
  deflateReset(&z_);
  open_ = true;
  return {};
}

base::Status ZipWriter::deflateChunk(std::string_view data, int flush) {
  Entry& e = entries_.back();
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(zbuf_.data());
    z_.avail_out = static_cast<uInt>(zbuf_.size());
    int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return err_ = base::fail("zip: compression failed");
    size_t have = zbuf_.size() - z_.avail_out;
    if (have) {
      e.compressed += have;
      if (auto st = emit(std::string_view(zbuf_.data(), have)); !st) return st;
    }
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
  }
}

base::Status ZipWriter::write(std::string_view data) {
  if (!err_) return err_;
  if (!open_) return base::fail("zip: write without an entry");
  Entry& e = entries_.back();
  // zlib counts in 32-bit units; feed large writes in pieces.
  constexpr size_t kPiece = 1 << 30;
  while (!data.empty()) {
    std::string_view piece = data.substr(0, kPiece);
    e.crc = static_cast<uint32_t>(crc32(e.crc, reinterpret_cast<const Bytef*>(piece.data()),
                                        static_cast<uInt>(piece.size())));
    e.size += piece.size();
    if (auto st = deflateChunk(piece, Z_NO_FLUSH); !st) return st;
    data.remove_prefix(piece.size());
  }
  return {};
}

base::Status ZipWriter::finishEntry() {
  open_ = false;
  if (auto st = deflateChunk({}, Z_FINISH); !st) return st;
  const Entry& e = entries_.back();
  std::string d;
  u32(d, kDataDescriptor);
  u32(d, e.crc);
  if (big(e.size) || big(e.compressed)) {
    u64(d, e.compressed);
    u64(d, e.size);
  } else {
    u32(d, static_cast<uint32_t>(e.compressed));
    u32(d, static_cast<uint32_t>(e.size));
  }
  return emit(d);
}

base::Status ZipWriter::close() {
  if (closed_) return err_;
  if (open_) {
    if (auto st = finishEntry(); !st) return st;
  }
  closed_ = true;
  if (!err_) return err_;

  uint64_t dirStart = written_;
  std::string dir;
  for (const Entry& e : entries_) {
    std::string extra;
    if (big(e.size)) u64(extra, e.size);
    if (big(e.compressed)) u64(extra, e.compressed);
    if (big(e.offset)) u64(extra, e.offset);
    bool zip64 = !extra.empty();
    if (zip64) {
      std::string head;
      u16(head, kZip64Extra);
      u16(head, static_cast<uint16_t>(extra.size()));
      extra = head + extra;
    }
    u32(dir, kCentralHeader);
    u16(dir, zip64 ? kVersion45 : kVersion20);  // made by (MS-DOS attributes)
    u16(dir, zip64 ? kVersion45 : kVersion20);  // needed to extract
    u16(dir, kFlagDescriptor);
    u16(dir, kDeflate);
    u16(dir, 0);
    u16(dir, 0);
    u32(dir, e.crc);
    u32(dir, big(e.compressed) ? kMax32 : static_cast<uint32_t>(e.compressed));
    u32(dir, big(e.size) ? kMax32 : static_cast<uint32_t>(e.size));
    u16(dir, static_cast<uint16_t>(e.name.size()));
    u16(dir, static_cast<uint16_t>(extra.size()));
    u16(dir, 0);  // comment
    u16(dir, 0);  // disk
    u16(dir, 0);  // internal attributes
    u32(dir, 0);  // external attributes
    u32(dir, big(e.offset) ? kMax32 : static_cast<uint32_t>(e.offset));
    dir += e.name;
    dir += extra;
    if (dir.size() >= 64 * 1024) {
      if (auto st = emit(dir); !st) return st;
      dir.clear();
    }
  }
  uint64_t dirEnd = written_ + dir.size();
  uint64_t dirSize = dirEnd - dirStart;
  uint64_t count = entries_.size();
  bool countBig = count >= std::min<uint64_t>(kMax16, limit32_);
  if (countBig || big(dirSize) || big(dirStart)) {
    u32(dir, kEnd64);
    u64(dir, 44);  // size of the rest of this record
    u16(dir, kVersion45);
    u16(dir, kVersion45);
    u32(dir, 0);  // this disk
    u32(dir, 0);  // disk with the directory
    u64(dir, count);
    u64(dir, count);
    u64(dir, dirSize);
    u64(dir, dirStart);
    u32(dir, kEnd64Locator);
    u32(dir, 0);
    u64(dir, dirEnd);  // where the ZIP64 end record starts
    u32(dir, 1);       // number of disks
  }
  u32(dir, kEnd);
  u16(dir, 0);
  u16(dir, 0);
  u16(dir, countBig ? kMax16 : static_cast<uint16_t>(count));
  u16(dir, countBig ? kMax16 : static_cast<uint16_t>(count));
  u32(dir, big(dirSize) ? kMax32 : static_cast<uint32_t>(dirSize));
  u32(dir, big(dirStart) ? kMax32 : static_cast<uint32_t>(dirStart));
  u16(dir, 0);  // comment
  return emit(dir);
}

}  // namespace exports

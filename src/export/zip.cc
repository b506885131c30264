/*
 * Writes a zip archive front to back without seeking: CRC and sizes follow each entry's data in a
 * descriptor, and the directory comes last. create opens an entry, write gathers its input in
 * pending_, and full chunks go through submitChunk to the workers and through collect to the
 * output in their original order. An entry that never fills a chunk is compressed in one go by
 * finishEntry. Output passes through emit, which counts the offsets in written_ and keeps the
 * first failure in err_, after which nothing more is written.
 */
#include "export/zip.h"

#include <algorithm>
#include <thread>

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
// Tells readers that CRC and sizes follow the data, which is why the local header can hold zeros
// for them.
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kDeflate = 8;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

// Little-endian field appenders.
void u16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
// Built from shifts, so the result does not depend on the machine's byte order: 0x04034b50 comes
// out as 50 4b 03 04.
void u32(std::string& b, uint32_t v) {
  u16(b, static_cast<uint16_t>(v & 0xFFFF));
  u16(b, static_cast<uint16_t>(v >> 16));
}
void u64(std::string& b, uint64_t v) {
  u32(b, static_cast<uint32_t>(v & 0xFFFFFFFF));
  u32(b, static_cast<uint32_t>(v >> 32));
}

}  // namespace

ZipWriter::ZipWriter(base::Writer& out, ZipOptions options) : out_(out), opt_(options) {
  // entry_ points back at this object, which must therefore stay at its address.
  entry_.zip = this;
  // A full chunk is then always larger than the 32 KiB window, so the chunk before is enough to
  // fill the next one's dictionary.
  if (opt_.chunk < 64 * 1024) opt_.chunk = 64 * 1024;
  // Raw deflate (negative window bits): the zip headers carry the CRC, so
  // zlib's own wrapper would only be in the way.
  if (deflateInit2(&z_, opt_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK)
    zInit_ = true;
  else
    err_ = base::fail("zip: could not set up the compressor");
  zbuf_.resize(64 * 1024);
}

// Does not complete the archive; without close there is no directory. A pool passed in through the
// options is left running.
ZipWriter::~ZipWriter() {
  inflight_.clear();
  pool_.reset();  // joins the workers
  if (zInit_) deflateEnd(&z_);
}

base::Status ZipWriter::emit(std::string_view bytes) {
  if (!err_) return err_;
  err_ = out_.write(bytes);
  // Counted only on success, since entry and directory offsets are taken from this.
  if (err_) written_ += bytes.size();
  return err_;
}

base::Status ZipWriter::emitCompressed(std::string_view bytes) {
  entries_.back().compressed += bytes.size();
  return emit(bytes);
}

base::Status ZipWriter::create(std::string_view name) {
  if (closed_) return base::fail("zip: create after close");
  if (open_) {
    if (auto st = finishEntry(); !st) return st;
  }
  if (!err_) return err_;
  // The length field has 16 bits. This failure is not kept in err_, so a further create with a
  // shorter name can still work.
  if (name.size() > kMax16) return base::fail("zip: entry name too long");
  Entry e;
  e.name = std::string(name);
  // Has to be read after the previous entry is finished and before this header goes out.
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
  // Clearing tail_ matters: the first chunk of an entry must not be primed with data of the entry
  // before, which a reader would not have in its window.
  pending_.clear();
  tail_.clear();
  chunked_ = false;
  open_ = true;
  return {};
}

base::Status ZipWriter::deflateWhole(std::string_view data) {
  // z_ is shared by the entries, so leftovers of an earlier one have to go first.
  if (deflateReset(&z_) != Z_OK) return err_ = base::fail("zip: compression failed");
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(zbuf_.data());
    z_.avail_out = static_cast<uInt>(zbuf_.size());
    int rc = deflate(&z_, Z_FINISH);
    if (rc == Z_STREAM_ERROR) return err_ = base::fail("zip: compression failed");
    size_t have = zbuf_.size() - z_.avail_out;
    if (have) {
      if (auto st = emitCompressed(std::string_view(zbuf_.data(), have)); !st) return st;
    }
    // Z_FINISH is repeated with an emptied buffer until zlib reports the end, so output larger
    // than zbuf_ takes several rounds.
    if (rc == Z_STREAM_END) return {};
  }
}

// Hands the pending input to a worker (or compresses it here when there
// are none), keeping at most two chunks per worker in flight.
base::Status ZipWriter::submitChunk() {
  constexpr size_t kWindow = 32 * 1024;
  std::string dict = std::move(tail_);
  // Must run before pending_ is moved away below. Of 100,000 bytes it keeps those from 67,232 on;
  // shorter input is kept whole.
  tail_.assign(pending_, pending_.size() > kWindow ? pending_.size() - kWindow : 0, kWindow);
  chunked_ = true;
  // Workers are set up at the first full chunk, so an archive of small entries starts none. If no
  // thread can be started, threads drops to 0 and the work is done here.
  if (!workers_ && opt_.threads > 0) {
    if (opt_.pool && opt_.pool->valid()) {
      workers_ = opt_.pool;
    } else {
      unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      pool_ = std::make_unique<DeflatePool>(opt_.level, std::min(opt_.threads, cores));
      if (pool_->valid())
        workers_ = pool_.get();
      else
        opt_.threads = 0;
    }
  }
  if (opt_.threads == 0) {
    DeflatePool::Job job;
    // Noted before the input is moved, because collect needs the length to combine the CRCs.
    job.inputSize = pending_.size();
    job.input = std::move(pending_);
    job.dictionary = std::move(dict);
    DeflatePool::run(job, &z_);
    job.done = true;
    inflight_.push_back(std::make_shared<DeflatePool::Job>(std::move(job)));
  } else {
    inflight_.push_back(workers_->submit(std::move(pending_), std::move(dict)));
  }
  pending_ = std::string();
  pending_.reserve(opt_.chunk + 256 * 1024);
  // With 4 threads, a ninth chunk makes the caller wait for the oldest, which bounds the memory in
  // use. With 0 threads the chunk is written at once.
  return collect(opt_.threads * 2);
}

// Writes out finished chunks in order until at most keep are in flight.
base::Status ZipWriter::collect(size_t keep) {
  Entry& e = entries_.back();
  while (inflight_.size() > keep) {
    std::shared_ptr<DeflatePool::Job> job = std::move(inflight_.front());
    inflight_.pop_front();
    if (workers_) workers_->wait(*job);
    if (job->failed) return err_ = base::fail("zip: compression failed");
    // Joins the CRC of this chunk to that of the chunks before it, without reading the data again;
    // this is only right in input order.
    e.crc = static_cast<uint32_t>(crc32_combine(e.crc, job->crc, static_cast<z_off_t>(job->inputSize)));
    if (auto st = emitCompressed(job->output); !st) return st;
  }
  return {};
}

base::Status ZipWriter::write(std::string_view data) {
  if (!err_) return err_;
  if (!open_) return base::fail("zip: write without an entry");
  entries_.back().size += data.size();
  while (!data.empty()) {
    // Fills the chunk exactly. With a chunk of 1024 KiB and 900 KiB pending, 300 KiB of data are
    // split into 124 KiB, which complete the chunk, and 176 KiB, which stay pending.
    size_t take = std::min(data.size(), opt_.chunk - std::min(opt_.chunk, pending_.size()));
    if (take == 0) take = data.size();
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (pending_.size() >= opt_.chunk) {
      if (auto st = submitChunk(); !st) return st;
    }
  }
  return {};
}

base::Status ZipWriter::finishEntry() {
  open_ = false;
  Entry& e = entries_.back();
  if (!chunked_) {
    e.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(pending_.data()), static_cast<uInt>(pending_.size())));
    if (auto st = deflateWhole(pending_); !st) return st;
  } else {
    // Empty when the input ended exactly at a chunk's edge; then no further chunk is needed.
    if (!pending_.empty()) {
      if (auto st = submitChunk(); !st) return st;
    }
    // Waits for the remaining chunks. Only after this are e.crc and e.compressed complete and may
    // the final block follow.
    if (auto st = collect(0); !st) return st;
    // Every chunk ended with a sync flush; an empty final block with fixed
    // codes closes the stream.
    if (auto st = emitCompressed(std::string_view("\x03\x00", 2)); !st) return st;
  }
  pending_ = std::string();
  std::string d;
  u32(d, kDataDescriptor);
  u32(d, e.crc);
  // One large size is enough to widen both fields to 64 bits. The descriptor goes out through
  // emit, as it does not count towards the compressed size.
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
  // A repeated call writes nothing and returns the outcome of the first.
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
    // ZIP64 prescribes this order, and a value appears only if its 32-bit field below holds the
    // 0xFFFFFFFF marker.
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
  // Holds however many pieces of the directory have gone out already: written_ covers those and
  // dir has the rest.
  uint64_t dirEnd = written_ + dir.size();
  uint64_t dirSize = dirEnd - dirStart;
  uint64_t count = entries_.size();
  // 0xFFFF itself is the marker for "see the ZIP64 record", so a count of 65535 already needs that
  // record. A smaller limit32 brings the switch forward.
  bool countBig = count >= std::min<uint64_t>(kMax16, opt_.limit32);
  if (countBig || big(dirSize) || big(dirStart)) {
    u32(dir, kEnd64);
    // The record has 56 bytes; its signature and this length field, 12 bytes together, are not
    // counted.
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
  // Written in both cases, as readers look for this record first; its markers send them on to the
  // ZIP64 one.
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

#include "pro/history/zscan.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "inventory/scanfile.h"

namespace history {

namespace {

// Level 3 packs a scan file to about a tenth of its size at several hundred
// MB/s; higher levels gain little on this kind of text for much more time.
constexpr int kLevel = 3;
// Compression threads of one save (owned and joined by zstd's context).
constexpr int kWorkers = 2;

std::string zstdError(size_t code) { return std::string("zstd: ") + ZSTD_getErrorName(code); }

// SHA-256 of a stream in which every source's kind value is left out. A
// quote inside a JSON string is always escaped, so the bytes "kind":" only
// ever start a real member; the value of that member is skipped up to its
// closing quote (a source kind has no escapes).
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void add(std::string_view chunk) {
    carry_.append(chunk);
    process(false);
  }
  std::string finish() {
    process(true);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
      hex += kHex[md[i] >> 4];
      hex += kHex[md[i] & 15];
    }
    return hex;
  }

 private:
  static constexpr std::string_view kKind = "\"kind\":\"";
  // The source kinds: live, imported, demo (and whatever a file says, up
  // to this length).
  static constexpr size_t kMaxKind = 16;

  void process(bool last) {
    std::string_view buf = carry_;
    size_t done = 0;
    // A match must lie wholly in the buffer; the tail that could start one
    // waits for the next chunk.
    size_t safe = last ? buf.size() : (buf.size() > kKind.size() + kMaxKind ? buf.size() - kKind.size() - kMaxKind : 0);
    for (size_t at = buf.find(kKind); at != std::string_view::npos && at < safe; at = buf.find(kKind, at)) {
      size_t value = at + kKind.size();
      size_t end = buf.find('"', value);
      if (end == std::string_view::npos || end - value > kMaxKind) {
        at = value;
        continue;
      }
      EVP_DigestUpdate(ctx_, buf.data() + done, value - done);
      done = end;
      at = end;
    }
    if (!last && done < safe) {
      EVP_DigestUpdate(ctx_, buf.data() + done, safe - done);
      done = safe;
    }
    if (last) {
      EVP_DigestUpdate(ctx_, buf.data() + done, buf.size() - done);
      done = buf.size();
    }
    carry_.erase(0, done);
  }

  EVP_MD_CTX* ctx_;
  std::string carry_;
};

// The scan file as it is written: digested and compressed chunk by chunk.
class PackWriter : public base::Writer {
 public:
  PackWriter() : cctx_(ZSTD_createCCtx()) {
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1);
    // Without thread support in the library this is refused and the
    // compression runs on the calling thread.
    (void)ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, kWorkers);
  }
  ~PackWriter() override { ZSTD_freeCCtx(cctx_); }
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  base::Status write(std::string_view data) override {
    digest_.add(data);
    bytes_ += static_cast<int64_t>(data.size());
    return compress(data, ZSTD_e_continue);
  }

  base::Result<Packed> finish() {
    if (auto st = compress({}, ZSTD_e_end); !st) return base::fail(st.error());
    Packed p;
    p.data = std::move(out_);
    p.jsonBytes = bytes_;
    p.digest = digest_.finish();
    return p;
  }

 private:
  base::Status compress(std::string_view data, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
      size_t at = out_.size();
      size_t room = std::max<size_t>(ZSTD_CStreamOutSize(), data.size() / 4);
      out_.resize(at + room);
      ZSTD_outBuffer out{out_.data() + at, room, 0};
      size_t left = ZSTD_compressStream2(cctx_, &out, &in, mode);
      out_.resize(at + out.pos);
      if (ZSTD_isError(left)) return base::fail(zstdError(left));
      bool drained = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (drained) return {};
    }
  }

  ZSTD_CCtx* cctx_;
  Digest digest_;
  std::string out_;
  int64_t bytes_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

base::Result<File> openRead(const std::string& path) {
  File f(std::fopen(path.c_str(), "rbe"));
  if (!f) return base::fail("open " + path + ": " + reasonText(errno));
  return f;
}

}  // namespace

std::string reasonText(int err) {
  std::string reason = std::strerror(err);
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

base::Result<Packed> Pack(const inventory::Inventory& inv) {
  PackWriter w;
  if (auto st = inventory::Encode(w, inv); !st) return base::fail(st.error());
  return w.finish();
}

struct ZstdReader::State {
  std::FILE* f;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<char> in = std::vector<char>(ZSTD_DStreamInSize());
  ZSTD_inBuffer buf{in.data(), 0, 0};
  size_t pending = 1;  // the decoder's hint: 0 once a frame is complete
  bool eof = false;
  ~State() { ZSTD_freeDCtx(dctx); }
};

ZstdReader::ZstdReader(std::FILE* f) : s_(std::make_unique<State>()) { s_->f = f; }
ZstdReader::~ZstdReader() = default;

base::Result<size_t> ZstdReader::read(char* out, size_t n) {
  State& s = *s_;
  ZSTD_outBuffer ob{out, n, 0};
  while (ob.pos == 0) {
    if (s.buf.pos == s.buf.size) {
      if (s.eof) {
        if (s.pending != 0) return base::fail("the compressed scan file is cut short");
        return size_t{0};
      }
      size_t got = std::fread(s.in.data(), 1, s.in.size(), s.f);
      if (got == 0) {
        if (std::ferror(s.f)) return base::fail("read: " + reasonText(errno));
        s.eof = true;
        continue;
      }
      s.buf = ZSTD_inBuffer{s.in.data(), got, 0};
    }
    size_t hint = ZSTD_decompressStream(s.dctx, &ob, &s.buf);
    if (ZSTD_isError(hint)) return base::fail("the compressed scan file is damaged (" + zstdError(hint) + ")");
    s.pending = hint;
    if (hint == 0 && ob.pos == 0 && s.buf.pos == s.buf.size && s.eof) return size_t{0};
  }
  return ob.pos;
}

bool IsZstd(const unsigned char* head, size_t n) {
  return n >= 4 && head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD;
}

base::Result<inventory::Inventory> ReadScanFile(const std::string& path) {
  auto f = openRead(path);
  if (!f) return base::fail(f.error());
  unsigned char head[4];
  size_t got = std::fread(head, 1, sizeof head, f->get());
  if (std::fseek(f->get(), 0, SEEK_SET) != 0) return base::fail("seek " + path + ": " + reasonText(errno));
  base::Result<inventory::Inventory> inv;
  if (IsZstd(head, got)) {
    ZstdReader r(f->get());
    inv = inventory::Decode(r);
  } else {
    base::FileReader r(f->get());
    inv = inventory::Decode(r);
  }
  if (!inv) return base::fail(base::wrap(inv.error(), path));
  return inv;
}

base::Status Unpack(const std::string& path, base::Writer& out) {
  auto f = openRead(path);
  if (!f) return base::fail(f.error());
  ZstdReader r(f->get());
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = r.read(buf.data(), buf.size());
    if (!n) return base::fail(n.error());
    if (*n == 0) return {};
    if (auto st = out.write(std::string_view(buf.data(), *n)); !st) return st;
  }
}

}  // namespace history

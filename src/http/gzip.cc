// A response writer that passes the body through zlib's gzip stream at the
// fastest level, and the same stream made at once.
#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

#include "base/strings.h"

namespace http {

namespace {

// Fastest level, a gzip header and trailer, zlib's usual window and memory.
int startGzip(z_stream& z) { return deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); }

// Compresses what the handler writes and passes the result to w_, sharing w_'s header map. It
// holds only a reference, so w_ must outlive it, and close() must follow the last write or the
// stream lacks its trailer.
class GzipWriter : public ResponseWriter {
 public:
  explicit GzipWriter(ResponseWriter& w) : w_(w) { ok_ = startGzip(z_) == Z_OK; }
  ~GzipWriter() override { deflateEnd(&z_); }

  Headers& header() override { return w_.header(); }
  void writeHeader(int status) override {
    if (!wrote_) {
      wrote_ = true;
      // The handler's length counts plain bytes, which the compressed body would not match, so it
      // goes before the headers are sent.
      w_.header().del("Content-Length");
    }
    w_.writeHeader(status);
  }
  base::Status write(std::string_view data) override {
    if (!wrote_) writeHeader(200);
    return run(data, Z_NO_FLUSH);
  }
  base::Status flush() override {
    // Z_SYNC_FLUSH makes deflate give out all it holds back, so the client can decode everything
    // written so far.
    if (auto st = run({}, Z_SYNC_FLUSH); !st) return st;
    return w_.flush();
  }
  ResponseWriter* unwrap() override { return &w_; }

  // Writes the rest of the stream and the gzip trailer.
  base::Status close() {
    // Finishing the unused stream would add a gzip header and trailer after the body the handler
    // wrote to w_ directly.
    if (passThrough_) return {};
    if (!wrote_) writeHeader(200);
    return run({}, Z_FINISH);
  }

  // The handler writes an answer compressed already, to the writer below.
  ResponseWriter& passThrough() {
    passThrough_ = true;
    return w_;
  }

 private:
  base::Status run(std::string_view in, int mode) {
    if (!ok_) return base::fail("gzip: compressor not available");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char out[32 * 1024];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = deflate(&z_, mode);
      // Z_BUF_ERROR is no failure here: it only says deflate could make no progress, as on a
      // second flush in a row.
      if (rc == Z_STREAM_ERROR) return base::fail("gzip: stream error");
      size_t have = sizeof out - z_.avail_out;
      if (have > 0) {
        if (auto st = w_.write(std::string_view(out, have)); !st) return st;
      }
      // A full output buffer may mean that more is waiting. With 40 KiB to give out, the first
      // pass fills all 32 KiB and loops; the second leaves 24 KiB free and returns. Z_FINISH
      // instead goes on until the trailer is out.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
      if (rc == Z_BUF_ERROR && z_.avail_in == 0) return {};
    }
  }

  ResponseWriter& w_;
  z_stream z_{};
  bool ok_ = false;
  bool wrote_ = false;
  bool passThrough_ = false;
};

}  // namespace

std::string gzipBytes(std::string_view data) {
  z_stream z{};
  std::string out;
  if (startGzip(z) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    size_t at = out.size();
    // Output room for one pass: 16 MiB of input gets 2 MiB, while anything up to 2 MiB gets the
    // 256 KiB minimum.
    size_t room = std::max<size_t>(256 * 1024, data.size() / 8);
    out.resize(at + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(room);
    rc = deflate(&z, Z_FINISH);
    out.resize(at + room - z.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  out.shrink_to_fit();
  return out;
}

ResponseWriter* precompressed(ResponseWriter& w) {
  // Looks at w itself only, so a GzipWriter wrapped in another writer gives nullptr. A non-null
  // result has already silenced close(), so ask before any write through w, and only with gzip
  // data to send.
  auto* gz = dynamic_cast<GzipWriter*>(&w);
  return gz ? &gz->passThrough() : nullptr;
}

bool acceptsGzip(const std::vector<std::string_view>& values) {
  auto noBlanks = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\t') out += c;
    return out;
  };
  for (std::string_view value : values) {
    for (std::string_view item : base::split(value, ',')) {
      size_t semi = item.find(';');
      std::string coding = noBlanks(item.substr(0, semi));
      if (!base::equalFoldASCII(coding, "gzip")) continue;
      double q = 1;
      if (semi != std::string_view::npos) {
        std::string params = noBlanks(item.substr(semi + 1));
        size_t eq = params.find('=');
        if (eq != std::string::npos && base::equalFoldASCII(params.substr(0, eq), "q")) {
          std::string_view num = std::string_view(params).substr(eq + 1);
          // A decimal number may carry its sign; from_chars takes only "-".
          if (num.size() > 1 && num[0] == '+' && num[1] != '-') num.remove_prefix(1);
          double v = 0;
          auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
          // The whole text must be a number: "q=0.5" gives 0.5, while "q=0.5x" or "q=" gives 0,
          // which refuses gzip.
          q = (ec == std::errc() && p == num.data() + num.size()) ? v : 0;
        }
      }
      if (q > 0) return true;
    }
  }
  return false;
}

HandlerFunc gzipped(HandlerFunc next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    w.header().add("Vary", "Accept-Encoding");
    if (!acceptsGzip(r.header.values("Accept-Encoding"))) {
      next(w, r);
      return;
    }
    // Set before the handler runs, because its first write sends the headers.
    w.header().set("Content-Encoding", "gzip");
    GzipWriter gz(w);
    next(gz, r);
    (void)gz.close();
  };
}

}  // namespace http

// Reading requests. The request line and header block are read here up to
// the blank line, so the header limit is exact; Beast's parser then parses
// that block and decodes the body (chunked or not) as the handler reads it.
// This is the only file that includes the parser (it compiles slowly).
#include "http/read.h"

#include <boost/beast/http.hpp>
#include <optional>
#include <string>

#include "base/strings.h"

namespace http::detail {

namespace beast = boost::beast::http;
namespace net = boost::asio;

namespace {

using Parser = beast::request_parser<beast::buffer_body>;

// How much of an unread request body is read and dropped to keep the connection.
constexpr size_t kMaxDrain = 256 * 1024;

// The request body as the handler reads it: Beast decodes it from the
// connection's buffered input, which is refilled under the read deadline.
class BodyReader : public RequestBody {
 public:
  explicit BodyReader(Conn& c) : c_(c) {}

  Parser& parser() { return p_; }
  void expectContinue() { expectContinue_ = true; }

  base::Result<size_t> read(char* buf, size_t n) override {
    if (failed_) return base::fail(*failed_);
    if (p_.is_done() || n == 0) return size_t{0};
    if (expectContinue_) {
      expectContinue_ = false;
      if (!c_.sendAll("HTTP/1.1 100 Continue\r\n\r\n")) return failWith("write 100 Continue: broken connection");
    }
    for (;;) {
      if (c_.pos < c_.in.size()) {
        p_.get().body().data = buf;
        p_.get().body().size = n;
        p_.get().body().more = true;
        boost::system::error_code ec;
        size_t used = 0;
        try {
          used = p_.put(net::buffer(c_.in.data() + c_.pos, c_.in.size() - c_.pos), ec);
        } catch (const std::exception& e) {
          // The parser refuses some framing (an oversized trailer field) by
          // throwing; for the peer it is one more malformed body.
          p_.get().body().data = nullptr;
          return malformed(e.what());
        }
        c_.pos += used;
        size_t got = n - p_.get().body().size;
        p_.get().body().data = nullptr;
        if (ec == beast::error::need_buffer || ec == beast::error::need_more) ec = {};
        if (ec) return malformed(ec.message());
        if (got > 0) return got;
        if (p_.is_done()) return size_t{0};
        if (used > 0) continue;  // framing only (a chunk header): no body bytes yet
        // The parser waits for the end of a chunk header or trailer line;
        // that line may not grow without bound.
        if (c_.in.size() - c_.pos > c_.s->cfg.maxHeaderBytes) return malformed("chunk header or trailer too long");
      }
      Wait why = Wait::error;
      if (!c_.fill(c_.readDeadline, false, &why)) {
        c_.readFailed = true;
        return failWith(why == Wait::timeout ? "read request body: i/o timeout" : "read request body: unexpected EOF");
      }
    }
  }

  bool done() const override { return p_.is_done(); }

  bool drain() override {
    if (p_.is_done()) return true;
    // Reading on would ask a client that waits for 100 Continue to send its body.
    if (c_.broken || c_.readFailed || expectContinue_) return false;
    char scratch[16 * 1024];
    size_t dropped = 0;
    while (!p_.is_done() && dropped <= kMaxDrain) {
      auto n = read(scratch, sizeof scratch);
      if (!n || *n == 0) break;
      dropped += *n;
    }
    return p_.is_done();
  }

  bool awaitsContinue() const override { return expectContinue_; }

 private:
  base::Unexpected malformed(std::string_view why) {
    c_.readFailed = true;
    c_.malformed = true;
    return failWith("malformed request body: " + std::string(why));
  }
  base::Unexpected failWith(std::string text) {
    failed_ = base::Error(std::move(text));
    return base::fail(*failed_);
  }
  Conn& c_;
  Parser p_;
  bool expectContinue_ = false;
  std::optional<base::Error> failed_;
};

// Where the header block that starts at c.pos ends (just past its blank
// line), reading more as needed: nullopt when the connection ends or the
// deadline passes first, and a block longer than the limit as tooLarge.
struct HeaderBlock {
  size_t end = 0;
  bool tooLarge = false;
};
std::optional<HeaderBlock> readHeaderBlock(Conn& c, Clock::time_point deadline) {
  const size_t limit = c.s->cfg.maxHeaderBytes;
  size_t scanned = 0;  // bytes of the header block already searched for its end
  for (;;) {
    // Blank lines before a request line are ignored (some clients send one after a body).
    while (c.in.size() - c.pos >= 2 && c.in.compare(c.pos, 2, "\r\n") == 0) {
      c.pos += 2;
      scanned = 0;
    }
    size_t from = c.pos + (scanned > 3 ? scanned - 3 : 0);
    size_t end = c.in.find("\r\n\r\n", from);
    scanned = c.in.size() - c.pos;
    if (end != std::string::npos) {
      end += 4;
      return HeaderBlock{end, end - c.pos > limit};
    }
    if (c.in.size() - c.pos > limit + 3) return HeaderBlock{0, true};
    if (!c.fill(deadline, false)) return std::nullopt;
  }
}

}  // namespace

ReadResult readRequest(Conn& c, bool first) {
  const Config& cfg = c.s->cfg;
  // Wait for the first byte of the next request; an idle connection is
  // dropped when shutdown begins or its idle time is over. The first
  // request's header time counts from the connection's start.
  // While it waits the connection may be closed to admit a new one.
  auto waitUntil = first ? c.accepted + c.headerTime() : Clock::now() + c.idleTime();
  if (c.pos >= c.in.size()) {
    (void)c.idle(true);
    bool arrived = c.fill(waitUntil, true);
    if (c.idle(false) || !arrived) return NoRequest{};
  }
  (void)c.idle(false);
  if (!first && c.s->closing()) return NoRequest{};
  auto start = first ? c.accepted : Clock::now();
  c.readDeadline = start + cfg.readTimeout;

  auto block = readHeaderBlock(c, start + c.headerTime());
  if (!block) return NoRequest{};
  if (block->tooLarge) return BareAnswer{431, "Request Header Fields Too Large"};
  const size_t end = block->end;

  auto body = std::make_shared<BodyReader>(c);
  Parser& parser = body->parser();
  parser.header_limit(static_cast<uint32_t>(cfg.maxHeaderBytes + 4));
  parser.body_limit(boost::none);
  parser.eager(true);
  boost::system::error_code ec;
  size_t used = 0;
  try {
    used = parser.put(net::buffer(c.in.data() + c.pos, end - c.pos), ec);
  } catch (const std::exception&) {
    ec = beast::error::bad_field;  // a field the parser cannot hold
  }
  if (ec == beast::error::need_more && parser.is_header_done()) ec = {};
  if (ec || !parser.is_header_done() || used != end - c.pos) return BareAnswer{400, "Bad Request"};
  c.pos = end;
  auto& msg = parser.get();
  c.writeDeadline = Clock::now() + cfg.writeTimeout;

  IncomingRequest in;
  in.version = msg.version();
  in.keepAlive = msg.keep_alive();
  Request& req = in.req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.proto = msg.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0";
  req.remoteAddr = c.peer;
  int hosts = 0;
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    req.header.add(name, std::string_view(f.value().data(), f.value().size()));
    if (base::equalFoldASCII(name, "Host")) ++hosts;
  }
  req.host = std::string(req.header.get("Host"));
  std::string_view target = req.target;
  std::string_view rawPath = target.substr(0, target.find('?'));
  if (target.find('?') != std::string_view::npos) req.rawQuery = std::string(target.substr(target.find('?') + 1));
  auto decoded = unescape(rawPath);
  if (hosts > 1) return BareAnswer{400, "Bad Request: too many Host headers"};
  if (hosts == 0 && msg.version() >= 11) return BareAnswer{400, "Bad Request: missing required Host header"};
  if (rawPath.empty() || rawPath[0] != '/' || !decoded) return BareAnswer{400, "Bad Request"};
  // A body ends where its length or its last chunk says. With any other
  // transfer coding its end is unknown, and its bytes must never be read
  // as the next request.
  auto codings = req.header.values("Transfer-Encoding");
  if (codings.size() > 1) return BareAnswer{400, "Bad Request: too many transfer encodings"};
  if (codings.size() == 1 && !base::equalFoldASCII(codings[0], "chunked"))
    return BareAnswer{501, "Unsupported transfer encoding"};
  req.rawPath = std::string(rawPath);
  req.path = *decoded;
  if (parser.chunked())
    req.contentLength = -1;
  else
    req.contentLength = static_cast<int64_t>(parser.content_length().value_or(0));

  if (msg.version() >= 11 && base::equalFoldASCII(req.header.get("Expect"), "100-continue") && !parser.is_done())
    body->expectContinue();
  if (!parser.is_done()) req.setBody(body);
  req.onBodyDeadline = [&c](Clock::time_point until) { c.readDeadline = std::min(c.readDeadline, until); };
  req.onSignedIn = [&c] { c.markSignedIn(); };
  in.body = std::move(body);
  return in;
}

}  // namespace http::detail

// Writing responses: framing (a length, chunks, or the end of the
// connection), the answers the server gives on its own, and the close of a
// connection whose client may still be sending.
#include "http/write.h"

#include <cstdio>
#include <ctime>

#include "base/strings.h"

namespace http::detail {

namespace {

// Bytes of a response held back before the header goes out.
constexpr size_t kResponseBuffer = 32 * 1024;

std::string httpDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

bool hasToken(std::string_view list, std::string_view token) {
  for (std::string_view part : base::split(list, ','))
    if (base::equalFoldASCII(base::trimSpace(part), token)) return true;
  return false;
}

// A Content-Length value: decimal digits only, at most 18 of them; -1 otherwise.
int64_t parseLength(std::string_view v) {
  if (v.empty() || v.size() > 18) return -1;
  int64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  return n;
}

}  // namespace

void ConnWriter::writeHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
}

base::Status ConnWriter::write(std::string_view data) {
  if (status_ == 0) writeHeader(200);
  if (c_.broken) return base::fail("write response: broken connection");
  if (!bodyAllowed()) return base::fail("http: request method or response status code does not allow body");
  // Bytes past a declared length would be read as the start of the next answer.
  int64_t declared = sent_ ? declared_ : parseLength(h_.get("Content-Length"));
  if (declared >= 0 && static_cast<int64_t>(written_ + data.size()) > declared)
    return base::fail("http: wrote more than the declared Content-Length");
  written_ += data.size();
  if (head_ && sent_) return {};
  if (!sent_ && buf_.size() + data.size() <= kResponseBuffer) {
    buf_.append(data);
    return {};
  }
  if (!sent_ && !sendHeader(false)) return base::fail("write response: broken connection");
  if (head_) return {};
  if (!buf_.empty()) {
    std::string pending;
    pending.swap(buf_);
    if (!sendBody(pending)) return base::fail("write response: broken connection");
  }
  if (!sendBody(data)) return base::fail("write response: broken connection");
  return {};
}

base::Status ConnWriter::flush() {
  if (status_ == 0) writeHeader(200);
  if (!sent_ && !sendHeader(false)) return base::fail("write response: broken connection");
  if (!head_ && !buf_.empty()) {
    std::string pending;
    pending.swap(buf_);
    if (!sendBody(pending)) return base::fail("write response: broken connection");
  }
  return {};
}

void ConnWriter::finish() {
  if (status_ == 0) writeHeader(200);
  if (!sent_) {
    // The body the handler left is read and dropped first, within reason;
    // when too much of it is left the answer says the connection closes.
    if (!closeAfter_ && drainBody_ && !drainBody_()) closeAfter_ = true;
    if (c_.malformed && status_ < 400) answerMalformed();
    if (!sendHeader(true)) return;
    if (!head_ && !buf_.empty()) c_.sendAll(buf_);
    buf_.clear();
  } else {
    if (!head_ && !buf_.empty()) {
      std::string pending;
      pending.swap(buf_);
      sendBody(pending);
    }
    if (chunked_) c_.sendAll("0\r\n\r\n");
  }
  if (declared_ >= 0 && !head_ && bodyAllowed() && static_cast<int64_t>(written_) != declared_)
    closeAfter_ = true;  // the body did not match its declared length
}

// A request whose body framing broke gets 400 in place of the answer its
// handler made without reading the body, in the form that handler answers
// (JSON or text); the connection then closes. A refusal the handler made
// itself stands.
void ConnWriter::answerMalformed() {
  bool json = base::startsWith(h_.get("Content-Type"), "application/json");
  for (std::string_view name : {"Content-Length", "Content-Encoding", "Content-Disposition", "ETag", "Location"})
    h_.del(name);
  h_.set("Content-Type", json ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
  buf_ = json ? "{\"error\":\"malformed request body\"}\n" : "400 Bad Request: malformed request body";
  written_ = buf_.size();
  status_ = 400;
  closeAfter_ = true;
}

bool ConnWriter::sendHeader(bool final) {
  sent_ = true;
  if (h_.has("Content-Length")) {
    declared_ = parseLength(h_.get("Content-Length"));
    if (declared_ < 0) h_.del("Content-Length");
  }
  if (!bodyAllowed()) {
    h_.del("Content-Length");
    h_.del("Transfer-Encoding");
    declared_ = -1;
  } else if (declared_ < 0) {
    h_.del("Transfer-Encoding");
    if (final) {
      if (!head_ || !buf_.empty()) h_.set("Content-Length", std::to_string(buf_.size()));
    } else if (head_) {
      // no body follows a HEAD answer, so it needs no framing
    } else if (version_ >= 11) {
      chunked_ = true;
      h_.set("Transfer-Encoding", "chunked");
    } else {
      closeAfter_ = true;  // an HTTP/1.0 body without length ends with the connection
    }
  }
  if (hasToken(h_.get("Connection"), "close")) closeAfter_ = true;
  if (c_.s->closing() || c_.readFailed) closeAfter_ = true;
  if (!keepAlive_ || closeAfter_) {
    h_.set("Connection", "close");
  } else if (version_ < 11) {
    h_.set("Connection", "keep-alive");
  }
  if (!h_.has("Date")) h_.set("Date", httpDate());

  std::string out = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(status_);
  out += ' ';
  out += statusText(status_);
  out += "\r\n";
  for (const auto& [k, v] : h_.fields()) {
    // Header values never carry line breaks onto the wire.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "\r\n";
  return c_.sendAll(out);
}

bool ConnWriter::sendBody(std::string_view data) {
  if (data.empty()) return true;
  if (!chunked_) return c_.sendAll(data);
  char hex[32];
  int n = std::snprintf(hex, sizeof hex, "%zx\r\n", data.size());
  return c_.sendAll(std::string_view(hex, static_cast<size_t>(n))) && c_.sendAll(data) && c_.sendAll("\r\n");
}

void writeBare(Conn& c, int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  c.writeDeadline = Clock::now() + std::chrono::seconds(10);
  c.sendAll(out);
}

void lingeringClose(Conn& c) {
  c.closeWrite();
  c.dropInput(Clock::now() + std::chrono::milliseconds(500));
}

}  // namespace http::detail

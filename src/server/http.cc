// The HTTP/1.1 server. Each connection has a thread of its own that reads a
// request, runs the handler and writes the answer, so a slow client only ever
// holds its own thread. Sockets are non-blocking and every wait is a poll()
// with the deadline that applies at that moment (headers, whole request,
// response, keep-alive idle), plus two wake-up descriptors: one raised when
// shutdown begins (seen only by idle connections and the accept loop) and
// one raised when shutdown runs out of time (seen by every wait).
//
// The request line and header block are read here up to the blank line, so
// the header limit is exact; Beast's parser then parses that block and
// decodes the body (chunked or not) as the handler reads it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "server/http.h"

namespace server {

namespace http = boost::beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes of a response held back before the header goes out; a handler that
// finishes within them gets a Content-Length answer instead of a chunked one.
constexpr size_t kResponseBuffer = 32 * 1024;
// How much of an unread request body is read and dropped to keep the connection.
constexpr size_t kMaxDrain = 256 * 1024;

enum class Wait { ready, timeout, shutdown, killed, error };

std::string peerName(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "unknown";
}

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

}  // namespace

struct Conn;

struct HTTPServer::State {
  HandlerFunc handler;
  HTTPConfig cfg;
  base::Logger log;

  std::mutex mu;
  std::condition_variable cv;
  size_t conns = 0;  // connection threads still running
  // The connection threads, joined once done.
  struct ConnThread {
    std::thread thread;
    bool done = false;
  };
  std::list<ConnThread> threads;  // mu
  bool shuttingDown = false;
  int listenFd = -1;
  int shutdownFd = -1;  // raised when shutdown begins
  int killFd = -1;      // raised when shutdown has run out of time
  std::atomic<bool> killed{false};
  // Parent of every request's context: cancelled when shutdown runs out of time.
  std::pair<base::Context, base::CancelFunc> kill = base::withCancel(base::Context());

  // Watches the connections whose handlers are running for the client going
  // away (a hang-up, not data), and ends those requests' contexts.
  struct HangupWatch {
    std::mutex mu;
    int epfd = -1;
    int wakeFd = -1;  // raised to end the watch
    uint64_t nextId = 1;
    std::map<uint64_t, base::CancelFunc> watched;
    bool started = false;
    std::thread thread;

    ~HangupWatch() {
      if (thread.joinable()) {
        raise(wakeFd);
        thread.join();
      }
      if (epfd >= 0) close(epfd);
      if (wakeFd >= 0) close(wakeFd);
    }
    uint64_t add(int fd, base::CancelFunc cancel) {
      std::lock_guard lk(mu);
      if (!started) {
        started = true;
        epfd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = 0;  // no watched id is 0
        if (epfd >= 0 && (wakeFd < 0 || epoll_ctl(epfd, EPOLL_CTL_ADD, wakeFd, &wake) != 0)) {
          close(epfd);
          epfd = -1;
        }
        if (epfd >= 0) {
          try {
            thread = std::thread([this] { loop(); });
          } catch (const std::system_error&) {
            close(epfd);
            epfd = -1;
          }
        }
      }
      if (epfd < 0) return 0;
      uint64_t id = nextId++;
      epoll_event ev{};
      ev.events = EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT;
      ev.data.u64 = id;
      if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
      watched.emplace(id, std::move(cancel));
      return id;
    }
    void remove(int fd, uint64_t id) {
      if (id == 0) return;
      std::lock_guard lk(mu);
      epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
      watched.erase(id);
    }
    void loop() {
      epoll_event evs[64];
      for (;;) {
        int n = epoll_wait(epfd, evs, 64, -1);
        if (n < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
          // epoll_event is packed: the id is copied out, not bound to in place.
          const uint64_t id = evs[i].data.u64;
          if (id == 0) return;  // the server is going away
          base::CancelFunc cancel;
          {
            std::lock_guard lk(mu);
            auto it = watched.find(id);
            if (it == watched.end()) continue;
            cancel = it->second;
          }
          cancel();
        }
      }
    }
  };
  // Declared after everything its callbacks reach, so that it ends first.
  HangupWatch hangupWatch;
  HangupWatch* hangups = &hangupWatch;

  State() {
    shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    killFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~State() {
    if (shutdownFd >= 0) close(shutdownFd);
    if (killFd >= 0) close(killFd);
    if (listenFd >= 0) close(listenFd);
  }
  bool closing() {
    std::lock_guard lk(mu);
    return shuttingDown;
  }
  static void raise(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }

  // Waits until fd is ready for events or the deadline passes.
  Wait wait(int fd, short events, Clock::time_point deadline, bool watchShutdown) {
    for (;;) {
      auto now = Clock::now();
      if (now >= deadline) return Wait::timeout;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      pollfd p[3] = {{fd, events, 0}, {killFd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
      int n = ::poll(p, watchShutdown ? 3 : 2, static_cast<int>(std::min<long long>(ms, 60000)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Wait::error;
      }
      if (n == 0) continue;
      if (p[1].revents) return Wait::killed;
      if (watchShutdown && p[2].revents) return Wait::shutdown;
      if (p[0].revents) return Wait::ready;
    }
  }

  void serveConn(int fd, std::string peer);
  bool serveRequests(Conn& c);
  // Joins the connection threads that have ended (all of them with all).
  void joinConns(bool all);
};

// One connection: its socket, the bytes read but not yet parsed, and the deadlines.
struct Conn {
  Conn(HTTPServer::State* st, int f, std::string p) : s(st), fd(f), peer(std::move(p)) {}
  HTTPServer::State* s;
  int fd;
  std::string peer;
  std::string in;  // unparsed input
  size_t pos = 0;  // start of the unparsed part of in
  bool broken = false;      // nothing more can be written
  bool readFailed = false;  // the request body broke off: answer, then close
  bool malformed = false;   // ... because its framing was not valid
  Clock::time_point readDeadline;
  Clock::time_point writeDeadline;

  // Reads more bytes into `in`. Returns false at the end of the stream,
  // on a timeout or on an error (then why says which).
  bool fill(Clock::time_point deadline, bool watchShutdown, Wait* why = nullptr) {
    if (s->killed.load()) {
      if (why) *why = Wait::killed;
      return false;
    }
    if (pos > 0 && pos == in.size()) {
      in.clear();
      pos = 0;
    } else if (pos > 64 * 1024) {
      in.erase(0, pos);
      pos = 0;
    }
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        in.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) {
        if (why) *why = Wait::error;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (why) *why = Wait::error;
        return false;
      }
      Wait w = s->wait(fd, POLLIN, deadline, watchShutdown);
      if (w != Wait::ready) {
        if (why) *why = w;
        return false;
      }
    }
  }

  bool sendAll(std::string_view data) {
    if (s->killed.load()) broken = true;
    if (broken) return false;
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (s->wait(fd, POLLOUT, writeDeadline, false) == Wait::ready) continue;
      }
      broken = true;
      return false;
    }
    return true;
  }
};

namespace {

using Parser = http::request_parser<http::buffer_body>;

// The request body as the handler reads it: Beast decodes it from the
// connection's buffered input, which is refilled under the read deadline.
class BodyReader : public base::Reader {
 public:
  BodyReader(Conn& c, Parser& p, bool expectContinue) : c_(c), p_(p), expectContinue_(expectContinue) {}

  base::Result<size_t> read(char* buf, size_t n) override {
    if (failed_) return base::fail(*failed_);
    if (p_.is_done() || n == 0) return size_t{0};
    if (expectContinue_) {
      expectContinue_ = false;
      continued_ = true;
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
        if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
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

  bool sentContinue() const { return continued_; }
  // Reading on would ask a client that waits for 100 Continue to send its body.
  bool mayRead() const { return !expectContinue_; }
  bool wantedContinue() const { return expectContinue_; }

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
  Parser& p_;
  bool expectContinue_;
  bool continued_ = false;
  std::optional<base::Error> failed_;
};

// Reads and drops what a handler left of the request body, up to kMaxDrain
// bytes; true when the whole body has been read.
bool drainBody(Conn& c, Parser& parser, BodyReader& body) {
  if (parser.is_done()) return true;
  if (c.broken || c.readFailed || !body.mayRead()) return false;
  char scratch[16 * 1024];
  size_t dropped = 0;
  while (!parser.is_done() && dropped <= kMaxDrain) {
    auto n = body.read(scratch, sizeof scratch);
    if (!n || *n == 0) break;
    dropped += *n;
  }
  return parser.is_done();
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

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(Conn& c, bool head, int version, bool keepAlive)
      : c_(c), head_(head), version_(version), keepAlive_(keepAlive) {}

  Headers& header() override { return h_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    status_ = status;
  }

  base::Status write(std::string_view data) override {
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

  base::Status flush() override {
    if (status_ == 0) writeHeader(200);
    if (!sent_ && !sendHeader(false)) return base::fail("write response: broken connection");
    if (!head_ && !buf_.empty()) {
      std::string pending;
      pending.swap(buf_);
      if (!sendBody(pending)) return base::fail("write response: broken connection");
    }
    return {};
  }

  // Completes the response once the handler has returned.
  void finish() {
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

  // Tells the writer to end the connection after this response.
  void closeAfter() { closeAfter_ = true; }
  // Reads what is left of the request body; true when none is left.
  void setDrain(std::function<bool()> drain) { drainBody_ = std::move(drain); }
  bool keepConnection() const { return keepAlive_ && !closeAfter_ && !c_.broken && !c_.readFailed; }
  bool started() const { return status_ != 0 || sent_; }
  bool sent() const { return sent_; }

 private:
  // A request whose body framing broke gets 400 in place of the answer its
  // handler made without reading the body, in the form that handler answers
  // (JSON or text); the connection then closes. A refusal the handler made
  // itself stands.
  void answerMalformed() {
    bool json = base::startsWith(h_.get("Content-Type"), "application/json");
    for (std::string_view name : {"Content-Length", "Content-Encoding", "Content-Disposition", "ETag", "Location"})
      h_.del(name);
    h_.set("Content-Type", json ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
    buf_ = json ? "{\"error\":\"malformed request body\"}\n" : "400 Bad Request: malformed request body";
    written_ = buf_.size();
    status_ = 400;
    closeAfter_ = true;
  }

  bool bodyAllowed() const { return !(status_ >= 100 && status_ < 200) && status_ != 204 && status_ != 304; }

  bool sendHeader(bool final) {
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

  bool sendBody(std::string_view data) {
    if (data.empty()) return true;
    if (!chunked_) return c_.sendAll(data);
    char hex[32];
    int n = std::snprintf(hex, sizeof hex, "%zx\r\n", data.size());
    return c_.sendAll(std::string_view(hex, static_cast<size_t>(n))) && c_.sendAll(data) && c_.sendAll("\r\n");
  }

  Conn& c_;
  Headers h_;
  bool head_;
  int version_;
  bool keepAlive_;
  int status_ = 0;
  bool sent_ = false;
  bool chunked_ = false;
  bool closeAfter_ = false;
  int64_t declared_ = -1;
  size_t written_ = 0;
  std::string buf_;
  std::function<bool()> drainBody_;
};

// An answer the server gives on its own before any handler runs.
void writeBare(Conn& c, int status, std::string_view text) {
  std::string body = std::to_string(status) + " " + std::string(text);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  c.writeDeadline = Clock::now() + std::chrono::seconds(10);
  c.sendAll(out);
}

// Ends a connection whose client may still be sending. Closing a socket with
// unread input resets the connection, and the client can lose the answer it
// has not read yet; so the sending side is closed first and input is dropped
// until the client closes too, for at most half a second.
void lingeringClose(Conn& c) {
  ::shutdown(c.fd, SHUT_WR);
  auto until = Clock::now() + std::chrono::milliseconds(500);
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (c.s->wait(c.fd, POLLIN, until, false) != Wait::ready) return;
  }
}

}  // namespace

// Nothing a peer sends may end more than its own connection: a fault that
// escapes the request loop is logged and costs this connection only.
void HTTPServer::State::serveConn(int fd, std::string peer) {
  Conn c(this, fd, std::move(peer));
  bool unread = false;
  try {
    unread = serveRequests(c);
  } catch (const std::exception& e) {
    log.warn("http: closing the connection of " + c.peer + " after an internal error: " + e.what());
  } catch (...) {
    log.warn("http: closing the connection of " + c.peer + " after an internal error");
  }
  if (unread && !c.broken && !killed.load()) lingeringClose(c);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Serves the requests of one connection in turn; true when the client may
// still be sending as the connection ends.
bool HTTPServer::State::serveRequests(Conn& c) {
  const int fd = c.fd;
  bool first = true;
  bool unread = false;  // the client may still be sending when the connection ends
  auto accepted = Clock::now();
  for (;;) {
    // Wait for the first byte of the next request; an idle connection is
    // dropped when shutdown begins or its idle time is over. The first
    // request's header time counts from the connection's start.
    auto waitUntil = first ? accepted + cfg.readHeaderTimeout : Clock::now() + cfg.idleTimeout;
    if (c.pos >= c.in.size()) {
      if (!c.fill(waitUntil, true)) break;
    }
    if (!first && closing()) break;
    auto start = first ? accepted : Clock::now();
    first = false;
    auto headerDeadline = start + cfg.readHeaderTimeout;
    c.readDeadline = start + cfg.readTimeout;

    // Read up to and including the blank line that ends the header block.
    size_t end = std::string::npos;
    bool tooLarge = false, lost = false;
    size_t scanned = 0;  // bytes of the header block already searched for its end
    for (;;) {
      // Blank lines before a request line are ignored (some clients send one after a body).
      while (c.in.size() - c.pos >= 2 && c.in.compare(c.pos, 2, "\r\n") == 0) {
        c.pos += 2;
        scanned = 0;
      }
      size_t from = c.pos + (scanned > 3 ? scanned - 3 : 0);
      end = c.in.find("\r\n\r\n", from);
      scanned = c.in.size() - c.pos;
      if (end != std::string::npos) {
        end += 4;
        if (end - c.pos > cfg.maxHeaderBytes) tooLarge = true;
        break;
      }
      if (c.in.size() - c.pos > cfg.maxHeaderBytes + 3) {
        tooLarge = true;
        break;
      }
      if (!c.fill(headerDeadline, false)) {
        lost = true;
        break;
      }
    }
    if (lost) break;
    if (tooLarge) {
      writeBare(c, 431, "Request Header Fields Too Large");
      unread = true;
      break;
    }

    Parser parser;
    parser.header_limit(static_cast<uint32_t>(cfg.maxHeaderBytes + 4));
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::system::error_code ec;
    size_t used = 0;
    try {
      used = parser.put(net::buffer(c.in.data() + c.pos, end - c.pos), ec);
    } catch (const std::exception&) {
      ec = http::error::bad_field;  // a field the parser cannot hold
    }
    if (ec == http::error::need_more && parser.is_header_done()) ec = {};
    if (ec || !parser.is_header_done() || used != end - c.pos) {
      writeBare(c, 400, "Bad Request");
      unread = true;
      break;
    }
    c.pos = end;
    auto& msg = parser.get();
    c.writeDeadline = Clock::now() + cfg.writeTimeout;

    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->proto = msg.version() >= 11 ? "HTTP/1.1" : "HTTP/1.0";
    req->remoteAddr = c.peer;
    int hosts = 0;
    for (const auto& f : msg) {
      req->header.add(std::string_view(f.name_string().data(), f.name_string().size()),
                      std::string_view(f.value().data(), f.value().size()));
      if (base::equalFoldASCII(std::string_view(f.name_string().data(), f.name_string().size()), "Host")) ++hosts;
    }
    req->host = std::string(req->header.get("Host"));
    std::string_view target = req->target;
    std::string_view rawPath = target.substr(0, target.find('?'));
    if (target.find('?') != std::string_view::npos) req->rawQuery = std::string(target.substr(target.find('?') + 1));
    auto decoded = unescape(rawPath);
    if (rawPath.empty() || rawPath[0] != '/' || !decoded || (msg.version() >= 11 && hosts != 1) || hosts > 1) {
      std::string_view why = hosts > 1                             ? "Bad Request: too many Host headers"
                             : hosts == 0 && msg.version() >= 11 ? "Bad Request: missing required Host header"
                                                                 : "Bad Request";
      writeBare(c, 400, why);
      unread = true;
      break;
    }
    // A body ends where its length or its last chunk says. With any other
    // transfer coding its end is unknown, and its bytes must never be read
    // as the next request.
    auto codings = req->header.values("Transfer-Encoding");
    if (codings.size() > 1 || (codings.size() == 1 && !base::equalFoldASCII(codings[0], "chunked"))) {
      if (codings.size() > 1)
        writeBare(c, 400, "Bad Request: too many transfer encodings");
      else
        writeBare(c, 501, "Unsupported transfer encoding");
      unread = true;
      break;
    }
    req->rawPath = std::string(rawPath);
    req->path = *decoded;
    if (parser.chunked())
      req->contentLength = -1;
    else
      req->contentLength = static_cast<int64_t>(parser.content_length().value_or(0));

    bool expect = msg.version() >= 11 && base::equalFoldASCII(req->header.get("Expect"), "100-continue") &&
                  !parser.is_done();
    auto body = std::make_shared<BodyReader>(c, parser, expect);
    if (!parser.is_done()) req->setBody(body);
    req->onBodyDeadline = [&c](Clock::time_point until) { c.readDeadline = std::min(c.readDeadline, until); };

    auto [ctx, cancel] = base::withCancel(kill.first);
    // Ends the request's context and its hang-up watch when the handler
    // returns, or however else the request ends.
    struct Watch {
      HangupWatch* hangups;
      int fd;
      base::CancelFunc cancel;
      uint64_t id;
      bool ended = false;
      void end() {
        if (std::exchange(ended, true)) return;
        hangups->remove(fd, id);
        cancel();
      }
      ~Watch() { end(); }
    } watch{hangups, fd, cancel, hangups->add(fd, cancel)};
    req->setContext(ctx);
    ConnWriter w(c, req->method == "HEAD", msg.version(), msg.keep_alive());
    w.setDrain([&] { return drainBody(c, parser, *body); });
    bool crashed = false;
    try {
      handler(w, *req);
    } catch (const std::exception& e) {
      crashed = true;
      log.warn(std::string("http: panic serving ") + c.peer + ": " + e.what());
    } catch (...) {
      crashed = true;
      log.warn("http: panic serving " + c.peer);
    }
    watch.end();
    if (crashed) {
      if (!w.sent()) writeBare(c, 500, "Internal Server Error");
      break;
    }
    if (expect && !body->sentContinue()) w.closeAfter();  // the client may still send the body
    w.finish();
    unread = !parser.is_done();
    if (!w.keepConnection()) break;
    // A streamed answer went out before the handler ended: drop the rest of its body now.
    if (!drainBody(c, parser, *body)) break;
    unread = false;
    if (c.broken) break;
  }
  return unread;
}

HTTPServer::HTTPServer(HandlerFunc h, HTTPConfig cfg, base::Logger errorLog) : s_(std::make_shared<State>()) {
  s_->handler = std::move(h);
  s_->cfg = cfg;
  s_->log = std::move(errorLog);
}

HTTPServer::~HTTPServer() {
  if (!s_->closing()) (void)Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(1)).first);
  // Requests still running after Shutdown gave up were cut off; their
  // threads end as soon as their handlers return.
  s_->joinConns(true);
}

void HTTPServer::State::joinConns(bool all) {
  std::list<ConnThread> ended;
  {
    std::lock_guard lk(mu);
    for (auto it = threads.begin(); it != threads.end();) {
      auto next = std::next(it);
      if (all || it->done) ended.splice(ended.end(), threads, it);
      it = next;
    }
  }
  for (ConnThread& t : ended) t.thread.join();
}

namespace {

// The answer to a connection over the limit: 503, then the connection
// closes. What the client already sent is read first, so that the close
// does not reset the connection before the answer is read.
void refuseConn(HTTPServer::State* s, int fd, std::string peer) {
  Conn c(s, fd, std::move(peer));
  char buf[16 * 1024];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  writeBare(c, 503, "Service Unavailable");
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

static base::Status serveLoop(const std::shared_ptr<HTTPServer::State>& s, int listenFd);

base::Status HTTPServer::Serve(int listenFd) {
  auto s = s_;
  base::Status result = serveLoop(s, listenFd);
  std::lock_guard lk(s->mu);
  if (s->listenFd >= 0) ::close(s->listenFd);
  s->listenFd = -1;
  return result;
}

static base::Status serveLoop(const std::shared_ptr<HTTPServer::State>& s, int listenFd) {
  {
    std::lock_guard lk(s->mu);
    s->listenFd = listenFd;
    if (s->shuttingDown) return base::fail(ErrServerClosed);
  }
  int fl = fcntl(listenFd, F_GETFL);
  fcntl(listenFd, F_SETFL, fl | O_NONBLOCK);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      backoff = std::chrono::milliseconds(5);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      s->joinConns(false);
      std::string peer = peerName(ss);
      std::unique_lock lk(s->mu);
      if (s->shuttingDown) {
        lk.unlock();
        ::close(fd);
        return base::fail(ErrServerClosed);
      }
      if (s->conns >= s->cfg.maxConnections) {
        lk.unlock();
        refuseConn(s.get(), fd, std::move(peer));
        continue;
      }
      ++s->conns;
      auto slot = s->threads.emplace(s->threads.end());
      try {
        slot->thread = std::thread([s, fd, peer, slot] {
          s->serveConn(fd, peer);
          std::lock_guard lk2(s->mu);
          --s->conns;
          slot->done = true;
          s->cv.notify_all();
        });
      } catch (const std::exception& e) {
        s->threads.erase(slot);
        --s->conns;
        lk.unlock();
        ::close(fd);
        s->log.warn(std::string("http: Accept error: ") + e.what());
      }
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      Wait w = s->wait(listenFd, POLLIN, Clock::now() + std::chrono::hours(24), true);
      if (w == Wait::shutdown || w == Wait::killed || s->closing()) return base::fail(ErrServerClosed);
      continue;
    }
    if (s->closing()) return base::fail(ErrServerClosed);
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ECONNABORTED ||
        err == EPROTO || err == EPERM) {
      s->log.warn(std::string("http: Accept error: ") + std::strerror(err) + "; retrying in " +
                  std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    return base::fail(std::string("accept: ") + std::strerror(err));
  }
}

base::Status HTTPServer::Shutdown(const base::Context& ctx) {
  auto s = s_;
  {
    std::lock_guard lk(s->mu);
    s->shuttingDown = true;
  }
  State::raise(s->shutdownFd);
  auto reg = ctx.onDone([s] {
    std::lock_guard lk(s->mu);
    s->cv.notify_all();
  });
  std::unique_lock lk(s->mu);
  s->cv.wait(lk, [&] { return s->conns == 0 || ctx.done(); });
  if (s->conns == 0) {
    lk.unlock();
    s->joinConns(true);
    return {};
  }
  // Out of time: cut every connection and give their threads a moment to end.
  lk.unlock();
  s->killed.store(true);
  s->kill.second();
  State::raise(s->killFd);
  lk.lock();
  s->cv.wait_for(lk, std::chrono::seconds(2), [&] { return s->conns == 0; });
  return base::fail(ctx.err().value_or(base::Error(base::ErrDeadlineExceeded)));
}

}  // namespace server

// The HTTP layer over real loopback sockets. The server's limits are long,
// so that a slow machine never runs into one by chance; a test of a time-out
// shortens only the limit it is about, and its bounds stay far below the
// others.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "base/thread_annotations.h"
#include "http/http.h"
#include "logbuf/logbuf.h"
#include "loopback.h"

namespace {

using namespace std::chrono_literals;

using httptest::dial;
using httptest::readAll;
using httptest::readUntil;
using httptest::sendAll;

class HTTP : public ::testing::Test {
 protected:
  void start(http::HandlerFunc h, http::Config cfg = relaxed()) {
    srv_ = std::make_unique<http::Server>(std::move(h), cfg,
                                          base::Logger(std::make_shared<logbuf::Handler>(logs_, nullptr)));
    int fd = httptest::listenLoopback(port_);
    serving_ = std::thread([this, fd] { result_ = srv_->Serve(fd); });
  }
  void TearDown() override {
    if (srv_) {
      (void)srv_->Shutdown(base::withTimeout(base::Context(), 2s).first);
      serving_.join();
    }
  }
  static constexpr auto kLong = 60s;  // every limit a test is not about
  static http::Config relaxed() {
    http::Config c;
    c.readHeaderTimeout = kLong;
    c.readTimeout = kLong;
    c.idleTimeout = kLong;
    c.writeTimeout = kLong;
    c.maxHeaderBytes = 1024;
    return c;
  }
  std::shared_ptr<logbuf::Buffer> logs_ = std::make_shared<logbuf::Buffer>();
  std::unique_ptr<http::Server> srv_;
  std::thread serving_;
  int port_ = 0;
  base::Status result_;
};

http::HandlerFunc echo() {
  return [](http::ResponseWriter& w, http::Request& r) {
    auto body = base::readAll(r.body());
    w.header().set("Content-Type", "text/plain");
    if (!body) {
      w.writeHeader(413);
      (void)w.write(body.error().message());
      return;
    }
    (void)w.write(r.method + " " + r.target + " " + std::to_string(r.contentLength) + " [" + *body + "]");
  };
}

TEST_F(HTTP, KeepAliveAndPipelining) {
  start(echo());
  int fd = dial(port_);
  sendAll(fd,
          "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
          "POST /b?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
          "\r\nGET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  close(fd);
  EXPECT_NE(got.find("GET /a 0 []"), std::string::npos) << got;
  EXPECT_NE(got.find("POST /b?q=1 5 [hello]"), std::string::npos) << got;
  EXPECT_NE(got.find("GET /c 0 []"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos);
}

// Connections over the limit are answered 503 and closed; a place that
// frees up as a connection ends goes to the next client.
TEST_F(HTTP, ConnectionsOverTheLimitGet503) {
  start(echo());
  const size_t limit = http::Config{}.maxConnections;
  ASSERT_EQ(limit, 256u);
  std::vector<int> held;
  // Each held connection has had its answer, so the server counts it.
  auto serveOne = [&](std::string_view path) {
    int fd = dial(port_);
    sendAll(fd, "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = readUntil(fd, "[]");
    bool served = got.find("GET " + std::string(path) + " 0 []") != std::string::npos;
    if (served)
      held.push_back(fd);
    else
      close(fd);
    return served;
  };
  for (size_t i = 0; i < limit; ++i) ASSERT_TRUE(serveOne("/held")) << i;
  for (int round = 0; round < 3; ++round) {
    int extra = dial(port_);
    std::string got = readAll(extra);  // until the server closes it
    close(extra);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << round << ": " << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    close(held.back());
    held.pop_back();
    // Until the server has seen that close, the next client is still refused.
    bool served = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !served && std::chrono::steady_clock::now() < until;)
      served = serveOne("/next");
    EXPECT_TRUE(served) << round;
    EXPECT_EQ(held.size(), limit) << round;
  }
  for (int fd : held) close(fd);
}

// Serves one request on a new connection from source and keeps the
// connection when it was answered (the server then counts it); false when
// it was refused.
bool heldFrom(int port, const char* source, std::vector<int>& held) {
  int fd = httptest::dialFrom(port, source);
  sendAll(fd, "GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = readUntil(fd, "[]");
  if (got.find("GET /held 0 []") == std::string::npos) {
    close(fd);
    return false;
  }
  held.push_back(fd);
  return true;
}

// Over the network one address gets a share of the connections: past it its
// next connection is refused like one over the cap, while other addresses
// are still served; a place that frees up is its own again.
TEST_F(HTTP, OneAddressGetsOnlyItsShare) {
  auto cfg = relaxed();
  cfg.maxConnections = 8;
  cfg.maxConnectionsPerAddress = 3;
  start(echo(), cfg);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(heldFrom(port_, "127.0.0.1", held)) << i;
  int extra = httptest::dialFrom(port_, "127.0.0.1");
  std::string got = readAll(extra);
  close(extra);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << got;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(heldFrom(port_, "127.0.0.2", held)) << i;
  close(held.front());
  held.erase(held.begin());
  // Until the server has seen that close, the address is still refused.
  bool served = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !served && std::chrono::steady_clock::now() < until;)
    served = heldFrom(port_, "127.0.0.1", held);
  EXPECT_TRUE(served);
  for (int fd : held) close(fd);
}

// A connection on which no request was signed in has the anonymous time for
// its first request and between requests; one that was signed in keeps the
// usual idle time.
TEST_F(HTTP, ConnectionsNotSignedInGetLessTime) {
  auto cfg = relaxed();
  cfg.anonymousTimeout = 300ms;
  start(
      [](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/in") r.markSignedIn();
        (void)w.write("answer " + r.path);
      },
      cfg);
  auto opened = std::chrono::steady_clock::now();
  int silent = dial(port_);
  EXPECT_EQ(readAll(silent), "") << "closed without a request";
  close(silent);
  EXPECT_LT(std::chrono::steady_clock::now() - opened, kLong / 2) << "closed before any other limit";

  // The signed-in connection goes idle first; the other one is answered
  // after that and closed its anonymous time later.
  int in = dial(port_);
  sendAll(in, "GET /in HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readUntil(in, "answer /in").find("answer /in"), std::string::npos);
  int anon = dial(port_);
  sendAll(anon, "GET /out HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string rest = readAll(anon);  // ends once the anonymous idle time is over
  EXPECT_TRUE(rest.ends_with("answer /out")) << rest;
  // The signed-in one, idle longer, is still there.
  sendAll(in, "GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readUntil(in, "answer /again").find("answer /again"), std::string::npos);
  close(anon);
  close(in);
}

// At the cap a new connection takes the place of one that waits for its
// client, one not signed in first; with none waiting it is refused.
TEST_F(HTTP, AtTheCapAWaitingConnectionMakesRoom) {
  auto cfg = relaxed();
  cfg.maxConnections = 3;
  cfg.closeIdleForNew = true;
  // The handlers may still be waking up when the test body ends: what they
  // wait on lives as long as the server that holds them.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int blocked = 0;
    bool release = false;
    void open() {
      std::lock_guard lk(mu);
      release = true;
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  start(
      [gate](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/in") r.markSignedIn();
        if (r.path == "/block") {
          std::unique_lock lk(gate->mu);
          ++gate->blocked;
          gate->cv.notify_all();
          gate->cv.wait(lk, [&] { return gate->release; });
        }
        (void)w.write("answer " + r.path);
      },
      cfg);
  // A failed check must not leave the handlers blocked: the server's
  // shutdown waits for them.
  struct Opener {
    std::shared_ptr<Gate> g;
    ~Opener() { g->open(); }
  } opener{gate};
  auto waitBlocked = [&](int n) {
    std::unique_lock lk(gate->mu);
    return gate->cv.wait_for(lk, kLong, [&] { return gate->blocked == n; });
  };
  int in = dial(port_);
  sendAll(in, "GET /in HTTP/1.1\r\nHost: x\r\n\r\n");
  readUntil(in, "answer /in");
  int silent = dial(port_);  // waits for its first request from the moment it is accepted
  int busy = dial(port_);    // accepted after silent: once its handler runs, silent is counted
  sendAll(busy, "GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitBlocked(1));

  int fresh = dial(port_);
  sendAll(fresh, "GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readUntil(fresh, "answer /fresh").find("answer /fresh"), std::string::npos);
  EXPECT_EQ(readAll(silent), "") << "the connection not signed in was closed for it";
  sendAll(in, "GET /in HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readUntil(in, "answer /in").find("answer /in"), std::string::npos) << "the signed-in one stays";

  // Everyone busy: nothing can make room.
  sendAll(in, "GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  sendAll(fresh, "GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitBlocked(3));
  int late = dial(port_);
  std::string got = readAll(late);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << got;
  gate->open();
  for (int fd : {in, silent, busy, fresh, late}) close(fd);
}

// A flood of connections over the cap is told in the log at most once a
// second, with the number refused, not once for each.
TEST_F(HTTP, RefusalsAreLoggedOnceASecondWithTheirNumber) {
  auto cfg = relaxed();
  cfg.maxConnections = 1;
  start(echo(), cfg);
  std::vector<int> held;
  ASSERT_TRUE(heldFrom(port_, "127.0.0.1", held));
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    int fd = dial(port_);
    EXPECT_TRUE(readAll(fd).starts_with("HTTP/1.1 503 ")) << i;
    close(fd);
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  std::vector<std::string> lines;
  for (const logbuf::Entry& e : logs_->Since(0, 100).entries)
    if (e.msg.starts_with("http: refused ")) lines.push_back(e.msg);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(static_cast<int64_t>(lines.size()), seconds + 1);
  EXPECT_EQ(lines[0], "http: refused 1 connection: 1 over the limit of 1 connections");
  EXPECT_EQ(logs_->Since(0, 100).entries.size(), lines.size()) << "nothing else was logged";
  for (int fd : held) close(fd);
}

// What a handler has read of its request body so far, for a test to wait on.
class BodySeen {
 public:
  void add(std::string_view piece) {
    base::MutexLock lk(mu_);
    seen_ += piece;
    cv_.notify_all();
  }
  // Whether the body read so far is want, within the time given.
  bool waitFor(std::string_view want, std::chrono::seconds limit = 30s) {
    base::MutexLock lk(mu_);
    auto until = std::chrono::steady_clock::now() + limit;
    while (seen_ != want)
      if (cv_.wait_until(mu_, until) == std::cv_status::timeout) return seen_ == want;
    return true;
  }

 private:
  base::Mutex mu_;
  std::condition_variable_any cv_;
  std::string seen_ GUARDED_BY(mu_);
};

// The body arrives in pieces that end inside its framing: in a chunk's data,
// and in the last chunk's header. Each piece is sent once the handler has
// read the body bytes of the one before, so the server sees each cut.
TEST_F(HTTP, ChunkedBodyArrivingSlowly) {
  BodySeen seen;
  start([&](http::ResponseWriter& w, http::Request& r) {
    std::string body;
    char buf[256];
    for (;;) {
      auto n = r.body().read(buf, sizeof buf);
      if (!n || *n == 0) break;
      body.append(buf, *n);
      seen.add(std::string_view(buf, *n));
    }
    (void)w.write(r.method + " " + r.target + " " + std::to_string(r.contentLength) + " [" + body + "]");
  });
  int fd = dial(port_);
  sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab");
  EXPECT_TRUE(seen.waitFor("ab"));
  sendAll(fd, "c\r\n4\r\nd");
  EXPECT_TRUE(seen.waitFor("abcd"));
  sendAll(fd, "efg\r\n0");  // the last chunk's header cut in two
  EXPECT_TRUE(seen.waitFor("abcdefg"));
  sendAll(fd, "\r\n\r\n");
  std::string got = readUntil(fd, "]");
  close(fd);
  EXPECT_NE(got.find("POST /up -1 [abcdefg]"), std::string::npos) << got;
}

TEST_F(HTTP, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  start(echo());
  int fd = dial(port_);
  sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  std::string first = readUntil(fd, "\r\n\r\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << first;
  sendAll(fd, "xyz");
  std::string got = readUntil(fd, "]");
  close(fd);
  EXPECT_NE(got.find("[xyz]"), std::string::npos) << got;
}

TEST_F(HTTP, HeaderBlockLimitIsExact) {
  start(echo());
  auto requestOf = [](size_t total) {
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    std::string tail = "\r\n\r\n";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  int ok = dial(port_);
  sendAll(ok, requestOf(1024));
  std::string got = readUntil(ok, "]");
  close(ok);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;

  int big = dial(port_);
  sendAll(big, requestOf(1025));
  got = readAll(big);
  close(big);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431 Request Header Fields Too Large")) << got;
}

TEST_F(HTTP, SlowHeadersAreCutOffOthersStillServed) {
  auto cfg = relaxed();
  cfg.readHeaderTimeout = 2s;
  start(echo(), cfg);
  int slow = dial(port_);
  sendAll(slow, "GET / HTTP/1.1\r\n");
  auto began = std::chrono::steady_clock::now();
  int other = dial(port_);
  sendAll(other, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readUntil(other, "]").find("GET /other"), std::string::npos);
  close(other);
  sendAll(slow, "Host: x\r\n");
  std::string got = readAll(slow);  // ends when the server closes
  auto took = std::chrono::steady_clock::now() - began;
  close(slow);
  EXPECT_EQ(got, "");
  EXPECT_LT(took, 20s) << "cut off by the header limit, not by any other";
}

TEST_F(HTTP, IdleConnectionsAreClosed) {
  auto cfg = relaxed();
  cfg.idleTimeout = 500ms;
  start(echo(), cfg);
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  readUntil(fd, "]");
  auto began = std::chrono::steady_clock::now();
  std::string rest = readAll(fd);
  EXPECT_EQ(rest, "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "closed by the idle limit, not by any other";
  close(fd);
}

TEST_F(HTTP, BodyLimitAndUnreadBodies) {
  start([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/limited") {
      r.limitBody(4);
      auto b = base::readAll(r.body());
      w.writeHeader(b ? 200 : 413);
      (void)w.write(b ? *b : b.error().message());
      return;
    }
    (void)w.write("ignored the body");
  });
  int fd = dial(port_);
  sendAll(fd, "POST /limited HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n12345");
  std::string got = readUntil(fd, "large");
  EXPECT_NE(got.find("413"), std::string::npos) << got;
  EXPECT_NE(got.find("http: request body too large"), std::string::npos) << got;
  // The connection is still usable: the rest of the body was dropped.
  sendAll(fd, "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  got = readUntil(fd, "ignored the body", 30s, 2);
  close(fd);
  size_t first = got.find("ignored the body");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_NE(got.find("ignored the body", first + 1), std::string::npos) << got;
}

TEST_F(HTTP, BodyDeadlineOnlyShortens) {
  // A handler may shorten the time for reading its body, never lengthen it
  // past the whole-request limit (1 s here, against the handler's 2 minutes).
  auto cfg = relaxed();
  cfg.readTimeout = 1s;
  start(
      [](http::ResponseWriter& w, http::Request& r) {
        r.bodyDeadline(std::chrono::steady_clock::now() + 2min);
        auto b = base::readAll(r.body());
        w.writeHeader(b ? 200 : 408);
        (void)w.write(b ? *b : b.error().message());
      },
      cfg);
  int fd = dial(port_);
  auto began = std::chrono::steady_clock::now();
  sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  std::string got = readUntil(fd, "timeout");
  close(fd);
  EXPECT_NE(got.find("read request body: i/o timeout"), std::string::npos) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

TEST_F(HTTP, LargeUnreadBodyClosesAfterTheAnswer) {
  start([](http::ResponseWriter& w, http::Request&) {
    w.writeHeader(409);
    (void)w.write("busy");
  });
  int fd = dial(port_);
  std::thread sender([fd] {
    sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n");
    sendAll(fd, std::string(2 << 20, 'b'));
  });
  std::string got = readAll(fd);
  sender.join();
  close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 409 Conflict\r\n")) << got.substr(0, 200);
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got.substr(0, 200);
  EXPECT_TRUE(got.ends_with("\r\n\r\nbusy")) << got.substr(0, 200);
}

TEST_F(HTTP, StreamedResponseIsChunked) {
  start([](http::ResponseWriter& w, http::Request&) {
    std::string block(10000, 'z');
    for (int i = 0; i < 100; ++i)
      if (!w.write(block)) return;
  });
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = readUntil(fd, "\r\n0\r\n\r\n");
  close(fd);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  size_t zs = 0;
  for (char c : got)
    if (c == 'z') ++zs;
  EXPECT_EQ(zs, 1000000u);
}

TEST_F(HTTP, HeadHasNoBody) {
  start([](http::ResponseWriter& w, http::Request&) { (void)w.write("twelve bytes"); });
  int fd = dial(port_);
  sendAll(fd, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  close(fd);
  size_t second = got.find("HTTP/1.1 200", 5);
  ASSERT_NE(second, std::string::npos) << got;
  std::string head = got.substr(0, second);
  EXPECT_NE(head.find("Content-Length: 12"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_TRUE(got.ends_with("twelve bytes"));
}

TEST_F(HTTP, NoBytesPastTheDeclaredLength) {
  start([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/next") {
      (void)w.write("next");
      return;
    }
    w.header().set("Content-Length", "3");
    auto tooMuch = w.write("hello");
    (void)w.write(tooMuch ? "bad" : "abc");
  });
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  close(fd);
  EXPECT_NE(got.find("Content-Length: 3\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nabcHTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("next")) << got;
}

TEST_F(HTTP, MalformedRequestsGet400) {
  start(echo());
  for (const char* bad : {"GARBAGE\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
                          "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"}) {
    int fd = dial(port_);
    sendAll(fd, bad);
    std::string got = readAll(fd);
    close(fd);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request")) << bad << " -> " << got;
  }
}

TEST_F(HTTP, FailingHandlerIsLoggedAtWarn) {
  start([](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = readAll(fd);
  close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 500 Internal Server Error")) << got;
  auto page = logs_->Since(0, 10);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].level, "WARN");
  EXPECT_TRUE(page.entries[0].msg.starts_with("http: panic serving 127.0.0.1:")) << page.entries[0].msg;
  EXPECT_TRUE(page.entries[0].msg.ends_with(": boom")) << page.entries[0].msg;
}

TEST_F(HTTP, ClientHangupEndsTheRequestContext) {
  std::promise<void> inside;
  std::promise<bool> ended;
  start([&](http::ResponseWriter&, http::Request& r) {
    inside.set_value();
    ended.set_value(r.context().waitFor(kLong));
  });
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(inside.get_future().wait_for(kLong), std::future_status::ready);
  auto result = ended.get_future();
  close(fd);
  ASSERT_EQ(result.wait_for(kLong), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(HTTP, ShutdownWaitsForRequestsInFlight) {
  std::promise<void> inside;
  std::atomic<int> idleFd{-1};
  // The handler answers only once shutdown has begun, which it sees as the
  // idle connection being closed; so the request is surely still in flight
  // when Shutdown starts, however the threads are scheduled.
  start([&](http::ResponseWriter& w, http::Request&) {
    inside.set_value();
    pollfd p{idleFd, POLLIN, 0};
    (void)poll(&p, 1, 30000);
    (void)w.write("finished");
  });
  int idle = dial(port_);
  idleFd = idle;
  int busy = dial(port_);
  sendAll(busy, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(inside.get_future().wait_for(kLong), std::future_status::ready);
  auto st = srv_->Shutdown(base::withTimeout(base::Context(), kLong).first);
  EXPECT_TRUE(st.has_value());
  std::string got = readAll(busy);
  EXPECT_NE(got.find("finished"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(readAll(idle), "");  // closed without an answer
  close(idle);
  close(busy);
  serving_.join();
  EXPECT_TRUE(base::is(result_.error(), http::ErrServerClosed));
  srv_.reset();
}

TEST_F(HTTP, ShutdownDeadlineCutsLongRequests) {
  // The client stops reading, so the answer never ends by itself: a write
  // waits for room until the connection is cut, then fails.
  start([&](http::ResponseWriter& w, http::Request&) {
    while (w.write(std::string(1000, 'x')) && w.flush()) {
    }
  });
  int fd = dial(port_);
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  readUntil(fd, "xxx");
  auto st = srv_->Shutdown(base::withTimeout(base::Context(), 200ms).first);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::is(st.error(), base::ErrDeadlineExceeded));
  close(fd);
  serving_.join();
  srv_.reset();
}

}  // namespace

namespace {

// A chunk header or trailer line that never ends may not make the server
// buffer whatever the client sends: the body read fails once the line is
// longer than a header block may be.
TEST_F(HTTP, EndlessChunkFramingIsRefused) {
  start(echo());
  for (const char* framing : {"1;ext=", "0\r\nX-Trailer: "}) {
    int fd = dial(port_);
    std::thread sender([fd, framing] {
      sendAll(fd, "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
      sendAll(fd, framing);
      sendAll(fd, std::string(1 << 20, 'a'));
      ::shutdown(fd, SHUT_WR);
    });
    std::string got = readAll(fd);
    sender.join();
    close(fd);
    EXPECT_NE(got.find("malformed request body"), std::string::npos) << framing << " -> " << got.substr(0, 300);
  }
}

// Trailer fields larger than the parser can hold, arriving whole: the
// request is refused with 400 and its connection closed, whether or not the
// handler reads the body, and the server goes on serving.
TEST_F(HTTP, OversizedTrailerFieldsAreRefused) {
  auto cfg = relaxed();
  cfg.maxHeaderBytes = 65536;
  start(
      [](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/read") {
          auto body = base::readAll(r.body());
          w.header().set("Content-Type", "application/json");
          w.writeHeader(body ? 200 : 400);
          (void)w.write(body ? "{}" : "{\"error\":\"invalid JSON body\"}");
          return;
        }
        w.header().set("Content-Type", r.path == "/json" ? "application/json" : "text/html");
        (void)w.write("unread");
      },
      cfg);
  const std::string longValue = "X: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::string longName = std::string(70000, 'X') + ": v\r\n\r\n";
  struct Case {
    const char* path;
    const std::string& trailer;
    const char* body;
  };
  const Case cases[] = {
      {"/", longValue, "400 Bad Request: malformed request body"},
      {"/", longName, "400 Bad Request: malformed request body"},
      {"/json", longValue, "{\"error\":\"malformed request body\"}\n"},
      {"/read", longValue, "{\"error\":\"invalid JSON body\"}"},
      {"/read", longName, "{\"error\":\"invalid JSON body\"}"},
  };
  for (const Case& c : cases) {
    int fd = dial(port_);
    std::thread sender([&] {
      sendAll(fd, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
                      c.trailer);
    });
    std::string got = readAll(fd);
    sender.join();
    close(fd);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.path << " -> " << got.substr(0, 300);
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.path;
    EXPECT_TRUE(got.ends_with(c.body)) << c.path << " -> " << got.substr(0, 300);
  }
  int fd = dial(port_);
  sendAll(fd, "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got = readAll(fd);
  close(fd);
  EXPECT_TRUE(got.ends_with("unread")) << got;
}

}  // namespace

namespace {

// Only a length or chunks frame a body: a request with another transfer
// coding is refused before any handler runs, and nothing after it is taken
// as a request of its own.
TEST_F(HTTP, OtherTransferCodingsAreRefused) {
  std::atomic<int> handled{0};
  start([&](http::ResponseWriter& w, http::Request&) {
    ++handled;
    (void)w.write("handled");
  });
  const std::pair<const char*, const char*> cases[] = {
      {"identity", "HTTP/1.1 501 Not Implemented\r\n"},
      {"chunked, identity", "HTTP/1.1 501 Not Implemented\r\n"},
      {"gzip, chunked", "HTTP/1.1 501 Not Implemented\r\n"},
  };
  for (const auto& [coding, want] : cases) {
    int fd = dial(port_);
    sendAll(fd, std::string("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding +
                    "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = readAll(fd);
    close(fd);
    EXPECT_TRUE(got.starts_with(want)) << coding << " -> " << got;
    EXPECT_EQ(got.find("handled"), std::string::npos) << coding << " -> " << got;
  }
  EXPECT_EQ(handled.load(), 0);
}

}  // namespace

// Fuzzes the request reader: each input is the whole byte stream of one
// client connection (request lines, header blocks, chunked bodies with
// extensions and trailers, pipelined requests), sent to the real HTTP server
// over a local socket and followed by the end of the stream. Whatever
// arrives, the server answers with HTTP or not at all, without a crash, a
// hang or a sanitizer finding.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/http.h"

namespace {

// Routes that use the request as the web service's handlers do: read the
// body whole or up to a limit, leave it unread, stream a long answer, fail.
void handle(http::ResponseWriter& w, http::Request& r) {
  if (r.path == "/throw") throw std::runtime_error("handler failed");
  if (r.path.starts_with("/read")) {
    if (r.path == "/read/small") r.limitBody(100);
    r.bodyDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    auto body = base::readAll(r.body());
    w.header().set("Content-Type", "application/json; charset=utf-8");
    if (!body) {
      w.writeHeader(base::is(body.error(), http::ErrBodyTooLarge) ? 413 : 400);
      (void)w.write("{\"error\":\"invalid JSON body\"}\n");
      return;
    }
    (void)w.write("{\"bytes\":" + std::to_string(body->size()) + "}\n");
    return;
  }
  if (r.path == "/stream") {
    std::string part(8192, 'x');
    for (int i = 0; i < 8; ++i)
      if (!w.write(part) || !w.flush()) return;
    return;
  }
  if (r.path == "/length") {
    w.header().set("Content-Length", "5");
    (void)w.write("abc");
    return;
  }
  w.header().set("Content-Type", r.path.starts_with("/api/") ? "application/json" : "text/plain");
  (void)w.write(r.method + " " + r.target + "\n");
}

// One server for the whole run, on an abstract local socket of this process.
// It is shut down, and its serving thread joined, as the process exits.
struct Target {
  Target() {
    addr.sun_family = AF_UNIX;
    int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "glimmerfold-http-fuzz-%d", getpid());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
      std::perror("http fuzz: listen");
      std::abort();
    }
    serving = std::thread([this, fd] { (void)srv.Serve(fd); });
  }
  ~Target() {
    (void)srv.Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(5)).first);
    serving.join();
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  sockaddr_un addr{};
  socklen_t len = 0;
  // The default limits, so that header blocks and trailers can reach the
  // parser's own bounds; every input ends its stream, so no wait runs long.
  http::Server srv{handle, http::Config{}, base::Logger()};
  std::thread serving;
};

Target& serverAddress() {
  static Target t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = serverAddress();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.len) != 0) std::abort();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  bool sending = true;
  if (in.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  // The fuzzer's own timer interrupts waits; the server must read or answer within this.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    int ready = poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) std::abort();
    if (ready <= 0) {
      if (std::chrono::steady_clock::now() > until) std::abort();
      continue;
    }
    if (p.revents & (POLLERR | POLLNVAL)) break;
    if (p.revents & POLLIN || p.revents & POLLHUP) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0) break;
      if (n > 0 && out.size() < 64) out.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 64)));
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // reset by the server: it is done
    }
    if (sending && (p.revents & POLLOUT)) {
      ssize_t n = send(fd, in.data(), in.size(), MSG_NOSIGNAL);
      if (n > 0) in.remove_prefix(static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) sending = false;  // the server closed first
      if (in.empty() || !sending) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
  }
  close(fd);
  if (!out.empty() && !out.starts_with("HTTP/1.")) std::abort();
  // The connection's thread may still be letting go of what it held; the
  // fuzzer's leak check after this input must not take that for a leak.
  if (!t.srv.waitIdle(std::chrono::seconds(20))) std::abort();
  return 0;
}

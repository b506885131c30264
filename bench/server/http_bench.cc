// Requests per second and latency of the token-guarded POST /api/ping over
// keep-alive loopback connections, through the whole handler chain (security
// headers, Host check, access log, origin and token guards, router).
//   http_bench [connections=4] [seconds=5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "server/server.h"
#include "server/web.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected loopback socket that the caller must close. A refused connection ends the
// whole process with status 1, so callers get no error value to check.
int dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small segment until earlier data is
  // acknowledged, and that wait would show up as latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One keep-alive client: sends a request, reads the answer's header block
// (a 204 has no body), records the round trip.
void client(int port, const std::string& request, Clock::time_point until, std::vector<double>& latencies,
            std::atomic<bool>& failed) {
  int fd = dial(port);
  char buf[8192];
  std::string in;
  // The deadline is checked only between requests, so one begun just before it still runs to its
  // answer and is counted.
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      failed = true;
      break;
    }
    size_t end;
    // A header block may arrive in pieces, so the search runs again over all the bytes gathered
    // after each read.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        failed = true;
        close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    if (in.compare(0, 12, "HTTP/1.1 204") != 0) {
      failed = true;
      break;
    }
    // The 4 is the length of the blank-line terminator; bytes past it stay in the buffer for the
    // next answer.
    in.erase(0, end + 4);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int conns = argc > 1 ? std::atoi(argv[1]) : 4;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto listener = app::listen(base::Context(), "127.0.0.1:0", base::Logger());
  if (!listener) {
    std::fprintf(stderr, "http_bench: %s\n", listener.error().message().c_str());
    return 1;
  }
  int lfd = *listener;
  // Port 0 lets the kernel pick a free port, so the real number has to be read back for the
  // config, the Host header and the clients.
  int port = app::localPort(lfd);

  server::Server::Config cfg;
  cfg.port = port;
  cfg.files = server::webFiles();
  auto s = server::Server::New(std::move(cfg));
  http::Server hs(s->Handler(), http::Config{}, base::Logger());
  std::thread serving([&] { (void)hs.Serve(lfd); });

  std::string request = "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAuthorization: Bearer " + s->Token() +
                        "\r\nContent-Type: application/json\r\nSec-Fetch-Site: same-origin\r\n"
                        "Content-Length: 0\r\n\r\n";
  // Each client appends to its own vector, so no lock is needed; the outer vector must not be
  // resized while the threads hold references into it.
  std::vector<std::vector<double>> lat(static_cast<size_t>(conns));
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int i = 0; i < conns; ++i)
    clients.emplace_back(client, port, std::cref(request), until, std::ref(lat[static_cast<size_t>(i)]),
                         std::ref(failed));
  for (auto& t : clients) t.join();
  // Measured after the joins, because the last answers can arrive past the deadline; the rate
  // divides by this, not by the requested seconds.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  (void)hs.Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(5)).first);
  // Serve runs on this thread, so the join comes after Shutdown has told it to stop.
  serving.join();

  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  if (failed || all.empty()) {
    std::fprintf(stderr, "http_bench: a request failed\n");
    return 1;
  }
  std::sort(all.begin(), all.end());
  // Needs a sorted, non-empty vector. With 200 samples, p50 reads index 100; the min keeps the
  // index within the last element.
  auto pct = [&](double p) { return all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("connections %d, %.1f s: %zu requests, %.0f req/s, p50 %.1f us, p99 %.1f us, max %.1f us\n", conns,
              elapsed, all.size(), all.size() / elapsed, pct(0.50), pct(0.99), all.back());
  return 0;
}

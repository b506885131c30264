// Loopback sockets for the HTTP server's tests: a listener on a free port,
// clients that dial it, and reads that end on a condition, the peer's close
// or a time limit.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace httptest {

using namespace std::chrono_literals;

// Makes the kernel's buffers of a socket small (for those it accepts, too),
// so that a long stream has to wait for room again and again.
inline void smallBuffers(int fd, int bytes) {
  if (bytes <= 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// A listening socket on a free loopback port; with bufferBytes, the
// connections it accepts have buffers that small.
inline int listenLoopback(int& port, int bufferBytes = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  smallBuffers(fd, bufferBytes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 64);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline int dial(int port, int bufferBytes = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  smallBuffers(fd, bufferBytes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A client from another loopback address (any of 127.0.0.0/8 is this host's).
inline int dialFrom(int port, const char* source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

inline void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Receives some bytes within the time left: their count, or 0 or less when
// the stream ended, broke or the time ran out.
using RecvSome = std::function<ssize_t(char* buf, size_t n, std::chrono::milliseconds left)>;

inline RecvSome plainRecv(int fd) {
  return [fd](char* buf, size_t n, std::chrono::milliseconds left) -> ssize_t {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    return recv(fd, buf, n, 0);
  };
}

// Reads until done(what was read) holds, the stream ends or the time is up.
inline std::string readWhile(const RecvSome& recvSome, const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (!done(out)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    ssize_t n = recvSome(buf, sizeof buf, left);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads until the peer closes or the time is up.
inline std::string readAll(int fd, std::chrono::milliseconds limit = 30s) {
  return readWhile(
      plainRecv(fd), [](const std::string&) { return false; }, limit);
}

// Reads until s has appeared `times` times (or the time is up).
inline std::string readUntil(int fd, std::string_view s, std::chrono::milliseconds limit = 30s, int times = 1) {
  return readWhile(
      plainRecv(fd),
      [s, times](const std::string& out) {
        int seen = 0;
        for (size_t at = out.find(s); at != std::string::npos && seen < times; at = out.find(s, at + s.size())) ++seen;
        return seen >= times;
      },
      limit);
}

}  // namespace httptest

/*
 * Tests the listening sockets and the server's life on the real network stack of the machine. A
 * test asks the app for a listening descriptor, then reads address, port and options back from the
 * kernel, so that what was really bound is compared and not what was asked for. The later tests
 * build an HTTP server around a web service, one serving on such a descriptor, and check who keeps
 * whom alive and how a run ends. The container test works through a process-wide environment
 * variable, so it must not run beside code that reads it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/app.h"

namespace {

// Returns the numeric address a socket is bound to, without the port. sockaddr_storage has room
// for either family, and the IPv6 text length also covers IPv4.
std::string localAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
  return buf;
}

// Tries a real bind to ::1, as IPv6 may be turned off on the machine. The port stays 0 from the
// zeroed struct, so the kernel picks a free one and a failure cannot come from a port already in
// use.
bool haveIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

TEST(Listen, AcceptedAddresses) {
  struct Case {
    const char* addr;
    const char* host;
  };
  // Port 0 lets the kernel choose, so the cases cannot collide with running services. The
  // IPv4-mapped form must end up as a plain IPv4 socket, and "000" counts as 0.
  std::vector<Case> cases = {{"localhost:0", "127.0.0.1"},
                             {"127.0.0.1:0", "127.0.0.1"},
                             {"[::ffff:127.0.0.1]:0", "127.0.0.1"},
                             {"127.0.0.1:000", "127.0.0.1"}};
  if (haveIPv6Loopback()) cases.push_back({"[::1]:0", "::1"});
  for (const Case& c : cases) {
    auto fd = app::listen(base::Context(), c.addr, base::Logger());
    ASSERT_TRUE(fd.has_value()) << c.addr << ": " << fd.error().message();
    EXPECT_EQ(localAddr(*fd), c.host) << c.addr;
    // The port must be the one the kernel assigned, not the 0 asked for.
    EXPECT_GT(app::localPort(*fd), 0);
    // Starts at -1 so that a failed getsockopt cannot pass for "off".
    int reuse = -1;
    socklen_t len = sizeof reuse;
    getsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_EQ(reuse, 0) << "address reuse must stay off";
    close(*fd);
  }
}

TEST(Listen, RefusedAddresses) {
  // Begins with the parenthesis that each message below leaves open.
  const std::string never = "): Glimmerfold is never exposed to the network";
  const std::pair<const char*, std::string> cases[] = {
      {"0.0.0.0:8080", "-addr must be 127.0.0.1, ::1 or localhost (got \"0.0.0.0\"" + never},
      {"192.168.1.5:8080", "-addr must be 127.0.0.1, ::1 or localhost (got \"192.168.1.5\"" + never},
      {":8080", "-addr must be 127.0.0.1, ::1 or localhost (got \"\"" + never},
      {"127.0.0.2:8080", "-addr must be 127.0.0.1, ::1 or localhost (got \"127.0.0.2\"" + never},
      {"example.com:80", "-addr must be 127.0.0.1, ::1 or localhost (got \"example.com\"" + never},
      {"LOCALHOST:80", "-addr must be 127.0.0.1, ::1 or localhost (got \"LOCALHOST\"" + never},
      {"[::]:8080", "-addr must be 127.0.0.1, ::1 or localhost (got \"::\"" + never},
      {"127.0.0.1", "invalid -addr \"127.0.0.1\": address 127.0.0.1: missing port in address"},
      {"::1:80", "invalid -addr \"::1:80\": address ::1:80: too many colons in address"},
      {"[::1", "invalid -addr \"[::1\": address [::1: missing ']' in address"},
      {"127.0.0.1:99999", "listen on 127.0.0.1:99999: listen tcp: address 99999: invalid port"},
      {"127.0.0.1:-1", "listen on 127.0.0.1:-1: listen tcp: address -1: invalid port"},
      {"127.0.0.1:99999999999999999999",
       "listen on 127.0.0.1:99999999999999999999: listen tcp: address "
       "99999999999999999999: invalid port"},
      {"127.0.0.1:no-such-service",
       "listen on 127.0.0.1:no-such-service: listen tcp: lookup tcp/no-such-service: "
       "unknown port"},
  };
  for (const auto& [addr, want] : cases) {
    auto fd = app::listen(base::Context(), addr, base::Logger());
    ASSERT_FALSE(fd.has_value()) << addr;
    EXPECT_EQ(fd.error().message(), want) << addr;
  }
}

TEST(Listen, SecondListenerOnTheSamePortFails) {
  auto first = app::listen(base::Context(), "127.0.0.1:0", base::Logger());
  ASSERT_TRUE(first);
  // Taking the port from the first listener makes certain that it is occupied.
  std::string addr = "127.0.0.1:" + std::to_string(app::localPort(*first));
  auto second = app::listen(base::Context(), addr, base::Logger());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "listen on " + addr + ": listen tcp " + addr + ": bind: address already in use");
  // Not even a socket that asks for address reuse may take it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(app::localPort(*first)));
  // On Linux address reuse does not let a socket bind to a port on which another one is listening.
  EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  close(*first);
}

TEST(Listen, RandomPortRange) {
  // Repeated because a single port could fall into the range by luck.
  for (int i = 0; i < 5; ++i) {
    auto fd = app::listen(base::Context(), "", base::Logger());
    ASSERT_TRUE(fd);
    int port = app::localPort(*fd);
    EXPECT_GE(port, 49152);
    EXPECT_LE(port, 65535);
    EXPECT_EQ(localAddr(*fd), "127.0.0.1");
    close(*fd);
  }
}

TEST(Listen, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
  };
  // Splitting only takes the text apart: brackets are removed, and an empty host or port is
  // accepted here, to be judged later by the caller.
  const Case ok[] = {{"a:1", "a", "1"}, {"[::1]:80", "::1", "80"}, {":80", "", "80"}, {"a:", "a", ""}};
  for (const Case& c : ok) {
    auto r = app::splitHostPort(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
  // A missing port, text between "]" and ":", and stray brackets are all errors.
  for (const char* bad : {"a", "[::1]", "[::1]x:80", "a]:80", "[a]:[80"}) EXPECT_FALSE(app::splitHostPort(bad)) << bad;
  // Joining puts the brackets back around a host that contains colons, as the port could not be
  // told apart otherwise.
  EXPECT_EQ(app::joinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(app::joinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
}

TEST(Container, MarkerRules) {
  // This machine has neither marker file, so the variable alone never counts.
  bool markers = access("/.dockerenv", F_OK) == 0 || access("/run/.containerenv", F_OK) == 0;
  // Only the exact text "1" counts; "true" and a "1" with a leading space do not.
  for (const char* v : {"1", "true", " 1", "0"}) {
    setenv("GLIMMERFOLD_CONTAINER", v, 1);
    EXPECT_EQ(app::inContainer(), markers && std::string(v) == "1") << v;
  }
  unsetenv("GLIMMERFOLD_CONTAINER");
  EXPECT_FALSE(app::inContainer());
  // Which half of the rest runs depends on the machine: without a marker file only the refusal can
  // be tested, with one the listener itself.
  if (!markers) {
    setenv("GLIMMERFOLD_CONTAINER", "1", 1);
    auto fd = app::listenContainer(base::Context(), "127.0.0.1:9000");
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().message(),
              "-container is only for the Glimmerfold container image (Docker or Podman, with "
              "GLIMMERFOLD_CONTAINER=1); on a desktop, run Glimmerfold without it");
    unsetenv("GLIMMERFOLD_CONTAINER");
    return;
  }
  setenv("GLIMMERFOLD_CONTAINER", "1", 1);
  auto zero = app::listenContainer(base::Context(), "127.0.0.1:0");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "-container needs a fixed port, so it can be published");
  auto bad = app::listenContainer(base::Context(), "nothing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid -addr \"nothing\": address nothing: missing port in address");
  // The host part is ignored: all interfaces at the given port.
  auto probe = app::listen(base::Context(), "127.0.0.1:0", base::Logger());
  ASSERT_TRUE(probe);
  int port = app::localPort(*probe);
  // The probe only finds a free port, as 0 is refused here. It has to be closed first, or the bind
  // to all interfaces at that port would clash with it.
  close(*probe);
  auto fd = app::listenContainer(base::Context(), "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(fd) << fd.error().message();
  std::string host = localAddr(*fd);
  // Either wildcard will do, since the machine may lack IPv6.
  EXPECT_TRUE(host == "::" || host == "0.0.0.0") << host;
  close(*fd);
  unsetenv("GLIMMERFOLD_CONTAINER");
}

// The HTTP server holds on to the web service it serves: a request still
// running when the shutdown gave up, or when run has returned, finds it
// intact. The web service goes when the HTTP server does.
TEST(HTTPServer, KeepsTheWebServiceAlive) {
  auto fd = app::listen(base::Context(), "127.0.0.1:0", base::Logger());
  ASSERT_TRUE(fd);
  int port = app::localPort(*fd);
  server::Server::Config sc;
  sc.port = port;
  sc.editionName = "Free";
  auto s = server::Server::New(std::move(sc));
  // Watches the web service without keeping it alive.
  std::weak_ptr<server::Server> weak = s;
  auto hs = app::newHTTPServer(*s, base::Logger());
  // Drops the test's own reference. Did the HTTP server hold a bare reference only, the service
  // would be destroyed here and the next check would fail.
  s.reset();
  ASSERT_FALSE(weak.expired());
  // Serve blocks until the shutdown, so it needs its own thread. The thread uses hs and fd by
  // reference, which is why it is joined before hs is reset.
  std::thread serving([&] { (void)hs->Serve(*fd); });

  sockaddr_storage at{};
  socklen_t atLen = sizeof at;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&at), &atLen);
  int c = socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The socket already listens, so the kernel completes the connection even if Serve has not yet
  // begun to accept.
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&at), atLen), 0);
  // "Connection: close" makes the server hang up after the answer, which is what ends the receive
  // loop below.
  std::string req =
      "GET /api/auth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // kill the test program.
  ASSERT_EQ(send(c, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(c);
  // Only the status line and the body are compared, so the headers in between may change freely.
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n{\"edition\":\"Free\",\"mode\":\"link\"}\n")) << got;

  (void)hs->Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(30)).first);
  serving.join();
  // Destroying the HTTP server must release the last reference to the web service.
  hs.reset();
  EXPECT_TRUE(weak.expired());
}

// The shutdown wait: when the serving task ends on its own its result is the
// run's, with no shutdown steps; when the run context ends the message is
// printed and the servers are shut down.
TEST(Shutdown, WaitAndShutdown) {
  struct Case {
    bool serveFails;
    bool wantOK;
    std::string wantOut;
  };
  const Case cases[] = {{true, false, ""}, {false, true, "\nShutting down\u2026\n"}};
  for (const Case& c : cases) {
    server::Server::Config sc;
    sc.port = 1;
    auto s = server::Server::New(std::move(sc));
    auto hs = app::newHTTPServer(*s, base::Logger());
    app::ServeResult served;
    auto [ctx, cancel] = base::withCancel(base::Context());
    // One of the two events has already happened before the wait starts, so the wait returns
    // without help from another thread and its outcome does not depend on timing.
    if (c.serveFails)
      served.put(base::fail("accept: too many open files"));
    else
      cancel();
    std::FILE* out = std::tmpfile();
    auto st = app::waitAndShutdown(ctx, *s, *hs, served, out);
    std::fflush(out);
    std::rewind(out);
    char buf[256] = "";
    // The string is built from the pointer and the count only after fread has filled the buffer,
    // so the order in which the arguments are evaluated does not matter.
    std::string got(buf, std::fread(buf, 1, sizeof buf, out));
    std::fclose(out);
    // Success is mapped to an empty text, so one comparison covers both cases.
    EXPECT_EQ(st ? "" : st.error().message(), c.wantOK ? "" : "accept: too many open files");
    EXPECT_EQ(got, c.wantOut);
    // For the failed case this is the first cancel; for the other it is a repeat without effect.
    cancel();
  }
}

}  // namespace

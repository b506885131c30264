// The one listening socket. Without -container it is bound to a loopback
// address only; address reuse is never enabled on it, so no other program
// can bind the same address and port while Glimmerfold holds it.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "base/strings.h"
#include "base/token.h"

namespace app {

namespace {

// Bounds the tries in listenRandom. Each try opens a new socket, so a host with hardly any free
// port costs fifty failed binds at worst before the system is asked to choose.
constexpr int kRandomAttempts = 50;
// The marker files that Docker and Podman put in a container's root; inContainer is satisfied by
// either one.
constexpr std::string_view kContainerMarkers[] = {"/.dockerenv", "/run/.containerenv"};

// The system's error text in the usual lower-case form ("address already in use").
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Only a single leading capital is lowered. "Address already in use" becomes "address already in
  // use", while a text whose second letter is a capital too is taken to start with an acronym and
  // stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

base::Error addrError(std::string_view addr, std::string_view why) {
  return base::Error("address " + std::string(addr) + ": " + std::string(why));
}

// A port number from its text as the usual resolver reads it: an optional
// sign and decimal digits (leading zeros allowed), else a service name.
base::Result<int> parsePort(std::string_view port) {
  // An empty port, as in "localhost:", counts as 0, which bind takes as a request for any free
  // port.
  if (port.empty()) return 0;
  std::string_view digits = port;
  bool negative = digits[0] == '-';
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  bool numeric = true;
  long long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      numeric = false;
      break;
    }
    // Without the cap a long run of digits would overflow n, which is undefined for a signed type.
    // Capped at 1 << 30, the next step still fits easily, and the value stays far above 65535, so
    // the range check below refuses it.
    n = std::min(n * 10 + (c - '0'), 1LL << 30);  // any value past the range is just too large
  }
  if (numeric) {
    // The sign is applied before the range check, so "-0" passes as 0 and "-80" is refused.
    if (negative) n = -n;
    if (n < 0 || n > 65535) return base::fail(addrError(port, "invalid port"));
    return static_cast<int>(n);
  }
  std::string name(port);
  servent se{};
  servent* found = nullptr;
  char buf[1024];
  // An unknown name also returns 0 but leaves found null, so both are tested. The port in the
  // entry is in network byte order: "http" comes back as 80 only after ntohs. A failed call, such
  // as one whose entry does not fit buf, is reported as an unknown port.
  if (getservbyname_r(name.c_str(), "tcp", &se, buf, sizeof buf, &found) == 0 && found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  return base::fail("lookup tcp/" + name + ": unknown port");
}

// An address ready for bind. ss starts zeroed, so socket fields that are not filled in stay zero;
// len must be the size of the family's own struct, not of ss. text is only for error messages.
struct Endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;
  std::string text;  // "127.0.0.1:8080", "[::1]:8080", ":9000"
};

// The loopback addresses an -addr may name: 127.0.0.1 and ::1 (also as an
// IPv4-mapped 127.0.0.1). Fills ep with the address to bind.
bool loopbackEndpoint(std::string_view host, int port, Endpoint& ep) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(host);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) {
    if (ntohl(a4.s_addr) != INADDR_LOOPBACK) return false;
  } else if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      std::memcpy(&a4, &a6.s6_addr[12], 4);
      if (ntohl(a4.s_addr) != INADDR_LOOPBACK) return false;
    } else if (!IN6_IS_ADDR_LOOPBACK(&a6)) {
      return false;
    } else {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ep.ss);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr = a6;
      s6->sin6_port = htons(static_cast<uint16_t>(port));
      ep.len = sizeof(sockaddr_in6);
      ep.text = "[::1]:" + std::to_string(port);
      return true;
    }
  } else {
    return false;
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ep.ss);
  s4->sin_family = AF_INET;
  s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  s4->sin_port = htons(static_cast<uint16_t>(port));
  ep.len = sizeof(sockaddr_in);
  ep.text = "127.0.0.1:" + std::to_string(port);
  return true;
}

// The socket-control step before bind. Linux has no exclusive-address
// option; what matters is that address reuse stays off, which is the
// default for a new socket, so there is nothing to set.
base::Status exclusiveBind(int) { return {}; }

// Opens, binds and listens. On success the caller owns the descriptor; on failure it has been
// closed here.
base::Result<int> listenTCP(const Endpoint& ep, bool exclusive) {
  int family = ep.ss.ss_family;
  // Close-on-exec keeps the listener out of any program started later, which could otherwise hold
  // the port open after this process ends.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("listen tcp " + ep.text + ": socket: " + errnoText(errno));
  if (exclusive) {
    if (auto st = exclusiveBind(fd); !st) {
      ::close(fd);
      return base::fail(st.error());
    }
  }
  if (family == AF_INET6) {
    // An all-interfaces socket also takes IPv4; a loopback one is IPv6 only anyway.
    int v6only = 0;
    // This has to come before bind. If the call fails, the system's default decides, and the
    // result is not checked.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ep.ss), ep.len) != 0) {
    // close may overwrite errno, so the reason is saved first.
    int e = errno;
    ::close(fd);
    return base::fail("listen tcp " + ep.text + ": bind: " + errnoText(e));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail("listen tcp " + ep.text + ": listen: " + errnoText(e));
  }
  return fd;
}

}  // namespace

// Splits at the last colon: "[::1]:8080" has its closing bracket at 4 and the colon at 5, giving
// "::1" and "8080". The port text is not checked here; parsePort does that.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return base::fail(addrError(hp, "missing port in address"));
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return base::fail(addrError(hp, "missing ']' in address"));
    if (end + 1 == hp.size()) return base::fail(addrError(hp, "missing port in address"));
    // The closing bracket must stand right before the last colon. "[::1]:80:90" has too many
    // colons, while "[::1]80" has no port, because its last colon lies inside the brackets.
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return base::fail(addrError(hp, "too many colons in address"));
      return base::fail(addrError(hp, "missing port in address"));
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // An IPv6 host without brackets, as in "::1:8080", is refused, since the host and the port
    // cannot be told apart.
    if (host.find(':') != std::string_view::npos) return base::fail(addrError(hp, "too many colons in address"));
  }
  // j and k step over the one legal pair of brackets. Without brackets both are 0 and the whole
  // address is searched.
  if (hp.substr(j).find('[') != std::string_view::npos) return base::fail(addrError(hp, "unexpected '[' in address"));
  if (hp.substr(k).find(']') != std::string_view::npos) return base::fail(addrError(hp, "unexpected ']' in address"));
  return std::make_pair(std::string(host), std::string(hp.substr(i + 1)));
}

// The reverse of splitHostPort: a host with a colon in it is put in brackets, so "::1" and "8080"
// give "[::1]:8080".
std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

// The address the socket is really bound to, as numeric text, or an empty string when it cannot be
// read.
std::string localHost(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[INET6_ADDRSTRLEN] = "";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  if (ss.ss_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  if (ss.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  return host;
}

// Asks the socket rather than trusting the requested port, because a bind to port 0 leaves the
// choice to the system. Returns 0 on failure.
int localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

base::Result<int> listen(const base::Context& ctx, std::string_view addr, const base::Logger& log) {
  if (addr.empty()) return listenRandom(ctx, log);
  auto hp = splitHostPort(addr);
  if (!hp) return base::fail("invalid -addr " + base::quote(addr) + ": " + hp.error().message());
  auto [host, portText] = *hp;
  std::string given = host;
  // The name is replaced, not looked up, so no resolver or hosts file can turn it into another
  // address. given keeps the user's own text for the error message.
  if (host == "localhost") host = "127.0.0.1";
  Endpoint ep;
  // Port 0 is a filler here: this first call only judges the host, so a forbidden host is reported
  // before a bad port. The second call, with the same host, fills in the real port.
  if (!loopbackEndpoint(host, 0, ep))
    return base::fail("-addr must be 127.0.0.1, ::1 or localhost (got " + base::quote(given) +
                      "): Glimmerfold is never exposed to the network");
  auto port = parsePort(portText);
  if (!port) return base::fail("listen on " + std::string(addr) + ": listen tcp: " + port.error().message());
  loopbackEndpoint(host, *port, ep);
  auto fd = listenTCP(ep, true);
  if (!fd) return base::fail("listen on " + std::string(addr) + ": " + fd.error().message());
  return *fd;
}

base::Result<int> listenRandom(const base::Context& ctx, const base::Logger& log) {
  for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
    uint8_t b[2];
    base::randomBytes(b);
    // Keeps 14 random bits and sets the top two, which gives 49152 to 65535, the dynamic port
    // range. Bytes 0x12 and 0x34 make 0x1234, then 0xD234, which is port 53812.
    int port = ((b[0] << 8 | b[1]) & 0x3FFF) | 0xC000;
    Endpoint ep;
    loopbackEndpoint("127.0.0.1", port, ep);
    auto fd = listenTCP(ep, true);
    if (fd) return *fd;
    // Cancellation is looked at only after a failed try; a socket that was opened is returned even
    // if the context has ended meanwhile.
    if (auto e = ctx.err()) return base::fail(*e);
  }
  log.info("no random port was free, letting the system pick one");
  Endpoint ep;
  loopbackEndpoint("127.0.0.1", 0, ep);
  auto fd = listenTCP(ep, true);
  if (!fd) return base::fail("listen on 127.0.0.1: " + fd.error().message());
  return *fd;
}

bool inContainer() {
  const char* v = std::getenv("GLIMMERFOLD_CONTAINER");
  // Both signs are required: the variable set to exactly "1" and one of the marker files. The
  // variable alone does not unlock -container on a desktop.
  if (!v || std::string_view(v) != "1") return false;
  for (std::string_view marker : kContainerMarkers) {
    struct stat st {};
    if (::stat(std::string(marker).c_str(), &st) == 0) return true;
  }
  return false;
}

// The host part of addr is split off and then not used, since the socket listens on all
// interfaces; only the port counts.
base::Result<int> listenContainer(const base::Context&, std::string_view addr) {
  if (!inContainer())
    return base::fail(
        "-container is only for the Glimmerfold container image (Docker or Podman, with GLIMMERFOLD_CONTAINER=1); "
        "on a desktop, run Glimmerfold without it");
  auto hp = splitHostPort(addr);
  if (!hp) return base::fail("invalid -addr " + base::quote(addr) + ": " + hp.error().message());
  const std::string& portText = hp->second;
  if (portText == "0") return base::fail("-container needs a fixed port, so it can be published");
  auto port = parsePort(portText);
  if (!port) return base::fail("listen on port " + portText + ": listen tcp: " + port.error().message());
  Endpoint ep;
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ep.ss);
  s6->sin6_family = AF_INET6;
  s6->sin6_addr = in6addr_any;
  s6->sin6_port = htons(static_cast<uint16_t>(*port));
  ep.len = sizeof(sockaddr_in6);
  ep.text = ":" + std::to_string(*port);
  auto fd = listenTCP(ep, false);
  // Any failure of the first socket leads here, a port already in use included. If IPv4 fails as
  // well, the message gives the first socket's error.
  if (!fd) {
    // No IPv6 in this container: all IPv4 interfaces instead.
    Endpoint v4;
    auto* s4 = reinterpret_cast<sockaddr_in*>(&v4.ss);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(INADDR_ANY);
    s4->sin_port = htons(static_cast<uint16_t>(*port));
    v4.len = sizeof(sockaddr_in);
    v4.text = ep.text;
    auto fd4 = listenTCP(v4, false);
    if (!fd4) return base::fail("listen on port " + portText + ": " + fd.error().message());
    return *fd4;
  }
  return *fd;
}

}  // namespace app

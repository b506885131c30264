/*
 * Opens the server's listening TCP socket and works out which host names and addresses it answers
 * to. listenOn turns a numeric address and port into a bound, listening descriptor. acceptedHosts
 * adds ports to the configured hosts, or to what machineHosts finds when none are configured, and
 * hostNames reduces such values to their host parts. The lists keep first-seen order without
 * duplicates, and no state is shared between calls.
 */
#include "pro/team/listener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "base/strings.h"
#include "pro/team/config.h"
#include "pro/team/files.h"

namespace team {

namespace {

void addOnce(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

bool wildcard(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool loopback(std::string_view host) { return base::startsWith(host, "127.") || host == "::1"; }

// The machine's own names and addresses: the listening address first when
// it is one, else the machine's name. IPv6 link-local addresses are left
// out: a browser cannot put their zone in a Host header.
std::vector<std::string> machineHosts(std::string_view listenHost) {
  std::vector<std::string> out;
  if (!wildcard(listenHost)) addOnce(out, std::string(listenHost));
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
  // short.
  char name[256] = {};
  // Only the loopback interface serves a loopback address, whatever the name.
  if (!loopback(listenHost) && ::gethostname(name, sizeof name - 1) == 0) {
    std::string host = base::toLowerASCII(name);
    // A machine name that does not parse as a host without a port is left out.
    if (auto hp = parseHostPort(host); hp && hp->port == 0) addOnce(out, host);
  }
  addOnce(out, "localhost");
  if (!wildcard(listenHost)) return out;
  ifaddrs* list = nullptr;
  // If the interfaces cannot be read, the names gathered so far still serve.
  if (::getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
  // An empty host or "::" takes both address families, matching the socket listenOn opens for
  // them.
  const bool v4only = listenHost == "0.0.0.0";
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs gives a null address for an interface that has none.
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6 && !v4only) {
      const in6_addr& a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;
      inet_ntop(AF_INET6, &a, text, sizeof text);
    } else {
      continue;
    }
    addOnce(out, text);
  }
  return out;
}

}  // namespace

base::Result<int> listenOn(std::string_view address) {
  const std::string where = "listen on " + std::string(address);
  auto hp = app::splitHostPort(address);
  if (!hp) return base::fail(base::wrap(hp.error(), where));
  std::string host = hp->first.empty() ? "::" : hp->first;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The numeric flags rule out name lookups, so a host name fails here instead of waiting on DNS.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), hp->second.c_str(), &hints, &found); rc != 0)
    return base::fail(where + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return base::fail(where + ": " + errnoText(errno));
  int on = 1, off = 0;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "::" serves IPv4 clients too, whatever the system's default.
  if (found->ai_family == AF_INET6 && host == "::") (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved before close, which may overwrite errno.
    int e = errno;
    ::close(fd);
    std::string hint = e == EACCES ? " (a port below 1024 needs the CAP_NET_BIND_SERVICE capability)" : "";
    return base::fail(where + ": " + errnoText(e) + hint);
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

std::vector<std::string> acceptedHosts(const std::vector<std::string>& configured, std::string_view listenHost,
                                       int port) {
  std::vector<std::string> out;
  for (const std::string& h : configured.empty() ? machineHosts(listenHost) : configured) {
    auto hp = parseHostPort(h);
    if (!hp) continue;  // the configuration was checked when it was read
    // Port 0 means none was given: with port 8443, "a.example" becomes "a.example:8443", while
    // "a.example:9000" keeps its own.
    const int at = hp->port ? hp->port : port;
    addOnce(out, app::joinHostPort(hp->host, std::to_string(at)));
    // Browsers omit the default HTTPS port from the Host header, so the bare form must match too;
    // an IPv6 host such as "::1" is written "[::1]".
    if (at == 443) addOnce(out, hp->host.find(':') != std::string::npos ? "[" + hp->host + "]" : hp->host);
  }
  return out;
}

// On port 443 "a.example:443" and "a.example" both reduce to "a.example", which is listed once.
std::vector<std::string> hostNames(const std::vector<std::string>& accepted) {
  std::vector<std::string> out;
  for (const std::string& h : accepted)
    if (auto hp = parseHostPort(h)) addOnce(out, hp->host);
  return out;
}

}  // namespace team

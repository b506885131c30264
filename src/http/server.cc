// The HTTP/1.1 server: the accept loop with its connection cap, each
// connection's request loop (read a request, run the handler, finish the
// answer), and shutdown. Plain and TLS connections differ only in their
// transport (conn.h). Each connection has a thread of its own, so a slow
// client only ever holds its own thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "http/conn.h"
#include "http/http.h"
#include "http/read.h"
#include "http/write.h"

namespace http {

using detail::Clock;
using detail::Conn;
using detail::Wait;

namespace {

// The zone of a link-local IPv6 address ("%eth0"), empty for any other.
std::string zoneOf(const sockaddr_in6& a) {
  if (!IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr) || a.sin6_scope_id == 0) return {};
  char name[IF_NAMESIZE] = "";
  if (if_indextoname(a.sin6_scope_id, name)) return "%" + std::string(name);
  return "%" + std::to_string(a.sin6_scope_id);
}

// The peer as "ip:port" ("[ip%zone]:port" for IPv6).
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
    return "[" + std::string(host) + zoneOf(*a) + "]:" + std::to_string(port);
  }
  return "unknown";
}

// The address whose share of the connections a peer takes: an IPv4
// address as it is, an IPv6 address by its /64 (one host usually holds all
// of it), a link-local one with its zone (each link has its own fe80::/64).
std::string shareKey(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
    return host;
  }
  if (ss.ss_family != AF_INET6) return "unknown";
  sockaddr_in6 a = *reinterpret_cast<const sockaddr_in6*>(&ss);
  if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
    inet_ntop(AF_INET, a.sin6_addr.s6_addr + 12, host, sizeof host);
    return host;
  }
  std::memset(a.sin6_addr.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
  return std::string(host) + "/64" + zoneOf(a);
}

// Ends the request's context and its hang-up watch when the handler
// returns, or however else the request ends.
class RequestWatch {
 public:
  RequestWatch(detail::HangupWatch& hangups, int fd, base::CancelFunc cancel)
      : hangups_(hangups), fd_(fd), cancel_(std::move(cancel)), id_(hangups.add(fd, cancel_)) {}
  ~RequestWatch() { end(); }
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;
  void end() {
    if (std::exchange(ended_, true)) return;
    hangups_.remove(fd_, id_);
    cancel_();
  }

 private:
  detail::HangupWatch& hangups_;
  int fd_;
  base::CancelFunc cancel_;
  uint64_t id_;
  bool ended_ = false;
};

// Runs the handler on the request; false when it failed (a fault that is
// logged and costs this connection only).
bool dispatch(Server::State& s, Conn& c, detail::IncomingRequest& in, detail::ConnWriter& w) {
  auto [ctx, cancel] = base::withCancel(s.kill.first);
  RequestWatch watch(s.hangups, c.fd, cancel);
  in.req.setContext(ctx);
  try {
    s.handler(w, in.req);
    return true;
  } catch (const std::exception& e) {
    s.log.warn(std::string("http: panic serving ") + c.peer + ": " + e.what());
  } catch (...) {
    s.log.warn("http: panic serving " + c.peer);
  }
  return false;
}

// Readies a new connection (over TLS, its handshake); one that cannot be
// readied is closed. A failed handshake is one of the server's own errors
// and goes to the log as a warning, like the other ones; one that shutdown
// cut short, or of a connection being refused or closed for a new one, is
// no error (refusals are counted in the log instead).
bool opened(Server::State& s, Conn& c, bool refused = false) {
  auto st = c.open();
  if (st) return true;
  std::string line = "http: connection from " + c.peer + " closed: " + st.error().message();
  if (refused || c.idle(false) || s.closing())
    s.log.debug(line);
  else
    s.log.warn(line);
  c.broken = true;
  c.close();
  return false;
}

// Serves the requests of one connection in turn; true when the client may
// still be sending as the connection ends.
bool serveRequests(Server::State& s, Conn& c) {
  for (bool first = true;; first = false) {
    detail::ReadResult next = detail::readRequest(c, first);
    if (auto* bare = std::get_if<detail::BareAnswer>(&next)) {
      detail::writeBare(c, bare->status, bare->text);
      return true;
    }
    auto* in = std::get_if<detail::IncomingRequest>(&next);
    if (!in) return false;

    detail::ConnWriter w(c, in->req.method == "HEAD", in->version, in->keepAlive);
    w.setDrain([in] { return in->body->drain(); });
    if (!dispatch(s, c, *in, w)) {
      if (!w.sent()) detail::writeBare(c, 500, "Internal Server Error");
      return false;
    }
    if (in->body->awaitsContinue()) w.closeAfter();  // the client may still send the body
    w.finish();
    if (!w.keepConnection()) return !in->body->done();
    // A streamed answer went out before the handler ended: drop the rest of its body now.
    if (!in->body->drain()) return true;
    if (c.broken) return false;
  }
}

// How many TLS connections over the limit may be being refused at once. A
// refusal over TLS needs a handshake first, so it runs on a thread of its
// own; past these a connection over the limit is closed unanswered.
constexpr size_t kMaxRefusing = 16;

// Counts the connections refused over the limits, and says so in the log
// at most once a second: a flood must not flood the log too.
class RefusalLog {
 public:
  explicit RefusalLog(const Server::State& s) : s_(s) {}
  void refused(bool overShare) {
    ++(overShare ? share_ : cap_);
    auto now = Clock::now();
    if (logged_ && now - last_ < std::chrono::seconds(1)) return;
    std::string line =
        "http: refused " + std::to_string(cap_ + share_) + " connection" + (cap_ + share_ == 1 ? "" : "s");
    if (logged_)
      line +=
          " in the last " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - last_).count()) + "s";
    line +=
        ": " + std::to_string(cap_) + " over the limit of " + std::to_string(s_.cfg.maxConnections) + " connections";
    if (s_.cfg.maxConnectionsPerAddress > 0)
      line += ", " + std::to_string(share_) + " over an address's share of " +
              std::to_string(s_.cfg.maxConnectionsPerAddress);
    s_.log.warn(line);
    logged_ = true;
    last_ = now;
    cap_ = share_ = 0;
  }

 private:
  const Server::State& s_;
  bool logged_ = false;
  Clock::time_point last_;
  size_t cap_ = 0, share_ = 0;
};

base::Status serveLoop(const std::shared_ptr<Server::State>& s, int listenFd,
                       const std::shared_ptr<const TLSServer>& tls) {
  {
    base::MutexLock lk(s->mu);
    s->listenFd = listenFd;
    if (s->shuttingDown) return base::fail(ErrServerClosed);
  }
  int fl = fcntl(listenFd, F_GETFL);
  fcntl(listenFd, F_SETFL, fl | O_NONBLOCK);
  auto backoff = std::chrono::milliseconds(5);
  RefusalLog refusals(*s);
  const Config& cfg = s->cfg;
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
      std::string address = cfg.maxConnectionsPerAddress > 0 ? shareKey(ss) : std::string();
      bool closed = false, full = false, dropped = false, overShare = false, refused = false;
      std::optional<std::string> failed;  // the connection's thread could not start
      {
        base::MutexLock lk(s->mu);
        auto mine = s->perAddress.find(address);
        overShare = !address.empty() && mine != s->perAddress.end() && mine->second >= cfg.maxConnectionsPerAddress;
        const size_t served = s->conns - s->refusing - s->evicting;
        if (s->shuttingDown)
          closed = true;
        else if (!overShare && (served < cfg.maxConnections || (cfg.closeIdleForNew && s->evictIdle())))
          failed = s->startConn(s, fd, std::move(peer), tls, false, std::move(address));
        else if (!tls)
          full = refused = true;
        else if (s->refusing < kMaxRefusing)
          refused = !(failed = s->startConn(s, fd, std::move(peer), tls, true, {}));
        else
          dropped = refused = true;
      }
      if (closed) {
        ::close(fd);
        return base::fail(ErrServerClosed);
      }
      if (refused) refusals.refused(overShare);
      // A plain refusal does not wait (its answer fits in the socket's
      // buffer), so it is made here.
      if (full) s->refuseConn(fd, std::move(peer), nullptr);
      if (dropped) ::close(fd);
      if (failed) {
        ::close(fd);
        s->log.warn("http: Accept error: " + *failed);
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
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ECONNABORTED || err == EPROTO ||
        err == EPERM) {
      s->log.warn(std::string("http: Accept error: ") + std::strerror(err) + "; retrying in " +
                  std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    return base::fail(std::string("accept: ") + std::strerror(err));
  }
}

}  // namespace

// Nothing a peer sends may end more than its own connection: a fault that
// escapes the request loop is logged and costs this connection only.
void Server::State::serveConn(int fd, std::string peer, const TLSServer* tls, uint64_t slot) {
  Conn c(this, fd, std::move(peer), tls);
  c.slot = slot;
  if (!opened(*this, c)) return;
  bool unread = false;
  try {
    unread = serveRequests(*this, c);
  } catch (const std::exception& e) {
    log.warn("http: closing the connection of " + c.peer + " after an internal error: " + e.what());
  } catch (...) {
    log.warn("http: closing the connection of " + c.peer + " after an internal error");
  }
  if (unread && !c.broken && !killed.load()) detail::lingeringClose(c);
  c.close();
}

// The answer to a connection over the limit: 503, then the connection
// closes. What the client already sent is read first, so that the close
// does not reset the connection before the answer is read. Over TLS, which
// has its own thread for this, the close lingers as well: the request
// usually comes only after the handshake.
void Server::State::refuseConn(int fd, std::string peer, const TLSServer* tls) {
  Conn c(this, fd, std::move(peer), tls);
  if (!opened(*this, c, true)) return;
  c.dropInput(Clock::now());
  detail::writeBare(c, 503, "Service Unavailable");
  if (tls && !c.broken) detail::lingeringClose(c);
  c.close();
}

std::optional<std::string> Server::State::startConn(const std::shared_ptr<State>& self, int fd, std::string peer,
                                                    std::shared_ptr<const TLSServer> tls, bool refuse,
                                                    std::string address) {
  ++conns;
  if (refuse) ++refusing;
  uint64_t id = 0;
  if (!refuse) {
    id = nextSlot++;
    slots.emplace(id, Slot{.fd = fd, .address = address, .since = Clock::now()});
    if (!address.empty()) ++perAddress[address];
  }
  auto slot = threads.emplace(threads.end());
  try {
    slot->thread = std::thread([s = self, fd, peer = std::move(peer), tls = std::move(tls), refuse, id,
                                address = std::move(address), slot]() mutable {
      if (refuse)
        s->refuseConn(fd, std::move(peer), tls.get());
      else
        s->serveConn(fd, std::move(peer), tls.get(), id);
      base::MutexLock done(s->mu);
      s->connEnded(refuse, id, address);
      slot->done = true;
      s->cv.notify_all();
    });
  } catch (const std::exception& e) {
    threads.erase(slot);
    connEnded(refuse, id, address);
    return e.what();
  }
  return std::nullopt;
}

void Server::State::connEnded(bool refuse, uint64_t id, const std::string& address) {
  --conns;
  if (refuse) {
    --refusing;
    return;
  }
  if (auto it = slots.find(id); it != slots.end()) {
    if (it->second.evicted) --evicting;
    slots.erase(it);
  }
  if (auto it = perAddress.find(address); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
}

void Server::State::joinConns(bool all) {
  std::list<ConnThread> ended;
  {
    base::MutexLock lk(mu);
    for (auto it = threads.begin(); it != threads.end();) {
      auto next = std::next(it);
      if (all || it->done) ended.splice(ended.end(), threads, it);
      it = next;
    }
  }
  for (ConnThread& t : ended) t.thread.join();
}

Server::Server(HandlerFunc h, Config cfg, base::Logger errorLog) : s_(std::make_shared<State>()) {
  s_->handler = std::move(h);
  s_->cfg = cfg;
  s_->log = std::move(errorLog);
}

Server::~Server() {
  if (!s_->closing()) (void)Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(1)).first);
  // Requests still running after Shutdown gave up were cut off; their
  // threads end as soon as their handlers return.
  s_->joinConns(true);
}

base::Status Server::Serve(int listenFd, std::shared_ptr<const TLSServer> tls) {
  auto s = s_;
  base::Status result = serveLoop(s, listenFd, tls);
  base::MutexLock lk(s->mu);
  if (s->listenFd >= 0) ::close(s->listenFd);
  s->listenFd = -1;
  return result;
}

bool Server::waitIdle(std::chrono::steady_clock::duration limit) {
  auto s = s_;
  auto until = Clock::now() + limit;
  base::MutexLock lk(s->mu);
  while (s->conns > 0)
    if (s->cv.wait_until(s->mu, until) == std::cv_status::timeout) return s->conns == 0;
  return true;
}

base::Status Server::Shutdown(const base::Context& ctx) {
  auto s = s_;
  {
    base::MutexLock lk(s->mu);
    s->shuttingDown = true;
  }
  detail::raiseEvent(s->shutdownFd);
  auto reg = ctx.onDone([s] {
    base::MutexLock lk(s->mu);
    s->cv.notify_all();
  });
  bool idle = false;
  {
    base::MutexLock lk(s->mu);
    while (s->conns > 0 && !ctx.done()) s->cv.wait(s->mu);
    idle = s->conns == 0;
  }
  if (idle) {
    s->joinConns(true);
    return {};
  }
  // Out of time: cut every connection and give their threads a moment to end.
  s->killed.store(true);
  s->kill.second();
  detail::raiseEvent(s->killFd);
  {
    base::MutexLock lk(s->mu);
    auto until = Clock::now() + std::chrono::seconds(2);
    while (s->conns > 0 && s->cv.wait_until(s->mu, until) != std::cv_status::timeout) {
    }
  }
  return base::fail(ctx.err().value_or(base::Error(base::ErrDeadlineExceeded)));
}

}  // namespace http

// A connection's I/O under its deadlines (the plain transport here, TLS in
// tls.cc), the waits that shutdown wakes, and the watch for clients that
// hang up.
#include "http/conn.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace http {

using detail::Clock;
using detail::Wait;

Server::State::State() {
  shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  killFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Each descriptor is checked because it stays -1 when it was never opened.
Server::State::~State() {
  if (shutdownFd >= 0) ::close(shutdownFd);
  if (killFd >= 0) ::close(killFd);
  if (listenFd >= 0) ::close(listenFd);
}

bool Server::State::closing() {
  base::MutexLock lk(mu);
  return shuttingDown;
}

// Compares pairs, so false sorts before true and an earlier since before a later one: a connection
// not signed in and idle for 5 s goes before a signed-in one idle for 60 s. The caller holds mu,
// which keeps the chosen descriptor from being released before it is shut down.
bool Server::State::evictIdle() {
  auto victim = slots.end();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    const Slot& c = it->second;
    if (!c.idle || c.fd < 0 || c.evicted) continue;
    if (victim == slots.end() ||
        std::pair(c.signedIn, c.since) < std::pair(victim->second.signedIn, victim->second.since))
      victim = it;
  }
  if (victim == slots.end()) return false;
  Slot& c = victim->second;
  // The slot stays in the map until its thread ends; these flags keep a second call from choosing
  // it again.
  c.evicted = true;
  c.idle = false;
  // Its thread sees the end of the stream at once and ends the connection.
  ::shutdown(c.fd, SHUT_RDWR);
  ++evicting;
  return true;
}

bool Server::State::setIdle(uint64_t slot, bool idle) {
  base::MutexLock lk(mu);
  auto it = slots.find(slot);
  if (it == slots.end()) return false;
  Slot& c = it->second;
  // An eviction is final: the connection learns of it here, even if a request arrived at the same
  // moment.
  if (c.evicted) return true;
  // Only the change from busy to idle restarts the clock, so repeated calls do not make a
  // connection look freshly idle.
  if (idle && !c.idle) c.since = Clock::now();
  c.idle = idle && c.fd >= 0;
  return false;
}

void Server::State::setSignedIn(uint64_t slot) {
  base::MutexLock lk(mu);
  if (auto it = slots.find(slot); it != slots.end()) it->second.signedIn = true;
}

// With fd at -1 under mu, evictIdle skips the slot and cannot shut down a descriptor number that
// has since been reused.
void Server::State::release(uint64_t slot) {
  base::MutexLock lk(mu);
  if (auto it = slots.find(slot); it != slots.end()) {
    it->second.fd = -1;
    it->second.idle = false;
  }
}

Wait Server::State::wait(int fd, short events, Clock::time_point deadline, bool watchShutdown) {
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return Wait::timeout;
    // The cast truncates, so 0.4 ms left would become a poll of 0 ms and spin until the deadline;
    // adding 1 makes it wait 1 ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd p[3] = {{fd, events, 0}, {killFd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
    // The cap keeps a distant deadline within poll's int; when a capped poll runs out, the loop
    // checks the deadline again.
    int n = ::poll(p, watchShutdown ? 3 : 2, static_cast<int>(std::min<long long>(ms, 60000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::error;
    }
    if (n == 0) continue;
    // Checked before the socket, so a busy client cannot hold off the end of the server.
    if (p[1].revents) return Wait::killed;
    if (watchShutdown && p[2].revents) return Wait::shutdown;
    // Errors and hang-ups count as ready too; the caller's next recv or send then reports them.
    if (p[0].revents) return Wait::ready;
  }
}

}  // namespace http

namespace http::detail {

// An eventfd takes exactly eight bytes. The waits here never read it back, so once raised it stays
// readable for every waiter.
void raiseEvent(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

HangupWatch::~HangupWatch() {
  // The thread sleeps in epoll_wait without a timeout, so it must be woken before the join.
  if (thread_.joinable()) {
    raiseEvent(wakeFd_);
    thread_.join();
  }
  if (epfd_ >= 0) ::close(epfd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

uint64_t HangupWatch::add(int fd, base::CancelFunc cancel) {
  base::MutexLock lk(mu_);
  if (!started_) {
    // Set before the setup is tried: after a failure epfd_ stays -1 and every later add returns 0
    // instead of trying again.
    started_ = true;
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;  // no watched id is 0
    if (epfd_ >= 0 && (wakeFd_ < 0 || epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0)) {
      ::close(epfd_);
      epfd_ = -1;
    }
    if (epfd_ >= 0) {
      try {
        // The descriptor is passed by value so that the loop need not take mu_ to read epfd_.
        thread_ = std::thread([this, epfd = epfd_] { loop(epfd); });
      } catch (const std::system_error&) {
        ::close(epfd_);
        epfd_ = -1;
      }
    }
  }
  if (epfd_ < 0) return 0;
  uint64_t id = nextId_++;
  epoll_event ev{};
  // One-shot, because a hang-up persists and would otherwise wake the loop over and over until
  // remove.
  ev.events = EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT;
  ev.data.u64 = id;
  // An event may fire before the id is in watched_, but the loop needs mu_ to look it up and so
  // waits for the emplace.
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watched_.emplace(id, std::move(cancel));
  return id;
}

// Must come before fd is closed, while the number still means this connection. A cancel the loop
// has already copied may still run after this returns.
void HangupWatch::remove(int fd, uint64_t id) {
  if (id == 0) return;
  base::MutexLock lk(mu_);
  epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  watched_.erase(id);
}

void HangupWatch::loop(int epfd) {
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
        base::MutexLock lk(mu_);
        auto it = watched_.find(id);
        // Removed between the event and this lookup.
        if (it == watched_.end()) continue;
        cancel = it->second;
      }
      // Called without mu_, so whatever cancel sets off may call add or remove without a deadlock.
      cancel();
    }
  }
}

namespace {

class PlainTransport : public Transport {
 public:
  PlainTransport(Server::State& s, int fd) : s_(s), fd_(fd) {}

  base::Status open(Clock::time_point) override { return {}; }

  // Tries the socket first and waits only when it is empty, so bytes already received are returned
  // without a poll.
  size_t read(char* buf, size_t n, Clock::time_point deadline, bool watchShutdown, Wait& why) override {
    for (;;) {
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got > 0) return static_cast<size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        why = Wait::error;
        return 0;
      }
      Wait w = s_.wait(fd_, POLLIN, deadline, watchShutdown);
      if (w != Wait::ready) {
        why = w;
        return 0;
      }
    }
  }

  size_t write(std::string_view data, Clock::time_point deadline) override {
    for (;;) {
      // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default
      // end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      // Does not watch for shutdown: a response under way may finish until its deadline or the
      // kill.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && s_.wait(fd_, POLLOUT, deadline, false) == Wait::ready)
        continue;
      return 0;
    }
  }

  void closeWrite() override { ::shutdown(fd_, SHUT_WR); }

 private:
  Server::State& s_;
  int fd_;
};

}  // namespace

std::unique_ptr<Transport> plainTransport(Server::State& s, int fd) { return std::make_unique<PlainTransport>(s, fd); }

Conn::Conn(Server::State* st, int f, std::string p, const TLSServer* tls)
    : s(st), fd(f), peer(std::move(p)), transport_(tls ? tlsTransport(*st, f, *tls) : plainTransport(*st, f)) {}

base::Status Conn::open() {
  if (!transport_) return base::fail("TLS: no session could be made");
  // Counted from accepted, not from now, so the handshake and whatever preceded it share one
  // allowance.
  return transport_->open(accepted + headerTime());
}

Clock::duration Conn::headerTime() const {
  const Config& cfg = s->cfg;
  // An anonymousTimeout of zero or less turns the shorter limit off. With 10 s for headers and 3 s
  // for anonymous clients, a connection gets 3 s until it is signed in, then 10 s.
  if (signedIn || cfg.anonymousTimeout <= Clock::duration::zero()) return cfg.readHeaderTimeout;
  return std::min(cfg.readHeaderTimeout, cfg.anonymousTimeout);
}

Clock::duration Conn::idleTime() const {
  const Config& cfg = s->cfg;
  if (signedIn || cfg.anonymousTimeout <= Clock::duration::zero()) return cfg.idleTimeout;
  return std::min(cfg.idleTimeout, cfg.anonymousTimeout);
}

bool Conn::idle(bool waiting) {
  if (slot == 0) return false;
  // Only ever set, never cleared, so later calls keep returning true.
  if (s->setIdle(slot, waiting)) evicted = true;
  return evicted;
}

void Conn::markSignedIn() {
  if (signedIn) return;
  signedIn = true;
  if (slot != 0) s->setSignedIn(slot);
}

bool Conn::fill(Clock::time_point deadline, bool watchShutdown, Wait* why) {
  // Needed because a read that finds bytes waiting never reaches the poll that would notice the
  // kill.
  if (s->killed.load()) {
    if (why) *why = Wait::killed;
    return false;
  }
  // Drops parsed input, but moves the rest only once over 64 KiB is parsed: with 100000 bytes and
  // pos at 70000, 30000 remain and pos becomes 0. Offsets and views into in do not survive a call.
  if (pos > 0 && pos == in.size()) {
    in.clear();
    pos = 0;
  } else if (pos > 64 * 1024) {
    in.erase(0, pos);
    pos = 0;
  }
  char buf[64 * 1024];
  Wait w = Wait::error;
  size_t n = transport_ ? transport_->read(buf, sizeof buf, deadline, watchShutdown, w) : 0;
  if (n == 0) {
    if (why) *why = w;
    return false;
  }
  in.append(buf, n);
  return true;
}

bool Conn::sendAll(std::string_view data) {
  // Once broken is set, every later send fails at once, so a cut response is never continued.
  if (s->killed.load()) broken = true;
  if (broken || !transport_) return false;
  while (!data.empty()) {
    // A write may take only part of data; all the parts share the one writeDeadline.
    size_t n = transport_->write(data, writeDeadline);
    if (n == 0) {
      broken = true;
      return false;
    }
    data.remove_prefix(n);
  }
  return true;
}

void Conn::closeWrite() {
  if (transport_) transport_->closeWrite();
}

void Conn::dropInput(Clock::time_point until) {
  if (!transport_) return;
  char buf[16 * 1024];
  Wait why = Wait::ready;
  while (transport_->read(buf, sizeof buf, until, false, why) > 0) {
  }
}

// Call it once: fd keeps its number afterwards.
void Conn::close() {
  // Over TLS the client is told that the connection ends, so that it can
  // tell the end from a cut.
  if (!broken && !s->killed.load()) closeWrite();
  // The descriptor may be reused once closed: the server lets go of it first.
  if (slot != 0) s->release(slot);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace http::detail

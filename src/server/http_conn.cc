// A connection's I/O under its deadlines, the waits that shutdown wakes,
// and the watch for clients that hang up.
#include "server/http_conn.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace server {

using httpd::Clock;
using httpd::Wait;

// Both counters start at 0, so neither descriptor is readable until raiseEvent writes to it.
// wait() polls them without reading, so once raised they stay readable and wake every later wait
// that watches them too.
HTTPServer::State::State() {
  shutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  killFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HTTPServer::State::~State() {
  if (shutdownFd >= 0) ::close(shutdownFd);
  if (killFd >= 0) ::close(killFd);
  if (listenFd >= 0) ::close(listenFd);
}

bool HTTPServer::State::closing() {
  base::MutexLock lk(mu);
  return shuttingDown;
}

Wait HTTPServer::State::wait(int fd, short events, Clock::time_point deadline, bool watchShutdown) {
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return Wait::timeout;
    // The cast truncates, so 1 is added: with 0.4 ms left, poll gets 1 rather than 0, which would
    // spin until the deadline.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd p[3] = {{fd, events, 0}, {killFd, POLLIN, 0}, {shutdownFd, POLLIN, 0}};
    // The cap keeps the int cast in range. A wait cut short at 60 s returns 0 and goes round
    // again, and the deadline check at the top decides.
    int n = ::poll(p, watchShutdown ? 3 : 2, static_cast<int>(std::min<long long>(ms, 60000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::error;
    }
    if (n == 0) continue;
    // The order sets the precedence: killed beats shutdown, and both beat a ready socket.
    if (p[1].revents) return Wait::killed;
    if (watchShutdown && p[2].revents) return Wait::shutdown;
    // An error or hang-up on fd also counts as ready, so the caller's next recv or send finds out
    // what happened.
    if (p[0].revents) return Wait::ready;
  }
}

}  // namespace server

namespace server::httpd {

void raiseEvent(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// The thread is joined before the descriptors close, because loop() is still using them until it
// sees the wake event.
HangupWatch::~HangupWatch() {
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
    // Set before the attempt, so a failed start is not retried and later calls return 0.
    started_ = true;
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = 0;  // no watched id is 0
    // Without the wake descriptor the destructor could not end the thread, so the watch is given
    // up altogether.
    if (epfd_ >= 0 && (wakeFd_ < 0 || epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0)) {
      ::close(epfd_);
      epfd_ = -1;
    }
    if (epfd_ >= 0) {
      try {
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
  // EPOLLIN is left out so that request data does not wake the loop. EPOLLONESHOT disarms fd after
  // one event; a lasting hang-up would otherwise be reported again and again until remove().
  ev.events = EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT;
  ev.data.u64 = id;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  // An event may fire before this line, but loop() needs mu_ to look the id up, so it finds the
  // entry.
  watched_.emplace(id, std::move(cancel));
  return id;
}

// Must run while fd is still open, as the number could otherwise belong to another connection. A
// cancel that loop() has already copied may still run after this returns.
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
        // remove() got in between epoll_wait and the lock.
        if (it == watched_.end()) continue;
        cancel = it->second;
      }
      // Called without mu_, so a callback that reaches add() or remove() does not deadlock.
      cancel();
    }
  }
}

bool Conn::fill(Clock::time_point deadline, bool watchShutdown, Wait* why) {
  if (s->killed.load()) {
    if (why) *why = Wait::killed;
    return false;
  }
  // Consumed input is dropped here, so offsets into `in` do not survive a call. With pos at 70000
  // of 80000 bytes, the last 10000 move to the front; at smaller offsets the move is put off.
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
    // Reached only when recv has nothing to give, so bytes that have already arrived are returned
    // even after the deadline.
    Wait w = s->wait(fd, POLLIN, deadline, watchShutdown);
    if (w != Wait::ready) {
      if (why) *why = w;
      return false;
    }
  }
}

bool Conn::sendAll(std::string_view data) {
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
      // The start of a shutdown does not interrupt a response; only the write deadline, the kill
      // or an error does.
      if (s->wait(fd, POLLOUT, writeDeadline, false) == Wait::ready) continue;
    }
    // Part of data may already be sent, so the stream cannot be resumed and later calls fail at
    // once.
    broken = true;
    return false;
  }
  return true;
}

void Conn::closeWrite() { ::shutdown(fd, SHUT_WR); }

void Conn::dropInput(Clock::time_point until) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (s->wait(fd, POLLIN, until, false) != Wait::ready) return;
  }
}

void Conn::close() {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace server::httpd

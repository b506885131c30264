// The HTTP server's insides that its parts share: the server's state, the
// waits every connection makes, a connection's I/O and the watch for
// clients that hang up. Private to src/server/http*.cc.
//
// Each connection has a thread of its own. Sockets are non-blocking and
// every wait is a poll() with the deadline that applies at that moment
// (headers, whole request, response, keep-alive idle), plus two wake-up
// descriptors: one raised when shutdown begins (seen only by idle
// connections and the accept loop) and one raised when shutdown runs out of
// time (seen by every wait).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/thread_annotations.h"
#include "server/http.h"

namespace server::httpd {

using Clock = std::chrono::steady_clock;

// How a wait ended.
enum class Wait { ready, timeout, shutdown, killed, error };

// Raises an eventfd.
void raiseEvent(int fd);

// Watches the connections whose handlers are running for the client going
// away (a hang-up, not data), and ends those requests' contexts. Its thread
// starts with the first connection watched.
class HangupWatch {
 public:
  HangupWatch() = default;
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // Calls cancel when the peer of fd hangs up; the id to remove it with,
  // or 0 when fd cannot be watched.
  uint64_t add(int fd, base::CancelFunc cancel) EXCLUDES(mu_);
  void remove(int fd, uint64_t id) EXCLUDES(mu_);

 private:
  void loop(int epfd) EXCLUDES(mu_);

  base::Mutex mu_;
  bool started_ GUARDED_BY(mu_) = false;
  int epfd_ GUARDED_BY(mu_) = -1;
  int wakeFd_ GUARDED_BY(mu_) = -1;  // raised to end the watch
  uint64_t nextId_ GUARDED_BY(mu_) = 1;
  std::map<uint64_t, base::CancelFunc> watched_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace server::httpd

namespace server {

struct HTTPServer::State {
  using Clock = httpd::Clock;
  using Wait = httpd::Wait;

  State();
  ~State();

  HandlerFunc handler;
  HTTPConfig cfg;
  base::Logger log;

  base::Mutex mu;
  std::condition_variable_any cv;  // a connection thread ended, or Shutdown's time is up
  size_t conns GUARDED_BY(mu) = 0;  // connection threads still running
  // The connection threads, joined once done.
  struct ConnThread {
    std::thread thread;
    bool done = false;
  };
  std::list<ConnThread> threads GUARDED_BY(mu);
  bool shuttingDown GUARDED_BY(mu) = false;
  int listenFd GUARDED_BY(mu) = -1;
  int shutdownFd = -1;  // raised when shutdown begins
  int killFd = -1;      // raised when shutdown has run out of time
  std::atomic<bool> killed{false};
  // Parent of every request's context: cancelled when shutdown runs out of time.
  std::pair<base::Context, base::CancelFunc> kill = base::withCancel(base::Context());
  // Declared after everything its callbacks reach, so that it ends first.
  httpd::HangupWatch hangups;

  bool closing() EXCLUDES(mu);
  // Waits until fd is ready for events or the deadline passes.
  Wait wait(int fd, short events, Clock::time_point deadline, bool watchShutdown);

  void serveConn(int fd, std::string peer);
  // Joins the connection threads that have ended (all of them with all).
  void joinConns(bool all) EXCLUDES(mu);
};

}  // namespace server

namespace server::httpd {

// One connection: its socket, the bytes read but not yet parsed, and the deadlines.
struct Conn {
  Conn(HTTPServer::State* st, int f, std::string p) : s(st), fd(f), peer(std::move(p)) {}
  HTTPServer::State* s;
  int fd;
  std::string peer;
  const Clock::time_point accepted = Clock::now();  // when serving it began
  std::string in;  // unparsed input
  size_t pos = 0;  // start of the unparsed part of in
  bool broken = false;      // nothing more can be written
  bool readFailed = false;  // the request body broke off: answer, then close
  bool malformed = false;   // ... because its framing was not valid
  Clock::time_point readDeadline;
  Clock::time_point writeDeadline;

  // Reads more bytes into `in`. Returns false at the end of the stream,
  // on a timeout or on an error (then why says which).
  bool fill(Clock::time_point deadline, bool watchShutdown, Wait* why = nullptr);
  // Sends all of data before the write deadline; false once the connection is broken.
  bool sendAll(std::string_view data);
  // Ends the sending side; the client still sends as it likes.
  void closeWrite();
  // Reads and drops input until the client closes or the time is up.
  void dropInput(Clock::time_point until);
  // Closes the socket.
  void close();
};

}  // namespace server::httpd

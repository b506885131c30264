// The HTTP server's insides that its parts share: the server's state, the
// waits every connection makes, a connection's I/O and the watch for
// clients that hang up. Private to the files of src/http.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "http/http.h"

namespace http::detail {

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

}  // namespace http::detail

namespace http {

struct Server::State {
  using Clock = detail::Clock;
  using Wait = detail::Wait;

  State();
  ~State();

  HandlerFunc handler;
  Config cfg;
  base::Logger log;

  base::Mutex mu;
  std::condition_variable_any cv;      // a connection thread ended, or Shutdown's time is up
  size_t conns GUARDED_BY(mu) = 0;     // connection threads still running
  size_t refusing GUARDED_BY(mu) = 0;  // ... of them, those that only refuse their connection
  size_t evicting GUARDED_BY(mu) = 0;  // ... of them, those closed to admit a new one
  // The connections being served (not those refused), by id.
  struct Slot {
    int fd = -1;              // -1 once the connection has given its socket up
    std::string address;      // the address whose share it takes (shareKey)
    bool idle = true;         // waiting for its client: the handshake, the next request
    Clock::time_point since;  // ... since then
    bool signedIn = false;    // a request on it was signed in
    bool evicted = false;     // closed to admit a new connection
  };
  std::map<uint64_t, Slot> slots GUARDED_BY(mu);
  uint64_t nextSlot GUARDED_BY(mu) = 1;
  // Connections served per address (only with a per-address share).
  std::map<std::string, size_t, std::less<>> perAddress GUARDED_BY(mu);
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
  detail::HangupWatch hangups;

  bool closing() EXCLUDES(mu);
  // Waits until fd is ready for events or the deadline passes.
  Wait wait(int fd, short events, Clock::time_point deadline, bool watchShutdown);

  // Serves a connection's requests until it ends (with tls, over TLS); slot
  // is its entry in slots.
  void serveConn(int fd, std::string peer, const TLSServer* tls, uint64_t slot);
  // Answers a connection over the limit with 503 and closes it.
  void refuseConn(int fd, std::string peer, const TLSServer* tls);
  // Starts the thread of an accepted connection (one to refuse, or one to
  // serve that takes a share of address); the error when it could not start.
  std::optional<std::string> startConn(const std::shared_ptr<State>& self, int fd, std::string peer,
                                       std::shared_ptr<const TLSServer> tls, bool refuse, std::string address)
      REQUIRES(mu);
  // Undoes startConn's counts once the connection has ended (or never started).
  void connEnded(bool refuse, uint64_t id, const std::string& address) REQUIRES(mu);
  // Closes the connection that has waited longest for its client, those not
  // signed in first; false when none waits.
  bool evictIdle() REQUIRES(mu);
  // A connection begins or ends waiting for its client; true once it has
  // been evicted.
  bool setIdle(uint64_t slot, bool idle) EXCLUDES(mu);
  // A request on the connection was signed in.
  void setSignedIn(uint64_t slot) EXCLUDES(mu);
  // The connection is about to close its socket: nobody may touch it after.
  void release(uint64_t slot) EXCLUDES(mu);
  // Joins the connection threads that have ended (all of them with all).
  void joinConns(bool all) EXCLUDES(mu);
};

}  // namespace http

namespace http::detail {

// How a connection's bytes travel: over the socket as they are, or through
// TLS. Every call waits at most until its deadline; the waits end early
// when shutdown runs out of time, and those that ask also when it begins.
class Transport {
 public:
  virtual ~Transport() = default;
  // Readies the connection to carry requests (the TLS handshake).
  virtual base::Status open(Clock::time_point deadline) = 0;
  // Reads up to n bytes into buf: how many, or 0 and how the wait ended
  // (Wait::error for the end of the stream or a broken connection).
  virtual size_t read(char* buf, size_t n, Clock::time_point deadline, bool watchShutdown, Wait& why) = 0;
  // Writes some of data (which is not empty): how much, or 0 once the
  // connection is broken or the deadline has passed.
  virtual size_t write(std::string_view data, Clock::time_point deadline) = 0;
  // Ends the sending side (TLS says so first); the client may still send.
  virtual void closeWrite() = 0;
};

// The bytes as they are, on the socket fd.
std::unique_ptr<Transport> plainTransport(Server::State& s, int fd);
// TLS on the socket fd, or nullptr when no session could be made (tls.cc).
std::unique_ptr<Transport> tlsTransport(Server::State& s, int fd, const TLSServer& tls);

// One connection: its socket, the bytes read but not yet parsed, and the deadlines.
struct Conn {
  // Plain HTTP, or with tls HTTP over TLS.
  Conn(Server::State* st, int f, std::string p, const TLSServer* tls = nullptr);
  Server::State* s;
  int fd;
  std::string peer;
  const Clock::time_point accepted = Clock::now();  // when serving it began
  std::string in;                                   // unparsed input
  size_t pos = 0;                                   // start of the unparsed part of in
  bool broken = false;                              // nothing more can be written
  bool readFailed = false;                          // the request body broke off: answer, then close
  bool malformed = false;                           // ... because its framing was not valid
  bool signedIn = false;                            // a request on it was signed in (Request::markSignedIn)
  uint64_t slot = 0;                                // its entry in the server's slots; 0 for a refused one
  Clock::time_point readDeadline;
  Clock::time_point writeDeadline;

  // The time a request's header (and the TLS handshake) may take: shorter
  // while no request on the connection was signed in.
  Clock::duration headerTime() const;
  // The time it may wait for its next request.
  Clock::duration idleTime() const;
  // Waits for its client (the handshake, the next request) begin or end;
  // true once the server closed it to admit a new one.
  bool idle(bool waiting);
  void markSignedIn();

  // Readies the connection within the first request's header time.
  base::Status open();
  // Whether the server closed it to admit a new one.
  bool evicted = false;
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

 private:
  std::unique_ptr<Transport> transport_;
};

}  // namespace http::detail

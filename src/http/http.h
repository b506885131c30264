// The HTTP layer: requests with a streaming body, response writers that
// stream, and an HTTP/1.1 server with real deadlines. It knows nothing of
// the web service written against it. Nothing here depends on the parser
// library; only read.cc sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/log.h"

namespace http {

// "http: request body too large": a body read past its limit.
extern const base::Sentinel ErrBodyTooLarge;
// "http: Server closed": Serve returns it after Shutdown.
extern const base::Sentinel ErrServerClosed;

// Header fields in the order they were added; names compare case-insensitively.
class Headers {
 public:
  // The first value of name, or empty.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  // Replaces every value of name.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return f_; }

 private:
  std::vector<std::pair<std::string, std::string>> f_;
};

class Request {
 public:
  std::string method;   // as sent ("GET")
  std::string target;   // request target as sent ("/api/views/vms?x=1")
  std::string path;     // the target's path, percent-decoded
  std::string rawPath;  // the target's path as sent
  std::string rawQuery;
  std::string proto = "HTTP/1.1";
  std::string host;        // the Host header as received
  std::string remoteAddr;  // peer "ip:port"
  Headers header;
  // The declared body length: 0 for none, -1 when unknown (chunked).
  int64_t contentLength = 0;

  // The body. Reads past the limit set with limitBody fail with ErrBodyTooLarge.
  base::Reader& body();
  void setBody(std::shared_ptr<base::Reader> r) { body_ = std::move(r); }
  // Allows at most max bytes of body to be read (a negative max counts as 0).
  void limitBody(int64_t max);
  // Allows reading the body only until the given time (at most the server's own limit).
  void bodyDeadline(std::chrono::steady_clock::time_point until);

  // A path value matched by the router ({id}, {n}); empty when absent.
  std::string pathValue(std::string_view name) const;
  void setPathValue(std::string name, std::string value) { params_[std::move(name)] = std::move(value); }
  // The first value of a query parameter, and whether it was present.
  std::optional<std::string> query(std::string_view name) const;

  // Ends when the handler returns, the connection breaks or the server is stopped.
  const base::Context& context() const { return ctx_; }
  void setContext(base::Context c) { ctx_ = std::move(c); }

  // The user a guard found the request signed in as; empty when none.
  std::string user;

  // Tells the HTTP layer that a guard found the request signed in: from now
  // on its connection is kept like a signed-in user's (Config::anonymousTimeout
  // no longer applies, and at the cap it is closed for a new connection only
  // after those not signed in).
  void markSignedIn() {
    if (onSignedIn) onSignedIn();
  }

  // Set by the HTTP layer so that bodyDeadline and markSignedIn can reach the connection.
  std::function<void(std::chrono::steady_clock::time_point)> onBodyDeadline;
  std::function<void()> onSignedIn;

 private:
  std::shared_ptr<base::Reader> body_;
  std::map<std::string, std::string, std::less<>> params_;
  base::Context ctx_;
};

// Writes one response: headers, then the status, then the body.
class ResponseWriter : public base::Writer {
 public:
  virtual Headers& header() = 0;
  // Sends the status and headers (once; later calls are ignored).
  virtual void writeHeader(int status) = 0;
  // Writes body bytes, sending status 200 first when none was written.
  base::Status write(std::string_view data) override = 0;
  // Pushes what is buffered to the client now.
  virtual base::Status flush() = 0;
  // The writer this one wraps, or nullptr.
  virtual ResponseWriter* unwrap() { return nullptr; }
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// Remembers the status of the response it passes through (200 until written).
class StatusRecorder : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& w) : w_(w) {}
  Headers& header() override { return w_.header(); }
  void writeHeader(int status) override {
    if (!wrote_) {
      wrote_ = true;
      status_ = status;
    }
    w_.writeHeader(status);
  }
  base::Status write(std::string_view data) override {
    if (!wrote_) writeHeader(200);
    return w_.write(data);
  }
  base::Status flush() override { return w_.flush(); }
  ResponseWriter* unwrap() override { return &w_; }
  int status() const { return status_; }

 private:
  ResponseWriter& w_;
  bool wrote_ = false;
  int status_ = 200;
};

// Writes a plain-text error: the text and a line feed.
void writePlainError(ResponseWriter& w, int status, std::string_view text);
// The reason phrase of a status code ("Not Found").
std::string_view statusText(int status);
// Percent-decodes s; nullopt when an escape is malformed.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace = false);

// The limits of a Server.
struct Config {
  std::chrono::steady_clock::duration readHeaderTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration readTimeout = std::chrono::seconds(300);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(1200);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(120);
  size_t maxHeaderBytes = 65536;
  // Connections served at once; the next one is answered 503 and closed.
  size_t maxConnections = 256;

  // For a server open to a network, where one host must not take what
  // others need; all off by default (a loopback service's clients all come
  // from one address). Refusals over the limits are logged at most once a
  // second, with their number.
  //
  // Connections of one address served at once (an IPv6 address counts by
  // its /64, a link-local one with its link); past it a connection is
  // refused like one over maxConnections. 0: no share.
  size_t maxConnectionsPerAddress = 0;
  // How long a connection on which no request was signed in
  // (Request::markSignedIn) may take for each request's header, its TLS
  // handshake and the first request included, and wait for the next one.
  // Zero: as long as any other.
  std::chrono::steady_clock::duration anonymousTimeout{0};
  // At maxConnections, the connection that has waited longest for its
  // client (before or between requests; those not signed in first) is
  // closed to admit the new one, which is refused only when none waits.
  bool closeIdleForNew = false;
};

// TLS settings a server's connections use (tls.h).
class TLSServer;

// An HTTP/1.1 server: one thread per connection, the handler runs on it.
// Every connection thread belongs to the server: finished ones are joined
// as new connections arrive, the rest by Shutdown or, when Shutdown ran out
// of time, by the destructor.
class Server {
 public:
  Server(HandlerFunc h, Config cfg, base::Logger errorLog);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections on the listening socket (taking ownership of it)
  // until Shutdown; then returns ErrServerClosed. Other failures of the
  // listener are returned as they happen. With tls every connection is
  // HTTPS: its handshake must end within the time for the first request's
  // header, and a connection whose handshake fails is closed.
  base::Status Serve(int listenFd, std::shared_ptr<const TLSServer> tls = nullptr);
  // Closes the listener and idle connections and waits for requests in
  // flight to finish, until ctx ends (then its error is returned and the
  // remaining connections are closed).
  base::Status Shutdown(const base::Context& ctx);
  // Waits until no connection is being served, or limit has passed; whether
  // none is. For tests that must know a connection's thread is done with it.
  bool waitIdle(std::chrono::steady_clock::duration limit);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace http

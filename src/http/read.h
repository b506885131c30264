// Reading requests off a connection: the header block under its limits and
// deadline, then the body as the handler reads it. Private to
// src/http; read.cc is the only file that sees the parser.
#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "http/conn.h"

namespace http::detail {

// The body of a request being served, decoded from the connection's input
// as the handler reads it.
class RequestBody : public base::Reader {
 public:
  // The whole body has been read (or there was none).
  virtual bool done() const = 0;
  // Reads and drops what the handler left of the body, within reason;
  // true when none is left.
  virtual bool drain() = 0;
  // The client waits for "100 Continue", which was never sent: it may
  // still send the body, or not.
  virtual bool awaitsContinue() const = 0;
};

// A request whose header block was read and found valid.
struct IncomingRequest {
  Request req;
  std::shared_ptr<RequestBody> body;
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool keepAlive = true;  // the client allows the connection to go on
};

// A request refused before any handler runs: answer, then close.
struct BareAnswer {
  int status;
  std::string_view text;
};

// No request: the connection ended, sat idle or shutdown began.
struct NoRequest {};

using ReadResult = std::variant<NoRequest, BareAnswer, IncomingRequest>;

// Reads the next request of the connection. Its first request's header
// time counts from the connection's start; later ones may first wait for
// the idle time.
ReadResult readRequest(Conn& c, bool first);

}  // namespace http::detail

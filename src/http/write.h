// Writing responses: the response writer handlers get, the answers the
// server gives on its own, and the close of a connection whose client may
// still be sending. Private to src/http.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/conn.h"

namespace http::detail {

// The response to one request on a connection. Up to a buffer's worth of
// body is held back before the header goes out, so that a handler that
// finishes within it gets a Content-Length answer instead of a chunked one.
class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(Conn& c, bool head, int version, bool keepAlive)
      : c_(c), head_(head), version_(version), keepAlive_(keepAlive) {}

  Headers& header() override { return h_; }
  void writeHeader(int status) override;
  base::Status write(std::string_view data) override;
  base::Status flush() override;

  // Completes the response once the handler has returned.
  void finish();
  // Tells the writer to end the connection after this response.
  void closeAfter() { closeAfter_ = true; }
  // Reads what is left of the request body; true when none is left.
  void setDrain(std::function<bool()> drain) { drainBody_ = std::move(drain); }
  bool keepConnection() const { return keepAlive_ && !closeAfter_ && !c_.broken && !c_.readFailed; }
  bool sent() const { return sent_; }

 private:
  void answerMalformed();
  bool bodyAllowed() const { return !(status_ >= 100 && status_ < 200) && status_ != 204 && status_ != 304; }
  bool sendHeader(bool final);
  bool sendBody(std::string_view data);

  Conn& c_;
  Headers h_;
  bool head_;
  int version_;
  bool keepAlive_;
  int status_ = 0;
  bool sent_ = false;
  bool chunked_ = false;
  bool closeAfter_ = false;
  int64_t declared_ = -1;
  size_t written_ = 0;
  std::string buf_;
  std::function<bool()> drainBody_;
};

// An answer the server gives on its own before any handler runs.
void writeBare(Conn& c, int status, std::string_view text);

// Ends a connection whose client may still be sending. Closing a socket with
// unread input resets the connection, and the client can lose the answer it
// has not read yet; so the sending side is closed first and input is dropped
// until the client closes too, for at most half a second.
void lingeringClose(Conn& c);

}  // namespace http::detail

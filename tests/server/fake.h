// An in-memory response writer for handler tests.
#pragma once

#include <string>

#include "server/http.h"

namespace servertest {

class Recorder : public server::ResponseWriter {
 public:
  server::Headers& header() override { return h; }
  void writeHeader(int s) override {
    if (status == 0) {
      status = s;
      sent = h;
    }
  }
  base::Status write(std::string_view data) override {
    if (status == 0) writeHeader(200);
    body.append(data);
    return {};
  }
  base::Status flush() override { return {}; }

  int code() const { return status == 0 ? 200 : status; }
  server::Headers h;     // as the handler left them
  server::Headers sent;  // as they were when the status was written
  int status = 0;
  std::string body;
};

inline server::Request request(std::string method, std::string target) {
  server::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.rawPath = target.substr(0, q);
  r.path = *server::unescape(r.rawPath);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  return r;
}

}  // namespace servertest

// An in-memory response writer for handler tests, and the request and
// gzip helpers they share.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "base/io.h"
#include "http/http.h"

namespace httptest {

class Recorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return h; }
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
  http::Headers h;     // as the handler left them
  http::Headers sent;  // as they were when the status was written
  int status = 0;
  std::string body;
};

inline http::Request request(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.rawPath = target.substr(0, q);
  r.path = *http::unescape(r.rawPath);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  return r;
}

// Serves one request to host, with a JSON body and a bearer token when given.
inline Recorder serveJSON(const http::HandlerFunc& h, const std::string& method, const std::string& target,
                          const std::string& host, const std::string& token = {}, const std::string& body = {}) {
  auto r = request(method, target);
  r.host = host;
  if (!body.empty()) r.header.add("Content-Type", "application/json");
  if (!token.empty()) r.header.add("Authorization", "Bearer " + token);
  r.contentLength = static_cast<int64_t>(body.size());
  r.setBody(std::make_shared<base::StringReader>(body));
  Recorder w;
  h(w, r);
  return w;
}

// The bytes of a whole gzip stream.
inline std::string gunzip(const std::string& in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

}  // namespace httptest

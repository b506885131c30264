// Compressed answers: which Accept-Encoding values take gzip, and the
// compressing guard around a handler.
#include "http/gzip.h"

#include <gtest/gtest.h>

#include "fake.h"

namespace {

using httptest::gunzip;
using httptest::Recorder;

// Every string of a case is one Accept-Encoding value, and gzip is taken as soon as one of them
// allows it: "gzip;q=0" followed by "gzip" gives true. A weight of zero, a negative one or one
// that isn't a number refuses, and "*" alone does not stand for gzip.
TEST(Gzip, AcceptsGzip) {
  struct Case {
    std::vector<std::string_view> values;
    bool want;
  };
  const Case cases[] = {
      {{"gzip"}, true},
      {{"GZIP"}, true},
      {{" gzip "}, true},
      {{"deflate, gzip;q=0.5"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.0"}, false},
      {{"gzip;q=0.5;x=1"}, false},
      {{"gzip;Q=1"}, true},
      {{"gzip;level=1"}, true},
      {{"gzip;q=abc"}, false},
      {{"gzip;q=+0.5"}, true},
      {{"gzip;q=+-1"}, false},
      {{"gzip;q=-1"}, false},
      {{"*"}, false},
      {{"x-gzip"}, false},
      {{"deflate", "br, gzip"}, true},
      {{"gzip;q=0", "gzip"}, true},
      {{}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    // The bar after each value keeps an empty list (no label) apart from one empty value ("|").
    std::string label;
    for (auto v : c.values) label += std::string(v) + "|";
    EXPECT_EQ(http::acceptsGzip(c.values), c.want) << label;
  }
}

TEST(Gzip, CompressesWhenAccepted) {
  std::string big;
  // Rows 0 to 19999 make 188,890 bytes: five fixed characters each plus 88,890 digits.
  for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i) + "\n";
  for (std::string body : {std::string(), std::string("hello"), big}) {
    auto h = http::gzipped([&](http::ResponseWriter& w, http::Request&) {
      // Wrong for all three bodies, so a length that survived compression would show.
      w.header().set("Content-Length", "99");
      (void)w.write(body);
    });
    Recorder w;
    auto r = httptest::request("GET", "/api/overview");
    r.header.set("Accept-Encoding", "gzip");
    h(w, r);
    EXPECT_EQ(w.sent.get("Content-Encoding"), "gzip");
    EXPECT_EQ(w.sent.get("Vary"), "Accept-Encoding");
    EXPECT_FALSE(w.sent.has("Content-Length"));
    EXPECT_EQ(gunzip(w.body), body);

    // The same guard, now refused, must pass the body through unchanged. Vary stays, since the
    // answer still depends on the request's header.
    Recorder plain;
    auto r2 = httptest::request("GET", "/api/overview");
    r2.header.set("Accept-Encoding", "gzip;q=0");
    h(plain, r2);
    EXPECT_FALSE(plain.sent.has("Content-Encoding"));
    EXPECT_EQ(plain.sent.get("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.body, body);
  }
}

}  // namespace

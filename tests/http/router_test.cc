/*
 * Checks how requests are routed: which registered pattern wins for a method and path, what the
 * wildcards capture, and when the answer is a redirect or a 404. The first test compares pattern
 * texts from a shared table; the next two build their own routers and run requests through serve
 * into a Recorder. The last one tests path cleaning by itself.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "fake.h"

namespace {

using http::Router;

// The patterns of the program's two routers, together, which is the hard case.
Router programRouter() {
  Router r;
  // A pattern ending in a slash covers everything below it, while {$} matches just the bare "/".
  // The handlers are empty because only the chosen pattern is compared.
  for (const char* p :
       {"GET /api/state", "POST /api/connect", "POST /api/ping", "GET /api/views", "GET /api/views/{id}",
        "GET /api/views/{id}/rows/{n}", "GET /api/export/csv/{id}", "GET /api/export/xlsx", "/api/", "GET /api/auth",
        "POST /api/session", "/", "GET /{$}", "/ext/"})
    r.handle(p, [](http::ResponseWriter&, http::Request&) {});
  return r;
}

// HEAD falls to the GET patterns, and a method without its own pattern falls to the catch-all. A
// wildcard needs a non-empty segment, so "/api/views/" goes to "/api/"; "/api" lacks the slash and
// goes to "/".
TEST(Router, MostSpecificWins) {
  struct Case {
    const char* method;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"GET", "/api/state", "GET /api/state"},
      {"HEAD", "/api/state", "GET /api/state"},
      {"POST", "/api/state", "/api/"},  // known path, other method: the catch-all row
      {"DELETE", "/api/ping", "/api/"},
      {"BREW", "/api/views", "/api/"},
      {"POST", "/api/ping", "POST /api/ping"},
      {"GET", "/api/views", "GET /api/views"},
      {"GET", "/api/views/", "/api/"},
      {"GET", "/api/views/vms", "GET /api/views/{id}"},
      {"GET", "/api/views/vms/rows/3", "GET /api/views/{id}/rows/{n}"},
      {"GET", "/api/views/vms/rows/3/x", "/api/"},
      {"GET", "/api/views/vms/rows/", "/api/"},
      {"GET", "/api/export/csv/vms", "GET /api/export/csv/{id}"},
      {"GET", "/api/export/xlsx", "GET /api/export/xlsx"},
      {"GET", "/api/nothing", "/api/"},
      {"GET", "/api/", "/api/"},
      {"GET", "/api", "/"},
      {"GET", "/api/auth", "GET /api/auth"},
      {"POST", "/api/auth", "/api/"},
      {"POST", "/api/session", "POST /api/session"},
      {"GET", "/api/session", "/api/"},
      {"GET", "/", "GET /{$}"},
      {"HEAD", "/", "GET /{$}"},
      {"POST", "/", "/"},
      {"GET", "/app.js", "/"},
      {"GET", "/a/b/c", "/"},
      {"GET", "/ext/", "/ext/"},
      {"GET", "/ext/x.js", "/ext/"},
      {"GET", "/ext", "/"},
  };
  Router r = programRouter();
  for (const Case& c : cases) EXPECT_EQ(r.matchPattern(c.method, c.path), c.want) << c.method << " " << c.path;
}

TEST(Router, PathValues) {
  Router r;
  std::string got;
  r.handle("GET /api/views/{id}/rows/{n}", [&](http::ResponseWriter&, http::Request& req) {
    // Captured segments arrive unescaped ("a%20b" becomes "a b"), and an undeclared name gives an
    // empty string, hence the bar at the end of the expected text.
    got = req.pathValue("id") + "|" + req.pathValue("n") + "|" + req.pathValue("other");
  });
  httptest::Recorder w;
  auto req = httptest::request("GET", "/api/views/a%20b/rows/-1");
  r.serve(w, req);
  EXPECT_EQ(got, "a b|-1|");
}

// An unclean path is redirected even when its clean form has no pattern. Browsers read a leading
// "/\" like "//", which introduces a host, so a cleaned path of that form redirects to "/" without
// its query.
TEST(Router, NoMatchAndUncleanPaths) {
  Router r;
  r.handle("GET /api/state", [](http::ResponseWriter& w, http::Request&) { w.writeHeader(204); });
  struct Case {
    const char* target;
    int status;
    // Empty when no Location header is expected.
    const char* location;
  };
  const Case cases[] = {
      {"/api/state", 204, ""},
      {"/nothing", 404, ""},
      {"/api//state", 301, "/api/state"},
      {"/api/./state?x=1", 301, "/api/state?x=1"},
      {"/x/../api/state", 301, "/api/state"},
      {"/./\\evil.example/", 301, "/"},
      {"/x/..//\\evil.example?a=b", 301, "/"},
      {"/\\evil.example/", 404, ""},
  };
  for (const Case& c : cases) {
    httptest::Recorder w;
    auto req = httptest::request("GET", c.target);
    r.serve(w, req);
    EXPECT_EQ(w.code(), c.status) << c.target;
    EXPECT_EQ(w.h.get("Location"), c.location) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
    }
  }
}

// A trailing slash is kept, a final dot segment leaves none, and ".." stops at the root.
TEST(Router, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"", "/"}, {"/a/b/", "/a/b/"}, {"//a", "/a"}, {"/a/..", "/"}, {"/a/../b/.", "/b"}, {"/../a", "/a"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(http::cleanPath(in), want) << in;
}

}  // namespace

// The whole handler, driven in-process: guards, their statuses and messages.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "http/fake.h"
#include "server/server.h"
#include "server/web.h"

namespace {

using httptest::gunzip;
using httptest::Recorder;

// Host and Origin values in the tables below spell this number out as text, so changing it means
// changing kHost and those strings as well; otherwise the host guard answers 421 before the
// behaviour under test is reached.
constexpr int kPort = 43210;
const std::string kHost = "127.0.0.1:43210";

// Builds a local-mode server with the fixed token "tok". Passing logs routes the server's logger
// into that buffer, so a test can read back what was logged; the clock is left alone, and tests
// that need to move time fill in their own Config. The empty onQuit still counts as a quit action:
// with none set, /api/quit answers 501.
std::shared_ptr<server::Server> newServer(std::shared_ptr<store::PrefsStore> prefs = nullptr,
                                          std::shared_ptr<logbuf::Buffer> logs = nullptr) {
  server::Server::Config cfg;
  cfg.port = kPort;
  cfg.token = "tok";
  cfg.files = server::webFiles();
  cfg.prefs = std::move(prefs);
  cfg.onQuit = [] {};
  if (logs) cfg.log = base::Logger(std::make_shared<logbuf::Handler>(logs, nullptr));
  return server::Server::New(std::move(cfg));
}

// The defaults let a case leave out its trailing parts: {"POST", "/api/ping", {kAuth}} has an
// empty body and so a content length of 0.
struct Call {
  Call(std::string m = "GET", std::string t = "/", std::vector<std::pair<std::string, std::string>> h = {},
       std::string b = "", int64_t cl = -2)
      : method(std::move(m)), target(std::move(t)), headers(std::move(h)), body(std::move(b)), contentLength(cl) {}
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Other values reach the request as they are. The chunked case passes -1 with an empty body, a
  // length not known in advance, and gets 415, while the same text type with length 0 is let
  // through with 204.
  int64_t contentLength;  // -2: the body's size
};

// Runs the handler to its end on the calling thread and returns what it wrote, with a fresh
// recorder for each call. The handler is shared between calls, so server state such as sessions
// and failure counts carries over from one call to the next.
Recorder serve(http::HandlerFunc& h, const Call& c) {
  auto r = httptest::request(c.method, c.target);
  // Set before the headers are copied, so that a "Host" entry in the call replaces it. Tests that
  // name no host pass the host guard by default.
  r.host = kHost;
  for (auto& [k, v] : c.headers) {
    r.header.add(k, v);
    if (k == "Host") r.host = v;
  }
  r.contentLength = c.contentLength == -2 ? static_cast<int64_t>(c.body.size()) : c.contentLength;
  r.setBody(std::make_shared<base::StringReader>(c.body));
  Recorder w;
  h(w, r);
  return w;
}

// Must carry the same token as the Config of the servers it is sent to, "tok" throughout these
// tests.
const std::pair<std::string, std::string> kAuth{"Authorization", "Bearer tok"};

// The comparison is exact: a missing port, a neighbouring port and upper-case letters are each
// refused with 421. The empty host is sent as a header with an empty value, which replaces serve's
// default and so really reaches the guard as empty.
TEST(Guards, HostCheck) {
  auto s = newServer();
  auto h = s->Handler();
  struct Case {
    std::string host;
    int want;
  };
  const Case cases[] = {
      {"127.0.0.1:43210", 200},
      {"localhost:43210", 200},
      {"[::1]:43210", 200},
      {"127.0.0.1", 421},
      {"LOCALHOST:43210", 421},
      {"127.0.0.1:43211", 421},
      {"", 421},
      {"example.com:43210", 421},
  };
  for (const Case& c : cases) {
    Call call;
    call.headers = {{"Host", c.host}};
    auto w = serve(h, call);
    EXPECT_EQ(w.code(), c.want) << c.host;
    // This refusal is plain text, unlike the JSON errors that the API guards give.
    if (c.want == 421) {
      EXPECT_EQ(w.body, "unexpected Host header\n");
      EXPECT_EQ(w.sent.get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// Covers the index, an API path called without a token and a path that does not exist, so headers
// set only on the way to a successful answer would fail here. Strict-Transport-Security must be
// absent because this server runs in local mode.
TEST(Guards, SecurityHeadersOnEveryAnswer) {
  auto s = newServer();
  auto h = s->Handler();
  for (const char* target : {"/", "/api/state", "/missing"}) {
    Call c;
    c.target = target;
    auto w = serve(h, c);
    EXPECT_EQ(w.sent.get("Content-Security-Policy"), server::kContentSecurityPolicy);
    EXPECT_EQ(w.sent.get("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.sent.get("Cache-Control"), "no-store");
    EXPECT_EQ(w.sent.get("Cross-Origin-Embedder-Policy"), "require-corp");
    EXPECT_EQ(w.sent.get("Permissions-Policy"), "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
    EXPECT_FALSE(w.sent.has("Strict-Transport-Security"));
  }
}

// The statuses pin down the order of the guards. A cross-site call without a token gets 403, not
// 401, so the origin is checked first; an unknown path gets 401 without a token and 404 with one,
// so the token is checked before the route is looked up. /api/session is outside both guards: its
// cross-site call without a token gets as far as parsing the empty body and fails with 400.
TEST(Guards, OriginAndTokenAndMedia) {
  auto s = newServer();
  auto h = s->Handler();
  struct Case {
    std::string name;
    Call call;
    int want;
    std::string body;
  };
  const std::string notSignedIn =
      "{\"error\":\"not signed in: open Glimmerfold with the link printed in its terminal window\"}\n";
  const std::string crossOrigin = "{\"error\":\"cross-origin request refused\"}\n";
  std::vector<Case> cases = {
      {"ping", {"POST", "/api/ping", {kAuth}}, 204, ""},
      {"no token", {"POST", "/api/ping", {}}, 401, notSignedIn},
      {"unknown path without token", {"POST", "/api/state", {}}, 401, notSignedIn},
      {"unknown path", {"POST", "/api/state", {kAuth}}, 404, "{\"error\":\"no such endpoint\"}\n"},
      {"same-site", {"POST", "/api/ping", {kAuth, {"Sec-Fetch-Site", "same-site"}}}, 403, crossOrigin},
      {"cross-site", {"POST", "/api/ping", {kAuth, {"Sec-Fetch-Site", "cross-site"}}}, 403, crossOrigin},
      {"same-origin", {"POST", "/api/ping", {kAuth, {"Sec-Fetch-Site", "same-origin"}}}, 204, ""},
      {"none", {"POST", "/api/ping", {kAuth, {"Sec-Fetch-Site", "none"}}}, 204, ""},
      {"good origin", {"POST", "/api/ping", {kAuth, {"Origin", "http://localhost:43210"}}}, 204, ""},
      {"other origin", {"POST", "/api/ping", {kAuth, {"Origin", "http://evil.example"}}}, 403, crossOrigin},
      {"https origin", {"POST", "/api/ping", {kAuth, {"Origin", "https://127.0.0.1:43210"}}}, 403, crossOrigin},
      {"text body",
       {"POST", "/api/ping", {kAuth, {"Content-Type", "text/plain"}}, "x"},
       415,
       "{\"error\":\"request body must be application/json\"}\n"},
      {"chunked text body",
       {"POST", "/api/ping", {kAuth, {"Content-Type", "text/plain"}}, "", -1},
       415,
       "{\"error\":\"request body must be application/json\"}\n"},
      {"text type, no body", {"POST", "/api/ping", {kAuth, {"Content-Type", "text/plain"}}}, 204, ""},
      {"json body", {"POST", "/api/ping", {kAuth, {"Content-Type", "application/json; charset=utf-8"}}, "{}"}, 204, ""},
      {"cross-origin before token", {"POST", "/api/ping", {{"Sec-Fetch-Site", "cross-site"}}}, 403, crossOrigin},
      {"session needs no token",
       {"POST", "/api/session", {{"Sec-Fetch-Site", "cross-site"}}},
       400,
       "{\"error\":\"invalid JSON body\"}\n"},
      {"files need GET", {"POST", "/app.js", {}}, 405, "method not allowed\n"},
      {"no ext folder", {"GET", "/ext/x.js", {}}, 404, "404 page not found\n"},
      {"no such file", {"GET", "/nothing.js", {}}, 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto w = serve(h, c.call);
    EXPECT_EQ(w.code(), c.want) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    // The opening brace tells JSON answers from plain-text and empty ones, whose content type is
    // not checked here.
    if (c.body.starts_with("{")) {
      EXPECT_EQ(w.sent.get("Content-Type"), "application/json; charset=utf-8") << c.name;
    }
  }
}

// The refused call has to come first: lastSeen must still equal the start after it, which could no
// longer be told once an accepted call had moved it. A caller without the token therefore cannot
// keep an idle server running.
TEST(Guards, TokenGuardTouchesLastSeen) {
  const base::Time start = base::Time::fromUnix(1767225600);
  base::Time t = start;
  server::Server::Config cfg;
  cfg.port = kPort;
  cfg.token = "tok";
  // Captures t by reference, so assigning to t moves the server's clock. t must outlive the
  // server.
  cfg.now = [&] { return t; };
  auto s = server::Server::New(std::move(cfg));
  auto h = s->Handler();
  // Moved only after the server was built, so that the start and the current time differ and the
  // two expectations below cannot both hold by accident.
  t = t.add(std::chrono::minutes(1));
  serve(h, {"POST", "/api/ping", {}});
  EXPECT_EQ(s->service().lastSeen(), start);
  serve(h, {"POST", "/api/ping", {kAuth}});
  EXPECT_EQ(s->service().lastSeen(), t);
}

// A GET with "Service-Worker: script" is answered with the removal script whatever its path.
// /api/state gives 200 here without an Authorization header, so this answer comes ahead of the
// token guard. The script is served for the path asked because a browser checks a worker for
// updates at the address it was registered from.
TEST(Guards, ServiceWorkerRemoval) {
  auto logs = std::make_shared<logbuf::Buffer>();
  auto s = newServer(nullptr, logs);
  auto h = s->Handler();
  for (const char* target : {"/api/state", "/sw.js", "/"}) {
    auto w = serve(h, {"GET", target, {{"Service-Worker", "script"}}});
    EXPECT_EQ(w.code(), 200) << target;
    EXPECT_EQ(w.sent.get("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(w.sent.get("Service-Worker-Allowed"), "/");
    EXPECT_EQ(w.sent.get("Clear-Site-Data"), "\"cache\"");
    EXPECT_TRUE(w.body.starts_with("// ")) << w.body;
    EXPECT_NE(w.body.find("unregister"), std::string::npos);
  }
  // The first entry belongs to the first target of the loop, hence path=/api/state.
  auto page = logs->Since(0, 10);
  ASSERT_FALSE(page.entries.empty());
  EXPECT_EQ(page.entries[0].msg, "removing a service worker that another program left on this port");
  EXPECT_EQ(page.entries[0].attrs, "path=/api/state");
  // A POST is not a service-worker fetch.
  auto w = serve(h, {"POST", "/api/ping", {kAuth, {"Service-Worker", "script"}}});
  EXPECT_EQ(w.code(), 204);
}

// Four requests leave two entries. The ping that succeeds with 204 and the one refused for its
// host are not in the access log; the 401 ping and the 200 for /app.js are, in the order they were
// served.
TEST(Guards, AccessLogSkipsQuietSuccesses) {
  auto logs = std::make_shared<logbuf::Buffer>();
  auto s = newServer(nullptr, logs);
  auto h = s->Handler();
  serve(h, {"POST", "/api/ping", {kAuth}});
  serve(h, {"POST", "/api/ping", {}});
  serve(h, {"GET", "/app.js", {}});
  serve(h, {"GET", "/", {{"Host", "evil:1"}}});
  auto page = logs->Since(0, 10);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].msg, "http");
  EXPECT_EQ(page.entries[0].level, "DEBUG");
  // The duration depends on the machine; only its place and form are fixed.
  EXPECT_TRUE(page.entries[0].attrs.starts_with("method=POST path=/api/ping status=401 took="))
      << page.entries[0].attrs;
  EXPECT_TRUE(page.entries[1].attrs.starts_with("method=GET path=/app.js status=200 took=")) << page.entries[1].attrs;
  for (const auto& e : page.entries) {
    // Takes what follows the last "took=", five characters long: "... took=12ms" gives "12ms". The
    // size test demands at least one digit before the unit, so a bare "ms" fails, and a zero
    // duration is accepted as "0s".
    auto took = std::string_view(e.attrs).substr(e.attrs.rfind("took=") + 5);
    bool ms = took.size() > 2 && took.ends_with("ms") &&
              took.substr(0, took.size() - 2).find_first_not_of("0123456789") == std::string_view::npos;
    EXPECT_TRUE(took == "0s" || ms) << e.attrs;
  }
}

// Each ETag is sent back in If-None-Match and must produce a 304, so the tag has to be stable
// between two requests for the same file.
TEST(Files, ContentTypesAndIndex) {
  auto s = newServer();
  auto h = s->Handler();
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/api.js", "text/javascript; charset=utf-8"},
      {"/dom.js", "text/javascript; charset=utf-8"},
      {"/plugins.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
  };
  for (auto [target, type] : cases) {
    auto w = serve(h, {"GET", target, {}});
    EXPECT_EQ(w.code(), 200) << target;
    EXPECT_EQ(w.sent.get("Content-Type"), type) << target;
    EXPECT_FALSE(w.sent.get("ETag").empty()) << target;
    auto again = serve(h, {"GET", target, {{"If-None-Match", std::string(w.sent.get("ETag"))}}});
    EXPECT_EQ(again.code(), 304) << target;
  }
  auto index = serve(h, {"GET", "/", {}});
  EXPECT_NE(index.body.find("<html lang=\"en\">"), std::string::npos);  // no store: unchanged
  EXPECT_NE(index.body.find("app.js"), std::string::npos);
  auto redirect = serve(h, {"GET", "/index.html", {}});
  EXPECT_EQ(redirect.code(), 301);
  EXPECT_EQ(redirect.h.get("Location"), "./");
}

// One handler serves the index after each update, so the html tag must be made from the
// preferences as they are at the request and not once at start-up. The "system" theme adds no
// data-theme attribute, yet data-prefs still shows that a store is present.
TEST(Files, IndexCarriesStoredPreferences) {
  // The process id keeps test runs going on at the same time from sharing a preferences file.
  auto dir = std::filesystem::temp_directory_path() / ("gf-index-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto prefs =
      std::make_shared<store::PrefsStore>((dir / "prefs.json").string(), [](std::string_view) { return true; });
  auto s = newServer(prefs);
  auto h = s->Handler();
  const std::pair<const char*, const char*> cases[] = {
      {"system", "<html lang=\"en\" data-prefs=\"server\">"},
      {"dark", "<html lang=\"en\" data-prefs=\"server\" data-theme=\"dark\">"},
      {"light", "<html lang=\"en\" data-prefs=\"server\" data-theme=\"light\">"},
  };
  for (auto [theme, tag] : cases) {
    ASSERT_TRUE(prefs->Update([&](store::Prefs& p) { p.theme = theme; }));
    auto w = serve(h, {"GET", "/", {}});
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.sent.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(w.body.find(tag), std::string::npos) << theme << ": " << w.body;
  }
  std::filesystem::remove_all(dir);
}

// The body's size and shape are judged before the code in it. Malformed JSON or a boot of the
// wrong type gives 400, 1025 bytes give 413, and only a well-formed body with a wrong code gives
// 401. Unknown members are ignored.
TEST(Session, DecodeFailures) {
  auto s = newServer();
  auto h = s->Handler();
  const std::string invalid = "{\"error\":\"invalid JSON body\"}\n";
  const std::string notValid =
      "{\"error\":\"this link is not valid: open Glimmerfold with the link printed in its terminal window\"}\n";
  struct Case {
    std::string body;
    int want;
    std::string answer;
  };
  // The last case shows two more rules: a null leaves the value read before it in place, so the
  // real code from the second "boot" counts, and text after the closing brace is ignored. A number
  // in a repeated "boot" is still an error, even after a valid string.
  const Case cases[] = {
      {"", 400, invalid},
      {"{", 400, invalid},
      {"{\"boot\":5}", 400, invalid},
      {"[1]", 400, invalid},
      {std::string(1025, ' '), 413, "{\"error\":\"request body too large\"}\n"},
      {"{\"boot\":\"nope\",\"other\":1}", 401, notValid},
      // Of a repeated member the last one counts.
      {"{\"boot\":\"" + s->BootCode() + "\",\"boot\":\"nope\"}", 401, notValid},
      {"{\"boot\":\"nope\",\"boot\":5}", 400, invalid},
      {"{\"boot\":\"nope\",\"boot\":\"" + s->BootCode() + "\",\"boot\":null} trailing", 200, "{\"token\":\"tok\"}\n"},
  };
  for (const Case& c : cases) {
    auto w = serve(h, {"POST", "/api/session", {{"Content-Type", "application/json"}}, c.body});
    EXPECT_EQ(w.code(), c.want) << c.body;
    EXPECT_EQ(w.body, c.answer) << c.body;
  }
}

TEST(Quit, QuitAction) {
  // The quit action runs as one of the service's background tasks, after
  // the answer; the test waits for it to be called.
  auto called = std::make_shared<std::promise<void>>();
  // The counter and the promise are shared with the callback, which runs on another thread, so
  // they live as long as whichever side lets go last.
  auto quits = std::make_shared<std::atomic<int>>(0);
  std::future<void> quit = called->get_future();
  server::Server::Config cfg;
  cfg.port = kPort;
  cfg.token = "tok";
  cfg.onQuit = [called, quits] {
    // Setting a promise twice throws, so only the first call sets it; a further call still shows
    // up in the count.
    if (++*quits == 1) called->set_value();
  };
  auto s = server::Server::New(std::move(cfg));
  auto h = s->Handler();
  auto w = serve(h, {"POST", "/api/quit", {kAuth}});
  EXPECT_EQ(w.code(), 202);
  // The minute is only an upper bound for a slow machine; the wait ends as soon as the action
  // runs.
  ASSERT_EQ(quit.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  s.reset();  // joins the background tasks: no second call hides behind
  EXPECT_EQ(quits->load(), 1);

  // Without an onQuit the endpoint still exists and checks the token, but answers 501.
  server::Server::Config none;
  none.port = kPort;
  none.token = "tok";
  auto s2 = server::Server::New(std::move(none));
  auto h2 = s2->Handler();
  auto w2 = serve(h2, {"POST", "/api/quit", {kAuth}});
  EXPECT_EQ(w2.code(), 501);
  EXPECT_EQ(w2.body, "{\"error\":\"quit is not available\"}\n");
}

// The service counts as active if it was used within the limit or has work in progress. The limit
// is inclusive: exactly five minutes after the touch is active, one second more is not.
TEST(Idle, ActiveWhileBusyOrRecent) {
  server::Server::Config cfg;
  base::Time t = base::Time::fromUnix(1767225600);
  cfg.now = [&] { return t; };
  auto s = server::Server::New(std::move(cfg));
  auto limit = std::chrono::minutes(5);
  server::Service& svc = s->service();
  server::Workspace& ws = *svc.defaultWorkspace();
  svc.touch();
  EXPECT_TRUE(svc.activeAt(t.add(std::chrono::minutes(5)), limit));
  EXPECT_FALSE(svc.activeAt(t.add(std::chrono::minutes(5) + std::chrono::seconds(1)), limit));
  {
    // The claim lasts as long as this scope. One hour is far past the limit, so only the claim can
    // make the service active here.
    auto claim = ws.claimScan();
    ASSERT_TRUE(claim);
    EXPECT_TRUE(svc.activeAt(t.add(std::chrono::hours(1)), limit));
  }
  ASSERT_TRUE(ws.startFiles(nullptr, {"files", "orphans"}, {}));
  EXPECT_TRUE(svc.activeAt(t.add(std::chrono::hours(1)), limit));
  (void)ws.endLive();
  // Turns false only if both the scan claim and the live files run have really ended; either one
  // left over would keep the service active.
  EXPECT_FALSE(svc.activeAt(t.add(std::chrono::hours(1)), limit));
}

// WatchIdle runs on the test's own thread and returns once it has called the quit action, so the
// count and the log can be read straight after it.
TEST(Idle, QuitsAtTheSecondIdleTick) {
  auto logs = std::make_shared<logbuf::Buffer>();
  base::Time t = base::Time::fromUnix(1767225600);
  server::Server::Config cfg;
  cfg.log = base::Logger(std::make_shared<logbuf::Handler>(logs, nullptr));
  cfg.now = [&] { return t; };
  auto s = server::Server::New(std::move(cfg));
  // Comes after New, which records the start as the last activity. The service is thus already
  // idle at the first tick, and the wait measured below is purely the one extra tick.
  t = t.add(std::chrono::hours(1));  // nobody has asked anything since the start
  std::atomic<int> quits{0};
  auto start = std::chrono::steady_clock::now();
  s->service().WatchIdle(base::Context(), std::chrono::milliseconds(40), [&] { ++quits; });
  EXPECT_EQ(quits.load(), 1);
  // Measured with the real clock because the server's own stands still. The interval is a quarter
  // of the 40 ms limit. Only a lower bound is checked, since a busy machine can make the wait
  // longer but not shorter.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));  // two ticks of 10 ms
  auto page = logs->Since(0, 10);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].msg, "no open Glimmerfold page; quitting");
}

}  // namespace

namespace {

// An extension with no optional interface: its routes sit behind the guards,
// its assets are served under /ext/, and its routes reach the web service
// through the host adapter.
class BareExtension : public edition::Extension {
 public:
  // The name in the tree is relative to /ext/, so this file is fetched as /ext/x.js.
  std::shared_ptr<const edition::FileTree> Assets() override {
    return std::make_shared<http::TableTree>(std::vector<http::File>{{"x.js", "", "export {};\n", ""}});
  }
  // Leaves the report as it is and only counts, which lets the test see that a rebuild went
  // through the extension.
  void Augment(report::Report&, const inventory::Inventory&) override { ++augmented; }
  void Reset() override {}
  void Routes(http::Router& api, edition::Host& host) override {
    // The route keeps a reference to the host, so the host must outlive the router. The handler
    // checks no token itself; the guards in front of the API do that.
    api.handle("POST /api/ext/rebuild", [&host](http::ResponseWriter& w, http::Request&) {
      // Tells whether there was a report to rebuild: false on a new server, true once the demo is
      // loaded.
      bool had = host.Rebuild();
      host.WriteJSON(w, 200, [had](base::JSONWriter& jw) { jw.beginObject().field("had", had).endObject(); });
    });
  }
  std::vector<std::string> Scripts() override { return {}; }
  std::string State() override { return ""; }
  std::atomic<int> augmented{0};
};

// Assets are served without a token, like the page's other files, while the extension's API route
// gives 401 without one.
TEST(Extension, RoutesAssetsAndRebuild) {
  auto ext = std::make_shared<BareExtension>();
  server::Server::Config cfg;
  cfg.port = kPort;
  cfg.token = "tok";
  cfg.files = server::webFiles();
  cfg.editionName = "Test";
  cfg.ext = ext;
  auto s = server::Server::New(std::move(cfg));
  auto h = s->Handler();

  EXPECT_EQ(serve(h, Call("GET", "/ext/x.js")).body, "export {};\n");
  EXPECT_EQ(serve(h, Call("POST", "/ext/x.js")).code(), 405);
  EXPECT_EQ(serve(h, Call("GET", "/ext/none.js")).code(), 404);
  EXPECT_EQ(serve(h, Call("POST", "/api/ext/rebuild")).code(), 401);

  auto w = serve(h, Call("POST", "/api/ext/rebuild", {kAuth}));
  EXPECT_EQ(w.body, "{\"had\":false}\n");
  s->service().LoadDemo();
  // Taken after LoadDemo, which may call Augment itself, so the later comparison counts the
  // rebuild alone.
  int before = ext->augmented.load();
  const auto& ws = *s->service().defaultWorkspace();
  // Copied before the rebuild. The rebuild must raise it by exactly one, so that a change is
  // noticed once and not twice.
  uint64_t rev = ws.snapshot().rev;
  w = serve(h, Call("POST", "/api/ext/rebuild", {kAuth}));
  EXPECT_EQ(w.body, "{\"had\":true}\n");
  EXPECT_EQ(ext->augmented.load(), before + 1);
  EXPECT_EQ(ws.snapshot().rev, rev + 1);
}

// An extension that asks to keep the program running: its answer counts as
// activity, however long nobody has asked anything.
class KeepingExtension : public BareExtension, public edition::KeepAliver {
 public:
  // Counts the questions as well as answering them, so the test can tell a real query from a
  // remembered answer.
  bool KeepRunning() override {
    ++asked;
    return keep.load();
  }
  std::atomic<bool> keep{false};
  std::atomic<int> asked{0};
};

// The extension is asked afresh on each of these checks: the result follows keep from false to
// true and back, although the last activity stays an hour old. A count of one after the first
// check shows that neither building the server nor touch asked it.
TEST(Idle, KeepRunningCountsAsActivity) {
  auto ext = std::make_shared<KeepingExtension>();
  server::Server::Config cfg;
  base::Time t = base::Time::fromUnix(1767225600);
  cfg.now = [&] { return t; };
  cfg.ext = ext;
  auto s = server::Server::New(std::move(cfg));
  server::Service& svc = s->service();
  svc.touch();
  auto limit = std::chrono::minutes(5);
  const base::Time later = t.add(std::chrono::hours(1));
  EXPECT_FALSE(svc.activeAt(later, limit));
  EXPECT_EQ(ext->asked.load(), 1);
  ext->keep = true;
  EXPECT_TRUE(svc.activeAt(later, limit));
  ext->keep = false;
  EXPECT_FALSE(svc.activeAt(later, limit));
}

}  // namespace

// A number no field of a body can hold is refused like any other wrong
// value (the reader's exact conversion, not needed here, misbehaves on some).
TEST(Bodies, OddNumbersAreRefusedCleanly) {
  auto dir = std::filesystem::temp_directory_path() / ("gf-bodies-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto prefs =
      std::make_shared<store::PrefsStore>((dir / "prefs.json").string(), [](std::string_view) { return true; });
  auto s = newServer(prefs);
  auto h = s->Handler();
  // The same refusal must come whether the number is the whole body, a member or an array element.
  // The values are a negative zero with a large exponent, one too small for a double (1e-400), and
  // a zero with a huge exponent.
  for (const char* body : {"-0e307", "{\"theme\":-0e307}", "{\"theme\":1e-400}", "[0e999999]"}) {
    auto w = serve(h, {"POST", "/api/prefs", {kAuth, {"Content-Type", "application/json"}}, body});
    EXPECT_EQ(w.code(), 400) << body;
    EXPECT_EQ(w.body, "{\"error\":\"preferences must be a theme and a Recent list of server and username\"}\n") << body;
  }
  // Creating the store writes no file, so the file's absence shows that the body was refused
  // before anything was saved.
  EXPECT_FALSE(std::filesystem::exists(dir / "prefs.json")) << "nothing was saved";
  std::filesystem::remove_all(dir);
}

namespace {

// A network-mode server with one account ("ann", password "secret") whose
// stamp the test can change.
struct NetworkServer {
  // The stamp callback captures this, so the object must stay where it was built and not be copied
  // or moved. Members are destroyed in reverse order, which removes the handler and the server
  // before the stamp they read.
  NetworkServer(bool selfSigned = true) {
    server::Server::Config cfg;
    cfg.files = server::webFiles();
    cfg.editionName = "Test";
    cfg.onQuit = [] {};
    // A clock that stands still, so that block times come out exact.
    cfg.now = [] { return base::Time::fromUnix(1'800'000'000); };
    edition::NetworkConfig n;
    n.hosts = {kHost};
    n.selfSigned = selfSigned;
    n.authenticate = [](const base::Context&, std::string_view user, std::string_view pass) -> base::Status {
      // Compares with the lower-case name only. The sign-in with " ANN " still succeeds, so the
      // server trims and lower-cases the name before asking.
      if (user == "ann" && pass == "secret") return {};
      return base::fail("refused");
    };
    // Reads the string at the time of the call, so a test that assigns to *stamp changes the
    // answer for the next request. The second value tells whether the account exists.
    n.stamp = [this](std::string_view user) -> std::pair<std::string, bool> {
      if (user != "ann") return {"", false};
      return {*stamp, true};
    };
    cfg.network = std::move(n);
    s = server::Server::New(std::move(cfg));
    h = s->Handler();
  }
  // An empty token sends no Authorization header. A body is always labelled as JSON, which the
  // sign-in insists on; no Origin or Sec-Fetch-Site is sent, and the sign-in accepts their
  // absence.
  Recorder call(const std::string& method, const std::string& target, const std::string& token = "",
                const std::string& body = "") {
    Call c(method, target, {}, body);
    if (!body.empty()) c.headers.emplace_back("Content-Type", "application/json");
    if (!token.empty()) c.headers.emplace_back("Authorization", "Bearer " + token);
    return serve(h, c);
  }
  // Returns the session token, or an empty string when the sign-in was refused. The name and
  // password are pasted into the JSON unescaped, so they must hold no quotes or backslashes. A
  // wrong status is reported with EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  std::string login(const std::string& user, const std::string& pass, int want = 200) {
    auto w = call("POST", "/api/login", "", R"({"username":")" + user + R"(","password":")" + pass + R"("})");
    EXPECT_EQ(w.code(), want) << w.body;
    if (w.code() != 200) return "";
    rapidjson::Document d;
    d.Parse(w.body.c_str());
    return d["token"].GetString();
  }
  std::shared_ptr<std::string> stamp = std::make_shared<std::string>("v1");
  std::shared_ptr<server::Server> s;
  http::HandlerFunc h;
};

}  // namespace

TEST(Network, SignInStateAndSignOut) {
  NetworkServer n;
  EXPECT_EQ(n.call("GET", "/api/auth").body, "{\"edition\":\"Test\",\"mode\":\"login\"}\n");
  // The launch-code exchange belongs to local mode.
  EXPECT_EQ(n.call("POST", "/api/session", "", R"({"boot":"x"})").code(), 401);

  // The spaces and capitals are deliberate: the state below must name the user as "ann".
  std::string token = n.login(" ANN ", "secret");
  ASSERT_EQ(token.size(), 43u);
  auto state = n.call("GET", "/api/state", token);
  EXPECT_EQ(state.code(), 200);
  EXPECT_NE(state.body.find(R"("network":true,"user":"ann","users":["ann"])"), std::string::npos) << state.body;
  EXPECT_EQ(state.body.find("\"prefs\""), std::string::npos) << "network mode keeps no preferences";

  // Logs are the server's own; quitting is refused.
  EXPECT_NE(n.call("GET", "/api/logs", token).body.find("\"serverLog\":true"), std::string::npos);
  EXPECT_EQ(n.call("POST", "/api/quit", token).code(), 403);

  auto out = n.call("POST", "/api/logout", token);
  EXPECT_EQ(out.code(), 204);
  EXPECT_TRUE(out.body.empty());
  // Sends the old token again: signing out must end the session on the server, not just make the
  // page forget it.
  auto after = n.call("GET", "/api/state", token);
  EXPECT_EQ(after.code(), 401);
  EXPECT_EQ(after.sent.get("Connection"), "close");
  EXPECT_EQ(after.body, "{\"error\":\"not signed in, or your session has ended: sign in again\"}\n");
}

// Only a wrong password counts towards the block. The table holds one of those and four malformed
// requests; if the malformed ones counted too, the limit of five would be reached before the loop
// below, whose first sign-in would get 429 instead of 401.
TEST(Network, RefusalsAndTheirStatuses) {
  NetworkServer n;
  struct Case {
    std::string body;
    int want;
    std::string error;
  };
  const Case cases[] = {
      {R"({"username":"ann","password":"wrong"})", 401, "Wrong username or password."},
      {R"({"username":"a nn","password":"secret"})", 400, "enter your username and password"},
      {R"({"username":"ann","password":""})", 400, "enter your username and password"},
      {R"({"username":"ann","password":5})", 400, "invalid JSON body"},
      {R"(not json)", 400, "invalid JSON body"},
  };
  for (const Case& c : cases) {
    auto w = n.call("POST", "/api/login", "", c.body);
    EXPECT_EQ(w.code(), c.want) << c.body;
    EXPECT_EQ(w.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  // The wrong password above counted once on the address; four more block it,
  // for the right password too.
  for (int i = 0; i < 4; ++i) n.login("ann", "wrong", 401);
  auto blocked = n.call("POST", "/api/login", "", R"({"username":"ann","password":"secret"})");
  EXPECT_EQ(blocked.code(), 429);
  // The waiting time is rounded up to whole minutes for the message: 901 seconds is just over 15
  // minutes, so it says 16. Both numbers are exact only because the server's clock stands still.
  EXPECT_EQ(blocked.sent.get("Retry-After"), "901");
  EXPECT_EQ(blocked.body, "{\"error\":\"Too many failed sign-ins. Try again in 16 minutes.\"}\n");
}

// A sign-in comes from the service's own page: a JSON body, and the
// service's own origin or none. Anything else (a page elsewhere making a
// visitor's browser post one, as plain text) is refused and not counted.
TEST(Network, SignInOnlyFromItsOwnPage) {
  NetworkServer n;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string json = "application/json";
  // The service's own origin is https here, so http with the right host is refused, the reverse of
  // local mode. Sec-Fetch-Site "none", which a local ping may carry, is refused as well. The last
  // two cases pass these checks and fail on the password, hence 401.
  const struct {
    Headers headers;
    int want;
  } cases[] = {
      {{{"Content-Type", "text/plain"}, {"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Content-Type", "text/plain;charset=UTF-8"}}, 403},
      {{}, 403},
      {{{"Content-Type", json}, {"Origin", "https://evil.example"}}, 403},
      {{{"Content-Type", json}, {"Origin", "http://" + kHost}}, 403},
      {{{"Content-Type", json}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Content-Type", json}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Content-Type", json}, {"Sec-Fetch-Site", "none"}}, 403},
      {{{"Content-Type", json}, {"Origin", "https://" + kHost}, {"Sec-Fetch-Site", "same-origin"}}, 401},
      {{{"Content-Type", "application/json; charset=utf-8"}, {"Sec-Fetch-Site", "same-origin"}}, 401},
  };
  const std::string wrong = R"({"username":"ann","password":"wrong"})";
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      // The two cases that reach the password check run only in the first round, so they add two
      // failures, while the eight refused ones run three times, 24 in total. With the two sign-ins
      // after the loop that makes four failures, one short of the five that block; a single
      // counted refusal would make the final sign-in fail.
      if (round > 0 && c.want != 403) continue;
      auto w = serve(n.h, Call("POST", "/api/login", c.headers, wrong));
      EXPECT_EQ(w.code(), c.want) << (c.headers.empty() ? "no headers" : c.headers[0].second);
      if (c.want == 403) {
        EXPECT_NE(w.body.find("\"error\""), std::string::npos);
      }
    }
  // Two failures counted, however many refused: two more leave ann a try.
  n.login("ann", "wrong", 401);
  n.login("ann", "wrong", 401);
  EXPECT_FALSE(n.login("ann", "secret").empty());
}

// A session is tied to the stamp its account had at sign-in, and each request compares the two.
// The first mismatch removes the session, so putting the old stamp back does not revive the token.
TEST(Network, ChangedStampEndsTheSession) {
  NetworkServer n;
  std::string token = n.login("ann", "secret");
  EXPECT_EQ(n.call("GET", "/api/state", token).code(), 200);
  *n.stamp = "v2";
  EXPECT_EQ(n.call("GET", "/api/state", token).code(), 401);
  *n.stamp = "v1";
  EXPECT_EQ(n.call("GET", "/api/state", token).code(), 401) << "the session was deleted, not suspended";
  EXPECT_EQ(n.call("GET", "/api/state", "tok").code(), 401) << "no local token in network mode";
}

// Browsers do not let a user click past a certificate warning for a host under this header, which
// would lock people out of a server with a self-signed certificate. Otherwise it is sent with a
// max-age of 365 days in seconds, even on an answer given before sign-in.
TEST(Network, StrictTransportSecurityUnlessSelfSigned) {
  for (bool selfSigned : {true, false}) {
    NetworkServer n(selfSigned);
    auto w = n.call("GET", "/api/auth");
    EXPECT_EQ(w.sent.has("Strict-Transport-Security"), !selfSigned);
    if (!selfSigned) {
      EXPECT_EQ(w.sent.get("Strict-Transport-Security"), "max-age=31536000");
    }
  }
}

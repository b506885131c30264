// State, views, scan files and exports driven in-process: export names,
// the scan-file error answers, the revision check of row details, the two
// import slots, and readers racing report swaps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "demo/demo.h"
#include "http/fake.h"
#include "http/gzip.h"
#include "inventory/scanfile.h"
#include "server/answers.h"
#include "server/server.h"

namespace {

using httptest::Recorder;

// The port is the one newServer configures; change the two together.
const std::string kHost = "127.0.0.1:43210";

// Gives each test its own server with no scan loaded and a known token, the one that call sends.
std::shared_ptr<server::Server> newServer() {
  server::Server::Config cfg;
  cfg.port = 43210;
  cfg.token = "tok";
  return server::Server::New(std::move(cfg));
}

// Runs one request through the handler in this thread and returns the recorded answer. The length
// is declared apart from the body, so a caller that passes a body must pass its size too.
Recorder call(http::HandlerFunc& h, const std::string& method, const std::string& target,
              std::shared_ptr<base::Reader> body = nullptr, int64_t length = 0) {
  auto r = httptest::request(method, target);
  r.host = kHost;
  r.header.add("Authorization", "Bearer tok");
  // Must come before setBody, which moves the body away and would leave this test looking at a
  // null pointer.
  if (body) r.header.add("Content-Type", "application/json");
  r.contentLength = length;
  r.setBody(body ? std::move(body) : std::make_shared<base::StringReader>(""));
  Recorder w;
  h(w, r);
  return w;
}

// Builds the exact error answer, including the newline at its end, so whole bodies can be
// compared: {"error":"no such row"} and a line break.
std::string errorBody(std::string_view message) {
  std::string out;
  base::JSONWriter jw(out);
  jw.beginObject().field("error", message).endObject();
  return out + "\n";
}

// Sets the process's time zone for the test's life.
struct Zone {
  // The old value is copied at once, since the pointer from getenv may not survive the setenv
  // below. The zone belongs to the whole process, so this must not overlap with threads that use
  // local time.
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) saved = old;
    had = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    // An unset TZ and an empty one are different settings, hence the flag beside the saved string.
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved;
  bool had = false;
};

// File names carry the scan's time in local time: 08:05:59 UTC becomes 0905, with the seconds cut
// off. In a POSIX zone string the sign is reversed, so "CET-1" lies east of UTC.
TEST(Exports, FileName) {
  Zone z("CET-1");  // one hour east of UTC, no summer time
  inventory::Inventory inv;
  inv.source.server = "vc01";
  inv.source.collectedAt = base::Time::fromCivil(2025, 3, 1, 8, 5, 59);
  struct Case {
    std::string server;
    std::string content, ext, want;
  };
  // Letters, digits, dots and hyphens of the server name stay; other characters become one
  // underscore each, also when they take several bytes, as "é" and "€" do. A stray byte gives one
  // too. Names are cut at 64 characters. The literal with \xff is split because the hex escape
  // would otherwise swallow the "b" that follows.
  const Case cases[] = {
      {"vc01", "vms", "csv", "glimmerfold-vc01-vms-20250301-0905.csv"},
      {"vc01", "all", "xlsx", "glimmerfold-vc01-all-20250301-0905.xlsx"},
      {"vc01", "scan", "json", "glimmerfold-vc01-scan-20250301-0905.json"},
      {"vc01", "files-partial", "csv", "glimmerfold-vc01-files-partial-20250301-0905.csv"},
      {"vc01.example.com:8443", "all", "xlsx", "glimmerfold-vc01.example.com_8443-all-20250301-0905.xlsx"},
      {"[fe80::1]/x y", "all", "xlsx", "glimmerfold-_fe80__1__x_y-all-20250301-0905.xlsx"},
      {"v\xc3\xa9rt\xe2\x82\xac", "scan", "json", "glimmerfold-v_rt_-scan-20250301-0905.json"},
      {"bad\xff"
       "byte",
       "scan", "json", "glimmerfold-bad_byte-scan-20250301-0905.json"},
      {std::string(100, 'a'), "all", "xlsx", "glimmerfold-" + std::string(64, 'a') + "-all-20250301-0905.xlsx"},
  };
  for (const Case& c : cases) {
    inv.source.server = c.server;
    EXPECT_EQ(server::fileName(inv, c.content, c.ext), c.want) << c.server;
  }
  inv.source.server = "vc01";
  // An unset time is written as it is: with the zone's hour added it would end in 0100.
  inv.source.collectedAt = base::Time();
  EXPECT_EQ(server::fileName(inv, "vms", "csv"), "glimmerfold-vc01-vms-00010101-0000.csv");
}

// Maps each kind of failure to its status and text. Wrapped errors must still be recognised, so
// two of the cases add context with base::wrap.
TEST(ScanFiles, WriteScanError) {
  // Takes the error from the real decoder, so the cases follow whatever Decode reports for such
  // input.
  auto decode = [](std::string_view text) {
    base::StringReader r(text);
    auto got = inventory::Decode(r);
    EXPECT_FALSE(got.has_value()) << text;
    return got.error();
  };
  const std::string tooLarge = "request body too large";
  struct Case {
    std::string name;
    base::Error err;
    int status;
    std::string message;  // empty: the error's own text
  };
  // Size problems answer 413, bad content 400 and a lack of slots 503. Limits, version and sources
  // pass on the error's own text, while malformed JSON and an oversized body get a fixed one.
  const std::vector<Case> cases = {
      {"both slots taken", base::Error(server::ErrImportsBusy), 503,
       "Other scan files are being opened right now; try again in a moment."},
      {"body over the limit", base::wrap(base::Error(http::ErrBodyTooLarge), "read"), 413, tooLarge},
      {"file over the reading limits", base::Error(inventory::ErrTooLarge), 413, ""},
      {"wrapped reading limit", base::wrap(base::Error(inventory::ErrTooLarge), "vms"), 413, ""},
      {"version", decode(R"({"schemaVersion":2,"source":{}})"), 400, ""},
      {"sources", base::Error(inventory::ErrInvalidSources), 400, ""},
      {"malformed", decode("{\"schemaVersion\":"), 400, "invalid JSON body"},
      {"not an object", decode("[]"), 400, "invalid JSON body"},
  };
  for (const Case& c : cases) {
    Recorder w;
    server::writeScanError(w, c.err);
    EXPECT_EQ(w.code(), c.status) << c.name;
    std::string want = c.message.empty() ? c.err.message() : c.message;
    EXPECT_EQ(w.body, errorBody(want)) << c.name;
  }
}

// Without a scan the data routes answer 409, whatever view or revision they name. The state route
// still answers 200, as it is what tells a client that nothing is loaded.
TEST(Views, NothingLoadedAnswers409) {
  auto s = newServer();
  auto h = s->Handler();
  for (const char* target : {"/api/overview", "/api/views", "/api/views/vms", "/api/views/vms/rows/0?rev=0",
                             "/api/export/csv/vms", "/api/export/xlsx", "/api/export/json"}) {
    auto w = call(h, "GET", target);
    EXPECT_EQ(w.code(), 409) << target;
    EXPECT_EQ(w.body, errorBody("no scan loaded")) << target;
  }
  auto st = call(h, "GET", "/api/state");
  EXPECT_EQ(st.code(), 200);
  EXPECT_NE(st.body.find("\"loaded\":false"), std::string::npos);
  EXPECT_NE(st.body.find("\"viewCount\":0"), std::string::npos);
  // The source must be absent altogether, not present and empty.
  EXPECT_EQ(st.body.find("\"source\""), std::string::npos);
}

// A row number means something only within the report it was read from, so the client sends back
// the revision it got with the view. The demo has 18 hosts, making 17 the last valid row. The
// revision must match as text: "01" is refused although it equals 1 as a number.
TEST(Views, RowDetailRevision) {
  auto s = newServer();
  auto h = s->Handler();
  s->service().LoadDemo();
  auto view = call(h, "GET", "/api/views/hosts");
  ASSERT_EQ(view.code(), 200);
  EXPECT_NE(view.body.find(",\"rev\":1}"), std::string::npos);
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  const std::string changed = "the scan has changed since this view was loaded";
  const Case cases[] = {
      {"/api/views/hosts/rows/0?rev=1", 200, ""},
      {"/api/views/hosts/rows/17?rev=1", 200, ""},
      {"/api/views/hosts/rows/0", 412, changed},
      {"/api/views/hosts/rows/0?rev=", 412, changed},
      {"/api/views/hosts/rows/0?rev=01", 412, changed},
      {"/api/views/hosts/rows/0?rev=0", 412, changed},
      {"/api/views/hosts/rows/-1?rev=1", 404, "no such row"},
      {"/api/views/hosts/rows/18?rev=1", 404, "no such row"},
      {"/api/views/hosts/rows/x?rev=1", 404, "no such row"},
      {"/api/views/hosts/rows/1.0?rev=1", 404, "no such row"},
      {"/api/views/nope/rows/0?rev=1", 404, "no such row"},
      {"/api/views/nope", 404, "no such view"},
  };
  for (const Case& c : cases) {
    auto w = call(h, "GET", c.target);
    EXPECT_EQ(w.code(), c.status) << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(w.body, errorBody(c.error)) << c.target;
    }
    if (c.status == 200) {
      // rfind with position 0 can match at the start only, so this is a prefix check.
      EXPECT_EQ(w.body.rfind("{\"detail\":[{", 0), 0u) << c.target;
    }
  }
  // Any change of the held scan makes the old revision stale.
  s->service().LoadDemo();
  // The same demo loaded twice still counts as a change, so revision 1 is stale although the rows
  // are alike.
  EXPECT_EQ(call(h, "GET", "/api/views/hosts/rows/0?rev=1").code(), 412);
  EXPECT_EQ(call(h, "GET", "/api/views/hosts/rows/0?rev=2").code(), 200);
  EXPECT_EQ(call(h, "POST", "/api/disconnect").code(), 200);
  // With nothing loaded the answer is 409 and not 412, even for the revision that was last valid.
  EXPECT_EQ(call(h, "GET", "/api/views/hosts/rows/0?rev=2").code(), 409);
  s->service().LoadDemo();
  // Disconnecting used up revision 3, so the next load is 4 and a number from before the
  // disconnect cannot become valid again.
  EXPECT_EQ(call(h, "GET", "/api/views/hosts/rows/0?rev=4").code(), 200);
}

// A view's answer is kept for its revision: asked again, plain or gzip, it
// is the same bytes, and a new scan's revision answers from the new report.
TEST(Views, KeptPerRevision) {
  auto s = newServer();
  auto h = s->Handler();
  s->service().LoadDemo();
  // Does what call does but also accepts gzip, and returns the compressed bytes untouched.
  auto gzipped = [&](const std::string& target) {
    auto r = httptest::request("GET", target);
    r.host = kHost;
    r.header.add("Authorization", "Bearer tok");
    r.header.add("Accept-Encoding", "gzip");
    r.setBody(std::make_shared<base::StringReader>(""));
    Recorder w;
    h(w, r);
    EXPECT_EQ(w.h.get("Content-Encoding"), "gzip");
    EXPECT_EQ(w.h.get("Content-Type"), "application/json; charset=utf-8");
    return w.body;
  };
  auto plain = call(h, "GET", "/api/views/hosts");
  ASSERT_EQ(plain.code(), 200);
  // Keeping the answer is the server's business; clients are told not to store it.
  EXPECT_EQ(plain.h.get("Cache-Control"), "no-store");
  EXPECT_EQ(call(h, "GET", "/api/views/hosts").body, plain.body);
  std::string gz = gzipped("/api/views/hosts");
  // Byte equality works because gzipBytes gives the same output for the same input, so the kept
  // form can be checked without unpacking it.
  EXPECT_EQ(gz, http::gzipBytes(plain.body));
  EXPECT_EQ(gzipped("/api/views/hosts"), gz);
  EXPECT_NE(plain.body.find(",\"rev\":1}\n"), std::string::npos);
  // The kept gzip form is what the streaming compressor makes of the same bytes.
  EXPECT_EQ(gzipped("/api/overview"), http::gzipBytes(call(h, "GET", "/api/overview").body));

  s->service().LoadDemo();
  auto next = call(h, "GET", "/api/views/hosts");
  EXPECT_NE(next.body.find(",\"rev\":2}\n"), std::string::npos);
  // The compressed form must change together with the plain one; a copy left from revision 1 would
  // fail here.
  EXPECT_EQ(gzipped("/api/views/hosts"), http::gzipBytes(next.body));
}

// A request body that hands out its bytes only when released.
class GatedReader : public base::Reader {
 public:
  explicit GatedReader(std::string data) : data_(std::move(data)) {}
  // Reports that reading has begun, then blocks until open is called. After that it hands out up
  // to n bytes per call and returns 0 once the data is used up. The wait releases the mutex,
  // without which open could never set its flag.
  base::Result<size_t> read(char* buf, size_t n) override {
    std::unique_lock lk(mu_);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  // Returns once a request has come as far as reading its body, which for an import means that it
  // holds its slot.
  void waitStarted() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return started_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Both flags go from false to true and never back, so a waiter that arrives late does not miss
  // the event. They share one condition variable, which is why each wait checks its own flag.
  bool started_ = false, open_ = false;
  std::string data_;
  size_t pos_ = 0;
};

// Holds two imports in the middle of their bodies, so that a third finds no slot, then lets one
// succeed and the other fail.
TEST(ScanFiles, TwoImportSlots) {
  auto s = newServer();
  auto h = s->Handler();
  std::string file = inventory::EncodeString(demo::Inventory(base::Time::fromUnix(1767225600)));
  auto len = static_cast<int64_t>(file.size());
  auto slow1 = std::make_shared<GatedReader>(file);
  auto slow2 = std::make_shared<GatedReader>("{not json");
  Recorder w1, w2;
  std::thread t1([&] { w1 = call(h, "POST", "/api/import", slow1, len); });
  // 9 is the length of "{not json".
  std::thread t2([&] { w2 = call(h, "POST", "/api/import", slow2, 9); });
  // Both waits must come before the third request; otherwise it could take a slot itself and the
  // 503 would depend on thread timing.
  slow1->waitStarted();
  slow2->waitStarted();
  auto third = call(h, "POST", "/api/import", std::make_shared<base::StringReader>(file), len);
  EXPECT_EQ(third.code(), 503);
  EXPECT_EQ(third.sent.get("Retry-After"), "5");
  EXPECT_EQ(third.body, errorBody("Other scan files are being opened right now; try again in a moment."));
  EXPECT_EQ(call(h, "GET", "/api/views").code(), 409);  // nothing held for the refused one
  // The gates must open before the joins, or both threads would wait forever in read.
  slow1->open();
  slow2->open();
  t1.join();
  t2.join();
  // w1 and w2 are written by the threads, so they are read only after the joins.
  EXPECT_EQ(w1.code(), 200);
  EXPECT_NE(w1.body.find("\"kind\":\"imported\""), std::string::npos);
  EXPECT_EQ(w2.code(), 400);
  // Both slots came back, the failed one included.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call(h, "POST", "/api/import", std::make_shared<base::StringReader>(file), len).code(), 200);
}

TEST(ScanFiles, RefusedWhileAScanRuns) {
  auto s = newServer();
  auto h = s->Handler();
  // Claiming the workspace puts the server in the state of a running scan without starting one.
  // The import below has no body and still gets 409, so this refusal comes ahead of any complaint
  // about the content.
  auto claim = s->service().defaultWorkspace()->claimScan();
  ASSERT_TRUE(claim);
  for (const char* target : {"/api/import", "/api/demo", "/api/disconnect"}) {
    auto w = call(h, "POST", target);
    EXPECT_EQ(w.code(), 409) << target;
    EXPECT_EQ(w.body, errorBody("a scan is running; wait for it to finish")) << target;
  }
}

// Readers keep the report they took even while loads and unloads replace it.
TEST(Concurrent, ReadersDuringSwaps) {
  auto s = newServer();
  auto h = s->Handler();
  s->service().LoadDemo();
  std::atomic<bool> stop{false};
  // The readers just count unexpected answers; the check itself is made once, after they have
  // ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value, since the loop goes on changing it while the thread runs. Odd
    // readers ask for a view, even ones for the overview.
    readers.emplace_back([&, i] {
      while (!stop) {
        auto v = call(h, "GET", i % 2 ? "/api/views/vms" : "/api/overview");
        if (v.code() != 200 && v.code() != 409) ++bad;
        auto d = call(h, "GET", "/api/views/vms/rows/3?rev=1");
        // Revision 1 is right only until the first reload: then the answer is 412, or 409 while
        // nothing is loaded. Any other code means that a reader met a half-made state.
        if (d.code() != 200 && d.code() != 412 && d.code() != 409) ++bad;
        (void)call(h, "GET", "/api/state");
      }
    });
  }
  for (int i = 0; i < 6; ++i) {
    s->service().LoadDemo();
    // Disconnects at i = 2 and i = 5, so readers meet an unloaded server once between loads and
    // again at the end.
    if (i % 3 == 2) {
      EXPECT_EQ(call(h, "POST", "/api/disconnect").code(), 200);
    }
  }
  // Set before the joins, because the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

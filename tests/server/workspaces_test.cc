// Network mode's workspaces, driven in-process: one per signed-in user, the
// user the edition's hooks and host act for, the cap on how many are held,
// and their end with the user's last session.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <condition_variable>
#include <mutex>

#include "http/fake.h"
#include "server/server.h"
#include "server/web.h"

namespace {

using httptest::Recorder;

const std::string kHost = "gf.example:8443";

// Records the user each hook call acts for, and offers the host's view of
// who it acts for through a route of its own.
class ActingExtension : public edition::Extension {
 public:
  std::shared_ptr<const edition::FileTree> Assets() override {
    return std::make_shared<http::TableTree>(std::vector<edition::File>{});
  }
  void Augment(report::Report&, const inventory::Inventory&) override { note("Augment"); }
  void Reset() override { note("Reset"); }
  void Routes(http::Router& api, edition::Host& host) override {
    // The route runs after Routes has returned, so it keeps a pointer to the host, which must
    // outlive the router.
    api.handle("GET /api/ext/who", [h = &host](http::ResponseWriter& w, http::Request& r) {
      std::string acting = h->User();
      auto inv = h->Inventory();
      h->WriteJSON(w, 200, [&](base::JSONWriter& jw) {
        jw.beginObject().field("user", r.user).field("acting", acting).field("holds", inv != nullptr).endObject();
      });
    });
  }
  std::vector<std::string> Scripts() override { return {}; }
  std::string State() override { return ""; }

  // Joins the hook and the user acting while it runs into one string, such as "Reset:bob". The
  // lock lets a hook on another thread add to the list while the test reads it.
  void note(const std::string& hook) {
    std::lock_guard lk(mu);
    calls.push_back(hook + ":" + std::string(edition::ActingUser()));
    cv.notify_all();
  }
  // Whether the call was made, within the time given.
  bool waitFor(const std::string& call) {
    std::unique_lock lk(mu);
    // The list is searched before any waiting, so a call noted earlier counts at once, unless
    // taken() has emptied the list since.
    return cv.wait_for(lk, std::chrono::seconds(30),
                       [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    // Leaves the list empty, so the next comparison covers only the calls made in between.
    return std::exchange(calls, {});
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// A network-mode server whose clock the test moves by hand. The clock callback holds this, so a
// Team must stay where it was built.
struct Team {
  explicit Team(int maxWorkspaces = 0, bool listUsers = false) {
    server::Server::Config cfg;
    cfg.files = server::webFiles();
    cfg.editionName = "Test";
    cfg.ext = ext;
    cfg.now = [this] {
      std::lock_guard lk(clockMu);
      return now;
    };
    edition::NetworkConfig n;
    n.hosts = {kHost};
    n.authenticate = [](const base::Context&, std::string_view, std::string_view pass) -> base::Status {
      if (pass == "pw") return {};
      return base::fail("refused");
    };
    n.stamp = [](std::string_view) -> std::pair<std::string, bool> { return {"v1", true}; };
    n.maxWorkspaces = maxWorkspaces;
    n.listUsers = listUsers;
    cfg.network = std::move(n);
    s = server::Server::New(std::move(cfg));
    h = s->Handler();
  }
  Recorder call(const std::string& method, const std::string& target, const std::string& token,
                const std::string& body = "") {
    return httptest::serveJSON(h, method, target, kHost, token, body);
  }
  // The name goes into the JSON unescaped, so it must hold no quote or backslash. A reply without
  // a token yields "", but it must still be a JSON object, since HasMember asserts that.
  std::string login(const std::string& user) {
    auto w = call("POST", "/api/login", "", R"({"username":")" + user + R"(","password":"pw"})");
    EXPECT_EQ(w.code(), 200) << w.body;
    rapidjson::Document d;
    d.Parse(w.body.c_str());
    return d.HasMember("token") ? d["token"].GetString() : "";
  }
  void advance(base::Duration d) {
    std::lock_guard lk(clockMu);
    now = now.add(d);
  }

  // Members are destroyed in reverse order, so the lock, the clock and the extension outlast the
  // Team's own hold on the server that uses them.
  std::mutex clockMu;
  base::Time now = base::Time::fromUnix(1'800'000'000);
  std::shared_ptr<ActingExtension> ext = std::make_shared<ActingExtension>();
  std::shared_ptr<server::Server> s;
  http::HandlerFunc h;
};

// A plain text search, which relies on the reply having no space after the colon.
bool loaded(const Recorder& state) { return state.body.find("\"loaded\":true") != std::string::npos; }

TEST(Workspaces, EachUserHasTheirOwnAndTheHooksKnowWhose) {
  Team t;
  std::string ann = t.login("ann"), bob = t.login("bob");
  EXPECT_EQ(t.call("POST", "/api/demo", ann).code(), 200);
  // The whole list is compared: neither login may have noted a hook, and the demo must have noted
  // just one.
  EXPECT_EQ(t.ext->taken(), std::vector<std::string>{"Augment:ann"});
  EXPECT_TRUE(loaded(t.call("GET", "/api/state", ann)));
  EXPECT_FALSE(loaded(t.call("GET", "/api/state", bob)));
  EXPECT_EQ(t.call("GET", "/api/views/vms", bob).code(), 409);
  EXPECT_EQ(t.call("GET", "/api/ext/who", ann).body, "{\"user\":\"ann\",\"acting\":\"ann\",\"holds\":true}\n");
  EXPECT_EQ(t.call("GET", "/api/ext/who", bob).body, "{\"user\":\"bob\",\"acting\":\"bob\",\"holds\":false}\n");

  EXPECT_EQ(t.call("POST", "/api/disconnect", bob).code(), 200);
  EXPECT_EQ(t.ext->taken(), std::vector<std::string>{"Reset:bob"});
  EXPECT_TRUE(loaded(t.call("GET", "/api/state", ann)));

  // The state names only the caller unless the team may see who is here.
  EXPECT_NE(t.call("GET", "/api/state", ann).body.find(R"("user":"ann","users":["ann"])"), std::string::npos);
  Team open(0, true);
  std::string a = open.login("ann");
  open.login("bob");
  EXPECT_NE(open.call("GET", "/api/state", a).body.find(R"("user":"ann","users":["ann","bob"])"), std::string::npos);
}

TEST(Workspaces, FreedWithTheLastSessionAndCapped) {
  Team t(2);
  // Signing in takes no place, so cid's login succeeds although the cap is two. The places go to
  // ann's demo and bob's state request, and cid's state request is then refused.
  std::string ann1 = t.login("ann"), ann2 = t.login("ann"), bob = t.login("bob"), cid = t.login("cid");
  EXPECT_EQ(t.call("POST", "/api/demo", ann1).code(), 200);
  EXPECT_EQ(t.call("GET", "/api/state", bob).code(), 200);
  auto refused = t.call("GET", "/api/state", cid);
  EXPECT_EQ(refused.code(), 503);
  EXPECT_EQ(refused.body,
            "{\"error\":\"This Glimmerfold server is already holding the work of as many people as it may. Try "
            "again once someone has signed out.\"}\n");
  EXPECT_EQ(t.s->service().workspaceCount(), 2u);

  // Ann's workspace lasts while she has a session, whichever of them.
  EXPECT_EQ(t.call("POST", "/api/logout", ann1).code(), 204);
  EXPECT_TRUE(loaded(t.call("GET", "/api/state", ann2)));
  EXPECT_EQ(t.call("POST", "/api/logout", ann2).code(), 204);
  EXPECT_EQ(t.s->service().workspaceCount(), 1u);
  // The Reset may come after the logout has been answered, so the test waits for it instead of
  // reading the list at once.
  EXPECT_TRUE(t.ext->waitFor("Reset:ann")) << "the freed workspace's estate is dropped";
  EXPECT_EQ(t.call("GET", "/api/state", cid).code(), 200);

  // A session that ran out frees its workspace for the next user too.
  t.advance(std::chrono::hours(1));
  std::string dan = t.login("dan");
  // Bob and cid were both last active at minute 0. This request at minute 60 renews cid's session,
  // so at minute 90 cid has been idle for 30 minutes and bob for 90. Sessions must therefore
  // outlast 60 idle minutes but not 90.
  EXPECT_EQ(t.call("GET", "/api/state", cid).code(), 200) << "cid's session lives on";
  t.advance(std::chrono::minutes(30));
  EXPECT_EQ(t.call("GET", "/api/state", dan).code(), 200) << "bob's session had been idle for 90 minutes";
  EXPECT_EQ(t.s->service().workspaceCount(), 2u);
  EXPECT_TRUE(t.ext->waitFor("Reset:bob"));

  // Signed in again, a user starts with an empty workspace.
  ann1 = t.login("ann");
  // Cid and dan hold both places, so cid has to leave before ann's request can get a workspace.
  t.call("POST", "/api/logout", cid);
  EXPECT_FALSE(loaded(t.call("GET", "/api/state", ann1)));
}

TEST(Workspaces, LocalModeHasOne) {
  server::Server::Config cfg;
  cfg.port = 1;
  auto s = server::Server::New(std::move(cfg));
  auto& svc = s->service();
  EXPECT_EQ(*svc.workspaceFor(""), svc.defaultWorkspace());
  EXPECT_EQ(*svc.workspaceFor("anyone"), svc.defaultWorkspace());
  // The default workspace is not counted, even after two lookups have returned it.
  EXPECT_EQ(svc.workspaceCount(), 0u);
}

}  // namespace

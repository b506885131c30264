// The pure parts of live scans: server keys, the wording and status of
// connection failures, and which certificate pin a connect may use.
#include <gtest/gtest.h>

#include "http/fake.h"
#include "server/answers.h"
#include "server/server.h"
#include "vsphere/soap.h"
#include "vsphere/trust.h"

namespace {

using httptest::Recorder;

TEST(Live, ServerKey) {
  struct Case {
    std::string server;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"VC01.Example.com", "vc01.example.com:443"}, {" vc01:8443 ", "vc01:8443"}, {"10.0.0.1", "10.0.0.1:443"},
      {"[FE80::1]:9443", "[fe80::1]:9443"},         {"", std::nullopt},           {"a b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(server::serverKey(c.server), c.want) << c.server;
}

// One bad entry fails the whole list, and the message quotes just the first: "also bad" goes
// unmentioned.
TEST(Live, CheckServers) {
  EXPECT_TRUE(server::CheckServers({"vc01", " vc02:8443 ", "[::1]"}).has_value());
  auto st = server::CheckServers({"vc01", "not a server", "also bad"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "\"not a server\" is not a server name or address (host, or host:port)");
}

// Wrapping must not hide what an error is. The deadline and cancel errors are recognised beneath
// the "collect vc" prefix, which drops out of the text. An error of no known kind comes back word
// for word.
TEST(Live, FriendlyError) {
  EXPECT_EQ(server::friendlyError(base::wrap(base::Error(base::ErrDeadlineExceeded), "collect vc")),
            "The scan took too long and was stopped.");
  EXPECT_EQ(server::friendlyError(base::wrap(base::Error(base::ErrCanceled), "collect vc")), "The scan was cancelled.");
  EXPECT_EQ(server::friendlyError(base::Error::typed(vsphere::LookupError{"vc.nowhere"}, "lookup failed")),
            "Could not find that server name: vc.nowhere");
  EXPECT_EQ(server::friendlyError(base::Error("connect to vc: refused")), "connect to vc: refused");
  // The stalled error keeps its own detail, which lands in the parentheses without the wrapper's
  // prefix.
  EXPECT_EQ(
      server::friendlyError(base::wrap(
          base::Error::withIdentity(vsphere::ErrStalled, "the server sent nothing for 60 seconds"), "collect vc")),
      "The server stopped answering (the server sent nothing for 60 seconds), so Glimmerfold gave up on it.");
}

// ScanEndpointsWithoutAJob puts this port and token in its Host and Authorization headers, so
// change them together.
std::shared_ptr<server::Server> newServer(std::shared_ptr<store::PinStore> pins = nullptr,
                                          std::function<base::Time()> now = {}) {
  server::Server::Config cfg;
  cfg.port = 43210;
  cfg.token = "tok";
  cfg.pins = std::move(pins);
  cfg.now = std::move(now);
  return server::Server::New(std::move(cfg));
}

TEST(Live, WriteConnectError) {
  // The clock is fixed after the certificate's notAfter, which makes expired true whatever day the
  // test runs.
  auto s = newServer({}, [] { return base::Time::fromCivil(2030, 1, 1); });
  vsphere::UntrustedCertError cert;
  cert.host = "vc01";
  cert.fingerprint = "AA:BB";
  cert.subject = "CN=vc01";
  cert.issuer = "CN=ca";
  // Only the date reaches the JSON: 23:00 on 30 June becomes 2029-06-30.
  cert.notAfter = base::Time::fromCivil(2029, 6, 30, 23, 0);
  struct Case {
    std::string name;
    base::Error err;
    int status;
    std::string body;
  };
  // Copied once the fields above are set, so the two certificate rows differ in this flag alone,
  // and the flag selects the other wording.
  vsphere::UntrustedCertError changed = cert;
  changed.changed = true;
  const std::vector<Case> cases = {
      {"input", base::wrap(edition::inputError(base::Error("server is required")), "connect"), 400,
       R"({"error":"server is required"})"},
      {"untrusted", base::wrap(vsphere::untrustedCertError(cert), "connect to vc01"), 502,
       R"({"error":"This computer does not trust the certificate of vc01. Check its fingerprint before you trust it.",)"
       R"("certificate":{"host":"vc01","fingerprint":"AA:BB","subject":"CN=vc01","issuer":"CN=ca",)"
       R"("notAfter":"2029-06-30","expired":true,"changed":false}})"},
      {"changed", vsphere::untrustedCertError(changed), 502,
       R"({"error":"The certificate of vc01 is not the one you trusted before. If nobody replaced it, someone may be )"
       R"(intercepting the connection.","certificate":{"host":"vc01","fingerprint":"AA:BB","subject":"CN=vc01",)"
       R"("issuer":"CN=ca","notAfter":"2029-06-30","expired":true,"changed":true}})"},
      {"not permitted",
       base::Error::typed(server::ServerNotAllowed{{"vc01"}}, "This Glimmerfold server only connects to: vc01."), 403,
       R"({"error":"This Glimmerfold server only connects to: vc01."})"},
      {"cancelled", base::Error(base::ErrCanceled), 502, R"({"error":"The scan was cancelled."})"},
      {"other", base::Error("connect to vc01: Post: refused"), 502, R"({"error":"connect to vc01: Post: refused"})"},
  };
  for (const Case& c : cases) {
    Recorder w;
    // The prefixes added by wrapping, "connect" and "connect to vc01", must not show in the body,
    // whereas the text of an unrecognised error is sent as it is.
    server::writeConnectError(s->service(), w, c.err);
    EXPECT_EQ(w.code(), c.status) << c.name;
    EXPECT_EQ(w.body, c.body + "\n") << c.name;
  }
}

TEST(Live, PinFor) {
  auto pins = std::make_shared<store::PinStore>("", [](std::string_view) { return true; });
  auto s = newServer(pins);
  server::Service& svc = s->service();
  server::Workspace& ws = *svc.defaultWorkspace();
  // An offer key is the user, a NUL byte and the server key; the user is empty here. The NUL is
  // built by count because a "\0" literal would be read as an empty C string.
  const std::string key = "vc01:443", offerKey = std::string(1, '\0') + key;
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, ""), "");
  // A fingerprint nobody was shown is not trusted.
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, "AA"), "");
  // The refusal must also leave the store untouched, or the next connect would find a pin nobody
  // approved.
  EXPECT_EQ(pins->Get(key).fingerprint, "");
  // Shown to another user (or for another server): not trusted either.
  ws.offer("bob" + offerKey, "AA");
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, "AA"), "");
  // The one just shown is saved and used; the offer is used up.
  ws.offer(offerKey, "AA");
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, "BB"), "");  // a different one consumes the offer
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, "AA"), "");
  ws.offer(offerKey, "AA");
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, "AA"), "AA");
  EXPECT_EQ(pins->Get(key).fingerprint, "AA");
  EXPECT_EQ(svc.pinFor(ws, offerKey, key, ""), "AA");  // later connects use the stored pin
  // The offer table stays bounded.
  for (int i = 0; i < 300; ++i) ws.offer("k" + std::to_string(i), "F");
  EXPECT_LE(ws.offers(), 256u);
}

// One scan at a time: a claim is held until it is released or destroyed,
// and a claim that was moved, or released already, never gives back the
// claim of the scan after it.
TEST(Live, OneScanClaimAtATime) {
  server::Workspace ws({});
  // The result is empty while another claim holds the workspace, so test it before use.
  auto first = ws.claimScan();
  ASSERT_TRUE(first);
  EXPECT_TRUE(ws.busy());
  EXPECT_FALSE(ws.claimScan());
  {
    // The flag belongs to the claim that was moved into. Destroying first must leave it set; the
    // end of this block, which destroys moved, clears it.
    server::ScanClaim moved(std::move(*first));
    first.reset();
    EXPECT_TRUE(ws.busy()) << "the moved-from claim gave the flag back";
  }
  EXPECT_FALSE(ws.busy());
  auto second = ws.claimScan();
  ASSERT_TRUE(second);
  second->release();
  auto third = ws.claimScan();
  ASSERT_TRUE(third);
  // The flag is third's by now. The repeated release and the destructor of second must both do
  // nothing, or another scan could start beside the running one.
  second->release();
  second.reset();
  EXPECT_TRUE(ws.busy()) << "a released claim gave back the next scan's";
  third.reset();
  EXPECT_FALSE(ws.busy());
}

TEST(Live, ScanEndpointsWithoutAJob) {
  auto s = newServer();
  auto h = s->Handler();
  auto call = [&](const std::string& method, const std::string& target) {
    auto r = httptest::request(method, target);
    r.host = "127.0.0.1:43210";
    r.header.add("Authorization", "Bearer tok");
    Recorder w;
    h(w, r);
    return w;
  };
  // An unknown id is checked by its status; the two calls after it are checked by their wording
  // alone.
  EXPECT_EQ(call("GET", "/api/scan?id=1").code(), 404);
  EXPECT_EQ(call("POST", "/api/scan/cancel").body, "{\"error\":\"no scan is running\"}\n");
  EXPECT_EQ(call("POST", "/api/refresh").body, "{\"error\":\"only a live connection can be refreshed\"}\n");
  EXPECT_EQ(s->service().Shutdown(base::Context()).has_value(), true);
}

TEST(Live, PermittedServers) {
  server::Server::Config cfg;
  cfg.network = edition::NetworkConfig{};
  cfg.network->hosts = {"gf.example.com"};
  // Entries are trimmed but keep their case for display, and the one that is no server name is
  // dropped without stopping the server from being created.
  cfg.network->servers = {" VC01.example.com ", "vc02:8443", "not a server"};
  // Accepts any name and password, and the stamp below knows every account, so the login further
  // down succeeds.
  cfg.network->authenticate = [](const base::Context&, std::string_view, std::string_view) { return base::Status{}; };
  cfg.network->stamp = [](std::string_view) { return std::pair<std::string, bool>{"", true}; };
  auto s = server::Server::New(std::move(cfg));
  server::Service& svc = s->service();
  EXPECT_EQ(svc.allowedServers(), (std::vector<std::string>{"VC01.example.com", "vc02:8443"}));
  // Permission is decided by server key, so letter case and an explicit default port make no
  // difference.
  EXPECT_TRUE(svc.serverAllowed("vc01.EXAMPLE.com:443").has_value());

  auto h = s->Handler();
  auto call = [&](const std::string& target, const std::string& body, const std::string& token = "") {
    return httptest::serveJSON(h, "POST", target, "gf.example.com", token, body);
  };
  auto in = call("/api/login", R"({"username":"ann","password":"pw"})");
  ASSERT_EQ(in.code(), 200) << in.body;
  // The token starts right after the 9 characters of "token":" and is 43 characters long.
  std::string token = in.body.substr(in.body.find("\"token\":\"") + 9, 43);
  // Without a port vc02 means vc02:443, but the list permits vc02:8443, so this is refused.
  auto w = call("/api/connect", R"({"server":"vc02","username":"u","password":"p"})", token);
  EXPECT_EQ(w.code(), 403);
  EXPECT_EQ(w.body, "{\"error\":\"This Glimmerfold server only connects to: VC01.example.com, vc02:8443.\"}\n");
  auto& ws = *svc.defaultWorkspace();
  // A refusal must not leave the workspace claimed, or later scans would be turned away.
  EXPECT_FALSE(ws.busy());
  EXPECT_EQ(ws.job(), nullptr) << "no job was started";
}

}  // namespace

// Server names, fingerprints, the trust decision over real TLS handshakes,
// and the error texts the web service shows.
#include "vsphere/trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <tuple>

#include "vsphere/fake_server.h"
#include "vsphere/open.h"
#include "vsphere/session.h"

using namespace vsphere;

// Each row goes through ParseServer once and ends in the normalised URL or in the one refusal text
// shared by all bad input.
TEST(ParseServer, Table) {
  // 63 characters is the longest label DNS allows. The row of 64 letters at the end of the table
  // is one past it and is refused.
  std::string label63(63, 'a');
  // 259 bytes of valid labels: 4 x 63 + 3 dots = 255, plus ".abc" = 259.
  std::string long259 = label63 + "." + label63 + "." + label63 + "." + label63 + ".abc";
  // Guards the arithmetic above. Adding "x" gives 260 bytes while the last label, "abcx", is still
  // valid, so that row can only be refused for its total length.
  ASSERT_EQ(long259.size(), 259u);
  struct Case {
    std::string in, url;  // url "" = refused
  };
  // Outer blanks are trimmed, inner ones refuse the name. A given port is kept even when it is
  // 443, and no port is added when none is given. An IPv6 address needs brackets, because in
  // "::1:443" the port could not be told from the address.
  for (const Case& c : std::vector<Case>{
           {"vc1.example.com", "https://vc1.example.com/sdk"},
           {"  vc1.example.com\t", "https://vc1.example.com/sdk"},
           {"vc1.example.com:8443", "https://vc1.example.com:8443/sdk"},
           {"[::1]:443", "https://[::1]:443/sdk"},
           {"[::1]", "https://[::1]/sdk"},
           {"10.0.0.5", "https://10.0.0.5/sdk"},
           {"esx-01:65535", "https://esx-01:65535/sdk"},
           {long259, "https://" + long259 + "/sdk"},
           {long259 + "x", ""},
           {"::1", ""},
           {"::1:443", ""},
           {"[::1", ""},
           {"[vc1]:443", ""},
           {"vc1.example.com.", ""},
           {"vc_1.example.com", ""},
           {"vc1/sdk", ""},
           {"user@vc1", ""},
           {"vc 1", ""},
           {"vc1?x", ""},
           {"vc1#x", ""},
           {"vc1\\x", ""},
           {"vc1:0", ""},
           {"vc1:65536", ""},
           {"vc1:", ""},
           {"vc1:44a", ""},
           {":443", ""},
           {"", ""},
           {"   ", ""},
           {"-vc1", ""},
           {"vc1-", ""},
           {"a..b", ""},
           {"v\xc3\xa4xj\xc3\xb6", ""},
           {std::string(64, 'a'), ""},
       }) {
    auto r = ParseServer(c.in);
    // The ASSERT in each branch has to come first: error() may only be read after a failure and *r
    // only after a success.
    if (c.url.empty()) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), "server must be a host name or IP address, optionally with :port");
    } else {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, c.url);
    }
  }
}

TEST(ParseFingerprint, Table) {
  // The canonical form is 32 upper-case byte pairs joined by 31 colons: 64 + 31 = 95 characters,
  // the size checked below.
  std::string canon = "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:FF";
  std::string plain;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char c : canon)
    if (c != ':') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // Empty or blank input succeeds with an empty result, so leaving out the fingerprint is not an
  // error. The refused rows have 63, 65 and 66 digits, or the right length with two letters that
  // are not hex. The last row shows that colons are dropped wherever they stand, not only between
  // pairs.
  for (const Case& c : std::vector<Case>{
           {canon, true, canon},
           {plain, true, canon},
           {"  " + plain + " ", true, canon},
           {"", true, ""},
           {"  ", true, ""},
           {plain.substr(1), false, ""},
           {plain + "0", false, ""},
           {plain + "00", false, ""},
           {plain.substr(0, 62) + "zz", false, ""},
           {"::" + plain, true, canon},
       }) {
    auto r = ParseFingerprint(c.in);
    // Once this holds, c.ok tells which side of the result may be read.
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.out);
      EXPECT_TRUE(r->empty() || r->size() == 95);
    } else {
      EXPECT_EQ(r.error().message(),
                "certificate fingerprint must be a SHA-256 hash in hex (64 digits, colons optional)");
    }
  }
}

TEST(Fingerprint, CanonicalFormOfACertificate) {
  // The certificate is found next to this source file, so the source tree must still be there when
  // the test runs.
  std::string src = __FILE__;
  std::string path = src.substr(0, src.rfind('/')) + "/testdata/vcsim-default-cert.pem";
  FILE* f = std::fopen(path.c_str(), "r");
  // Must come before the read and the fclose, since neither accepts a null file.
  ASSERT_NE(f, nullptr);
  // The caller owns the returned certificate and releases it with X509_free. The file is closed
  // before the result is checked, so a failed parse does not leave it open.
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(cert, nullptr);
  // The value the simulator's scripts compute with openssl for the same certificate.
  EXPECT_EQ(Fingerprint(cert),
            "44:8F:62:8A:8A:65:AA:18:56:0E:53:A8:0C:53:AC:B3:8C:51:B4:27:DF:03:34:08:23:49:14:11:47:DC:9B:F6");
  X509_free(cert);
}

TEST(UntrustedCertError, Texts) {
  UntrustedCertError d;
  d.host = "vc1";
  d.fingerprint = "AA:BB";
  d.reason = base::Error("x509: self-signed certificate");
  base::Error first = untrustedCertError(d);
  EXPECT_EQ(first.message(), "the certificate of vc1 is not trusted by this computer: x509: self-signed certificate");
  // The reason is kept as the cause besides being copied into the text, so code can walk to it
  // without parsing the message.
  ASSERT_NE(first.cause(), nullptr);
  EXPECT_EQ(first.cause()->message(), "x509: self-signed certificate");
  // The flag picks the other wording, which leaves out the reason and shows the fingerprint
  // instead. The wrap then puts its own text and a colon in front.
  d.changed = true;
  base::Error changed = base::wrap(untrustedCertError(d), "connect to vc1");
  EXPECT_EQ(changed.message(),
            "connect to vc1: the certificate of vc1 does not match the one you trusted (SHA-256 AA:BB)");
  // The details must be reachable through the wrapping layer, because Connect's callers get them
  // from a wrapped error.
  ASSERT_NE(base::as<UntrustedCertError>(changed), nullptr);
  EXPECT_TRUE(base::as<UntrustedCertError>(changed)->changed);
}

namespace {

// Answers by method name alone and ignores the request body, so any user name and password log in.
faketest::Reply soap(const std::string& method, const std::string&) {
  if (method == "RetrieveServiceContent")
    return {200,
            faketest::envelope(
                "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
                "<rootFolder type=\"Folder\">group-d1</rootFolder><propertyCollector type=\"PropertyCollector\">"
                "propertyCollector</propertyCollector><viewManager type=\"ViewManager\">ViewManager</viewManager>"
                "<about><fullName>Fake</fullName><apiVersion>8.0.3.0</apiVersion><apiType>VirtualCenter</apiType>"
                "</about><sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
                "<licenseManager type=\"LicenseManager\">LicenseManager</licenseManager></returnval>"
                "</RetrieveServiceContentResponse>"),
            ""};
  // The third field holds raw header lines, so this one brings its own CRLF.
  if (method == "Login")
    return {
        200,
        faketest::envelope("<LoginResponse xmlns=\"urn:vim25\"><returnval><key>k</key></returnval></LoginResponse>"),
        "Set-Cookie: vmware_soap_session=\"abc\"; Path=/; HttpOnly\r\n"};
  if (method == "Logout") return {200, faketest::envelope("<LogoutResponse xmlns=\"urn:vim25\"/>"), ""};
  // An unexpected call gets a SOAP fault, so it cannot pass for a success.
  return faketest::fault("MethodNotFound", "no such method");
}

}  // namespace

TEST(Trust, SystemStoreWinsOverAWrongPin) {
  faketest::Server srv(soap, /*withCA=*/true);
  ConnectOptions opts;
  opts.caFile = srv.caFile();
  // 64 hex digits are a well-formed fingerprint, so this pin gets past ParseFingerprint and is
  // wrong only in its value.
  std::string wrongPin(64, 'a');
  std::string byName = "localhost:" + srv.server().substr(srv.server().find(':') + 1);
  // A chain and name that verify are enough on their own. The pin is a fallback for certificates
  // that do not verify, not an extra restriction.
  auto s = Connect(base::Context(), byName, "u", "p", wrongPin, opts);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->content().about.apiVersion, "8.0.3.0");
  EXPECT_TRUE((*s)->Logout(base::Context()).has_value());
}

TEST(Trust, SelfSignedNeedsTheMatchingPin) {
  faketest::Server srv(soap);
  auto none = Connect(base::Context(), srv.server(), "u", "p", "");
  ASSERT_FALSE(none.has_value());
  // The pointer leads into the error held by none, so none must stay alive while u is used.
  const auto* u = base::as<UntrustedCertError>(none.error());
  ASSERT_NE(u, nullptr) << none.error().message();
  // No pin was given, so there is nothing the certificate could have changed from.
  EXPECT_FALSE(u->changed);
  EXPECT_EQ(u->fingerprint, srv.fingerprint());
  EXPECT_EQ(u->subject, "CN=fake vCenter,O=Glimmerfold Test");
  EXPECT_FALSE(u->notAfter.isZero());

  // The value reported by the refusal above is equal to this one, so a user who confirms it can
  // connect on the next try.
  auto ok = Connect(base::Context(), srv.server(), "u", "p", srv.fingerprint());
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  (void)(*ok)->Logout(base::Context());

  // A trusted CA does not help when the name does not match: the
  // certificate names "localhost", not 127.0.0.1.
  faketest::Server named(soap, true);
  ConnectOptions opts;
  opts.caFile = named.caFile();
  auto mismatch = Connect(base::Context(), named.server(), "u", "p", "", opts);
  ASSERT_FALSE(mismatch.has_value());
  const auto* m = base::as<UntrustedCertError>(mismatch.error());
  ASSERT_NE(m, nullptr) << mismatch.error().message();
  // Looks for the one word that separates a name problem from an unknown issuer, and leaves the
  // rest of the text free.
  EXPECT_NE(m->reason.message().find("mismatch"), std::string::npos) << m->reason.message();
}

TEST(Connect, InputChecks) {
  base::Context ctx;
  // These refusals carry no "connect to" prefix, unlike the failures of a real connection attempt
  // below.
  EXPECT_EQ(Connect(ctx, "bad host", "u", "p", "").error().message(),
            "server must be a host name or IP address, optionally with :port");
  EXPECT_EQ(Connect(ctx, "vc1", "", "p", "").error().message(), "username is required");
  // A user name of 257 characters is refused with the same text as an empty one.
  EXPECT_EQ(Connect(ctx, "vc1", std::string(257, 'u'), "p", "").error().message(), "username is required");
  EXPECT_EQ(Connect(ctx, "vc1", "u", "p", "abc").error().message(),
            "certificate fingerprint must be a SHA-256 hash in hex (64 digits, colons optional)");
}

TEST(Connect, ErrorsAreRedacted) {
  // Nothing listens there: the connection error names the operation, not the URL.
  auto r = Connect(base::Context(), "127.0.0.1:1", "u", "secret-password", "");
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_TRUE(r.error().message().rfind("connect to 127.0.0.1:1: Post: ", 0) == 0) << r.error().message();
  EXPECT_EQ(r.error().message().find("https://"), std::string::npos);
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
}

TEST(Open, BadInputIsAnInputError) {
  base::Context ctx;
  // One row each for a bad server, a blank user name and a short fingerprint; the other values in
  // the row are valid, so each check is reached on its own.
  for (auto [server, user, fp] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"bad/host", "u", ""}, {"vc1", "   ", ""}, {"vc1", "u", "12"}}) {
    auto r = Open(ctx, base::Logger(), server, user, "p", fp);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(base::as<edition::InputError>(r.error()), nullptr) << r.error().message();
  }
  // A failed connection is not an input error.
  auto r = Open(ctx, base::Logger(), "127.0.0.1:1", " u ", "p", "");
  ASSERT_FALSE(r.has_value());
  // Callers tell the two kinds apart by this type, so a network failure must not carry it.
  EXPECT_EQ(base::as<edition::InputError>(r.error()), nullptr);
}

TEST(Open, OffersTheEditionSession) {
  faketest::Server srv(soap);
  auto r = Open(base::Context(), base::Logger(), srv.server(), "  u  ", "p", srv.fingerprint());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Server() gives back the host and port as passed in, not the https URL built from them.
  EXPECT_EQ((*r)->Server(), srv.server());
  EXPECT_TRUE((*r)->Logout(base::Context()).has_value());
}

TEST(Connect, UnknownNameIsALookupError) {
  // The top-level name "invalid" is reserved and never resolves, so the test does not depend on a
  // real host being absent.
  auto r = Connect(base::Context(), "no-such-host.invalid", "u", "p", "");
  ASSERT_FALSE(r.has_value());
  // The typed error is found beneath the "connect to" and "Post" layers that the full text below
  // spells out.
  const auto* l = base::as<LookupError>(r.error());
  ASSERT_NE(l, nullptr) << r.error().message();
  EXPECT_EQ(l->host, "no-such-host.invalid");
  EXPECT_EQ(r.error().message(), "connect to no-such-host.invalid: Post: lookup no-such-host.invalid: no such host");
}

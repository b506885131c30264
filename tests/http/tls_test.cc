// The HTTP server over TLS, on loopback, with certificates made here and a
// real OpenSSL client. What holds for plain connections holds over TLS: the
// same answers, keep-alive, the connection cap and shutdown; a client that
// never completes its handshake, or speaks plain HTTP, loses only its own
// connection.
#include "http/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "http/http.h"
#include "loopback.h"

namespace {

using namespace std::chrono_literals;
using httptest::dial;
using httptest::readAll;
using httptest::sendAll;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The text written to a memory BIO, which is then freed.
std::string drain(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pemOf(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  return drain(b);
}

std::string pemOf(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  return drain(b);
}

// A key and its certificate, signed by an issuer or by itself.
struct Identity {
  KeyPtr key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  CertPtr cert{X509_new(), X509_free};

  Identity(const char* cn, const Identity* issuer, bool ca) {
    static long serial = 1;
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer ? issuer->cert.get() : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, signer, x, nullptr, nullptr, 0);
    for (auto [nid, value] :
         ca ? std::vector<std::pair<int, const char*>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                       {NID_key_usage, "critical,keyCertSign"}}
            : std::vector<std::pair<int, const char*>>{{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"}}) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    }
    X509_sign(x, issuer ? issuer->key.get() : key.get(), EVP_sha256());
  }
  std::string certPEM() const { return pemOf(cert.get()); }
  std::string keyPEM() const { return pemOf(key.get()); }
  std::string encryptedKeyPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_128_cbc(), const_cast<char*>("secret"), 6, nullptr, nullptr);
    return drain(b);
  }
};

// A root, an intermediate and the server's certificate. The server sends
// its own and the intermediate; clients trust only the root.
struct PKI {
  Identity root{"Glimmerfold Test Root", nullptr, true};
  Identity intermediate{"Glimmerfold Test Intermediate", &root, true};
  Identity leaf{"localhost", &intermediate, false};
  std::string chainPEM() const { return leaf.certPEM() + intermediate.certPEM(); }
};

const PKI& pki() {
  static const PKI p;
  return p;
}

std::shared_ptr<const http::TLSServer> tlsServer() {
  auto made = http::newTLSServer(pki().chainPEM(), pki().leaf.keyPEM());
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
  return made ? *made : nullptr;
}

// A TLS client on loopback that verifies the server against the test root.
class Client {
 public:
  explicit Client(int port, int bufferBytes = 0) : fd_(dial(port, bufferBytes)) {
    timeval tv{30, 0};  // no blocking call of the client waits longer
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ctx_ = SSL_CTX_new(TLS_client_method());
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), pki().root.cert.get());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    static const unsigned char kProtocols[] = "\x02h2\x08http/1.1";
    SSL_set_alpn_protos(ssl_, kProtocols, sizeof kProtocols - 1);
    handshaken_ = SSL_connect(ssl_) == 1;
    if (!handshaken_) ERR_clear_error();
  }
  ~Client() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool handshaken() const { return handshaken_; }
  std::string protocol() const {
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(ssl_, &p, &n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  void send(std::string_view s) {
    while (!s.empty()) {
      int n = SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads until s has appeared `times` times, the session ends or the time is up.
  std::string readUntil(std::string_view s, int times = 1) {
    return httptest::readWhile(
        recv(),
        [&](const std::string& out) {
          int seen = 0;
          for (size_t at = out.find(s); at != std::string::npos && seen < times; at = out.find(s, at + 1)) ++seen;
          return seen >= times;
        },
        30s);
  }
  std::string readAll() {
    return httptest::readWhile(
        recv(), [](const std::string&) { return false; }, 30s);
  }
  // Whether the server ended the session with close_notify (after a read saw the end).
  bool closedCleanly() const { return (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }

 private:
  httptest::RecvSome recv() {
    return [this](char* buf, size_t n, std::chrono::milliseconds left) -> ssize_t {
      if (SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      }
      int got = SSL_read(ssl_, buf, static_cast<int>(n));
      if (got <= 0) ERR_clear_error();
      return got;
    };
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
};

// One HTTP server on its own loopback port, plain or over TLS.
class Served {
 public:
  Served(http::HandlerFunc h, http::Config cfg, std::shared_ptr<const http::TLSServer> tls, int bufferBytes = 0)
      : http_(std::move(h), cfg, base::Logger()) {
    int fd = httptest::listenLoopback(port_, bufferBytes);
    serving_ = std::thread([this, fd, tls] { result_ = http_.Serve(fd, tls); });
  }
  ~Served() { (void)stop(2s); }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  int port() const { return port_; }
  // Shuts the server down, allowing it the time given; Shutdown's result.
  base::Status stop(std::chrono::milliseconds limit) {
    if (!serving_.joinable()) return {};
    auto st = http_.Shutdown(base::withTimeout(base::Context(), limit).first);
    serving_.join();
    return st;
  }
  const base::Status& result() const { return result_; }

 private:
  http::Server http_;
  int port_ = 0;
  std::thread serving_;
  base::Status result_;
};

constexpr auto kLong = 60s;  // every limit a test is not about

http::Config relaxed() {
  http::Config c;
  c.readHeaderTimeout = kLong;
  c.readTimeout = kLong;
  c.idleTimeout = kLong;
  c.writeTimeout = kLong;
  return c;
}

// Echoes the request, streams a long answer at /big, and says how much body it read.
void echo(http::ResponseWriter& w, http::Request& r) {
  if (r.path == "/big") {
    std::string block(10000, 'z');
    for (int i = 0; i < 100; ++i)
      if (!w.write(block)) return;
    return;
  }
  auto body = base::readAll(r.body());
  w.header().set("Content-Type", "text/plain");
  size_t ones = body ? static_cast<size_t>(std::count(body->begin(), body->end(), '1')) : 0;
  (void)w.write(r.method + " " + r.target + " " + (body ? std::to_string(body->size()) : body.error().message()) +
                " bytes, " + std::to_string(ones) + " ones");
}

// The answers without their Date lines, which differ by the second.
std::string withoutDates(std::string s) {
  for (size_t at; (at = s.find("\r\nDate: ")) != std::string::npos;) s.erase(at, s.find("\r\n", at + 2) - at);
  return s;
}

// Three requests on one connection: an upload, a short answer and a long
// streamed one that ends the connection. The sockets' buffers are small, so
// reads and writes on both sides keep waiting for the other.
TEST(TLS, SameAnswersAsPlainOnOneKeptConnection) {
  constexpr int kBuffer = 4096;
  Served plain(echo, relaxed(), nullptr, kBuffer);
  Served tls(echo, relaxed(), tlsServer(), kBuffer);
  std::string upload(1 << 20, '0');
  for (size_t i = 0; i < upload.size(); i += 7) upload[i] = '1';
  const std::string requests = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(upload.size()) +
                               "\r\n\r\n" + upload +
                               "GET /a?x=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                               "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  int fd = dial(plain.port(), kBuffer);
  sendAll(fd, requests);
  std::string overPlain = readAll(fd);
  close(fd);

  Client c(tls.port(), kBuffer);
  ASSERT_TRUE(c.handshaken());
  EXPECT_EQ(c.protocol(), "http/1.1");
  c.send(requests);
  std::string overTLS = c.readAll();

  EXPECT_NE(overPlain.find("POST /up 1048576 bytes, 149797 ones"), std::string::npos) << overPlain.substr(0, 300);
  EXPECT_NE(overPlain.find("GET /a?x=1 0 bytes, 0 ones"), std::string::npos) << overPlain.substr(0, 300);
  EXPECT_EQ(std::count(overPlain.begin(), overPlain.end(), 'z'), 1000000);
  const std::string tlsAnswers = withoutDates(overTLS), plainAnswers = withoutDates(overPlain);
  EXPECT_TRUE(tlsAnswers == plainAnswers) << "over TLS " << tlsAnswers.size() << " bytes, plain " << plainAnswers.size()
                                          << "; over TLS: " << tlsAnswers.substr(0, 300);
  EXPECT_TRUE(c.closedCleanly()) << "the session ends with close_notify, not a bare close";
}

// A client that stalls before or inside its handshake is closed when the
// first request's header time is up; others are served meanwhile.
TEST(TLS, StalledHandshakesAreCutOffAtTheHeaderDeadline) {
  auto cfg = relaxed();
  cfg.readHeaderTimeout = 1s;
  Served tls(echo, cfg, tlsServer());
  const std::pair<const char*, std::string> cases[] = {
      {"silent", ""},
      {"half a ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const auto& [name, sent] : cases) {
    int stalled = dial(tls.port());
    sendAll(stalled, sent);
    auto began = std::chrono::steady_clock::now();
    Client other(tls.port());
    ASSERT_TRUE(other.handshaken()) << name;
    other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(other.readUntil("ones").find("GET /other 0 bytes"), std::string::npos) << name;
    std::string got = readAll(stalled);  // ends when the server closes
    auto took = std::chrono::steady_clock::now() - began;
    close(stalled);
    EXPECT_EQ(got, "") << name;
    EXPECT_LT(took, 20s) << name << ": cut off by the header limit, not by any other";
  }
}

// Plain HTTP sent to the TLS port fails the handshake: the connection is
// closed without an HTTP answer, and the server goes on serving.
TEST(TLS, PlainHTTPOnTheTLSPortIsClosed) {
  Served tls(echo, relaxed(), tlsServer());
  int fd = dial(tls.port());
  sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto began = std::chrono::steady_clock::now();
  std::string got = readAll(fd);
  close(fd);
  EXPECT_EQ(got.find("HTTP/1."), std::string::npos) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "closed at once, not at a deadline";
  Client c(tls.port());
  ASSERT_TRUE(c.handshaken());
  c.send("GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(c.readAll().find("GET /after 0 bytes"), std::string::npos);
}

// Connections over the cap get 503 over TLS and are closed; the ones held
// are still served.
TEST(TLS, ConnectionsOverTheLimitGet503) {
  auto cfg = relaxed();
  cfg.maxConnections = 2;
  Served tls(echo, cfg, tlsServer());
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(tls.port()));
    held.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(held.back()->readUntil("ones").find("GET /held"), std::string::npos) << i;
  }
  for (int round = 0; round < 2; ++round) {
    Client extra(tls.port());
    ASSERT_TRUE(extra.handshaken()) << round;
    extra.send("GET /extra HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = extra.readAll();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << round << ": " << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  }
  held.front()->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(held.front()->readUntil("ones").find("GET /again"), std::string::npos);
}

// Shutdown closes TLS connections that carry no request, handshaken or
// not, and lets the request in flight finish.
TEST(TLS, ShutdownClosesIdleConnectionsAndFinishesRequests) {
  std::promise<void> inside;
  int idleFd = -1;
  // The handler answers once shutdown has closed the idle connection.
  Served tls(
      [&](http::ResponseWriter& w, http::Request&) {
        inside.set_value();
        pollfd p{idleFd, POLLIN, 0};
        (void)poll(&p, 1, 30000);
        (void)w.write("finished");
      },
      relaxed(), tlsServer());
  Client idle(tls.port());
  ASSERT_TRUE(idle.handshaken());
  idleFd = dial(tls.port());  // never begins its handshake; polled for the close
  Client busy(tls.port());
  ASSERT_TRUE(busy.handshaken());
  busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(inside.get_future().wait_for(kLong), std::future_status::ready);
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(tls.stop(kLong).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "no wait for the connections without a request";
  std::string got = busy.readAll();
  EXPECT_NE(got.find("finished"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(idle.readAll(), "");
  EXPECT_EQ(readAll(idleFd), "");
  close(idleFd);
  EXPECT_TRUE(base::is(tls.result().error(), http::ErrServerClosed));
}

TEST(TLS, BadIdentitiesAreRefused) {
  const PKI& p = pki();
  Identity stranger("localhost", nullptr, false);
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string cert, key;
    const char* error;  // the start of the error, or nullptr when the pair is good
  };
  const Case cases[] = {
      {"good", p.chainPEM(), p.leaf.keyPEM(), nullptr},
      {"self-signed", stranger.certPEM(), stranger.keyPEM(), nullptr},
      {"key of another certificate", p.chainPEM(), stranger.keyPEM(), "TLS key: does not match the certificate"},
      {"certificate of another key", stranger.certPEM(), p.leaf.keyPEM(), "TLS key: does not match the certificate"},
      {"no certificate", "", p.leaf.keyPEM(), "TLS certificate: no certificate in the PEM text"},
      {"key for certificate", p.leaf.keyPEM(), p.leaf.keyPEM(), "TLS certificate: no certificate in the PEM text"},
      {"garbage certificate", garbage, p.leaf.keyPEM(), "TLS certificate: unreadable ("},
      {"no key", p.chainPEM(), "", "TLS key: no private key in the PEM text"},
      {"certificate for key", p.chainPEM(), p.chainPEM(), "TLS key: no private key in the PEM text"},
      {"garbage key", p.chainPEM(), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "TLS key: unreadable ("},
      // Never a prompt for the passphrase on the terminal.
      {"encrypted key", p.chainPEM(), p.leaf.encryptedKeyPEM(), "TLS key: encrypted"},
  };
  for (const Case& c : cases) {
    auto made = http::newTLSServer(c.cert, c.key);
    if (!c.error) {
      EXPECT_TRUE(made.has_value()) << c.name << ": " << (made ? "" : made.error().message());
      continue;
    }
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_TRUE(made.error().message().starts_with(c.error)) << c.name << ": " << made.error().message();
  }
}

}  // namespace

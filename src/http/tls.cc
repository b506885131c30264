// TLS for the HTTP server: the shared context made from the certificate and
// key, and the transport that carries a connection's bytes through a TLS
// session. The socket stays non-blocking: every OpenSSL call that wants to
// read or write more than the socket has ready (WANT_READ, WANT_WRITE) is
// answered with a poll() for that, under the deadline of the read or write
// it serves, and woken by shutdown like any other wait. OpenSSL reaches the
// socket through a BIO of our own that sends with MSG_NOSIGNAL, so a client
// that goes away never raises SIGPIPE.
#include "http/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "http/conn.h"

namespace http {

namespace {

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};
using BIOPtr = std::unique_ptr<BIO, Free<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Free<SSL_CTX_free>>;

// The reason of the first error OpenSSL queued on this thread, or fallback;
// the queue is emptied. The key decoders report "unsupported" for whatever
// they could not decode, with the reason queued after it; that reason is
// the one told.
std::string sslError(std::string_view fallback) {
  const char* first = nullptr;
  const char* told = nullptr;
  while (unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    if (!first) first = reason;
    if (ERR_GET_LIB(e) != ERR_LIB_OSSL_DECODER) {
      told = reason;
      break;
    }
  }
  ERR_clear_error();
  if (!told) told = first;
  return told ? std::string(told) : std::string(fallback);
}

// Whether the last PEM read failed only because no more PEM blocks of its kind follow.
bool noMorePEM() {
  unsigned long e = ERR_peek_last_error();
  return ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
}

// PEM text is read without a passphrase: an encrypted key is refused
// rather than asked for on the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

BIOPtr memoryBIO(std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  return BIOPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The certificates of a PEM chain, the server's own first.
base::Result<std::vector<X509Ptr>> readChain(std::string_view pem) {
  ERR_clear_error();
  BIOPtr in = memoryBIO(pem);
  if (!in) return base::fail("TLS certificate: " + sslError("cannot read the PEM text"));
  std::vector<X509Ptr> chain;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr)) chain.emplace_back(cert);
  if (!noMorePEM()) return base::fail("TLS certificate: unreadable (" + sslError("bad PEM") + ")");
  ERR_clear_error();
  if (chain.empty()) return base::fail("TLS certificate: no certificate in the PEM text");
  return chain;
}

// What the PEM text holds for a key: none, an encrypted one, or one to decode.
enum class KeyBlock { none, encrypted, plain };

KeyBlock findKeyBlock(std::string_view pem) {
  BIOPtr in = memoryBIO(pem);
  KeyBlock found = KeyBlock::none;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  while (in && found == KeyBlock::none && PEM_read_bio(in.get(), &name, &header, &data, &len) == 1) {
    std::string_view n(name), h(header);
    if (n.ends_with("PRIVATE KEY"))
      found = n.starts_with("ENCRYPTED") || h.find("ENCRYPTED") != std::string_view::npos ? KeyBlock::encrypted
                                                                                          : KeyBlock::plain;
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return found;
}

base::Result<KeyPtr> readKey(std::string_view pem) {
  ERR_clear_error();
  switch (findKeyBlock(pem)) {
    case KeyBlock::none:
      return base::fail("TLS key: no private key in the PEM text");
    case KeyBlock::encrypted:
      return base::fail("TLS key: encrypted with a passphrase, which is not supported");
    case KeyBlock::plain:
      break;
  }
  BIOPtr in = memoryBIO(pem);
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!key) return base::fail("TLS key: unreadable (" + sslError("bad PEM") + ")");
  return key;
}

// Chooses HTTP/1.1 when the client names the protocols it speaks.
int selectHTTP1(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned int inLen,
                void*) {
  static const unsigned char kHTTP1[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLen, kHTTP1, sizeof kHTTP1 - 1, in, inLen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// The BIO OpenSSL reads and writes the socket through. Its data is the
// descriptor; EAGAIN becomes a retry, which SSL reports as WANT_READ or
// WANT_WRITE.
int socketOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int socketWrite(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t sent = ::send(socketOf(b), data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

int socketRead(BIO* b, char* buf, int n) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t got = ::recv(socketOf(b), buf, static_cast<size_t>(n), 0);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      BIO_set_flags(b, BIO_FLAGS_IN_EOF);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

long socketControl(BIO* b, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;  // nothing is buffered here
  if (cmd == BIO_CTRL_EOF) return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
  return 0;
}

const BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "HTTP server socket");
    if (m) {
      BIO_meth_set_write(m, socketWrite);
      BIO_meth_set_read(m, socketRead);
      BIO_meth_set_ctrl(m, socketControl);
    }
    return m;
  }();
  return method;
}

using detail::Clock;
using detail::Wait;

constexpr const char* kTLS12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!SHA1";

// One connection's TLS session. A call that cannot complete yet waits for
// the socket to become readable or writable, as OpenSSL asks, and tries
// again with the same arguments until it completes or the deadline passes.
class TLSTransport : public detail::Transport {
 public:
  TLSTransport(Server::State& s, int fd, SSL* ssl) : s_(s), fd_(fd), ssl_(ssl) {}
  ~TLSTransport() override { SSL_free(ssl_); }
  TLSTransport(const TLSTransport&) = delete;
  TLSTransport& operator=(const TLSTransport&) = delete;

  base::Status open(Clock::time_point deadline) override {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_);
      if (r == 1) {
        open_ = true;
        return {};
      }
      Wait w = retry(r, deadline, true);
      if (w == Wait::ready) continue;
      failed_ = true;  // a handshake cut off halfway cannot be ended politely
      return base::fail("TLS handshake: " + reason(w));
    }
  }

  size_t read(char* buf, size_t n, Clock::time_point deadline, bool watchShutdown, Wait& why) override {
    if (!usable()) {
      why = Wait::error;
      return 0;
    }
    for (;;) {
      ERR_clear_error();
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, INT_MAX)));
      if (r > 0) return static_cast<size_t>(r);
      Wait w = retry(r, deadline, watchShutdown);
      if (w != Wait::ready) {
        why = w;
        return 0;
      }
    }
  }

  size_t write(std::string_view data, Clock::time_point deadline) override {
    if (!usable()) return 0;
    for (;;) {
      ERR_clear_error();
      int r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)));
      if (r > 0) return static_cast<size_t>(r);
      if (retry(r, deadline, false) != Wait::ready) return 0;
    }
  }

  // Sends close_notify when the session is sound, without waiting: when
  // the socket has no room for it the client sees the plain end instead.
  void closeWrite() override {
    if (usable() && !notified_) {
      notified_ = true;
      ERR_clear_error();
      (void)SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  bool usable() const { return open_ && !failed_; }

  // After a call that returned r: waits for what OpenSSL needs and says
  // ready to call again, or how the wait ended. Any other outcome ends the
  // session (Wait::error, with the reason kept).
  Wait retry(int r, Clock::time_point deadline, bool watchShutdown) {
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return s_.wait(fd_, POLLIN, deadline, watchShutdown);
    if (e == SSL_ERROR_WANT_WRITE) return s_.wait(fd_, POLLOUT, deadline, watchShutdown);
    if (e == SSL_ERROR_ZERO_RETURN) {
      reason_ = "closed by the client";
    } else {
      failed_ = true;
      reason_ = e == SSL_ERROR_SSL ? sslError("protocol error") : "connection closed";
    }
    ERR_clear_error();
    return Wait::error;
  }

  std::string reason(Wait w) const {
    switch (w) {
      case Wait::timeout:
        return "i/o timeout";
      case Wait::shutdown:
      case Wait::killed:
        return "server shutting down";
      default:
        return reason_.empty() ? "connection closed" : reason_;
    }
  }

  Server::State& s_;
  int fd_;
  SSL* ssl_;
  bool open_ = false;      // the handshake is done
  bool failed_ = false;    // the session broke: no more reads, writes or close_notify
  bool notified_ = false;  // close_notify was sent
  std::string reason_;
};

}  // namespace

TLSServer::~TLSServer() { SSL_CTX_free(ctx_); }

base::Result<std::shared_ptr<const TLSServer>> newTLSServer(std::string_view certificatePEM,
                                                            std::string_view privateKeyPEM) {
  auto chain = readChain(certificatePEM);
  if (!chain) return base::fail(chain.error());
  auto key = readKey(privateKeyPEM);
  if (!key) return base::fail(key.error());
  X509* leaf = chain->front().get();
  if (X509_check_private_key(leaf, key->get()) != 1) {
    ERR_clear_error();
    return base::fail("TLS key: does not match the certificate");
  }

  ContextPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return base::fail("TLS: " + sslError("cannot make a context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and authenticated encryption: no CBC
  // suites (SHA-1 MACs, padding oracles) and no static RSA key exchange.
  // TLS 1.3's suites are all of that kind and stay as they are.
  if (SSL_CTX_set_cipher_list(ctx.get(), kTLS12Ciphers) != 1) return base::fail("TLS: " + sslError("no usable cipher"));
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_alpn_select_cb(ctx.get(), selectHTTP1, nullptr);
  // The platform's security level applies here: a key or signature it
  // deems too weak is refused.
  if (SSL_CTX_use_certificate(ctx.get(), leaf) != 1) return base::fail("TLS certificate: " + sslError("not usable"));
  for (size_t i = 1; i < chain->size(); ++i)
    if (SSL_CTX_add1_chain_cert(ctx.get(), (*chain)[i].get()) != 1)
      return base::fail("TLS certificate: chain certificate " + std::to_string(i) + ": " + sslError("not usable"));
  if (SSL_CTX_use_PrivateKey(ctx.get(), key->get()) != 1) return base::fail("TLS key: " + sslError("not usable"));
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    return base::fail("TLS key: does not match the certificate");
  }
  return std::make_shared<const TLSServer>(ctx.release());
}

namespace detail {

std::unique_ptr<Transport> tlsTransport(Server::State& s, int fd, const TLSServer& tls) {
  const BIO_METHOD* method = socketMethod();
  SSL* ssl = method ? SSL_new(tls.context()) : nullptr;
  BIO* bio = ssl ? BIO_new(method) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);  // the session owns the BIO
  SSL_set_accept_state(ssl);
  return std::make_unique<TLSTransport>(s, fd, ssl);
}

}  // namespace detail

}  // namespace http

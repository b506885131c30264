// TLS for the HTTP server: the settings its connections share, made once
// from a certificate chain and its private key. Each connection's TLS
// session lives in the connection I/O (tls.cc, conn.h).
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"

struct ssl_ctx_st;

namespace http {

// A server-side TLS context: TLS 1.2 at least, TLS 1.2 only with ECDHE key
// exchange and AEAD ciphers (AES-GCM, ChaCha20-Poly1305), TLS 1.3 with its
// own, no compression and no renegotiation. Connections may share it.
class TLSServer {
 public:
  explicit TLSServer(ssl_ctx_st* ctx) : ctx_(ctx) {}  // takes ownership
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  ssl_ctx_st* context() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_;
};

// The TLS settings for a certificate chain (the server's certificate first,
// then the ones that issued it) and its private key, both PEM. An
// unreadable certificate or key, or a key that is not the certificate's,
// is an error ("TLS certificate: ...", "TLS key: ...").
base::Result<std::shared_ptr<const TLSServer>> newTLSServer(std::string_view certificatePEM,
                                                            std::string_view privateKeyPEM);

}  // namespace http

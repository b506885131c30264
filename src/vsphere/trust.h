// Server names, certificate fingerprints and the trust decision for the
// server's certificate: the system trust store (with the host name) first,
// then the fingerprint the user confirmed earlier, else an UntrustedCertError
// that carries what the user needs to decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

namespace vsphere {

// "server must be a host name or IP address, optionally with :port"
extern const base::Sentinel ErrBadServer;
// "username is required"
extern const base::Sentinel ErrUsernameRequired;
// "certificate fingerprint must be a SHA-256 hash in hex (64 digits, colons optional)"
extern const base::Sentinel ErrBadFingerprint;

// The parts of a server text that passed ParseServer.
struct Endpoint {
  std::string url;       // https://host[:port]/sdk
  std::string host;      // without brackets or port (an IPv6 address bare)
  std::string hostPort;  // as in the URL: [v6]:port, host:port or host
  int port = 0;          // 0 when none was given
};

// Validates a server text and gives the endpoint URL.
base::Result<std::string> ParseServer(std::string_view text);
base::Result<Endpoint> parseEndpoint(std::string_view text);

// The canonical fingerprint (upper-case hex pairs joined by ":"), or "" for
// a blank text.
base::Result<std::string> ParseFingerprint(std::string_view text);

// SHA-256 of the certificate's DER encoding, canonical form.
std::string Fingerprint(X509* cert);

// A certificate neither the system nor the pin vouches for. Its error text is
// built by untrustedCertError; unwrapping it gives `reason`.
struct UntrustedCertError {
  std::string host;
  std::string fingerprint;
  std::string subject;
  std::string issuer;
  base::Time notAfter;
  bool changed = false;
  base::Error reason{std::string()};
};
base::Error untrustedCertError(UntrustedCertError details);

// What one client trusts: the host being dialled and the pinned fingerprint
// ("" for none). caFile replaces the system store (tests only).
struct TrustConfig {
  std::string host;
  std::string pin;
  std::string caFile;
};

// Installs the trust decision on a new TLS context (the curl SSL_CTX hook).
// cfg must outlive every connection made with the context.
void installTrust(SSL_CTX* ctx, const TrustConfig* cfg);

// The trust failure of the last handshake on this thread, taken once.
std::optional<base::Error> takeTrustFailure();
void clearTrustFailure();

}  // namespace vsphere

/*
 * Turns server and fingerprint text into checked values, and decides during the TLS handshake
 * whether the server's certificate is accepted. The pin is compared as a string, so TrustConfig
 * must hold it in the form ParseFingerprint returns, which is also what Fingerprint produces.
 * installTrust hooks verifyPinned into a context. On a refusal the callback can only answer no, so
 * it leaves the detailed error in a thread-local slot, to be collected with takeTrustFailure on
 * the thread that ran the handshake.
 */
#include "vsphere/trust.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "base/strings.h"

namespace vsphere {

const base::Sentinel ErrBadServer{"server must be a host name or IP address, optionally with :port"};
const base::Sentinel ErrUsernameRequired{"username is required"};
const base::Sentinel ErrBadFingerprint{
    "certificate fingerprint must be a SHA-256 hash in hex (64 digits, colons optional)"};

namespace {

// A label has 1 to 63 ASCII letters, digits or hyphens and no hyphen at either end: "esx-1"
// passes, "-esx" and "esx_1" do not.
bool validLabel(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (unsigned char c : l)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool validHostName(std::string_view h) {
  for (auto label : base::split(h, '.'))
    if (!validLabel(label)) return false;
  return true;
}

bool isIPv4(const std::string& h) {
  in_addr a;
  return inet_pton(AF_INET, h.c_str(), &a) == 1;
}

bool isIPv6(const std::string& h) {
  in6_addr a;
  return inet_pton(AF_INET6, h.c_str(), &a) == 1;
}

}  // namespace

base::Result<Endpoint> parseEndpoint(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.empty() || t.size() >= 260) return base::fail(ErrBadServer);
  // These characters would put a path, query, fragment or user part into the URL built at the end.
  for (char c : t)
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
      return base::fail(ErrBadServer);
  Endpoint ep;
  std::string_view port;
  bool bracketed = false;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string_view::npos) return base::fail(ErrBadServer);
    ep.host.assign(t.substr(1, close - 1));
    std::string_view rest = t.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return base::fail(ErrBadServer);
      port = rest.substr(1);
      if (port.empty()) return base::fail(ErrBadServer);
    }
    bracketed = true;
  } else {
    // An IPv6 address needs brackets: "fe80::1" splits here into host "fe80:" and port "1", and
    // the colon left in the host then fails the label check.
    auto colon = t.rfind(':');
    if (colon != std::string_view::npos) {
      port = t.substr(colon + 1);
      if (port.empty()) return base::fail(ErrBadServer);
      ep.host.assign(t.substr(0, colon));
    } else {
      ep.host.assign(t);
    }
  }
  if (ep.host.empty()) return base::fail(ErrBadServer);
  if (!port.empty()) {
    // Five digits keep p at 99999 or below, so it cannot overflow before the range check.
    if (port.size() > 5) return base::fail(ErrBadServer);
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return base::fail(ErrBadServer);
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return base::fail(ErrBadServer);
    ep.port = p;
  }
  if (bracketed) {
    if (!isIPv6(ep.host)) return base::fail(ErrBadServer);
  } else if (!isIPv4(ep.host) && !validHostName(ep.host)) {
    return base::fail(ErrBadServer);
  }
  ep.hostPort.assign(t);
  ep.url = "https://" + ep.hostPort + "/sdk";
  return ep;
}

base::Result<std::string> ParseServer(std::string_view text) {
  auto ep = parseEndpoint(text);
  if (!ep) return base::fail(ep.error());
  return ep->url;
}

// The byte 0xAB becomes "AB", and a 32-byte hash becomes 95 characters: 64 digits and 31 colons.
static std::string canonicalHex(const unsigned char* d, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; i++) {
    if (i) out += ':';
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// Blank text succeeds with "", which verifyPinned takes as no pin. Colons are skipped wherever
// they stand, so only the digits count.
base::Result<std::string> ParseFingerprint(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.empty()) return std::string();
  unsigned char bytes[32];
  size_t n = 0;
  // The first digit of a pair waits here, and -1 means none is waiting. For "aB", 10 waits, then
  // 10 << 4 | 11 stores 0xAB.
  int half = -1;
  for (char c : t) {
    if (c == ':') continue;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return base::fail(ErrBadFingerprint);
    if (half < 0) {
      half = v;
    } else {
      // Stops a 33rd pair from being written past the end of the array.
      if (n == 32) return base::fail(ErrBadFingerprint);
      bytes[n++] = static_cast<unsigned char>(half << 4 | v);
      half = -1;
    }
  }
  // Refuses an odd number of digits as well as too few pairs.
  if (half >= 0 || n != 32) return base::fail(ErrBadFingerprint);
  return canonicalHex(bytes, n);
}

// Gives "" for a null certificate or a failed digest, so callers must not treat two empty
// fingerprints as a match.
std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &len) != 1) return std::string();
  return canonicalHex(md, len);
}

base::Error untrustedCertError(UntrustedCertError d) {
  std::string text =
      d.changed ? "the certificate of " + d.host + " does not match the one you trusted (SHA-256 " + d.fingerprint + ")"
                : "the certificate of " + d.host + " is not trusted by this computer: " + d.reason.message();
  // Copied out first, because the next line moves d away.
  base::Error reason = d.reason;
  return base::Error::typed(std::move(d), std::move(text), std::move(reason));
}

// ---------------------------------------------------------------- handshake

namespace {

// Holds the last refusal on this thread until it is taken or cleared. A successful verification
// does not reset it.
thread_local std::optional<base::Error> tlsFailure;

std::string nameText(X509_NAME* name) {
  if (!name) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // Dropping the MSB escape keeps non-ASCII letters readable instead of writing them as backslash
  // hex codes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
  std::string out(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

base::Time asn1Time(const ASN1_TIME* t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return base::Time();
  // struct tm counts years from 1900 and months from 0, so 130 and 0 mean January 2030.
  return base::Time::fromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Stands in for OpenSSL's own verification, so it must run X509_verify_cert itself. Returns 1 to
// accept and 0 to refuse.
int verifyPinned(X509_STORE_CTX* store, void* arg) {
  const auto* cfg = static_cast<const TrustConfig*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) {
    tlsFailure = base::Error("server sent no certificate");
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
  std::string ipCheck = cfg->host;
  // Addresses and names are matched against different entries in a certificate, so an address must
  // be set as an IP check.
  if (isIPv4(ipCheck) || isIPv6(ipCheck))
    X509_VERIFY_PARAM_set1_ip_asc(param, ipCheck.c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, cfg->host.c_str(), cfg->host.size());
  if (X509_verify_cert(store) == 1) return 1;  // the system vouches: the pin is not consulted

  // Read now, because accepting the pin overwrites the code.
  int code = X509_STORE_CTX_get_error(store);
  base::Error reason("x509: " + std::string(X509_verify_cert_error_string(code)));
  std::string fp = Fingerprint(leaf);
  // The empty check matters: without it, a failed digest ("") would equal an absent pin.
  if (!cfg->pin.empty() && fp == cfg->pin) {
    // Clears the failure recorded by the system check, so the connection's verify result agrees
    // with the acceptance.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  UntrustedCertError d;
  d.host = cfg->host;
  d.fingerprint = fp;
  d.subject = nameText(X509_get_subject_name(leaf));
  d.issuer = nameText(X509_get_issuer_name(leaf));
  d.notAfter = asn1Time(X509_get0_notAfter(leaf));
  // A pin that is set at this point did not match.
  d.changed = !cfg->pin.empty();
  d.reason = reason;
  tlsFailure = untrustedCertError(std::move(d));
  // A refusal must not leave an OK code behind as the verify result.
  if (code == X509_V_OK) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

void installTrust(SSL_CTX* ctx, const TrustConfig* cfg) {
  if (!cfg->caFile.empty()) {
    X509_STORE* st = X509_STORE_new();
    X509_STORE_load_file(st, cfg->caFile.c_str());
    // The context takes ownership of the store and releases the one it had, so st is not freed
    // here.
    SSL_CTX_set_cert_store(ctx, st);
  }
  SSL_CTX_set_cert_verify_callback(ctx, verifyPinned, const_cast<TrustConfig*>(cfg));
  // Resumed sessions skip the verification above, so never resume one.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
}

std::optional<base::Error> takeTrustFailure() {
  auto e = std::move(tlsFailure);
  // Moving from an optional leaves it engaged, so without the reset a second call would return an
  // emptied error.
  tlsFailure.reset();
  return e;
}

// Call it before a handshake so that a failure nobody took is not mistaken for the new one's.
void clearTrustFailure() { tlsFailure.reset(); }

}  // namespace vsphere

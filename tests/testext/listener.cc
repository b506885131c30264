/*
 * Makes what a TLS server needs for one test run: a certificate with its key as PEM text, and a
 * bound, listening socket. selfSignedIdentity and listenTCP share no state and may be called in
 * either order; the small helpers above them build extensions, capture PEM output and word system
 * errors. OpenSSL objects and the resolver's list are held by unique_ptr, so an early return frees
 * them, while the socket is a plain int that is closed by hand on failure and belongs to the
 * caller on success. Failures come back as base::fail values with a text, not as exceptions.
 */
#include "testext/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace testext {

namespace {

// Turns a C free function into a deleter type. The function is a template argument, so the pointer
// carries no extra state, and unique_ptr does not call it for null, which lets a failed allocation
// be held and tested afterwards.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using BIOPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// The view is copied because inet_pton needs a terminated string. The 16 bytes hold an IPv6
// address, the larger of the two forms. An address in brackets matches neither form and counts as
// a name.
bool isIP(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The alternative names: host as an address or a name, and localhost.
std::string altNames(std::string_view host) {
  // The text is in OpenSSL's extension syntax: host "box1" gives "DNS:localhost,DNS:box1". The IP
  // or DNS tag matters, because clients compare addresses only with IP entries.
  std::string names = "DNS:localhost";
  if (host.empty() || host == "localhost") return names;
  return names + (isIP(host) ? ",IP:" : ",DNS:") + std::string(host);
}

// The certificate is passed as issuer and as subject because it signs itself. X509_add_ext stores
// a copy, so ext is still freed here. The value "hash" needs the public key to be in the
// certificate already.
bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::string pemOf(const std::function<int(BIO*)>& write) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  // The data belongs to the BIO and goes away with it, so it is copied into the string before the
  // return. An empty result stands for failure.
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Lowers the first letter so that the text reads on after a colon: "Address already in use"
// becomes "address already in use".
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

base::Result<edition::TLSIdentity> selfSignedIdentity(std::string_view host) {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) return base::fail("test certificate: no key");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return base::fail("test certificate: no random serial");
  // With the top bit clear the DER integer needs no leading zero byte and stays within 16 bytes.
  serial[0] &= 0x7f;  // a positive number
  std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  std::string cn = host.empty() ? "localhost" : std::string(host);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The chain stops at the first failure, and its order counts: the subject is filled before it is
  // copied as issuer, the key is set before its identifier is hashed, and signing comes last
  // because the signature covers all the rest. Version 2 is how X.509 writes v3, which extensions
  // require.
  bool ok =
      bn && X509_set_version(cert.get(), 2) == 1 &&
      BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Glimmerfold test edition"), -1, -1, 0) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
      addExtension(cert.get(), NID_subject_alt_name, altNames(host)) &&
      addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
      addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
      addExtension(cert.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail("test certificate: could not be made");
  edition::TLSIdentity id;
  id.certificatePEM = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  id.privateKeyPEM =
      pemOf([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (id.certificatePEM.empty() || id.privateKeyPEM.empty()) return base::fail("test certificate: no PEM text");
  return id;
}

base::Result<int> listenTCP(std::string_view host, std::string_view port) {
  std::string h(host), p(port);
  // The prefix of each error below. An IPv6 host has colons of its own, so brackets keep the port
  // apart from it.
  std::string where = "listen tcp " + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + p;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &found); rc != 0)
    return base::fail(where + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, Freer<addrinfo, freeaddrinfo>> list(found);
  // The address is the one given, so the first the resolver offers is taken.
  const addrinfo* ai = found;
  // SOCK_CLOEXEC keeps a child process that execs another program from inheriting the socket and
  // holding the port.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return base::fail(where + ": socket: " + errnoText(errno));
  // No SO_REUSEADDR: while the program holds the port nobody else binds it.
  if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    // errno is saved first, since close may overwrite it.
    int e = errno;
    ::close(fd);
    return base::fail(where + ": bind: " + errnoText(e));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail(where + ": listen: " + errnoText(e));
  }
  return fd;
}

}  // namespace testext

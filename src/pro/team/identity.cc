/*
 * Supplies the certificate and key that the server presents, together with the certificate's
 * fingerprint. loadIdentity reads and checks a given pair and never writes. selfSignedIdentity
 * first tries the pair kept in its folder and, if that is missing or no longer fits, has
 * makeSelfSigned build another and saves it before returning it. Both parse the PEM text into
 * OpenSSL objects for their checks, and those objects are owned by the smart pointers below.
 */
#include "pro/team/identity.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "base/strings.h"
#include "http/tls.h"
#include "pro/team/files.h"
#include "store/file.h"
#include "vsphere/trust.h"

namespace team {

namespace {

constexpr int kValidDays = 825;
// A kept certificate is replaced once it has 30 days or fewer left, so a start within that time
// already brings a new one.
constexpr int kRenewDays = 30;
constexpr size_t kPEMLimit = 1 << 20;

// The free function is part of the type, so each pointer below releases its object with the
// matching OpenSSL call on every return path.
template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using BIOPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BNPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

bool isIP(const std::string& h) {
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The administrator's files may belong to root and be readable by a group,
// so the owner-only rule of the program's own files does not apply here.
base::Result<std::string> readPEM(const std::string& path) { return readText(path, kPEMLimit); }

// The first certificate of a PEM text.
CertPtr firstCertificate(const std::string& pem) {
  // The BIO reads pem's own memory without copying it, so pem must outlive it.
  BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool selfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// Whether the certificate is still valid days from now.
bool validFor(X509* cert, base::Time now, int days) {
  time_t at = static_cast<time_t>(now.unix()) + static_cast<time_t>(days) * 86400;
  // X509_cmp_time returns 0 for a time it cannot read, which counts as not valid here.
  return X509_cmp_time(X509_get0_notAfter(cert), &at) > 0;
}

bool names(X509* cert, const std::string& host) {
  // Addresses and DNS names are separate kinds of entry in a certificate, so each needs its own
  // check. The flag refuses wildcards such as "w*.example.com" but still allows "*.example.com".
  if (isIP(host)) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
  return X509_check_host(cert, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Runs write on a memory BIO and copies the text out before the BIO is freed. Any failure gives an
// empty string, which makeSelfSigned checks for.
std::string pemOf(const std::function<int(BIO*)>& write) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer and subject here; the "hash" value needs the subject to find
  // the public key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext adds a copy, so ext still frees its own.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The hosts and localhost, each once, in order.
std::vector<std::string> certificateNames(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const std::string& h : hosts)
    if (!h.empty() && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  if (std::find(out.begin(), out.end(), "localhost") == out.end()) out.push_back("localhost");
  return out;
}

base::Result<edition::TLSIdentity> makeSelfSigned(const std::vector<std::string>& hosts, base::Time now) {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) return base::fail("self-signed certificate: no key could be made");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return base::fail("self-signed certificate: no random serial number");
  serial[0] &= 0x7f;  // a positive number
  BNPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  std::string alt;
  for (const std::string& h : hosts) alt += (alt.empty() ? "" : ",") + std::string(isIP(h) ? "IP:" : "DNS:") + h;
  // Needs at least one host, which certificateNames ensures by including localhost.
  const std::string& cn = hosts.front();
  time_t from = static_cast<time_t>(now.unix()) - 3600;  // a clock a little behind still accepts it
  // Points into cert and must not be freed; entries added to it change the certificate directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The order matters: the issuer is a copy of the finished subject, the key identifier needs the
  // public key already set, and the signature comes last because it covers everything before it.
  // Version 2 means X.509 v3, which extensions require. Both dates count from the same backdated
  // start, so the end is 825 days less an hour from now.
  bool ok = bn && X509_set_version(cert.get(), 2) == 1 &&
            BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
            X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &from) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, &from) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Glimmerfold Pro team server"), -1, -1,
                                       0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
            addExtension(cert.get(), NID_subject_alt_name, alt) &&
            addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
            addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
            addExtension(cert.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return base::fail("self-signed certificate: could not be made");
  edition::TLSIdentity id;
  id.certificatePEM = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  id.privateKeyPEM =
      pemOf([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  if (id.certificatePEM.empty() || id.privateKeyPEM.empty()) return base::fail("self-signed certificate: no PEM text");
  return id;
}

}  // namespace

base::Result<Identity> loadIdentity(const std::string& certificatePath, const std::string& keyPath) {
  auto cert = readPEM(certificatePath);
  if (!cert) return base::fail(cert.error());
  auto key = readPEM(keyPath);
  if (!key) return base::fail(key.error());
  CertPtr first = firstCertificate(*cert);
  if (!first) return base::fail(certificatePath + ": no PEM certificate");
  // Zero days asks only that the certificate has not ended yet; the 30-day margin is for the
  // self-signed one, which can be remade here.
  if (!validFor(first.get(), base::Time::now(), 0))
    return base::fail(certificatePath + ": the certificate has expired");
  // The web service makes the same check; done here its message names the files.
  if (auto tls = http::newTLSServer(*cert, *key); !tls)
    return base::fail(base::wrap(tls.error(), certificatePath + " and " + keyPath));
  Identity id;
  // The PEM texts are moved away here; the fingerprint below comes from first, which was parsed
  // earlier and does not depend on them.
  id.pem = {std::move(*cert), std::move(*key)};
  id.fingerprint = vsphere::Fingerprint(first.get());
  id.selfSigned = selfIssued(first.get());
  id.certificatePath = certificatePath;
  return id;
}

base::Result<Identity> selfSignedIdentity(const std::string& folder, const std::vector<std::string>& hosts,
                                          base::Time now) {
  const std::string certPath = folder + "/self-signed.crt";
  const std::string keyPath = folder + "/self-signed.key";
  const std::vector<std::string> wanted = certificateNames(hosts);
  auto cert = store::readSmallFile(certPath, kPEMLimit);
  auto key = store::readSmallFile(keyPath, kPEMLimit);
  // The outer test is for a read that worked, the inner one for a file that was there. If either
  // fails for either file, a new pair is made.
  if (cert && key && *cert && *key) {
    CertPtr kept = firstCertificate(**cert);
    // Adding a host to the configuration makes names fail for it, so the certificate is replaced
    // and its fingerprint changes. Removing one leaves the kept certificate in use. The last test
    // refuses a certificate and key that do not work together, such as when only one file was
    // replaced.
    bool usable =
        kept && validFor(kept.get(), now, kRenewDays) &&
        std::all_of(wanted.begin(), wanted.end(), [&](const std::string& h) { return names(kept.get(), h); }) &&
        http::newTLSServer(**cert, **key).has_value();
    if (usable) {
      Identity id;
      id.fingerprint = vsphere::Fingerprint(kept.get());
      id.pem = {std::move(**cert), std::move(**key)};
      id.selfSigned = true;
      id.certificatePath = certPath;
      return id;
    }
  }
  auto made = makeSelfSigned(wanted, now);
  if (!made) return base::fail(made.error());
  // The key first: a certificate is only ever kept beside its own key.
  if (auto st = store::replaceFile(keyPath, ".self-signed-", made->privateKeyPEM); !st)
    return base::fail(base::wrap(st.error(), "keep the self-signed key"));
  if (auto st = store::replaceFile(certPath, ".self-signed-", made->certificatePEM); !st)
    return base::fail(base::wrap(st.error(), "keep the self-signed certificate"));
  Identity id;
  // Read back from the PEM text just saved, before that text is moved into the result.
  id.fingerprint = vsphere::Fingerprint(firstCertificate(made->certificatePEM).get());
  id.pem = std::move(*made);
  id.selfSigned = true;
  id.certificatePath = certPath;
  id.made = true;
  return id;
}

}  // namespace team

// The TLS identity: the self-signed certificate made once and kept while it
// suits the hosts, and the administrator's files (a chain, a key that must
// match), self-signed or not as the certificate says.
#include "pro/team/identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "store/testdir.h"

namespace team {
namespace {

using storetest::modeOf;
using storetest::TempDir;
using storetest::writeFile;

// A certificate for cn signed by issuer's key (itself when issuer is null).
struct Made {
  // Both pointers are owned here and start null, so a Made that was never filled frees nothing, as
  // both OpenSSL free functions accept null. A copy would hold the same pointers and free them a
  // second time, so pass it by reference.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Made() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied into the
  // string before BIO_free releases it.
  std::string certPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  }
  std::string keyPEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    // With no cipher and no passphrase callback the key is written unencrypted, so it can be read
    // back without a password.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  }
};

// Give it an empty m, since the old pointers are overwritten and not freed. An issuer must have
// been through make already, because its name and key are used here.
void make(Made& m, const char* cn, const Made* issuer, bool ca) {
  m.key = EVP_EC_gen("P-256");
  m.cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(m.cert, 2);
  // A CA gets serial 1 and the certificate it signs gets 2, so the two differ under the same
  // issuer name.
  ASN1_INTEGER_set(X509_get_serialNumber(m.cert), ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(m.cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(m.cert), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(m.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The subject has to be set before this line, because a self-signed certificate copies its own
  // subject as issuer.
  X509_set_issuer_name(m.cert, X509_get_subject_name(issuer ? issuer->cert : m.cert));
  X509_set_pubkey(m.cert, m.key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer->cert : m.cert, m.cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(m.cert, ext, -1);
  X509_EXTENSION_free(ext);
  // Signing comes last because the signature covers the fields and the extension set above.
  X509_sign(m.cert, issuer ? issuer->key : m.key, EVP_sha256());
}

TEST(SelfSigned, MadeOnceKeptOwnerOnlyAndRemadeForNewHosts) {
  TempDir dir;
  const base::Time now = base::Time::now();
  auto first = selfSignedIdentity(dir.path.string(), {"team.example.com", "10.0.0.5"}, now).value();
  EXPECT_TRUE(first.made);
  EXPECT_TRUE(first.selfSigned);
  EXPECT_EQ(first.certificatePath, dir / "self-signed.crt");
  EXPECT_EQ(modeOf(dir / "self-signed.key"), 0600u);
  EXPECT_EQ(first.fingerprint.size(), 95u);  // 32 hex pairs and 31 colons

  auto again = selfSignedIdentity(dir.path.string(), {"team.example.com", "10.0.0.5"}, now).value();
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.fingerprint, first.fingerprint);
  EXPECT_EQ(again.pem.certificatePEM, first.pem.certificatePEM);

  // A host the kept certificate does not name, and a date near its end,
  // each bring a new one.
  auto renamed = selfSignedIdentity(dir.path.string(), {"other.example.com"}, now).value();
  EXPECT_TRUE(renamed.made);
  EXPECT_NE(renamed.fingerprint, first.fingerprint);
  auto later =
      selfSignedIdentity(dir.path.string(), {"other.example.com"}, now.add(std::chrono::hours(24 * 800))).value();
  // The host is the one the renamed certificate was made for, so the date, 800 days on, is what
  // brings a new one.
  EXPECT_TRUE(later.made);

  // A kept key that is not the certificate's is not used.
  writeFile(dir / "self-signed.key", first.pem.privateKeyPEM);
  // The key just written belongs to the first certificate, which has been replaced since, so the
  // two files on disk do not form a pair.
  auto mended = selfSignedIdentity(dir.path.string(), {"other.example.com"}, now).value();
  EXPECT_TRUE(mended.made);
}

TEST(GivenIdentity, AChainAndItsKey) {
  TempDir dir;
  Made ca, leaf, stranger;
  // The CA must exist before the leaf it signs. The stranger has no issuer, so it serves both as a
  // self-signed certificate and as the source of a wrong key.
  make(ca, "Team CA", nullptr, true);
  make(leaf, "team.example.com", &ca, false);
  make(stranger, "elsewhere", nullptr, false);
  writeFile(dir / "chain.pem", leaf.certPEM() + ca.certPEM(), 0644);
  writeFile(dir / "key.pem", leaf.keyPEM(), 0640);
  auto id = loadIdentity(dir / "chain.pem", dir / "key.pem");
  ASSERT_TRUE(id) << id.error().message();
  // The leaf decides: its issuer is the CA, so the identity is not self-signed although the chain
  // ends in a certificate that is.
  EXPECT_FALSE(id->selfSigned);
  EXPECT_EQ(id->pem.certificatePEM, leaf.certPEM() + ca.certPEM());

  writeFile(dir / "own.pem", stranger.certPEM(), 0644);
  writeFile(dir / "own.key", stranger.keyPEM());
  EXPECT_TRUE(loadIdentity(dir / "own.pem", dir / "own.key").value().selfSigned);

  // Each file is good by itself and only the pairing fails, so the message has to name both paths.
  auto wrongKey = loadIdentity(dir / "chain.pem", dir / "own.key");
  ASSERT_FALSE(wrongKey);
  EXPECT_TRUE(wrongKey.error().message().starts_with(dir / "chain.pem" + " and " + dir / "own.key" + ": "))
      << wrongKey.error().message();
  auto missing = loadIdentity(dir / "none.pem", dir / "key.pem");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("none.pem"), std::string::npos);
  writeFile(dir / "junk.pem", "not a certificate");
  EXPECT_EQ(loadIdentity(dir / "junk.pem", dir / "key.pem").error().message(),
            dir / "junk.pem" + ": no PEM certificate");
}

}  // namespace
}  // namespace team

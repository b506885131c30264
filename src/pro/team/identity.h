// The team server's TLS identity: the administrator's certificate chain and
// key (PEM files), or a self-signed certificate made on first start and kept
// in the state folder, whose SHA-256 fingerprint users can compare with the
// one their browser shows.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "edition/hooks.h"

namespace team {

struct Identity {
  edition::TLSIdentity pem;
  // SHA-256 of the server's certificate, upper-case hex pairs joined by ":".
  std::string fingerprint;
  // Issued by itself: browsers cannot check it, so no Strict-Transport-Security.
  bool selfSigned = false;
  std::string certificatePath;
  bool made = false;  // a new self-signed certificate was made just now
};

// The identity in a certificate chain file (the server's certificate first)
// and its key file. An unreadable file, a key that is not the certificate's
// or a certificate past its end is an error naming the file.
base::Result<Identity> loadIdentity(const std::string& certificatePath, const std::string& keyPath);

// The self-signed identity kept in folder (self-signed.crt, self-signed.key,
// both owner-only): the one there while it is valid for another 30 days and
// names every host; otherwise a new one (an EC P-256 key, valid 825 days)
// for the hosts and localhost, saved before it is used.
base::Result<Identity> selfSignedIdentity(const std::string& folder, const std::vector<std::string>& hosts,
                                          base::Time now);

}  // namespace team

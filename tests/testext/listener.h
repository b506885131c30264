// The test edition's network listener: a TCP socket on a given address and
// a throwaway certificate for it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "edition/hooks.h"

namespace testext {

// A self-signed certificate for host (an IP address or a name) and for
// localhost, with a new EC P-256 key, valid from an hour ago for a day.
base::Result<edition::TLSIdentity> selfSignedIdentity(std::string_view host);

// A listening TCP socket bound to host and port (an empty host: every
// interface; port "0": one the system picks), without address reuse.
base::Result<int> listenTCP(std::string_view host, std::string_view port);

}  // namespace testext

// Where the team server listens and the names it answers to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace team {

// A listening TCP socket on ADDRESS:PORT (an empty address or "::": every
// interface, IPv4 too; port 0: one the system picks). Address reuse is on,
// so a restarted server can listen while the old connections time out;
// Linux still lets only one socket listen on a port.
base::Result<int> listenOn(std::string_view address);

// The accepted Host header values for the configured hosts (each with the
// port, and bare too when the port is 443), or, with none configured, for
// the machine: its host name, localhost and the addresses of its
// interfaces (the listening address first when it is not a wildcard).
std::vector<std::string> acceptedHosts(const std::vector<std::string>& configured, std::string_view listenHost,
                                       int port);

// The host part of each accepted value (for the certificate's names).
std::vector<std::string> hostNames(const std::vector<std::string>& accepted);

}  // namespace team

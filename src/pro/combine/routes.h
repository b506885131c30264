// The API of the vCenters of one report:
//   GET    /api/vcenters            the servers and their states
//   POST   /api/vcenters            {server, username, password, fingerprint}: sign in to
//                                   one more and start its scan (202 {"id": ...}); the
//                                   connect form's answers for bad input, a server not
//                                   permitted and a certificate to confirm
//   POST   /api/vcenters/rescan     {"ids": [...]} (none: every one): scan those again;
//                                   {"refresh": true} when the live connection is among
//                                   them, whose POST /api/refresh the client sends next
//   DELETE /api/vcenters/{id}       leave an added server out of the report
// Each route acts for the acting user's servers (fleet()): on a team server
// every account adds servers to its own report.
#pragma once

#include <cstdint>
#include <functional>

#include "edition/hooks.h"
#include "pro/combine/fleet.h"

namespace pro::combine {

// fleet: the acting user's servers. report: the number of the report shown now, which tells the client
// whether the one it shows is still current.
void AddRoutes(http::Router& api, edition::Host& host, std::function<Fleet&()> fleet, std::function<uint64_t()> report);

}  // namespace pro::combine

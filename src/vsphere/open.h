// The connect function handed to edition commands: bad input is told apart
// from a failed connection, and the session is offered through the edition's
// session interface (Server, Logout, Scan with the file listing as its
// follow-up step).
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/log.h"
#include "edition/edition.h"
#include "vsphere/session.h"

namespace vsphere {

base::Result<std::shared_ptr<edition::Session>> Open(const base::Context& ctx, const base::Logger& log,
                                                     std::string_view server, std::string_view username,
                                                     std::string_view password, std::string_view fingerprint,
                                                     const ConnectOptions& opts = {});

}  // namespace vsphere

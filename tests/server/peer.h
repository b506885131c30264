// The tests' way into a Server's private state.
#pragma once

#include "server/server.h"

namespace server {

struct ServerPeer {
  static std::atomic<bool>& busy(Server& s) { return s.busy; }
  static std::atomic<int64_t>& lastSeen(Server& s) { return s.lastSeen; }
  static HeldState& held(Server& s) { return s.held; }
  static size_t offered(Server& s) {
    base::MutexLock lk(s.offerMu);
    return s.offered.size();
  }
  static const std::vector<std::string>& allowedList(Server& s) { return s.allowedList; }
};

}  // namespace server

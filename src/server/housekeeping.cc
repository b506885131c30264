// Keeping the service alive while a page is open, and quitting it.
#include "server/server.h"

namespace server {

void Server::handlePing(ResponseWriter& w, Request&) { w.writeHeader(204); }

void Server::handleQuit(ResponseWriter& w, Request&) {
  if (networkMode()) {
    writeError(w, 403, "a network service can't be quit from the browser; stop the service on the server");
    return;
  }
  if (!onQuit) {
    writeError(w, 501, "quit is not available");
    return;
  }
  log.info("quit requested from the browser");
  // With the length known, the flushed answer is complete for the browser before shutdown starts.
  w.header().set("Content-Length", "0");
  w.writeHeader(202);
  (void)w.flush();
  // The quit action begins shutdown, which waits for this request.
  if (!tasks.spawn([quit = onQuit](std::stop_token) { quit(); })) onQuit();
}

// Running work, pending views or a KeepAliver hook count as activity however old lastSeen is; an
// age of exactly limit is still active.
bool Server::activeAt(base::Time t, base::Duration limit) {
  if (busy.load()) return true;
  if (auto pending = held.snapshot().pending; pending && !pending->empty()) return true;
  if (auto* k = edition::hook<edition::KeepAliver>(edition.ext); k && k->KeepRunning()) return true;
  return t.sub(base::Time::fromUnixNano(lastSeen.load())) <= limit;
}

void Server::WatchIdle(const base::Context& ctx, base::Duration limit, const std::function<void()>& quit) {
  // A limit of 60 s is checked every 15 s, one of 10 minutes every 30 s.
  base::Duration tick = std::min<base::Duration>(limit / 4, std::chrono::seconds(30));
  // A limit too small to divide by four would otherwise give a zero wait and a busy loop.
  if (tick <= base::Duration::zero()) tick = std::chrono::milliseconds(1);
  int idleTicks = 0;
  while (!ctx.waitFor(tick)) {
    base::Time t = now();
    if (activeAt(t, limit)) {
      idleTicks = 0;
      continue;
    }
    // One idle reading is not enough: activity seen at the next tick starts the count again.
    if (++idleTicks < 2) continue;
    auto idle = std::chrono::round<std::chrono::seconds>(t.sub(base::Time::fromUnixNano(lastSeen.load())));
    log.info("no open Glimmerfold page; quitting", {{"idle", idle}});
    if (quit) quit();
    return;
  }
}

}  // namespace server

// Putting an inventory into the service without a live connection (a scan
// file, the demo estate), taking everything out again, and the two swaps of
// the held state that every change goes through (load and unload).
#include <functional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "demo/demo.h"
#include "inventory/scanfile.h"
#include "server/server.h"
#include "vsphere/session.h"

namespace server {

namespace {

constexpr auto kLogoutLimit = std::chrono::seconds(10);

// Gives an import slot back on every way out.
struct slot {
  std::counting_semaphore<2>& q;
  ~slot() { q.release(); }
};

// Hands the memory the allocator holds free back to the system. glibc keeps
// what an estate of many small records leaves when it is freed, spread over
// the arenas of the request threads that made it; without this the
// service's size grows with every estate it has replaced (136 MiB after one
// import of a 10,000-VM scan file, 979 MiB after 400) instead of following
// the one estate it holds.
void giveBackMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void Server::freeLater(std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c) {
  // Requests still reading the replaced estate hold their own references,
  // and the last one frees (its memory then goes back with the next estate
  // replaced).
  if (!a && !b && !c) return;
  auto drop = std::make_shared<std::function<void()>>([a = std::move(a), b = std::move(b), c = std::move(c)]() mutable {
    c.reset();
    b.reset();
    a.reset();
  });
  // Without a task (no thread to spare, or shutdown) it is freed here.
  if (!tasks.spawn([drop](std::stop_token) {
        (*drop)();
        giveBackMemory();
      }))
    (*drop)();
}

void writeScanError(ResponseWriter& w, const base::Error& err) {
  if (base::is(err, ErrBodyTooLarge)) {
    writeError(w, 413, "request body too large");
  } else if (base::is(err, inventory::ErrTooLarge)) {
    writeError(w, 413, err.message());
  } else if (base::as<inventory::VersionError>(err) || base::is(err, inventory::ErrInvalidSources)) {
    writeError(w, 400, err.message());
  } else {
    writeError(w, 400, "invalid JSON body");
  }
}

edition::InventoryPtr Server::decodeScan(ResponseWriter& w, Request& r) {
  if (!imports.try_acquire()) {
    w.header().set("Retry-After", "5");
    writeError(w, 503, "Other scan files are being opened right now; try again in a moment.");
    return nullptr;
  }
  slot held{imports};
  log.debug("reading a scan file");
  r.limitBody(kScanFileLimit);
  auto start = std::chrono::steady_clock::now();
  auto inv = inventory::Decode(r.body());
  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!inv) {
    log.debug("scan file refused", {{"err", inv.error()}});
    writeScanError(w, inv.error());
    giveBackMemory();  // what the refused file had built
    return nullptr;
  }
  inventory::MarkImported(*inv);
  log.debug("scan file read", {{"took", took}, {"vms", static_cast<int64_t>(inv->vms.size())}});
  return std::make_shared<const inventory::Inventory>(std::move(*inv));
}

void Server::logoutLater(std::shared_ptr<vsphere::Session> s) {
  if (!s) return;
  // The logout runs to its own limit even when shutdown asks tasks to stop:
  // a session left signed in holds a licence seat on the server.
  auto logout = [s, lg = log] {
    auto [ctx, cancel] = base::withTimeout(base::Context(), kLogoutLimit);
    if (auto st = s->Logout(ctx); !st) lg.warn("vSphere logout failed", {{"err", st.error()}});
    cancel();
  };
  if (!tasks.spawn([logout](std::stop_token) { logout(); })) logout();
}

void Server::load(std::shared_ptr<const inventory::Inventory> next, std::shared_ptr<vsphere::Session> sess) {
  HeldState::Published done;
  {
    base::MutexLock b(held.buildLock());
    Built built = build(next);
    done = held.publish({std::move(next), std::move(built.shown), std::move(built.rep), sess});
  }
  if (!done.done) {
    // Shutdown has begun: the scan's result is dropped with its session.
    auto [ctx, cancel] = base::withTimeout(base::Context(), kLogoutLimit);
    (void)sess->Logout(ctx);
    cancel();
    return;
  }
  // A scan file or the demo replacing a live connection ends that connection.
  if (done.previous && done.previous != sess) logoutLater(std::move(done.previous));
}

void Server::unload() {
  HeldState::Published done;
  {
    base::MutexLock b(held.buildLock());
    // Disconnect closes the live connection before it unloads; a scan that
    // finished in between brought a session and a file scan of its own, and
    // neither may outlive the inventory they belong to.
    done = held.publish({nullptr, nullptr, nullptr, HeldState::SessionPtr()});
    if (edition.ext) edition.ext->Reset();
  }
  logoutLater(std::move(done.previous));
}

void Server::LoadDemo() { load(std::make_shared<const inventory::Inventory>(demo::Inventory(now())), nullptr); }

bool Server::notBusy(ResponseWriter& w) {
  if (!busy.load()) return true;
  writeError(w, 409, "a scan is running; wait for it to finish");
  return false;
}

void Server::Close(const base::Context& ctx) {
  std::shared_ptr<vsphere::Session> s = held.endLive();
  if (!s) return;
  if (auto st = s->Logout(ctx); !st) log.warn("vSphere logout failed", {{"err", st.error()}});
}

void Server::handleImport(ResponseWriter& w, Request& r) {
  if (!notBusy(w)) return;
  auto got = decodeScan(w, r);
  if (!got) return;
  load(std::move(got), nullptr);
  writeState(w, r);
}

void Server::handleDemo(ResponseWriter& w, Request& r) {
  if (!notBusy(w)) return;
  LoadDemo();
  writeState(w, r);
}

void Server::handleDisconnect(ResponseWriter& w, Request& r) {
  if (!notBusy(w)) return;
  {
    auto [ctx, cancel] = base::withTimeout(base::withoutCancel(r.context()), kLogoutLimit);
    Close(ctx);
    cancel();
  }
  unload();
  writeState(w, r);
}

}  // namespace server

// Putting an inventory into a workspace without a live connection (a scan
// file, the demo estate), taking everything out again, the two swaps of
// the held state that every change goes through (load and unload), and the
// logouts and frees that follow them on tasks of their own.
#include <functional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "demo/demo.h"
#include "edition/hooks.h"
#include "inventory/scanfile.h"
#include "server/service.h"
#include "vsphere/session.h"

namespace server {

namespace {

constexpr auto kLogoutLimit = std::chrono::seconds(10);

// Gives an import slot back on every way out.
struct ImportSlot {
  std::counting_semaphore<2>& q;
  ~ImportSlot() { q.release(); }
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

void Service::freeLater(std::shared_ptr<const void> a, std::shared_ptr<const void> b, std::shared_ptr<const void> c) {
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
  if (!tasks_.spawn([drop](std::stop_token) {
        (*drop)();
        giveBackMemory();
      }))
    (*drop)();
}

base::Result<std::shared_ptr<const inventory::Inventory>> Service::decodeScan(base::Reader& body) {
  if (!imports_.try_acquire()) return base::fail(ErrImportsBusy);
  ImportSlot held{imports_};
  log_.debug("reading a scan file");
  auto start = std::chrono::steady_clock::now();
  auto inv = inventory::Decode(body);
  auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!inv) {
    log_.debug("scan file refused", {{"err", inv.error()}});
    giveBackMemory();  // what the refused file had built
    return base::fail(inv.error());
  }
  inventory::MarkImported(*inv);
  log_.debug("scan file read", {{"took", took}, {"vms", static_cast<int64_t>(inv->vms.size())}});
  return std::make_shared<const inventory::Inventory>(std::move(*inv));
}

base::Status Service::importScan(Workspace& ws, base::Reader& body) {
  if (ws.busy()) return base::fail(ErrBusy);
  auto got = decodeScan(body);
  if (!got) return base::fail(got.error());
  load(ws, std::move(*got), nullptr);
  return {};
}

base::Status Service::showDemo(Workspace& ws) {
  if (ws.busy()) return base::fail(ErrBusy);
  load(ws, std::make_shared<const inventory::Inventory>(demo::Inventory(now_())), nullptr);
  return {};
}

void Service::LoadDemo() {
  if (network_) {
    demoForNew_.store(true);
    return;
  }
  load(*default_, std::make_shared<const inventory::Inventory>(demo::Inventory(now_())), nullptr);
}

void Service::logoutLater(std::shared_ptr<vsphere::Session> s) {
  if (!s) return;
  // The logout runs to its own limit even when shutdown asks tasks to stop:
  // a session left signed in holds a licence seat on the server.
  auto logout = [s, lg = log_] {
    auto [ctx, cancel] = base::withTimeout(base::Context(), kLogoutLimit);
    if (auto st = s->Logout(ctx); !st) lg.warn("vSphere logout failed", {{"err", st.error()}});
    cancel();
  };
  if (!tasks_.spawn([logout](std::stop_token) { logout(); })) logout();
}

void Service::load(Workspace& ws, std::shared_ptr<const inventory::Inventory> next,
                   std::shared_ptr<vsphere::Session> sess) {
  Workspace::Published done;
  {
    base::MutexLock b(ws.buildLock());
    Built built = build(ws, next);
    done = ws.publish({std::move(next), std::move(built.shown), std::move(built.rep), sess});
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

void Service::unload(Workspace& ws) {
  Workspace::Published done;
  {
    base::MutexLock b(ws.buildLock());
    // Disconnect closes the live connection before it unloads; a scan that
    // finished in between brought a session and a file scan of its own, and
    // neither may outlive the inventory they belong to.
    done = ws.publish({nullptr, nullptr, nullptr, Workspace::SessionPtr()});
    if (edition_.ext) {
      edition::ActingAs acting(ws.user());
      edition_.ext->Reset();
    }
  }
  logoutLater(std::move(done.previous));
}

// Builds the report of the held inventory again (the extension's part of it
// may have changed) and publishes it as a new revision.
bool Service::rebuild(Workspace& ws) {
  base::MutexLock b(ws.buildLock());
  auto inv = ws.snapshot().inv;
  if (!inv) return false;
  Built built = build(ws, inv);
  (void)ws.publish({std::move(inv), std::move(built.shown), std::move(built.rep), std::nullopt, false});
  return true;
}

void Service::close(Workspace& ws, const base::Context& ctx) {
  std::shared_ptr<vsphere::Session> s = ws.endLive();
  if (!s) return;
  if (auto st = s->Logout(ctx); !st) log_.warn("vSphere logout failed", {{"err", st.error()}});
}

base::Status Service::disconnect(Workspace& ws, const base::Context& ctx) {
  if (ws.busy()) return base::fail(ErrBusy);
  {
    auto [limited, cancel] = base::withTimeout(base::withoutCancel(ctx), kLogoutLimit);
    close(ws, limited);
    cancel();
  }
  unload(ws);
  return {};
}

}  // namespace server

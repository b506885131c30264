// What the web service holds for one user: the inventory, the report built
// from it and the revision they carry, the live vSphere session, the
// background file scan's pending views, the scan job and the claim that
// lets one run, the certificate fingerprints just shown, and whether it is
// closing (shutdown has begun, or its user's last session ended). Local
// mode has one workspace; network mode one for each signed-in user. The
// endpoints reach the caller's through one lookup (Service::workspaceFor).
//
// Readers take a snapshot(): the shared pointers they get are never changed
// (a published report is only ever replaced), so they read them without
// any lock for as long as they like. Every change of the inventory or
// report goes through publish, called with the build lock held:
//
//   base::MutexLock b(ws.buildLock());   // 1. build lock
//   ... build the report (no state lock) ...
//   ws.publish({...});                   // 2. state lock, only for the swap
//
// Lock order: buildLock() before the state lock, never the reverse; the
// state lock is never held while anything else is locked or while a build
// runs. The view cache and the offered fingerprints have locks of their
// own, each taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/thread_annotations.h"
#include "server/viewcache.h"

namespace vsphere {
class Session;
}
namespace inventory {
struct Inventory;
}
namespace report {
class Report;
}

namespace server {

class Job;

// The right to run the one scan job of a workspace, held from the claim
// until it is released or destroyed.
class ScanClaim {
 public:
  // Claims flag when nobody holds it.
  static std::optional<ScanClaim> claim(std::atomic<bool>& flag);
  ScanClaim(ScanClaim&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
  ScanClaim& operator=(ScanClaim&&) = delete;
  ScanClaim(const ScanClaim&) = delete;
  ~ScanClaim() { release(); }
  // Lets the next scan start (once; later calls do nothing).
  void release();

 private:
  explicit ScanClaim(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

class Workspace : public std::enable_shared_from_this<Workspace> {
 public:
  using InventoryPtr = std::shared_ptr<const inventory::Inventory>;
  using ReportPtr = std::shared_ptr<const report::Report>;
  using SessionPtr = std::shared_ptr<vsphere::Session>;
  // Frees what publish replaced, away from the request that replaced it.
  using Disposer =
      std::function<void(std::shared_ptr<const void>, std::shared_ptr<const void>, std::shared_ptr<const void>)>;

  // user: whose workspace it is (empty in local mode).
  explicit Workspace(Disposer dispose, std::string user = {}) : dispose_(std::move(dispose)), user_(std::move(user)) {}
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // One consistent reading of everything held.
  struct Snapshot {
    InventoryPtr inv;    // as collected or opened
    InventoryPtr shown;  // what the report was built from
    ReportPtr rep;
    uint64_t rev = 0;
    SessionPtr session;
    std::optional<std::vector<std::string>> pending;
    bool closing = false;
    bool busy = false;  // a scan job runs
  };
  Snapshot snapshot() const EXCLUDES(mu_);

  // Serialises report builds with the publish that follows them.
  base::Mutex& buildLock() RETURN_CAPABILITY(buildMu_) { return buildMu_; }

  // What publish puts in place of the held inventory and report.
  struct Next {
    InventoryPtr inv;
    InventoryPtr shown;
    ReportPtr rep;
    // Set: the live session becomes this one (none for a scan file, the
    // demo or an unload) and the background file scan is stopped. Unset:
    // the session stays.
    std::optional<SessionPtr> session;
    // The background file scan has ended (its files are in inv): its
    // pending views are cleared. Always so when the session is replaced.
    bool filesEnded = false;
  };
  struct Published {
    bool done = false;    // false: shutdown has begun and next brought a session; nothing changed
    SessionPtr previous;  // the session next replaced, when it replaced one
  };
  // Swaps next in, increases the revision by one, drops the view answers
  // of older revisions and hands what was replaced to the disposer, after
  // the state lock is released. Once shutdown has begun a change that
  // brings a live session is refused: no new session is kept then.
  Published publish(Next next) REQUIRES(buildMu_) EXCLUDES(mu_);

  // Forgets the live session and stops the file scan; the session is given
  // back (to be logged out) when there was one.
  SessionPtr endLive() EXCLUDES(mu_);
  // The same, only when s is the held session; true then.
  bool endLiveIf(const SessionPtr& s) EXCLUDES(mu_);

  // Marks views pending while a background file scan of from runs, stopped
  // with stop. False (and nothing marked) when from is no longer the held
  // inventory or shutdown has begun.
  bool startFiles(const InventoryPtr& from, std::vector<std::string> views, base::CancelFunc stop) EXCLUDES(mu_);
  // Clears the pending views of a file scan of from that could not run.
  void filesFailed(const InventoryPtr& from) EXCLUDES(mu_);

  // Shutdown has begun, or the workspace is being freed: from now on no new
  // session is kept.
  void beginClosing() EXCLUDES(mu_);

  const std::string& user() const { return user_; }

  // --- the scan job ---
  // The right to run a scan, or nullopt while one runs.
  std::optional<ScanClaim> claimScan() { return ScanClaim::claim(busy_); }
  bool busy() const { return busy_.load(); }
  // The current or most recent job.
  void setJob(std::shared_ptr<Job> j) EXCLUDES(mu_);
  std::shared_ptr<Job> job() const EXCLUDES(mu_);

  // --- certificate fingerprints shown to the user and not yet confirmed ---
  // Keeps fingerprint under key (the table is emptied when it is full).
  void offer(const std::string& key, std::string fingerprint) EXCLUDES(offerMu_);
  // The fingerprint offered under key, which is then forgotten; empty when none.
  std::string takeOffer(const std::string& key) EXCLUDES(offerMu_);
  size_t offers() const EXCLUDES(offerMu_);

  // The answers of GET /api/views/{id}, by revision.
  ViewCache& views() { return views_; }

 private:
  // Forgets the session and stops the file scan.
  SessionPtr endLiveLocked() REQUIRES(mu_);

  const Disposer dispose_;
  const std::string user_;
  base::Mutex buildMu_ ACQUIRED_BEFORE(mu_);
  mutable base::SharedMutex mu_;
  InventoryPtr inv_ GUARDED_BY(mu_);
  InventoryPtr shown_ GUARDED_BY(mu_);
  ReportPtr rep_ GUARDED_BY(mu_);
  uint64_t rev_ GUARDED_BY(mu_) = 0;
  SessionPtr session_ GUARDED_BY(mu_);
  std::optional<std::vector<std::string>> pending_ GUARDED_BY(mu_);
  base::CancelFunc stopFiles_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  std::shared_ptr<Job> job_ GUARDED_BY(mu_);
  std::atomic<bool> busy_{false};
  mutable base::Mutex offerMu_;
  std::map<std::string, std::string, std::less<>> offered_ GUARDED_BY(offerMu_);
  ViewCache views_;
};

}  // namespace server

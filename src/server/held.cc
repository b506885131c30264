/*
 * Keeps the shared state behind one reader-writer lock and changes it in whole steps. A build ends
 * in publish, which raises the revision under the lock, then drops older view answers and hands
 * off the replaced objects with the lock released. Background file scans are tied by pointer
 * identity to the inventory they began with, so a late call for a replaced inventory changes
 * nothing.
 */
#include "server/held.h"

#include <utility>

namespace server {

HeldState::Snapshot HeldState::snapshot() const {
  base::ReaderLock lk(mu_);
  return {inv_, shown_, rep_, rev_, session_, pending_, closing_};
}

HeldState::Published HeldState::publish(Next next) {
  Published out;
  // The replaced inventories and report, freed after the swap.
  std::shared_ptr<const void> oldInv, oldShown, oldRep;
  uint64_t rev;
  {
    base::WriterLock lk(mu_);
    // An unload, whose session is set but null, still goes through during shutdown.
    if (closing_ && next.session && *next.session) return out;
    out.done = true;
    oldInv = std::exchange(inv_, std::move(next.inv));
    if (oldInv == inv_) oldInv.reset();  // a rebuild keeps its inventory
    oldShown = std::exchange(shown_, std::move(next.shown));
    oldRep = std::exchange(rep_, std::move(next.rep));
    rev = ++rev_;
    if (next.session) {
      out.previous = endLiveLocked();
      session_ = std::move(*next.session);
    } else if (next.filesEnded) {
      pending_.reset();
      // The scan has ended by itself, so its stop function is dropped without being called.
      stopFiles_ = base::CancelFunc();
    }
  }
  views_.dropBefore(rev);
  // Freeing a large estate takes a good part of a second; the request that
  // replaced it need not wait for that.
  if (oldInv || oldShown || oldRep) dispose_(std::move(oldInv), std::move(oldShown), std::move(oldRep));
  return out;
}

HeldState::SessionPtr HeldState::endLiveLocked() {
  SessionPtr s = std::exchange(session_, nullptr);
  if (stopFiles_) stopFiles_();
  stopFiles_ = base::CancelFunc();
  pending_.reset();
  return s;
}

HeldState::SessionPtr HeldState::endLive() {
  base::WriterLock lk(mu_);
  return endLiveLocked();
}

bool HeldState::endLiveIf(const SessionPtr& s) {
  base::WriterLock lk(mu_);
  // The null test keeps a null s from matching when no session is held.
  if (!s || session_ != s) return false;
  endLiveLocked();
  return true;
}

bool HeldState::startFiles(const InventoryPtr& from, std::vector<std::string> views, base::CancelFunc stop) {
  base::WriterLock lk(mu_);
  // On refusal stop is not called; ending the scan is left to the caller.
  if (inv_ != from || closing_) return false;
  pending_ = std::move(views);
  stopFiles_ = std::move(stop);
  return true;
}

void HeldState::filesFailed(const InventoryPtr& from) {
  base::WriterLock lk(mu_);
  if (inv_ != from) return;
  pending_.reset();
  stopFiles_ = base::CancelFunc();
}

void HeldState::setJob(std::shared_ptr<Job> j) {
  base::WriterLock lk(mu_);
  job_ = std::move(j);
}

std::shared_ptr<Job> HeldState::job() const {
  base::ReaderLock lk(mu_);
  return job_;
}

void HeldState::beginClosing() {
  base::WriterLock lk(mu_);
  closing_ = true;
}

}  // namespace server

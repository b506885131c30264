/*
 * Keeps one user's inventory, report and live session, and replaces them as a unit so that readers
 * see either the old set or the new one. snapshot copies the shared pointers under the reader
 * lock; publish swaps them under the writer lock and leaves dropping cached views and freeing the
 * old data until the lock is released. The background file scan is tied to the inventory it
 * started from, so its calls do nothing once another one is held.
 */
#include "server/workspace.h"

#include <utility>

namespace server {

namespace {

// A table of offers is emptied when a new one would make it larger than this.
constexpr size_t kMaxOffers = 256;

}  // namespace

std::optional<ScanClaim> ScanClaim::claim(std::atomic<bool>& flag) {
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) return std::nullopt;
  return ScanClaim(&flag);
}

void ScanClaim::release() {
  // Emptying flag_ first makes a second call harmless: the destructor of a released claim cannot
  // clear the flag after another scan has taken it.
  if (std::atomic<bool>* f = std::exchange(flag_, nullptr)) f->store(false);
}

Workspace::Snapshot Workspace::snapshot() const {
  base::ReaderLock lk(mu_);
  return {inv_, shown_, rep_, rev_, session_, pending_, closing_, busy_.load()};
}

Workspace::Published Workspace::publish(Next next) {
  Published out;
  // The replaced inventories and report, freed after the swap.
  std::shared_ptr<const void> oldInv, oldShown, oldRep;
  uint64_t rev;
  {
    base::WriterLock lk(mu_);
    // Only a non-null session is refused. Unloading, or opening a scan file, sets a null one and
    // still goes through while closing.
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
      // The scan ended by itself, so its stop function is dropped without being called, unlike in
      // endLiveLocked.
      stopFiles_ = base::CancelFunc();
    }
  }
  views_.dropBefore(rev);
  // Freeing a large estate takes a good part of a second; the request that
  // replaced it need not wait for that.
  if (oldInv || oldShown || oldRep) dispose_(std::move(oldInv), std::move(oldShown), std::move(oldRep));
  return out;
}

Workspace::SessionPtr Workspace::endLiveLocked() {
  SessionPtr s = std::exchange(session_, nullptr);
  // Runs with mu_ held, so the stop function must not call back into a method that takes this
  // lock.
  if (stopFiles_) stopFiles_();
  stopFiles_ = base::CancelFunc();
  pending_.reset();
  return s;
}

Workspace::SessionPtr Workspace::endLive() {
  base::WriterLock lk(mu_);
  return endLiveLocked();
}

bool Workspace::endLiveIf(const SessionPtr& s) {
  base::WriterLock lk(mu_);
  // Without the null test, a null s would match a workspace that has no session and report one as
  // ended.
  if (!s || session_ != s) return false;
  endLiveLocked();
  return true;
}

bool Workspace::startFiles(const InventoryPtr& from, std::vector<std::string> views, base::CancelFunc stop) {
  base::WriterLock lk(mu_);
  // The inventory may have been replaced since the caller read it; marking views then would leave
  // them pending for a scan of data no longer held.
  if (inv_ != from || closing_) return false;
  pending_ = std::move(views);
  stopFiles_ = std::move(stop);
  return true;
}

void Workspace::filesFailed(const InventoryPtr& from) {
  base::WriterLock lk(mu_);
  if (inv_ != from) return;
  pending_.reset();
  stopFiles_ = base::CancelFunc();
}

void Workspace::beginClosing() {
  base::WriterLock lk(mu_);
  closing_ = true;
}

void Workspace::setJob(std::shared_ptr<Job> j) {
  base::WriterLock lk(mu_);
  job_ = std::move(j);
}

std::shared_ptr<Job> Workspace::job() const {
  base::ReaderLock lk(mu_);
  return job_;
}

void Workspace::offer(const std::string& key, std::string fingerprint) {
  base::MutexLock lk(offerMu_);
  if (offered_.size() >= kMaxOffers) offered_.clear();
  offered_[key] = std::move(fingerprint);
}

std::string Workspace::takeOffer(const std::string& key) {
  base::MutexLock lk(offerMu_);
  auto it = offered_.find(key);
  if (it == offered_.end()) return {};
  std::string fp = std::move(it->second);
  offered_.erase(it);
  return fp;
}

size_t Workspace::offers() const {
  base::MutexLock lk(offerMu_);
  return offered_.size();
}

}  // namespace server

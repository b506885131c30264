#include "server/viewcache.h"

#include <algorithm>

#include "http/gzip.h"

namespace server {

ViewCache::Body ViewCache::get(std::string_view id, uint64_t rev, bool gzip, const Make& make) {
  std::shared_ptr<Entry> e;
  size_t hint = 0;
  {
    base::MutexLock lk(mu_);
    if (auto it = lastSize_.find(id); it != lastSize_.end()) hint = it->second;
    advance(rev);
    if (rev == rev_) {
      for (const auto& x : entries_)
        if (x->id == id) e = x;
      if (!e) {
        e = std::make_shared<Entry>();
        e->id = id;
        entries_.push_back(e);
      }
      e->used = ++clock_;
      account(e, e->size);
      ++e->waiting;
    }
  }
  if (!e) {
    // A request that read the report just before it was replaced: its
    // answer is made from that report and not kept.
    std::string plain = make(hint);
    return std::make_shared<const std::string>(gzip ? http::gzipBytes(plain) : std::move(plain));
  }
  Body out;
  size_t size, plainSize;
  {
    // Requests of the same view wait here for the first one's body rather
    // than each making their own.
    base::MutexLock lk(e->mu);
    --e->waiting;
    if (!e->plain) e->plain = std::make_shared<const std::string>(make(hint));
    if (gzip && !e->gzip) e->gzip = std::make_shared<const std::string>(http::gzipBytes(*e->plain));
    out = gzip ? e->gzip : e->plain;
    plainSize = e->plain->size();
    size = plainSize + (e->gzip ? e->gzip->size() : 0);
  }
  base::MutexLock lk(mu_);
  lastSize_.insert_or_assign(e->id, plainSize);
  account(e, size);
  return out;
}

void ViewCache::dropBefore(uint64_t rev) {
  base::MutexLock lk(mu_);
  advance(rev);
}

void ViewCache::advance(uint64_t rev) {
  if (rev <= rev_) return;
  // The report these bodies came from has been replaced.
  entries_.clear();
  bytes_ = 0;
  rev_ = rev;
}

void ViewCache::account(const std::shared_ptr<Entry>& e, size_t size) {
  // An entry dropped meanwhile (a newer revision, or evicted) counts no more.
  if (std::find(entries_.begin(), entries_.end(), e) == entries_.end()) return;
  bytes_ = bytes_ - e->size + size;
  e->size = size;
  while (!entries_.empty() && (entries_.size() > kMaxViews || bytes_ > kBudget)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a->used < b->used; });
    bytes_ -= (*oldest)->size;
    entries_.erase(oldest);
  }
}

size_t ViewCache::views() const {
  base::MutexLock lk(mu_);
  return entries_.size();
}

int ViewCache::waiting(std::string_view id) const {
  base::MutexLock lk(mu_);
  for (const auto& e : entries_)
    if (e->id == id) return e->waiting.load();
  return 0;
}

size_t ViewCache::bytes() const {
  base::MutexLock lk(mu_);
  return bytes_;
}

}  // namespace server

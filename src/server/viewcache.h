// The answers of GET /api/views/{id}, kept per report revision.
//
// A view's JSON, and its gzip form, depend only on the report it comes
// from, and a report never changes while its revision lasts: the first
// request of a view at a revision makes the body, later ones send the same
// bytes. The cache belongs with the held state (server/workspace.h), so it
// knows nothing of the service: it is told the revision each request read
// together with its report, and a newer revision drops every older body.
//
// Memory is bounded: at most kMaxViews bodies and kBudget bytes (plain and
// gzip together), the least recently used going first. A body bigger than
// the whole budget is sent and not kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"

namespace server {

class ViewCache {
 public:
  // A client looks at one view at a time; the requests that repeat come
  // from the same view (a reload, a second tab, the view shown again), so a
  // few recent ones are what is worth keeping. 64 MiB holds the largest
  // views of a 50,000-VM estate, under a tenth of the report and inventory
  // the service holds for it.
  static constexpr size_t kMaxViews = 8;
  static constexpr size_t kBudget = size_t{64} << 20;

  using Body = std::shared_ptr<const std::string>;
  // Makes the plain JSON of the view as the report of that revision has it;
  // sizeHint is the size of its body at an earlier revision (0 when none),
  // room to make it in without growing the text on the way.
  using Make = std::function<std::string(size_t sizeHint)>;

  // The body of view id at revision rev, gzip-compressed when gzip is set;
  // made with make (and compressed) on first use. A request of a revision
  // older than the newest one seen gets its own body, made and not kept.
  Body get(std::string_view id, uint64_t rev, bool gzip, const Make& make) EXCLUDES(mu_);

  // The report of revision rev has been published: the bodies of older
  // ones are dropped now rather than at the next request.
  void dropBefore(uint64_t rev) EXCLUDES(mu_);

  // What is kept now (for tests).
  size_t views() const EXCLUDES(mu_);
  size_t bytes() const EXCLUDES(mu_);
  // Requests of view id at the current revision that wait for its body
  // while another makes it (for tests).
  int waiting(std::string_view id) const EXCLUDES(mu_);

 private:
  struct Entry {
    std::string id;
    base::Mutex mu;  // taken alone or after mu_ is released; makes the bodies once
    Body plain GUARDED_BY(mu);
    Body gzip GUARDED_BY(mu);
    size_t size = 0;              // guarded by ViewCache::mu_: the bytes counted for it
    uint64_t used = 0;            // guarded by ViewCache::mu_
    std::atomic<int> waiting{0};  // requests that have it and do not hold mu yet
  };
  // Counts what entry now holds and drops least recently used entries
  // while over the bounds.
  void account(const std::shared_ptr<Entry>& e, size_t size) REQUIRES(mu_);
  // Forgets every body when rev is newer than the bodies kept.
  void advance(uint64_t rev) REQUIRES(mu_);

  mutable base::Mutex mu_;
  uint64_t rev_ GUARDED_BY(mu_) = 0;
  // By view id, kept across revisions.
  std::map<std::string, size_t, std::less<>> lastSize_ GUARDED_BY(mu_);
  uint64_t clock_ GUARDED_BY(mu_) = 0;
  size_t bytes_ GUARDED_BY(mu_) = 0;
  std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(mu_);
};

}  // namespace server

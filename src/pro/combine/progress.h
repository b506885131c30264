// How far one server's scan has got, read from what the collection logs as
// it goes: each of its steps ("collected" or "skipping section", with the
// step's name) and each datastore of the file listing ("listed datastore"
// and its kin, with how many are done). The records also go on to the
// program's log as they would have.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/thread_annotations.h"

namespace pro::combine {

// The collection's steps, from entities to licences.
inline constexpr int kScanSteps = 9;

class Progress {
 public:
  // Back to the start of a scan.
  void restart() EXCLUDES(mu_);

  // Steps done, the last one's name, datastores listed and to list.
  struct Reading {
    int steps = 0;
    std::string step;
    int64_t listed = 0;
    int64_t toList = 0;
  };
  Reading read() const EXCLUDES(mu_);

  // A logger that notes the scan's records in p and passes every record on
  // to next as next would take it.
  static base::Logger logger(std::shared_ptr<Progress> p, const base::Logger& next);

  // Takes one record (the logger's handler calls it).
  void note(const base::Record& r) EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  int steps_ GUARDED_BY(mu_) = 0;
  std::string step_ GUARDED_BY(mu_);
  int64_t listed_ GUARDED_BY(mu_) = 0;
  int64_t toList_ GUARDED_BY(mu_) = 0;
};

}  // namespace pro::combine

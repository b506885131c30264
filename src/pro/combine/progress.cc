/*
 * Derives a scan's progress from its log records. The logger wraps the next handler in a Tee,
 * which gives each record to Progress::note before passing it on; read returns a copy of the
 * counters taken under the lock, so the scan and its readers may be on different threads.
 */
#include "pro/combine/progress.h"

#include <variant>

namespace pro::combine {

namespace {

const base::Value* attr(const base::Record& r, std::string_view key) {
  for (const base::Attr& a : r.attrs)
    if (a.key == key) return &a.value;
  return nullptr;
}

// A missing value or one that is not an integer counts as 0.
int64_t number(const base::Value* v) {
  if (!v) return 0;
  if (const auto* i = std::get_if<int64_t>(&v->v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v->v)) return static_cast<int64_t>(*u);
  return 0;
}

// Hands every record to the progress and on to the program's handler.
class Tee : public base::Handler {
 public:
  Tee(std::shared_ptr<Progress> p, std::shared_ptr<base::Handler> next) : p_(std::move(p)), next_(std::move(next)) {}
  // The steps are logged at debug level, which the program's log may not show.
  bool enabled(int) const override { return true; }
  void handle(const base::Record& r) override {
    // Noted before the level check, so records that the next handler drops still move the
    // progress.
    p_->note(r);
    if (next_ && next_->enabled(r.level)) next_->handle(r);
  }

 private:
  std::shared_ptr<Progress> p_;
  std::shared_ptr<base::Handler> next_;
};

}  // namespace

void Progress::restart() {
  base::MutexLock lk(mu_);
  steps_ = 0;
  step_.clear();
  listed_ = toList_ = 0;
}

Progress::Reading Progress::read() const {
  base::MutexLock lk(mu_);
  return {steps_, step_, listed_, toList_};
}

base::Logger Progress::logger(std::shared_ptr<Progress> p, const base::Logger& next) {
  return base::Logger(std::make_shared<Tee>(std::move(p), next.handler()));
}

void Progress::note(const base::Record& r) {
  const std::string& m = r.message;
  if (m == "collected" || m == "skipping section") {
    const base::Value* section = attr(r, "section");
    base::MutexLock lk(mu_);
    // Capped, so extra step records cannot push the count past kScanSteps.
    if (steps_ < kScanSteps) ++steps_;
    if (section) step_ = section->text();
  } else if (m == "listing datastore files") {
    int64_t n = number(attr(r, "datastores"));
    base::MutexLock lk(mu_);
    toList_ = n;
    listed_ = 0;
  } else if (attr(r, "done")) {
    // A datastore listed, refused or given up on.
    int64_t done = number(attr(r, "done"));
    base::MutexLock lk(mu_);
    // The count does not go backwards: if 5 is noted before 4, it stays at 5.
    if (done > listed_) listed_ = done;
  }
}

}  // namespace pro::combine

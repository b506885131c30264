// The schedules while Glimmerfold Pro runs: kept in schedules.json in the
// edition's data folder (no passwords: a schedule names its servers and
// accounts only), and run on a thread of their own. A run rescans the
// connected servers, keeps the scan in the history, writes the schedule's
// files and records how it went; a failed run is logged and shown, never
// silent. A schedule whose servers are not all signed in (after a restart,
// until the user connects) "needs sign-in" and its slots pass without a
// run. Slots missed while the computer slept (or the program was not
// running) make one run on waking, not one per slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "pro/combine/outputs.h"
#include "pro/schedule/files.h"
#include "pro/schedule/schedule.h"

namespace pro::schedule {

extern const base::Sentinel ErrNoSchedule;   // no schedule has that id
extern const base::Sentinel ErrNothingLive;  // a schedule needs connected servers
extern const base::Sentinel ErrNotSaved;     // the store could not be written
extern const base::Sentinel ErrTooMany;      // the most schedules there may be

// "needs sign-in" and the other states a schedule is in.
inline constexpr std::string_view kNeedsSignIn = "needs sign-in";

struct Setup {
  // The folder schedules.json lives in (the edition's data folder).
  std::function<base::Result<std::string>()> folder;
  // The servers that can be scanned now.
  std::function<std::vector<Server>()> connected;
  // Rescans every connected server and waits (the live connection's
  // refresh): its outcome; needsSignIn(err) tells a missing sign-in.
  std::function<base::Status(const base::Context&)> rescan;
  std::function<bool(const base::Error&)> needsSignIn;
  // What is shown after the rescan.
  std::function<combine::Shown()> shown;
  // Keeps a scan in the history.
  std::function<void(const combine::Shown&)> keep;
  PDFMaker pdf;
  std::vector<std::string> views;  // the view ids a CSV may name
  base::Logger log;
  std::function<base::Time()> now;  // empty: the system clock
  // How long an "hour" of an hourly schedule lasts (tests shorten it).
  base::Duration hour = std::chrono::hours(1);
};

// The edition's data folder: <$XDG_DATA_HOME or ~/.local/share>/glimmerfold.
base::Result<std::string> DataFolder();

class Schedules {
 public:
  static constexpr size_t kMaxSchedules = 50;

  explicit Schedules(Setup setup);
  // Stops the runner (Close, if not yet).
  ~Schedules();
  Schedules(const Schedules&) = delete;
  Schedules& operator=(const Schedules&) = delete;

  // Reads the store and starts the runner.
  void Start() EXCLUDES(mu_);
  // Stops the runner; a run under way is cancelled and waited for.
  void Close() EXCLUDES(mu_);

  // {"schedules":[...], "connected":[...], "failures": n, "failure": text}: every
  // schedule with its state, next run and last run.
  void WriteState(base::JSONWriter& w) EXCLUDES(mu_);
  // {"count": n, "failures": n[, "failure": text]}: what the client checks
  // on every state (a failure it has not shown yet is shown once).
  void WriteSummary(base::JSONWriter& w) const EXCLUDES(mu_);
  // A new schedule of the connected servers (ErrNothingLive without any).
  base::Result<Schedule> Create(Schedule s) EXCLUDES(mu_);
  // Changes a schedule's settings; with reconnect it takes the servers
  // connected now.
  base::Result<Schedule> Update(std::string_view id, Schedule s, bool reconnect) EXCLUDES(mu_);
  base::Status Delete(std::string_view id) EXCLUDES(mu_);
  // Runs the schedule soon, whatever its next slot.
  base::Status RunNow(std::string_view id) EXCLUDES(mu_);

  // Whether a schedule is active: enabled with every server signed in.
  bool Active() const EXCLUDES(mu_);

 private:
  base::Time now() const;
  // The servers of s that are not signed in now.
  std::vector<Server> missing(const Schedule& s, const std::vector<Server>& connected) const;
  void loop();
  // Runs the due schedules together: one rescan, then each one's files.
  void run(const std::vector<std::string>& ids) EXCLUDES(mu_);
  void record(const std::string& id, Outcome o) EXCLUDES(mu_);
  base::Status save() REQUIRES(mu_);
  Schedule* find(std::string_view id) REQUIRES(mu_);

  const Setup setup_;
  mutable base::Mutex mu_;
  std::condition_variable_any wake_;
  std::vector<Schedule> list_ GUARDED_BY(mu_);
  std::string path_ GUARDED_BY(mu_);  // of schedules.json; empty: kept in memory
  uint64_t nextID_ GUARDED_BY(mu_) = 0;
  std::set<std::string> asked_ GUARDED_BY(mu_);  // run now
  std::set<std::string> running_ GUARDED_BY(mu_);
  uint64_t failures_ GUARDED_BY(mu_) = 0;
  std::string failure_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  base::CancelFunc stopRun_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace pro::schedule

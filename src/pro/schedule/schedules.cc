/*
 * Holds the list of schedules, mirrors it to a JSON file and runs what is due on one background
 * thread. Start loads the file and launches loop, which gathers due and requested ids and hands
 * them to run; run does a single rescan for all of them and passes each outcome to record. The
 * list and the run state are guarded by mu_, which is not held while asking for the connected
 * servers, rescanning or writing files. Changes are made in memory, saved, and undone if the save
 * fails. Close cancels a run and joins the thread.
 */
#include "pro/schedule/schedules.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "pro/history/store.h"
#include "server/service.h"
#include "store/file.h"

namespace pro::schedule {

const base::Sentinel ErrNoSchedule{"no such schedule"};
const base::Sentinel ErrNothingLive{"A schedule rescans the connected vCenters: connect to one first."};
const base::Sentinel ErrNotSaved{"The schedules could not be saved; Glimmerfold's log has the details."};
// The 50 in the text is kMaxSchedules written out, so the two have to change together.
const base::Sentinel ErrTooMany{"There are 50 schedules already, as many as Glimmerfold keeps."};

namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr std::string_view kFileName = "schedules.json";
// Used both by save for its replacing write and by Start for clearing leftovers, which only finds
// them while the prefix is the same.
constexpr std::string_view kTempPrefix = ".schedules-";
// The runner looks at the clock at least this often: a computer that slept
// stops the clock a wait is measured by, but not the one slots are read on.
constexpr auto kLongestWait = std::chrono::seconds(20);
// A scan already running (the user's) is waited for this long.
constexpr auto kBusyWait = std::chrono::minutes(10);
constexpr auto kBusyRetry = std::chrono::seconds(2);

// Falls back to the text as given when no key can be made, so such names still match when spelled
// identically.
std::string keyOf(const std::string& server) { return server::serverKey(server).value_or(server); }

}  // namespace

base::Result<std::string> DataFolder() {
  // The history's folder is the edition's data folder's "history".
  auto history = history::Store::DefaultFolder();
  if (!history) return base::fail(history.error());
  // Drops the last path component, so a history folder of "/data/glimmerfold/history" gives
  // "/data/glimmerfold".
  return history->substr(0, history->rfind('/'));
}

Schedules::Schedules(Setup setup) : setup_(std::move(setup)) {}

Schedules::~Schedules() { Close(); }

base::Time Schedules::now() const { return setup_.now ? setup_.now() : base::Time::now(); }

// The pointer leads into list_, so it is good only while mu_ stays held and no schedule is added
// or removed.
Schedule* Schedules::find(std::string_view id) {
  auto it = std::find_if(list_.begin(), list_.end(), [&](const Schedule& s) { return s.id == id; });
  return it == list_.end() ? nullptr : &*it;
}

// Compares servers by key and leaves the username out. The connected list is a parameter so that
// callers can fetch it before they take mu_. A schedule without servers lacks none.
std::vector<Server> Schedules::missing(const Schedule& s, const std::vector<Server>& connected) const {
  std::vector<Server> out;
  for (const Server& want : s.servers) {
    bool in = std::any_of(connected.begin(), connected.end(),
                          [&](const Server& c) { return keyOf(c.server) == keyOf(want.server); });
    if (!in) out.push_back(want);
  }
  return out;
}

base::Status Schedules::save() {
  // Without a path the schedules live in memory only, and that counts as saved, so Create, Update
  // and Delete still work.
  if (path_.empty()) return {};
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().field("version", 1).key("schedules").beginArray();
  for (const Schedule& s : list_) {
    w.beginObject();
    WriteJSON(w, s);
    w.endObject();
  }
  w.endArray().endObject();
  out += '\n';
  auto st = store::replaceFile(path_, kTempPrefix, out);
  // Logged here, so callers that have nothing to undo may ignore the status.
  if (!st) setup_.log.warn("could not save the schedules", {{"path", path_}, {"err", st.error()}});
  return st;
}

// A second call does nothing. The thread is started with mu_ still held, so loop cannot look at
// the list before this returns.
void Schedules::Start() {
  base::MutexLock lk(mu_);
  if (started_) return;
  started_ = true;
  auto folder = setup_.folder ? setup_.folder() : base::Result<std::string>(std::string());
  if (!folder) {
    setup_.log.warn("no data folder: schedules are kept until Glimmerfold quits", {{"err", folder.error()}});
  } else if (!folder->empty()) {
    path_ = *folder + "/" + std::string(kFileName);
    store::removeStaleTemporaries(path_, kTempPrefix);
    auto text = store::readSmallFile(path_, kMaxFileBytes);
    rapidjson::Document doc;
    // Only a failed read counts as damage at this point; a read that succeeds with nothing to
    // return just leaves the list empty.
    bool damaged = !text;
    if (text && *text) {
      doc.Parse((*text)->data(), (*text)->size());
      const rapidjson::Value& root = doc;
      auto it = root.IsObject() ? root.FindMember("schedules") : root.MemberEnd();
      damaged = doc.HasParseError() || it == root.MemberEnd() || !it->value.IsArray();
      if (!damaged) {
        for (const auto& v : it->value.GetArray()) {
          auto s = ReadJSON(v, setup_.views);
          // One bad entry does not cost the others: it is skipped and the reading goes on. With a
          // repeated id the first entry wins, and entries beyond the limit are dropped.
          if (!s || s->id.empty() || find(s->id) || list_.size() >= kMaxSchedules) {
            damaged = true;
            continue;
          }
          // Raises the counter to the highest id seen, so Create never hands out one that is in
          // use: after "3" and "7" the next is "8". An id that is not a number gives 0 and changes
          // nothing.
          nextID_ = std::max<uint64_t>(nextID_, std::strtoull(s->id.c_str(), nullptr, 10));
          list_.push_back(std::move(*s));
        }
      }
    }
    if (damaged)
      setup_.log.warn("the schedules file is damaged; what could be read is kept and the file is replaced",
                      {{"path", path_}});
  }
  base::Time t = now();
  // Only unplanned schedules get a slot. One that passed while the program was not running is left
  // in the past, so the first turn of loop finds it due.
  for (Schedule& s : list_)
    if (s.next.isZero()) s.next = NextAfter(s, t, setup_.hour);
  thread_ = std::thread([this] { loop(); });
}

// The flag is set before the thread is woken, and the join comes after mu_ is released, because
// loop, run and record need the lock to finish. A later call finds nothing to join, so the
// destructor may follow an explicit Close.
void Schedules::Close() {
  {
    base::MutexLock lk(mu_);
    stopping_ = true;
    if (stopRun_) stopRun_();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Schedules::loop() {
  for (;;) {
    std::vector<std::string> due;
    {
      base::MutexLock lk(mu_);
      if (stopping_) return;
      base::Time t = now();
      due = TakeDue(list_, t, setup_.hour);
      // Saved before the run starts, so a program that quits halfway does not find the same slot
      // due again at its next start.
      if (!due.empty()) (void)save();  // the next slots
      // A schedule that is both due and asked for runs once. Requests that arrive during the run
      // stay in asked_ for the next turn.
      for (const std::string& id : asked_)
        if (std::find(due.begin(), due.end(), id) == due.end()) due.push_back(id);
      asked_.clear();
      base::Duration wait = kLongestWait;
      // Slots are already past t here, so the wait is positive: a slot 3 seconds away gives 3
      // seconds, one 5 minutes away gives the 20 second limit. Paused schedules do not shorten it.
      for (const Schedule& s : list_)
        if (s.enabled) wait = std::min(wait, s.next.sub(t));
      if (due.empty()) {
        // The wait releases mu_, so other calls get through. Waking early is harmless, since each
        // turn checks everything anew; the 20 ms floor stops a very near slot from making the loop
        // spin.
        wake_.wait_for(mu_, std::max<base::Duration>(wait, std::chrono::milliseconds(20)));
        continue;
      }
    }
    run(due);
  }
}

void Schedules::run(const std::vector<std::string>& ids) {
  auto [ctx, cancel] = base::withCancel(base::Context());
  std::vector<Schedule> ready;
  std::vector<Server> connected = setup_.connected ? setup_.connected() : std::vector<Server>{};
  {
    base::MutexLock lk(mu_);
    // Checked under the same lock that sets stopRun_: either Close came first and is seen here, or
    // it comes later and finds a function to cancel with.
    if (stopping_) return;
    stopRun_ = cancel;
    for (const std::string& id : ids) {
      Schedule* s = find(id);
      if (!s) continue;
      std::vector<Server> lacking = missing(*s, connected);
      if (lacking.empty()) {
        // A copy, because the list may change once mu_ is released. The run uses the settings as
        // they were at this moment.
        ready.push_back(*s);
        running_.insert(id);
        continue;
      }
      std::string names;
      for (const Server& x : lacking) names += (names.empty() ? "" : ", ") + x.server;
      // A skip is no failure: neither the counter nor the last outcome changes.
      setup_.log.info("scheduled scan skipped: it needs sign-in", {{"schedule", id}, {"servers", names}});
    }
  }
  // Each return from here on has to go through this; otherwise schedules would stay "running" and
  // Close would hold on to the cancel function of a finished run.
  auto finish = [&] {
    base::MutexLock lk(mu_);
    stopRun_ = base::CancelFunc();
    running_.clear();
  };
  if (ready.empty()) return finish();

  setup_.log.info("scheduled scan", {{"schedules", static_cast<int64_t>(ready.size())}});
  base::Status st = setup_.rescan(ctx);
  // The user's own scan runs: this one waits for it.
  auto until = std::chrono::steady_clock::now() + kBusyWait;
  // Only a scan already under way is retried, every 2 seconds for up to 10 minutes. If it is still
  // running then, its error falls through to the failure handling below.
  while (!st && base::is(st.error(), server::ErrScanRunning) && std::chrono::steady_clock::now() < until &&
         !ctx.waitFor(kBusyRetry))
    st = setup_.rescan(ctx);
  // Comes before the error checks, so a run cut short by Close is not recorded as failed.
  if (ctx.done()) return finish();  // shutdown
  if (!st && setup_.needsSignIn && setup_.needsSignIn(st.error())) {
    setup_.log.info("scheduled scan skipped: it needs sign-in", {{"err", st.error()}});
    return finish();
  }
  if (!st) {
    // The rescan was shared, so its failure is recorded for every schedule that took part.
    for (const Schedule& s : ready) record(s.id, Outcome{now(), false, server::friendlyError(st.error()), {}});
    return finish();
  }
  combine::Shown shown = setup_.shown ? setup_.shown() : combine::Shown{};
  if (!shown.inv || !shown.rep) {
    for (const Schedule& s : ready) record(s.id, Outcome{now(), false, "The rescan left no report to save.", {}});
    return finish();
  }
  // Kept once per rescan, however many schedules share it, and before the files, so a folder that
  // cannot be written does not lose the scan.
  if (setup_.keep) setup_.keep(shown);
  for (const Schedule& s : ready) {
    auto files = WriteFiles(s, shown, setup_.pdf);
    if (files)
      record(s.id, Outcome{now(), true, {}, std::move(*files)});
    else
      record(s.id, Outcome{now(), false, files.error().message(), {}});
  }
  finish();
}

void Schedules::record(const std::string& id, Outcome o) {
  base::MutexLock lk(mu_);
  Schedule* s = find(id);
  // The schedule may have been deleted while it ran; its outcome is then dropped.
  if (!s) return;
  if (o.ok) {
    setup_.log.info("scheduled scan done", {{"schedule", id}, {"files", static_cast<int64_t>(o.files.size())}});
  } else {
    setup_.log.warn("scheduled scan failed", {{"schedule", id}, {"err", o.message}});
    // The count and the text are not part of what save writes, so they start afresh with the
    // program. Only the latest failure's text is held, and a later success does not clear it.
    ++failures_;
    failure_ = "The scheduled scan (" + Describe(*s) + ") failed: " + o.message;
  }
  s->last = std::move(o);
  (void)save();
}

void Schedules::WriteState(base::JSONWriter& w) {
  std::vector<Server> connected = setup_.connected ? setup_.connected() : std::vector<Server>{};
  base::MutexLock lk(mu_);
  w.beginObject().key("schedules").beginArray();
  for (const Schedule& s : list_) {
    w.beginObject();
    WriteJSON(w, s);
    w.field("describe", Describe(s));
    std::vector<Server> lacking = missing(s, connected);
    // The first match wins: a schedule paused in the middle of its run shows as "paused", and a
    // running one does not show as needing sign-in even if a server has since dropped out.
    std::string_view state = !s.enabled                ? "paused"
                             : running_.contains(s.id) ? "running"
                             : !lacking.empty()        ? kNeedsSignIn
                                                       : "scheduled";
    w.field("state", state).key("missing").beginArray();
    for (const Server& x : lacking) w.string(x.server);
    w.endArray().endObject();
  }
  w.endArray().key("connected").beginArray();
  for (const Server& c : connected) w.beginObject().field("server", c.server).field("username", c.username).endObject();
  w.endArray().field("failures", failures_);
  if (!failure_.empty()) w.field("failure", failure_);
  w.endObject();
}

void Schedules::WriteSummary(base::JSONWriter& w) const {
  base::MutexLock lk(mu_);
  w.beginObject().field("count", static_cast<int64_t>(list_.size())).field("failures", failures_);
  if (!failure_.empty()) w.field("failure", failure_);
  w.endObject();
}

// The id, servers, last outcome and next slot of s are replaced, so whatever the caller put there
// has no effect.
base::Result<Schedule> Schedules::Create(Schedule s) {
  std::vector<Server> connected = setup_.connected ? setup_.connected() : std::vector<Server>{};
  if (connected.empty()) return base::fail(ErrNothingLive);
  base::MutexLock lk(mu_);
  if (list_.size() >= kMaxSchedules) return base::fail(ErrTooMany);
  s.id = std::to_string(++nextID_);
  s.servers = std::move(connected);
  s.last.reset();
  s.next = NextAfter(s, now(), setup_.hour);
  list_.push_back(s);
  if (!save()) {
    // The new schedule is still the last one, as mu_ was held throughout. Its number is not given
    // back, so ids may have gaps.
    list_.pop_back();
    return base::fail(ErrNotSaved);
  }
  setup_.log.info("schedule added", {{"schedule", s.id}, {"when", Describe(s)}});
  // Wakes the runner so that it works out its wait again with the new slot included.
  wake_.notify_all();
  return s;
}

base::Result<Schedule> Schedules::Update(std::string_view id, Schedule s, bool reconnect) {
  std::vector<Server> connected = setup_.connected ? setup_.connected() : std::vector<Server>{};
  if (reconnect && connected.empty()) return base::fail(ErrNothingLive);
  base::MutexLock lk(mu_);
  Schedule* had = find(id);
  if (!had) return base::fail(ErrNoSchedule);
  // Copied before the change so that a failed save can put the old settings back.
  Schedule before = *had;
  s.id = had->id;
  s.servers = reconnect ? std::move(connected) : had->servers;
  s.last = had->last;
  // Planned anew from now even if the times did not change, so a schedule that is enabled again
  // does not run for slots it missed while paused.
  s.next = NextAfter(s, now(), setup_.hour);
  *had = s;
  if (!save()) {
    *find(id) = std::move(before);
    return base::fail(ErrNotSaved);
  }
  wake_.notify_all();
  return s;
}

base::Status Schedules::Delete(std::string_view id) {
  base::MutexLock lk(mu_);
  auto it = std::find_if(list_.begin(), list_.end(), [&](const Schedule& s) { return s.id == id; });
  if (it == list_.end()) return base::fail(ErrNoSchedule);
  // Kept for the undo below. A run already under way is not stopped: it works on its own copy, and
  // record then finds no schedule.
  Schedule gone = *it;
  list_.erase(it);
  if (!save()) {
    list_.push_back(std::move(gone));
    return base::fail(ErrNotSaved);
  }
  return {};
}

// Only leaves a request and returns; the runner picks it up on its next turn. A paused schedule
// runs too, since only TakeDue looks at enabled, and its planned slot stays as it is. Several
// requests before that turn make one run.
base::Status Schedules::RunNow(std::string_view id) {
  {
    base::MutexLock lk(mu_);
    if (!find(id)) return base::fail(ErrNoSchedule);
    asked_.insert(std::string(id));
  }
  wake_.notify_all();
  return {};
}

bool Schedules::Active() const {
  std::vector<Server> connected = setup_.connected ? setup_.connected() : std::vector<Server>{};
  base::MutexLock lk(mu_);
  return std::any_of(list_.begin(), list_.end(),
                     [&](const Schedule& s) { return s.enabled && missing(s, connected).empty(); });
}

}  // namespace pro::schedule

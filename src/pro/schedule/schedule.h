// One schedule: when it rescans the connected servers (hourly at a minute,
// daily at a time, weekly on a day at a time, in the computer's local
// time), which servers it needs signed in, what it writes into which
// folder and how many of each file it keeps, and how its last run went.
// Its JSON form is the store's and the API's; no password is part of it.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace pro::schedule {

enum class Every { hourly, daily, weekly };

struct Server {
  std::string server;
  std::string username;
};

// How a run ended.
struct Outcome {
  base::Time at;
  bool ok = false;
  std::string message;             // why it failed; empty when it went well
  std::vector<std::string> files;  // the files it wrote
};

struct Schedule {
  std::string id;
  Every every = Every::daily;
  int minute = 0;   // past the hour
  int hour = 6;     // daily and weekly
  int weekday = 1;  // weekly: 0 Sunday ... 6 Saturday
  std::vector<Server> servers;
  std::string folder;  // where the files go; empty: none are written
  bool xlsx = false;
  std::vector<std::string> csv;  // view ids
  bool scan = false;
  bool pdf = false;
  int keep = 10;  // of each file, the newest ones kept
  bool enabled = true;
  base::Time next;  // the next run; zero before the first is planned
  std::optional<Outcome> last;

  // Whether the run writes any file.
  bool writes() const { return xlsx || scan || pdf || !csv.empty(); }
};

inline constexpr int kMaxKeep = 1000;

// The first run after t: the next hourly, daily or weekly slot in local
// time, strictly after t. hour is how long an hour lasts (tests shorten
// it; hourly schedules then run every hour from t on).
base::Time NextAfter(const Schedule& s, base::Time t, base::Duration hour = std::chrono::hours(1));

// The enabled schedules of list whose slot has come at now, in order, each
// one's next slot moved past now: however many slots passed (a computer
// that slept, a program that was not running), one run.
std::vector<std::string> TakeDue(std::vector<Schedule>& list, base::Time now,
                                 base::Duration hour = std::chrono::hours(1));

// "Every hour at :15", "Every day at 06:00", "Every Monday at 06:00".
std::string Describe(const Schedule& s);

// The schedule's members as the store and the API write them (times in the
// local zone's offset: the clock its times of day are read on).
void WriteJSON(base::JSONWriter& w, const Schedule& s);

// A schedule from its JSON form, with every field checked (times in range,
// a known view id list, at most kMaxKeep): the reason it is not one
// otherwise. known tells which view ids exist.
base::Result<Schedule> ReadJSON(const rapidjson::Value& v, const std::vector<std::string>& knownViews);

// The weekday's English name ("Monday"), and the day number of a name in
// any case; nullopt for none.
std::string_view WeekdayName(int day);
std::optional<int> WeekdayNumber(std::string_view name);

}  // namespace pro::schedule

/*
 * Works out when schedules run and converts them to and from JSON, using nothing but the arguments
 * passed in. Slots are computed on local calendar fields: an instant is split into a tm, its
 * fields are changed, and mktime turns them back into an instant. TakeDue uses NextAfter to move
 * each due schedule on, while Describe and WriteJSON share the same clock text. ReadJSON accepts
 * what WriteJSON produces, so a new field has to be added to both.
 */
#include "pro/schedule/schedule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace pro::schedule {

namespace {

constexpr std::string_view kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// ReadJSON compares against these same words, so a change here makes stored schedules unreadable
// unless it is made there too.
std::string_view everyWord(Every e) {
  switch (e) {
    case Every::hourly:
      return "hourly";
    case Every::daily:
      return "daily";
    case Every::weekly:
      return "weekly";
  }
  return "daily";
}

std::string clock(int hour, int minute) {
  char buf[8];
  // Both numbers are padded to two digits, so 6 and 5 give "06:05". ReadJSON insists on five
  // characters and Describe cuts at a fixed position, so both depend on this width.
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

// Local civil time of t, and the instant of local civil fields (which may
// be out of range: mktime normalises them, and moves a time that a clock
// change skips to just after the change).
std::tm local(base::Time t) {
  std::time_t s = static_cast<std::time_t>(t.unix());
  std::tm tm{};
  ::localtime_r(&s, &tm);
  return tm;
}
base::Time instant(std::tm tm) {
  // -1 lets mktime decide whether summer time applies on the target date. With the flag copied
  // from the starting instant, a winter 0 carried to a summer date would turn 06:00 into 07:00.
  tm.tm_isdst = -1;
  return base::Time::fromUnix(static_cast<int64_t>(std::mktime(&tm)));
}

// t with the local zone's offset at that instant, so that its text shows
// the clock a schedule's times are in.
base::Time inLocalZone(base::Time t) {
  // The offset is the one in force at t, not the current one, so a next run beyond a clock change
  // is shown with its own offset.
  std::tm tm = local(t);
  return t.in(static_cast<int32_t>(tm.tm_gmtoff));
}

// Null counts as absent, so the readers below treat both alike. v must be an object, as FindMember
// requires it.
const rapidjson::Value* member(const rapidjson::Value& v, const char* name) {
  auto it = v.FindMember(name);
  return it == v.MemberEnd() || it->value.IsNull() ? nullptr : &it->value;
}

base::Status text(const rapidjson::Value& v, const char* name, std::string& out) {
  const rapidjson::Value* m = member(v, name);
  // An absent member succeeds and leaves out alone, which is how the defaults set by the caller
  // survive. flag and integer work the same way.
  if (!m) return {};
  if (!m->IsString()) return base::fail(std::string(name) + " must be a text");
  out.assign(m->GetString(), m->GetStringLength());
  return {};
}

base::Status flag(const rapidjson::Value& v, const char* name, bool& out) {
  const rapidjson::Value* m = member(v, name);
  if (!m) return {};
  if (!m->IsBool()) return base::fail(std::string(name) + " must be true or false");
  out = m->GetBool();
  return {};
}

base::Status integer(const rapidjson::Value& v, const char* name, int lo, int hi, int& out) {
  const rapidjson::Value* m = member(v, name);
  if (!m) return {};
  // IsInt comes first because GetInt is only valid on an integer; a value such as 5.0 or "5" is
  // refused here.
  if (!m->IsInt() || m->GetInt() < lo || m->GetInt() > hi)
    return base::fail(std::string(name) + " must be a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi));
  out = m->GetInt();
  return {};
}

base::Status time(const rapidjson::Value& v, const char* name, base::Time& out) {
  std::string t;
  // This returns in two cases: the failure when the member is not a text, and success with out
  // unchanged when it is absent or empty.
  if (auto st = text(v, name, t); !st || t.empty()) return st;
  auto parsed = base::parseRFC3339(t);
  if (!parsed) return base::fail(std::string(name) + " must be a time");
  out = *parsed;
  return {};
}

}  // namespace

std::string_view WeekdayName(int day) { return day >= 0 && day < 7 ? kDays[day] : std::string_view(); }

std::optional<int> WeekdayNumber(std::string_view name) {
  for (int d = 0; d < 7; ++d) {
    std::string_view k = kDays[d];
    // The sizes are compared first because std::equal reads as many characters of name as k has; a
    // shorter name would be read past its end.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return d;
  }
  return std::nullopt;
}

// Tries the slot in the current hour, on the current day or on the coming weekday, and steps
// onward only if that one is not after t. For Monday 06:00, asked on a Wednesday, the first try is
// five days ahead and stands. Asked on Monday at 09:00, the first try is 06:00 the same day, so
// step 1 moves it seven days on.
base::Time NextAfter(const Schedule& s, base::Time t, base::Duration hour) {
  t = base::Time::fromUnix(t.unix());  // whole seconds: a slot is never the instant asked about
  // With a shortened hour the minute has no meaning, so the result is simply t plus that length.
  if (s.every == Every::hourly && hour != std::chrono::hours(1)) return t.add(hour);
  std::tm tm = local(t);
  tm.tm_sec = 0;
  tm.tm_min = s.minute;
  if (s.every != Every::hourly) tm.tm_hour = s.hour;
  // Adding 7 before the remainder keeps the difference from going negative: from Saturday (6) to
  // Sunday (0) it is (0 - 6 + 7) % 7 = 1 day. A day past the end of the month is left for mktime
  // to carry over.
  if (s.every == Every::weekly) tm.tm_mday += (s.weekday - tm.tm_wday + 7) % 7;
  base::Time next = instant(tm);
  // The slot has passed: the next one (a day, a week or an hour on, in
  // local time, so a clock change keeps the time of day).
  for (int step = 1; !next.after(t); ++step) {
    // Each step starts again from t instead of the last candidate, so a time that mktime moved
    // because of a clock change does not shift the steps after it.
    std::tm later = local(t);
    later.tm_sec = 0;
    later.tm_min = s.minute;
    switch (s.every) {
      case Every::hourly:
        later.tm_hour += step;
        break;
      case Every::daily:
        later.tm_hour = s.hour;
        later.tm_mday += step;
        break;
      case Every::weekly:
        later.tm_hour = s.hour;
        later.tm_mday += (s.weekday - later.tm_wday + 7) % 7 + 7 * step;
        break;
    }
    next = instant(later);
  }
  return next;
}

std::vector<std::string> TakeDue(std::vector<Schedule>& list, base::Time now, base::Duration hour) {
  std::vector<std::string> due;
  for (Schedule& s : list) {
    // A slot exactly at now counts as due. A paused schedule keeps its old slot until Update plans
    // a new one.
    if (!s.enabled || s.next.after(now)) continue;
    due.push_back(s.id);
    // Planning from now instead of from the old slot is what drops the missed ones: a daily 06:00
    // schedule last due three days ago and looked at 09:00 goes straight to 06:00 tomorrow.
    s.next = NextAfter(s, now, hour);
  }
  return due;
}

std::string Describe(const Schedule& s) {
  switch (s.every) {
    case Every::hourly:
      // The hour is only a filler: clock(0, 15) is "00:15", and dropping three characters leaves
      // "15".
      return "Every hour at :" + clock(0, s.minute).substr(3);
    case Every::daily:
      return "Every day at " + clock(s.hour, s.minute);
    case Every::weekly:
      return "Every " + std::string(WeekdayName(s.weekday)) + " at " + clock(s.hour, s.minute);
  }
  return {};
}

void WriteJSON(base::JSONWriter& w, const Schedule& s) {
  w.field("id", s.id).field("every", everyWord(s.every));
  // Hourly schedules store only the minute, so their hour and weekday come back from ReadJSON as
  // the defaults.
  if (s.every == Every::hourly)
    w.field("minute", s.minute);
  else
    w.field("at", clock(s.hour, s.minute));
  if (s.every == Every::weekly) w.field("day", WeekdayName(s.weekday));
  w.key("servers").beginArray();
  for (const Server& x : s.servers) w.beginObject().field("server", x.server).field("username", x.username).endObject();
  w.endArray();
  w.field("folder", s.folder).field("xlsx", s.xlsx).key("csv").beginArray();
  for (const std::string& v : s.csv) w.string(v);
  w.endArray();
  w.field("scan", s.scan).field("pdf", s.pdf).field("keep", s.keep).field("enabled", s.enabled);
  // An unplanned slot is left out, not written as a zero time; it then reads back as zero, and
  // Start plans it.
  if (!s.next.isZero()) w.field("next", base::formatRFC3339(inLocalZone(s.next)));
  if (s.last) {
    w.key("last").beginObject().field("at", base::formatRFC3339(inLocalZone(s.last->at))).field("ok", s.last->ok);
    if (!s.last->message.empty()) w.field("message", s.last->message);
    w.key("files").beginArray();
    for (const std::string& f : s.last->files) w.string(f);
    w.endArray().endObject();
  }
}

// Fields that are absent keep the defaults of Schedule. The id, next and last are read too, which
// reloading from the store needs; Create and Update overwrite them with their own values.
base::Result<Schedule> ReadJSON(const rapidjson::Value& v, const std::vector<std::string>& knownViews) {
  if (!v.IsObject()) return base::fail("a schedule is an object");
  Schedule s;
  std::string every = "daily", at, day;
  base::Status st;
  // Keeps the first failure only. The later fields are still read, but the error reported is that
  // of the first bad field in the order below.
  auto check = [&](base::Status next) {
    if (st && !next) st = next;
  };
  check(text(v, "id", s.id));
  check(text(v, "every", every));
  check(integer(v, "minute", 0, 59, s.minute));
  check(text(v, "at", at));
  check(text(v, "day", day));
  check(text(v, "folder", s.folder));
  check(flag(v, "xlsx", s.xlsx));
  check(flag(v, "scan", s.scan));
  check(flag(v, "pdf", s.pdf));
  check(flag(v, "enabled", s.enabled));
  check(integer(v, "keep", 1, kMaxKeep, s.keep));
  check(time(v, "next", s.next));
  if (!st) return base::fail(st.error());

  if (every == "hourly")
    s.every = Every::hourly;
  else if (every == "daily")
    s.every = Every::daily;
  else if (every == "weekly")
    s.every = Every::weekly;
  else
    return base::fail("every must be hourly, daily or weekly");
  if (s.every != Every::hourly) {
    int h = -1, m = -1;
    char tail = 0;
    // The length test and the extra %c together refuse odd forms: "6:30" has four characters, and
    // "6:300" has five but fills tail, so sscanf returns 3. An absent "at" is empty and fails here
    // too, so daily and weekly schedules must give it.
    if (at.size() != 5 || std::sscanf(at.c_str(), "%2d:%2d%c", &h, &m, &tail) != 2 || h < 0 || h > 23 || m < 0 ||
        m > 59)
      return base::fail("at must be a time of day, hh:mm");
    s.hour = h;
    s.minute = m;
  }
  if (s.every == Every::weekly) {
    auto d = WeekdayNumber(day);
    if (!d) return base::fail("day must be a day of the week");
    s.weekday = *d;
  }

  if (const rapidjson::Value* list = member(v, "csv")) {
    if (!list->IsArray()) return base::fail("csv must be a list of view ids");
    for (const auto& id : list->GetArray()) {
      if (!id.IsString()) return base::fail("csv must be a list of view ids");
      std::string one(id.GetString(), id.GetStringLength());
      if (std::find(knownViews.begin(), knownViews.end(), one) == knownViews.end()) return base::fail("no view " + one);
      // Repeated ids are dropped and the first one keeps its place, so a view is listed once.
      if (std::find(s.csv.begin(), s.csv.end(), one) == s.csv.end()) s.csv.push_back(std::move(one));
    }
  }
  if (const rapidjson::Value* list = member(v, "servers")) {
    if (!list->IsArray() || list->Size() > 10) return base::fail("servers must be a list of servers");
    for (const auto& x : list->GetArray()) {
      Server one;
      // The username may be absent or empty, but the server may not. One bad entry refuses the
      // whole schedule.
      if (!x.IsObject() || !text(x, "server", one.server) || !text(x, "username", one.username) || one.server.empty())
        return base::fail("servers must be a list of servers");
      s.servers.push_back(std::move(one));
    }
  }
  // Read leniently: a malformed outcome is dropped and the schedule is still accepted. Without
  // "ok" the run counts as failed, and entries of files that are not texts are passed over.
  if (const rapidjson::Value* last = member(v, "last"); last && last->IsObject()) {
    Outcome o;
    bool ok = false;
    if (time(*last, "at", o.at) && flag(*last, "ok", ok) && text(*last, "message", o.message)) {
      o.ok = ok;
      if (const rapidjson::Value* files = member(*last, "files"); files && files->IsArray())
        for (const auto& f : files->GetArray())
          if (f.IsString()) o.files.emplace_back(f.GetString(), f.GetStringLength());
      s.last = std::move(o);
    }
  }
  return s;
}

}  // namespace pro::schedule

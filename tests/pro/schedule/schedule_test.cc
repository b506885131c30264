// Schedules: their slots in local time (clock changes included), the one
// run that many missed slots make, their JSON form and its checks, and the
// pruning of the files they write.
#include "pro/schedule/schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "pro/schedule/files.h"

namespace pro::schedule {
namespace {

// The tests read local times in Berlin, which has clock changes.
class Berlin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer from getenv may point into the environment that setenv is about to change, so
    // the text is copied first. An unset TZ is kept as nullopt, apart from an empty one, so that
    // TearDown can put back either state.
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  // The C library keeps the zone it last read. Without the second tzset, later tests in the same
  // process could still compute in Berlin time after TZ itself is restored.
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

// A local time in Berlin (winter +01:00, summer +02:00).
base::Time at(int y, int mo, int d, int h, int mi, int offsetHours) {
  // The caller names the offset, so the wanted instants do not rest on the zone rules under test.
  // For example, 03:30 at offset 2 is 01:30 UTC, whatever TZ says.
  return base::Time::fromCivil(y, mo, d, h, mi, 0, 0, offsetHours * 3600);
}

// Weekdays count from Sunday as 0, so 1 is Monday and 5 is Friday. Hourly schedules pass 0 for the
// hour, since their slot depends on the minute alone.
Schedule every(Every e, int hour, int minute, int weekday = 1) {
  Schedule s;
  s.id = "1";
  s.every = e;
  s.hour = hour;
  s.minute = minute;
  s.weekday = weekday;
  return s;
}

TEST_F(Berlin, NextSlotInLocalTime) {
  struct tc {
    const char* name;
    Schedule s;
    base::Time from, want;
  } cases[] = {
      {"hourly, later this hour", every(Every::hourly, 0, 15), at(2026, 1, 10, 10, 10, 1), at(2026, 1, 10, 10, 15, 1)},
      {"hourly, next hour", every(Every::hourly, 0, 15), at(2026, 1, 10, 10, 20, 1), at(2026, 1, 10, 11, 15, 1)},
      {"hourly, on the slot", every(Every::hourly, 0, 15), at(2026, 1, 10, 10, 15, 1), at(2026, 1, 10, 11, 15, 1)},
      {"daily, today", every(Every::daily, 6, 0), at(2026, 1, 10, 5, 59, 1), at(2026, 1, 10, 6, 0, 1)},
      {"daily, tomorrow", every(Every::daily, 6, 0), at(2026, 1, 10, 6, 0, 1), at(2026, 1, 11, 6, 0, 1)},
      {"daily, next month", every(Every::daily, 6, 0), at(2026, 1, 31, 23, 0, 1), at(2026, 2, 1, 6, 0, 1)},
      // 2026-01-12 is a Monday.
      {"weekly, this week", every(Every::weekly, 6, 0, 5), at(2026, 1, 12, 7, 0, 1), at(2026, 1, 16, 6, 0, 1)},
      {"weekly, next week", every(Every::weekly, 6, 0, 1), at(2026, 1, 12, 7, 0, 1), at(2026, 1, 19, 6, 0, 1)},
      {"weekly, Sunday", every(Every::weekly, 23, 30, 0), at(2026, 1, 12, 7, 0, 1), at(2026, 1, 18, 23, 30, 1)},
      // Clocks go forward at 02:00 on 29 March 2026 and back at 03:00 on 25 October.
      {"daily across spring", every(Every::daily, 6, 0), at(2026, 3, 28, 7, 0, 1), at(2026, 3, 29, 6, 0, 2)},
      {"daily across autumn", every(Every::daily, 6, 0), at(2026, 10, 24, 7, 0, 2), at(2026, 10, 25, 6, 0, 1)},
      {"a time the clock skips", every(Every::daily, 2, 30), at(2026, 3, 28, 7, 0, 1), at(2026, 3, 29, 3, 30, 2)},
      {"hourly across spring", every(Every::hourly, 0, 30), at(2026, 3, 29, 1, 40, 1), at(2026, 3, 29, 3, 30, 2)},
  };
  for (const tc& c : cases) {
    // The slot has to be strictly later than the given time: from 10:15 exactly, a schedule for
    // :15 answers 11:15. Otherwise a schedule that has just run would get the same slot again. On
    // 29 March 02:30 does not exist; read with the winter offset it is 01:30 UTC, which the clock
    // shows as 03:30 summer time, and that is the slot wanted.
    base::Time got = NextAfter(c.s, c.from);
    EXPECT_EQ(got, c.want) << c.name << ": " << base::formatRFC3339(got);
  }
  // A test's shorter hour: hourly schedules run that often from now on.
  base::Time t = at(2026, 1, 10, 10, 10, 1);
  // With an interval given, the schedule's minute plays no part: the answer is 10:10:02, not
  // 10:15.
  EXPECT_EQ(NextAfter(every(Every::hourly, 0, 15), t, std::chrono::seconds(2)), t.add(std::chrono::seconds(2)));
}

TEST_F(Berlin, MissedSlotsMakeOneRun) {
  // The third schedule differs from the first in its minute and is switched off below, so it shows
  // that a disabled schedule is passed over even when its slots go by.
  std::vector<Schedule> list{every(Every::hourly, 0, 0), every(Every::daily, 6, 0), every(Every::hourly, 0, 30)};
  list[1].id = "2";
  list[2].id = "3";
  list[2].enabled = false;
  base::Time start = at(2026, 1, 10, 9, 10, 1);
  // TakeDue compares the stored next with the time it is given, so next has to be filled in first.
  // From 09:10 the hourly schedule gets 10:00 and the daily one 06:00 on the 11th.
  for (Schedule& s : list) s.next = NextAfter(s, start);
  // At 09:10 both enabled schedules still have their slot ahead, so there is nothing to run.
  EXPECT_TRUE(TakeDue(list, start, std::chrono::hours(1)).empty());
  // The computer slept from 09:10 to 15:20 the next day: thirty hourly
  // slots and one daily one passed; each schedule runs once, and next at its
  // first slot after now.
  base::Time woke = at(2026, 1, 11, 15, 20, 1);
  // The ids come back in list order, one per schedule however many slots went by. TakeDue also
  // changes the list: it moves next on for what it returns, as the following checks show.
  EXPECT_EQ(TakeDue(list, woke), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(list[0].next, at(2026, 1, 11, 16, 0, 1));
  EXPECT_EQ(list[1].next, at(2026, 1, 12, 6, 0, 1));
  // Asking again at the same moment finds nothing, because next already lies ahead. A caller that
  // polls therefore does not start the same run twice.
  EXPECT_TRUE(TakeDue(list, woke).empty());
  // A slot equal to the current time is due, not just one in the past. This is the counterpart of
  // NextAfter being strict: the 16:00 slot is taken at 16:00, and the one after it is later.
  EXPECT_EQ(TakeDue(list, at(2026, 1, 11, 16, 0, 1)), std::vector<std::string>{"1"});
}

TEST(Describe, SaysWhen) {
  // The hourly text shows the minute alone, padded to two digits, so 5 becomes :05.
  EXPECT_EQ(Describe(every(Every::hourly, 0, 5)), "Every hour at :05");
  EXPECT_EQ(Describe(every(Every::daily, 6, 0)), "Every day at 06:00");
  EXPECT_EQ(Describe(every(Every::weekly, 18, 30, 5)), "Every Friday at 18:30");
}

// Reads a schedule from JSON text, with vms and hosts as the view ids that csv may name. The
// parsed document ends with this call, so the schedule returned must not point into it. Parse
// errors are not looked at here, so callers pass well-formed JSON.
base::Result<Schedule> read(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  return ReadJSON(doc, {"vms", "hosts"});
}

TEST(JSON, ChecksEveryField) {
  struct tc {
    const char* json;
    const char* want;  // the error, or empty
  } cases[] = {
      {R"({"every":"hourly","minute":5})", ""},
      {R"({"every":"daily","at":"06:00","csv":["vms","vms","hosts"]})", ""},
      {R"({"every":"weekly","at":"18:30","day":"friday"})", ""},
      {R"({"every":"sometimes"})", "every must be hourly, daily or weekly"},
      {R"({"every":"hourly","minute":60})", "minute must be a whole number from 0 to 59"},
      {R"({"every":"daily","at":"24:00"})", "at must be a time of day, hh:mm"},
      {R"({"every":"daily","at":"6:00"})", "at must be a time of day, hh:mm"},
      {R"({"every":"daily","at":"06:00x"})", "at must be a time of day, hh:mm"},
      {R"({"every":"weekly","at":"06:00","day":"Someday"})", "day must be a day of the week"},
      {R"({"every":"daily","at":"06:00","csv":["nope"]})", "no view nope"},
      {R"({"every":"daily","at":"06:00","csv":"vms"})", "csv must be a list of view ids"},
      {R"({"every":"daily","at":"06:00","keep":0})", "keep must be a whole number from 1 to 1000"},
      {R"({"every":"daily","at":"06:00","xlsx":"yes"})", "xlsx must be true or false"},
      {R"({"every":"daily","at":"06:00","folder":7})", "folder must be a text"},
      {R"([])", "a schedule is an object"},
  };
  for (const tc& c : cases) {
    auto got = read(c.json);
    // An empty want marks a row that must be accepted. In the other branch the word "accepted"
    // stands in for the error message, so a row that wrongly passes prints a plain mismatch
    // instead of asking a good result for its error.
    if (*c.want)
      EXPECT_EQ(got ? std::string("accepted") : got.error().message(), c.want) << c.json;
    else
      EXPECT_TRUE(got) << c.json << ": " << got.error().message();
  }
  // A view named twice is kept once, at its first place: vms, vms, hosts becomes vms, hosts. The
  // table above shows just that such a list is accepted.
  EXPECT_EQ(read(R"({"every":"daily","at":"06:00","csv":["vms","vms","hosts"]})")->csv,
            (std::vector<std::string>{"vms", "hosts"}));
}

TEST(JSON, ReadsBackWhatItWrites) {
  Schedule s = every(Every::weekly, 18, 30, 5);
  // One server has a port and one has none, so the text of the address has to survive both ways.
  s.servers = {{"vc1.example", "reader"}, {"vc2.example:8443", "reader"}};
  s.folder = "/srv/scans";
  s.xlsx = s.pdf = true;
  s.csv = {"vms"};
  s.keep = 3;
  s.enabled = false;
  s.next = base::Time::fromUnix(1800000000);
  // A failed outcome with a message carrying slashes and a colon. The 500 given beside the seconds
  // has to survive too, since the time is later compared whole.
  s.last = Outcome{base::Time::fromUnix(1799990000, 500), false, "write /srv/scans/x: No space left on device", {}};
  std::string out;
  base::JSONWriter w(out);
  // WriteJSON writes members into an object that the caller has opened and closes afterwards, so
  // the caller can add members of its own beside them.
  w.beginObject();
  WriteJSON(w, s);
  w.endObject();
  // None of the values set above contains this word, so finding it would mean that a field of that
  // name had been written.
  EXPECT_EQ(out.find("password"), std::string::npos);
  // What was written goes through the same checks as typed input. The csv entry must therefore be
  // one of the ids that read allows, or the text would be refused.
  auto back = read(out);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->every, s.every);
  EXPECT_EQ(std::tie(back->hour, back->minute, back->weekday), std::make_tuple(18, 30, 5));
  EXPECT_EQ(back->servers.size(), 2u);
  EXPECT_EQ(back->servers[1].server, "vc2.example:8443");
  EXPECT_EQ(std::tie(back->folder, back->keep, back->enabled, back->pdf), std::make_tuple(s.folder, 3, false, true));
  EXPECT_EQ(back->next, s.next);
  ASSERT_TRUE(back->last);
  EXPECT_EQ(back->last->at, s.last->at);
  EXPECT_EQ(back->last->message, s.last->message);
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picked over the X's, so this must be a writable array and not a
    // pointer to a literal. The folder name is taken from it after the call.
    char tmpl[] = "/tmp/gf-prune-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the next step looks at the folder.
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  bool has(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }
  std::string dir_;
};

TEST_F(Folder, PruneKeepsTheNewestOfOneKind) {
  for (const char* n :
       {"glimmerfold-vc1-all-20260101-0600.xlsx", "glimmerfold-vc1-all-20260102-0600.xlsx",
        "glimmerfold-vc1-all-20260103-0600.xlsx", "glimmerfold-vc1-vms-20260101-0600.csv",
        "glimmerfold-vc1-vms-partial-20260102-0600.csv", "glimmerfold-vc1-vms-20260103-0600.csv",
        "glimmerfold-vc1-vmk-20260101-0600.csv", "glimmerfold-vc2-all-20260101-0600.xlsx",
        "glimmerfold-report-vc1-20260101-0600.pdf", "glimmerfold-report-vc1-20260103-0600.pdf",
        "glimmerfold-vc1-all-2026010-0600.xlsx", "notes-20260101-0600.xlsx", "glimmerfold-vc1-all-20260101-0600.xlsx~"})
    touch(n);
  // A folder whose name fits the pattern and is older than the files beside it. If Prune counted
  // folders, this one would be the first to go.
  std::filesystem::create_directory(dir_ + "/glimmerfold-vc1-all-20250101-0600.xlsx");
  // Three workbooks of this kind exist, for 1, 2 and 3 January. Keeping two removes the first, and
  // Prune returns the full path of what it removed. The age comes from the date in the name: the
  // files here were made moments apart and not in date order.
  auto gone = Prune(dir_, "glimmerfold-vc1-all-20260103-0600.xlsx", 2);
  EXPECT_EQ(gone, std::vector<std::string>{dir_ + "/glimmerfold-vc1-all-20260101-0600.xlsx"});
  // A view's CSV with and without "-partial" is one kind.
  Prune(dir_, "glimmerfold-vc1-vms-20260103-0600.csv", 1);
  // With one to keep, the file of 3 January stays and the two older ones go. Were "-partial" a
  // kind of its own, its single file would have been kept.
  EXPECT_FALSE(has("glimmerfold-vc1-vms-partial-20260102-0600.csv"));
  EXPECT_FALSE(has("glimmerfold-vc1-vms-20260101-0600.csv"));
  EXPECT_TRUE(has("glimmerfold-vc1-vms-20260103-0600.csv"));
  Prune(dir_, "glimmerfold-report-vc1-20260103-0600.pdf", 1);
  EXPECT_FALSE(has("glimmerfold-report-vc1-20260101-0600.pdf"));
  // Other kinds, other servers, names the program does not write and folders stay.
  for (const char* n : {"glimmerfold-vc1-vmk-20260101-0600.csv", "glimmerfold-vc2-all-20260101-0600.xlsx",
                        "glimmerfold-vc1-all-2026010-0600.xlsx", "notes-20260101-0600.xlsx",
                        "glimmerfold-vc1-all-20260101-0600.xlsx~", "glimmerfold-vc1-all-20250101-0600.xlsx"})
    EXPECT_TRUE(has(n)) << n;
  // A name outside the program's own pattern belongs to no kind, so nothing is removed on its
  // account, even with a file of exactly that name in the folder.
  EXPECT_TRUE(Prune(dir_, "notes-20260101-0600.xlsx", 1).empty());
}

}  // namespace
}  // namespace pro::schedule

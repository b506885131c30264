// The log lines as the journal keeps them: level first, and for the
// journal itself a syslog priority in place of the time.
#include "pro/team/journal.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace team {
namespace {

TEST(Journal, LevelFirst) {
  struct Case {
    const char* line;
    bool journal;
    const char* want;
  } cases[] = {
      {"time=2026-01-02T15:04:05.000Z level=INFO msg=\"signed in\" user=alice", false,
       "level=INFO time=2026-01-02T15:04:05.000Z msg=\"signed in\" user=alice"},
      {"time=2026-01-02T15:04:05.000Z level=INFO msg=\"signed in\" user=alice", true,
       "<6>level=INFO msg=\"signed in\" user=alice"},
      {"time=2026-01-02T15:04:05.000Z level=WARN msg=\"sign-in failed\"", true, "<4>level=WARN msg=\"sign-in failed\""},
      {"time=2026-01-02T15:04:05.000Z level=ERROR msg=x", true, "<3>level=ERROR msg=x"},
      {"time=2026-01-02T15:04:05.000Z level=DEBUG msg=x", true, "<7>level=DEBUG msg=x"},
      {"Usage: glimmerfold-pro [command] [flags]", true, "Usage: glimmerfold-pro [command] [flags]"},
      {"time=but no level", false, "time=but no level"},
  };
  for (const Case& c : cases) EXPECT_EQ(journalLine(c.line, c.journal), c.want) << c.line;
}

TEST(Journal, StreamRewritesWholeLinesHoweverTheyArrive) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* sink = ::open_memstream(&text, &size);
  std::FILE* log = journalStream(sink, true);
  ASSERT_NE(log, nullptr);
  std::fputs("time=T level=INFO msg=a\ntime=T level=WA", log);
  std::fputs("RN msg=b\nplain", log);
  std::fclose(log);  // the unended last line goes out too
  std::fclose(sink);
  EXPECT_EQ(std::string(text, size), "<6>level=INFO msg=a\n<4>level=WARN msg=b\nplain");
  std::free(text);
}

}  // namespace
}  // namespace team

// The team server's log on the standard error stream in the form a system
// journal keeps: one line per event, the level first. Under systemd's
// journal (JOURNAL_STREAM names the stream) each line also starts with its
// syslog priority ("<6>" for info), which the journal takes for the
// entry's priority, and leaves out the time, which the journal records.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace team {

// One line of the program's text log ("time=T level=L msg=..."), rewritten:
// "level=L time=T msg=..." on a terminal or in a file, "<P>level=L msg=..."
// for the journal. Other lines are left as they are.
std::string journalLine(std::string_view line, bool journal);

// Whether stream writes to the systemd journal.
bool writesToJournal(std::FILE* stream);

// A stream that rewrites each whole line written to it with journalLine and
// passes it on to out (which it does not close), or nullptr when none can
// be made. Close it with fclose.
std::FILE* journalStream(std::FILE* out, bool journal);

}  // namespace team

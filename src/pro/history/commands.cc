// The commands of the history and of comparing scans:
//   compare FROM TO [--json]       two scan files (plain JSON or the history's .zst)
//   history list [--json]          the kept scans, newest first
//   history delete ID              removes one kept scan
//   history prune                  applies the retention setting now
// Exit codes: 0 done, 1 a failure (the reason on stderr), 2 bad usage or
// input.
#include <cstdio>

#include "inventory/scanfile.h"
#include "pro/compare/compare.h"
#include "pro/history/json.h"
#include "pro/history/service.h"
#include "pro/history/zscan.h"
#include "report/cells.h"

namespace history {

namespace {

constexpr const char* kCompareUsage =
    "Usage: glimmerfold-pro compare FROM TO [--json]\n\n"
    "Compares two scan files (saved scans, or kept scans of the history: .json or .json.zst),\n"
    "FROM the older and TO the newer, and prints what was added, removed and changed.\n\n"
    "  --json   print the comparison as one JSON object\n";

constexpr const char* kHistoryUsage =
    "Usage: glimmerfold-pro history COMMAND\n\n"
    "The scans Glimmerfold Pro has kept:\n"
    "  list [--json]   list them, newest first\n"
    "  delete ID       remove one\n"
    "  prune           apply the retention setting now\n";

// The flag counts wherever it stands and is looked for before other arguments are judged, so
// "compare a.json --bad --help" prints the usage on stdout and ends with 0, not with the
// unknown-flag error.
bool helpAsked(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "-h" || a == "-help" || a == "--help") return true;
  return false;
}

void print(std::FILE* f, const std::string& text) {
  // Written by length and not as a format string, so a percent sign in a server name or an error
  // message comes out as it is.
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Bad usage and an unreadable scan file both end with 2; 1 is kept for JSON output that could not
// be written. The "return print(...), 2" form uses the comma operator: it prints first, then
// returns the 2.
int runCompare(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (helpAsked(args)) {
    print(out, kCompareUsage);
    return 0;
  }
  bool json = false;
  // Flags may stand before, between or after the two names. A lone "-" is taken as a file name,
  // since the flag test asks for more than one character.
  std::vector<std::string> files;
  for (const auto& a : args) {
    if (a == "--json" || a == "-json")
      json = true;
    else if (a.starts_with("-") && a.size() > 1)
      return print(err, "glimmerfold-pro compare: unknown flag " + a + "\n\n" + kCompareUsage), 2;
    else
      files.push_back(a);
  }
  if (files.size() != 2) return print(err, std::string(kCompareUsage)), 2;
  // FROM is read before TO, so when both files are bad the message names the first.
  auto from = ReadScanFile(files[0]);
  if (!from) return print(err, "glimmerfold-pro compare: " + from.error().message() + "\n"), 2;
  auto to = ReadScanFile(files[1]);
  if (!to) return print(err, "glimmerfold-pro compare: " + to.error().message() + "\n"), 2;
  // The order on the command line decides the direction; no dates are looked at here, unlike the
  // web routes, which put the older scan first. Swapping the two names turns what was added into
  // what was removed.
  compare::Comparison c = compare::Compare(*from, *to);
  if (!json) {
    print(out, compare::SummaryText(c));
    return 0;
  }
  base::FileWriter fw(out);
  // The JSON goes out in chunks through the file writer, so a large comparison need not be held as
  // one string.
  base::JSONWriter w([&fw](std::string_view chunk) { return fw.write(chunk); });
  compare::WriteJSON(w, c);
  w.text("\n");
  // The flush hands on what the JSON writer still buffers and is where a failed write shows up. It
  // has to come before the fflush below, which empties the C stream's own buffer.
  if (auto st = w.flush(); !st) return print(err, "glimmerfold-pro compare: " + st.error().message() + "\n"), 1;
  std::fflush(out);
  return 0;
}

std::string listText(const std::vector<Entry>& rows) {
  if (rows.empty()) return "No scans are kept yet.\n";
  std::string out;
  char line[512];
  // The widths here must match those of the row format below, or the headings no longer stand over
  // their columns.
  std::snprintf(line, sizeof line, "%6s  %-20s  %-30s %8s %6s %8s %10s\n", "ID", "TAKEN AT", "SERVER", "VMS", "HOSTS",
                "FINDINGS", "SIZE");
  out += line;
  for (const Entry& e : rows) {
    // The counts are cast to long long because %lld demands exactly that type, whatever int64_t is
    // on the platform. A damaged scan keeps its place in the list and gets its reason at the end
    // of the row; other rows end after the size.
    std::snprintf(line, sizeof line, "%6lld  %-20s  %-30s %8lld %6lld %8lld %10s%s%s\n", static_cast<long long>(e.id),
                  base::formatRFC3339(e.takenAt.utc()).c_str(), e.server.c_str(), static_cast<long long>(e.figures.vms),
                  static_cast<long long>(e.figures.hosts), static_cast<long long>(e.figures.findings()),
                  report::fmtBytes(e.fileBytes).c_str(), e.damaged.empty() ? "" : "  damaged: ", e.damaged.c_str());
    out += line;
  }
  return out;
}

int runHistory(Service& svc, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // No command at all is bad usage, so the text goes to stderr with 2; asking for help is a
  // success, on stdout with 0. Past this point args[0] exists.
  if (args.empty() || helpAsked(args)) {
    print(args.empty() ? err : out, kHistoryUsage);
    return args.empty() ? 2 : 0;
  }
  auto fail = [&](const std::string& msg) {
    print(err, "glimmerfold-pro history: " + msg + "\n");
    return 1;
  };
  const std::string& sub = args[0];
  if (sub == "list") {
    bool json = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "--json" && args[i] != "-json") return print(err, std::string(kHistoryUsage)), 2;
      json = true;
    }
    // The store is asked for after the arguments have been checked, so a mistyped command line
    // fails before the history is touched.
    auto s = svc.store();
    if (!s) return fail(s.error().message());
    auto rows = (*s)->List();
    if (!rows) return fail(rows.error().message());
    if (!json) {
      print(out, listText(*rows));
      return 0;
    }
    std::string text;
    base::JSONWriter w(text);
    WriteEntries(w, *rows);
    print(out, text + "\n");
    return 0;
  }
  if (sub == "delete") {
    int64_t id = 0;
    if (args.size() != 2 || std::sscanf(args[1].c_str(), "%lld", reinterpret_cast<long long*>(&id)) != 1 || id <= 0)
      return print(err, std::string(kHistoryUsage)), 2;
    auto s = svc.store();
    if (!s) return fail(s.error().message());
    auto done = (*s)->Delete(id);
    if (!done) return fail(done.error().message());
    // Delete has three outcomes: an error, false when no row has the id, and true. The second is
    // reported as a failure too, so a script can tell that nothing was removed.
    if (!*done) return fail("no kept scan has the id " + args[1]);
    print(out, "Deleted kept scan " + args[1] + ".\n");
    return 0;
  }
  if (sub == "prune") {
    if (args.size() != 1) return print(err, std::string(kHistoryUsage)), 2;
    auto s = svc.store();
    if (!s) return fail(s.error().message());
    // Prune hands back the scans it removed, of which the count is printed; nothing to prune is a
    // success and prints a count of 0.
    auto pruned = (*s)->Prune();
    if (!pruned) return fail(pruned.error().message());
    print(out, "Pruned " + report::plural(static_cast<int64_t>(pruned->size()), "scan", "scans") + ".\n");
    return 0;
  }
  print(err, "glimmerfold-pro history: unknown command " + sub + "\n\n" + kHistoryUsage);
  return 2;
}

}  // namespace

// The history command keeps a reference to svc, which must therefore outlive the returned
// commands. Its store is asked for when the command runs, not when it is listed here, while
// compare works on two files and needs no service.
std::vector<edition::Command> Commands(Service& svc) {
  return {
      {"compare", "compare two scan files: what was added, removed and changed",
       [](const base::Context&, edition::Tools&, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
         return runCompare(args, out, err);
       }},
      {"history", "list or prune the kept scans",
       [&svc](const base::Context&, edition::Tools&, const std::vector<std::string>& args, std::FILE* out,
              std::FILE* err) { return runHistory(svc, args, out, err); }},
  };
}

}  // namespace history

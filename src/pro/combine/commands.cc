/*
 * Runs the scan and export commands from a terminal. A scan checks its flags, gathers passwords
 * and fingerprints, then gives each server a thread that opens, scans and signs out, and writes
 * one file only when every server succeeded. An export opens a saved scan and writes the workbook,
 * CSV files or scan file from inside the callback that is shown the report. Both return 0 on
 * success or help, 1 when the work failed and 2 for bad arguments, which for an export include a
 * scan file that cannot be opened.
 */
#include "pro/combine/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <thread>

#include "base/strings.h"
#include "inventory/scanfile.h"
#include "pro/combine/merge.h"
#include "pro/combine/outputs.h"
#include "pro/combine/progress.h"
#include "server/service.h"
#include "store/pins.h"
#include "vsphere/open.h"
#include "vsphere/trust.h"

namespace pro::combine {

namespace {

constexpr size_t kMaxPasswordBytes = 4096;

void say(std::FILE* f, const std::string& line) {
  std::fprintf(f, "%s\n", line.c_str());
  std::fflush(f);
}

// One argument as a flag: "--name value", "--name=value", one dash too.
// Leaves i at the flag's last argument.
struct Flag {
  std::string name;
  // Absent when the flag came last with nothing after it; "--out=" gives an empty string instead,
  // so callers have to tell the two apart.
  std::optional<std::string> value;
};
std::optional<Flag> flagAt(const std::vector<std::string>& args, size_t& i, bool takesValue) {
  std::string_view a = args[i];
  // A lone "-" counts as a plain argument, as does anything without a leading dash; i is then left
  // where it was.
  if (!a.starts_with("-") || a == "-") return std::nullopt;
  a.remove_prefix(a.starts_with("--") ? 2 : 1);
  Flag f;
  // Only the first "=" splits, so "--out=a=b" gives the name "out" and the value "a=b". The next
  // argument is not consumed in this form, even when takesValue is true.
  if (size_t eq = a.find('='); eq != std::string_view::npos) {
    f.name = std::string(a.substr(0, eq));
    f.value = std::string(a.substr(eq + 1));
  } else {
    f.name = std::string(a);
    // The next argument is taken whatever it looks like, and i moves onto it so that the caller's
    // loop does not read it again.
    if (takesValue && i + 1 < args.size()) f.value = args[++i];
  }
  return f;
}

// ---- scan -------------------------------------------------------------------

struct Target {
  std::string server;
  std::string username;
  std::string passwordFile;
  std::string fingerprint;
};

constexpr const char* kScanUsage =
    "Usage: %s scan --server S --username U [--password-file F] [--fingerprint SHA256]\n"
    "       [--server S2 --username U2 ...] [--files] --out FILE\n";

const char* kScanHelp =
    "Scans one vCenter or ESXi host, or several side by side into one merged scan file.\n\n"
    "Flags (those after a --server belong to that server; --password-file and --fingerprint\n"
    "before the first --server apply to every server):\n"
    "  --server S           a server to scan (host or host:port); repeat for several\n"
    "  --username U         the account that scans the server before it\n"
    "  --password-file F    read the password from the first line of F (else GLIMMERFOLD_PASSWORD)\n"
    "  --fingerprint SHA256 trust the server's certificate by its fingerprint (else an earlier pin)\n"
    "  --files              also list the files on every datastore\n"
    "  --out FILE           write the scan file here\n";

// The first line of a password file.
base::Result<std::string> readPassword(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("read password file " + path + ": " + std::strerror(errno));
  // One byte more than the limit is read so that a longer line can be noticed. A password of 4096
  // bytes followed by CR LF still passes: the 4097 bytes read end in the CR, which is dropped
  // below.
  std::string line(kMaxPasswordBytes + 1, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<size_t>(in.gcount()));
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxPasswordBytes) return base::fail("password file " + path + " is too long");
  return line;
}

// The password of GLIMMERFOLD_PASSWORD, which is then wiped out of the
// process's environment block too, so that it no longer shows where another
// program of the same user could read it (/proc/PID/environ, ps e).
std::optional<std::string> takePasswordVariable() {
  char* v = std::getenv(kPasswordVariable);
  if (!v) return std::nullopt;
  // The copy has to come before the wipe, because v points into the environment itself. A variable
  // that is set but empty still gives a value, not nullopt.
  std::string out(v);
  std::memset(v, 0, out.size());
  ::unsetenv(kPasswordVariable);
  return out;
}

// True only when parsing gives back exactly the same text, so a fingerprint that parses but is
// spelled differently is refused. The pin store is given this as its check.
bool canonicalFingerprint(std::string_view fp) {
  auto parsed = vsphere::ParseFingerprint(fp);
  return parsed && *parsed == fp;
}

// Why a server could not be scanned, in one line.
std::string failure(const std::string& server, const base::Error& err) {
  // An untrusted certificate gets its own message because the user can act on it: the text carries
  // the fingerprint to compare and pass back.
  if (const auto* u = base::as<vsphere::UntrustedCertError>(err)) {
    std::string why = u->changed ? "the certificate of " + u->host + " does not match the one trusted before"
                                 : "the certificate of " + u->host + " is not trusted by this computer";
    return server + ": " + why + " (SHA-256 " + u->fingerprint +
           "); check that fingerprint and pass it with --fingerprint to trust it";
  }
  return server + ": " + server::friendlyError(err);
}

// One line of every server's progress, rewritten in place on a terminal.
class Meter {
 public:
  // The targets, progress and phases are kept by reference and read from the drawing thread, so
  // they must outlive the meter and the vectors must not be resized meanwhile.
  Meter(std::FILE* err, const std::vector<Target>& targets, const std::vector<std::shared_ptr<Progress>>& progress,
        const std::vector<std::atomic<int>>& phase)
      : err_(err), targets_(targets), progress_(progress), phase_(phase) {
    thread_ = std::thread([this] {
      // The wait doubles as the timer: it times out every half second to draw, and ends as soon as
      // done_ is set. Nothing is drawn in the first half second.
      std::unique_lock lk(mu_);
      while (!cv_.wait_for(lk, std::chrono::milliseconds(500), [this] { return done_; })) draw();
    });
  }
  ~Meter() {
    {
      // Setting done_ under the lock keeps the thread from missing the wake-up between testing
      // done_ and going to sleep.
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // Drawn once more after the join, so that two threads never draw at once and the line left on
    // the terminal shows the final phases.
    draw();
    std::fputs("\n", err_);
    std::fflush(err_);
  }

 private:
  void draw() {
    std::string line = "\r";
    for (size_t i = 0; i < targets_.size(); ++i) {
      if (i) line += " · ";
      Progress::Reading p = progress_[i]->read();
      line += targets_[i].server + " ";
      // The phases are set by the workers in runScan: 0 before a slot is free, 1 while scanning, 2
      // while listing files, 3 on success and 4 on failure.
      switch (phase_[i].load()) {
        case 0:
          line += "waiting";
          break;
        case 1:
          line += std::to_string(p.steps) + "/" + std::to_string(kScanSteps);
          break;
        case 2:
          line += "files " + std::to_string(p.listed) + "/" + std::to_string(p.toList);
          break;
        case 3:
          line += "done";
          break;
        default:
          line += "failed";
          break;
      }
    }
    // Erases what is left of a longer earlier line, as when "files 10/12" becomes "done".
    line += "\x1b[K";
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }

  std::FILE* err_;
  const std::vector<Target>& targets_;
  const std::vector<std::shared_ptr<Progress>>& progress_;
  const std::vector<std::atomic<int>>& phase_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

int runScan(const CommandSetup& setup, const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err) {
  const std::string prefix = setup.program + " scan: ";
  auto usage = [&](const std::string& why) {
    say(err, prefix + why);
    std::fprintf(err, kScanUsage, setup.program.c_str());
    return 2;
  };
  std::vector<Target> targets;
  // Holds the flags given before the first --server. Each new target copies its password file and
  // fingerprint, so it cannot change once a target exists.
  Target all;
  bool files = false;
  std::string outPath;
  for (size_t i = 0; i < args.size(); ++i) {
    // Flags without a value must be known before flagAt() runs, or "--files --out x" would take
    // "--out" as the value of --files.
    bool valued =
        args[i] != "--files" && args[i] != "-files" && args[i] != "-h" && args[i] != "--help" && args[i] != "-help";
    auto f = flagAt(args, i, valued);
    if (!f) return usage("unexpected argument " + args[i]);
    if (f->name == "h" || f->name == "help") {
      std::fprintf(out, kScanUsage, setup.program.c_str());
      std::fprintf(out, "\n%s", kScanHelp);
      return 0;
    }
    if (f->name == "files") {
      files = true;
      continue;
    }
    // Tested before the check for a missing value, so that "--password" alone gets this
    // explanation too. The value given is not repeated in the message.
    if (f->name == "password")
      return usage("a password is never taken from the command line: use --password-file or GLIMMERFOLD_PASSWORD");
    if (!f->value) return usage("flag needs a value: --" + f->name);
    Target& current = targets.empty() ? all : targets.back();
    if (f->name == "server") {
      // With "--password-file p --server a --server b --password-file q", a keeps p from the
      // defaults while b starts with p and then gets q.
      targets.push_back(Target{*f->value, "", all.passwordFile, all.fingerprint});
    } else if (f->name == "username") {
      if (targets.empty()) return usage("--username belongs after the --server it signs in to");
      current.username = *f->value;
    } else if (f->name == "password-file") {
      current.passwordFile = *f->value;
    } else if (f->name == "fingerprint") {
      current.fingerprint = *f->value;
    } else if (f->name == "out") {
      outPath = *f->value;
    } else {
      return usage("unknown flag --" + f->name);
    }
  }
  if (targets.empty()) return usage("name a server with --server");
  if (targets.size() > static_cast<size_t>(inventory::kMaxSources))
    return usage("at most " + std::to_string(inventory::kMaxSources) + " servers go into one scan file");
  if (outPath.empty()) return usage("name the scan file to write with --out");
  std::set<std::string> keys;
  for (const Target& t : targets) {
    // Servers are compared by key, not as typed, so two spellings with the same key count as one
    // server named twice.
    auto key = server::serverKey(t.server);
    if (!key) return usage(t.server + ": server must be a host name or IP address, optionally with :port");
    if (!keys.insert(*key).second) return usage(t.server + " is named twice");
    if (base::trimSpace(t.username).empty()) return usage(t.server + ": name its account with --username");
    if (auto fp = vsphere::ParseFingerprint(t.fingerprint); !fp) return usage(t.server + ": " + fp.error().message());
  }

  // Passwords and pins, before anything is connected.
  std::vector<std::string> passwords(targets.size());
  // Taken even when every server has a password file, so the variable is gone from the environment
  // before any connection is made.
  const std::optional<std::string> env = takePasswordVariable();
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].passwordFile.empty()) {
      auto pw = readPassword(targets[i].passwordFile);
      if (!pw) return usage(pw.error().message());
      passwords[i] = std::move(*pw);
    } else if (env) {
      passwords[i] = *env;
    } else {
      return usage(targets[i].server + ": give its password with --password-file or GLIMMERFOLD_PASSWORD");
    }
  }
  auto pinsPath = store::PinStore::DefaultPath();
  store::PinStore pins(pinsPath ? *pinsPath : std::string(), canonicalFingerprint);
  // A fingerprint from the command line wins over an earlier pin. The key can be dereferenced
  // without a test because the loop above has already refused servers that have none.
  for (Target& t : targets)
    if (base::trimSpace(t.fingerprint).empty()) t.fingerprint = pins.Get(*server::serverKey(t.server)).fingerprint;

  // Side by side, a few at a time.
  const size_t n = targets.size();
  std::vector<std::shared_ptr<Progress>> progress(n);
  for (auto& p : progress) p = std::make_shared<Progress>();
  // Atomic because the workers write the phases while the meter reads them. The elements start at
  // 0, which is the waiting phase.
  std::vector<std::atomic<int>> phase(n);
  // Each worker writes only its own element and the results are read after the join, so they need
  // no lock.
  std::vector<base::Result<InventoryPtr>> results(n, base::fail("not scanned"));
  // At least one slot is needed, or every worker would wait forever: a setting of 0 becomes 1, and
  // 40 becomes 16, the most this semaphore type is declared to hold.
  std::counting_semaphore<16> slots(std::clamp(setup.parallel, 1, 16));
  // Warnings (parts not collected) are in the scan file; a terminal also
  // sees them as they happen.
  base::Logger log;
  bool terminal = ::isatty(::fileno(err)) == 1;
  if (terminal) log = base::Logger(std::make_shared<base::TextHandler>(err, base::level::Warn));
  {
    // The meter lives in this block so that it is destroyed after the workers are joined and its
    // last line shows how each server ended.
    std::optional<Meter> meter;
    if (terminal) meter.emplace(err, targets, progress, phase);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < n; ++i) {
      // Every server has its thread from the start, but waits for a slot before connecting. The
      // index is captured by value because the loop goes on changing it.
      workers.emplace_back([&, i] {
        slots.acquire();
        phase[i] = 1;
        const Target& t = targets[i];
        auto s =
            vsphere::Open(ctx, Progress::logger(progress[i], log), t.server, t.username, passwords[i], t.fingerprint);
        base::Result<InventoryPtr> got = base::fail("not scanned");
        if (!s) {
          got = base::fail(s.error());
        } else {
          auto scanned = (*s)->Scan(ctx);
          if (!scanned) {
            got = base::fail(scanned.error());
          } else {
            got = scanned->inventory;
            if (files && scanned->completeFiles) {
              phase[i] = 2;
              // Without the background scan's own time limit: a command
              // runs as long as its caller lets it.
              InventoryPtr full = scanned->completeFiles(ctx, scanned->inventory);
              // A null result keeps the inventory scanned without the files, so a listing that
              // yields nothing does not fail the server.
              if (full) got = full;
            }
          }
        }
        // Signed out at once: the others' scans need not wait for it.
        if (s) {
          // Detached from the caller's cancellation so that an interrupted scan still signs out,
          // and limited to ten seconds so that a server that does not answer cannot hold the slot
          // for long.
          auto [lctx, cancel] = base::withTimeout(base::withoutCancel(ctx), std::chrono::seconds(10));
          (void)(*s)->Logout(lctx);
          cancel();
        }
        slots.release();
        // Stored before the phase is set, since the next line reads the result to choose between
        // done and failed.
        results[i] = std::move(got);
        phase[i] = results[i] ? 3 : 4;
      });
    }
    for (std::thread& w : workers) w.join();
  }
  passwords.assign(n, std::string());

  std::string failed;
  // Every failure is gathered before giving up, so one run names all the servers that need
  // attention. A single failure means that no file is written, even if the others were scanned.
  for (size_t i = 0; i < n; ++i) {
    if (results[i]) continue;
    if (!failed.empty()) failed += "; ";
    failed += failure(targets[i].server, results[i].error());
  }
  if (!failed.empty()) {
    say(err, prefix + failed);
    return 1;
  }
  InventoryPtr scan;
  // A single scan is saved as it came; only two or more are merged, with the parts in the order of
  // their --server flags.
  if (n == 1) {
    scan = *results[0];
  } else {
    std::vector<Part> parts;
    for (auto& r : results) parts.push_back(Part{*r});
    scan = std::make_shared<const inventory::Inventory>(Merge(parts, setup.threads));
  }
  if (auto st = SaveScan(outPath, *scan); !st) {
    say(err, prefix + st.error().message());
    return 1;
  }
  return 0;
}

// ---- export -----------------------------------------------------------------

constexpr const char* kExportUsage = "Usage: %s export SCAN (--xlsx FILE | --csv DIR [--views id,...] | --json FILE)\n";

const char* kExportHelp =
    "Writes the Excel workbook, the CSV files of views or the scan file of a scan file, byte for\n"
    "byte as Glimmerfold's Export menu saves them for that scan opened in the browser.\n\n"
    "Flags:\n"
    "  --xlsx FILE       the workbook of every view\n"
    "  --csv DIR         one CSV file per view into DIR, named as the downloads are\n"
    "  --views id,...    only these views (default: every view whose data was collected)\n"
    "  --json FILE       the scan file\n";

int runExport(const CommandSetup& setup, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const std::string prefix = setup.program + " export: ";
  auto usage = [&](const std::string& why) {
    say(err, prefix + why);
    std::fprintf(err, kExportUsage, setup.program.c_str());
    return 2;
  };
  std::string scanPath, xlsx, csv, json, views;
  bool viewsGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Every flag but help takes a value here, so only help must be kept from consuming the
    // argument after it.
    bool help = args[i] == "-h" || args[i] == "--help" || args[i] == "-help";
    auto f = flagAt(args, i, !help);
    if (!f) {
      if (!scanPath.empty()) return usage("name one scan file");
      // The one argument that is not a flag is the scan file, and it may stand before, between or
      // after the flags.
      scanPath = args[i];
      continue;
    }
    if (f->name == "h" || f->name == "help") {
      std::fprintf(out, kExportUsage, setup.program.c_str());
      std::fprintf(out, "\n%s", kExportHelp);
      return 0;
    }
    if (!f->value || f->value->empty()) return usage("flag needs a value: --" + f->name);
    if (f->name == "xlsx")
      xlsx = *f->value;
    else if (f->name == "csv")
      csv = *f->value;
    else if (f->name == "json")
      json = *f->value;
    else if (f->name == "views")
      views = *f->value, viewsGiven = true;
    else
      return usage("unknown flag --" + f->name);
  }
  if (scanPath.empty()) return usage("name the scan file");
  if (xlsx.empty() && csv.empty() && json.empty()) return usage("say what to write: --xlsx, --csv or --json");
  if (viewsGiven && csv.empty()) return usage("--views chooses the views of --csv");
  if (!csv.empty()) {
    struct stat st {};
    // The folder must already exist. This is checked before the scan is opened, so a mistyped path
    // fails early.
    if (::stat(csv.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return usage(csv + " is not a folder");
  }
  std::vector<std::string> chosen;
  // Blanks around ids and empty items are dropped: "a, b,,c" gives a, b and c. A list of commas
  // alone leaves nothing chosen, which exports the same views as leaving out --views.
  for (std::string_view v : base::split(views, ',')) {
    v = base::trimSpace(v);
    if (!v.empty()) chosen.emplace_back(v);
  }

  // Tells how far the callback got when an error comes back: 0 if it had not begun, 2 for an
  // unknown view, 1 while writing files.
  int code = 0;
  auto opened =
      OpenScanFile(scanPath, setup.ext, [&](const Shown& shown, exports::DeflatePool* deflaters) -> base::Status {
        std::vector<const report::View*> picked;
        // All ids are looked up before anything is written, so one unknown id leaves no files
        // behind. A view named here is exported even if its data was not collected.
        for (const std::string& id : chosen) {
          const report::View* v = shown.rep->View(id);
          if (!v) {
            code = 2;
            return base::fail("no view " + id + " in this report");
          }
          picked.push_back(v);
        }
        if (!csv.empty() && chosen.empty())
          for (const report::View& v : shown.rep->views())
            if (v.collected) picked.push_back(&v);
        // Set ahead of the writes so that any early return below reports a failed write; it goes
        // back to 0 once all of them are done.
        code = 1;
        if (!xlsx.empty()) {
          if (auto st = SaveXLSX(xlsx, *shown.rep, deflaters); !st) return st;
          say(out, xlsx);
        }
        for (const report::View* v : picked) {
          std::string path = csv + (csv.ends_with("/") ? "" : "/") + CSVName(*shown.inv, *v);
          if (auto st = SaveCSV(path, *v); !st) return st;
          // Each path is printed only after its file is saved, so the output lists the files
          // completed before a later failure.
          say(out, path);
        }
        if (!json.empty()) {
          if (auto st = SaveScan(json, *shown.inv); !st) return st;
          say(out, json);
        }
        code = 0;
        return {};
      });
  if (!opened) {
    // Before the scan was shown, the scan file is the fault.
    say(err, prefix + (code == 0 ? "read " + scanPath + ": " : std::string()) + opened.error().message());
    return code == 0 ? 2 : code;
  }
  return 0;
}

}  // namespace

edition::Command ScanCommand(CommandSetup setup) {
  edition::Command c;
  c.Name = "scan";
  c.Summary = "scan one or more vCenters into a scan file, without the browser";
  // The setup is captured by copy, so the command can run after the caller's own has gone.
  c.Run = [setup](const base::Context& ctx, edition::Tools&, const std::vector<std::string>& args, std::FILE* out,
                  std::FILE* err) { return runScan(setup, ctx, args, out, err); };
  return c;
}

edition::Command ExportCommand(CommandSetup setup) {
  edition::Command c;
  c.Name = "export";
  c.Summary = "write the workbook, CSV files or scan file of a scan file";
  // The context is left unnamed because runExport() takes none: cancelling it does not stop an
  // export under way.
  c.Run = [setup](const base::Context&, edition::Tools&, const std::vector<std::string>& args, std::FILE* out,
                  std::FILE* err) { return runExport(setup, args, out, err); };
  return c;
}

}  // namespace pro::combine

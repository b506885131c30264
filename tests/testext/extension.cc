/*
 * Plugs test behaviour into the application's extension hooks and logs the hook calls as JSON
 * lines. Flags binds the command-line values to fields that NetworkMode, Combine and KeepRunning
 * read later, so parsing must come before them. NetworkMode turns those fields into a listening
 * socket, a certificate and callbacks, which read the accounts file again at each check. Log lines
 * made before the log file is open wait in memory and are written first once it opens. Combine and
 * CombinedReport derive a new inventory and report and leave the given inventory unchanged.
 */
#include "testext/extension.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "base/json.h"
#include "base/strings.h"
#include "http/files.h"
#include "http/http.h"
#include "http/router.h"
#include "inventory/inventory.h"
#include "report/build.h"
#include "report/cells.h"
#include "report/index.h"
#include "store/jsondoc.h"
#include "testext/listener.h"

namespace testext {

namespace {

// The browser module the edition serves: a plug-in that adds nothing, so
// that a page shows the edition's scripts load and harm nothing.
constexpr std::string_view kTestJS =
    "// The test edition's browser module: a plug-in that adds nothing to any page.\n"
    "import { register } from '../plugins.js';\n"
    "\n"
    "register({ name: 'test' });\n";

// The finding the combined report adds to the health view.
constexpr std::string_view kFindingObject = "Glimmerfold test edition";
constexpr std::string_view kFindingText = "This report was combined by the test edition.";
constexpr std::string_view kFindingFix = "Nothing to do: the test edition adds this finding to every combined report.";

// The result includes the surrounding quotes, so callers put it straight into a JSON line.
std::string jsonString(std::string_view s) {
  std::string out;
  base::appendJSONString(out, s);
  return out;
}

// Gives one member without braces, such as "in":12 for twelve VMs, to be joined with commas and
// passed to record.
std::string vmCount(std::string_view key, const inventory::Inventory& inv) {
  return jsonString(key) + ":" + std::to_string(inv.vms.size());
}

// Whether two passwords are the same, in a time that does not depend on
// where they differ: their digests are compared in full.
bool samePassword(std::string_view a, std::string_view b) {
  // A SHA-256 digest is 32 bytes for any input, so passwords of different lengths can still be
  // compared over one fixed size.
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

// Adds the test finding to the health view, after every finding at least
// as severe (the view lists the worst first), and counts it.
void addTestFinding(report::Report& rep) {
  // Without a health view nothing is added or counted, so the count stays in step with the rows.
  report::View* health = rep.mutableView("health");
  if (!health) return;
  constexpr report::Tone tone = report::Tone::warn;
  // The cell carries the rank as its number, and the search below compares that number, not the
  // label.
  report::Cell severity = report::num(report::severityLabel(tone), report::severityRank(tone));
  severity.tone = tone;
  report::Row row{
      report::Cells{severity, report::txt(kFindingObject), report::txt(kFindingText), report::txt(kFindingFix)}, {}};
  // A higher rank means less severe. With rows ranked 0, 1, 1, 2 and a new row of rank 1, the
  // search stops at the 2 and the row goes before it; if no row ranks higher, it goes to the end.
  // Rows without cells are passed over.
  auto at = std::find_if(health->rows.begin(), health->rows.end(), [](const report::Row& r) {
    return !r.cells.empty() && r.cells[0].num > report::severityRank(tone);
  });
  health->rows.insert(at, std::move(row));
  ++rep.overview.findings;
}

base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file gives an empty string, not an error; the caller's parser decides about it.
  text << in.rdbuf();
  return text.str();
}

// An empty text means the flag was not given and yields zero. The name is passed without its dash,
// which the error message adds.
base::Result<base::Duration> durationFlag(std::string_view name, const std::string& text) {
  if (text.empty()) return base::Duration::zero();
  auto d = parseDuration(text);
  if (!d) return base::fail("invalid -" + std::string(name) + " " + base::quote(text) + ": not a duration");
  return *d;
}

}  // namespace

// Reads a run of number and unit pairs and adds them up in nanoseconds: "1h30m" is 3600e9 + 30 *
// 60e9 = 5.4e12. The order of units is free and a unit may repeat, so "1s1s" is two seconds. Signs
// and blanks are refused.
std::optional<base::Duration> parseDuration(std::string_view s) {
  struct Unit {
    std::string_view name;
    double ns;
  };
  static constexpr Unit kUnits[] = {{"ns", 1},  {"us", 1e3}, {"\u00b5s", 1e3}, {"ms", 1e6},
                                    {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  // The only number accepted without a unit; "5" fails below because its unit is empty.
  if (s == "0") return base::Duration::zero();
  // The loop would not run for an empty text and the result would be zero, so it is refused here.
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
    double value = 0;
    // The number must use up all the digits and dots found: for "1.2.3s" the conversion stops
    // after "1.2" and the text is refused. For "-5s" no digit is found at all.
    auto [end, ec] = std::from_chars(s.data(), s.data() + n, value);
    if (n == 0 || ec != std::errc() || end != s.data() + n) return std::nullopt;
    s.remove_prefix(n);
    // The unit runs up to the next digit or dot and is matched whole, so "ms" is not taken for
    // "m".
    size_t u = 0;
    while (u < s.size() && !std::isdigit(static_cast<unsigned char>(s[u])) && s[u] != '.') ++u;
    auto found =
        std::find_if(std::begin(kUnits), std::end(kUnits), [&](const Unit& k) { return k.name == s.substr(0, u); });
    if (found == std::end(kUnits)) return std::nullopt;
    total += value * found->ns;
    s.remove_prefix(u);
  }
  // Must come before the cast: an int64_t ends near 9.22e18, and converting a larger double is
  // undefined behaviour.
  if (total >= 9.2e18) return std::nullopt;
  // A fraction of a nanosecond is cut off: "1.5ns" becomes 1.
  return base::Duration(static_cast<int64_t>(total));
}

// Has three outcomes that callers must tell apart: an error when the file cannot be opened, parsed
// or understood, an empty optional when the name is not in it, and the account itself.
base::Result<std::optional<Account>> readAccount(const std::string& path, std::string_view name) {
  auto text = readFile(path);
  if (!text) return base::fail(text.error());
  rapidjson::Document doc;
  if (auto st = store::parseDocument(*text, doc); !st) return base::fail(base::wrap(st.error(), path));
  if (!doc.IsObject()) return base::fail(path + ": not an object of accounts");
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
    // The first member with this name decides, and the others are not checked, so a malformed
    // entry of another account does no harm here.
    if (std::string_view(m->name.GetString(), m->name.GetStringLength()) != name) continue;
    const rapidjson::Value& v = m->value;
    const rapidjson::Value* member = nullptr;
    Account a;
    // Once ok is false the later steps are skipped. A member that is absent or null keeps the
    // value Account starts with; one of the wrong type fails the whole account.
    bool ok = v.IsObject();
    if (ok && !store::absentOrNull(v, "password", &member)) {
      ok = member->IsString();
      if (ok) a.password.assign(member->GetString(), member->GetStringLength());
    }
    if (ok && !store::absentOrNull(v, "stamp", &member)) {
      ok = member->IsString();
      if (ok) a.stamp.assign(member->GetString(), member->GetStringLength());
    }
    if (ok && !store::absentOrNull(v, "disabled", &member)) {
      ok = member->IsBool();
      if (ok) a.disabled = member->GetBool();
    }
    if (!ok) return base::fail(path + ": account " + base::quote(name) + " is not a password, stamp and disabled");
    return std::optional<Account>(std::move(a));
  }
  return std::optional<Account>();
}

// ---- the call log ----

CallLog::~CallLog() {
  base::MutexLock lk(mu_);
  if (file_) std::fclose(file_);
}

// May be called again and again, as record does: once a file is open, further calls do nothing.
// After a failed open the lines stay in memory and the next call tries again.
void CallLog::open(const std::string& path) {
  base::MutexLock lk(mu_);
  if (file_) return;
  // Append mode keeps the lines already in the file.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) {
    std::fprintf(stderr, "glimmerfold-testext: -test-calls %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  // The lock is held throughout, so the kept lines are written before any line added later.
  for (const std::string& line : kept_) write(line);
  kept_.clear();
}

void CallLog::add(std::string line) {
  // Counts the call whether its line is written or kept, so the number State reports does not
  // depend on a log file.
  ++count_;
  base::MutexLock lk(mu_);
  if (file_)
    write(line);
  else
    kept_.push_back(std::move(line));
}

// Callers must hold mu_ and have file_ open. The flush after each line lets another process read
// it at once.
void CallLog::write(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

// ---- the hooks ----

void TestExtension::record(std::string_view hook, std::string_view members) {
  // The file is known once its flag has been read, which may be during a
  // parse that then fails or asks for help (the usage lists the commands).
  if (!callsPath_.empty()) calls_.open(callsPath_);
  // The members must already be JSON without braces: NetworkMode with "network":true becomes
  // {"hook":"NetworkMode","network":true}.
  std::string line = "{\"hook\":" + jsonString(hook);
  if (!members.empty()) line += "," + std::string(members);
  calls_.add(line + "}");
}

// Puts the acting user before the other members, for example "user":"ann","vms":3. With no acting
// user the member is left out, not written empty.
void TestExtension::recordActing(std::string_view hook, std::string members) {
  std::string_view user = edition::ActingUser();
  if (!user.empty()) members = "\"user\":" + jsonString(user) + (members.empty() ? "" : "," + members);
  record(hook, members);
}

// The flag set gets the addresses of this object's fields, so the object must still exist when the
// arguments are parsed.
void TestExtension::Flags(app::FlagSet& fs) {
  record("Flags");
  fs.boolVar(&network_, "test-network",
             "test edition: network mode, served over TLS on the -addr address with a throwaway self-signed "
             "certificate");
  fs.boolVar(&caSigned_, "test-ca-signed",
             "test edition: network mode takes its certificate for one a CA signed (Strict-Transport-Security is "
             "sent)");
  fs.stringVar(&accounts_, "test-accounts",
               "test edition: JSON file of the network-mode accounts, name: {\"password\", \"stamp\", "
               "\"disabled\"}, read again at every sign-in and session check");
  fs.stringVar(&authDelayText_, "test-auth-delay",
               "test edition: duration (\"1.5s\") each network sign-in check waits before it answers");
  fs.stringVar(&servers_, "test-servers",
               "test edition: comma-separated vSphere servers network-mode users may connect to (default: any)");
  fs.stringVar(&sessionTTLText_, "test-session-ttl", "test edition: longest life of a network sign-in (duration)");
  fs.stringVar(&idleTTLText_, "test-idle-ttl", "test edition: longest idle time of a network sign-in (duration)");
  fs.stringVar(&callsPath_, "test-calls", "test edition: file to which every hook call appends one JSON line");
  fs.boolVar(&keepRunning_, "test-keep-running", "test edition: the idle watch is told to keep the program running");
  fs.boolVar(&combine_, "test-combine",
             "test edition: show each inventory without its templates, in a report with one test finding more");
  fs.boolVar(&listUsers_, "test-list-users", "test edition: network mode's state lists everyone signed in");
  fs.stringVar(&workspacesText_, "test-workspaces",
               "test edition: workspaces network mode holds at once (a number; default the program's)");
  fs.stringVar(&unlistedWaitText_, "test-unlisted-wait",
               "test edition: time a failed connection takes without -test-servers (duration)");
  // The -addr flag is not defined here, so its value is looked up once parsing is over. Opening
  // the log here writes the kept lines even if no other hook follows.
  fs.afterParse([this](const app::FlagSet& parsed) {
    addr_ = parsed.lookup("addr").value_or("");
    if (!callsPath_.empty()) calls_.open(callsPath_);
  });
}

std::vector<edition::Command> TestExtension::Commands() {
  record("Commands");
  return {{"whoami", "print the arguments and exit with status 3 (test edition)",
           [](const base::Context&, edition::Tools&, const std::vector<std::string>& args, std::FILE* out, std::FILE*) {
             // The arguments as a JSON list, so that each one's bounds show.
             std::string line;
             // The writer fills line, and it must be flushed before the text is printed. The
             // arguments a and "b c" give "args":["a","b c"].
             base::JSONWriter jw(line);
             jw.beginObject().field("command", "whoami").key("args").beginArray();
             for (const std::string& a : args) jw.string(a);
             jw.endArray().endObject();
             (void)jw.flush();
             std::fprintf(out, "%s\n", line.c_str());
             std::fflush(out);
             return 3;
           }}};
}

// Returns an empty optional when network mode is off. The durations and the workspace number are
// checked before the socket is opened, so those errors leave no descriptor to close.
base::Result<std::optional<edition::NetworkConfig>> TestExtension::NetworkMode(const base::Logger& log) {
  record("NetworkMode", network_ ? "\"network\":true" : "\"network\":false");
  if (!network_) return std::optional<edition::NetworkConfig>();
  auto delay = durationFlag("test-auth-delay", authDelayText_);
  auto sessionTTL = durationFlag("test-session-ttl", sessionTTLText_);
  auto idleTTL = durationFlag("test-idle-ttl", idleTTLText_);
  auto unlistedWait = durationFlag("test-unlisted-wait", unlistedWaitText_);
  // The values are checked in this order, and the first bad one is reported.
  for (const auto* d : {&delay, &sessionTTL, &idleTTL, &unlistedWait})
    if (!*d) return base::fail(d->error());
  authDelay_ = *delay;
  // Stays 0 when the flag is not given. A typed 0 is refused below, so 0 in the configuration can
  // only mean that nothing was set.
  int workspaces = 0;
  if (!workspacesText_.empty()) {
    // The whole text must be a number: "8x" stops at the x and is refused, as is a value too large
    // for an int.
    auto [end, ec] =
        std::from_chars(workspacesText_.data(), workspacesText_.data() + workspacesText_.size(), workspaces);
    if (ec != std::errc() || end != workspacesText_.data() + workspacesText_.size() || workspaces < 1)
      return base::fail("invalid -test-workspaces " + base::quote(workspacesText_) + ": not a number above 0");
  }

  // Port 0 lets the system choose a free port, which is read back from the socket below.
  std::string addr = addr_.empty() ? "127.0.0.1:0" : addr_;
  auto hostPort = app::splitHostPort(addr);
  if (!hostPort) return base::fail(base::wrap(hostPort.error(), "invalid -addr " + base::quote(addr)));
  const std::string& host = hostPort->first;
  auto fd = listenTCP(host, hostPort->second);
  if (!fd) return base::fail(fd.error());
  // The descriptor belongs to this function until it is put into cfg, so it must be closed if this
  // step fails.
  auto identity = selfSignedIdentity(host);
  if (!identity) {
    ::close(*fd);
    return base::fail(identity.error());
  }
  std::string port = std::to_string(app::localPort(*fd));
  std::string shown = app::joinHostPort(host.empty() ? "localhost" : host, port);

  edition::NetworkConfig cfg;
  cfg.listener = *fd;
  cfg.tls = std::move(*identity);
  cfg.url = "https://" + shown;
  cfg.hosts = {shown};
  // The page may also be reached as localhost. When the shown name is already that, it is not
  // listed twice.
  if (std::string local = "localhost:" + port; local != shown) cfg.hosts.push_back(local);
  // The callbacks hold a pointer to this extension, which must outlive the configuration, and
  // their own copy of the logger, as the parameter is a reference.
  cfg.authenticate = [this, log](const base::Context& ctx, std::string_view user, std::string_view password) {
    return authenticate(ctx, user, password, log);
  };
  cfg.stamp = [this, log](std::string_view user) { return stamp(user, log); };
  // The flag changes only what is claimed; the certificate is self-signed either way.
  cfg.selfSigned = !caSigned_;
  // Blank parts are skipped, so "vc1, ,vc2" gives two servers and an empty flag gives none.
  for (std::string_view s : base::split(servers_, ','))
    if (s = base::trimSpace(s); !s.empty()) cfg.servers.emplace_back(s);
  cfg.sessionTTL = *sessionTTL;
  cfg.idleTTL = *idleTTL;
  cfg.maxWorkspaces = workspaces;
  cfg.listUsers = listUsers_;
  cfg.unlistedConnectWait = *unlistedWait;
  return std::optional<edition::NetworkConfig>(std::move(cfg));
}

base::Status TestExtension::authenticate(const base::Context& ctx, std::string_view user, std::string_view password,
                                         const base::Logger& log) const {
  // The wait comes before the file is read, so a change made to the accounts meanwhile still
  // counts. If the wait is cut short, its error is returned and no password is checked.
  if (authDelay_ > base::Duration::zero())
    if (auto st = base::sleepFor(ctx, authDelay_); !st) return st;
  auto account = readAccount(accounts_, user);
  if (!account) {
    log.warn("test accounts could not be read", {{"err", account.error()}});
    return base::fail(account.error());
  }
  // The password is compared even for an unknown or disabled account.
  bool same = samePassword(*account ? (*account)->password : std::string(), password);
  // An unknown account was compared with an empty password, which an empty input would match, so
  // the account itself must be tested too. All three refusals share one message and do not tell
  // the caller which applied.
  if (!*account || (*account)->disabled || !same) return base::fail("wrong username or password");
  return {};
}

// The flag in the second member decides, not the text: an enabled account without a stamp still
// gives true. An unreadable file gives false, just like an unknown or disabled account.
std::pair<std::string, bool> TestExtension::stamp(std::string_view user, const base::Logger& log) const {
  auto account = readAccount(accounts_, user);
  if (!account) {
    log.warn("test accounts could not be read", {{"err", account.error()}});
    return {"", false};
  }
  if (!*account || (*account)->disabled) return {"", false};
  return {(*account)->stamp, true};
}

std::shared_ptr<const edition::FileTree> TestExtension::Assets() {
  record("Assets");
  // The text is a constant with static lifetime, so the tree may refer to it without a copy.
  return std::make_shared<http::TableTree>(std::vector<edition::File>{{"test.js", "", kTestJS, ""}});
}

// Only logs the call; the report is left as it is.
void TestExtension::Augment(report::Report&, const inventory::Inventory& inv) {
  recordActing("Augment", vmCount("vms", inv));
}

void TestExtension::Reset() { recordActing("Reset"); }

void TestExtension::Routes(http::Router& api, edition::Host& host) {
  record("Routes");
  // Who asks, whom the host acts for, and what it holds for them.
  api.handle("GET /api/test/whoami", [h = &host](http::ResponseWriter& w, http::Request& r) {
    std::string acting = h->User();
    edition::InventoryPtr inv = h->Inventory();
    h->WriteJSON(w, 200, [&](base::JSONWriter& jw) {
      jw.beginObject().field("user", r.user).field("acting", acting);
      if (inv) jw.field("vms", static_cast<int64_t>(inv->vms.size()));
      jw.endObject();
    });
  });
}

std::vector<std::string> TestExtension::Scripts() {
  record("Scripts");
  // Must match the name under which Assets serves the module.
  return {"test.js"};
}

std::string TestExtension::State() {
  // Recorded before the count is read, so the number includes this very call.
  recordActing("State");
  return "{\"calls\":" + std::to_string(calls_.count()) + "}";
}

// Needs an inventory even when combining is off, since its VMs are counted for the log. A null
// result then stands for no combined view.
edition::InventoryPtr TestExtension::Combine(edition::InventoryPtr inv) {
  if (!combine_) {
    recordActing("Combine", vmCount("in", *inv) + "," + vmCount("out", *inv));
    return nullptr;
  }
  // Templates are erased from a copy, because the given inventory is shared with others. Ten VMs
  // with two templates are logged as "in":10,"out":8.
  auto shown = std::make_shared<inventory::Inventory>(*inv);
  inventory::erase_if(shown->vms, [](const inventory::VM& vm) { return vm.isTemplate; });
  recordActing("Combine", vmCount("in", *inv) + "," + vmCount("out", *shown));
  return shown;
}

std::shared_ptr<report::Report> TestExtension::CombinedReport(edition::InventoryPtr shown, base::Time at) {
  recordActing("CombinedReport", vmCount("vms", *shown));
  // The report is built from the inventory it is given, and the finding is added afterwards, as it
  // needs the finished health view.
  auto rep = std::make_shared<report::Report>(report::Build(shown, at));
  addTestFinding(*rep);
  return rep;
}

void TestExtension::Rescan(const base::Context&) { recordActing("Rescan"); }

// Logged without the acting user, unlike Rescan.
void TestExtension::Close(const base::Context&) { record("Close"); }

bool TestExtension::KeepRunning() {
  record("KeepRunning");
  return keepRunning_;
}

}  // namespace testext

/*
 * Turns the command line into two team commands: one lists or edits the accounts file, the other
 * starts the server. userCommand checks its arguments, finds the file, reads a password where one
 * is needed and hands one edit to editAccounts. serve checks flags and configuration, leaves them
 * in pending_ and calls run_. NetworkMode takes them from there, opens the accounts, the socket
 * and the certificate, and returns the settings, so it has something to return only while serve is
 * inside run_. Exit codes are 0 for success or help, 1 for a failure and 2 for wrong usage.
 */
#include "pro/team/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/flags.h"
#include "base/strings.h"
#include "pro/team/identity.h"
#include "pro/team/journal.h"
#include "pro/team/listener.h"
#include "pro/team/password.h"

namespace team {

namespace {

constexpr std::string_view kProgram = "glimmerfold-pro";

// Flushing at each call makes the text appear at once even on a buffered pipe or file, such as the
// fingerprint that is printed before a long server run.
void say(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

int failed(std::FILE* err, const base::Error& e) {
  say(err, std::string(kProgram) + ": " + e.message() + "\n");
  return 1;
}

constexpr std::string_view kUserUsage =
    "Usage: glimmerfold-pro user [--config FILE | --accounts FILE] ACTION [NAME]\n"
    "\n"
    "Keeps the team server's accounts. Actions:\n"
    "  add NAME      add an account; its password is asked for (or read from standard input)\n"
    "  passwd NAME   set a new password; the account's sessions end\n"
    "  disable NAME  stop the account signing in; its sessions end\n"
    "  enable NAME   let a disabled account sign in again\n"
    "  remove NAME   remove the account; its sessions end\n"
    "  list          list the accounts\n"
    "\n"
    "A password is never taken from the command line: from a terminal it is asked for twice without\n"
    "echo; otherwise the first line of standard input is the password. The running server picks up\n"
    "every change at once.\n"
    "\n"
    "Flags:\n";

constexpr std::string_view kServeUsage =
    "Usage: glimmerfold-pro serve [--config FILE] [--listen ADDRESS:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "\n"
    "Runs the team server: Glimmerfold Pro over HTTPS for the accounts that glimmerfold-pro user keeps.\n"
    "The configuration file (glimmerfold-pro.conf(5)) must list the vSphere servers users may connect to.\n"
    "Without --tls-cert and --tls-key (or their settings) a self-signed certificate is made on the first\n"
    "start and kept in the state folder; its SHA-256 fingerprint is printed at every start.\n"
    "\n"
    "Flags:\n";

// Parses a command's flags; the exit code when the command should end here.
std::optional<int> parseCommandFlags(app::FlagSet& fs, std::string_view usage, const std::vector<std::string>& args,
                                     std::FILE* err) {
  fs.setOutput(err);
  // The function keeps fs by reference and usage as a view, so both must outlive the parse; the
  // callers pass constants for the text.
  fs.setUsage([&fs, usage, err] { say(err, std::string(usage) + fs.defaults()); });
  auto st = fs.parse(args);
  if (st) return std::nullopt;
  return base::is(st.error(), app::ErrHelp) ? 0 : 2;
}

// The accounts flag wins, and the configuration is then not read at all, so accounts can be
// managed without one.
base::Result<std::string> accountsPath(const std::string& accounts, const std::string& config) {
  if (!accounts.empty()) return accounts;
  const std::string path = config.empty() ? std::string(kDefaultConfig) : config;
  struct stat st;
  // Only the default path is tested here, so that the message can name both flags as a way out. A
  // path given by the user goes straight to readConfig, whose error is passed on.
  if (config.empty() && ::stat(path.c_str(), &st) != 0)
    return base::fail("there is no configuration file " + path + ": give --config FILE or --accounts FILE");
  auto c = readConfig(path);
  if (!c) return base::fail(c.error());
  return c->accounts;
}

std::string listing(const std::vector<Account>& accounts) {
  if (accounts.empty()) return "No accounts yet: add one with glimmerfold-pro user add NAME.\n";
  // The length of "NAME" is the least the column can have. Names of 3 and 8 bytes give a width of
  // 8, and with the 2 spaces added in row the state starts at the 11th character.
  size_t width = 4;
  for (const Account& a : accounts) width = std::max(width, a.name.size());
  auto row = [&](std::string_view name, std::string_view state, std::string_view changed) {
    std::string line(name);
    line.resize(width + 2, ' ');
    std::string s(state);
    // "disabled" has 8 letters, so 10 leaves two spaces before the date; a longer state would be
    // cut here.
    s.resize(10, ' ');
    return line + s + std::string(changed) + "\n";
  };
  std::string out = row("NAME", "STATE", "CHANGED");
  for (const Account& a : accounts) {
    base::Civil c = a.changed.utc().civil();
    // The text takes 20 characters for a four-digit year, and snprintf would cut a longer one
    // instead of overrunning.
    char when[40];
    std::snprintf(when, sizeof when, "%04lld-%02d-%02d %02d:%02d UTC", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute);
    out += row(a.name, a.disabled ? "disabled" : "enabled", when);
  }
  return out;
}

base::Result<std::string> newHash(const base::Context& ctx, std::FILE* in, std::FILE* err, const std::string& name) {
  auto pw = readNewPassword(ctx, in, err, name);
  if (!pw) return base::fail(pw.error());
  return hashPassword(pw->view(), kInteractive);
}

}  // namespace

int userCommand(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err) {
  std::string config, accounts;
  app::FlagSet fs("user");
  fs.stringVar(&config, "config",
               "the configuration file that names the accounts file (default " + std::string(kDefaultConfig) + ")");
  fs.stringVar(&accounts, "accounts", "the accounts file itself");
  if (auto code = parseCommandFlags(fs, kUserUsage, args, err)) return *code;
  std::vector<std::string> rest = fs.args();
  auto usage = [&](const std::string& why) {
    say(err, why + "\n" + std::string(kUserUsage) + fs.defaults());
    return 2;
  };
  if (rest.empty()) return usage("user: say what to do");
  const std::string action = rest[0];
  const bool named = action != "list";
  static constexpr std::string_view kActions[] = {"add", "passwd", "disable", "enable", "remove", "list"};
  // Tested before the name is looked for, so a mistyped action is reported as such and not as a
  // missing name.
  if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
    return usage("user: unknown action " + base::quote(action));
  if (named && rest.size() < 2) return usage("user " + action + ": name the account");
  // The action and its name make two words, list alone makes one. "add ann bob" is refused over
  // "bob", and "list ann" over "ann".
  if (rest.size() > (named ? 2u : 1u))
    return usage("user " + action + ": unexpected " + base::quote(rest[named ? 2 : 1]));

  auto path = accountsPath(accounts, config);
  if (!path) return failed(err, path.error());
  if (action == "list") {
    auto list = readAccounts(*path);
    if (!list) return failed(err, list.error());
    say(out, listing(*list));
    return 0;
  }
  // From here on only the lowered form is used, so typing "Ann" edits "ann".
  auto name = accountName(rest[1]);
  if (!name) return failed(err, name.error());

  // Asked for before the file is locked, so that a slow typist holds up
  // nobody; the edit checks the account again.
  std::string hash;
  if (action == "add" || action == "passwd") {
    // A first look without the lock, so that a name that cannot be used is refused before a
    // password is typed. The other actions skip it and rely on the check in the edit.
    auto list = readAccounts(*path);
    if (!list) return failed(err, list.error());
    bool exists = std::any_of(list->begin(), list->end(), [&](const Account& a) { return a.name == *name; });
    if (action == "add" && exists)
      return failed(err, base::Error("there is an account " + base::quote(*name) + " already"));
    if (action == "passwd" && !exists) return failed(err, base::Error("there is no account " + base::quote(*name)));
    auto made = newHash(ctx, in, err, *name);
    if (!made) return failed(err, made.error());
    hash = std::move(*made);
  }
  // Taken before the wait for the lock, so the recorded time may lie a little before the file is
  // replaced.
  const base::Time now = base::Time::now().utc();
  // Runs inside editAccounts with the lock held, on a list read afresh. An error leaves the file
  // as it was, for instance when another command added the same name while the password was being
  // typed.
  auto st = editAccounts(*path, [&](std::vector<Account>& list) -> base::Status {
    if (action == "add") return addAccount(list, *name, hash, now);
    if (action == "passwd") return setPassword(list, *name, hash, now);
    if (action == "disable" || action == "enable") return setDisabled(list, *name, action == "disable", now);
    // Only remove is left here, as kActions admits no other word and list has returned. An action
    // added to kActions needs its own branch above, or it would delete the account.
    return removeAccount(list, *name);
  });
  if (!st) return failed(err, st.error());
  // Reached only once replacing the file has succeeded, so no message reports an edit that failed.
  if (action == "add") say(out, "Added the account " + *name + ".\n");
  if (action == "passwd") say(out, "Changed the password of " + *name + "; the account's sessions have ended.\n");
  if (action == "disable") say(out, "Disabled " + *name + "; the account's sessions have ended.\n");
  if (action == "enable") say(out, "Enabled " + *name + ".\n");
  if (action == "remove") say(out, "Removed the account " + *name + "; its sessions have ended.\n");
  return 0;
}

// The serve entry holds this, so the TeamServer must outlive the returned list. The user entry
// needs no object and takes its passwords from standard input.
std::vector<edition::Command> TeamServer::Commands() {
  return {
      {"serve", "run the team server: sign-in over HTTPS for the accounts of glimmerfold-pro user",
       [this](const base::Context& ctx, edition::Tools&, const std::vector<std::string>& args, std::FILE* out,
              std::FILE* err) { return serve(ctx, args, out, err); }},
      {"user", "add, list, change, disable or remove the team server's accounts",
       [](const base::Context& ctx, edition::Tools&, const std::vector<std::string>& args, std::FILE* out,
          std::FILE* err) { return userCommand(ctx, args, stdin, out, err); }},
  };
}

int TeamServer::serve(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string configPath, listen, cert, key;
  bool verbose = false;
  app::FlagSet fs("serve");
  fs.stringVar(&configPath, "config", "the configuration file (default " + std::string(kDefaultConfig) + ")");
  fs.stringVar(
      &listen, "listen",
      "ADDRESS:PORT to listen on, instead of the configuration's (default " + std::string(kDefaultListen) + ")");
  fs.stringVar(&cert, "tls-cert", "PEM file of the server's certificate and the chain that issued it");
  fs.stringVar(&key, "tls-key", "PEM file of the certificate's private key");
  fs.boolVar(&verbose, "verbose", "log debug detail, including every HTTP request");
  if (auto code = parseCommandFlags(fs, kServeUsage, args, err)) return *code;
  if (!fs.args().empty()) {
    say(err, "serve: unexpected " + base::quote(fs.args()[0]) + "\n" + std::string(kServeUsage) + fs.defaults());
    return 2;
  }
  // True when just one of the two is given. With neither, the configuration's own settings stay in
  // force.
  if (cert.empty() != key.empty()) {
    say(err, "serve: --tls-cert and --tls-key go together\n");
    return 2;
  }
  auto config = readConfig(configPath.empty() ? std::string(kDefaultConfig) : configPath);
  if (!config) return failed(err, config.error());
  if (auto st = checkServe(*config); !st) return failed(err, st.error());
  if (!listen.empty()) {
    // This value replaces the configuration's after checkServe has run, so its form is tested
    // here.
    auto hp = app::splitHostPort(listen);
    if (!hp) return failed(err, base::wrap(hp.error(), "--listen"));
    config->listen = listen;
  }
  if (!cert.empty()) {
    // Both are replaced together, so a certificate from the flags is not paired with a key from
    // the configuration.
    config->tlsCert = cert;
    config->tlsKey = key;
  }

  // May be null, and then the log goes to err. A stream that was given is closed only after run_
  // returns, since run_ is handed it.
  std::FILE* log = journalStream(err, writesToJournal(err));
  // config is moved from here and must not be used afterwards. out goes along so that NetworkMode
  // can print the fingerprint to it.
  pending_ = Request{std::move(*config), out};
  std::vector<std::string> flags;
  if (verbose) flags.push_back("-verbose");
  base::Status st = run_(ctx, flags, out, log ? log : err);
  // Drops a request that NetworkMode did not take, for instance because run_ failed before asking,
  // so that a later call does not act on it.
  pending_.reset();
  if (log) std::fclose(log);
  if (!st) return failed(err, st.error());
  return 0;
}

// An empty optional is not an error: it says that no serve request is waiting. On any error after
// the request is taken, the caller gets no settings and the socket, if open, is closed.
base::Result<std::optional<edition::NetworkConfig>> TeamServer::NetworkMode(const base::Logger& log) {
  if (!pending_) return std::optional<edition::NetworkConfig>();
  Request req = std::move(*pending_);
  // Moving from an optional leaves it engaged, so this reset is what makes a request count only
  // once. req now owns the configuration that c refers to.
  pending_.reset();
  const Config& c = req.config;
  if (::geteuid() == 0)
    log.warn(
        "running as root: the team server needs no privileges; run it as a user of its own, as the "
        "glimmerfold-pro service does");

  auto book = AccountBook::Open(c.accounts, log, {});
  if (!book) return base::fail(book.error());
  // Only a warning, since the book picks up accounts that are added while the server runs.
  if ((*book)->size() == 0)
    log.warn("no accounts yet: add one with glimmerfold-pro user add NAME", {{"path", c.accounts}});

  // The socket comes before the certificate: when listening fails, the start ends here and no
  // certificate is made.
  auto fd = listenOn(c.listen);
  if (!fd) return base::fail(fd.error());
  // Closes the socket on the error returns below. At the end std::exchange leaves -1 here, so the
  // listener handed over in cfg stays open.
  struct Owned {
    int fd;
    ~Owned() {
      if (fd >= 0) ::close(fd);
    }
  } owned{*fd};
  const int port = app::localPort(*fd);
  // An address that does not split gives an empty host here instead of an error.
  const std::string listenHost = app::splitHostPort(c.listen).value_or(std::pair<std::string, std::string>()).first;
  std::vector<std::string> hosts = acceptedHosts(c.hosts, listenHost, port);
  // The first host becomes the URL below, and front() must not be called on an empty list.
  if (hosts.empty()) return base::fail(c.path + ": hosts: no host name to answer to");

  // An empty certificate path selects the self-signed identity, made out to the accepted host
  // names; tlsKey is then not looked at.
  auto identity = c.tlsCert.empty() ? selfSignedIdentity(c.stateDir, hostNames(hosts), base::Time::now())
                                    : loadIdentity(c.tlsCert, c.tlsKey);
  if (!identity) return base::fail(identity.error());
  say(req.out, "TLS certificate " + identity->certificatePath +
                   (identity->selfSigned ? identity->made ? " (self-signed, made now)" : " (self-signed)" : "") +
                   "\nSHA-256 fingerprint " + identity->fingerprint + "\n");
  log.info("tls certificate", {{"path", identity->certificatePath},
                               {"fingerprint", identity->fingerprint},
                               {"selfSigned", identity->selfSigned}});

  edition::NetworkConfig cfg;
  cfg.tls = std::move(identity->pem);
  cfg.selfSigned = identity->selfSigned;
  cfg.url = "https://" + hosts.front();
  cfg.hosts = hosts;
  // Both functions below hold the book by shared pointer, so it lives on after this call for as
  // long as either of them is kept.
  std::shared_ptr<AccountBook> accounts = std::move(*book);
  cfg.authenticate = [accounts](const base::Context& ctx, std::string_view user, std::string_view password) {
    return accounts->Authenticate(ctx, user, password);
  };
  cfg.stamp = [accounts](std::string_view user) { return accounts->Stamp(user); };
  cfg.servers = c.servers;
  cfg.sessionTTL = c.sessionLife;
  cfg.idleTTL = c.idleLimit;
  cfg.maxWorkspaces = c.maxWorkspaces;
  cfg.listUsers = c.showSignedIn;
  cfg.listener = std::exchange(owned.fd, -1);
  // Set only once nothing can fail any more, so a failed start leaves the earlier value in place.
  stateFolder_ = c.stateDir;
  return std::optional<edition::NetworkConfig>(std::move(cfg));
}

}  // namespace team

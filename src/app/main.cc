/*
 * Takes the program from its command line to its exit code. Main blocks the stop signals and then
 * hands over to an edition's subcommand or to run, which parses the flags, opens the listener,
 * builds the web server and serves it on a separate thread. An edition that supplies a network
 * configuration goes through serveNetwork instead. Both ways end in waitAndShutdown, which waits
 * on a shared ServeResult until serving ends or the run context is cancelled. That cancellation is
 * how a signal, a quit from the server or the idle watch stops a run.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/flags.h"
#include "base/strings.h"
#include "http/tls.h"
#include "logbuf/logbuf.h"
#include "server/web.h"
#include "store/pins.h"
#include "store/prefs.h"
#include "vsphere/open.h"
#include "vsphere/trust.h"

namespace app {

namespace {

// The service and the HTTP server are shut down one after the other, each with its own limit, so a
// stop may be given up to 55 seconds in all.
constexpr auto kServiceShutdown = std::chrono::seconds(45);
constexpr auto kHTTPShutdown = std::chrono::seconds(10);
constexpr auto kIdleLimit = std::chrono::minutes(5);
// Used when -container comes without -addr. listenContainer takes only the port from it, so the
// loopback host does not narrow what is bound.
constexpr std::string_view kContainerDefaultAddr = "127.0.0.1:7600";

// One row of the flag table. Exactly one of yes and text must be set: parseFlags tests yes and
// otherwise uses text unchecked. Being member pointers, they name a field without an object, so
// the table can be constant and serve whichever Options is being filled.
struct FlagRow {
  std::string_view name;
  bool Options::*yes;          // a yes/no flag
  std::string Options::*text;  // a text flag
  std::string_view usage;
};

constexpr FlagRow kFlags[] = {
    {"addr", nullptr, &Options::addr,
     "loopback address to listen on (127.0.0.1, ::1 or localhost, with port) (default: a random free port on "
     "127.0.0.1, different each run; 7600 with -container)"},
    {"no-browser", &Options::noBrowser, nullptr, "do not open a web browser; print the link instead"},
    {"demo", &Options::demo, nullptr, "start with demo data loaded"},
    {"verbose", &Options::verbose, nullptr, "log debug detail, including every HTTP request"},
    {"version", &Options::version, nullptr, "print the version and exit"},
    {"container", &Options::container, nullptr,
     "run inside a container: listen on all of the container's interfaces at the -addr port, and don't open a "
     "browser (refused outside a container)"},
};

// Flushes each time, because output to a pipe or file is buffered in full and the private link
// would otherwise not show while the program runs.
void print(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

// Message boxes exist only where a program can run without a console; on
// this system a console is assumed, so there is nothing to show. It returns
// at once, so its callers (request threads among them) call it directly.
void showMessage(std::string_view /*title*/, std::string_view /*text*/) {}

// Whether a fingerprint is already in the canonical form the vSphere side writes.
bool canonicalFingerprint(std::string_view fp) {
  auto parsed = vsphere::ParseFingerprint(fp);
  // Parsing alone is not enough: a fingerprint that parses but is written differently from the
  // parser's result is refused. The pin store gets this function as its check.
  return parsed && *parsed == fp;
}

bool validServer(std::string_view server) { return vsphere::ParseServer(server).has_value(); }

// Always returns a store. In a container, or with no config folder, it is made without a path;
// only the missing folder is worth a warning, as a container run is meant to be that way.
std::shared_ptr<store::PinStore> openPins(bool container, const base::Logger& log) {
  if (container) return std::make_shared<store::PinStore>("", canonicalFingerprint, log);
  auto path = store::PinStore::DefaultPath();
  if (!path) {
    log.warn("no config folder: trusted certificates are kept until Glimmerfold quits", {{"err", path.error()}});
    return std::make_shared<store::PinStore>("", canonicalFingerprint, log);
  }
  return std::make_shared<store::PinStore>(*path, canonicalFingerprint, log);
}

// Unlike openPins this may return null, which the server's configuration then carries as having no
// preference store.
std::shared_ptr<store::PrefsStore> openPrefs(bool container, const base::Logger& log) {
  if (container) return nullptr;
  auto path = store::PrefsStore::DefaultPath();
  if (!path) {
    log.warn("no config folder: the theme and Recent are kept by the browser for this run only",
             {{"err", path.error()}});
    return nullptr;
  }
  return std::make_shared<store::PrefsStore>(*path, validServer, log);
}

// Loads the demo estate at start, so that the first page shows it.
void loadDemo(server::Server& s) { s.service().LoadDemo(); }

// Runs one subcommand without a listener or web server. Its log goes to err, which keeps log lines
// out of what the command writes to out.
int runCommand(const base::Context& ctx, const edition::Command& cmd, const std::vector<std::string>& args,
               std::FILE* out, std::FILE* err) {
  edition::Tools tools;
  tools.Log = base::Logger(std::make_shared<base::TextHandler>(err, base::level::Info));
  // The logger is captured by copy, so Connect does not depend on tools staying in place.
  tools.Connect = [log = tools.Log](const base::Context& c, const edition::Credentials& cr) {
    return vsphere::Open(c, log, cr.server, cr.username, cr.password, cr.fingerprint);
  };
  return cmd.Run(ctx, tools, args, out, err);
}

// Cancels the run context on an interrupt or a termination request. The
// signals stay blocked in every thread and are taken here, so a second
// interrupt during shutdown does not end the process early.
class SignalWatch {
 public:
  // SIGINT and SIGTERM must already be blocked in the whole process, as Main does; otherwise their
  // default action could end it before this thread takes them.
  explicit SignalWatch(base::CancelFunc cancel) {
    thread_ = std::thread([this, cancel] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      // A tenth of a second, in nanoseconds. The wait has to end now and then so that the loop
      // sees stop_, which means the destructor's join takes about that long at most.
      timespec tick{0, 100 * 1000 * 1000};
      while (!stop_.load()) {
        // The result is the signal's number, or -1 on a timeout. Each further signal calls cancel
        // again.
        if (sigtimedwait(&set, nullptr, &tick) > 0) cancel();
      }
    });
  }
  ~SignalWatch() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

base::Status serveNetwork(const base::Context& ctx, const edition::Edition& ed, edition::NetworkConfig cfg,
                          const std::shared_ptr<logbuf::Buffer>& logs, const base::Logger& log, const Options& opts,
                          std::FILE* out) {
  // The listener is the program's from here on: Serve closes it when it
  // ends, and every way out before that closes it too.
  struct Listener {
    int fd;
    ~Listener() {
      if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor over and leaves -1 behind, so the destructor no longer closes it.
    int release() { return std::exchange(fd, -1); }
  } owned{cfg.listener};
  if (auto st = server::CheckServers(cfg.servers); !st) return base::fail(base::wrap(st.error(), "allowed vCenters"));
  if (!cfg.authenticate || !cfg.stamp) return base::fail("network mode needs Authenticate and Stamp");
  // Copied now because cfg is moved into the server's configuration below, while the address is
  // still needed for the printed line and the log.
  std::string url = cfg.url;
  // The identity is the listener's business, not the web service's.
  std::optional<edition::TLSIdentity> identity = std::exchange(cfg.tls, std::nullopt);
  std::shared_ptr<const http::TLSServer> tls;
  if (identity) {
    auto made = http::newTLSServer(identity->certificatePEM, identity->privateKeyPEM);
    if (!made) return base::fail(base::wrap(made.error(), "network listener"));
    tls = std::move(*made);
  }
  // Given up only after the last early return, so that a failed check or a bad certificate above
  // still closes the socket.
  const int listener = owned.release();
  server::Server::Config sc;
  sc.files = server::webFiles();
  sc.log = log;
  sc.logs = logs;
  sc.editionName = ed.name;
  sc.ext = ed.ext;
  sc.network = std::move(cfg);
  auto s = server::Server::New(std::move(sc));
  if (opts.demo) loadDemo(*s);
  auto hs = newHTTPServer(*s, log);
  ServeResult served;
  // The thread works on locals by reference, hs, served and tls among them, so it must be joined
  // before this function returns. A null tls means that no identity was configured.
  std::thread serving([&] { served.put(hs->Serve(listener, tls)); });
  print(out, "Glimmerfold " + ed.name + " " + std::string(kVersion) + " is serving at " + url +
                 "\nSign in with an account of this server.\n");
  log.info("network mode",
           {{"url", url}, {"listen", joinHostPort(localHost(listener), std::to_string(localPort(listener)))}});
  auto st = waitAndShutdown(ctx, *s, *hs, served, out);
  // The join comes after waitAndShutdown because Serve runs until the HTTP server is shut down or
  // fails.
  serving.join();
  return st;
}

}  // namespace

// Builds the whole usage text: a heading, the edition's commands if it has any, then the flag list
// that the caller has already formatted.
std::string usageText(const edition::Edition& ed, const std::string& flagDefaults) {
  std::string u;
  if (ed.program.empty())
    u = "Usage: glimmerfold [flags]\n\nStarts Glimmerfold and opens it in your default browser.\n";
  else
    u = "Usage: " + ed.program + " [command] [flags]\n\nStarts Glimmerfold " + ed.name +
        " and opens it in your default browser.\n";
  if (auto* c = edition::hook<edition::Commander>(ed.ext)) {
    const std::string program = ed.program.empty() ? std::string("glimmerfold") : ed.program;
    u += "\nCommands (" + program + " <command> -help for theirs):\n";
    for (const edition::Command& cmd : c->Commands()) {
      char line[512];
      // Names are padded to ten columns so that the summaries line up: a four-letter name is
      // followed by seven spaces. A longer name just pushes its summary to the right.
      std::snprintf(line, sizeof line, "  %-10s %s\n", cmd.Name.c_str(), cmd.Summary.c_str());
      u += line;
    }
  }
  u += "\nFlags:\n";
  u += flagDefaults;
  return u;
}

// The flag set keeps pointers into p.opts, so parsing writes the options directly. The edition's
// flags go in first, and its after-parse callbacks can still read the program's values because
// they run at the end of parse.
Parsed parseFlags(const edition::Edition& ed, const std::vector<std::string>& args, std::FILE* out) {
  Parsed p;
  FlagSet fs("glimmerfold");
  if (auto* f = edition::hook<edition::Flagger>(ed.ext)) f->Flags(fs);
  fs.setOutput(out);
  for (const FlagRow& row : kFlags) {
    if (row.yes)
      fs.boolVar(&(p.opts.*row.yes), std::string(row.name), std::string(row.usage));
    else
      fs.stringVar(&(p.opts.*row.text), std::string(row.name), std::string(row.usage));
  }
  // The closure refers to fs itself, which works because it is called only during parse. The
  // defaults are formatted at that moment, with both the edition's and the program's flags in
  // place.
  fs.setUsage([&fs, &ed, out] { print(out, usageText(ed, fs.defaults())); });
  p.err = fs.parse(args);
  return p;
}

// Finds the subcommand named by the first argument. A leading dash means flags, and a word that
// matches no command gives nullopt, upon which Main starts a normal run. The command is returned
// as a copy, independent of the list it came from.
std::optional<edition::Command> command(const edition::Edition& ed, const std::vector<std::string>& args) {
  auto* c = edition::hook<edition::Commander>(ed.ext);
  if (!c || args.empty() || base::startsWith(args[0], "-")) return std::nullopt;
  for (edition::Command& cmd : c->Commands())
    if (cmd.Name == args[0]) return cmd;
  return std::nullopt;
}

void ServeResult::put(base::Status st) {
  base::MutexLock lk(mu_);
  // The first result stays; a later one is dropped.
  if (!result_) result_ = std::move(st);
  cv_.notify_all();
}

std::optional<base::Status> ServeResult::wait(const base::Context& ctx) {
  // The callback takes the lock before notifying. Without it, a cancellation could fall between
  // the loop's test and its sleep, and the wait would miss it. It is registered before this
  // function locks mu_, since both need the same mutex.
  auto reg = ctx.onDone([this] {
    base::MutexLock lk(mu_);
    cv_.notify_all();
  });
  base::MutexLock lk(mu_);
  while (!result_ && !ctx.done()) cv_.wait(mu_);
  // Empty only when the context ended before serving did; if both have happened, the result is
  // returned.
  return result_;
}

std::unique_ptr<http::Server> newHTTPServer(server::Server& s, const base::Logger& log) {
  // A request still running when the HTTP shutdown gives up (or when run
  // returns) keeps the web service it uses alive until it ends.
  auto keep = s.shared_from_this();
  return std::make_unique<http::Server>([keep, h = s.Handler()](http::ResponseWriter& w, http::Request& r) { h(w, r); },
                                        s.httpConfig(), log);
}

base::Status waitAndShutdown(const base::Context& ctx, server::Server& s, http::Server& hs, ServeResult& served,
                             std::FILE* out) {
  // Serving ended by itself, for example on an error, so its status is passed on and neither
  // shutdown step runs.
  if (auto result = served.wait(ctx)) return *result;
  print(out, "\nShutting down…\n");
  {
    // The context is already cancelled here, and a timeout derived from it directly would be over
    // at once. withoutCancel drops that, leaving the service its full time while the HTTP server
    // is still up.
    auto [sctx, cancel] = base::withTimeout(base::withoutCancel(ctx), kServiceShutdown);
    (void)s.service().Shutdown(sctx);
    cancel();
  }
  auto [hctx, cancel] = base::withTimeout(base::withoutCancel(ctx), kHTTPShutdown);
  base::Status st = hs.Shutdown(hctx);
  cancel();
  // http::ErrServerClosed only says that the server had already stopped, so it counts as success.
  if (!st && !base::is(st.error(), http::ErrServerClosed)) return st;
  return {};
}

base::Status run(const base::Context& runCtx, const edition::Edition& ed, const std::vector<std::string>& args,
                 std::FILE* out, std::FILE* err, bool console) {
  Parsed parsed = parseFlags(ed, args, err);
  if (!parsed.err) {
    // Asking for help is not a failure: the usage has been printed and the exit code stays 0.
    if (base::is(parsed.err.error(), ErrHelp)) return {};
    return parsed.err;
  }
  Options& opts = parsed.opts;
  if (opts.version) {
    print(out, "glimmerfold " + ed.name + " " + std::string(kVersion) + " (" + std::string(kRevision) + ")\n");
    return {};
  }

  auto logs = std::make_shared<logbuf::Buffer>(1);
  auto text = std::make_shared<base::TextHandler>(err, opts.verbose ? base::level::Debug : base::level::Info);
  base::Logger log(std::make_shared<logbuf::Handler>(logs, text));

  // A context of this run's own, so that quit can end it without a signal. cancelOnExit cancels it
  // on every return, early ones included.
  auto [ctx, quit] = base::withCancel(runCtx);
  struct CancelOnExit {
    base::CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancelOnExit{quit};

  // The hook has three outcomes: an error ends the run, a configuration switches to network mode,
  // and an empty result goes on with the local server below.
  if (auto* n = edition::hook<edition::Network>(ed.ext)) {
    auto cfg = n->NetworkMode(log);
    if (!cfg) return base::fail(cfg.error());
    if (*cfg) return serveNetwork(ctx, ed, std::move(**cfg), logs, log, opts, out);
  }

  bool openIt = !opts.noBrowser;
  // The 0 is only a starting value; both branches below replace it before it is read.
  base::Result<int> listener = 0;
  if (opts.container) {
    listener = listenContainer(ctx, opts.addr.empty() ? kContainerDefaultAddr : std::string_view(opts.addr));
    openIt = false;
  } else {
    listener = listen(ctx, opts.addr, log);
  }
  if (!listener) return base::fail(listener.error());
  int fd = *listener;
  int port = localPort(fd);
  // In a container the socket is bound to all interfaces, whose address is no use in a link. The
  // link names the loopback address instead, which works from the host when the port is published
  // there under the same number.
  std::string host = opts.container ? "127.0.0.1" : localHost(fd);
  std::string address = "http://" + joinHostPort(host, std::to_string(port)) + "/";

  server::Server::Config sc;
  sc.port = port;
  sc.files = server::webFiles();
  sc.log = log;
  sc.onRotate = [out, address, console](const std::string& token) {
    print(out, "\nAccess was reset. Your new private link:\n\n  " + address + "#token=" + token + "\n\n");
    if (!console)
      showMessage("Glimmerfold", "Access was reset because the launch link was used twice. Your new private link:\n\n" +
                                     address + "#token=" + token);
  };
  // The callback must be in the configuration before the server exists, so it goes through this
  // pointer, which is set right after New. It is weak because a shared pointer held by the
  // server's own callback would keep the server alive for good.
  std::weak_ptr<server::Server> weak;
  if (!console) {
    sc.onLate = [&weak, address] {
      auto s = weak.lock();
      if (!s) return;
      showMessage("Glimmerfold",
                  "The browser took too long to open Glimmerfold, so its launch link expired. Open this "
                  "private link instead:\n\n" +
                      address + "#token=" + s->Token());
    };
  }
  sc.logs = logs;
  sc.onQuit = [quit = quit] { quit(); };
  sc.editionName = ed.name;
  sc.ext = ed.ext;
  sc.pins = openPins(opts.container, log);
  sc.prefs = openPrefs(opts.container, log);
  auto s = server::Server::New(std::move(sc));
  weak = s;

  if (opts.demo) loadDemo(*s);

  auto hs = newHTTPServer(*s, log);
  ServeResult served;
  std::thread serving([&hs, &served, fd] { served.put(hs->Serve(fd)); });
  // Covers every way out from here on, exceptions included, since destroying a thread that is
  // still joinable terminates the program. Shutdown comes before join, which would otherwise wait
  // on a server still accepting. Being declared after hs and served, it runs before they are
  // destroyed.
  struct JoinOnExit {
    std::thread& t;
    http::Server& hs;
    ~JoinOnExit() {
      (void)hs.Shutdown(base::withTimeout(base::Context(), std::chrono::seconds(1)).first);
      t.join();
    }
  } joinOnExit{serving, *hs};

  print(out, "Glimmerfold " + ed.name + " " + std::string(kVersion) + " is running at " + address + "\n");
  if (opts.container)
    print(out, "Publish port " + std::to_string(port) +
                   " to the host's loopback only, at the same number (docker run -p 127.0.0.1:" + std::to_string(port) +
                   ":" + std::to_string(port) + ").\n");
  // The token follows the #, a part of the address that browsers keep to themselves and do not
  // send with the request.
  print(out, "Your private link (keep it to yourself):\n\n  " + address + "#token=" + s->Token() + "\n\n" +
                 (opts.container ? "Stop the container to quit." : "Press Ctrl+C to quit.") + "\n");

  if (openIt) {
    // The browser is given a boot code, while the printed link carries the token. Failing to open
    // one does not end the run: a warning is logged and serving goes on.
    if (auto st = openBrowser(ctx, address + "#boot=" + s->BootCode()); !st) {
      log.warn("could not open a browser; open the link above yourself", {{"err", st.error()}});
      if (!console)
        showMessage("Glimmerfold", "Could not open your web browser. Open this private link yourself:\n\n" + address +
                                       "#token=" + s->Token());
    }
  }

  std::thread idle;
  // Only a run without a console ends itself after kIdleLimit without use. The thread shares
  // ownership of the server and holds copies of the context and quit.
  if (!console)
    idle = std::thread([s, ctx = ctx, quit = quit] { s->service().WatchIdle(ctx, kIdleLimit, [quit] { quit(); }); });
  auto st = waitAndShutdown(ctx, *s, *hs, served, out);
  // If serving ended by itself, the context is not cancelled yet, and the idle watch could go on
  // waiting. Cancelling first lets the join below finish.
  quit();
  if (idle.joinable()) idle.join();
  return st;
}

int Main(const edition::Edition& ed, int argc, char** argv) {
  // Signals are blocked before any thread exists, so every thread inherits
  // the mask and only the signal watch takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the browser has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
  // Every connection has a thread of its own, and glibc would give such
  // threads up to eight heaps per core; an estate's records then end up
  // spread over many heaps, whose free pages the service cannot all give
  // back once the estate is replaced. Four heaps serve the report build's
  // four threads and keep the size following the estate held (measured in
  // bench/README.md).
  mallopt(M_ARENA_MAX, 4);
#endif

  bool console = true;  // a console is assumed on this system
  // Skips the program name. The test covers an argc of 0, where argv + 1 would lie past the end of
  // the range.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  auto [runCtx, stopWatch] = base::withCancel(base::Context());
  int code = 0;
  {
    // The block ends the watch, and joins its thread, before Main returns. Until then signals are
    // still taken, so a second Ctrl+C during shutdown has no further effect.
    SignalWatch watch(stopWatch);
    if (auto cmd = command(ed, args)) {
      // Drops the command's own name. There is at least one argument here, because command finds
      // nothing in an empty list.
      std::vector<std::string> rest(args.begin() + 1, args.end());
      code = runCommand(runCtx, *cmd, rest, stdout, stderr);
    } else {
      base::Status st = run(runCtx, ed, args, stdout, stderr, console);
      // Help and -version return success and leave the code at 0; any error from run is printed
      // and makes it 1. A subcommand chooses its own code above.
      if (!st) {
        if (!console) showMessage("Glimmerfold", "Glimmerfold could not start: " + st.error().message());
        print(stderr, "glimmerfold: " + st.error().message() + "\n");
        code = 1;
      }
    }
  }
  return code;
}

}  // namespace app

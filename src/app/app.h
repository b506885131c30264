// The program's entry point and the order in which everything is brought
// up: flags, logging, the listening socket, the stores, the web service, the
// printed link and the browser; then the wait for shutdown.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/version.h"
#include "edition/edition.h"
#include "http/http.h"
#include "server/server.h"

namespace app {

using base::kRevision;
using base::kVersion;

struct Options {
  std::string addr;
  bool noBrowser = false;
  bool demo = false;
  bool verbose = false;
  bool version = false;
  bool container = false;
};

// Runs the program and returns the process exit code.
int Main(const edition::Edition& ed, int argc, char** argv);

// The whole run after the signal watch; console says whether a console is
// attached (always so on Linux, where failures need no message box).
base::Status run(const base::Context& ctx, const edition::Edition& ed, const std::vector<std::string>& args,
                 std::FILE* out, std::FILE* err, bool console);

struct Parsed {
  Options opts;
  base::Status err;
};
Parsed parseFlags(const edition::Edition& ed, const std::vector<std::string>& args, std::FILE* out);
// The usage text as printed on -h.
std::string usageText(const edition::Edition& ed, const std::string& flagDefaults);

// The edition command named by the first argument, if any.
std::optional<edition::Command> command(const edition::Edition& ed, const std::vector<std::string>& args);

// --- listening ---
// A listening socket (owned by the caller) or an error.
base::Result<int> listen(const base::Context& ctx, std::string_view addr, const base::Logger& log);
base::Result<int> listenRandom(const base::Context& ctx, const base::Logger& log);
base::Result<int> listenContainer(const base::Context& ctx, std::string_view addr);
bool inContainer();
// The host and port of addr in the usual host:port form, or the error.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);
std::string joinHostPort(std::string_view host, std::string_view port);
// The local address ("127.0.0.1", "::1") and port of a socket.
std::string localHost(int fd);
int localPort(int fd);

// --- the HTTP server and shutdown ---
std::unique_ptr<http::Server> newHTTPServer(server::Server& s, const base::Logger& log);

// The one-slot queue on which the serving task reports its end.
class ServeResult {
 public:
  void put(base::Status st);
  // Waits until a result arrives or ctx ends; the result when it arrived.
  std::optional<base::Status> wait(const base::Context& ctx);

 private:
  base::Mutex mu_;
  std::condition_variable_any cv_;
  std::optional<base::Status> result_ GUARDED_BY(mu_);
};

base::Status waitAndShutdown(const base::Context& ctx, server::Server& s, http::Server& hs, ServeResult& served,
                             std::FILE* out);

// --- browser launcher ---
// Starts the launcher on url; it is killed if ctx ends while it still runs.
base::Status Open(const base::Context& ctx, std::string_view url);
// Waits until every launcher Open started has ended and been collected, or
// the time has passed; whether they all have.
bool waitForLaunchers(base::SteadyClock::duration limit);
base::Status validate(std::string_view url);
struct Launcher {
  std::string program;
  std::vector<std::string> args;
};
base::Result<Launcher> launcher(std::string_view system);
bool isWSL();
// The executable's full path on the search path, or empty.
std::string lookPath(std::string_view name);

// The browser opener in use (replaceable in tests).
extern std::function<base::Status(const base::Context&, std::string_view)> openBrowser;

}  // namespace app

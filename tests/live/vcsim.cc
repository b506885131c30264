/*
 * Runs a simulator process through a shell script and reads its state back as text for the tests
 * to compare with. Starting one picks a free port, takes the process id from the script's output
 * and loads the variables found in that port's folder; govc commands take their server address
 * from those variables. The objects govc prints are a run of JSON documents, flattened here into
 * one string map per object. Independently of this, a file follower gathers a growing file's text
 * and sleeps on inotify between counts.
 */
#include "live/vcsim.h"

#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace livetest {

namespace {

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed so that the simulator can bind the port itself; nothing reserves it after that.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// GF_VCSIM_SCRIPT, else the repository's own copy (in GF_SOURCE_DIR, else
// in the tree this was built from).
std::string script() {
  if (const char* s = std::getenv("GF_VCSIM_SCRIPT"); s && *s) return s;
  const char* src = std::getenv("GF_SOURCE_DIR");
  return std::string(src && *src ? src : GF_BUILT_FROM) + "/tests/live/vcsim/vcsim.sh";
}

// The order of the tests matters: integers go before the general number case, so 42 becomes "42"
// and not "42.000000". What fits no case becomes an empty string, the same as a property that is
// missing.
std::string text(const rapidjson::Value& v) {
  if (v.IsString()) return v.GetString();
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsNumber()) return std::to_string(v.GetDouble());
  if (v.IsArray()) return std::to_string(v.Size());
  if (v.IsObject() && v.HasMember("Value") && v["Value"].IsString()) return v["Value"].GetString();
  // A list property comes wrapped in its element type ({"PhysicalNic": [...]},
  // {"ManagedObjectReference": null}): its length.
  if (v.IsObject() && v.MemberCount() == 1) {
    const auto& inner = v.MemberBegin()->value;
    if (inner.IsArray()) return std::to_string(inner.Size());
    if (inner.IsNull()) return "0";
  }
  return {};
}

std::string jsonText(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

}  // namespace

// Returns stdout and drops the exit status, so callers have to judge success by the text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + 1)) n++;
  return n;
}

Trace::Trace(std::string path) : path_(std::move(path)) {
  // Watching before the first read: a write in between still wakes the wait.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Without a watch notify_ stays -1, and waitFor then checks the file once and gives up instead
  // of sleeping.
  if (notify_ >= 0 && inotify_add_watch(notify_, path_.c_str(), IN_MODIFY) < 0) {
    close(notify_);
    notify_ = -1;
  }
}

Trace::~Trace() {
  if (notify_ >= 0) close(notify_);
}

void Trace::readNew() {
  std::ifstream f(path_, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset_));
  std::array<char, 65536> buf;
  // The last, short read sets the fail state but still has bytes to keep, hence the gcount test.
  // offset_ stays equal to the size of text_.
  while (f.read(buf.data(), buf.size()) || f.gcount() > 0) {
    text_.append(buf.data(), static_cast<size_t>(f.gcount()));
    offset_ += static_cast<size_t>(f.gcount());
  }
}

// Searches the whole gathered text, so a needle split between two reads is still found.
size_t Trace::count(std::string_view needle) {
  readNew();
  return livetest::count(text_, needle);
}

bool Trace::waitFor(std::string_view needle, size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (count(needle) >= n) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || notify_ < 0) return false;
    pollfd p{notify_, POLLIN, 0};
    // An interrupted poll just goes round again; the deadline is fixed, so the total wait does not
    // grow.
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    std::array<char, 4096> events;
    // Empties the queue, or the next poll would return at once. The count comes after this, so a
    // write from here on is either counted or leaves a new event.
    while (::read(notify_, events.data(), events.size()) > 0) {
    }
  }
}

std::string Sim::cache() {
  const char* c = std::getenv("GF_VCSIM_CACHE");
  return c && *c ? c : "/var/cache/glimmerfold-vcsim";
}

Sim::Sim(const std::string& flags, const std::string& env) {
  for (int attempt = 0; attempt < 3 && pid_ <= 0; attempt++) {
    port_ = freePort();
    std::string out = run(env + " " + script() + " start " + cache() + " " + std::to_string(port_) + " " + flags +
                          " 2>>" + cache() + "/start-errors.log");
    // atol gives 0 for output without a number, which keeps the loop trying, with a new port each
    // time.
    pid_ = std::atol(out.c_str());
  }
  if (pid_ <= 0) {
    error_ = "the simulator did not start (see " + cache() + "/start-errors.log)";
    return;
  }
  std::ifstream f(cache() + "/run/" + std::to_string(port_) + "/env");
  std::string line;
  while (std::getline(f, line)) {
    auto eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one: "A=b=c" gives A the value "b=c".
    if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

Sim::~Sim() { stop(); }

void Sim::stop() {
  if (pid_ > 0) run(script() + " stop " + std::to_string(pid_) + " >/dev/null 2>&1");
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  pid_ = 0;
}

std::string Sim::var(const std::string& k) const {
  auto it = vars_.find(k);
  return it != vars_.end() ? it->second : std::string();
}

std::string Sim::govc(const std::string& args) const {
  std::string env = "GOVC_URL='" + var("GOVC_URL") + "' GOVC_INSECURE=1 ";
  return run(env + cache() + "/bin/govc " + args + " 2>/dev/null");
}

std::vector<std::map<std::string, std::string>> Sim::collect(const std::string& type,
                                                             const std::vector<std::string>& paths) const {
  return collectAs(type, paths, false);
}

std::vector<std::map<std::string, std::string>> Sim::collectJSON(const std::string& type,
                                                                 const std::vector<std::string>& paths) const {
  return collectAs(type, paths, true);
}

std::vector<std::map<std::string, std::string>> Sim::collectAs(const std::string& type,
                                                               const std::vector<std::string>& paths, bool json) const {
  std::string args = "object.collect -json -type " + type + " /";
  for (const auto& p : paths) args += " " + p;
  std::string out = govc(args);
  std::vector<std::map<std::string, std::string>> objs;
  rapidjson::StringStream ss(out.c_str());
  for (;;) {
    while (ss.Peek() == '\n' || ss.Peek() == ' ' || ss.Peek() == '\r' || ss.Peek() == '\t') ss.Take();
    if (ss.Peek() == '\0') break;
    rapidjson::Document d;
    // The flag ends the parse after one document and leaves the stream just behind it, ready for
    // the next.
    d.ParseStream<rapidjson::kParseStopWhenDoneFlag>(ss);
    // A broken document ends the reading; the objects before it are still returned.
    if (d.HasParseError() || !d.IsObject()) break;
    std::map<std::string, std::string> m;
    if (d.HasMember("Obj")) m["id"] = text(d["Obj"]);
    if (d.HasMember("ChangeSet") && d["ChangeSet"].IsArray())
      for (const auto& c : d["ChangeSet"].GetArray())
        if (c.HasMember("Name") && c.HasMember("Val"))
          m[c["Name"].GetString()] = json ? jsonText(c["Val"]) : text(c["Val"]);
    objs.push_back(std::move(m));
  }
  return objs;
}

}  // namespace livetest

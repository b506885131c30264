// Full collection against a large simulated estate, side by side with a bare
// fetch of exactly the same property pages that does nothing with them.
//
//   vsphere_bench [runs]            starts a simulator (GF_BENCH_VCSIM_FLAGS, default
//                                   10,000 VMs / 200 hosts), records the requests of
//                                   one Collect, then measures both in child processes
//
// Each measurement runs in a fresh child process so that its peak resident
// memory (wait4's ru_maxrss) is its own.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "live/vcsim.h"
#include "vsphere/session.h"

// Handed to posix_spawn, so each measuring child runs with the parent's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns the text after the first open found at or past from, up to the next close. For
// "<token>ab</token>" it starts at 7, finds the close at 9 and returns "ab". A missing marker
// gives the same empty string as an empty element, and callers read both as "nothing there".
std::string between(const std::string& s, const std::string& open, const std::string& close, size_t from = 0) {
  auto a = s.find(open, from);
  if (a == std::string::npos) return {};
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

// Each request is stored as its length in decimal, a newline, then its raw bytes, such as "5",
// newline, "hello". Bodies may therefore contain newlines themselves; readRequests relies on this
// exact layout.
void writeRequests(const std::string& path, const std::vector<std::string>& reqs) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& r : reqs) f << r.size() << '\n' << r;
}

std::vector<std::string> readRequests(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> out;
  size_t n;
  while (f >> n) {
    // Drops the single newline after the length; otherwise it would become the first byte of the
    // body and shift everything after it.
    f.get();
    std::string r(n, '\0');
    f.read(r.data(), static_cast<std::streamsize>(n));
    out.push_back(std::move(r));
  }
  return out;
}

// The bare client: one kept-alive connection, no parsing, the token found by
// a text search.
struct Bare {
  // One handle serves every post, which is what lets libcurl keep the connection open between
  // requests.
  CURL* easy = curl_easy_init();
  std::string url, cookie, body;
  size_t bytes = 0;
  static size_t onBody(char* d, size_t, size_t n, void* arg) {
    static_cast<Bare*>(arg)->body.append(d, n);
    // libcurl takes any count other than the one it passed as a failure and ends the transfer, so
    // both callbacks report everything as consumed.
    return n;
  }
  static size_t onHeader(char* d, size_t, size_t n, void* arg) {
    std::string line(d, n);
    // The prefix "Set-Cookie: " is 12 characters long, so the stored cookie is the name=value pair
    // up to the first semicolon, ready to be sent back as it is.
    if (line.rfind("Set-Cookie: vmware_soap_session=", 0) == 0)
      static_cast<Bare*>(arg)->cookie = line.substr(12, line.find(';') - 12);
    return n;
  }
  std::string post(const std::string& req) {
    body.clear();
    curl_slist* h = nullptr;
    h = curl_slist_append(h, "Content-Type: text/xml; charset=utf-8");
    h = curl_slist_append(h, "SOAPAction: \"urn:vim25/6.5\"");
    if (!cookie.empty()) h = curl_slist_append(h, ("Cookie: " + cookie).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // libcurl keeps only this pointer and does not copy the data, so req must stay unchanged until
    // the transfer has ended.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_perform(easy);
    // The list may be freed only after the transfer. The handle still points at it, but the next
    // post sets a new list before performing again.
    curl_slist_free_all(h);
    bytes += body.size();
    return body;
  }
};

// Signs in and runs one Collect, timing only the Collect. On success it prints "ms vms hosts" on
// stdout for the parent to parse; errors go to stderr and leave stdout empty. With recordTo set,
// the request bodies are gathered in memory and written out once the clock has stopped.
int childCollect(const std::string& server, const std::string& fp, const std::string& recordTo = {}) {
  std::vector<std::string> reqs;
  vsphere::ConnectOptions opts;
  // The sign-in is not replayed, so its body (with the password) is not kept.
  if (!recordTo.empty())
    opts.onRequest = [&](const std::string& body) {
      if (body.find("<Login ") == std::string::npos) reqs.push_back(body);
    };
  auto s = vsphere::Connect(base::Context(), server, "user", "pass", fp, opts);
  if (!s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  auto t0 = Clock::now();
  auto c = (*s)->Collect(base::Context(), base::Logger());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  if (!c) {
    std::cerr << c.error().message() << "\n";
    return 1;
  }
  std::cout << ms << " " << c->inventory.vms.size() << " " << c->inventory.hosts.size() << "\n";
  (void)(*s)->Logout(base::Context());
  if (!recordTo.empty()) writeRequests(recordTo, reqs);
  return 0;
}

// Replays the recorded requests over a session of its own and prints "ms pages bytes". Container
// views, property retrievals and view removals are replayed; other recorded requests are passed
// over. The clock starts after the sign-in, as in childCollect, while the byte count includes the
// sign-in responses.
int childBare(const std::string& server, const std::string& requestFile) {
  auto reqs = readRequests(requestFile);
  Bare b;
  b.url = "https://" + server + "/sdk";
  b.post(vsphere::Envelope("RetrieveServiceContent", {"ServiceInstance", "ServiceInstance"}).finish());
  vsphere::Envelope login("Login", {"SessionManager", "SessionManager"});
  login.text("userName", "user").text("password", "pass");
  b.post(login.finish());
  auto t0 = Clock::now();
  std::string oldView, newView;
  size_t pages = 0;
  for (const auto& r : reqs) {
    if (r.find("<CreateContainerView") != std::string::npos) {
      // View ids belong to the session that created them, so the new id is kept to stand in for
      // the recorded one. Only the latest is remembered, so a view's requests must come before the
      // next view is created.
      newView = between(b.post(r), "type=\"ContainerView\">", "<");
    } else if (r.find("<RetrievePropertiesEx") != std::string::npos) {
      // The leading "<" in the test above matters: a recorded ContinueRetrievePropertiesEx does
      // not match it. Its token would be stale, so the later pages are fetched below with the
      // tokens of this session.
      std::string req = r;
      std::string v = between(req, "<obj type=\"ContainerView\">", "</obj>");
      if (!v.empty()) req.replace(req.find(v), v.size(), newView);
      std::string token = between(b.post(req), "<token>", "</token>");
      pages++;
      // A response without a token is the last page. A retrieval answered with two tokens in a row
      // thus counts three pages.
      while (!token.empty()) {
        vsphere::Envelope next("ContinueRetrievePropertiesEx", {"PropertyCollector", "propertyCollector"});
        next.text("token", token);
        token = between(b.post(next.finish()), "<token>", "</token>");
        pages++;
      }
    } else if (r.find("<DestroyView") != std::string::npos) {
      std::string req = r;
      std::string v = between(req, "<_this type=\"ContainerView\">", "</_this>");
      if (!v.empty()) req.replace(req.find(v), v.size(), newView);
      b.post(req);
    }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  std::cout << ms << " " << pages << " " << b.bytes << "\n";
  (void)oldView;
  return 0;
}

struct Run {
  long ms = 0;
  long rssKB = 0;
  std::string out;
};

Run spawnChild(const std::vector<std::string>& args) {
  // The name is the same for each child of this parent. That works because children run one at a
  // time and the file is read and removed before the next one starts.
  std::string outFile = "/tmp/gf-vsphere-bench-" + std::to_string(::getpid()) + ".out";
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  Run r;
  // A child that could not be started yields a Run of zeros with empty output.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream f(outFile);
  std::getline(f, r.out);
  std::remove(outFile.c_str());
  // Both kinds of child print their milliseconds first, and atol stops at the space after them.
  // Empty output gives 0.
  r.ms = std::atol(r.out.c_str());
  r.rssKB = ru.ru_maxrss;
  return r;
}

}  // namespace

// Plays two roles. Started as "child" it takes one measurement and exits; otherwise it starts the
// simulator, has one child record the requests, then runs the measuring children and prints the
// comparison.
int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc >= 5 && std::string(argv[1]) == "child") {
    std::string mode = argv[2];
    if (mode == "record" && argc >= 6) return childCollect(argv[3], argv[4], argv[5]);
    return mode == "collect" ? childCollect(argv[3], argv[4]) : childBare(argv[3], argv[4]);
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const char* flags = std::getenv("GF_BENCH_VCSIM_FLAGS");
  // One datacenter with 4 clusters of 50 hosts makes 200 hosts, and 2,500 VMs in each cluster's
  // pool make 10,000.
  std::string simFlags = flags ? flags : "-dc 1 -cluster 4 -host 50 -standalone-host 0 -vm 2500";
  std::cerr << "starting simulator: " << simFlags << "\n";
  livetest::Sim sim(simFlags);
  if (!sim.ok()) {
    std::cerr << sim.error() << "\n";
    return 1;
  }
  // One Collect, in a child of its own, records the requests (and warms the
  // simulator up); the parent stays small, since a child's peak memory
  // starts from its parent's at the time it was started.
  std::string self = argv[0];
  std::string reqFile = "/tmp/gf-vsphere-bench-" + std::to_string(::getpid()) + ".req";
  Run rec = spawnChild({self, "child", "record", sim.server(), sim.fingerprint(), reqFile});
  std::istringstream recOut(rec.out);
  long recMs = 0;
  size_t vms = 0, hosts = 0;
  recOut >> recMs >> vms >> hosts;
  if (vms == 0) {
    std::cerr << "the recording run failed\n";
    return 1;
  }
  std::vector<Run> collect, bare;
  // The two kinds alternate, so a slow drift in the machine's load falls on both.
  for (int i = 0; i < runs; i++) {
    collect.push_back(spawnChild({self, "child", "collect", sim.server(), sim.fingerprint()}));
    bare.push_back(spawnChild({self, "child", "bare", sim.server(), reqFile}));
  }
  std::remove(reqFile.c_str());
  // Takes the runs by value, so sorting leaves the caller's order intact for the per-run lines
  // below. Times of 30, 10 and 20 sort to 10, 20, 30 and index 3 / 2 = 1 gives 20; an even count
  // gives the upper of the middle two.
  auto median = [](std::vector<Run> v, long Run::*f) {
    std::sort(v.begin(), v.end(), [f](const Run& a, const Run& b) { return a.*f < b.*f; });
    return v[v.size() / 2].*f;
  };
  long cms = median(collect, &Run::ms), bms = median(bare, &Run::ms);
  long crss = median(collect, &Run::rssKB), brss = median(bare, &Run::rssKB);
  std::printf("estate: %zu VMs, %zu hosts (%s)\n", vms, hosts, simFlags.c_str());
  // These figures come from the last bare run, not from the median.
  std::printf("bare fetch: %s (ms pages bytes)\n", bare.back().out.c_str());
  std::printf("%-12s %10s %12s\n", "", "wall ms", "peak RSS MiB");
  std::printf("%-12s %10ld %12.1f\n", "bare fetch", bms, brss / 1024.0);
  std::printf("%-12s %10ld %12.1f\n", "Collect", cms, crss / 1024.0);
  // Above 1 means Collect took longer: 1500 ms against 1000 ms prints 1.50. A bare time of 0
  // prints 0.00 instead of dividing by it.
  std::printf("ratio        %10.2f\n", bms ? static_cast<double>(cms) / bms : 0.0);
  for (int i = 0; i < runs; i++)
    std::printf("run %d: collect %ld ms %ld KiB, bare %ld ms %ld KiB\n", i + 1, collect[i].ms, collect[i].rssKB,
                bare[i].ms, bare[i].rssKB);
  return 0;
}

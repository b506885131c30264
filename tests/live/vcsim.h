// Starts and stops a vCenter simulator for one test (or one suite), and runs
// govc against it as the independent client the results are checked with.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace livetest {

class Sim {
 public:
  // Starts the simulator with the given flags and environment (for example
  // VCSIM_PC_PAGE_SIZE=100). ok() tells whether it came up.
  explicit Sim(const std::string& flags, const std::string& env = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // host:port as Glimmerfold's server text.
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& fingerprint() const { return vars_.at("VCSIM_SHA256"); }
  std::string var(const std::string& k) const;
  // The folder the simulator's datastores live in.
  std::string tmpDir() const { return var("VCSIM_TMPDIR"); }
  void stop();

  // Runs govc with the simulator's environment; stdout.
  std::string govc(const std::string& args) const;
  // govc object.collect -json: one map of property path to a plain text value
  // (references as their id, arrays and list properties as their length) per object.
  std::vector<std::map<std::string, std::string>> collect(const std::string& type,
                                                          const std::vector<std::string>& paths) const;
  // The same with each value as govc's JSON text, for values collect() flattens.
  std::vector<std::map<std::string, std::string>> collectJSON(const std::string& type,
                                                              const std::vector<std::string>& paths) const;

  static std::string cache();

 private:
  int port_ = 0;
  long pid_ = 0;
  std::vector<std::map<std::string, std::string>> collectAs(const std::string& type,
                                                            const std::vector<std::string>& paths, bool json) const;
  std::string error_;
  std::map<std::string, std::string> vars_;
};

// Follows a file the simulator writes as it goes (the SOAP trace of -trace
// -trace-file): a wait wakes on each write instead of reading the file again
// and again. The file must exist (the simulator creates it as it starts).
class Trace {
 public:
  explicit Trace(std::string path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Waits until the file holds `needle` at least n times; false when the
  // time ran out first.
  bool waitFor(std::string_view needle, size_t n, std::chrono::milliseconds timeout);
  // How often the file holds `needle` now.
  size_t count(std::string_view needle);

 private:
  void readNew();
  std::string path_;
  int notify_ = -1;
  size_t offset_ = 0;
  std::string text_;
};

std::string run(const std::string& cmd);
size_t count(std::string_view hay, std::string_view needle);

}  // namespace livetest

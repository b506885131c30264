// The test edition's extension: every edition hook, each driven by a -test-*
// flag of its own and each recording its calls, so that the API tests can
// see the program call the hooks where it should. tests/README.md lists the
// flags.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "edition/edition.h"
#include "edition/hooks.h"

namespace testext {

// A duration in the usual form: a decimal number with a unit (ns, us, ms,
// s, m, h), repeated ("1m30s", "1.5s", "250ms"), or "0"; nullopt otherwise.
std::optional<base::Duration> parseDuration(std::string_view s);

// One account of the -test-accounts file.
struct Account {
  std::string password;
  std::string stamp;
  bool disabled = false;
};

// The account named name in the JSON file at path (an object of account
// name to {"password", "stamp", "disabled"}); nullopt when it has none.
base::Result<std::optional<Account>> readAccount(const std::string& path, std::string_view name);

// The JSON lines of the -test-calls file. Records made before the file is
// known (the flags and commands hooks run before the flags are parsed) are
// kept and written once it is.
class CallLog {
 public:
  ~CallLog();
  // The file to append to from now on; the records kept so far go first.
  void open(const std::string& path);
  // Appends one record (a JSON object's text) and flushes it.
  void add(std::string line);
  // Hook calls recorded so far.
  int64_t count() const { return count_.load(); }

 private:
  void write(const std::string& line) REQUIRES(mu_);

  base::Mutex mu_;
  std::FILE* file_ GUARDED_BY(mu_) = nullptr;
  std::vector<std::string> kept_ GUARDED_BY(mu_);
  std::atomic<int64_t> count_{0};
};

class TestExtension : public edition::Extension,
                      public edition::Flagger,
                      public edition::Commander,
                      public edition::Network,
                      public edition::ReportCombiner,
                      public edition::Rescanner,
                      public edition::Closer,
                      public edition::KeepAliver {
 public:
  // Extension
  std::shared_ptr<const edition::FileTree> Assets() override;
  void Augment(report::Report& rep, const inventory::Inventory& inv) override;
  void Reset() override;
  void Routes(http::Router& api, edition::Host& host) override;
  std::vector<std::string> Scripts() override;
  std::string State() override;

  void Flags(app::FlagSet& flags) override;
  std::vector<edition::Command> Commands() override;
  base::Result<std::optional<edition::NetworkConfig>> NetworkMode(const base::Logger& log) override;
  edition::InventoryPtr Combine(edition::InventoryPtr inv) override;
  std::shared_ptr<report::Report> CombinedReport(edition::InventoryPtr shown, base::Time at) override;
  void Rescan(const base::Context& ctx) override;
  void Close(const base::Context& ctx) override;
  bool KeepRunning() override;

 private:
  void record(std::string_view hook, std::string_view members = {});
  // The same, with the user the call acts for (network mode).
  void recordActing(std::string_view hook, std::string members = {});

  base::Status authenticate(const base::Context& ctx, std::string_view user, std::string_view password,
                            const base::Logger& log) const;
  std::pair<std::string, bool> stamp(std::string_view user, const base::Logger& log) const;

  CallLog calls_;
  // The flags' values: set while the flags are parsed, before any other
  // thread exists, and only read afterwards.
  bool network_ = false;
  bool caSigned_ = false;
  bool keepRunning_ = false;
  bool combine_ = false;
  bool listUsers_ = false;
  std::string workspacesText_;
  std::string unlistedWaitText_;
  std::string accounts_;
  std::string authDelayText_;
  std::string servers_;
  std::string sessionTTLText_;
  std::string idleTTLText_;
  std::string callsPath_;
  std::string addr_;  // the program's own -addr
  base::Duration authDelay_{0};
};

}  // namespace testext

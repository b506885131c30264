// A command-line flag set in the usual single-dash form: "-name value",
// "-name=value", and "-name" alone for a yes/no flag. Parsing stops at the
// first argument that is not a flag (or after "--").
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app {

// "flag: help requested": -h or -help was given (the usage has been printed).
extern const base::Sentinel ErrHelp;

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void boolVar(bool* target, std::string name, std::string usage);
  void stringVar(std::string* target, std::string name, std::string usage);

  void setOutput(std::FILE* out) { out_ = out; }
  std::FILE* output() const { return out_ ? out_ : stderr; }
  // Replaces the usage printer (called on -h and on errors).
  void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses arguments; on an error the message and the usage have been
  // printed to the output. ErrHelp after -h or -help.
  base::Status parse(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& args() const { return rest_; }

  // The value of the flag named name as text ("true" or "false" for a
  // yes/no flag), or nullopt when there is none.
  std::optional<std::string> lookup(std::string_view name) const;
  // Calls f at the end of every successful parse, so that an edition, whose
  // flags are added before the program's, can read the program's values too.
  void afterParse(std::function<void(const FlagSet&)> f) { afterParse_.push_back(std::move(f)); }

  // Every flag, sorted by name: "  -name kind" and the usage on the next line.
  std::string defaults() const;
  void printDefaults() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
  };
  const Flag* find(std::string_view name) const;
  base::Unexpected failf(std::string message);
  void usage() const;

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::FILE* out_ = nullptr;
  std::function<void()> usage_;
  std::vector<std::function<void(const FlagSet&)>> afterParse_;
};

// strconv-style yes/no: 1 t T TRUE true True 0 f F FALSE false False.
bool parseBool(std::string_view s, bool& out);

}  // namespace app

namespace edition {

// An edition's own flags, added before the program's (the edition hook
// that faces the command line, kept with the flag set it takes).
class Flagger {
 public:
  virtual ~Flagger() = default;
  virtual void Flags(app::FlagSet& flags) = 0;
};

}  // namespace edition

/*
 * Parses command-line flags into variables owned by the caller. Flags are registered with a
 * pointer to their target, and parse writes each value straight through it, so targets must
 * outlive the set and flags read before an error keep their new values. Parsing stops at the first
 * argument that is not a flag and keeps the remainder in rest_. Bad input is printed with the
 * usage text and also returned as an error.
 */
#include "app/flags.h"

#include <algorithm>

#include "base/strings.h"

namespace app {

// Returned once the usage has been printed, so a caller can tell a request for help from a
// mistake.
const base::Sentinel ErrHelp{"flag: help requested"};

// Accepts exactly these spellings, so "yes" or "tRUE" fails. On failure out is left untouched.
bool parseBool(std::string_view s, bool& out) {
  static constexpr std::string_view kYes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kNo[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view y : kYes)
    if (s == y) return out = true, true;
  for (std::string_view n : kNo)
    if (s == n) return out = false, true;
  return false;
}

// Exactly one of a flag's two target pointers is set, and that is how the other methods tell a
// boolean from a string.
void FlagSet::boolVar(bool* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), target, nullptr});
}

void FlagSet::stringVar(std::string* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), nullptr, target});
}

// The first match wins, so a second flag registered under the same name is never reached by parse.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

// Reads the target's present value, whether it came from the command line or was there before.
std::optional<std::string> FlagSet::lookup(std::string_view name) const {
  const Flag* f = find(name);
  if (!f) return std::nullopt;
  if (f->boolTarget) return *f->boolTarget ? "true" : "false";
  return *f->stringTarget;
}

void FlagSet::usage() const {
  if (usage_) {
    usage_();
    return;
  }
  std::fprintf(output(), "Usage of %s:\n", name_.c_str());
  printDefaults();
}

base::Unexpected FlagSet::failf(std::string message) {
  std::fprintf(output(), "%s\n", message.c_str());
  usage();
  return base::fail(std::move(message));
}

base::Status FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" is an ordinary argument and ends the flags; "--" ends them too but is itself
    // dropped.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + s);
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-addr=a=b" gives addr the value "a=b", and "-addr=" gives it
    // an empty one.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Reached only when the program has not defined a flag of that name itself.
      if (name == "help" || name == "h") {
        usage();
        return base::fail(ErrHelp);
      }
      return failf("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument: "-v false" sets v to true and leaves "false" as the
    // first remaining argument.
    if (f->boolTarget) {
      if (!hasValue) {
        *f->boolTarget = true;
      } else if (!parseBool(value, *f->boolTarget)) {
        return failf("invalid boolean value " + base::quote(value) + " for -" + name + ": parse error");
      }
      continue;
    }
    // The next argument is taken even when it starts with a dash.
    if (!hasValue && i + 1 < args.size()) {
      hasValue = true;
      value = args[++i];
    }
    if (!hasValue) return failf("flag needs an argument: -" + name);
    *f->stringTarget = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  // Runs only after a successful parse, with the targets and rest_ already filled in.
  for (const auto& f : afterParse_) f(*this);
  return {};
}

std::string FlagSet::defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (f->stringTarget) line += " string";
    // A one-letter boolean such as "  -v" is 4 characters and keeps its usage on the same line;
    // longer ones start a new line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f->usage;
    // The replacement is 6 characters long and begins with a newline, so stepping past it keeps
    // the loop from finding that newline again.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) usage.replace(p, 1, "\n    \t");
    line += usage;
    out += line + "\n";
  }
  return out;
}

void FlagSet::printDefaults() const {
  std::string d = defaults();
  std::fwrite(d.data(), 1, d.size(), output());
}

}  // namespace app

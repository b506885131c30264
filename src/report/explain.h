// What each health rule is about, for people: why it matters, what it
// flags (its threshold, read from the rule table) and what to do. The
// overview carries these so that the client can explain a finding and list
// the rules in its help without a copy of them.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "report/rules.h"

namespace report {

struct RuleText {
  std::string_view id;
  std::string_view why;
  // The flagged case; "{limit}", "{next}" and "{upper}" as in a rule's title.
  std::string_view threshold;
  std::string_view fix;
};

// The texts of a rule, or nullptr.
const RuleText* ruleTextOf(std::string_view id);

// A rule's title without a count ("Snapshots older than 30 days") and its
// threshold with the rule's figures filled in.
std::string ruleHeading(const Rule& r);
std::string ruleThreshold(const Rule& r, std::string_view text);

// Every rule in the table's order: { id, severity, view, title, why,
// threshold, fix }.
void WriteRules(base::JSONWriter& w);

}  // namespace report

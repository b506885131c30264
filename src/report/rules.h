// The health rule table: every rule's identifier, severity, the view that
// lists the affected objects, and the words of its attention-line title.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "report/report.h"

namespace report {

struct rule {
  std::string_view id;
  Tone severity;
  std::string_view view;
  // Title: plural(count, one, many) + tail.
  std::string_view one;
  std::string_view many;
  std::string_view tail;

  std::string title(int64_t count) const;
};

// The twenty-six rules.
std::span<const rule> rules();
// The rule with that identifier, or nullptr.
const rule* ruleByID(std::string_view id);

}  // namespace report

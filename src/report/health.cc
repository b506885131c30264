// The findings as the Health checks view, the overview's attention list and
// the dashboard's findings by area.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "report/cells.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

std::vector<Section> findingDetail(const Finding& f) {
  Section s;
  s.title = "Finding";
  s.fields = fields({{"Severity", severityLabel(f.severity)},
                     {"Object", f.object},
                     {"Finding", f.text},
                     {"Suggested fix", f.fix},
                     {"Rule", f.rule},
                     {"Related view", viewLabel(f.view)}});
  // The tone is set by position, so Severity has to stay the first field in the list above.
  s.fields[0].tone = f.severity;
  return {std::move(s)};
}

// Five objects give "a, b, c and 2 more"; three or fewer get no suffix, and an empty list gives an
// empty string.
std::string firstThree(const std::vector<std::string_view>& objects) {
  std::string sub;
  for (size_t i = 0; i < objects.size() && i < 3; ++i) {
    if (i) sub += ", ";
    sub += objects[i];
  }
  if (objects.size() >= 4) sub += " and " + decimal(static_cast<int64_t>(objects.size() - 3)) + " more";
  return sub;
}

}  // namespace

std::vector<Row> healthRows(const index& ix) { return healthRows(ix.findings()); }

// The rows' details are made on request from the findings, which therefore
// must outlive the rows (the index's cached list does).
std::vector<Row> healthRows(const std::vector<Finding>& fs) {
  std::vector<Row> rows;
  rows.reserve(fs.size());
  for (const Finding& f : fs) {
    Cell sev = num(severityLabel(f.severity), severityRank(f.severity));
    sev.tone = f.severity;
    // f refers to the element in fs, not to a copy, so the list must also not be reassigned or
    // resized while the rows are in use.
    rows.push_back(Row{cellsOf(std::move(sev), txt(f.object), txt(f.text), txt(f.fix)),
                       [&f] { return findingDetail(f); }});
  }
  return rows;
}

std::vector<Attention> attention(const std::vector<Finding>& fs) {
  struct group {
    std::string_view rule;
    int64_t count = 0;
    std::vector<std::string_view> objects;  // distinct, in order of first appearance
    std::unordered_set<std::string_view> seen;
  };
  std::vector<group> groups;
  std::unordered_map<std::string_view, size_t> byRule;
  for (const Finding& f : fs) {
    // A new rule is given the position its group is about to take. Positions stay valid as groups
    // grows, where pointers would not.
    auto [it, added] = byRule.try_emplace(f.rule, groups.size());
    if (added) groups.push_back(group{f.rule, 0, {}, {}});
    group& g = groups[it->second];
    // Counts findings, not objects: two findings on one VM and one on another make 3 in the title
    // but list two objects.
    ++g.count;
    // One object's findings of a rule usually come together.
    if (!g.objects.empty() && g.objects.back() == f.object) continue;
    if (g.seen.insert(f.object).second) g.objects.push_back(f.object);
  }
  std::vector<Attention> out;
  out.reserve(groups.size());
  for (const group& g : groups) {
    const rule* r = ruleByID(g.rule);
    if (!r) continue;  // findings only come from the rule table
    out.push_back(
        Attention{r->severity, r->title(g.count), firstThree(g.objects), std::string(r->view), std::string(r->id)});
  }
  return out;
}

std::vector<Bar> findingAreas(const std::vector<Finding>& fs) {
  std::vector<Bar> bars;
  std::unordered_map<std::string_view, size_t> byView;
  for (const Finding& f : fs) {
    auto [it, added] = byView.try_emplace(f.view, bars.size());
    if (added) bars.push_back(Bar{std::string(viewLabel(f.view)), 0, {}, Tone::none, std::string(f.view)});
    ++bars[it->second].value;
  }
  // Sorting breaks the positions held in byView, so it has to follow the counting. The label
  // decides between equal counts, which keeps the order the same from run to run.
  std::ranges::sort(bars, [](const Bar& a, const Bar& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.label < b.label;
  });
  // Up to nine bars are returned whole. Ten become the eight largest plus "Other" with the sum of
  // the last two, so "Other" stands for at least two views.
  if (bars.size() < 10) return bars;
  Bar other{"Other", 0, {}, Tone::none, {}};
  for (size_t i = 8; i < bars.size(); ++i) other.value += bars[i].value;
  bars.resize(8);
  bars.push_back(std::move(other));
  return bars;
}

}  // namespace report

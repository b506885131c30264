#include "pro/pdf/content.h"

#include <algorithm>
#include <unordered_map>

#include "pro/pdf/page.h"
#include "report/cells.h"

namespace pro::pdf {

ViewReader::ViewReader(const report::Report& rep, std::string_view id) : v_(rep.View(id)) {
  if (v_) header_ = v_->Header();
}

int ViewReader::col(std::string_view title) const {
  for (size_t i = 0; i < header_.size(); ++i)
    if (header_[i] == title) return static_cast<int>(i);
  return -1;
}

report::Cell ViewReader::at(size_t i, int col) {
  if (!v_ || col < 0 || i >= v_->rows.size()) return {};
  if (i != bufRow_) {
    cur_ = v_->RowCells(i, buf_);
    bufRow_ = i;
  }
  return static_cast<size_t>(col) < cur_.size() ? cur_[static_cast<size_t>(col)] : report::Cell{};
}

namespace {

std::string fieldOf(const std::vector<report::Section>& sections, std::string_view label) {
  for (const report::Section& s : sections)
    for (const report::Field& f : s.fields)
      if (f.label == label) return f.value;
  return {};
}

// The view with that label (the health view's detail names views by label).
const report::View* viewByLabel(const report::Report& rep, std::string_view label) {
  for (const report::View& v : rep.views())
    if (v.label == label) return &v;
  return nullptr;
}

void place(Risk& r, const report::View* v) {
  if (!v) return;
  r.view = v->id;
  r.viewLabel = v->label;
  r.area = v->group;
}

}  // namespace

std::vector<Risk> Risks(const report::Report& rep, size_t maxHits) {
  ViewReader h(rep, "health");
  int sevCol = h.col("Severity"), objCol = h.col("Object"), textCol = h.col("Finding"), fixCol = h.col("Suggested fix");
  struct Group {
    Risk risk;
    std::string related;  // the label of the view the findings point to
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> byRule;
  for (size_t i = 0; i < h.size(); ++i) {
    std::vector<report::Section> detail = h.view()->rows[i].Detail();
    std::string rule = fieldOf(detail, "Rule");
    std::string fix = h.at(i, fixCol).text.str();
    auto [it, fresh] = byRule.try_emplace(rule.empty() ? "\x01" + fix : rule, groups.size());
    if (fresh) {
      groups.push_back({});
      Group& g = groups.back();
      g.risk.rule = rule;
      g.risk.severity = h.at(i, sevCol).tone;
      g.related = fieldOf(detail, "Related view");
    }
    Risk& r = groups[it->second].risk;
    ++r.count;
    if (std::find(r.fixes.begin(), r.fixes.end(), fix) == r.fixes.end()) r.fixes.push_back(fix);
    if (r.hits.size() < maxHits) r.hits.push_back({h.at(i, objCol).text.str(), h.at(i, textCol).text.str()});
  }

  // The attention list has one line per rule in the same order, titled for
  // the rule's number of findings; what follows the rules' lines stands for
  // no finding (files that could not be listed).
  const std::vector<report::Attention>& att = rep.overview.attention;
  std::vector<Risk> out;
  size_t k = 0;
  for (Group& g : groups) {
    Risk& r = g.risk;
    const report::View* v = nullptr;
    if (k < att.size() && att[k].severity == r.severity && (v = rep.View(att[k].view)) && v->label == g.related) {
      r.title = att[k].title;
      r.sub = att[k].sub;
      ++k;
    } else {
      v = viewByLabel(rep, g.related);
      r.title = counted(r.count, "finding", "findings") + ": " + (r.rule.empty() ? r.fixes.front() : r.rule);
    }
    place(r, v);
    out.push_back(std::move(r));
  }
  for (; k < att.size(); ++k) {
    Risk r;
    r.severity = att[k].severity;
    r.title = att[k].title;
    r.sub = att[k].sub;
    place(r, rep.View(att[k].view));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Tally> TallyColumn(ViewReader& v, int col, const std::function<bool(size_t)>& keep) {
  std::vector<Tally> out;
  if (col < 0) return out;
  std::unordered_map<std::string, size_t> pos;
  for (size_t i = 0; i < v.size(); ++i) {
    if (keep && !keep(i)) continue;
    const report::Cell& c = v.at(i, col);
    auto [it, fresh] = pos.try_emplace(c.text.str(), out.size());
    if (fresh) out.push_back({it->first, 0, c.tone});
    ++out[it->second].n;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Tally& a, const Tally& b) { return a.n != b.n ? a.n > b.n : a.label < b.label; });
  return out;
}

}  // namespace pro::pdf

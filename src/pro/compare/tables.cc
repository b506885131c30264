/*
 * Lays a finished comparison out as report views. Tables first prepares one view per kind, with
 * its headings, then goes through the changes once and appends a row to the view at the change's
 * kind, so rows keep the comparison's order. Findings get their own columns; the other kinds share
 * a layout that lists changed members in one cell.
 */
#include "pro/compare/tables.h"

#include "report/cells.h"

namespace compare {

namespace {

// Matched to kKinds by position. The assertion below checks the number of labels, not their order,
// so reorder both together.
constexpr std::string_view kLabels[] = {"VMs",
                                        "Hosts",
                                        "Clusters",
                                        "Resource pools",
                                        "Datastores",
                                        "Distributed switches",
                                        "Distributed port groups",
                                        "Licenses",
                                        "Datastore files",
                                        "Findings"};
static_assert(std::size(kLabels) == kKinds.size());

// A value cut to a length a table cell can show; the JSON answer and the
// row's detail keep the whole value.
constexpr size_t kCellValue = 120;

std::string shortValue(const std::string& json) {
  if (json.size() <= kCellValue) return json;
  // json[n] is the first byte dropped. If it continues a UTF-8 character, the cut moves back to
  // that character's start: a three-byte character at bytes 119 to 121 is left out whole, keeping
  // 119 bytes.
  size_t n = kCellValue;
  while (n > 0 && (static_cast<unsigned char>(json[n]) & 0xC0) == 0x80) --n;  // not inside a character
  return json.substr(0, n) + "\u2026";
}

report::Tone toneOf(ChangeType t) {
  switch (t) {
    case ChangeType::added:
      return report::Tone::ok;
    case ChangeType::removed:
      return report::Tone::crit;
    case ChangeType::changed:
      return report::Tone::warn;
  }
  return report::Tone::none;
}

// "Added", "Removed", "Changed".
std::string changeLabel(ChangeType t) {
  std::string label(changeName(t));
  // Plain ASCII arithmetic, which relies on the change names starting with a lowercase letter.
  if (!label.empty()) label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

}  // namespace

std::string_view kindLabel(size_t kind) { return kind < std::size(kLabels) ? kLabels[kind] : std::string_view(); }

report::Report Tables(const Comparison& c) {
  std::vector<report::View> views(kKinds.size());
  for (size_t k = 0; k < kKinds.size(); ++k) {
    report::View& v = views[k];
    v.id = std::string(kKinds[k]);
    v.group = "Changes";
    v.label = std::string(kLabels[k]);
    v.tab = std::string(kKinds[k]);
    if (k == kFindings) {
      v.description = "Findings that appeared or went away between the two scans.";
      v.columns = {"Change", "Rule", "Object", "Finding"};
    } else {
      v.description = "Records added, removed or changed between the two scans, with every changed member.";
      v.columns = {"Change", "Name", "Key", "Changed members"};
    }
  }
  for (const Change& ch : c.changes) {
    std::vector<report::Cell> cells;
    report::Cell change = report::txt(changeLabel(ch.change));
    change.tone = toneOf(ch.change);
    cells.push_back(std::move(change));
    if (ch.kind == kFindings) {
      // The rule is the part of the key before the first slash; a key without one is shown whole.
      cells.push_back(report::txt(ch.key.substr(0, ch.key.find('/'))));
      cells.push_back(report::txt(ch.name));
      cells.push_back(report::txt(ch.detail));
    } else {
      cells.push_back(report::txt(ch.name));
      cells.push_back(report::txt(ch.key));
      // Reads like "a: 1 → 2; b: 3 → 4". It stays empty for added and removed records, which carry
      // no members.
      std::string members;
      for (const Member& m : ch.members) {
        if (!members.empty()) members += "; ";
        members += m.key + ": " + shortValue(m.from) + " \u2192 " + shortValue(m.to);
      }
      cells.push_back(report::txt(members));
    }
    report::Row row;
    row.cells = report::Cells(std::move(cells));
    // The kind is used directly as an index, so a Change must hold a valid position in kKinds.
    views[ch.kind].rows.push_back(std::move(row));
  }
  report::Report rep;
  for (auto& v : views) rep.addView(std::move(v));
  return rep;
}

}  // namespace compare

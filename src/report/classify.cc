/*
 * Turns raw inventory values into the short states, numbers and sentences a report shows. Version
 * texts go through one strict integer parser whose failures become 0, and the version functions
 * treat that 0 as unknown instead of as an old release. Tones are the common currency: the Tools
 * and licence checks produce them, and the severity functions turn a tone into a sort rank and
 * then a label. The summary of unlisted datastores stands apart, grouping them by reason and
 * capping how much it prints. Nothing here keeps state between calls.
 */
#include "report/classify.h"

#include <charconv>
#include <optional>
#include <unordered_map>

#include "report/cells.h"
#include "report/rules.h"

namespace report {

namespace {

// A whole decimal integer with an optional sign, as the version texts hold.
std::optional<int64_t> parseInt(std::string_view s) {
  // from_chars takes a leading minus but no plus, so one plus is removed by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "3b" fails instead of giving 3, as does a number too large
  // for int64.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t intOrZero(std::string_view s) { return parseInt(s).value_or(0); }

// Tools version status → state, for the cases after the template,
// not-installed and not-running checks.
struct VersionState {
  std::string_view versionStatus;
  ToolsStatus state;
};
constexpr VersionState kVersionStates[] = {
    {"guestToolsTooNew", {"Too new for host", Tone::warn}},
    {"guestToolsTooOld", {"Outdated", Tone::warn}},
    {"guestToolsCurrent", {"Current", Tone::ok}},
    {"guestToolsUnmanaged", {"Guest managed", Tone::ok}},
    {"guestToolsBlacklisted", {"Outdated", Tone::warn}},
    {"guestToolsNeedUpgrade", {"Upgrade available", Tone::warn}},
    {"guestToolsSupportedNew", {"Current", Tone::ok}},
    {"guestToolsSupportedOld", {"Upgrade available", Tone::warn}},
};

// Indexed by severityRank, so the order here must match its 0, 1, 2.
constexpr std::string_view kSeverityLabels[] = {"Critical", "Warning", "Info"};

}  // namespace

ToolsStatus toolsState(const inventory::VM& vm) {
  // string_view comparisons check the length first, which settles most of them.
  using namespace std::string_view_literals;
  std::string_view status = vm.tools.status, version = vm.tools.versionStatus, running = vm.tools.runningStatus;
  if (vm.isTemplate) return {"Template", Tone::muted};
  if (status == "toolsNotInstalled"sv || version == "guestToolsNotInstalled"sv) return {"Not installed", Tone::muted};
  bool on = vm.PoweredOn();
  // Only a powered-on VM is critical here; one that is off goes on to the version table and can
  // still show "Current" or "Outdated".
  if (on && (status == "toolsNotRunning"sv || running == "guestToolsNotRunning"sv)) return {"Not running", Tone::crit};
  for (const VersionState& v : kVersionStates)
    if (v.versionStatus == version) return v.state;
  if (on) return {"Unknown", Tone::muted};
  return {"Not running", Tone::muted};
}

int64_t esxiMajor(std::string_view version) { return intOrZero(version.substr(0, version.find('.'))); }

bool unsupportedESXi(std::string_view version) {
  int64_t major = esxiMajor(version);
  // The lower bound keeps an unreadable version, parsed as 0, from counting as unsupported.
  return major >= 1 && major <= limitOf(esxiEOS);
}

int64_t maxHWVersion(std::string_view version) {
  // At most three parts; the third keeps any further dots.
  std::string_view parts[3];
  size_t n = 0;
  std::string_view rest = version;
  while (n < 2) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    parts[n++] = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  parts[n++] = rest;
  // A version without a dot is unknown, even a plain "8".
  if (n < 2) return 0;
  int64_t major = intOrZero(parts[0]), minor = intOrZero(parts[1]), patch = n > 2 ? intOrZero(parts[2]) : 0;
  if (major >= 9) return 22;
  switch (major) {
    case 8:
      return patch >= 2 ? 21 : 20;
    case 7:
      return patch >= 2 ? 19 : patch == 1 ? 18 : 17;
    case 6:
      return minor >= 7 ? 15 : minor == 5 ? 13 : 0;
    default:
      return 0;
  }
}

int64_t hwNumber(std::string_view hw) {
  if (hw.starts_with("vmx-")) hw.remove_prefix(4);
  return intOrZero(hw);
}

Tone licenseExpiryTone(const base::Time& now, const base::Time& expires) {
  if (expires.isZero()) return Tone::none;
  base::Duration left = expires.sub(now);
  if (left <= base::Duration::zero()) return Tone::crit;
  // Strictly less: a licence with exactly the limit left gets no tone yet.
  if (left < std::chrono::hours(static_cast<int64_t>(limitOf(licenseExpiry)) * 24)) return Tone::warn;
  return Tone::none;
}

int severityRank(Tone t) {
  switch (t) {
    case Tone::crit:
      return 0;
    case Tone::warn:
      return 1;
    default:
      return 2;
  }
}

std::string_view severityLabel(Tone t) { return kSeverityLabels[severityRank(t)]; }

std::string filesPartial(const inventory::Inventory& inv) {
  const auto& list = inv.filesUnlisted;
  if (list.empty()) return {};
  struct Reason {
    std::string text;
    int64_t count = 0;
    std::vector<std::string> names;  // the first three
  };
  std::vector<Reason> reasons;
  std::unordered_map<std::string, size_t> seen;
  for (const inventory::UnlistedDatastore& u : list) {
    std::string text = clipRunes(u.reason, 200);
    // The map holds an index, not a pointer, because reasons may reallocate as it grows. The key
    // is copied from text, so text can still be moved into the new entry.
    auto [it, added] = seen.try_emplace(text, reasons.size());
    if (added) reasons.push_back(Reason{std::move(text), 0, {}});
    Reason* r = &reasons[it->second];
    ++r->count;
    if (r->names.size() < 3) r->names.push_back(clipRunes(u.datastore, 200));
  }
  std::string out = "Incomplete: the files on " + plural(static_cast<int64_t>(list.size()), "datastore", "datastores") +
                    " could not be listed, so they are missing here, and so are any orphaned files on them.";
  for (size_t i = 0; i < reasons.size() && i < 5; ++i) {
    const Reason& r = reasons[i];
    std::string_view text = r.text;
    // The sentence is closed after the bracket, so the reason's own full stop goes.
    if (text.ends_with('.')) text.remove_suffix(1);
    out += ' ';
    out += text;
    out += " (";
    for (size_t k = 0; k < r.names.size(); ++k) {
      if (k) out += ", ";
      out += r.names[k];
    }
    // Three names are kept, so a count of 5 prints them "and 2 more".
    if (r.count >= 4) out += " and " + decimal(r.count - 3) + " more";
    out += ").";
  }
  if (reasons.size() > 5)
    out += " " + plural(static_cast<int64_t>(reasons.size() - 5), "other reason", "other reasons") + " for the rest.";
  return out;
}

}  // namespace report

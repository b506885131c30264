// Compliance views: licences, ESXi versions and builds, vCenter details.
#include <limits>

#include "report/cells.h"
#include "report/classify.h"
#include "report/index.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::Host;
using inventory::License;

}  // namespace

// ---- Licenses ---------------------------------------------------------------

constexpr ViewEntry kLicensesView = {
    "licenses",
    "Compliance",
    "Licenses",
    "vLicense",
    "License editions, usage against capacity and expiry dates. Keys are masked.",
    {"Product", "Key", "Used", "Total", "Expires"},
    licenseRows,
};

namespace {

// Both the Used and Total columns go through here, so the two read alike: 16 with unit "core"
// gives "16 core" in either.
std::string licenseAmount(int64_t n, const std::string& unit) {
  // No unit recorded: the bare number rather than one with a trailing space.
  return unit.empty() ? decimal(n) : decimal(n) + " " + unit;
}

// A zero time stands for a licence without an end date. It must return before the tone is worked
// out, or the licence would be judged by the zero date as if that were its expiry.
Cell licenseExpiresCell(const base::Time& now, const base::Time& expires) {
  if (expires.isZero()) return txt("Never");
  return withTone(dateCell(expires), licenseExpiryTone(now, expires));
}

}  // namespace

// Builds one row per licence in inventory order. The Total and Expires cells are made first
// because the detail copies their text, so table and detail show the same wording.
std::vector<Row> licenseRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().licenses.size());
  for (const License& l : ix.inv().licenses) {
    Cell used = measure(licenseAmount(l.used, l.costUnit), static_cast<double>(l.used), UnitCount);
    // A total of zero or less means no cap, so it can't be exceeded. With a total of 10, a use of
    // 10 keeps the plain tone and 11 turns critical.
    if (l.total > 0 && l.used > l.total) used.tone = Tone::crit;
    Cell total = txt(l.total <= 0 ? std::string("Unlimited") : licenseAmount(l.total, l.costUnit));
    Cell expires = licenseExpiresCell(ix.now(), l.expires);
    // Must come before the row is pushed: total and expires are moved from there, and their text
    // could no longer be relied on. Used is the bare number here because the cost unit has its own
    // field.
    DetailFunc detail = fixed({fieldSection("License", fields({
                                                           {"Product", l.name},
                                                           {"Edition", l.editionKey},
                                                           {"Key (masked)", l.maskedKey},
                                                           {"Used", decimal(l.used)},
                                                           {"Total", total.text},
                                                           {"Cost unit", l.costUnit},
                                                           {"Expires", expires.text},
                                                       }))});
    rows.push_back(Row{cellsOf(txt(l.name), txt(l.maskedKey), std::move(used), std::move(total), std::move(expires)),
                       std::move(detail)});
  }
  return rows;
}

// ---- ESXi versions & builds -------------------------------------------------

constexpr ViewEntry kBuildsView = {
    "builds",
    "Compliance",
    "ESXi versions & builds",
    "vHost",
    "Version and build per host against the support baseline.",
    {"Host", "Version", "Build", "Cluster", "Status"},
    buildRows,
};

// One row per host, in inventory order, with the detail that the hosts view also opens.
std::vector<Row> buildRows(const Index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv().hosts.size());
  for (const Host& h : ix.inv().hosts) {
    // The verdict rests on the version alone; the build is shown but plays no part in it.
    Cell status = unsupportedESXi(h.version) ? toned("Out of support", Tone::crit) : toned("Supported", Tone::ok);
    // The addresses of the index and the host are handed over, so both must stay in place for as
    // long as the detail may be opened.
    rows.push_back(Row{cellsOf(txt(h.name), txt(h.version), txt(h.build), txt(clusterName(h)), std::move(status)),
                       hostDetailOf(&ix, &h)});
  }
  return rows;
}

// ---- vCenter details --------------------------------------------------------

constexpr ViewEntry kSourceView = {
    "source",
    "Compliance",
    "vCenter details",
    "vSource",
    "What was scanned, when, and with which API \u2014 the cover page of every export.",
    {"Property", "Value"},
    sourceRows,
};

namespace {

// d rounded to a tenth of a second, halves away from zero, held at the
// duration range.
base::Duration roundTenth(base::Duration d) {
  constexpr int64_t m = 100'000'000;
  int64_t n = d.count();
  // The remainder takes the sign of n, as % truncates towards zero. Hence the separate branch for
  // negative values.
  int64_t r = n % m;
  if (n < 0) {
    r = -r;
    // r is below m, so doubling it can't overflow. For n = -240,000,000, r is 40,000,000 and the
    // result is -200,000,000; for -250,000,000 the half counts as up and n - 50,000,000 gives
    // -300,000,000.
    if (r + r < m) return base::Duration(n + r);
    int64_t out;
    // Within a tenth of the minimum, stepping away from zero would leave the range. The builtin
    // reports that by returning true, and the minimum is returned instead.
    if (__builtin_sub_overflow(n, m - r, &out)) return base::Duration(std::numeric_limits<int64_t>::min());
    return base::Duration(out);
  }
  if (r + r < m) return base::Duration(n - r);
  int64_t out;
  // The mirror case at the top of the range. Ordinary values just step up: 1,250,000,000 has r =
  // 50,000,000 and becomes 1,300,000,000.
  if (__builtin_add_overflow(n, m - r, &out)) return base::Duration(std::numeric_limits<int64_t>::max());
  return base::Duration(out);
}

}  // namespace

// Unlike the other views here, this one has a fixed set of rows, one per property of the scan,
// however large the inventory is.
std::vector<Row> sourceRows(const Index& ix) {
  const inventory::Source& s = ix.inv().source;
  // VMs are counted from the live list of the facts, hosts and datastores from the full inventory
  // lists. The order must match the label of the last property, as in "120 / 4 / 9".
  std::string counts = decimal(static_cast<int64_t>(ix.facts().liveVMs().size())) + " / " +
                       decimal(static_cast<int64_t>(ix.inv().hosts.size())) + " / " +
                       decimal(static_cast<int64_t>(ix.inv().datastores.size()));
  // The labels are views of string literals, which last for the whole program. The values are
  // owned strings because several come from temporaries, such as the formatted times.
  const std::pair<std::string_view, std::string> props[] = {
      {"Server", s.server},
      {"Source", s.kind},
      {"Product", s.fullName},
      {"Version", s.version},
      {"Build", s.build},
      {"API type", s.apiType},
      {"API version", s.apiVersion},
      {"Instance UUID", s.instanceID},
      {"Scanned by", s.username},
      {"Collected", fmtTime(s.collectedAt)},
      {"Collection time", base::formatDuration(roundTenth(s.duration))},
      {"VMs / hosts / datastores", counts},
  };
  std::vector<Row> rows;
  rows.reserve(std::size(props));
  // The label serves three times: as first cell, as title of the detail section and as name of its
  // single field.
  for (const auto& [label, value] : props)
    rows.push_back(Row{cellsOf(txt(label), txt(value)), fixed({fieldSection(label, fields({{label, value}}))})});
  return rows;
}

// This file's stretch of the view catalogue, in report order.
constexpr ViewEntry kComplianceViews[] = {
    kLicensesView,
    kBuildsView,
    kSourceView,
};

}  // namespace report

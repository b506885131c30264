/*
 * Condenses an index into the landing page: KPI tiles, attention lines, capacity per cluster and
 * chart data. overview() reads the inventory, facts, findings and cluster totals, then hands the
 * findings to attention() and dashboard(), which calls one helper per chart. The helpers share no
 * state, so their order of calls is free. Where items are grouped, a map holds each group's
 * position in a vector, so groups appear in order of first sight until they are sorted. Map and
 * set keys are views into the inventory and findings, which must stay unchanged while a function
 * runs.
 */
#include "report/overview.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "report/cells.h"
#include "report/classify.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"

namespace report {

namespace {

// The compact h/m/s form of a whole number of seconds: leading zero units
// left out, every smaller unit written after the first (1h0m0s, 2m5s, 45s).
std::string compactDuration(int64_t s) {
  // The sign is taken off first because division truncates toward zero: -125 would give m = -2,
  // fail both tests below and print as -5s instead of -2m5s.
  std::string sign;
  if (s < 0) {
    sign = "-";
    s = -s;
  }
  // 3725 gives h = 1, m = 62 % 60 = 2 and sec = 5, so 1h2m5s.
  int64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) return sign + decimal(h) + "h" + decimal(m) + "m" + decimal(sec) + "s";
  if (m > 0) return sign + decimal(m) + "m" + decimal(sec) + "s";
  return sign + decimal(sec) + "s";
}

// Nanoseconds to whole seconds, halves away from zero. Divided first, so
// that any duration a scan file holds stays in range.
int64_t roundSeconds(base::Duration d) {
  // The remainder has the sign of the input, hence the two tests: 1.5 s gives s = 1 with rest at
  // half a second and becomes 2, -1.5 s becomes -2. Adding half a second before dividing could
  // overflow near the ends of the range.
  constexpr int64_t second = 1000000000;
  int64_t ns = d.count(), s = ns / second, rest = ns % second;
  if (rest >= second / 2) ++s;
  if (rest <= -second / 2) --s;
  return s;
}

// A host with no recorded state counts as connected. The ESXi tile and the host load chart both
// ask here, so they agree on which hosts are down.
bool connectedState(const inventory::Host& h) { return h.connectionState.empty() || h.connectionState == "connected"; }

// Sorted by value, largest first, then label in byte order.
void sortBars(std::vector<Bar>& bars) {
  // The sort is not stable, so the label tie-break is what gives bars of equal value a fixed
  // order.
  std::ranges::sort(bars, [](const Bar& a, const Bar& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.label < b.label;
  });
}

// Keeps the first keep bars and adds an "Other" bar (no view, no tone)
// with the sum of the rest.
void foldOther(std::vector<Bar>& bars, size_t keep) {
  // Expects sorted bars and keep no larger than their number: a larger keep would make resize add
  // blank bars. The tail is summed before resize drops it.
  Bar other{"Other", 0, {}, Tone::none, {}};
  for (size_t i = keep; i < bars.size(); ++i) other.value += bars[i].value;
  bars.resize(keep);
  bars.push_back(std::move(other));
}

// The first three of n names joined with ", ", then " and <rest> more" when
// there are four or more.
template <class Name>
std::string firstThree(size_t n, Name name) {
  // Five names a to e give "a, b, c and 2 more", three give "a, b, c" and none gives an empty
  // string. name is called just for the names shown.
  std::string sub;
  for (size_t i = 0; i < n && i < 3; ++i) {
    if (i) sub += ", ";
    sub += name(i);
  }
  if (n >= 4) sub += " and " + decimal(static_cast<int64_t>(n - 3)) + " more";
  return sub;
}

// One entry per host, ordered by its cluster's place in the inventory and then by host name. Hosts
// without a known cluster come last.
std::vector<HostLoad> hostLoad(const Index& ix) {
  // A cluster name's position in the inventory; a shared name takes the last.
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < ix.inv().clusters.size(); ++i) position[ix.inv().clusters[i].name] = i;
  // Hosts are sorted as (rank, host) pairs, so that the sort moves no texts.
  struct Entry {
    // Position of the host's cluster, or the number of clusters when it has none, which is one
    // past the last real position and so sorts to the end.
    size_t rank;
    const inventory::Host* host;
  };
  std::vector<Entry> list;
  list.reserve(ix.inv().hosts.size());
  for (const inventory::Host& h : ix.inv().hosts) {
    // An empty cluster name is never looked up, so a host outside clusters cannot match a cluster
    // whose own name is empty.
    auto it = h.cluster.empty() ? position.end() : position.find(h.cluster);
    list.push_back(Entry{it == position.end() ? ix.inv().clusters.size() : it->second, &h});
  }
  // Stable, so hosts of the same name and rank keep their inventory order.
  std::ranges::stable_sort(list, [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.host->name < b.host->name;
  });
  std::vector<HostLoad> out;
  out.reserve(list.size());
  for (const Entry& e : list) {
    const inventory::Host& h = *e.host;
    // Usage comes in mebibytes and capacity in bytes, so usage is scaled to match. Converting to
    // double first keeps the product clear of integer overflow.
    double mem = static_cast<double>(h.memUsageMB) * 1048576;
    out.push_back(HostLoad{h.name, h.cluster,
                           wholePct(pct(static_cast<double>(h.cpuUsageMHz), static_cast<double>(h.TotalCPUMHz()))),
                           wholePct(pct(mem, static_cast<double>(h.memoryBytes))), connectedState(h)});
  }
  return out;
}

// Up to eight datastores with the largest used share, each noting its free share.
std::vector<Bar> fullestDatastores(const Index& ix) {
  std::vector<Bar> bars;
  for (const inventory::Datastore& ds : ix.inv().datastores) {
    // Without a positive capacity there is no share to compute, so the datastore is left off the
    // chart.
    if (ds.capacityBytes <= 0) continue;
    auto capacity = static_cast<double>(ds.capacityBytes);
    // The tone follows the free share, not the rounded used share the bar shows. dsFull is tested
    // first because a share under it is normally under dsLow as well. A share exactly at a limit
    // gets the milder tone.
    double p = freePct(ds.freeBytes, ds.capacityBytes);
    Tone tone = p < limitOf(dsFull) ? Tone::crit : p < limitOf(dsLow) ? Tone::warn : Tone::ok;
    bars.push_back(Bar{ds.name, wholePct(pct(capacity - static_cast<double>(ds.freeBytes), capacity)),
                       pctText(p) + " free", tone, "datastores"});
  }
  // Sorting must come before the cut, or the eight kept would be the first in the inventory. The
  // rest is dropped, not folded, since a sum of percentages would mean nothing.
  sortBars(bars);
  if (bars.size() > 8) bars.resize(8);
  return bars;
}

// The snapshot-age chart's last band starts after this many days; the
// others are the snapshot rules' bands.
constexpr int64_t kSnapshotChartOldDays = 90;

// Counts the live VMs' snapshots in four bands that stay in order of age and are returned even at
// zero.
std::vector<Bar> snapshotAge(const Index& ix) {
  // Limits are cut to whole days so that labels and tests use the same integers. Limits of 7 and
  // 30, for instance, would give bands up to 7, 8–30, 31–90 and over 90 days. The bands make sense
  // just while aging < old < kSnapshotChartOldDays.
  const auto aging = static_cast<int64_t>(limitOf(snapAging)), old = static_cast<int64_t>(limitOf(snapOld));
  std::vector<Bar> bars = {
      {"\u2264 " + decimal(aging) + " days", 0, {}, Tone::none, "snapshots"},
      {decimal(aging + 1) + "\u2013" + decimal(old) + " days", 0, {}, Tone::none, "snapshots"},
      {decimal(old + 1) + "\u2013" + decimal(kSnapshotChartOldDays) + " days", 0, {}, Tone::crit, "snapshots"},
      {"> " + decimal(kSnapshotChartOldDays) + " days", 0, {}, Tone::crit, "snapshots"},
  };
  for (const inventory::VM* vm : ix.facts().liveVMs())
    for (const inventory::Snapshot& s : vm->snapshots) {
      int64_t d = days(ix.now(), s.created);
      // The first matching band wins, so the indexes must follow the order of the list above. An
      // age of zero or less lands in the first band.
      ++bars[d <= aging ? 0 : d <= old ? 1 : d <= kSnapshotChartOldDays ? 2 : 3].value;
    }
  return bars;
}

// Live VMs per guest system, most common first, with a long tail folded.
std::vector<Bar> guestOS(const Index& ix) {
  std::vector<Bar> bars;
  std::unordered_map<std::string_view, size_t> byLabel;
  for (const inventory::VM* vm : ix.facts().liveVMs()) {
    // The guest's own report is preferred over the configured system. Each arm is a string_view on
    // purpose: mixing a std::string with the literal would create a temporary string and leave
    // label dangling.
    std::string_view label = !vm->guestOS.empty()        ? std::string_view(vm->guestOS)
                             : !vm->configuredOS.empty() ? std::string_view(vm->configuredOS)
                                                         : std::string_view("Unknown");
    // A new label is given the index its bar is about to take. Indexes are stored because
    // push_back may move the bars, and they are stale once sortBars has run.
    auto [it, added] = byLabel.try_emplace(label, bars.size());
    if (added) bars.push_back(Bar{std::string(label), 0, {}, Tone::none, "vms"});
    ++bars[it->second].value;
  }
  sortBars(bars);
  // Six labels are shown as they are, while seven become five plus "Other", so "Other" stands for
  // at least two labels.
  if (bars.size() < 7) return bars;
  foldOther(bars, 5);
  return bars;
}

// Counts each live VM in exactly one part. The numbers assigned to k are positions in this list,
// so reordering it means changing the switch too.
std::vector<Part> toolsSplit(const Index& ix) {
  std::vector<Part> parts = {
      {"Current", 0, Tone::ok},          {"Upgrade available", 0, Tone::warn}, {"Not running", 0, Tone::crit},
      {"Not installed", 0, Tone::muted}, {"VM off", 0, Tone::muted},           {"Unknown", 0, Tone::muted},
  };
  for (const inventory::VM* vm : ix.facts().liveVMs()) {
    ToolsStatus t = ix.facts().toolsOf(*vm);
    size_t k;
    switch (t.tone) {
      case Tone::ok:
        k = 0;
        break;
      case Tone::warn:
        k = 1;
        break;
      case Tone::crit:
        k = 2;
        break;
      default:
        // The remaining tones do not tell the cases apart, so the text does. The two literals must
        // match what toolsOf returns, as any other text is counted under "VM off".
        k = t.text == "Not installed" ? 3 : t.text == "Unknown" ? 5 : 4;
        break;
    }
    ++parts[k].n;
  }
  return nonEmpty(std::move(parts));
}

}  // namespace

// Fills the page one section at a time. The order of the push_back calls is the order of the
// tiles.
Overview overview(const Index& ix) {
  const inventory::Inventory& inv = ix.inv();
  const inventory::Source& src = inv.source;
  const std::vector<Finding>& fs = ix.findings();
  Overview o;
  o.server = src.server;
  o.sourceKind = src.kind;
  o.collectedAt = fmtTime(src.collectedAt);
  o.duration = compactDuration(roundSeconds(src.duration));

  // Virtual machines.
  int64_t on = 0, snaps = 0, oldSnaps = 0;
  // Snapshots are counted in the same pass, for the tile pushed further down.
  for (const inventory::VM* vm : ix.facts().liveVMs()) {
    if (vm->PoweredOn()) ++on;
    for (const inventory::Snapshot& s : vm->snapshots) {
      ++snaps;
      // Strictly older: a snapshot exactly at the limit still belongs to the "up to" part.
      if (days(ix.now(), s.created) > limitOf(snapOld)) ++oldSnaps;
    }
  }
  auto live = static_cast<int64_t>(ix.facts().liveVMs().size());
  o.kpis.push_back(KPI{"Virtual machines", decimal(live),
                       decimal(on) + " on \u00b7 " + decimal(live - on) + " off or suspended", "vms",
                       nonEmpty({{"on", on, Tone::ok}, {"off or suspended", live - on, Tone::muted}})});

  // ESXi hosts.
  int64_t connected = 0, maintenance = 0, disconnected = 0, unsupported = 0;
  for (const inventory::Host& h : inv.hosts) {
    // The connection state is tested first, so a disconnected host in maintenance counts as
    // disconnected and each host lands in one part. Support status is counted separately and
    // overlaps with all three.
    if (!connectedState(h))
      ++disconnected;
    else if (h.inMaintenance)
      ++maintenance;
    else
      ++connected;
    if (unsupportedESXi(h.version)) ++unsupported;
  }
  o.kpis.push_back(KPI{"ESXi hosts", decimal(static_cast<int64_t>(inv.hosts.size())),
                       plural(static_cast<int64_t>(inv.clusters.size()), "cluster", "clusters") + " \u00b7 " +
                           decimal(unsupported) + " out of support",
                       "hosts",
                       nonEmpty({{"connected", connected, Tone::ok},
                                 {"maintenance", maintenance, Tone::warn},
                                 {"disconnected", disconnected, Tone::crit}})});

  // Datastores. Storage seen under one URL from several vCenters counts once
  // in the used share.
  int64_t low = 0, full = 0, down = 0, unknown = 0;
  // Summed as doubles, so a large estate cannot overflow the totals.
  double cap = 0, free = 0;
  std::unordered_set<std::string_view> urls;
  for (const inventory::Datastore& ds : inv.datastores) {
    // insert reports true just for the first sight of a URL, so two entries sharing one add their
    // capacity once. An entry without a URL cannot be matched and is added each time. The counts
    // below still take every entry.
    if (ds.url.empty() || urls.insert(ds.url).second) {
      cap += static_cast<double>(ds.capacityBytes);
      free += static_cast<double>(ds.freeBytes);
    }
    // Each entry falls in at most one count: inaccessible first, then unknown capacity, which also
    // keeps zero out of the division, then full or low.
    if (!ds.accessible) {
      ++down;
    } else if (ds.capacityBytes <= 0) {
      ++unknown;
    } else {
      double p = static_cast<double>(ds.freeBytes) / static_cast<double>(ds.capacityBytes) * 100;
      if (p < limitOf(dsFull))
        ++full;
      else if (p < limitOf(dsLow))
        ++low;
    }
  }
  auto dsCount = static_cast<int64_t>(inv.datastores.size());
  // The labels are made from the limits used for counting, so they follow when a rule's limit
  // changes.
  const std::string fullPct = limitText(limitOf(dsFull)), lowPct = limitText(limitOf(dsLow));
  // Healthy is what the four exclusive counts leave: 10 datastores with 2 low, 1 full and 1
  // inaccessible leave 6.
  o.kpis.push_back(KPI{
      "Datastores", decimal(dsCount),
      pctString(cap - free, cap) + " used \u00b7 " + decimal(low + full) + " under " + lowPct + "% free", "datastores",
      nonEmpty({{"healthy", dsCount - low - full - down - unknown, Tone::ok},
                {fullPct + "\u2013" + lowPct + "% free", low, Tone::warn},
                {"under " + fullPct + "% free", full, Tone::crit},
                {"inaccessible", down, Tone::crit},
                {"capacity unknown", unknown, Tone::muted}})});

  const std::string oldDays = limitText(limitOf(snapOld));
  o.kpis.push_back(
      KPI{"Snapshots", decimal(snaps), decimal(oldSnaps) + " older than " + oldDays + " days", "snapshots",
          nonEmpty({{"up to " + oldDays + " days old", snaps - oldSnaps, Tone::ok}, {"older", oldSnaps, Tone::crit}})});

  // Findings that are neither critical nor warning end up in the "info" part as the remainder.
  int64_t crit = 0, warn = 0;
  for (const Finding& f : fs) {
    if (f.severity == Tone::crit) ++crit;
    if (f.severity == Tone::warn) ++warn;
  }
  auto total = static_cast<int64_t>(fs.size());
  o.kpis.push_back(KPI{"Findings", decimal(total), decimal(crit) + " critical \u00b7 " + decimal(warn) + " warning",
                       "health",
                       nonEmpty({{"critical", crit, Tone::crit},
                                 {"warning", warn, Tone::warn},
                                 {"info", total - crit - warn, Tone::muted}})});

  o.attention = attention(fs);
  // This line goes after the rules' lines and has an empty rule, as no health rule stands behind
  // it.
  if (const auto& unlisted = inv.filesUnlisted; !unlisted.empty()) {
    auto n = static_cast<int64_t>(unlisted.size());
    std::string names = firstThree(unlisted.size(), [&](size_t i) { return clipRunes(unlisted[i].datastore, 200); });
    o.attention.push_back(
        Attention{Tone::muted,
                  "Datastore files incomplete: " + plural(n, "datastore", "datastores") + " not listed",
                  std::move(names),
                  "files",
                  {}});
  }

  // Totals are found through clusterKeyOf, not by the bare name. Used memory is again scaled from
  // mebibytes to bytes before the share is taken.
  for (const inventory::Cluster& c : inv.clusters) {
    const ClusterTotals& t = ix.clusters().totals(ix.clusters().clusterKeyOf(c));
    auto hostCount = static_cast<int64_t>(t.hosts.size());
    o.clusters.push_back(
        Capacity{c.name, plural(hostCount, "host", "hosts") + " \u00b7 " + plural(t.vms, "VM", "VMs"),
                 wholePct(pct(static_cast<double>(t.cpuUsed), static_cast<double>(t.cpuCap))),
                 wholePct(pct(static_cast<double>(t.memUsedMB) * 1048576, static_cast<double>(t.memBytes))),
                 wholePct(pct(static_cast<double>(t.dsUsed), static_cast<double>(t.dsCap)))});
  }
  o.findings = total;
  o.dashboard = dashboard(ix, fs);
  return o;
}

// The initialiser is positional: four neighbouring members of Dashboard are all vectors of Bar, so
// swapping two calls would compile and put the data under the wrong chart.
Dashboard dashboard(const Index& ix, const std::vector<Finding>& fs) {
  return Dashboard{hostLoad(ix), findingAreas(fs), fullestDatastores(ix), snapshotAge(ix), guestOS(ix), toolsSplit(ix)};
}

// Groups findings by rule in order of first appearance, so worst first holds just when fs is
// already sorted that way.
std::vector<Attention> attention(const std::vector<Finding>& fs) {
  struct Group {
    std::string_view rule;
    int64_t count = 0;
    std::vector<std::string_view> objects;  // distinct, in order of first appearance
    std::unordered_set<std::string_view> seen;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string_view, size_t> byRule;
  for (const Finding& f : fs) {
    auto [it, added] = byRule.try_emplace(f.rule, groups.size());
    if (added) groups.push_back(Group{f.rule, 0, {}, {}});
    // Taken after the push_back, which may move the groups and would leave an earlier reference
    // dangling.
    Group& g = groups[it->second];
    // Counted before the duplicate checks: findings on a, a and b give a count of 3 but list just
    // "a, b". Comparing with the last object saves a hash lookup, and seen catches repeats that
    // are further apart.
    ++g.count;
    // One object's findings of a rule usually come together.
    if (!g.objects.empty() && g.objects.back() == f.object) continue;
    if (g.seen.insert(f.object).second) g.objects.push_back(f.object);
  }
  std::vector<Attention> out;
  out.reserve(groups.size());
  for (const Group& g : groups) {
    // Severity, title and view come from the rule, not from its findings. The title gets the
    // number of findings, while the line under it names distinct objects.
    const Rule* r = ruleByID(g.rule);
    if (!r) continue;  // findings only come from the rule table
    std::string objects = firstThree(g.objects.size(), [&](size_t i) { return g.objects[i]; });
    out.push_back(
        Attention{r->severity, r->title(g.count), std::move(objects), std::string(r->view), std::string(r->id)});
  }
  return out;
}

// Counts by view identifier, so two views with the same label keep separate bars and each bar can
// link to its view.
std::vector<Bar> findingAreas(const std::vector<Finding>& fs) {
  std::vector<Bar> bars;
  std::unordered_map<std::string_view, size_t> byView;
  for (const Finding& f : fs) {
    auto [it, added] = byView.try_emplace(f.view, bars.size());
    if (added) bars.push_back(Bar{std::string(viewLabel(f.view)), 0, {}, Tone::none, std::string(f.view)});
    ++bars[it->second].value;
  }
  sortBars(bars);
  // Nine bars stay as they are, while ten become eight plus an "Other" that covers at least two
  // views.
  if (bars.size() < 10) return bars;
  foldOther(bars, 8);
  return bars;
}

}  // namespace report

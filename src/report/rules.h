// The health rule table: every rule's identifier, severity, the view that
// lists the affected objects, the words of its attention-line title and the
// threshold its check compares against. The table is the one place a
// threshold is written: the rule's check, the cells that colour the same
// figure, the overview's counts and the titles all read it from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace report {

struct Rule {
  std::string_view id;
  Tone severity;
  std::string_view view;
  // Title: plural(count, one, many) + tail, where in the tail "{limit}"
  // stands for limit, "{next}" for limit + 1 and "{upper}" for upper.
  std::string_view one;
  std::string_view many;
  std::string_view tail;
  // The figure the check compares against, in the rule's own measure (see
  // each rule below); 0 for a rule without one.
  double limit = 0;
  // The upper end of a rule that covers a band up to the next rule's limit.
  double upper = 0;

  std::string title(int64_t count) const;
};

// Positions in the table, so that checks and the cells that share a rule's
// threshold name it without a lookup.
enum RuleID : uint8_t {
  snapOld,
  snapAging,
  pathDead,
  esxiEOS,
  dsFull,
  dsDown,
  guestFull,
  toolsDown,
  memSwap,
  licenseLapsed,
  licenseOver,
  hostState,
  dsLow,
  dsOverprov,
  guestLow,
  toolsOld,
  memBalloon,
  hostUptime,
  cpuOvercommit,
  memOvercommit,
  mediaConnected,
  licenseExpiry,
  vswitchPromisc,
  orphanFile,
  e1000,
  hwBehind,
};

inline constexpr Rule kRules[] = {
    // limit: age in whole days above which a snapshot is old.
    {"snap-old", Tone::crit, "snapshots", "snapshot", "snapshots", " older than {limit} days", 30},
    // limit: age in whole days above which a snapshot is ageing, up to snap-old's.
    {"snap-aging", Tone::warn, "snapshots", "snapshot", "snapshots", " {next}\u2013{upper} days old", 7, 30},
    {"path-dead", Tone::crit, "multipath", "storage connection", "storage connections", " with dead paths"},
    // limit: the newest ESXi major version out of general support.
    {"esxi-eos", Tone::crit, "builds", "host", "hosts", " on an unsupported ESXi version", 7},
    // limit: free space in percent below which a datastore is full.
    {"ds-full", Tone::crit, "datastores", "datastore", "datastores", " below {limit}% free", 10},
    {"ds-down", Tone::crit, "datastores", "datastore", "datastores", " inaccessible"},
    // limit: free space in percent below which a guest partition is full.
    {"guest-full", Tone::crit, "partitions", "guest partition", "guest partitions", " below {limit}% free", 5},
    {"tools-down", Tone::crit, "tools", "running VM", "running VMs", " without VMware Tools running"},
    {"mem-swap", Tone::crit, "memory", "VM is", "VMs are", " swapping to disk"},
    {"license-lapsed", Tone::crit, "licenses", "license", "licenses", " expired"},
    {"license-over", Tone::crit, "licenses", "license", "licenses", " over capacity"},
    {"host-state", Tone::warn, "hosts", "host", "hosts", " disconnected or in maintenance"},
    // limit: free space in percent below which a datastore runs low.
    {"ds-low", Tone::warn, "datastores", "datastore", "datastores", " below {limit}% free", 15},
    {"ds-overprov", Tone::warn, "datastores", "datastore", "datastores", " overprovisioned"},
    // limit: free space in percent below which a guest partition runs low.
    {"guest-low", Tone::warn, "partitions", "guest partition", "guest partitions", " below {limit}% free", 10},
    {"tools-old", Tone::warn, "tools", "VM needs", "VMs need", " a VMware Tools upgrade"},
    {"mem-balloon", Tone::warn, "memory", "VM has", "VMs have", " ballooned memory"},
    // limit: whole days of uptime above which a host is due for patching.
    {"host-uptime", Tone::warn, "hosts", "host", "hosts", " up for more than a year", 365},
    // limit: powered-on vCPUs per physical core above which a cluster group is overcommitted.
    {"cpu-overcommit", Tone::warn, "overcommit", "cluster", "clusters", " above {limit} : 1 vCPU per core", 4},
    // limit: powered-on vRAM per byte of physical memory above which a cluster group is overcommitted.
    {"mem-overcommit", Tone::warn, "overcommit", "cluster", "clusters", " above {limit} : 1 memory overcommit", 1.5},
    {"media", Tone::warn, "media", "VM", "VMs", " with connected CD/DVD or USB"},
    // limit: days before its expiry from which a licence is flagged.
    {"license-expiry", Tone::warn, "licenses", "license expires", "licenses expire", " within {limit} days", 90},
    {"vswitch-promisc", Tone::warn, "vswitch", "standard switch", "standard switches",
     " with promiscuous mode allowed"},
    {"orphan", Tone::muted, "orphans", "orphaned file", "orphaned files", " on datastores"},
    {"e1000", Tone::muted, "nics", "VM uses", "VMs use", " legacy E1000 adapters"},
    // limit: hardware versions behind the host's newest above which a VM is flagged.
    {"hw-behind", Tone::muted, "hwversion", "VM is", "VMs are", " {next}+ hardware versions behind", 3},
};

static_assert(std::size(kRules) == 26);
static_assert(kRules[hwBehind].id == "hw-behind" && kRules[snapOld].id == "snap-old");
static_assert(kRules[snapAging].upper == kRules[snapOld].limit, "snapshots age from one band into the next");

// A rule's threshold.
constexpr double limitOf(RuleID id) { return kRules[id].limit; }
// A threshold as texts write it: 30, 1.5.
std::string limitText(double v);

// The twenty-six rules.
std::span<const Rule> rules();
// The rule with that identifier, or nullptr.
const Rule* ruleByID(std::string_view id);

class Index;
// Every rule's findings over the index's tables and totals, worst first.
std::vector<Finding> runRules(const Index& ix);

}  // namespace report

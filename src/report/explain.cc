/*
 * Keeps the explanatory texts of the health rules and writes them out as JSON together with each
 * rule's own figures. WriteRules walks the rule table, finds a rule's texts by id through
 * ruleTextOf, and gets the title from ruleHeading and the threshold from ruleThreshold, which both
 * rely on fill to replace the placeholders. The threshold texts name placeholders instead of
 * figures, so a changed limit in the rule table reaches the reader without an edit here. The
 * lookup map behind ruleTextOf is built on first use and not changed afterwards.
 */
#include "report/explain.h"

#include <unordered_map>

namespace report {

namespace {

// Entries are matched to rules by id, not by position, so their order here is free. WriteRules
// passes only the threshold through fill and emits why and fix as they stand, so a placeholder
// written in either of those would reach the reader as literal braces.
constexpr RuleText kTexts[] = {
    {"snap-old",
     "A snapshot is meant to last hours or days. An old one keeps growing with every write, slows the VM's disk, "
     "fills the datastore and makes the eventual consolidation long and risky.",
     "A snapshot more than {limit} days old.", "Consolidate or delete the snapshot, at a quiet time."},
    {"snap-aging",
     "A snapshot kept for more than a week is on its way to becoming an old one: its delta file grows "
     "with every write to the disk.",
     "A snapshot {next} to {upper} days old.", "Delete it once it is no longer needed."},
    {"path-dead",
     "A dead path leaves a host fewer ways to its storage. When the last one fails the datastore is "
     "lost from that host and its VMs stop.",
     "Any path from a host to a datastore reported dead.",
     "Check zoning, cabling and the array's ports for that host."},
    {"esxi-eos", "A host on an ESXi release out of general support no longer gets security patches or fixes.",
     "ESXi {limit} or earlier.", "Upgrade to a supported ESXi release."},
    {"ds-full", "When a datastore fills up, thin disks and snapshots on it cannot grow and its VMs freeze.",
     "Less than {limit}% of the datastore free.", "Free space, or move VMs away with Storage vMotion."},
    {"ds-down", "An inaccessible datastore leaves the VMs on it without their disks.",
     "The datastore is reported not accessible.", "Check storage connectivity from its hosts."},
    {"guest-full", "A full file system in the guest stops the applications and databases that write to it.",
     "Less than {limit}% free on a partition inside the guest.", "Free space in the guest or grow the disk."},
    {"tools-down",
     "Without VMware Tools running a VM cannot be shut down cleanly, backups cannot quiesce it and its "
     "addresses and partitions go unreported.",
     "A powered-on VM whose Tools are not running.", "Start or reinstall VMware Tools in the guest."},
    {"mem-swap", "Memory the host has swapped to disk makes the VM many times slower.",
     "Any memory of the VM swapped by the host.",
     "Relieve memory pressure on the host, or remove the VM's memory limit."},
    {"license-lapsed", "An expired licence turns features off and can keep hosts from reconnecting.",
     "The licence's expiry date has passed.", "Renew or replace the licence."},
    {"license-over", "Using more than a licence covers is out of compliance and can block adding hosts.",
     "More in use than the licence's total.", "Add licences or reduce usage."},
    {"host-state",
     "A host that is disconnected or in maintenance runs no VMs and leaves its cluster less room to "
     "fail over.",
     "A host not connected, or in maintenance mode.",
     "Reconnect the host, or exit maintenance mode when the work is done."},
    {"ds-low", "A datastore running low leaves little room for snapshots and the growth of thin disks.",
     "Less than {limit}% of the datastore free.", "Plan capacity: free space or add storage."},
    {"ds-overprov", "Thin disks on the datastore are promised more space than it has; if they all grow it fills up.",
     "Space provisioned to disks above the datastore's capacity.", "Watch thin-disk growth or add capacity."},
    {"guest-low", "A partition inside the guest running low will fill up.",
     "Less than {limit}% free on a partition inside the guest.", "Plan to free space or grow the disk."},
    {"tools-old", "Old VMware Tools miss driver, performance and security fixes.",
     "Tools that report an upgrade available, outdated, or too new for the host.",
     "Upgrade VMware Tools, or install a version the host supports."},
    {"mem-balloon", "Ballooning means the host is short of memory and takes it back from its guests, which slows them.",
     "Any ballooned memory (and none swapped).", "Check host memory contention and the VM's limits."},
    {"host-uptime", "A host up for more than a year has missed the patches that need a reboot.",
     "Up for more than {limit} days.", "Schedule patching."},
    {"cpu-overcommit", "Many virtual CPUs per physical core make VMs wait for CPU time.",
     "More than {limit} powered-on vCPUs per physical core in a cluster.", "Right-size VMs or add hosts."},
    {"mem-overcommit",
     "Granting VMs far more memory than their hosts have leads to ballooning and swapping under load.",
     "Powered-on VM memory above {limit} times the memory of the cluster's hosts.",
     "Right-size VM memory or add hosts."},
    {"media", "A connected CD/DVD or USB device keeps vMotion and DRS from moving the VM.",
     "Any CD/DVD or USB device of the VM connected.", "Disconnect the media."},
    {"license-expiry", "When a licence lapses the features it covers stop.", "The licence expires within {limit} days.",
     "Renew the licence."},
    {"vswitch-promisc", "Promiscuous mode lets any VM on the switch see all the traffic on it.",
     "A standard switch that allows promiscuous mode.", "Set promiscuous mode to Reject unless a VM needs it."},
    {"orphan", "Files that no VM uses hold space that could be freed.",
     "A disk or snapshot file on a datastore that no VM refers to.", "Verify it is unused, then delete it."},
    {"e1000", "The emulated E1000 adapters are slower and use more CPU than the paravirtual VMXNET3.",
     "A VM with an E1000 or E1000E adapter.", "Replace the adapter with VMXNET3."},
    {"hw-behind", "An old virtual hardware version keeps a VM from newer devices, limits and fixes.",
     "{next} or more hardware versions behind the newest its host supports.",
     "Upgrade the virtual hardware during a maintenance window."},
};

// Compares the counts at compile time, so a rule added to the table without an entry here stops
// the build. It does not compare ids: a mistyped one shows up as a nullptr from ruleTextOf.
static_assert(std::size(kTexts) == std::size(kRules), "every rule has its texts");

// Fills in the rule's figures, as its title does.
std::string fill(const Rule& r, std::string_view text) {
  std::string out;
  // One pass from left to right: a replacement goes straight to out and is not scanned again. Each
  // branch moves i forward, by the length of the placeholder it matched or by one character, so
  // the loop ends.
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("{limit}")) {
      out += limitText(r.limit);
      i += 7;
    } else if (text.substr(i).starts_with("{next}")) {
      // For texts that state the lowest flagged whole number instead of the limit: with a limit of
      // 7 and an upper of 30, "{next} to {upper} days" is built from 8 and 30.
      out += limitText(r.limit + 1);
      i += 6;
    } else if (text.substr(i).starts_with("{upper}")) {
      out += limitText(r.upper);
      i += 7;
    } else {
      // Other text is copied one character at a time, so an unknown name in braces or a lone brace
      // comes out unchanged.
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

const RuleText* ruleTextOf(std::string_view id) {
  // C++ runs the initialisation of a local static once, even when several threads arrive together.
  // The map is never deleted, so lookups still work while other statics are destroyed at exit. Its
  // keys and values point into kTexts, which lives as long as the program, so callers may keep the
  // returned pointer.
  static const auto* byID = [] {
    auto* m = new std::unordered_map<std::string_view, const RuleText*>();
    // A repeated id would replace the earlier entry, so the last one would win.
    for (const RuleText& t : kTexts) (*m)[t.id] = &t;
    return m;
  }();
  auto it = byID->find(id);
  return it == byID->end() ? nullptr : it->second;
}

std::string ruleHeading(const Rule& r) {
  std::string out(r.many);
  // Placeholders are filled in the tail only; one in many would stay as written.
  out += fill(r, r.tail);
  // Changes only an ASCII small letter, so a heading that starts with a digit or a capital stays
  // as it is. For 's' the sum is 115 - 97 + 65 = 83, which is 'S'.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Takes the text as an argument instead of looking it up, which leaves a rule without texts for
// the caller to handle.
std::string ruleThreshold(const Rule& r, std::string_view text) { return fill(r, text); }

void WriteRules(base::JSONWriter& w) {
  w.beginArray();
  for (const Rule& r : rules()) {
    const RuleText* t = ruleTextOf(r.id);
    w.beginObject().field("id", r.id).field("severity", toneWord(r.severity)).field("view", r.view);
    w.field("title", ruleHeading(r));
    // A rule without texts is still listed with its id, severity, view and title. The three text
    // fields are then left out, not written empty.
    if (t) w.field("why", t->why).field("threshold", ruleThreshold(r, t->threshold)).field("fix", t->fix);
    w.endObject();
  }
  w.endArray();
}

}  // namespace report

/*
 * Turns an inventory into a report of tabular views plus an overview, driven by a constant
 * catalogue that pairs a view's texts and column titles with the function that makes its rows.
 * Build first makes an index of the inventory, then runs a findings task, the view tasks and an
 * overview task, on one thread or several. The tasks share that index; the findings are written
 * into it once, and the tasks that need them wait on an atomic flag. When all tasks have ended,
 * the views are assembled in catalogue order, and they keep the index and the cell stores alive.
 */
#include "report/build.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "report/store.h"

namespace report {

namespace {

// The view catalogue. Its order is the order of the report's views, of the
// view list and of the client's navigation within each group.
constexpr viewEntry kCatalogue[] = {
    {"vms", "Compute", "Virtual machines", "vInfo",
     "Every VM with power state, placement, size, guest OS and Tools state. The starting point for most audits "
     "and migration plans.",
     {"Name", "Power", "Cluster", "Host", "vCPU", "Memory", "Provisioned", "In use", "Guest OS", "Tools"},
     vmRows},
    {"cpu", "Compute", "vCPU allocation", "vCPU",
     "Sockets, cores, reservations and limits per VM. Find oversized VMs and odd socket layouts.",
     {"VM", "vCPU", "Sockets", "Cores/socket", "Reservation", "Limit", "Shares", "Hot add", "Usage"},
     cpuRows},
    {"memory", "Compute", "Memory allocation", "vMemory",
     "Configured vs. active memory, ballooning and swapping. Ballooned or swapped memory means host contention.",
     {"VM", "Configured", "Active", "Ballooned", "Swapped", "Reservation", "Limit"},
     memoryRows},
    {"hosts", "Compute", "ESXi hosts", "vHost", "Hardware, CPU, memory, VM count and uptime for every host.",
     {"Host", "Cluster", "Model", "CPU", "Cores", "Memory", "VMs", "Uptime", "State"},
     hostRows},
    {"clusters", "Compute", "Clusters", "vCluster", "HA, DRS and EVC settings per cluster, with host and VM counts.",
     {"Cluster", "Hosts", "VMs", "HA", "DRS", "EVC mode", "vCPU : pCore"},
     clusterRows},
    {"pools", "Compute", "Resource pools", "vRP",
     "Shares, limits and reservations per pool. Limits here quietly throttle every VM inside.",
     {"Pool", "Cluster", "CPU shares", "Mem shares", "CPU limit", "Mem reservation", "VMs"},
     poolRows},
    {"disks", "Storage", "Virtual disks", "vDisk",
     "Every virtual disk with size, thin/thick, datastore, controller and disk mode.",
     {"VM", "Disk", "Capacity", "Thin", "Datastore", "Controller", "Mode"},
     diskRows},
    {"partitions", "Storage", "Guest partitions", "vPartition",
     "Free space inside the guest OS, reported by VMware Tools. Catches full drives before the application does.",
     {"VM", "Path", "Capacity", "Free", "Free %"},
     partitionRows},
    {"datastores", "Storage", "Datastores", "vDatastore",
     "Capacity, free space and provisioned space. Provisioned above capacity means thin disks can fill the "
     "datastore.",
     {"Name", "Type", "Capacity", "Free", "Free %", "Provisioned", "Hosts", "VMs"},
     datastoreRows},
    {"hba", "Storage", "Host HBAs", "vHBA",
     "Fibre Channel, iSCSI and SAS adapters with drivers and WWNs/IQNs \u2014 what the storage team asks for.",
     {"Host", "Device", "Type", "Model", "Driver", "WWN / IQN", "Status"},
     hbaRows},
    {"multipath", "Storage", "Multipathing", "vMultiPath",
     "Path policy and path state for every host-to-datastore connection.",
     {"Host", "Datastore", "LUN", "Policy", "Paths", "Active", "State"},
     multipathRows},
    {"files", "Storage", "Datastore files", "vFileInfo",
     "Every file on every datastore: disks, snapshot deltas, ISOs, logs.",
     {"Datastore", "Path", "Type", "Size", "Modified"},
     fileRows},
    {"nics", "Network", "VM network adapters", "vNetwork",
     "Adapter type, network, MAC and IP for every VM NIC. Spot legacy E1000s and disconnected NICs.",
     {"VM", "Adapter", "Type", "Network", "MAC", "Connected", "IPv4"},
     nicRows},
    {"vswitch", "Network", "Standard switches", "vSwitch",
     "vSwitch ports, MTU, uplinks and security policy on each host.",
     {"Host", "Switch", "Ports", "MTU", "Uplinks", "Promiscuous", "MAC changes", "Forged transmits"},
     vswitchRows},
    {"portgroups", "Network", "Port groups & VLANs", "vPort",
     "Standard port groups with VLAN IDs per host. Mismatched VLANs between hosts break vMotion.",
     {"Host", "Port group", "Switch", "VLAN", "Active uplinks"},
     portGroupRows},
    {"dvswitch", "Network", "Distributed switches", "dvSwitch",
     "Version, member hosts, MTU and Network I/O Control per distributed switch.",
     {"Switch", "Version", "Hosts", "MTU", "Uplinks", "NIOC", "Port groups"},
     dvSwitchRows},
    {"dvport", "Network", "Distributed port groups", "dvPort",
     "VLAN, port count, binding and teaming per distributed port group.",
     {"Port group", "Switch", "VLAN", "Ports", "Binding", "Teaming"},
     dvPortRows},
    {"vmk", "Network", "VMkernel adapters", "vSC_VMK",
     "Management, vMotion and storage interfaces with IPs, services and MTU.",
     {"Host", "Adapter", "Port group", "IP", "Services", "MTU"},
     vmkRows},
    {"hostnics", "Network", "Host physical NICs", "vNIC",
     "Physical uplinks with driver, link speed and duplex. Finds the one slow port in a fast cluster.",
     {"Host", "NIC", "Driver", "Speed", "Duplex", "Switch", "MAC"},
     hostNICRows},
    {"snapshots", "Health & hygiene", "Snapshots", "vSnapshot",
     "Every snapshot with age and size. Old snapshots grow without limit and slow the VM down.",
     {"VM", "Snapshot", "Created", "Age", "Size", "Quiesced"},
     snapshotRows},
    {"tools", "Health & hygiene", "VMware Tools", "vTools",
     "Tools status, version and upgrade policy. Tools drive guest IPs, quiesced backups and clean shutdowns.",
     {"VM", "Status", "Version", "Upgrade policy", "Guest OS"},
     toolsRows},
    {"orphans", "Health & hygiene", "Orphaned files", "vHealth",
     "Disks and VM configuration files that no VM or template in this vCenter uses. Usually space you can "
     "reclaim \u2014 verify before deleting: another vCenter or a standalone host may share the datastore. vSAN "
     "and vVols datastores are not checked.",
     {"Datastore", "File", "Size", "Modified", "Reason"},
     orphanRows},
    {"health", "Health & hygiene", "Health checks", "vHealth",
     "Every finding in one list, worst first, each with a suggested fix.",
     {"Severity", "Object", "Finding", "Suggested fix"},
     healthRows},
    {"media", "Health & hygiene", "Connected CD/DVD & USB", "vCD \u00b7 vUSB",
     "Mounted ISOs and passthrough devices. Connected media blocks vMotion and DRS.",
     {"VM", "Device", "Type", "Backing", "Connected"},
     mediaRows},
    {"hwversion", "Health & hygiene", "VM hardware versions", "vInfo",
     "Virtual hardware version vs. the newest the VM's host supports.",
     {"VM", "HW version", "Host max", "Cluster", "Upgrade"},
     hwRows},
    {"overcommit", "Health & hygiene", "Overcommitment", "derived",
     "CPU, memory and storage ratios per cluster, computed from VM, host and datastore data.",
     {"Cluster", "vCPU : pCore", "vRAM : pRAM", "Provisioned : capacity", "Status"},
     overcommitRows},
    {"poweredoff", "Health & hygiene", "Powered-off VMs", "vInfo",
     "VMs that are off or suspended and the datastore space they use (In use; Provisioned also counts what thin "
     "disks may grow to). Old configuration changes hint at forgotten VMs.",
     {"VM", "Power", "Last config change", "In use", "Provisioned", "Datastore", "Annotation"},
     poweredOffRows},
    {"licenses", "Compliance", "Licenses", "vLicense",
     "License editions, usage against capacity and expiry dates. Keys are masked.",
     {"Product", "Key", "Used", "Total", "Expires"},
     licenseRows},
    {"builds", "Compliance", "ESXi versions & builds", "vHost",
     "Version and build per host against the support baseline.",
     {"Host", "Version", "Build", "Cluster", "Status"},
     buildRows},
    {"source", "Compliance", "vCenter details", "vSource",
     "What was scanned, when, and with which API \u2014 the cover page of every export.",
     {"Property", "Value"},
     sourceRows},
};

// The catalogue size also sets the length of the stores, the rows and the task order in Build.
// Adding or removing a view means changing this number as well.
static_assert(std::size(kCatalogue) == 30);

// What a built report's rows point at: the index (their details) and the
// stores of the views' cells and texts, one per view.
struct held {
  std::shared_ptr<const index> ix;
  std::array<std::unique_ptr<store>, std::size(kCatalogue)> stores;
};

// The views that read the findings, which wait for the findings task (the
// cluster totals are made with the index).
constexpr std::string_view kReadFindings[] = {"health"};
bool readsFindings(std::string_view id) {
  return std::find(std::begin(kReadFindings), std::end(kReadFindings), id) != std::end(kReadFindings);
}

// The views whose completeness depends on the datastore file scan.
bool dependsOnFileScan(std::string_view id) { return id == "files" || id == "orphans" || id == "health"; }

}  // namespace

// Unused column slots are empty, so the count stops at the first empty title: a view that lists
// five titles gives 5. An empty title in the middle would hide the columns after it.
size_t viewEntry::columnCount() const {
  size_t n = 0;
  while (n < columns.size() && !columns[n].empty()) ++n;
  return n;
}

// The span points at a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const viewEntry> viewCatalogue() { return kCatalogue; }

// Looks the id up in a map built on the first call; initialisation of a function-local static is
// thread-safe, and the map is never freed, so it stays usable during shutdown. An unknown id is
// returned unchanged, and that result then points at the caller's own characters.
std::string_view viewLabel(std::string_view id) {
  static const auto* labels = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const viewEntry& e : kCatalogue) (*m)[e.id] = e.label;
    return m;
  }();
  auto it = labels->find(id);
  return it == labels->end() ? id : it->second;
}

Report Build(std::shared_ptr<const inventory::Inventory> inventory, base::Time now, int threads) {
  // The first stage, tables and cluster totals, here; the findings are a
  // task of their own below.
  std::shared_ptr<index> staged = newIndexWithoutFindings(std::move(inventory), now);
  // A read-only handle on the same index for the views and the overview. The mutable one, staged,
  // is used just by the findings task.
  std::shared_ptr<const index> ix = staged;
  const inventory::Inventory& inv = ix->inv;
  // Worked out once before any task starts and copied later into the views that depend on the file
  // scan.
  std::string partial = filesPartial(inv);

  constexpr size_t kViews = std::size(kCatalogue);
  auto kept = std::make_shared<held>();
  kept->ix = ix;
  // One store per view, and one rows slot per view below, so tasks on different threads never
  // write to the same one.
  for (auto& st : kept->stores) st = std::make_unique<store>();
  std::vector<std::vector<Row>> rows(kViews);
  Overview overview;

  // The tasks: the findings first, then the views that do not read them,
  // then the one that does and the overview. Only the findings task writes
  // to the index (setFindings); a task that reads the findings starts once
  // it is done, so the tasks may run on several threads at once.
  constexpr size_t kFindings = kViews, kOverview = kViews + 1;
  // Maps a task's position to its number. With 30 views there are 32 tasks: position 0 is the
  // findings, 1 to 29 are the views that do not read them, 30 is health and 31 is the overview.
  std::array<size_t, kViews + 2> order{};
  size_t tasks = 0;
  order[tasks++] = kFindings;
  for (size_t k = 0; k < kViews; ++k)
    if (!readsFindings(kCatalogue[k].id)) order[tasks++] = k;
  // The position from which tasks depend on the findings, which is 30 with the present catalogue.
  // The loop below and the overview must stay after this line, or their tasks would not wait.
  size_t firstReader = tasks;
  for (size_t k = 0; k < kViews; ++k)
    if (readsFindings(kCatalogue[k].id)) order[tasks++] = k;
  order[tasks++] = kOverview;

  std::atomic<bool> found{false};
  auto task = [&](size_t i) {
    size_t k = order[i];
    if (k == kFindings) {
      staged->setFindings(runRules(*staged));
      // Set after the findings are in the index. The release here pairs with the acquire in the
      // wait, so a task that sees true also sees the finished findings; notify_all wakes more than
      // one waiter, since both health and the overview may be blocked.
      found.store(true, std::memory_order_release);
      found.notify_all();
      return;
    }
    // Compares the position i, not the view number k. On a single thread the findings have already
    // run at position 0, so the wait returns at once instead of blocking forever.
    if (i >= firstReader) found.wait(false, std::memory_order_acquire);
    if (k == kOverview) {
      overview = ix->overview();
      return;
    }
    // Must be set up before the row function runs and last until it returns, so that the scope
    // covers the making of this view's cells.
    storeScope scope(kept->stores[k].get());
    rows[k] = kCatalogue[k].rows(*ix);
  };
  // Counts the calling thread too. Zero, one or a negative value means no extra threads, and more
  // workers than tasks would be idle: 8 stays 8, while 100 becomes 32.
  size_t workers = threads > 1 ? std::min(static_cast<size_t>(threads), tasks) : 1;
  if (workers == 1) {
    for (size_t i = 0; i < tasks; ++i) task(i);
  } else {
    // Tasks are taken in order, so the findings are always under way
    // before a task waits for them.
    std::atomic<size_t> next{0};
    auto work = [&] {
      // fetch_add hands each position to one worker. Relaxed order is enough because the counter
      // guards no other data; the findings have their own flag, and the results are read after the
      // joins.
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(i);
    };
    std::vector<std::thread> pool;
    // Room for all the extra threads is made up front, so adding one does not reallocate the
    // vector while others are already running.
    pool.reserve(workers - 1);
    // Fewer threads than asked for are fine: this thread works too.
    try {
      // Starts at 1 because the calling thread is itself a worker. If the system refuses a thread,
      // those already started and this one still drain the whole queue.
      for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    // The workers use order, rows, overview, found and next by reference, so they must end before
    // those go out of scope. Joining also makes their results visible to the code below.
    for (std::thread& t : pool) t.join();
  }

  Report rep;
  // Views are added in catalogue order, whatever order the tasks finished in.
  for (size_t k = 0; k < kViews; ++k) {
    const viewEntry& e = kCatalogue[k];
    View v;
    v.id = e.id;
    v.group = e.group;
    v.label = e.label;
    v.tab = e.tab;
    v.description = e.description;
    // Copies the used titles alone, without the empty slots at the end of the catalogue entry.
    v.columns.assign(e.columns.begin(), e.columns.begin() + static_cast<std::ptrdiff_t>(e.columnCount()));
    v.rows = std::move(rows[k]);
    // A view counts as collected unless the inventory lists its id. The note is looked up
    // separately, so a view can have a note and still count as collected.
    v.collected = std::find(inv.notCollected.begin(), inv.notCollected.end(), e.id) == inv.notCollected.end();
    if (auto it = inv.notCollectedReasons.find(std::string(e.id)); it != inv.notCollectedReasons.end())
      v.note = it->second;
    // Skipped for a view that was not collected at all, as a partial-scan remark would make no
    // sense there.
    if (dependsOnFileScan(e.id) && v.collected) v.partial = partial;
    // Rows point into the index and the stores, so each view shares ownership of both. A view
    // copied out of the report stays valid after the report is gone.
    v.keep = kept;
    rep.addView(std::move(v));
  }
  rep.overview = std::move(overview);
  rep.keepAlive(kept);
  return rep;
}

Report Build(std::shared_ptr<const inventory::Inventory> inventory, base::Time now) {
  return Build(std::move(inventory), now, 1);
}

Report Build(const inventory::Inventory& inventory, base::Time now) {
  // Not owned: the caller keeps the inventory alive.
  return Build(std::shared_ptr<const inventory::Inventory>(std::shared_ptr<void>(), &inventory), now);
}

}  // namespace report

// Hygiene and compliance views: snapshots, Tools, media, hardware versions, overcommitment, powered-off VMs, licences,
// builds, source.
#include <algorithm>
#include <limits>

#include "report/cells.h"
#include "report/index.h"
#include "report/rules.h"
#include "report/views.h"
#include "report/views_util.h"

namespace report {

namespace {

using inventory::Host;
using inventory::License;
using inventory::Snapshot;
using inventory::VM;

// Age of the last configuration change, in days, above which poweredOffRows warns.
constexpr int64_t kStaleConfigDays = 365;
// Provisioned storage over datastore capacity. At 1 the datastores would be exactly full if each
// disk grew to its provisioned size; the warning starts above that.
constexpr double kProvisionedPerCapacityWarn = 1;

// Whether the snapshot holds the VM's memory; without a recorded layout, a
// snapshot of a running VM is taken to include it.
bool snapshotMemory(const Snapshot& s) { return s.memory.value_or(s.powerState == "poweredOn"); }

// Zero on either side means the version is not known, and must be ruled out first: an unknown host
// maximum of 0 would otherwise make any VM "Current". A VM newer than its host's maximum also
// counts as current. With a maximum of 19 and a VM at 15, behind is 4, and the cell warns if the
// limit is below 4.
Cell upgradeCell(int64_t hostMax, int64_t have) {
  if (hostMax == 0 || have == 0) return toned("Unknown", Tone::muted);
  if (have >= hostMax) return toned("Current", Tone::ok);
  int64_t behind = satSub(hostMax, have);  // a scan file may hold any number
  // Being behind by exactly the limit or less is shown as "Available" in a muted tone, with no
  // count.
  if (behind > limitOf(hwBehind)) return toned(plural(behind, "version behind", "versions behind"), Tone::warn);
  return toned("Available", Tone::muted);
}

// The overcommitment view's thresholds as its detail states them.
const std::string& warningThresholds() {
  // Built on the first call and shared afterwards. The language makes this initialisation run once
  // even when details are opened on several threads, and the returned reference stays valid until
  // the program ends.
  static const std::string text = "vCPU > " + limitText(limitOf(cpuOvercommit)) + " : 1, vRAM > " +
                                  limitText(limitOf(memOvercommit)) + " : 1, storage > " +
                                  limitText(kProvisionedPerCapacityWarn) + " : 1";
  return text;
}

std::string licenseAmount(int64_t n, const std::string& unit) {
  // No unit recorded: the bare number rather than one with a trailing space.
  return unit.empty() ? decimal(n) : decimal(n) + " " + unit;
}

// A zero expiry date stands for a licence without an end, so it returns before the tone is worked
// out; compared with now, the zero time would look long expired.
Cell licenseExpiresCell(const base::Time& now, const base::Time& expires) {
  if (expires.isZero()) return txt("Never");
  return withTone(dateCell(expires), licenseExpiryTone(now, expires));
}

// d rounded to a tenth of a second, halves away from zero, held at the
// duration range.
base::Duration roundTenth(base::Duration d) {
  // A tenth of a second in nanoseconds, the unit of count().
  constexpr int64_t m = 100'000'000;
  int64_t n = d.count();
  // The remainder takes the sign of n, so r is negative for a negative duration and is turned
  // positive below. Its size stays under m, so r + r cannot overflow.
  int64_t r = n % m;
  if (n < 0) {
    r = -r;
    // Less than half a step from the tenth nearer zero, so drop the remainder: -240 ms has r = 40
    // ms and becomes -200 ms. At -250 ms, r + r equals m, so the code goes on to subtract the
    // missing 50 ms and gives -300 ms.
    if (r + r < m) return base::Duration(n + r);
    int64_t out;
    // Moving away from zero can leave the range of int64_t when n is near its lower end; the
    // result is then held at the minimum.
    if (__builtin_sub_overflow(n, m - r, &out)) return base::Duration(std::numeric_limits<int64_t>::min());
    return base::Duration(out);
  }
  // The mirror image for zero and above: 1.24 s drops to 1.2 s, while 1.25 s gains the missing
  // 0.05 s and becomes 1.3 s.
  if (r + r < m) return base::Duration(n - r);
  int64_t out;
  if (__builtin_add_overflow(n, m - r, &out)) return base::Duration(std::numeric_limits<int64_t>::max());
  return base::Duration(out);
}

}  // namespace

// Counts the snapshots first so that the rows are allocated once; both passes go over the same
// live VMs. A VM without snapshots adds no row.
std::vector<Row> snapshotRows(const index& ix) {
  size_t n = 0;
  for (const VM* vm : ix.liveVMs()) n += vm->snapshots.size();
  std::vector<Row> rows;
  rows.reserve(n);
  for (const VM* vm : ix.liveVMs())
    for (const Snapshot& s : vm->snapshots)
      rows.push_back(Row{cellsOf(txt(vm->name), txt(s.name), dateCell(s.created), snapAgeCell(ix.now, s.created),
                                 bytesCell(s.sizeBytes), txt(yesNo(s.quiesced))),
                         [&ix, vm, &s] {
                           // The snapshot's own fields are joined with the detail of its VM,
                           // focused on the snapshots section. The VM detail is worked out here,
                           // when the row is opened, and not for each snapshot while the table is
                           // built.
                           return ahead(fieldSection("Snapshot", fields({
                                                                     {"Name", s.name},
                                                                     {"Description", s.description},
                                                                     {"Created", fmtTime(s.created)},
                                                                     {"Parent", s.parent},
                                                                     {"Size", fmtBytes(s.sizeBytes)},
                                                                     {"Quiesced", yesNo(s.quiesced)},
                                                                     {"Memory included", yesNo(snapshotMemory(s))},
                                                                     {"Current (you are here)", yesNo(s.current)},
                                                                 })),
                                        focus(ix.vmDetail(*vm), sectionTitle::snapshots));
                         }});
  return rows;
}

std::vector<Row> toolsRows(const index& ix) {
  return perLiveVM<sectionTitle::tools>(ix, [&ix](const VM& vm) {
    toolsStatus ts = ix.toolsOf(vm);
    return cellsOf(txt(vm.name), toned(ts.text, ts.tone), txt(vm.tools.version), txt(vm.tools.upgradePolicy),
                   txt(reportedOS(vm)));
  });
}

// The member pointer tells perVMItem which list of the VM to walk, so the function given to it
// sees one device together with its owner.
std::vector<Row> mediaRows(const index& ix) {
  return perVMItem<sectionTitle::media>(ix, &VM::media, [](const VM& vm, const inventory::MediaDevice& m) {
    return cellsOf(txt(vm.name), txt(m.label), txt(m.type), txt(m.backing), mediaConnectedCell(m.connected));
  });
}

std::vector<Row> hwRows(const index& ix) {
  return perLiveVM<sectionTitle::configuration>(ix, [&ix](const VM& vm) {
    const Host* h = ix.hostOf(vm);
    // A VM whose host is not found gets 0, which leaves the host's version column blank and makes
    // upgradeCell say "Unknown".
    int64_t hostMax = h ? ix.maxHWOf(*h) : 0;
    int64_t have = hwNumber(vm.hwVersion);
    // The cell carries the version number next to its text, because as text "vmx-10" comes before
    // "vmx-9".
    return cellsOf(txt(vm.name), num(vm.hwVersion, static_cast<double>(have)),
                   txt(hostMax > 0 ? "vmx-" + decimal(hostMax) : std::string()), txt(vm.cluster),
                   upgradeCell(hostMax, have));
  });
}

std::vector<Row> overcommitRows(const index& ix) {
  std::vector<Row> rows;
  for (const clusterGroup& g : ix.clusterGroups()) {
    const clusterTotals& t = ix.totals(g.key);
    const std::vector<const Host*>& members = lookup(ix.hostsByCl, g.key);
    double vcpu = static_cast<double>(t.vcpu), cores = static_cast<double>(t.cores);
    // Brings vRAM from MB to bytes, so that it can be divided by physical memory. Converting to
    // double first keeps the product out of integer arithmetic.
    double vram = static_cast<double>(t.vramMB) * 1048576.0, mem = static_cast<double>(t.memBytes);
    double prov = static_cast<double>(t.provisioned), cap = static_cast<double>(t.dsCap);
    // One ratio above its limit is enough for "Review": 1200 GB provisioned on 1000 GB of capacity
    // is 1.2, above 1, even if CPU and memory are well within theirs. The memory and storage cells
    // below are given the same operands and limits, so change both places together.
    bool review = ratioAbove(vcpu, cores, limitOf(cpuOvercommit)) || ratioAbove(vram, mem, limitOf(memOvercommit)) ||
                  ratioAbove(prov, cap, kProvisionedPerCapacityWarn);
    rows.push_back(Row{cellsOf(txt(g.name()), vcpuPerCoreCell(t), ratioWarnCell(vram, mem, limitOf(memOvercommit)),
                               ratioWarnCell(prov, cap, kProvisionedPerCapacityWarn),
                               review ? toned("Review", Tone::warn) : toned("Healthy", Tone::ok)),
                       [&t, &members] {
                         return std::vector<Section>{
                             fieldSection("How this is calculated",
                                          fields({
                                              {"Powered-on vCPU", decimal(t.vcpu)},
                                              {"Physical cores", decimal(t.cores)},
                                              {"Powered-on vRAM", fmtBytes(mbBytes(t.vramMB))},
                                              {"Physical memory", fmtBytes(t.memBytes)},
                                              {"Provisioned storage", fmtBytes(t.provisioned)},
                                              {"Datastore capacity", fmtBytes(t.dsCap)},
                                              {"Warning thresholds", warningThresholds()},
                                          })),
                             hostListSection(members),
                         };
                       }});
  }
  return rows;
}

std::vector<Row> poweredOffRows(const index& ix) {
  std::vector<Row> rows;
  for (const VM* vm : ix.liveVMs()) {
    if (vm->PoweredOn()) continue;
    // A zero date means the last change is not known, and such a VM is not called stale. Day 365
    // is still within the limit, day 366 warns.
    bool stale = !vm->configChanged.isZero() && days(ix.now, vm->configChanged) > kStaleConfigDays;
    rows.push_back(
        Row{cellsOf(txt(vm->name), powerCell(vm->powerState, vm->isTemplate),
                    withTone(dateCell(vm->configChanged), stale ? Tone::warn : Tone::none), bytesCell(vm->usedBytes),
                    bytesCell(vm->provisionedBytes), txt(vm->datastore), txt(vm->annotation)),
            vmDetailOf(&ix, vm)});
  }
  return rows;
}

std::vector<Row> licenseRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.licenses.size());
  for (const License& l : ix.inv.licenses) {
    Cell used = measure(licenseAmount(l.used, l.costUnit), static_cast<double>(l.used), UnitCount);
    // A total of 0 or less means unlimited, so it must be excluded here, or any use at all would
    // be crit. Using 10 of 10 is fine, 11 of 10 is not.
    if (l.total > 0 && l.used > l.total) used.tone = Tone::crit;
    Cell total = txt(l.total <= 0 ? std::string("Unlimited") : licenseAmount(l.total, l.costUnit));
    Cell expires = licenseExpiresCell(ix.now, l.expires);
    // Must come before the row below, which moves total and expires away: the detail reuses their
    // texts so that it reads the same as the table.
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

// The support status depends on the host's version alone; the build number is shown but not
// judged.
std::vector<Row> buildRows(const index& ix) {
  std::vector<Row> rows;
  rows.reserve(ix.inv.hosts.size());
  for (const Host& h : ix.inv.hosts) {
    Cell status = unsupportedESXi(h.version) ? toned("Out of support", Tone::crit) : toned("Supported", Tone::ok);
    rows.push_back(Row{cellsOf(txt(h.name), txt(h.version), txt(h.build), txt(clusterName(h)), std::move(status)),
                       hostDetailOf(&ix, &h)});
  }
  return rows;
}

std::vector<Row> sourceRows(const index& ix) {
  const inventory::Source& s = ix.inv.source;
  std::string counts = decimal(static_cast<int64_t>(ix.liveVMs().size())) + " / " +
                       decimal(static_cast<int64_t>(ix.inv.hosts.size())) + " / " +
                       decimal(static_cast<int64_t>(ix.inv.datastores.size()));
  // The values are owned strings, since some are put together here and others come from the source
  // record; the labels are views of literals.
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
  // The label serves as the first cell, the section title and the field name. The detail is built
  // at once because props is a local array: a function that kept references to its values would be
  // left with dangling ones after the return.
  for (const auto& [label, value] : props)
    rows.push_back(Row{cellsOf(txt(label), txt(value)), fixed({fieldSection(label, fields({{label, value}}))})});
  return rows;
}

}  // namespace report

// Shapes the view files share: rows per VM, per item of a VM's or host's
// list and per datastore file, detail functions that open a panel at a
// chosen section, and table sections.
//
// Detail functions are made for every row of every view, so they are kept to
// two captured pointers (std::function stores those without allocating); the
// section a panel opens at is a template argument rather than a capture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/inventory.h"
#include "report/cell_store.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/report.h"
#include "report/views.h"

namespace report {

// Titles of the detail sections a view opens its panel at. Arrays, so that
// they can be template arguments.
namespace sectionTitle {
inline constexpr char configuration[] = "Configuration";
inline constexpr char cpu[] = "CPU";
inline constexpr char memory[] = "Memory";
inline constexpr char tools[] = "VMware Tools";
inline constexpr char disks[] = "Virtual disks";
inline constexpr char nics[] = "Network adapters";
inline constexpr char partitions[] = "Guest partitions";
inline constexpr char snapshots[] = "Snapshots";
inline constexpr char media[] = "CD/DVD & USB";
inline constexpr char physicalNICs[] = "Physical NICs";
inline constexpr char vmkernels[] = "VMkernel adapters";
inline constexpr char adapters[] = "Storage adapters";
inline constexpr char paths[] = "Storage paths";
}  // namespace sectionTitle

// The VM detail as built.
inline DetailFunc vmDetailOf(const Index* ix, const inventory::VM* vm) {
  return [ix, vm] { return vmDetail(*ix, *vm); };
}

// The VM detail, opened at the section titled Title.
template <const char* Title>
DetailFunc vmFocus(const Index* ix, const inventory::VM* vm) {
  return [ix, vm] { return focus(vmDetail(*ix, *vm), Title); };
}

// The host detail as built.
inline DetailFunc hostDetailOf(const Index* ix, const inventory::Host* host) {
  return [ix, host] { return hostDetail(*ix, *host); };
}

// The host detail, opened at the section titled Title.
template <const char* Title>
DetailFunc hostFocus(const Index* ix, const inventory::Host* host) {
  return [ix, host] { return focus(hostDetail(*ix, *host), Title); };
}

// One row per VM that is not a template, in inventory order; cells(vm)
// makes the cells and the detail is the VM's, opened at Title.
template <const char* Title, class Cells>
std::vector<Row> perLiveVM(const Index& ix, Cells cells) {
  std::vector<Row> rows;
  rows.reserve(ix.facts().liveVMs().size());
  for (const inventory::VM* vm : ix.facts().liveVMs()) rows.push_back(Row{cells(*vm), vmFocus<Title>(&ix, vm)});
  return rows;
}

// One row per member of list of each VM that is not a template (VMs in
// inventory order, members in record order); cells(vm, member) makes the
// cells and the detail is the VM's, opened at Title.
template <const char* Title, class Item, class Cells>
std::vector<Row> perVMItem(const Index& ix, const inventory::List<Item> inventory::VM::*list, Cells cells) {
  size_t n = 0;
  for (const inventory::VM* vm : ix.facts().liveVMs()) n += (vm->*list).size();
  std::vector<Row> rows;
  rows.reserve(n);
  for (const inventory::VM* vm : ix.facts().liveVMs())
    for (const Item& item : vm->*list) rows.push_back(Row{cells(*vm, item), vmFocus<Title>(&ix, vm)});
  return rows;
}

// How many members list holds over all hosts, to reserve a view's rows.
template <class Item>
size_t hostItemCount(const Index& ix, const inventory::List<Item> inventory::Host::*list) {
  size_t n = 0;
  for (const inventory::Host& h : ix.inv().hosts) n += (h.*list).size();
  return n;
}

// One row per member of list of every host (hosts in inventory order); the
// detail is the host's, opened at Title.
template <const char* Title, class Item, class Cells>
std::vector<Row> perHostItem(const Index& ix, const inventory::List<Item> inventory::Host::*list, Cells cells) {
  std::vector<Row> rows;
  rows.reserve(hostItemCount(ix, list));
  for (const inventory::Host& h : ix.inv().hosts)
    for (const Item& item : h.*list) rows.push_back(Row{cells(h, item), hostFocus<Title>(&ix, &h)});
  return rows;
}

// One row per datastore file that keep(file) admits, in inventory order;
// cells(file) makes the cells and the detail is the file's.
template <class Keep, class Cells>
std::vector<Row> perFile(const inventory::List<inventory::DatastoreFile>& files, Keep keep, Cells cells) {
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(std::ranges::count_if(files, keep)));
  for (const inventory::DatastoreFile& f : files)
    if (keep(f)) rows.push_back(Row{cells(f), [&f] { return fileDetail(f); }});
  return rows;
}

// The guest OS the Tools report, else the configured one.
inline std::string_view reportedOS(const inventory::VM& vm) {
  return vm.guestOS.empty() ? vm.configuredOS : vm.guestOS;
}

// A row's cells: a record in the build's store when there is one, else
// cells of their own.
template <class... C>
Cells cellsOf(C&&... cells) {
  if (CellStore* st = CellStore::current()) return st->row(cells...);
  Cells out = Cells::owned(sizeof...(C));
  size_t i = 0;
  (out.set(i++, std::forward<C>(cells)), ...);
  return out;
}

// A table section without rows yet.
Section tableSection(std::string_view title, std::initializer_list<std::string_view> columns,
                     std::string_view emptyText);

// first, then the sections of rest in their order.
std::vector<Section> ahead(Section first, std::vector<Section> rest);

// A field-list section.
Section fieldSection(std::string_view title, std::vector<Field> fields);

// A limit cell: "Unlimited" below 0 without a tone, otherwise the formatted
// limit in "warn" (any limit throttles). Text only, no number.
Cell limitCell(std::string text, int64_t limit);

// Whether a ÷ max(b, 1) is above limit (the "max" keeps an empty group from
// dividing by zero).
bool ratioAbove(double a, double b, double limit);
// ratioCell(a, b) in "warn" when ratioAbove(a, b, limit).
Cell ratioWarnCell(double a, double b, double limit);
// vCPU : pCore of a cluster group.
Cell vcpuPerCoreCell(const ClusterTotals& t);

// a + b, a − b and a × b, held at the int64 range (scan files are outside input).
int64_t satAdd(int64_t a, int64_t b);
int64_t satSub(int64_t a, int64_t b);
int64_t satMul(int64_t a, int64_t b);
// mb mebibytes in bytes.
inline int64_t mbBytes(int64_t mb) { return satMul(mb, int64_t{1} << 20); }

}  // namespace report

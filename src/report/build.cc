#include "report/build.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "report/cell_store.h"
#include "report/overview.h"
#include "report/rules.h"

namespace report {

namespace {

// The catalogue's stretches in report order; each view group's file holds
// its own.
constexpr std::span<const ViewEntry> kStretches[] = {
    kComputeVMViews, kComputeHostViews, kStorageViews, kNetworkViews, kHygieneViews, kComplianceViews,
};

constexpr size_t kViews = [] {
  size_t n = 0;
  for (std::span<const ViewEntry> s : kStretches) n += s.size();
  return n;
}();
static_assert(kViews == 30);

// The catalogue in one array, for positions and spans across the stretches.
const std::array<ViewEntry, kViews>& catalogue() {
  static const std::array<ViewEntry, kViews> all = [] {
    std::array<ViewEntry, kViews> a{};
    auto out = a.begin();
    for (std::span<const ViewEntry> s : kStretches) out = std::copy(s.begin(), s.end(), out);
    return a;
  }();
  return all;
}

// What a built report's rows point at: the index (their details) and the
// stores of the views' cells and texts, one per view.
struct Held {
  std::shared_ptr<const Index> ix;
  std::array<std::unique_ptr<CellStore>, kViews> stores;
};

}  // namespace

size_t ViewEntry::columnCount() const {
  size_t n = 0;
  while (n < columns.size() && !columns[n].empty()) ++n;
  return n;
}

std::span<const ViewEntry> viewCatalogue() { return catalogue(); }

std::string_view viewLabel(std::string_view id) {
  static const auto* labels = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const ViewEntry& e : catalogue()) (*m)[e.id] = e.label;
    return m;
  }();
  auto it = labels->find(id);
  return it == labels->end() ? id : it->second;
}

Report Build(std::shared_ptr<const inventory::Inventory> inventory, base::Time now, int threads) {
  // The first stage, tables and cluster totals, here; the findings are a
  // task of their own below.
  std::shared_ptr<Index> staged = newIndexWithoutFindings(std::move(inventory), now);
  std::shared_ptr<const Index> ix = staged;
  const inventory::Inventory& inv = ix->inv();
  const std::array<ViewEntry, kViews>& views = catalogue();
  std::string partial = filesPartial(inv);

  auto kept = std::make_shared<Held>();
  kept->ix = ix;
  for (auto& st : kept->stores) st = std::make_unique<CellStore>();
  std::vector<std::vector<Row>> rows(kViews);
  Overview page;

  // The tasks: the findings first, then the views that do not read them,
  // then those that do and the overview. Only the findings task writes
  // to the index (setFindings); a task that reads the findings starts once
  // it is done, so the tasks may run on several threads at once.
  constexpr size_t kFindings = kViews, kOverview = kViews + 1;
  std::array<size_t, kViews + 2> order{};
  size_t tasks = 0;
  order[tasks++] = kFindings;
  for (size_t k = 0; k < kViews; ++k)
    if (!views[k].needs.findings) order[tasks++] = k;
  size_t firstReader = tasks;
  for (size_t k = 0; k < kViews; ++k)
    if (views[k].needs.findings) order[tasks++] = k;
  order[tasks++] = kOverview;

  std::atomic<bool> found{false};
  auto task = [&](size_t i) {
    size_t k = order[i];
    if (k == kFindings) {
      staged->setFindings(runRules(*staged));
      found.store(true, std::memory_order_release);
      found.notify_all();
      return;
    }
    if (i >= firstReader) found.wait(false, std::memory_order_acquire);
    if (k == kOverview) {
      page = overview(*ix);
      return;
    }
    CellStoreScope scope(kept->stores[k].get());
    rows[k] = views[k].rows(*ix);
    kept->stores[k]->finish();
  };
  size_t workers = threads > 1 ? std::min(static_cast<size_t>(threads), tasks) : 1;
  if (workers == 1) {
    for (size_t i = 0; i < tasks; ++i) task(i);
  } else {
    // Tasks are taken in order, so the findings are always under way
    // before a task waits for them.
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    // Fewer threads than asked for are fine: this thread works too.
    try {
      for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : pool) t.join();
  }

  Report rep;
  for (size_t k = 0; k < kViews; ++k) {
    const ViewEntry& e = views[k];
    View v;
    v.id = e.id;
    v.group = e.group;
    v.label = e.label;
    v.tab = e.tab;
    v.description = e.description;
    v.columns.assign(e.columns.begin(), e.columns.begin() + static_cast<std::ptrdiff_t>(e.columnCount()));
    v.rows = std::move(rows[k]);
    v.collected = std::find(inv.notCollected.begin(), inv.notCollected.end(), e.id) == inv.notCollected.end();
    if (auto it = inv.notCollectedReasons.find(std::string(e.id)); it != inv.notCollectedReasons.end())
      v.note = it->second;
    if (e.needs.fileScan && v.collected) v.partial = partial;
    v.keep = kept;
    rep.addView(std::move(v));
  }
  rep.overview = std::move(page);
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

#include "pro/combine/build.h"

#include <algorithm>
#include <iterator>

#include "pro/combine/tasks.h"
#include "report/build.h"
#include "report/cells.h"
#include "report/classify.h"
#include "report/index.h"
#include "report/overview.h"

namespace pro::combine {

namespace {

// What the combined report's rows read: the parts' own reports (their rows
// moved into the combined views, their cells and details still theirs).
struct Held {
  std::vector<Part> parts;
  std::vector<report::Report> subs;
};

// Ends text as a sentence.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

void append(std::string& to, const std::string& text) {
  if (text.empty()) return;
  if (!to.empty()) to += ' ';
  to += text;
}

}  // namespace

std::string MissingNote(std::span<const Missing> missing) {
  std::string note;
  for (const Missing& m : missing) append(note, "Not collected from " + m.server + ": " + sentence(m.reason));
  return note;
}

Built BuildReport(std::span<const Part> parts, const inventory::Inventory& merged, base::Time at, int threads,
                  std::span<const Missing> missing) {
  auto held = std::make_shared<Held>();
  held->parts.assign(parts.begin(), parts.end());
  held->subs.resize(parts.size());
  // The merged scan's index gives the overview only, and goes with the build.
  std::shared_ptr<report::Index> ix;
  const size_t n = parts.size();
  std::vector<std::vector<report::Finding>> found(n);

  // The parts' reports first (the longest tasks), then their findings, then
  // the merged scan's index.
  RunTasks(2 * n + 1, threads, [&](size_t i) {
    if (i < n) {
      held->subs[i] = report::Build(parts[i].inv, at, 1);
    } else if (i < 2 * n) {
      found[i - n] = report::newIndex(parts[i - n].inv, at)->findings();
    } else {
      ix = report::newIndexWithoutFindings(InventoryPtr(InventoryPtr(), &merged), at);
    }
  });

  Built out;
  out.figures.resize(n);
  for (size_t k = 0; k < n; ++k) {
    PartFigures& f = out.figures[k];
    const inventory::Inventory& inv = *parts[k].inv;
    for (const inventory::VM& vm : inv.vms) f.vms += vm.isTemplate ? 0 : 1;
    f.hosts = static_cast<int64_t>(inv.hosts.size());
    f.datastores = static_cast<int64_t>(inv.datastores.size());
    for (const report::Finding& x : found[k]) {
      if (x.severity == report::Tone::crit) ++f.critical;
      if (x.severity == report::Tone::warn) ++f.warnings;
    }
  }

  // Worst first across the servers, each server's order kept within a
  // severity, as the report engine orders one server's.
  std::vector<report::Finding> all;
  size_t total = 0;
  for (const auto& f : found) total += f.size();
  all.reserve(total);
  for (int rank = 0; rank < 3; ++rank)
    for (auto& fs : found)
      for (report::Finding& f : fs)
        if (report::severityRank(f.severity) == rank) all.push_back(std::move(f));
  ix->setFindings(std::move(all));

  auto rep = std::make_shared<report::Report>();
  rep->overview = report::overview(*ix);
  ix.reset();
  const std::string missingNote = MissingNote(missing);
  const std::vector<report::View>& catalogue = held->subs.front().views();
  for (size_t j = 0; j < catalogue.size(); ++j) {
    const report::View& first = catalogue[j];
    report::View v;
    v.id = first.id;
    v.group = first.group;
    v.label = first.label;
    v.tab = first.tab;
    v.description = first.description;
    v.columns = first.columns;
    report::Lead lead;
    lead.column = std::string(kServerColumn);
    size_t rows = 0;
    for (report::Report& sub : held->subs)
      if (sub.views()[j].collected) rows += sub.views()[j].rows.size();
    v.rows.reserve(rows);
    bool collected = false;
    std::string notes, lacking, partial;
    for (size_t k = 0; k < n; ++k) {
      report::View& sv = *held->subs[k].mutableView(first.id);
      const std::string server = parts[k].server();
      if (sv.collected) {
        collected = true;
        if (!sv.partial.empty()) append(partial, server + ": " + sentence(sv.partial));
      } else {
        append(notes, server + ": " + sentence(sv.note));
        append(lacking, "Not collected from " + server + ": " + sentence(sv.note));
        continue;  // whatever rows it made, the server could not read them
      }
      if (sv.rows.empty()) continue;
      lead.starts.push_back(static_cast<int64_t>(v.rows.size()));
      lead.values.push_back(report::txt(server));
      std::move(sv.rows.begin(), sv.rows.end(), std::back_inserter(v.rows));
      sv.rows.clear();
    }
    v.collected = collected;
    if (collected) {
      // The parts that could not collect the view are missing from it.
      v.partial = partial;
      append(v.partial, lacking);
      append(v.partial, missingNote);
    } else {
      v.note = n == 1 ? first.note : notes;
    }
    v.lead = std::move(lead);
    v.keep = held;
    rep->addView(std::move(v));
  }
  rep->keepAlive(held);
  out.report = std::move(rep);
  return out;
}

}  // namespace pro::combine

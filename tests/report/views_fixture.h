// Small inventories and readers shared by the view and detail tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory.h"
#include "report/build.h"
#include "report/cells.h"
#include "report/index.h"
#include "report/report.h"

namespace report::fixture {

inline const base::Time kNow = base::Time::fromCivil(2025, 3, 14, 12, 0, 0);

inline base::Time daysAgo(int64_t n, base::Time now = kNow) { return now.add(-std::chrono::hours(24 * n)); }

// An index over inv, which the index keeps alive.
inline std::shared_ptr<Index> indexOf(inventory::Inventory inv, base::Time now = kNow) {
  return newIndex(std::make_shared<const inventory::Inventory>(std::move(inv)), now);
}

inline std::vector<std::string> texts(const Cells& cells) {
  std::vector<std::string> out;
  for (const Cell& c : cells) out.push_back(c.text.str());
  return out;
}
inline std::vector<std::string> texts(const Row& r) { return texts(r.cells); }

inline std::string tone(const Cell& c) { return std::string(toneWord(c.tone)); }

// Column col of every row.
inline std::vector<std::string> column(const std::vector<Row>& rows, size_t col) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(col < r.cells.size() ? r.cells[col].text.str() : "<no cell>");
  return out;
}

inline std::vector<std::string> titles(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const Section& s : sections) out.push_back(s.title);
  return out;
}

inline const Section* section(const std::vector<Section>& sections, std::string_view title) {
  for (const Section& s : sections)
    if (s.title == title) return &s;
  return nullptr;
}

// The value of the field labelled label, or "<missing>".
inline std::string field(const Section& s, std::string_view label) {
  for (const Field& f : s.fields)
    if (f.label == label) return f.value;
  return "<missing>";
}

inline std::vector<std::string> labels(const Section& s) {
  std::vector<std::string> out;
  for (const Field& f : s.fields) out.push_back(f.label);
  return out;
}

// A powered-on, connected VM on host in cluster.
inline inventory::VM vm(std::string name, std::string host = "esx1", std::string cluster = "C1") {
  inventory::VM v;
  v.name = std::move(name);
  v.moRef = "vm-" + v.name;
  v.powerState = "poweredOn";
  v.connection = "connected";
  v.host = std::move(host);
  v.cluster = std::move(cluster);
  v.vcpu = 2;
  v.coresPerSocket = 2;
  v.cpuLimitMHz = -1;
  v.memoryMB = 4096;
  v.memLimitMB = -1;
  return v;
}

inline inventory::VM templ(std::string name, std::string host = "esx1") {
  inventory::VM v = vm(std::move(name), std::move(host));
  v.isTemplate = true;
  v.powerState = "poweredOff";
  return v;
}

inline inventory::Host host(std::string name, std::string cluster = "C1", std::string origin = "") {
  inventory::Host h;
  h.origin = std::move(origin);
  h.name = std::move(name);
  h.moRef = "host-" + h.name;
  h.cluster = std::move(cluster);
  h.cpuCores = 16;
  h.cpuMHz = 2000;
  h.memoryBytes = int64_t{256} << 30;
  h.version = "8.0.3";
  h.connectionState = "connected";
  h.powerState = "poweredOn";
  return h;
}

inline inventory::Cluster cluster(std::string name, std::string origin = "") {
  inventory::Cluster c;
  c.origin = std::move(origin);
  c.name = std::move(name);
  c.moRef = "domain-c" + c.name;
  c.haEnabled = true;
  c.drsEnabled = true;
  c.drsBehavior = "fullyAutomated";
  return c;
}

// A view of a built report, failing the test when it is missing.
inline const View& viewOf(const Report& rep, std::string_view id) {
  const View* v = rep.View(id);
  if (v == nullptr) {
    ADD_FAILURE() << "no view " << id;
    static const View none;
    return none;
  }
  return *v;
}

// The first row of rows whose column col reads text, or nullptr.
inline const Row* rowWhere(const std::vector<Row>& rows, size_t col, std::string_view text) {
  for (const Row& r : rows)
    if (col < r.cells.size() && r.cells[col].text == text) return &r;
  return nullptr;
}

// Every row of a built report has one cell per column.
inline void expectRectangular(const Report& rep) {
  for (const View& v : rep.views())
    for (size_t i = 0; i < v.rows.size(); ++i)
      EXPECT_EQ(v.rows[i].cells.size(), v.columns.size()) << v.id << " row " << i;
}

}  // namespace report::fixture

#if __has_include("demo/demo.h")
#include "demo/demo.h"
#define GF_HAVE_DEMO 1

namespace report::fixture {

// The demo estate's report, built once as of its own collection time.
inline const Report& demoReport() {
  static const Report rep = Build(std::make_shared<const inventory::Inventory>(demo::Inventory(kNow)), kNow);
  return rep;
}

// A demo host's full name from its short name.
inline std::string demoHost(std::string_view shortName) { return std::string(shortName) + std::string(demo::kDomain); }

// One planted story as it shows in a view: the row whose key column(s) read
// key (and key2), and the text and tone of one of its cells.
struct Story {
  const char* view;
  size_t keyCol;
  std::string key;
  size_t col;
  std::string text;
  const char* tone;
  size_t key2Col = 0;
  std::string key2 = {};
};

inline void expectStories(const Report& rep, const std::vector<Story>& stories) {
  for (const Story& s : stories) {
    const View& v = viewOf(rep, s.view);
    const Row* found = nullptr;
    for (const Row& r : v.rows) {
      if (r.cells[s.keyCol].text != s.key) continue;
      if (!s.key2.empty() && r.cells[s.key2Col].text != s.key2) continue;
      found = &r;
      break;
    }
    if (found == nullptr) {
      ADD_FAILURE() << s.view << ": no row " << s.key << " " << s.key2;
      continue;
    }
    EXPECT_EQ(found->cells[s.col].text, s.text) << s.view << " " << s.key << " " << s.key2 << " column " << s.col;
    EXPECT_EQ(tone(found->cells[s.col]), s.tone) << s.view << " " << s.key << " " << s.key2 << " column " << s.col;
  }
}

}  // namespace report::fixture
#endif

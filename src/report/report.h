// The built report: an overview page, thirty table views and a detail panel
// per row, plus the JSON form the web service sends to the browser client.
//
// A Report is built once from an Inventory (report::Build, build.h) and then
// only read, by any number of threads at once. Row details are made on
// demand by each row's detail function; those functions point into the
// inventory and the build's lookup tables, which the report keeps alive
// through shared ownership (every View carries a reference as well, so a
// copied View stays usable on its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"

namespace report {

// The colour word of a cell, field, segment, bar, attention line or finding.
enum class Tone : uint8_t { none, ok, warn, crit, muted };

// "ok", "warn", "crit", "muted", or "" for none.
std::string_view toneWord(Tone t);

// What a cell's number measures. Never sent to the browser; the exports pick
// a number format from it.
enum Unit : uint8_t {
  UnitNone = 0,   // nothing, or a pure sort key
  UnitCount = 1,  // a whole count
  UnitBytes = 2,
  UnitMB = 3,  // mebibytes (the MB figure itself)
  UnitMHz = 4,
  UnitMbps = 5,
  UnitPercent = 6,  // 0-100 scale
  UnitRatio = 7,    // the quotient a / b of "a : 1"
  UnitDays = 8,
  UnitDate = 9,  // seconds since 1970-01-01 00:00 UTC
};

struct Cell {
  std::string text;  // "t"
  double num = 0;    // "n", only when hasNum
  int32_t offset = 0;  // UnitDate: zone offset (seconds east of UTC) the date was recorded in
  Tone tone = Tone::none;  // "tone", omitted when none
  Unit unit = UnitNone;
  bool hasNum = false;

  std::optional<double> number() const { return hasNum ? std::optional<double>(num) : std::nullopt; }
};

struct Field {
  std::string label;  // "k"
  std::string value;  // "v"
  Tone tone = Tone::none;
};

// One block of a row's detail panel: a key/value list or a small table.
struct Section {
  std::string title;
  std::vector<Field> fields;
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  std::string empty;  // shown instead of an empty table
};

// Builds a row's detail sections on demand. Called from request threads
// after the build: it must only read.
using DetailFunc = std::function<std::vector<Section>()>;

struct Row {
  std::vector<Cell> cells;  // one per column, in column order
  DetailFunc detail;        // empty: the row has no detail

  // The row's detail sections; none when the row has no detail function.
  std::vector<Section> Detail() const;
};

// A leading column whose value is the same for runs of consecutive rows.
struct Lead {
  std::string column;
  std::vector<Cell> values;     // one per run
  std::vector<int64_t> starts;  // ascending first row of each run

  // The value of the run that holds row i; an empty cell when i comes before
  // every run or its run has no value.
  const Cell& at(int64_t i) const;
};

struct View {
  std::string id;
  std::string group;
  std::string label;
  std::string tab;
  std::string description;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  bool collected = true;
  std::string note;     // why the data was not collected
  std::string partial;  // why the view is incomplete
  std::optional<Lead> lead;
  // Keeps what the rows' detail functions read alive.
  std::shared_ptr<const void> keep;

  // Column titles, with the lead's column in front when there is a lead.
  std::vector<std::string> Header() const;
  // Row i's cells with the lead's value in front. Without a lead the row's
  // own cells are returned and buf is untouched; with one, buf is refilled
  // and returned (consume it before the next call). i must be a valid row.
  const std::vector<Cell>& RowCells(size_t i, std::vector<Cell>& buf) const;
};

struct Summary {
  std::string id;
  std::string group;
  std::string label;
  std::string tab;
  int64_t count = 0;
  bool collected = true;
  bool partial = false;
};

// One segment of a split bar.
struct Part {
  std::string label;
  int64_t n = 0;
  Tone tone = Tone::none;
};

struct KPI {
  std::string label;
  std::string value;
  std::string sub;
  std::string view;
  std::vector<Part> parts;
};

struct Attention {
  Tone severity = Tone::none;
  std::string title;
  std::string sub;
  std::string view;
};

struct Capacity {
  std::string name;
  std::string meta;
  int64_t cpu = 0;
  int64_t memory = 0;
  int64_t storage = 0;
};

struct HostLoad {
  std::string name;
  std::string cluster;
  int64_t cpu = 0;
  int64_t memory = 0;
  bool up = false;
};

struct Bar {
  std::string label;
  int64_t value = 0;
  std::string note;
  Tone tone = Tone::none;
  std::string view;
};

struct Dashboard {
  std::vector<HostLoad> hostLoad;
  std::vector<Bar> findingAreas;
  std::vector<Bar> datastores;
  std::vector<Bar> snapshotAge;
  std::vector<Bar> guestOS;
  std::vector<Part> tools;
};

struct Overview {
  std::string server;
  std::string sourceKind;
  std::string collectedAt;
  std::string duration;
  std::vector<KPI> kpis;
  std::vector<Attention> attention;
  std::vector<Capacity> clusters;  // written as null when empty
  int64_t findings = 0;
  Dashboard dashboard;
};

// One result of a health rule. The rule, fix and view texts are fixed
// program data.
struct Finding {
  Tone severity = Tone::none;
  std::string_view rule;
  std::string object;
  std::string text;
  std::string_view fix;
  std::string_view view;
};

class Report {
 public:
  Overview overview;

  const std::vector<report::View>& views() const { return views_; }
  // Appends a view and records its position (a later view with an id already
  // present takes over the lookup).
  void addView(report::View v);
  // For an edition's hooks, which may change a view after the build.
  report::View* mutableView(std::string_view id);

  // The view with that identifier, or nullptr.
  const report::View* View(std::string_view id) const;
  // The detail of row n of view id: nullopt when the view is unknown or n is
  // out of range; an empty list for a row without detail. Built on every call.
  std::optional<std::vector<Section>> RowDetail(std::string_view id, int64_t n) const;
  // One summary per view, in view order.
  std::vector<Summary> Summaries() const;

  // Shares ownership of what the rows' details read.
  void keepAlive(std::shared_ptr<const void> p) { keep_ = std::move(p); }

 private:
  std::vector<report::View> views_;
  std::unordered_map<std::string, size_t> pos_;
  std::shared_ptr<const void> keep_;
};

// JSON forms (keys in the documented order; unit and offset never written).
void WriteJSON(base::JSONWriter& w, const Cell& c);
void WriteJSON(base::JSONWriter& w, const Field& f);
void WriteJSON(base::JSONWriter& w, const Section& s);
void WriteJSON(base::JSONWriter& w, const std::vector<Section>& sections);  // an array, [] when empty
void WriteJSON(base::JSONWriter& w, const Lead& l);
void WriteJSON(base::JSONWriter& w, const View& v);
void WriteJSON(base::JSONWriter& w, const Summary& s);
void WriteJSON(base::JSONWriter& w, const std::vector<Summary>& list);
void WriteJSON(base::JSONWriter& w, const Part& p);
void WriteJSON(base::JSONWriter& w, const KPI& k);
void WriteJSON(base::JSONWriter& w, const Attention& a);
void WriteJSON(base::JSONWriter& w, const Capacity& c);
void WriteJSON(base::JSONWriter& w, const HostLoad& h);
void WriteJSON(base::JSONWriter& w, const Bar& b);
void WriteJSON(base::JSONWriter& w, const Dashboard& d);
void WriteJSON(base::JSONWriter& w, const Overview& o);
// A view's members without the enclosing braces, so that a caller can add
// members of its own (the web service adds the revision).
void WriteViewMembers(base::JSONWriter& w, const View& v);

// Streams a view as one JSON object to out; extra, when set, adds members
// after the view's own.
base::Status WriteView(base::Writer& out, const View& v,
                       const std::function<void(base::JSONWriter&)>& extra = {});

// Compact JSON text of one record (small records and tests).
template <class T>
std::string ToJSON(const T& v) {
  std::string out;
  base::JSONWriter w(out);
  WriteJSON(w, v);
  return out;
}

}  // namespace report

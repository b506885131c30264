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
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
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

// A cell's text. Cells made while a report is built keep their texts in
// storage that the report (and each of its views) holds, so a text of a
// built report stays valid as long as the report or a copy of one of its
// views does; copy it (str()) to keep it longer. A text made anywhere else
// owns a copy of its bytes.
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { assign(s); }
  Text(const std::string& s) { assign(s); }
  Text(const char* s) { assign(s); }
  Text(const Text& o) { copyFrom(o); }
  Text(Text&& o) noexcept : p_(o.p_), n_(o.n_), owned_(o.owned_) { o.release(); }
  Text& operator=(const Text& o) {
    if (this != &o) {
      clear();
      copyFrom(o);
    }
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      clear();
      p_ = o.p_, n_ = o.n_, owned_ = o.owned_;
      o.release();
    }
    return *this;
  }
  ~Text() { clear(); }

  operator std::string_view() const { return view(); }
  std::string_view view() const { return {p_, n_}; }
  std::string str() const { return std::string(view()); }
  const char* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const char* begin() const { return p_; }
  const char* end() const { return p_ + n_; }
  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const { return view().substr(pos, n); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }

 private:
  void assign(std::string_view s);
  // A stored text is shared, an owned one copied.
  void copyFrom(const Text& o) {
    if (o.owned_)
      assign(o.view());
    else
      p_ = o.p_, n_ = o.n_;
  }
  void clear() {
    if (owned_) delete[] p_;
    release();
  }
  void release() {
    p_ = nullptr;
    n_ = 0;
    owned_ = false;
  }

  const char* p_ = nullptr;
  uint32_t n_ = 0;
  bool owned_ = false;
};

std::ostream& operator<<(std::ostream& os, const Text& t);

struct Cell {
  Text text;         // "t"
  double num = 0;    // "n", only when hasNum
  int32_t offset = 0;  // UnitDate: zone offset (seconds east of UTC) the date was recorded in
  Tone tone = Tone::none;  // "tone", omitted when none
  Unit unit = UnitNone;
  bool hasNum = false;

  std::optional<double> number() const { return hasNum ? std::optional<double>(num) : std::nullopt; }
};

// The cells of a row: a stretch of the cells a report's build stores (valid
// as long as the report or a copy of its view, like their texts), or cells
// of its own.
class Cells {
 public:
  Cells() = default;
  Cells(std::vector<Cell> own) { adopt(own.data(), own.size()); }
  Cells(std::initializer_list<Cell> own) { adoptCopy(own.begin(), own.size()); }
  Cells(const Cells& o) { copyFrom(o); }
  Cells(Cells&& o) noexcept : own_(std::move(o.own_)), p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  Cells& operator=(const Cells& o) {
    if (this != &o) copyFrom(o);
    return *this;
  }
  Cells& operator=(Cells&& o) noexcept {
    own_ = std::move(o.own_);
    p_ = o.p_, n_ = o.n_;
    o.p_ = nullptr, o.n_ = 0;
    return *this;
  }
  // n value-initialised cells of its own.
  static Cells owned(size_t n) {
    Cells c;
    c.own_ = std::make_unique<Cell[]>(n);
    c.p_ = c.own_.get();
    c.n_ = static_cast<uint32_t>(n);
    return c;
  }
  // n cells at p that outlive this (the build's storage).
  static Cells stored(Cell* p, size_t n) {
    Cells c;
    c.p_ = p;
    c.n_ = static_cast<uint32_t>(n);
    return c;
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Cell* begin() { return p_; }
  Cell* end() { return p_ + n_; }
  const Cell* begin() const { return p_; }
  const Cell* end() const { return p_ + n_; }
  const Cell* data() const { return p_; }
  Cell& operator[](size_t i) { return p_[i]; }
  const Cell& operator[](size_t i) const { return p_[i]; }
  const Cell& front() const { return p_[0]; }
  const Cell& back() const { return p_[n_ - 1]; }
  operator std::span<const Cell>() const { return {p_, n_}; }
  std::vector<Cell> vec() const { return {begin(), end()}; }

 private:
  void adopt(Cell* first, size_t n) {
    own_ = std::make_unique<Cell[]>(n);
    std::move(first, first + n, own_.get());
    p_ = own_.get();
    n_ = static_cast<uint32_t>(n);
  }
  void adoptCopy(const Cell* first, size_t n) {
    own_ = std::make_unique<Cell[]>(n);
    std::copy(first, first + n, own_.get());
    p_ = own_.get();
    n_ = static_cast<uint32_t>(n);
  }
  void copyFrom(const Cells& o) {
    if (o.own_) {
      adoptCopy(o.p_, o.n_);
    } else {
      own_.reset();
      p_ = o.p_, n_ = o.n_;
    }
  }

  std::unique_ptr<Cell[]> own_;
  Cell* p_ = nullptr;
  uint32_t n_ = 0;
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
  std::vector<Cells> rows;
  std::string empty;  // shown instead of an empty table
};

// Builds a row's detail sections on demand. Called from request threads
// after the build: it must only read.
using DetailFunc = std::function<std::vector<Section>()>;

struct Row {
  Cells cells;  // one per column, in column order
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
  std::span<const Cell> RowCells(size_t i, std::vector<Cell>& buf) const;
};

struct Summary {
  std::string id;
  std::string group;
  std::string label;
  std::string tab;
  int64_t count = 0;
  bool collected = true;
  bool partial = false;
  std::string description;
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
  std::string rule;  // the health rule of the line; empty for the unlisted-files line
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

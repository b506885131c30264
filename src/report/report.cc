/*
 * Answers lookups on a built report and writes its records as JSON. Views are found by identifier
 * through a map of positions, and row details are made by calling the row's function. The
 * WriteJSON overloads nest: a larger record opens its object and passes its members to the
 * overloads of the smaller ones, all on one writer, so the order of calls is the order of the
 * output. Lookups change nothing, but addView must not run while others read, since it can move
 * the views.
 */
#include "report/report.h"

#include <algorithm>

#include "report/explain.h"

namespace report {

namespace {

// Indexed by the numeric value of Tone, so the words must stay in the order of the enum.
constexpr std::string_view kToneWords[] = {"", "ok", "warn", "crit", "muted"};

// Iterating over Cells yields values, not references into storage. The const reference keeps each
// one alive for its turn of the loop.
void cellArray(base::JSONWriter& w, const Cells& cells) {
  w.beginArray();
  for (const Cell& c : cells) WriteJSON(w, c);
  w.endArray();
}

void stringArray(base::JSONWriter& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const std::string& s : list) w.string(s);
  w.endArray();
}

// The element type selects the WriteJSON overload. An empty list is written as [].
template <class T>
void array(base::JSONWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const T& v : list) WriteJSON(w, v);
  w.endArray();
}

// Leaves the key out for Tone::none. Parts and attention lines write toneWord directly instead, so
// their key is present even when the word is empty.
void toneIfAny(base::JSONWriter& w, Tone t) {
  if (t != Tone::none) w.field("tone", toneWord(t));
}

void textIfAny(base::JSONWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.field(key, v);
}

}  // namespace

std::string_view toneWord(Tone t) {
  // A value outside the enum, possible through a cast, gives an empty word instead of a read past
  // the table.
  auto i = static_cast<size_t>(t);
  return i < std::size(kToneWords) ? kToneWords[i] : std::string_view();
}

// Calling an empty DetailFunc gives no sections, where an empty std::function would throw.
std::vector<Section> DetailFunc::operator()() const { return ops_ ? ops_->call(buf_) : std::vector<Section>{}; }

std::vector<Section> Row::Detail() const {
  if (!detail) return {};
  return detail();
}

const Cell& Lead::at(int64_t i) const {
  // Static because the function returns a reference, which must outlive the call.
  static const Cell none{};
  // The last run starting at or before i.
  auto it = std::upper_bound(starts.begin(), starts.end(), i);
  if (it == starts.begin()) return none;
  // upper_bound finds the first run starting after i, so the one before it holds the row. With
  // starts 0, 4, 9, row 5 stops at 9 and gives k = 1, and so does row 4. A row before the first
  // start has returned already.
  auto k = static_cast<size_t>(it - starts.begin() - 1);
  return k < values.size() ? values[k] : none;
}

std::vector<std::string> View::Header() const {
  if (!lead) return columns;
  std::vector<std::string> h;
  h.reserve(columns.size() + 1);
  h.push_back(lead->column);
  h.insert(h.end(), columns.begin(), columns.end());
  return h;
}

// The result borrows either the row's cells or buf, so it is valid just as long as that source is
// left alone.
Cells View::RowCells(size_t i, std::vector<Cell>& buf) const {
  if (!lead) return rows[i].cells.alias();
  buf.clear();
  buf.push_back(lead->at(static_cast<int64_t>(i)));
  for (const Cell& c : rows[i].cells) buf.push_back(c);
  // Borrowed after the last push_back, since growing buf could move the cells.
  return Cells::borrowed(buf);
}

void Report::addView(report::View v) {
  // The position is recorded before the push, while size() is still the new view's index and v.id
  // has not been moved away.
  pos_[v.id] = views_.size();
  views_.push_back(std::move(v));
}

// The pointer holds until the next addView, which may move the views. Changing the view's id
// through it does not update the lookup.
report::View* Report::mutableView(std::string_view id) {
  auto it = pos_.find(std::string(id));
  return it == pos_.end() ? nullptr : &views_[it->second];
}

const report::View* Report::View(std::string_view id) const {
  auto it = pos_.find(std::string(id));
  return it == pos_.end() ? nullptr : &views_[it->second];
}

std::optional<std::vector<Section>> Report::RowDetail(std::string_view id, int64_t n) const {
  const report::View* v = View(id);
  // n is checked while still signed, because a negative number cast to size_t would become a huge
  // index.
  if (!v || n < 0 || n >= static_cast<int64_t>(v->rows.size())) return std::nullopt;
  return v->rows[static_cast<size_t>(n)].Detail();
}

std::vector<Summary> Report::Summaries() const {
  std::vector<Summary> out;
  out.reserve(views_.size());
  // Filled by position, so the values must follow the member order of Summary. The reason for a
  // partial view is reduced to a flag.
  for (const report::View& v : views_)
    out.push_back(Summary{v.id, v.group, v.label, v.tab, static_cast<int64_t>(v.rows.size()), v.collected,
                          !v.partial.empty(), v.description});
  return out;
}

// ---- JSON ------------------------------------------------------------------

void WriteJSON(base::JSONWriter& w, const Cell& c) {
  w.beginObject().field("t", c.text);
  toneIfAny(w, c.tone);
  // Depends on hasNum and not on the value, so a real zero is still sent.
  if (c.hasNum) w.key("n").number(c.num);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const Field& f) {
  w.beginObject().field("k", f.label).field("v", f.value);
  toneIfAny(w, f.tone);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const Section& s) {
  w.beginObject().field("title", s.title);
  // Fields, columns and rows are each left out when empty, so a reader must treat a missing key as
  // an empty list.
  if (!s.fields.empty()) {
    w.key("fields");
    array(w, s.fields);
  }
  if (!s.columns.empty()) {
    w.key("columns");
    stringArray(w, s.columns);
  }
  if (!s.rows.empty()) {
    w.key("rows").beginArray();
    for (const auto& r : s.rows) cellArray(w, r);
    w.endArray();
  }
  textIfAny(w, "empty", s.empty);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const std::vector<Section>& sections) { array(w, sections); }

void WriteJSON(base::JSONWriter& w, const Lead& l) {
  w.beginObject().field("column", l.column).key("values");
  cellArray(w, l.values);
  // starts runs parallel to values: entry k is the first row of run k.
  w.key("starts").beginArray();
  for (int64_t s : l.starts) w.int64(s);
  w.endArray().endObject();
}

// The caller must have opened the object and must close it. Rows carry just their own cells, and
// the lead is sent once per run at the end, so the receiver has to put that column back in front.
void WriteViewMembers(base::JSONWriter& w, const View& v) {
  w.field("id", v.id).field("group", v.group).field("label", v.label).field("tab", v.tab);
  w.field("description", v.description).key("columns");
  stringArray(w, v.columns);
  w.key("rows").beginArray();
  for (const Row& r : v.rows) {
    w.beginObject().key("cells");
    cellArray(w, r.cells);
    w.endObject();
  }
  w.endArray();
  w.field("collected", v.collected);
  textIfAny(w, "note", v.note);
  textIfAny(w, "partial", v.partial);
  if (v.lead) {
    w.key("lead");
    WriteJSON(w, *v.lead);
  }
}

void WriteJSON(base::JSONWriter& w, const View& v) {
  w.beginObject();
  WriteViewMembers(w, v);
  w.endObject();
}

// out is captured by reference and must outlive the call. extra runs while the object is still
// open, so it should add whole members under keys the view does not use and leave the closing to
// this function. The returned status is that of the final flush.
base::Status WriteView(base::Writer& out, const View& v, const std::function<void(base::JSONWriter&)>& extra) {
  base::JSONWriter w([&out](std::string_view chunk) { return out.write(chunk); });
  w.beginObject();
  WriteViewMembers(w, v);
  if (extra) extra(w);
  w.endObject();
  return w.flush();
}

void WriteJSON(base::JSONWriter& w, const Summary& s) {
  w.beginObject().field("id", s.id).field("group", s.group).field("label", s.label).field("tab", s.tab);
  w.field("count", s.count).field("collected", s.collected);
  // Written just when true, unlike collected, which is always present.
  if (s.partial) w.field("partial", true);
  textIfAny(w, "description", s.description);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const std::vector<Summary>& list) { array(w, list); }

void WriteJSON(base::JSONWriter& w, const Part& p) {
  w.beginObject().field("label", p.label).field("n", p.n).field("tone", toneWord(p.tone)).endObject();
}

void WriteJSON(base::JSONWriter& w, const KPI& k) {
  w.beginObject().field("label", k.label).field("value", k.value).field("sub", k.sub).field("view", k.view);
  if (!k.parts.empty()) {
    w.key("parts");
    array(w, k.parts);
  }
  w.endObject();
}

// The rule key is missing on a line that no health rule stands behind.
void WriteJSON(base::JSONWriter& w, const Attention& a) {
  w.beginObject().field("severity", toneWord(a.severity)).field("title", a.title).field("sub", a.sub);
  w.field("view", a.view);
  textIfAny(w, "rule", a.rule);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const Capacity& c) {
  w.beginObject().field("name", c.name).field("meta", c.meta).field("cpu", c.cpu).field("memory", c.memory);
  w.field("storage", c.storage).endObject();
}

void WriteJSON(base::JSONWriter& w, const HostLoad& h) {
  w.beginObject().field("name", h.name).field("cluster", h.cluster).field("cpu", h.cpu);
  w.field("memory", h.memory).field("up", h.up).endObject();
}

// The value is written even at zero. A folded "Other" bar has no view, so it goes out without that
// key and offers nothing to link to.
void WriteJSON(base::JSONWriter& w, const Bar& b) {
  w.beginObject().field("label", b.label).field("value", b.value);
  textIfAny(w, "note", b.note);
  toneIfAny(w, b.tone);
  textIfAny(w, "view", b.view);
  w.endObject();
}

// Each list is written even when empty. The keys are set here by hand and may differ from the
// member names, as guestOs does.
void WriteJSON(base::JSONWriter& w, const Dashboard& d) {
  w.beginObject().key("hostLoad");
  array(w, d.hostLoad);
  w.key("findingAreas");
  array(w, d.findingAreas);
  w.key("datastores");
  array(w, d.datastores);
  w.key("snapshotAge");
  array(w, d.snapshotAge);
  w.key("guestOs");
  array(w, d.guestOS);
  w.key("tools");
  array(w, d.tools);
  w.endObject();
}

void WriteJSON(base::JSONWriter& w, const Overview& o) {
  w.beginObject().field("server", o.server).field("sourceKind", o.sourceKind);
  w.field("collectedAt", o.collectedAt).field("duration", o.duration).key("kpis");
  array(w, o.kpis);
  w.key("attention");
  array(w, o.attention);
  w.key("clusters");
  // An empty cluster list becomes null, not the [] that array would write.
  if (o.clusters.empty())
    w.null();
  else
    array(w, o.clusters);
  w.field("findings", o.findings).key("dashboard");
  WriteJSON(w, o.dashboard);
  w.key("rules");
  // The key is already out, so WriteRules has to supply exactly one value for it.
  WriteRules(w);
  w.endObject();
}

}  // namespace report

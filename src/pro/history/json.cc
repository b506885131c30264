/*
 * Turns history entries, trend points, usage and the retention setting into JSON, and reads a
 * retention setting and a period name back from text. Entries and points share the helpers for
 * figures and capacity, so the same figure has the same key in both. The writers append to a
 * JSONWriter that the caller owns and flushes; the parser accepts a setting whole or returns an
 * error.
 */
#include "pro/history/json.h"

#include <rapidjson/document.h>

#include "store/jsondoc.h"

namespace history {

namespace {

void writeFigures(base::JSONWriter& w, const compare::Figures& f) {
  // The keys come from the figure table, so a figure added there appears in the entries and the
  // trends without a change here.
  for (const compare::Figure& fig : compare::figureTable()) w.field(fig.key, f.*fig.member);
  w.field("findings", f.findings());
  w.key("byRule").beginObject();
  // byRule runs parallel to report::kRules: the count at index i belongs to rule i. Rules with a
  // count of zero are left out, so a reader must take a missing rule as 0.
  for (size_t i = 0; i < f.byRule.size(); ++i)
    if (f.byRule[i]) w.field(report::kRules[i].id, f.byRule[i]);
  w.endObject();
}

// The capacity figures, when the row has them.
void writeCapacity(base::JSONWriter& w, const std::optional<pro::pdf::Metrics>& m) {
  // A row without capacity figures gets no "capacity" key at all, which keeps "not known" apart
  // from a real zero.
  if (!m) return;
  w.key("capacity").beginObject();
  w.field("cpuUsedMhz", m->cpuUsedMHz).field("cpuMhz", m->cpuCapacityMHz);
  w.field("memoryUsedBytes", m->memoryUsedBytes).field("memoryBytes", m->memoryCapacityBytes);
  w.field("storageUsedBytes", m->storageUsedBytes).field("storageBytes", m->storageCapacityBytes);
  w.endObject();
}

}  // namespace

void WriteEntry(base::JSONWriter& w, const Entry& e) {
  w.beginObject().field("id", e.id);
  w.field("takenAt", base::formatRFC3339(e.takenAt)).field("keptAt", base::formatRFC3339(e.keptAt));
  w.field("server", e.server).field("kind", e.kind).field("jsonBytes", e.jsonBytes).field("fileBytes", e.fileBytes);
  if (!e.damaged.empty()) w.field("damaged", e.damaged);
  writeFigures(w, e.figures);
  writeCapacity(w, e.capacity);
  w.endObject();
}

void WriteEntries(base::JSONWriter& w, const std::vector<Entry>& list) {
  w.beginArray();
  for (const Entry& e : list) WriteEntry(w, e);
  w.endArray();
}

void WriteRetention(base::JSONWriter& w, const Retention& r) {
  w.beginObject().field("mode", r.mode == Retention::Mode::days ? "days" : "size");
  // Both limits are written whichever mode is in force, so the form can be sent back to
  // ParseRetention unchanged.
  w.field("maxBytes", r.maxBytes).field("days", r.days).endObject();
}

void WriteUsage(base::JSONWriter& w, const Usage& u) {
  w.beginObject().field("scans", u.scans).field("bytes", u.bytes).endObject();
}

void WritePoints(base::JSONWriter& w, const std::vector<Point>& points) {
  w.beginArray();
  for (const Point& p : points) {
    w.beginObject().field("id", p.id).field("takenAt", base::formatRFC3339(p.takenAt));
    writeFigures(w, p.figures);
    writeCapacity(w, p.capacity);
    w.endObject();
  }
  w.endArray();
}

base::Result<Retention> ParseRetention(std::string_view text) {
  constexpr const char* kShape = "a retention setting is a mode (\"size\" or \"days\") with maxBytes and days";
  rapidjson::Document doc;
  if (!store::parseDocument(text, doc) || !doc.IsObject()) return base::fail(kShape);
  // Starts from the default setting, so a limit missing from the text keeps its default:
  // {"mode":"days","days":30} leaves maxBytes alone. The mode has no such fallback and must be
  // given. Of a repeated name the last value counts.
  Retention r;
  bool mode = false;
  const rapidjson::Value& obj = doc;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    const auto& v = it->value;
    if (name == "mode" && v.IsString()) {
      std::string_view m(v.GetString(), v.GetStringLength());
      if (m != "size" && m != "days") return base::fail(kShape);
      r.mode = m == "days" ? Retention::Mode::days : Retention::Mode::size;
      mode = true;
    } else if (name == "maxBytes" && v.IsInt64()) {
      r.maxBytes = v.GetInt64();
    } else if (name == "days" && v.IsInt64()) {
      r.days = v.GetInt64();
    } else {
      // An unknown name ends up here, and so does a known one with the wrong type, such as
      // "days":"30" or "days":1.5.
      return base::fail(kShape);
    }
  }
  if (!mode) return base::fail(kShape);
  // Both limits are checked in either mode, so the one not in force must be in range too.
  if (r.maxBytes < kMinRetentionBytes) return base::fail("keep at least 1 MiB of scans");
  if (r.days < 1 || r.days > kMaxRetentionDays) return base::fail("keep scans for 1 to 36500 days");
  return r;
}

std::optional<base::Time> PeriodStart(std::string_view period, base::Time now) {
  constexpr int64_t kDay = 86400;
  if (period == "30d") return base::Time::fromUnix(now.unix() - 30 * kDay);
  if (period == "90d") return base::Time::fromUnix(now.unix() - 90 * kDay);
  // A year is a flat 365 days, 31536000 seconds, with no regard to leap years.
  if (period == "1y") return base::Time::fromUnix(now.unix() - 365 * kDay);
  // A default Time serves as the start of "all"; it is a value, unlike the nullopt for an unknown
  // name.
  if (period == "all") return base::Time();
  return std::nullopt;
}

}  // namespace history

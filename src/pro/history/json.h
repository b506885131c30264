// The JSON forms of the history that the web routes and the commands share.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "pro/history/store.h"

namespace history {

// {"id","takenAt","keptAt","server","kind","jsonBytes","fileBytes"
//  [,"damaged"], every figure, "byRule":{rule:count}[, "capacity":{
//  "cpuUsedMhz","cpuMhz","memoryUsedBytes","memoryBytes",
//  "storageUsedBytes","storageBytes"}]}.
void WriteEntry(base::JSONWriter& w, const Entry& e);
// [entry, ...]
void WriteEntries(base::JSONWriter& w, const std::vector<Entry>& list);
// {"mode":"size"|"days","maxBytes","days"}
void WriteRetention(base::JSONWriter& w, const Retention& r);
// {"scans","bytes"}
void WriteUsage(base::JSONWriter& w, const Usage& u);
// [{"id","takenAt", every figure, "byRule"[, "capacity"]}, ...]
void WritePoints(base::JSONWriter& w, const std::vector<Point>& points);

// A retention setting from its JSON form; the message says what is wrong.
base::Result<Retention> ParseRetention(std::string_view text);

// The trend periods: "30d", "90d", "1y", "all"; the first instant of one
// ending at now, or nullopt for a name that is none of them.
std::optional<base::Time> PeriodStart(std::string_view period, base::Time now);

}  // namespace history

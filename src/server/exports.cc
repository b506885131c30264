// Downloads of the held data: one view as CSV, every view as a workbook, and
// the shown inventory as a scan file, each streamed straight into the answer.
#include <algorithm>
#include <ctime>
#include <thread>

#include "base/unicode.h"
#include "export/csv.h"
#include "export/zip.h"
#include "export/xlsx.h"
#include "inventory/scanfile.h"
#include "report/report.h"
#include "server/server.h"

namespace server {

namespace {

// Counted on the output, where each character is one byte, so the server part of a file name has
// at most 64 bytes.
constexpr size_t kMaxServerPart = 64;

bool safeNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The server name with every character that could upset a file system
// replaced by "_" (one per character, however many bytes it has).
std::string serverPart(std::string_view server) {
  std::string out;
  for (size_t i = 0; i < server.size() && out.size() < kMaxServerPart;) {
    unsigned char c = static_cast<unsigned char>(server[i]);
    if (c < 0x80) {
      out += safeNameByte(c) ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    out += '_';
    // Steps over the whole encoded character, so "esx/ö1" becomes "esx__1": one underscore for the
    // slash and one for the two bytes of "ö".
    i += base::decodeRune(server, i).size;
  }
  return out;
}

// YYYYMMDD-hhmm in the computer's time zone; the zero time stays year 1.
std::string localStamp(const base::Time& t) {
  if (t.isZero()) return "00010101-0000";
  std::time_t secs = static_cast<std::time_t>(t.unix());
  std::tm tm{};
  char buf[32];
  // localtime_r returns null when the year does not fit into tm; such a time gets the same stamp
  // as the zero time.
  if (!localtime_r(&secs, &tm)) return "00010101-0000";
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

}  // namespace

// Joins the parts as glimmerfold-SERVER-CONTENT-STAMP.EXT. Only the server name is cleaned here,
// so content and ext must already be fit for a file name. The stamp is when the data was
// collected, not when it is downloaded, so repeated exports of one scan share a name.
std::string fileName(const inventory::Inventory& shown, std::string_view content, std::string_view ext) {
  std::string name = "glimmerfold-" + serverPart(shown.source.server) + "-";
  name.append(content);
  name += "-" + localStamp(shown.source.collectedAt) + ".";
  name.append(ext);
  return name;
}

// The name goes between quotes without escaping, so it must hold no quote, backslash or line
// break. Call this before writeHeader, while headers can still be set.
void attachment(ResponseWriter& w, std::string_view contentType, std::string_view name) {
  w.header().set("Content-Type", contentType);
  std::string disposition = "attachment; filename=\"";
  disposition.append(name);
  disposition += '"';
  w.header().set("Content-Disposition", disposition);
}

void Server::handleExportCSV(ResponseWriter& w, Request& r) {
  auto got = currentView(w, r.pathValue("id"));
  if (!got) return;
  const report::View& v = *got->second;
  std::string content = v.id;
  // Marks the file name when the view is incomplete, so that the saved file still tells so once it
  // is away from the page.
  if (!v.partial.empty()) content += "-partial";
  attachment(w, "text/csv; charset=utf-8", fileName(*got->first.inv, content, "csv"));
  w.writeHeader(200);
  // The 200 is already sent when streaming starts, so a failure midway can't become an error
  // answer and is only logged.
  if (auto st = exports::CSV(w, v); !st) log.warn("csv export", {{"err", st.error()}});
}

// The pool is made at the first workbook export and then shared by later ones; the lock keeps two
// first exports from each making one. A pool that is not valid is kept and not retried, and
// callers then get null each time.
exports::DeflatePool* Server::deflaters() {
  base::MutexLock lk(deflateMu);
  if (!deflate) {
    // hardware_concurrency may return 0 when the count is unknown, which would ask for a pool of
    // no threads. With 2 cores the pool gets at most 2 threads.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    deflate = std::make_unique<exports::DeflatePool>(exports::kDeflateLevel, std::min(exports::kDeflateThreads, cores));
  }
  return deflate->valid() ? deflate.get() : nullptr;
}

void Server::handleExportXLSX(ResponseWriter& w, Request&) {
  auto got = currentReport(w);
  if (!got) return;
  attachment(w, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
             fileName(*got->inv, "all", "xlsx"));
  w.writeHeader(200);
  if (auto st = exports::XLSX(w, *got->rep, deflaters()); !st) log.warn("xlsx export", {{"err", st.error()}});
}

void Server::handleExportJSON(ResponseWriter& w, Request&) {
  auto got = currentReport(w);
  if (!got) return;
  attachment(w, "application/json", fileName(*got->inv, "scan", "json"));
  w.writeHeader(200);
  if (auto st = inventory::Encode(w, *got->inv); !st) log.warn("json export", {{"err", st.error()}});
}

}  // namespace server

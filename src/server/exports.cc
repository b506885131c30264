// Downloads of the held data: one view as CSV, every view as a workbook, and
// the shown inventory as a scan file, each streamed straight into the answer.
#include "export/csv.h"
#include "export/xlsx.h"
#include "inventory/scanfile.h"
#include "report/report.h"
#include "server/endpoints.h"

namespace server {

void handleExportCSV(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto got = Service::view(ws, r.pathValue("id"));
  // Refusals are answered before attachment runs, so an error is not marked as a file to save.
  if (!got) return writeFailure(w, got.error());
  const report::View& v = *got->second;
  std::string content = v.id;
  // The suffix shows in the file name that the view is incomplete: an id of "vms" is saved under
  // "vms-partial".
  if (!v.partial.empty()) content += "-partial";
  attachment(w, "text/csv; charset=utf-8", fileName(*got->first.inv, content, "csv"));
  w.writeHeader(200);
  // The 200 has already been written when streaming starts, so a failure here can no longer change
  // the status and is only logged.
  if (auto st = exports::CSV(w, v); !st) api.service.log().warn("csv export", {{"err", st.error()}});
}

void handleExportXLSX(const Api& api, http::ResponseWriter& w, http::Request&, Workspace& ws) {
  auto got = Service::report(ws);
  if (!got) return writeFailure(w, got.error());
  attachment(w, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
             fileName(*got->inv, "all", "xlsx"));
  w.writeHeader(200);
  // The workbook is written from the whole report, using the deflaters the service holds.
  if (auto st = exports::XLSX(w, *got->rep, api.service.deflaters()); !st)
    api.service.log().warn("xlsx export", {{"err", st.error()}});
}

void handleExportJSON(const Api& api, http::ResponseWriter& w, http::Request&, Workspace& ws) {
  auto got = Service::report(ws);
  if (!got) return writeFailure(w, got.error());
  attachment(w, "application/json", fileName(*got->inv, "scan", "json"));
  w.writeHeader(200);
  // Encodes the inventory itself rather than the report built from it.
  if (auto st = inventory::Encode(w, *got->inv); !st) api.service.log().warn("json export", {{"err", st.error()}});
}

}  // namespace server

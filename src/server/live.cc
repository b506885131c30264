// Live scans: starting one (a connect or a refresh) and following its job.
// The request that starts a scan waits a little for it; a client whose scan
// takes longer polls the job until it can be answered with how it ended.
#include <chrono>

#include "http/json.h"
#include "server/endpoints.h"
#include "server/job.h"

namespace server {

namespace {

constexpr auto kRequestWait = std::chrono::seconds(20);

void writeScanning(http::ResponseWriter& w, const Job& j) {
  http::writeJSON(w, 202, [&](base::JSONWriter& jw) {
    jw.beginObject().field("scanning", true).field("id", j.id()).field("server", j.server()).endObject();
  });
}

// A finished job's answer: the state after a scan that succeeded, else
// why it did not.
void writeScanResult(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws, const Job::Outcome& o) {
  if (o.result) return writeState(api, w, r, ws);
  writeScanFailure(api.service, w, o.result.error(), o.at);
}

// Waits up to 20 seconds for the job: its answer when it ends in time,
// otherwise that it still runs. Nothing is answered to a client that has
// gone away; the job goes on.
void follow(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws, const Job& j) {
  auto until = std::chrono::steady_clock::now() + kRequestWait;
  for (;;) {
    if (auto o = j.waitFor(std::chrono::milliseconds(100)) ? j.outcome() : std::nullopt)
      return writeScanResult(api, w, r, ws, *o);
    if (r.context().done()) return;
    if (std::chrono::steady_clock::now() >= until) return writeScanning(w, j);
  }
}

}  // namespace

void handleConnect(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  Service::ConnectRequest req;
  bool decoded = http::decodeJSON(w, r, kConnectBodyLimit, [&](const rapidjson::Value& v) {
    return v.IsObject() && http::jsonText(v, "server", req.server) && http::jsonText(v, "username", req.username) &&
           http::jsonText(v, "password", req.password) && http::jsonText(v, "fingerprint", req.fingerprint);
  });
  if (!decoded) return;
  auto job = api.service.connect(ws, req, r.user);
  if (!job) {
    if (base::as<ServerNotAllowed>(job.error())) return writeConnectError(api.service, w, job.error());
    return writeFailure(w, job.error());
  }
  follow(api, w, r, ws, **job);
}

void handleRefresh(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto job = api.service.refresh(ws);
  if (!job) return writeFailure(w, job.error());
  follow(api, w, r, ws, **job);
}

void handleScan(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto job = Service::scanJob(ws, r.query("id"));
  if (!job) return writeFailure(w, job.error());
  if (auto o = (*job)->outcome()) return writeScanResult(api, w, r, ws, *o);
  writeScanning(w, **job);
}

void handleScanCancel(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto job = api.service.cancelScan(ws, r.query("id"));
  if (!job) return writeFailure(w, job.error());
  writeScanning(w, **job);
}

}  // namespace server

// The API endpoints: each turns a request into a call of the service and
// the service's answer into an HTTP answer. Private to src/server; the
// route table (server.cc) names them. An endpoint that works on what a user
// holds gets the user's workspace, looked up once for the request.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "http/files.h"
#include "http/http.h"
#include "http/json.h"
#include "server/answers.h"
#include "server/auth.h"
#include "server/service.h"

namespace server {

class Logins;

// Request body limits of the endpoints, in bytes.
inline constexpr int64_t kSessionBodyLimit = 1024;
inline constexpr int64_t kLoginBodyLimit = 4096;
inline constexpr int64_t kConnectBodyLimit = 16384;
inline constexpr int64_t kPrefsBodyLimit = 16384;
inline constexpr int64_t kScanFileLimit = int64_t{1} << 31;

// What the endpoints reach.
struct Api {
  Service& service;
  Auth& auth;
  Logins* logins;  // network mode only
  bool listUsers;  // network mode: the state lists everyone signed in, not only the caller
};

using Endpoint = void (*)(const Api&, http::ResponseWriter&, http::Request&);
using WorkspaceEndpoint = void (*)(const Api&, http::ResponseWriter&, http::Request&, Workspace&);

// Reads one scan file from the request body as it arrives; nullptr after
// answering the failure.
std::shared_ptr<const inventory::Inventory> decodeScan(const Api& api, http::ResponseWriter& w, http::Request& r);

// --- session.cc: how a browser gets its token ---
void handleSession(const Api&, http::ResponseWriter&, http::Request&);
void handleAuthInfo(const Api&, http::ResponseWriter&, http::Request&);
void handleLogin(const Api&, http::ResponseWriter&, http::Request&);
void handleLogout(const Api&, http::ResponseWriter&, http::Request&);

// --- state.cc: what is held, the report page by page, the log, preferences ---
// The state answer (200) as GET /api/state gives it.
void writeState(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleState(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleOverview(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleViews(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleView(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleRowDetail(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleLogs(const Api&, http::ResponseWriter&, http::Request&);
void handlePrefs(const Api&, http::ResponseWriter&, http::Request&);
void handleSetPrefs(const Api&, http::ResponseWriter&, http::Request&);
// The index page with the stored preferences in its root element.
void handleIndex(const Api&, const http::FileTree* files, http::ResponseWriter&, http::Request&);

// --- housekeeping.cc ---
void handlePing(const Api&, http::ResponseWriter&, http::Request&);
void handleQuit(const Api&, http::ResponseWriter&, http::Request&);

// --- scanfiles.cc: opening scan files, the demo, disconnect ---
void handleImport(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleDemo(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleDisconnect(const Api&, http::ResponseWriter&, http::Request&, Workspace&);

// --- exports.cc: one view as CSV, the workbook, the scan file ---
void handleExportCSV(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleExportXLSX(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleExportJSON(const Api&, http::ResponseWriter&, http::Request&, Workspace&);

// --- live.cc: live scans ---
void handleConnect(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleRefresh(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleScan(const Api&, http::ResponseWriter&, http::Request&, Workspace&);
void handleScanCancel(const Api&, http::ResponseWriter&, http::Request&, Workspace&);

}  // namespace server

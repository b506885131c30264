// How the web service answers what its service refuses or fails at, and
// the names of its downloads: the pieces of HTTP answers that several
// endpoints (and the edition's host) share.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "http/http.h"

namespace inventory {
struct Inventory;
}

namespace server {

class Service;

// Answers a refusal of the service with its status and its text.
void writeFailure(http::ResponseWriter& w, const base::Error& err);
// Answers a failed scan-file read: 503 when both slots are taken, 413 for a
// body or file over the limits, 400 with the reason for a version or
// vCenter-list fault, else 400 "invalid JSON body".
void writeScanError(http::ResponseWriter& w, const base::Error& err);
// Logs a failed connection and answers it (writeConnectAnswer).
void writeConnectError(const Service& svc, http::ResponseWriter& w, const base::Error& err);
// Answers a failed connection as at the time at: 400 for input, 403 for a
// server not permitted, 502 with the certificate for an untrusted one, else
// 502 with the user's wording (one generic sentence in network mode).
void writeConnectAnswer(const Service& svc, http::ResponseWriter& w, const base::Error& err, base::Time at);
// Answers a scan job that did not succeed (its error carries a
// ScanFailure) as at the time at, when it ended.
void writeScanFailure(const Service& svc, http::ResponseWriter& w, const base::Error& err, base::Time at);
// The download name of an export: glimmerfold-<server>-<content>-<local
// collection time>.<ext>.
std::string fileName(const inventory::Inventory& shown, std::string_view content, std::string_view ext);
// Marks the answer as a file to save under name.
void attachment(http::ResponseWriter& w, std::string_view contentType, std::string_view name);

}  // namespace server

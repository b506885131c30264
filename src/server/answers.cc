/*
 * Turns errors into HTTP answers and names the files a browser saves. The type or sentinel of an
 * error picks the status: service refusals go through one table, scan-file faults and connection
 * failures each through their own chain of tests, and a failed scan job joins the connection chain
 * by its cause. The first match answers and returns, so specific cases must stand before the
 * general fallback.
 */
#include "server/answers.h"

#include <ctime>

#include "base/unicode.h"
#include "edition/edition.h"
#include "http/json.h"
#include "inventory/inventory.h"
#include "inventory/scanfile.h"
#include "server/service.h"
#include "vsphere/trust.h"

namespace server {

namespace {

// The status of each refusal of the service; its text is the message.
struct Refusal {
  const base::Sentinel* err;
  int status;
};

constexpr Refusal kRefusals[] = {
    {&ErrNoScan, 409},
    {&ErrNoView, 404},
    {&ErrBusy, 409},
    {&ErrScanRunning, 409},
    {&ErrNotLive, 409},
    {&ErrNoSuchScan, 404},
    {&ErrNoScanRunning, 409},
    {&ErrImportsBusy, 503},
    {&ErrNoPrefs, 404},
    {&ErrUnknownTheme, 400},
    {&ErrTooManyRecent, 400},
    {&ErrBadRecent, 400},
    {&ErrPrefsNotSaved, 500},
    {&ErrNetworkQuit, 403},
    {&ErrNoQuit, 501},
    {&ErrNoWorkspace, 401},
    {&ErrTooManyWorkspaces, 503},
};

constexpr size_t kMaxServerPart = 64;

std::string isoDay(const base::Time& t) {
  // The day is taken in UTC, unlike the local time used in download names.
  base::Civil c = t.utc().civil();
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

bool safeNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The server name with every character that could upset a file system
// replaced by "_" (one per character, however many bytes it has).
std::string serverPart(std::string_view server) {
  std::string out;
  // The cap counts output bytes, and each input character adds exactly one, so a long name is cut
  // at 64. For example, "esx:1/ü" becomes "esx_1__".
  for (size_t i = 0; i < server.size() && out.size() < kMaxServerPart;) {
    unsigned char c = static_cast<unsigned char>(server[i]);
    if (c < 0x80) {
      out += safeNameByte(c) ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    out += '_';
    // Skips the whole multi-byte character, so it leaves a single "_" rather than one per byte.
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
  if (!localtime_r(&secs, &tm)) return "00010101-0000";
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 202403.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

}  // namespace

void writeFailure(http::ResponseWriter& w, const base::Error& err) {
  // Input errors come first and answer with the message of the error they hold, not with the
  // wrapper's.
  if (const auto* in = base::as<edition::InputError>(err)) {
    http::writeError(w, 400, in->err.message());
    return;
  }
  for (const Refusal& r : kRefusals) {
    if (!base::is(err, *r.err)) continue;
    // Headers must be set before writeError sends the answer. The value asks the client to wait 5
    // seconds.
    if (r.err == &ErrImportsBusy) w.header().set("Retry-After", "5");
    http::writeError(w, r.status, err.message());
    return;
  }
  http::writeError(w, 500, err.message());
}

void writeScanError(http::ResponseWriter& w, const base::Error& err) {
  if (base::is(err, ErrImportsBusy)) {
    // Goes through the refusal table so that this case gets its 503 together with the Retry-After
    // header.
    writeFailure(w, err);
  } else if (base::is(err, http::ErrBodyTooLarge)) {
    http::writeError(w, 413, "request body too large");
  } else if (base::is(err, inventory::ErrTooLarge)) {
    http::writeError(w, 413, err.message());
  } else if (base::as<inventory::VersionError>(err) || base::is(err, inventory::ErrInvalidSources)) {
    http::writeError(w, 400, err.message());
  } else {
    http::writeError(w, 400, "invalid JSON body");
  }
}

void writeConnectError(const Service& svc, http::ResponseWriter& w, const base::Error& err) {
  // The log gets the full error here, even where the answer below is reduced to a generic
  // sentence.
  svc.log().info("vSphere connect failed", {{"err", err}});
  writeConnectAnswer(svc, w, err, svc.now());
}

void writeConnectAnswer(const Service& svc, http::ResponseWriter& w, const base::Error& err, base::Time at) {
  if (const auto* in = base::as<edition::InputError>(err)) {
    http::writeError(w, 400, in->err.message());
    return;
  }
  if (base::as<UnlistedFailure>(err)) {
    http::writeError(w, 502, kNetworkConnectFailed);
    return;
  }
  if (base::as<ServerNotAllowed>(err)) {
    http::writeError(w, 403, err.message());
    return;
  }
  if (const auto* u = base::as<vsphere::UntrustedCertError>(err)) {
    std::string text = u->changed ? "The certificate of " + u->host +
                                        " is not the one you trusted before. If nobody replaced it, someone may be "
                                        "intercepting the connection."
                                  : "This computer does not trust the certificate of " + u->host +
                                        ". Check its fingerprint before you trust it.";
    // Expiry is judged at the time passed in, so a scan job that failed earlier is answered as of
    // its end, not as of the request.
    bool expired = at.after(u->notAfter);
    http::writeJSON(w, 502, [&](base::JSONWriter& jw) {
      jw.beginObject().field("error", text).key("certificate").beginObject();
      jw.field("host", u->host).field("fingerprint", u->fingerprint).field("subject", u->subject);
      jw.field("issuer", u->issuer).field("notAfter", isoDay(u->notAfter)).field("expired", expired);
      jw.field("changed", u->changed).endObject().endObject();
    });
    return;
  }
  // Timeouts and cancellations keep their own wording in network mode; other errors that reach
  // this point collapse into one sentence. The typed cases above have already returned.
  if (svc.networkMode() && !base::is(err, base::ErrDeadlineExceeded) && !base::is(err, base::ErrCanceled)) {
    http::writeError(w, 502, kNetworkConnectFailed);
    return;
  }
  http::writeError(w, 502, friendlyError(err));
}

void writeScanFailure(const Service& svc, http::ResponseWriter& w, const base::Error& err, base::Time at) {
  const ScanFailure* f = base::as<ScanFailure>(err);
  // An error that carries no ScanFailure is treated like an internal fault and answers 500.
  if (!f || f->kind == ScanFailure::Kind::fault) {
    http::writeError(w, 500, err.message());
    return;
  }
  // A connect failure is answered from its cause, so it gets the same statuses and certificate
  // details as a direct connect. Without a cause it falls through to 502 with its own message.
  if (f->kind == ScanFailure::Kind::connect && err.cause()) {
    writeConnectAnswer(svc, w, *err.cause(), at);
    return;
  }
  http::writeError(w, 502, err.message());
}

// Server "vc.lab", content "all" and ext "xlsx", collected on 5 March 2024 at 14:07 local time,
// give "glimmerfold-vc.lab-all-20240305-1407.xlsx". Only the server part is filtered; content and
// ext are appended as they are.
std::string fileName(const inventory::Inventory& shown, std::string_view content, std::string_view ext) {
  std::string name = "glimmerfold-" + serverPart(shown.source.server) + "-";
  name.append(content);
  name += "-" + localStamp(shown.source.collectedAt) + ".";
  name.append(ext);
  return name;
}

void attachment(http::ResponseWriter& w, std::string_view contentType, std::string_view name) {
  w.header().set("Content-Type", contentType);
  // The name goes between the quotes unescaped, so callers must pass one without quotes or control
  // characters.
  std::string disposition = "attachment; filename=\"";
  disposition.append(name);
  disposition += '"';
  w.header().set("Content-Disposition", disposition);
}

}  // namespace server

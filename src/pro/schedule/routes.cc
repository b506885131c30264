/*
 * Serves the schedules over HTTP: list, create, change, delete and run now. Each handler first
 * lets alone() refuse requests that carry a user; those with settings in the body then have
 * settings() decode and check them before Schedules is called. When either helper returns false
 * the answer has already been written, so the handler must return at once. Errors from Schedules
 * go through writeFailure(), which picks the status.
 */
#include "pro/schedule/routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "http/json.h"

namespace pro::schedule {

namespace {

constexpr int64_t kBodyLimit = 65536;
constexpr std::string_view kTeamRefusal = "Schedules are not available on a team server.";

bool alone(edition::Host& host, http::ResponseWriter& w, const http::Request& r) {
  if (r.user.empty()) return true;
  host.WriteError(w, 403, kTeamRefusal);
  return false;
}

void writeFailure(edition::Host& host, http::ResponseWriter& w, const base::Error& err) {
  // An unknown schedule is 404 and a failed save 500; whatever else Schedules refuses counts as a
  // conflict, 409.
  int status = base::is(err, ErrNoSchedule) ? 404 : base::is(err, ErrNotSaved) ? 500 : 409;
  host.WriteError(w, status, err.message());
}

void writeSchedule(edition::Host& host, http::ResponseWriter& w, const Schedule& s) {
  host.WriteJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject();
    // Writes only the members, so the object has to be opened and closed around it.
    WriteJSON(jw, s);
    jw.endObject();
  });
}

// The settings of a request's body, checked; false when it was answered.
bool settings(edition::Host& host, http::ResponseWriter& w, http::Request& r, const std::vector<std::string>& views,
              Schedule& out, bool& reconnect) {
  // Two kinds of failure are kept apart. Returning false makes the decoding itself fail, while a
  // refused setting returns true with problem set and is answered below with 400 and its own
  // message. That way only one answer is written.
  std::string problem;
  bool decoded = http::decodeJSON(w, r, kBodyLimit, [&](const rapidjson::Value& v) {
    if (!v.IsObject()) return false;
    auto s = ReadJSON(v, views);
    if (!s) {
      problem = s.error().message();
      return true;
    }
    // A missing member or one that is not a boolean, such as the text "true", leaves the caller's
    // value as it was.
    if (auto it = v.FindMember("reconnect"); it != v.MemberEnd() && it->value.IsBool()) reconnect = it->value.GetBool();
    out = std::move(*s);
    return true;
  });
  if (!decoded) return false;
  // The folder matters only to a schedule that writes files, and is looked at only when the
  // settings themselves were accepted, since out is not filled before that.
  if (problem.empty() && out.writes()) problem = FolderProblem(out.folder);
  if (problem.empty()) return true;
  host.WriteError(w, 400, problem);
  return false;
}

}  // namespace

// Returns the sentence to show the user, or an empty string when the folder will do. The order
// counts: front() needs a folder that is not empty.
std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return "Choose the folder the files go to.";
  // A NUL inside the string would end the path early in the calls below, so they would check a
  // different folder from the one stored.
  if (folder.front() != '/' || folder.find('\0') != std::string::npos)
    return "The folder must be a full path, starting with /.";
  struct stat st {};
  // stat() follows links, so a symbolic link to a folder is accepted.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "There is no folder " + folder + ".";
  // Creating a file in a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "Glimmerfold may not write to " + folder + ".";
  return {};
}

// The handlers keep references to host and schedules, which must therefore outlive the router;
// those that need views hold their own copy.
void AddRoutes(http::Router& api, edition::Host& host, Schedules& schedules, std::vector<std::string> views) {
  api.handle("GET /api/schedules", [&host, &schedules](http::ResponseWriter& w, http::Request& r) {
    if (!alone(host, w, r)) return;
    host.WriteJSON(w, 200, [&](base::JSONWriter& jw) { schedules.WriteState(jw); });
  });
  api.handle("POST /api/schedules", [&host, &schedules, views](http::ResponseWriter& w, http::Request& r) {
    if (!alone(host, w, r)) return;
    Schedule s;
    // Needed only to call settings(); Create() does not take it.
    bool reconnect = false;
    if (!settings(host, w, r, views, s, reconnect)) return;
    auto made = schedules.Create(std::move(s));
    if (!made) return writeFailure(host, w, made.error());
    writeSchedule(host, w, *made);
  });
  api.handle("POST /api/schedules/{id}", [&host, &schedules, views](http::ResponseWriter& w, http::Request& r) {
    if (!alone(host, w, r)) return;
    Schedule s;
    bool reconnect = false;
    if (!settings(host, w, r, views, s, reconnect)) return;
    auto changed = schedules.Update(r.pathValue("id"), std::move(s), reconnect);
    if (!changed) return writeFailure(host, w, changed.error());
    writeSchedule(host, w, *changed);
  });
  api.handle("DELETE /api/schedules/{id}", [&host, &schedules](http::ResponseWriter& w, http::Request& r) {
    if (!alone(host, w, r)) return;
    if (auto st = schedules.Delete(r.pathValue("id")); !st) return writeFailure(host, w, st.error());
    // Answers with the state after the removal, in the same form as the GET route.
    host.WriteJSON(w, 200, [&](base::JSONWriter& jw) { schedules.WriteState(jw); });
  });
  api.handle("POST /api/schedules/{id}/run", [&host, &schedules](http::ResponseWriter& w, http::Request& r) {
    if (!alone(host, w, r)) return;
    if (auto st = schedules.RunNow(r.pathValue("id")); !st) return writeFailure(host, w, st.error());
    // 202, not 200: the answer says that the run is under way and carries nothing of its outcome.
    host.WriteJSON(w, 202, [&](base::JSONWriter& jw) { jw.beginObject().field("running", true).endObject(); });
  });
}

}  // namespace pro::schedule

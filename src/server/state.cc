// What the web service holds and the report page by page: state, overview,
// views, one view, a row's detail; the program's log; the preferences; and
// the report build that every change of the held inventory goes through.
#include <algorithm>
#include <charconv>
#include <thread>

#include "inventory/scanfile.h"
#include "report/build.h"
#include "report/report.h"
#include "server/jsonbody.h"
#include "server/server.h"
#include "server/signin.h"

namespace server {

namespace {

constexpr size_t kLogPage = 1000;

constexpr std::string_view kNoScan = "no scan loaded";
constexpr std::string_view kPrefsInBrowser = "preferences are kept by the browser here";
constexpr std::string_view kBadPrefs = "preferences must be a theme and a Recent list of server and username";

void writePrefs(base::JSONWriter& jw, const store::Prefs& p) {
  jw.beginObject().field("theme", p.theme).key("recent").beginArray();
  for (const store::Recent& r : p.recent) jw.beginObject().field("server", r.server).field("username", r.username).endObject();
  jw.endArray().endObject();
}

// Reads the whole text as an unsigned or signed decimal number.
template <class T>
std::optional<T> decimal(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A preferences update as the browser sends it: either member may be absent.
struct prefsUpdate {
  std::optional<std::string> theme;
  std::optional<std::vector<store::Recent>> recent;
};

// Strict reading: only the two members, each of its own kind; null counts as
// absent, for the whole update too (nothing changes) and inside a Recent
// entry (which then fails its check as empty).
bool readPrefsUpdate(const rapidjson::Value& v, prefsUpdate& out) {
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    const rapidjson::Value& m = it->value;
    if (name == "theme") {
      if (m.IsNull()) continue;
      if (!m.IsString()) return false;
      out.theme = std::string(m.GetString(), m.GetStringLength());
    } else if (name == "recent") {
      if (m.IsNull()) continue;
      if (!m.IsArray()) return false;
      std::vector<store::Recent> list;
      for (const rapidjson::Value& e : m.GetArray()) {
        store::Recent r;
        if (e.IsNull()) {
          list.push_back(std::move(r));
          continue;
        }
        if (!e.IsObject()) return false;
        for (auto f = e.MemberBegin(); f != e.MemberEnd(); ++f) {
          std::string_view key(f->name.GetString(), f->name.GetStringLength());
          std::string* dst = key == "server" ? &r.server : key == "username" ? &r.username : nullptr;
          if (!dst) return false;
          if (f->value.IsNull()) continue;
          if (!f->value.IsString()) return false;
          dst->assign(f->value.GetString(), f->value.GetStringLength());
        }
        list.push_back(std::move(r));
      }
      out.recent = std::move(list);
    } else {
      return false;
    }
  }
  return true;
}

// The report's views are made on a few threads: a build waits for them
// with the request that asked for it.
int buildThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

}  // namespace

Server::Built Server::build(std::shared_ptr<const inventory::Inventory> inv) {
  std::shared_ptr<const inventory::Inventory> shown = inv;
  if (auto* c = edition::hook<edition::Combiner>(edition.ext)) {
    if (auto combined = c->Combine(inv)) shown = combined;
  }
  base::Time at = inventory::AsOf(*shown, now());
  std::shared_ptr<report::Report> rep;
  if (auto* rc = edition::hook<edition::ReportCombiner>(edition.ext); rc && shown != inv) rep = rc->CombinedReport(shown, at);
  if (!rep) rep = std::make_shared<report::Report>(report::Build(shown, at, buildThreads()));
  if (edition.ext) edition.ext->Augment(*rep, *shown);
  if (auto* w = edition::hook<edition::Watcher>(edition.ext)) w->Shown(shown);
  return {shown, rep};
}

Server::Held Server::current() {
  auto got = held.snapshot();
  return {std::move(got.inv), std::move(got.session)};
}

std::optional<Server::Shown> Server::currentReport(ResponseWriter& w) {
  auto snap = held.snapshot();
  Shown got{std::move(snap.shown), std::move(snap.rep), snap.rev};
  if (!got.rep) {
    writeError(w, 409, kNoScan);
    return std::nullopt;
  }
  return got;
}

std::optional<std::pair<Server::Shown, const report::View*>> Server::currentView(ResponseWriter& w,
                                                                                 std::string_view id) {
  auto got = currentReport(w);
  if (!got) return std::nullopt;
  const report::View* v = got->rep->View(id);
  if (!v) {
    writeError(w, 404, "no such view");
    return std::nullopt;
  }
  return std::make_pair(std::move(*got), v);
}

void Server::handleState(ResponseWriter& w, Request& r) { writeState(w, r); }

void Server::writeState(ResponseWriter& w, Request& r) {
  std::shared_ptr<const inventory::Inventory> sh;
  std::shared_ptr<const report::Report> rp;
  bool live;
  {
    auto got = held.snapshot();
    sh = std::move(got.shown);
    rp = std::move(got.rep);
    live = got.session != nullptr;
  }
  bool isBusy = busy.load();
  std::vector<std::string> scripts;
  std::string extState;
  if (edition.ext) {
    for (const std::string& s : edition.ext->Scripts()) scripts.push_back("/ext/" + s);
    extState = edition.ext->State();
  }
  std::vector<std::string> pend = held.snapshot().pending.value_or(std::vector<std::string>());
  std::optional<store::Prefs> p;
  if (prefs) p = getPrefs();
  std::vector<std::string> users;
  if (logins) users = logins->users();

  writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().field("version", kVersion);
    jw.key("edition").beginObject().field("name", edition.name);
    if (!scripts.empty()) {
      jw.key("scripts").beginArray();
      for (const std::string& s : scripts) jw.string(s);
      jw.endArray();
    }
    jw.endObject();
    if (networkMode()) {
      jw.field("network", true);
      if (!r.user.empty()) jw.field("user", r.user);
      if (!users.empty()) {
        jw.key("users").beginArray();
        for (const std::string& u : users) jw.string(u);
        jw.endArray();
      }
    }
    jw.field("loaded", sh != nullptr).field("busy", isBusy).field("live", live);
    if (sh) jw.key("source").raw(inventory::EncodeSource(sh->source));
    jw.field("viewCount", static_cast<int64_t>(rp ? rp->views().size() : 0));
    if (!pend.empty()) {
      jw.key("pending").beginArray();
      for (const std::string& v : pend) jw.string(v);
      jw.endArray();
    }
    if (!extState.empty()) jw.key("ext").raw(extState);
    if (p) {
      jw.key("prefs");
      writePrefs(jw, *p);
    }
    jw.endObject();
  });
}

void Server::handleOverview(ResponseWriter& w, Request&) {
  auto got = currentReport(w);
  if (!got) return;
  writeJSON(w, 200, [&](base::JSONWriter& jw) { report::WriteJSON(jw, got->rep->overview); });
}

void Server::handleViews(ResponseWriter& w, Request&) {
  auto got = currentReport(w);
  if (!got) return;
  writeJSON(w, 200, [&](base::JSONWriter& jw) { report::WriteJSON(jw, got->rep->Summaries()); });
}

void Server::handleView(ResponseWriter& w, Request& r) {
  auto got = currentView(w, r.pathValue("id"));
  if (!got) return;
  uint64_t at = got->first.rev;
  const report::View& v = *got->second;
  ResponseWriter* gz = precompressed(w);
  ViewCache::Body body = held.views().get(v.id, at, gz != nullptr, [&](size_t sizeHint) {
    std::string out;
    // A little more than last time: the revision's digits may have grown.
    if (sizeHint) out.reserve(sizeHint + 64);
    base::JSONWriter jw(out);
    jw.beginObject();
    report::WriteViewMembers(jw, v);
    jw.field("rev", at);
    jw.endObject();
    jw.text("\n");
    return out;
  });
  ResponseWriter& out = gz ? *gz : w;
  out.header().set("Content-Type", "application/json; charset=utf-8");
  out.writeHeader(200);
  (void)out.write(*body);
}

void Server::handleRowDetail(ResponseWriter& w, Request& r) {
  auto got = currentReport(w);
  if (!got) return;
  if (r.query("rev") != std::to_string(got->rev)) {
    writeError(w, 412, "the scan has changed since this view was loaded");
    return;
  }
  auto n = decimal<int64_t>(r.pathValue("n"));
  std::optional<std::vector<report::Section>> detail;
  if (n) detail = got->rep->RowDetail(r.pathValue("id"), *n);
  if (!detail) {
    writeError(w, 404, "no such row");
    return;
  }
  writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().key("detail");
    report::WriteJSON(jw, *detail);
    jw.endObject();
  });
}

void Server::handleLogs(ResponseWriter& w, Request& r) {
  if (networkMode()) {
    writeJSON(w, 200, [](base::JSONWriter& jw) {
      jw.beginObject().key("entries").beginArray().endArray().field("last", int64_t{0}).field("serverLog", true).endObject();
    });
    return;
  }
  logbuf::Page page;
  if (logs) page = logs->Since(decimal<uint64_t>(r.query("after").value_or("")).value_or(0), kLogPage);
  writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().key("entries").beginArray();
    std::string one;
    for (const logbuf::Entry& e : page.entries) {
      one.clear();
      logbuf::appendJSON(one, e);
      jw.raw(one);
    }
    jw.endArray().field("last", page.last).endObject();
  });
}

void Server::handlePrefs(ResponseWriter& w, Request&) {
  if (!prefs) {
    writeError(w, 404, kPrefsInBrowser);
    return;
  }
  store::Prefs p = getPrefs();
  writeJSON(w, 200, [&](base::JSONWriter& jw) { writePrefs(jw, p); });
}

void Server::handleSetPrefs(ResponseWriter& w, Request& r) {
  if (!prefs) {
    writeError(w, 404, kPrefsInBrowser);
    return;
  }
  auto body = readBody(r, kPrefsBodyLimit);
  if (!body) {
    if (base::is(body.error(), ErrBodyTooLarge))
      writeError(w, 413, "request body too large");
    else
      writeError(w, 400, kBadPrefs);
    return;
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseStopWhenDoneFlag>(body->data(), body->size());
  prefsUpdate up;
  if (doc.HasParseError() || !readPrefsUpdate(doc, up)) {
    writeError(w, 400, kBadPrefs);
    return;
  }
  if (up.theme && !store::ValidTheme(*up.theme)) {
    writeError(w, 400, "unknown theme");
    return;
  }
  if (up.recent) {
    if (up.recent->size() > store::kMaxRecent) {
      writeError(w, 400, "too many Recent connections");
      return;
    }
    for (const store::Recent& e : *up.recent) {
      if (!prefs->ValidRecent(e.server, e.username)) {
        writeError(w, 400, "a Recent connection is not a server and username");
        return;
      }
    }
  }
  auto st = prefs->Update([&](store::Prefs& p) {
    if (up.theme) p.theme = *up.theme;
    if (up.recent) p.recent = *up.recent;
  });
  if (!st) {
    log.warn("could not save the preferences", {{"err", st.error()}});
    writeError(w, 500, "could not save the preferences");
    return;
  }
  store::Prefs p = getPrefs();
  writeJSON(w, 200, [&](base::JSONWriter& jw) { writePrefs(jw, p); });
}

}  // namespace server

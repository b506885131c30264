// What the web service holds and the report page by page: state, overview,
// views, one view, a row's detail; the program's log; the preferences.
#include <charconv>

#include "base/version.h"
#include "http/gzip.h"
#include "inventory/scanfile.h"
#include "report/report.h"
#include "server/endpoints.h"
#include "server/signin.h"

namespace server {

namespace {

constexpr size_t kLogPage = 1000;

constexpr std::string_view kBadPrefs = "preferences must be a theme and a Recent list of server and username";

// Shared by the state answer and by reading and setting the preferences, so the client meets one
// shape in all three.
void writePrefs(base::JSONWriter& jw, const store::Prefs& p) {
  jw.beginObject().field("theme", p.theme).key("recent").beginArray();
  for (const store::Recent& r : p.recent)
    jw.beginObject().field("server", r.server).field("username", r.username).endObject();
  jw.endArray().endObject();
}

// Reads the whole text as an unsigned or signed decimal number.
template <class T>
std::optional<T> decimal(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole text: "12x", " 5" and "+5" are refused, and so is a value too
  // large for T. A minus sign is accepted only when T is signed.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Strict reading: only the two members, each of its own kind; null counts as
// absent, for the whole update too (nothing changes) and inside a Recent
// entry (which then fails its check as empty).
bool readPrefsUpdate(const rapidjson::Value& v, Service::PrefsUpdate& out) {
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  // A member given twice is read twice and the later non-null value wins. When false is returned,
  // out may already hold some members, so the caller must drop it.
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
          // Picks the field this key fills. Any other key leaves no target and fails the whole
          // update, not just this entry.
          std::string* dst = key == "server" ? &r.server : key == "username" ? &r.username : nullptr;
          if (!dst) return false;
          if (f->value.IsNull()) continue;
          if (!f->value.IsString()) return false;
          dst->assign(f->value.GetString(), f->value.GetStringLength());
        }
        list.push_back(std::move(r));
      }
      // Set only after the whole array has been read. An empty array sets an empty list, whereas
      // null leaves recent as it was.
      out.recent = std::move(list);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void handleState(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  writeState(api, w, r, ws);
}

void writeState(const Api& api, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  Service& svc = api.service;
  // One snapshot serves the whole answer, so source and viewCount belong to the same revision. Its
  // shared pointers also keep the inventory and report alive if a publish replaces them while the
  // answer is being written.
  const Workspace::Snapshot held = ws.snapshot();
  const edition::Edition& ed = svc.edition();
  std::vector<std::string> scripts;
  std::string extState;
  if (ed.ext) {
    for (const std::string& s : ed.ext->Scripts()) scripts.push_back("/ext/" + s);
    extState = ed.ext->State();
  }
  std::optional<store::Prefs> p;
  if (svc.keepsPrefs()) p = svc.prefs();
  // Who else is signed in is told only where the team may see it.
  std::vector<std::string> users;
  // With listUsers set everyone signed in is listed; otherwise a signed-in caller sees only their
  // own name. Without logins the list stays empty and is left out below.
  if (api.logins && api.listUsers)
    users = api.logins->users();
  else if (api.logins && !r.user.empty())
    users = {r.user};

  http::writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().field("version", base::kVersion);
    jw.key("edition").beginObject().field("name", ed.name);
    if (!scripts.empty()) {
      jw.key("scripts").beginArray();
      for (const std::string& s : scripts) jw.string(s);
      jw.endArray();
    }
    jw.endObject();
    if (svc.networkMode()) {
      jw.field("network", true);
      if (!r.user.empty()) jw.field("user", r.user);
      if (!users.empty()) {
        jw.key("users").beginArray();
        for (const std::string& u : users) jw.string(u);
        jw.endArray();
      }
    }
    // These are derived from the snapshot's pointers: loaded needs a shown inventory and live
    // needs a session, so an opened scan file can be loaded without being live.
    jw.field("loaded", held.shown != nullptr).field("busy", held.busy).field("live", held.session != nullptr);
    // raw puts the text in without quoting or escaping, so EncodeSource has to return one complete
    // JSON value. The same holds for the extension's state further down.
    if (held.shown) jw.key("source").raw(inventory::EncodeSource(held.shown->source));
    jw.field("viewCount", static_cast<int64_t>(held.rep ? held.rep->views().size() : 0));
    // The member is left out both when no file scan is running and when its list is empty, so a
    // client must read a missing pending as none.
    if (held.pending && !held.pending->empty()) {
      jw.key("pending").beginArray();
      for (const std::string& v : *held.pending) jw.string(v);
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

void handleOverview(const Api&, http::ResponseWriter& w, http::Request&, Workspace& ws) {
  auto got = Service::report(ws);
  if (!got) return writeFailure(w, got.error());
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) { report::WriteJSON(jw, got->rep->overview); });
}

void handleViews(const Api&, http::ResponseWriter& w, http::Request&, Workspace& ws) {
  auto got = Service::report(ws);
  if (!got) return writeFailure(w, got.error());
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) { report::WriteJSON(jw, got->rep->Summaries()); });
}

void handleView(const Api&, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto got = Service::view(ws, r.pathValue("id"));
  // got must outlive the making of the body: v is only a reference reached through it.
  if (!got) return writeFailure(w, got.error());
  uint64_t at = got->first.rev;
  const report::View& v = *got->second;
  // Null when the body has to go out plain through w. Otherwise the returned writer takes bytes
  // that are already compressed, and the choice also decides which form is asked of the cache.
  http::ResponseWriter* gz = http::precompressed(w);
  // The function runs only when the cache has no body for this view at this revision, or when the
  // request's revision is already outdated. It always makes the plain text; the cache does any
  // compressing.
  ViewCache::Body body = ws.views().get(v.id, at, gz != nullptr, [&](size_t sizeHint) {
    std::string out;
    // A little more than last time: the revision's digits may have grown.
    if (sizeHint) out.reserve(sizeHint + 64);
    base::JSONWriter jw(out);
    jw.beginObject();
    report::WriteViewMembers(jw, v);
    // The client sends this number back as rev when it asks for a row's detail, where
    // handleRowDetail compares it with the current one.
    jw.field("rev", at);
    jw.endObject();
    jw.text("\n");
    return out;
  });
  http::ResponseWriter& out = gz ? *gz : w;
  out.header().set("Content-Type", "application/json; charset=utf-8");
  out.writeHeader(200);
  (void)out.write(*body);
}

void handleRowDetail(const Api&, http::ResponseWriter& w, http::Request& r, Workspace& ws) {
  auto got = Service::report(ws);
  if (!got) return writeFailure(w, got.error());
  // Row numbers mean something only within the revision the client loaded. If a view came at 4 and
  // a publish has made it 5, "4" differs from "5" and the answer is 412. The comparison is of
  // text, so a missing rev or "04" is refused as well.
  if (r.query("rev") != std::to_string(got->rev)) {
    http::writeError(w, 412, "the scan has changed since this view was loaded");
    return;
  }
  auto n = decimal<int64_t>(r.pathValue("n"));
  std::optional<std::vector<report::Section>> detail;
  // An n that is not a number never gets this far and ends in the same 404 as an unknown row. A
  // negative one does parse, so RowDetail has to judge the range.
  if (n) detail = got->rep->RowDetail(r.pathValue("id"), *n);
  if (!detail) {
    http::writeError(w, 404, "no such row");
    return;
  }
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().key("detail");
    report::WriteJSON(jw, *detail);
    jw.endObject();
  });
}

void handleLogs(const Api& api, http::ResponseWriter& w, http::Request& r) {
  // In network mode no log entries are given out. The answer keeps the members entries and last,
  // so a client can read it like the usual one, and serverLog tells the two apart.
  if (api.service.networkMode()) {
    http::writeJSON(w, 200, [](base::JSONWriter& jw) {
      jw.beginObject()
          .key("entries")
          .beginArray()
          .endArray()
          .field("last", int64_t{0})
          .field("serverLog", true)
          .endObject();
    });
    return;
  }
  // A missing after counts as 0, and so does one that cannot be read, such as "abc" or "-1"; a bad
  // value is not an error here.
  logbuf::Page page = api.service.logPage(decimal<uint64_t>(r.query("after").value_or("")).value_or(0), kLogPage);
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) {
    jw.beginObject().key("entries").beginArray();
    // One buffer is reused for all entries and must be cleared for each, since appendJSON adds to
    // what is there.
    std::string one;
    for (const logbuf::Entry& e : page.entries) {
      one.clear();
      logbuf::appendJSON(one, e);
      jw.raw(one);
    }
    jw.endArray().field("last", page.last).endObject();
  });
}

void handlePrefs(const Api& api, http::ResponseWriter& w, http::Request&) {
  if (!api.service.keepsPrefs()) return writeFailure(w, ErrNoPrefs);
  store::Prefs p = api.service.prefs();
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) { writePrefs(jw, p); });
}

void handleSetPrefs(const Api& api, http::ResponseWriter& w, http::Request& r) {
  if (!api.service.keepsPrefs()) return writeFailure(w, ErrNoPrefs);
  auto body = http::readBody(r, kPrefsBodyLimit);
  if (!body) {
    // Only an oversized body gets 413; any other failure to read it is answered like malformed
    // preferences.
    if (base::is(body.error(), http::ErrBodyTooLarge))
      http::writeError(w, 413, "request body too large");
    else
      http::writeError(w, 400, kBadPrefs);
    return;
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseStopWhenDoneFlag>(body->data(), body->size());
  Service::PrefsUpdate up;
  // The parse error is tested first, so readPrefsUpdate never sees a document that failed to
  // parse. A refused update is dropped whole, including members already read into up.
  if (doc.HasParseError() || !readPrefsUpdate(doc, up)) {
    http::writeError(w, 400, kBadPrefs);
    return;
  }
  auto stored = api.service.updatePrefs(up);
  if (!stored) return writeFailure(w, stored.error());
  // Answers with what updatePrefs returned rather than what was sent, so members the request left
  // out appear too.
  http::writeJSON(w, 200, [&](base::JSONWriter& jw) { writePrefs(jw, *stored); });
}

void handleIndex(const Api& api, const http::FileTree* files, http::ResponseWriter& w, http::Request&) {
  // Having no file tree and having no index.html in it end in the same 404.
  const http::File* f = files ? files->Open("index.html") : nullptr;
  if (!f) {
    http::writePlainError(w, 404, "404 page not found");
    return;
  }
  store::Prefs p = api.service.prefs();
  std::string attrs = " data-prefs=\"server\"";
  // The stored theme is only compared with two fixed words and never copied into the page, so it
  // needs no escaping. Any other value adds no attribute.
  if (p.theme == "dark") attrs += " data-theme=\"dark\"";
  if (p.theme == "light") attrs += " data-theme=\"light\"";
  constexpr std::string_view kTag = "<html lang=\"en\">";
  std::string page(f->data);
  // The tag is 16 characters long and the attributes go in at offset 15, just before its closing
  // bracket, which gives <html lang="en" data-prefs="server" data-theme="dark">. If index.html has
  // no tag written exactly this way, the page is sent unchanged.
  if (size_t at = page.find(kTag); at != std::string::npos) page.insert(at + kTag.size() - 1, attrs);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(page);
}

}  // namespace server

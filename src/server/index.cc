// The index page with the stored preferences in its root element, so the
// page opens in the right theme before any script runs.
#include "server/server.h"

namespace server {

store::Prefs Server::getPrefs() {
  if (!prefs) return {};
  store::PrefsRead got = prefs->Get();
  if (got.err) log.warn("could not read the preferences file", {{"err", *got.err}});
  return got.prefs;
}

void Server::handleIndex(ResponseWriter& w, Request&) {
  const edition::File* f = files ? files->Open("index.html") : nullptr;
  if (!f) {
    writePlainError(w, 404, "404 page not found");
    return;
  }
  store::Prefs p = getPrefs();
  std::string attrs = " data-prefs=\"server\"";
  if (p.theme == "dark") attrs += " data-theme=\"dark\"";
  if (p.theme == "light") attrs += " data-theme=\"light\"";
  constexpr std::string_view kTag = "<html lang=\"en\">";
  std::string page(f->data);
  if (size_t at = page.find(kTag); at != std::string::npos) page.insert(at + kTag.size() - 1, attrs);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(page);
}

}  // namespace server

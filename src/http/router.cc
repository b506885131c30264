/*
 * Picks the handler for a request and runs it. Patterns are parsed once, when registered, into
 * literal and wildcard segments; a request's path is split the same way and compared with every
 * pattern, and the most specific match wins. Serving first redirects a path that is not in clean
 * form, then matches, stores the wildcard values in the request and calls the handler, or answers
 * 404. Register all patterns before serving starts: matching takes no lock and hands out pointers
 * into the table.
 */
#include "http/router.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"

namespace http {

// "GET /vms/{id}" becomes method GET, literal "vms" and wildcard "id"; a pattern without a method
// takes any. One whose path does not start with a slash aborts the process.
void Router::handle(std::string_view pattern, HandlerFunc h) {
  Pattern p;
  p.text = std::string(pattern);
  p.h = std::move(h);
  std::string_view rest = pattern;
  if (size_t sp = rest.find(' '); sp != std::string_view::npos) {
    p.method = std::string(rest.substr(0, sp));
    rest = base::trimSpace(rest.substr(sp + 1));
  }
  if (rest.empty() || rest[0] != '/') {
    std::fprintf(stderr, "router: bad pattern %s\n", p.text.c_str());
    std::abort();
  }
  auto parts = base::split(rest.substr(1), '/');
  // A trailing slash leaves an empty last part: "/files/" keeps the one segment "files" and also
  // matches what lies below it.
  if (parts.back().empty()) {
    p.multi = true;
    parts.pop_back();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view s = parts[i];
    if (s == "{$}") {
      if (i + 1 != parts.size()) std::abort();
      // An empty literal matches just the empty segment behind a final slash, so "/a/{$}" takes
      // "/a/" but not "/a/b".
      p.segs.push_back({Seg::literal, ""});
    } else if (s.size() > 2 && s.front() == '{' && s.back() == '}') {
      p.segs.push_back({Seg::wild, std::string(s.substr(1, s.size() - 2))});
    } else {
      p.segs.push_back({Seg::literal, std::string(s)});
    }
  }
  patterns_.push_back(std::move(p));
}

bool Router::matches(const Pattern& p, std::string_view method, const std::vector<std::string>& segs) {
  if (!p.method.empty() && p.method != method && !(p.method == "GET" && method == "HEAD")) return false;
  // A "/" pattern needs at least one segment more than its own: "/a/" takes the path "/a/"
  // (segments "a" and "") but not "/a".
  if (p.multi ? segs.size() <= p.segs.size() : segs.size() != p.segs.size()) return false;
  for (size_t i = 0; i < p.segs.size(); ++i) {
    if (p.segs[i].kind == Seg::literal) {
      if (segs[i] != p.segs[i].text) return false;
    } else if (segs[i].empty()) {
      return false;
    }
  }
  return true;
}

// Both patterns match the same request; a is more specific when, at the
// first position where they differ, a has a literal against a wildcard or a
// segment against the end of a "/" pattern. Equal paths: a method wins.
bool Router::moreSpecific(const Pattern& a, const Pattern& b) {
  auto rank = [](const Pattern& p, size_t i) {
    if (i < p.segs.size()) return p.segs[i].kind == Seg::literal ? 3 : 2;
    return p.multi ? 1 : 0;  // 0: the end of an exact pattern
  };
  for (size_t i = 0;; ++i) {
    int ra = rank(a, i), rb = rank(b, i);
    // For the path "/a/7", "/a/{id}" beats "/a/" by 2 to 1 at the second position.
    if (ra != rb) return ra > rb;
    if (ra <= 1) break;
  }
  if (!a.method.empty() && b.method.empty()) return true;
  if (a.method.empty() && !b.method.empty()) return false;
  // GET registered for HEAD loses to an explicit HEAD pattern.
  return a.method != "GET" && b.method == "GET";
}

const Router::Pattern* Router::find(std::string_view method, std::string_view rawPath,
                                    std::vector<std::string>* segs) const {
  std::vector<std::string> decoded;
  if (rawPath.empty() || rawPath[0] != '/') return nullptr;
  // Split before decoding, so an escaped slash (%2F) stays inside its segment.
  for (std::string_view s : base::split(rawPath.substr(1), '/')) {
    auto d = unescape(s);
    decoded.push_back(d ? *d : std::string(s));
  }
  const Pattern* best = nullptr;
  for (const Pattern& p : patterns_)
    if (matches(p, method, decoded) && (!best || moreSpecific(p, *best))) best = &p;
  if (segs) *segs = std::move(decoded);
  return best;
}

const HandlerFunc* Router::match(Request& r) const {
  std::vector<std::string> segs;
  const Pattern* p = find(r.method, r.rawPath.empty() ? r.path : r.rawPath, &segs);
  if (!p) return nullptr;
  // The index fits both lists, since matches() made sure that segs is at least as long as the
  // pattern.
  for (size_t i = 0; i < p->segs.size(); ++i)
    if (p->segs[i].kind == Seg::wild) r.setPathValue(p->segs[i].text, segs[i]);
  return &p->h;
}

std::string Router::matchPattern(std::string_view method, std::string_view path) const {
  const Pattern* p = find(method, path, nullptr);
  return p ? p->text : std::string();
}

// "/a/./b//../c/" becomes "/a/c/"; a ".." with nothing left to remove is dropped.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> out;
  for (std::string_view s : base::split(p, '/')) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(s);
  }
  std::string r = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  if (p.back() == '/' && r != "/") r += '/';
  return r;
}

void Router::serve(ResponseWriter& w, Request& r) const {
  std::string_view raw = r.rawPath.empty() ? std::string_view(r.path) : std::string_view(r.rawPath);
  if (r.method != "CONNECT") {
    std::string clean = cleanPath(raw);
    if (clean != raw) {
      // A browser reads a target that starts with "//" or "/\\" as another
      // host, so such a path is sent home instead.
      if (clean.starts_with("//") || clean.starts_with("/\\"))
        clean = "/";
      else if (!r.rawQuery.empty())
        clean += "?" + r.rawQuery;
      // Built from the raw path where there is one, so its escapes go back as they were sent.
      w.header().set("Location", clean);
      if (r.method == "GET" || r.method == "HEAD") w.header().set("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(301);
      return;
    }
  }
  const HandlerFunc* h = match(r);
  if (!h) {
    writePlainError(w, 404, "404 page not found");
    return;
  }
  (*h)(w, r);
}

HandlerFunc getOnly(HandlerFunc next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
      writePlainError(w, 405, "method not allowed");
      return;
    }
    next(w, r);
  };
}

}  // namespace http

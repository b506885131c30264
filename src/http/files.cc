/*
 * Turns a request path into a file name, looks it up in a tree and writes the whole response.
 * FileServer::serve settles redirects and missing files first, then sets the type and entity tag,
 * and sends the body only if the client's cached copy does not match. TableTree is a lookup over a
 * fixed list.
 */
#include "http/files.h"

#include "base/strings.h"

namespace http {

// The pointer refers into files_, so it is valid only as long as the tree.
const File* TableTree::Open(std::string_view path) const {
  for (const File& f : files_)
    if (f.name == path) return &f;
  return nullptr;
}

namespace {

struct TypeRow {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeRow kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};

}  // namespace

std::string_view contentTypeFor(std::string_view name) {
  // The name is lowercased first, so "A.PNG" matches ".png".
  for (const TypeRow& row : kContentTypes)
    if (base::endsWith(base::toLowerASCII(name), row.ext)) return row.type;
  return {};
}

void FileServer::serve(ResponseWriter& w, Request& r, std::string_view path) const {
  if (base::endsWith(path, "/index.html")) {
    // Relative, so it holds under any prefix: "/app/index.html?x=1" leads to "/app/?x=1".
    std::string location = "./";
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    w.header().set("Location", location);
    w.writeHeader(301);
    return;
  }
  std::string name(path);
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  // "/docs/" becomes "docs/index.html", and "/" becomes "index.html".
  if (name.empty() || name.back() == '/') name += "index.html";
  const File* f = tree_ ? tree_->Open(name) : nullptr;
  if (!f) {
    writePlainError(w, 404, "404 page not found");
    return;
  }
  std::string_view type = f->contentType.empty() ? contentTypeFor(f->name) : f->contentType;
  if (!type.empty()) w.header().set("Content-Type", type);
  if (!f->etag.empty()) {
    w.header().set("ETag", f->etag);
    for (std::string_view v : r.header.values("If-None-Match")) {
      for (std::string_view tag : base::split(v, ','))
        if (base::trimSpace(tag) == f->etag || base::trimSpace(tag) == "*") {
          // A 304 has no body to describe; the ETag stays.
          w.header().del("Content-Type");
          w.writeHeader(304);
          return;
        }
    }
  }
  w.header().set("Content-Length", std::to_string(f->data.size()));
  w.writeHeader(200);
  (void)w.write(f->data);
}

}  // namespace http

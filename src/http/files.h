// Serving read-only file trees (files compiled into the program, such as
// the browser client's, or an edition's assets) for GET and HEAD.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace http {

// One file of a read-only file tree.
struct File {
  std::string_view name;         // path inside the tree, no leading slash
  std::string_view contentType;  // empty: derived from the name
  std::string_view data;
  std::string_view etag;  // quoted entity tag, or empty
};

// A read-only tree of files.
class FileTree {
 public:
  virtual ~FileTree() = default;
  // The file at path ("index.html", "ext/a.js"), or nullptr.
  virtual const File* Open(std::string_view path) const = 0;
};

// A file tree over a fixed table of files (such as the one gf_embed_files
// generates).
class TableTree : public FileTree {
 public:
  explicit TableTree(std::vector<File> files) : files_(std::move(files)) {}
  const File* Open(std::string_view path) const override;

 private:
  std::vector<File> files_;
};

// The content type for a file name by its extension ("" when unknown).
std::string_view contentTypeFor(std::string_view name);

// Answers GET and HEAD for the files of a tree: "/" is index.html, a path
// naming index.html is redirected to its folder, a missing file is 404.
class FileServer {
 public:
  explicit FileServer(std::shared_ptr<const FileTree> tree) : tree_(std::move(tree)) {}
  void serve(ResponseWriter& w, Request& r, std::string_view path) const;

 private:
  std::shared_ptr<const FileTree> tree_;
};

}  // namespace http

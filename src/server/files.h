// Serving read-only file trees: the client's files compiled into the program
// and an extension's assets.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "server/hooks.h"
#include "server/http.h"

namespace server {

// The client's files (index.html, the scripts, the style sheet and the icon).
std::shared_ptr<const edition::FileTree> webFiles();

// A file tree over a fixed table of files.
class TableTree : public edition::FileTree {
 public:
  explicit TableTree(std::vector<edition::File> files) : files_(std::move(files)) {}
  const edition::File* Open(std::string_view path) const override;

 private:
  std::vector<edition::File> files_;
};

// The content type for a file name by its extension ("" when unknown).
std::string_view contentTypeFor(std::string_view name);

// Answers GET and HEAD for the files of a tree: "/" is index.html, a path
// naming index.html is redirected to its folder, a missing file is 404.
class FileServer {
 public:
  explicit FileServer(std::shared_ptr<const edition::FileTree> tree) : tree_(std::move(tree)) {}
  void serve(ResponseWriter& w, Request& r, std::string_view path) const;

 private:
  std::shared_ptr<const edition::FileTree> tree_;
};

}  // namespace server

// Read-only file trees: the client's files compiled into the program and an
// extension's assets.
#pragma once

#include <string_view>

namespace edition {

// One file of a read-only file tree.
struct File {
  std::string_view name;         // path inside the tree, no leading slash
  std::string_view contentType;  // empty: derived from the name
  std::string_view data;
  std::string_view etag;  // quoted entity tag, or empty
};

// A read-only tree of files (the client's files, an extension's assets).
class FileTree {
 public:
  virtual ~FileTree() = default;
  // The file at path ("index.html", "ext/a.js"), or nullptr.
  virtual const File* Open(std::string_view path) const = 0;
};

}  // namespace edition

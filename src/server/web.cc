#include "server/web.h"

namespace server {

namespace web {
// Generated from web/ at build time (see CMakeLists.txt).
extern const http::File kFiles[];
extern const size_t kFileCount;
}  // namespace web

std::shared_ptr<const http::FileTree> webFiles() {
  static const auto tree =
      std::make_shared<const http::TableTree>(std::vector<http::File>(web::kFiles, web::kFiles + web::kFileCount));
  return tree;
}

}  // namespace server

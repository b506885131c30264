// The browser client's files, compiled into the program from web/.
#pragma once

#include <memory>

#include "http/files.h"

namespace server {

// The client's files (index.html, the script modules, the style sheet and the icon).
std::shared_ptr<const http::FileTree> webFiles();

}  // namespace server

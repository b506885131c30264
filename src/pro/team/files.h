// Small file helpers the team server's pieces share.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace team {

// The system's reason for err in lower case ("no such file or directory").
std::string errnoText(int err);

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path);

// The whole file at path, refused when it is larger than limit bytes
// ("read PATH: reason", "PATH is larger than N bytes").
base::Result<std::string> readText(const std::string& path, size_t limit);

}  // namespace team

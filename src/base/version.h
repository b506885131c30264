// The program's version and source revision, fixed at build time. The
// command line prints both; the web service reports the version.
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view kVersion = "v1.0.0";
inline constexpr std::string_view kRevision = "9e53d4d";

}  // namespace base

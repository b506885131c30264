// What the two local stores share: where the user's configuration lives,
// bounded reading of a small file that may be damaged or hostile, and the
// atomic, owner-only replacement of that file.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace store {

// Identity of the errors for a file that exists but cannot be used (not a
// regular file, too large, not valid JSON of the expected form, writable by
// other users). Such a file is ignored and replaced by the next save; test
// with base::is(err, ErrCorrupt).
extern const base::Sentinel ErrCorrupt;

// A damaged-file error with the given text.
base::Error corruptError(std::string text);

// The program's folder inside the user's configuration directory: on Linux
// $XDG_CONFIG_HOME (which must be absolute), else $HOME/.config; on macOS
// ~/Library/Application Support; on Windows %AppData%. Then "glimmerfold".
// An error when the system names no such directory.
base::Result<std::string> ConfigFolder();

// The file's content, or nullopt when it does not exist. A path that is
// not a regular file, a file of more than limit bytes, or one that other
// users can change gives an ErrCorrupt error; other failures are returned
// as they are.
base::Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t limit);

// Replaces the file at path with content in one step: the folder (and its
// parents) is created owner-only, a temporary file named prefix + random +
// ".tmp" is written in the same folder, flushed to the disk and renamed
// over path, and the folder is flushed. The file is owner-only (0600). The
// temporary file never outlives the call.
base::Status replaceFile(const std::string& path, std::string_view prefix, std::string_view content);

// Removes the temporary files that saves of path killed midway left in its
// folder: regular files of this user named as replaceFile names them and
// unchanged for at least minAge, so that a save another running instance
// is making (it takes milliseconds) is left alone. Best effort; returns
// the paths removed.
std::vector<std::string> removeStaleTemporaries(const std::string& path, std::string_view prefix,
                                                std::chrono::seconds minAge = std::chrono::seconds(60));

}  // namespace store

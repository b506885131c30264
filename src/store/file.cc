/*
 * Reads and replaces small files that belong to the current user, and finds the folder to keep
 * them in. A replacement is written in full to a temporary file beside the target and then renamed
 * over it, so a reader opening the path gets the old content or the new, not a mixture. Reading
 * refuses a file of the wrong kind, ownership, permissions or size with the ErrCorrupt identity,
 * while failed system calls give plain errors. The cleanup finds temporaries an interrupted
 * replacement left by their names, so it needs the prefix that the replacement was given.
 */
#include "store/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace store {

const base::Sentinel ErrCorrupt{"damaged file"};

base::Error corruptError(std::string text) { return base::Error::withIdentity(ErrCorrupt, std::move(text)); }

namespace {

// The system's reason in lower case, as in "permission denied".
std::string reasonText(int err) {
  std::string reason = std::strerror(err);
  // A capital followed by another capital is left alone, so a reason that opens with an acronym
  // keeps its spelling.
  if (reason.size() >= 2 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// "open /x/pins.json: permission denied".
base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + reasonText(err));
}

// "/x/pins.json" gives "/x", "/pins.json" gives "/" and "pins.json" gives ".". Both "/" and "."
// give themselves, which is what ends the recursion in makeFolders.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Status makeFolders(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(base::Error("mkdir " + dir + ": not a directory"));
  }
  std::string parent = folderOf(dir);
  if (parent != dir) {
    auto made = makeFolders(parent);
    if (!made) return made;
  }
  // Another process may create the folder between the stat and this call, so EEXIST counts as
  // success. Mode 0700 applies to folders made here; existing ones keep theirs.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(sysError("mkdir", dir, errno));
  return {};
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data, so the loop goes on with the rest. On failure errno
    // is left for the caller to report.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes a folder's entry list so that a rename in it survives a crash.
// Best effort: the new file is already in place when this runs.
void syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

base::Result<std::string> ConfigFolder() {
  std::string dir;
#if defined(_WIN32)
  const char* appData = std::getenv("AppData");
  if (!appData || !*appData) return base::fail("%AppData% is not defined");
  dir = appData;
#elif defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (!home || !*home) return base::fail("$HOME is not defined");
  dir = std::string(home) + "/Library/Application Support";
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset.
  if (xdg && *xdg) {
    if (xdg[0] != '/') return base::fail("path in $XDG_CONFIG_HOME is relative");
    dir = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return base::fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    dir = std::string(home) + "/.config";
  }
#endif
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/glimmerfold";
}

// A missing file is a success holding no value, so callers can tell it from an empty file and from
// a failure.
base::Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t limit) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::fail(sysError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return base::fail(corruptError(path + " is not a regular file; ignored"));

  // Non-blocking so that a file swapped for a pipe after the check above
  // cannot hang the caller; the descriptor is checked again below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::fail(sysError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return base::fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::fail(corruptError(path + " is not a regular file; ignored"));
  // Another account that can change the file could plant a trusted
  // certificate; such a file is not used.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid())
    return base::fail(corruptError(path + " can be changed by other users; ignored"));

  std::string data;
  std::vector<char> buf(16384);
  while (data.size() <= limit) {
    // Asks for at most one byte past the limit, enough to tell a full file from an oversized one.
    // With a limit of 100, a 100-byte file passes, while a 101st byte ends the loop and is refused
    // below.
    size_t want = std::min(buf.size(), limit + 1 - data.size());
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<size_t>(n));
  }
  if (data.size() > limit)
    return base::fail(corruptError(path + " is larger than " + std::to_string(limit) + " bytes; ignored"));
  return std::optional<std::string>(std::move(data));
}

base::Status replaceFile(const std::string& path, std::string_view prefix, std::string_view content) {
  std::string dir = folderOf(path);
  auto made = makeFolders(dir);
  if (!made) return made;

  // The temporary shares the target's folder because rename cannot cross file systems.
  std::string tmp = dir + "/" + std::string(prefix) + "XXXXXX.tmp";
  // The 4 is the length of ".tmp"; the X's before it are replaced in place, so tmp then holds the
  // real name.
  int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return base::fail(sysError("create temporary file in", dir, errno));
  // Callers build the error before this runs, so close and unlink cannot disturb the errno it
  // reports.
  auto abandon = [&](base::Error e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(std::move(e));
  };
  if (::fchmod(fd, 0600) != 0) return abandon(sysError("chmod", tmp, errno));
  if (!writeAll(fd, content)) return abandon(sysError("write", tmp, errno));
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return abandon(sysError("sync", tmp, errno));
  int closed = ::close(fd);
  // Cleared even when close failed, so that abandon does not close a number another thread may
  // have reused.
  fd = -1;
  if (closed != 0) return abandon(sysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return abandon(base::Error("rename " + tmp + " " + path + ": " + reasonText(errno)));
  }
  syncFolder(dir);
  return {};
}

namespace {

// prefix, six letters or digits (mkostemps' part), ".tmp".
bool temporaryName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  // With the prefix "pins-" a name must have 5 + 6 + 4 = 15 characters, as in "pins-a1B2c3.tmp".
  if (name.size() != prefix.size() + 6 + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix))
    return false;
  for (char c : name.substr(prefix.size(), 6))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(const std::string& path, std::string_view prefix,
                                                std::chrono::seconds minAge) {
  std::vector<std::string> removed;
  std::string dir = folderOf(path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return removed;
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!temporaryName(name, prefix)) continue;
    std::string tmp = dir + "/" + std::string(name);
    struct stat st;
    // lstat does not follow links, so a symbolic link with a matching name is left alone.
    if (::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Spares a temporary that a running replacement may still be writing: with a minAge of 3600,
    // one modified 600 seconds ago stays.
    if (now - st.st_mtime < minAge.count()) continue;
    if (::unlink(tmp.c_str()) == 0) removed.push_back(std::move(tmp));
  }
  return removed;
}

}  // namespace store

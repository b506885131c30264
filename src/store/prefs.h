// The preferences store: the browser client's colour theme and up to five
// recent connections (server and username, never a password), kept in
// prefs.json in the program's configuration folder. Nothing is cached.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "store/file.h"

namespace store {

struct Recent {
  std::string server;
  std::string username;
  friend bool operator==(const Recent&, const Recent&) = default;
};

struct Prefs {
  std::string theme = "system";
  std::vector<Recent> recent;  // most recent first
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

inline constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
inline constexpr size_t kMaxRecent = 5;
inline constexpr size_t kMaxUsernameBytes = 256;

bool ValidTheme(std::string_view theme);

// Whether a server text is acceptable; the application passes the vSphere
// server parser's verdict.
using ServerCheck = std::function<bool(std::string_view)>;

// A server text without blanks around it that serverOK accepts, and a
// username of 1 to 256 bytes of valid UTF-8 without blanks around it and
// without control, format, line/paragraph separator or private-use
// characters.
bool ValidRecent(std::string_view server, std::string_view username, const ServerCheck& serverOK);

struct PrefsRead {
  Prefs prefs;                     // the defaults when the file could not be used
  std::optional<base::Error> err;  // the reading error, if any
};

class PrefsStore {
 public:
  static constexpr size_t kMaxFileBytes = 65536;
  // Temporary files of a save are named this, a random part and ".tmp".
  static constexpr std::string_view kTempPrefix = ".prefs-";

  // <configuration folder>/glimmerfold/prefs.json, or an error when the
  // system names no configuration folder.
  static base::Result<std::string> DefaultPath();

  // A missing server check accepts no recent connection. The logger hears
  // about damaged files that an update replaces.
  PrefsStore(std::string path, ServerCheck serverOK, base::Logger log = {});
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  PrefsRead Get() const;
  // Reads the stored preferences, lets change edit them, and saves the
  // result when it is valid ("not valid preferences" otherwise, nothing
  // saved). A damaged file is replaced; other reading errors are returned.
  base::Status Update(const std::function<void(Prefs&)>& change);

  // ValidRecent with this store's server check (for incoming updates).
  bool ValidRecent(std::string_view server, std::string_view username) const {
    return store::ValidRecent(server, username, serverOK_);
  }

  const std::string& path() const { return path_; }

 private:
  PrefsRead load() const REQUIRES(mu_);
  bool valid(const Prefs& p) const;
  base::Status write(const Prefs& p) const REQUIRES(mu_);

  std::string path_;
  ServerCheck serverOK_;
  base::Logger log_;
  // Serializes reading and replacing the file.
  mutable base::Mutex mu_;
};

}  // namespace store

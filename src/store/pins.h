// The trusted-certificate store: one SHA-256 fingerprint per vSphere server
// the user has chosen to trust, kept in pins.json in the program's
// configuration folder (or only in memory). Nothing is cached: the file is
// read on every call, so edits made while the program runs count at the
// next connect.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "store/file.h"

namespace store {

// Whether a fingerprint is acceptable as stored; the application passes a
// test that accepts only the canonical form.
using FingerprintCheck = std::function<bool(std::string_view)>;

struct PinLookup {
  std::string fingerprint;         // empty when none is stored
  std::optional<base::Error> err;  // the reading error, if any
};

class PinStore {
 public:
  static constexpr size_t kMaxKeyBytes = 300;
  static constexpr size_t kMaxPins = 1000;
  static constexpr size_t kMaxFileBytes = 1048576;
  // Temporary files of a save are named this, a random part and ".tmp".
  static constexpr std::string_view kTempPrefix = ".pins-";

  // <configuration folder>/glimmerfold/pins.json, or an error when the
  // system names no configuration folder.
  static base::Result<std::string> DefaultPath();

  // A store kept in the file at path; an empty path keeps it in memory
  // only. A missing check accepts no fingerprint. The logger hears about
  // damaged files that a save replaces.
  PinStore(std::string path, FingerprintCheck valid, base::Logger log = {});
  PinStore(const PinStore&) = delete;
  PinStore& operator=(const PinStore&) = delete;

  // The fingerprint stored for a server key (empty when none) and the
  // reading error, if any (base::is(err, ErrCorrupt) for a damaged file).
  PinLookup Get(std::string_view server) const;
  // Stores the fingerprint for the server key, replacing the file.
  base::Status Set(std::string_view server, std::string_view fingerprint);

  const std::string& path() const { return path_; }
  bool memoryOnly() const { return path_.empty(); }

 private:
  using Table = std::map<std::string, std::string, std::less<>>;
  struct Loaded {
    Table table;
    std::optional<base::Error> err;
  };
  bool validFingerprint(std::string_view fp) const { return valid_ && valid_(fp); }
  Loaded load() const REQUIRES(mu_);
  base::Status write(const Table& table) const REQUIRES(mu_);

  std::string path_;
  FingerprintCheck valid_;
  base::Logger log_;
  // Serializes reading and replacing the file (or the table in memory).
  mutable base::Mutex mu_;
  Table mem_ GUARDED_BY(mu_);
};

}  // namespace store

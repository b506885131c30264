/*
 * Looks up and saves one fingerprint per server key in a JSON file, or in a map when the path is
 * empty. Get and Set both take mu_ and begin with load, which builds a fresh table; Set then
 * changes that table and has write replace the whole file. A file of the wrong form gives an empty
 * table with an ErrCorrupt error, which Get reports and Set overrides with a warning.
 */
#include "store/pins.h"

#include "base/json.h"
#include "base/strings.h"
#include "store/jsondoc.h"

namespace store {

base::Result<std::string> PinStore::DefaultPath() {
  auto dir = ConfigFolder();
  if (!dir) return base::fail(dir.error());
  return *dir + "/pins.json";
}

PinStore::PinStore(std::string path, FingerprintCheck valid, base::Logger log)
    : path_(std::move(path)), valid_(std::move(valid)), log_(std::move(log)) {
  if (memoryOnly()) return;
  for (const std::string& tmp : removeStaleTemporaries(path_, kTempPrefix))
    log_.info("removed a temporary file that an interrupted save left", {{"path", tmp}});
}

namespace {

bool validKey(std::string_view key) { return !key.empty() && key.size() <= PinStore::kMaxKeyBytes; }

base::Error notValid(const std::string& path, const base::Error& why) {
  return corruptError(path + " is not valid; ignored: " + why.message());
}

}  // namespace

PinStore::Loaded PinStore::load() const {
  if (memoryOnly()) return {mem_, std::nullopt};
  auto read = readSmallFile(path_, kMaxFileBytes);
  if (!read) return {{}, read.error()};
  if (!read->has_value()) return {};

  rapidjson::Document doc;
  if (auto parsed = parseDocument(**read, doc); !parsed) return {{}, notValid(path_, parsed.error())};
  if (!doc.IsObject()) return {{}, notValid(path_, base::Error("the file is not a JSON object"))};
  const rapidjson::Value* version;
  if (!absentOrNull(doc, "version", &version) && !version->IsNumber())
    return {{}, notValid(path_, base::Error("version is not a number"))};
  const rapidjson::Value* pins;
  if (absentOrNull(doc, "pins", &pins)) return {};
  if (!pins->IsObject()) return {{}, notValid(path_, base::Error("pins is not an object"))};
  // One value of the wrong type rejects the whole file before any entry is taken over; a null is
  // tolerated here and skipped below.
  for (auto it = pins->MemberBegin(); it != pins->MemberEnd(); ++it)
    if (!it->value.IsString() && !it->value.IsNull()) return {{}, notValid(path_, base::Error("a pin is not a text"))};

  Loaded out;
  // Entries with an unacceptable key or fingerprint are dropped one by one. The cap counts
  // accepted keys, so the table holds at most kMaxPins.
  for (auto it = pins->MemberBegin(); it != pins->MemberEnd() && out.table.size() < kMaxPins; ++it) {
    std::string_view key(it->name.GetString(), it->name.GetStringLength());
    if (!validKey(key) || !it->value.IsString()) continue;
    std::string_view fp(it->value.GetString(), it->value.GetStringLength());
    if (!validFingerprint(fp)) continue;
    // Copied because the views point into doc, which dies on return.
    out.table.insert_or_assign(std::string(key), std::string(fp));
  }
  return out;
}

PinLookup PinStore::Get(std::string_view server) const {
  base::MutexLock lock(mu_);
  Loaded loaded = load();
  PinLookup out;
  if (auto it = loaded.table.find(server); it != loaded.table.end()) out.fingerprint = it->second;
  out.err = std::move(loaded.err);
  return out;
}

base::Status PinStore::Set(std::string_view server, std::string_view fingerprint) {
  if (!validKey(server) || !validFingerprint(fingerprint))
    return base::fail("not a server and fingerprint: " + base::quote(server));
  base::MutexLock lock(mu_);
  Loaded loaded = load();
  if (loaded.err) {
    // Other failures stop here: the table is empty then, and saving it would wipe pins that merely
    // could not be read.
    if (!base::is(*loaded.err, ErrCorrupt)) return base::fail(*loaded.err);
    log_.warn("replacing a damaged trusted-certificate file", {{"err", *loaded.err}, {"path", path_}});
  }
  Table& table = loaded.table;
  // With 1000 pins stored a new server is refused, but a known one can still get a new
  // fingerprint.
  if (table.find(server) == table.end() && table.size() >= kMaxPins)
    return base::fail("too many trusted certificates are saved; remove some from the file");
  table.insert_or_assign(std::string(server), std::string(fingerprint));
  if (memoryOnly()) {
    mem_ = std::move(table);
    return {};
  }
  return write(table);
}

base::Status PinStore::write(const Table& table) const {
  std::string text = "{\n  \"version\": 1,\n  \"pins\": {";
  bool first = true;
  for (const auto& [key, fp] : table) {
    text += first ? "\n    " : ",\n    ";
    first = false;
    base::appendJSONString(text, key);
    text += ": ";
    base::appendJSONString(text, fp);
  }
  // With no pins the braces close at once, giving "pins": {}.
  text += first ? "}\n}\n" : "\n  }\n}\n";
  return replaceFile(path_, kTempPrefix, text);
}

}  // namespace store

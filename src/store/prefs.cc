/*
 * Reads and saves the theme and the recent connections as one JSON file, checking them on the way
 * in and out. Get returns what load makes of the file; Update runs load, the caller's change, the
 * check in valid and then write, all under one hold of mu_, so that two updates through the same
 * store cannot lose each other's edits. Loading leaves out well-typed values it does not accept,
 * while saving refuses the whole set if one of them fails.
 */
#include "store/prefs.h"

#include <algorithm>

#include "base/json.h"
#include "base/unicode.h"
#include "store/jsondoc.h"

namespace store {

namespace {

struct Range {
  char32_t lo, hi;
};

// Unicode 15 general category Cf (format characters: soft hyphen,
// zero-width and direction marks, tags ...).
constexpr Range kFormatChars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Characters a username may not hold: controls (C0, DEL, C1), the line
// and paragraph separators (Zl, Zp) and the private-use areas (Co).
constexpr Range kRefusedChars[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x2028, 0x2029}, {0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

template <size_t N>
bool inRanges(const Range (&table)[N], char32_t r) {
  return std::any_of(std::begin(table), std::end(table), [r](const Range& x) { return r >= x.lo && r <= x.hi; });
}

bool validUsername(std::string_view name) {
  // The limit counts bytes, not characters: 128 two-byte letters just fit.
  if (name.empty() || name.size() > kMaxUsernameBytes || base::trimUnicodeSpace(name) != name) return false;
  for (size_t i = 0; i < name.size();) {
    base::Rune r = base::decodeRune(name, i);
    // A zero-width space (0x200B) falls in the range 0x200B to 0x200F and makes the name invalid;
    // so do bytes that do not decode.
    if (!r.ok || inRanges(kRefusedChars, r.value) || inRanges(kFormatChars, r.value)) return false;
    i += r.size;
  }
  return true;
}

base::Error notValid(const std::string& path, std::string_view why) {
  return corruptError(path + " is not valid; ignored: " + std::string(why));
}

// v must be a JSON string, and the view holds only as long as its document. The explicit length
// keeps text after an embedded zero byte.
std::string_view textOf(const rapidjson::Value& v) { return {v.GetString(), v.GetStringLength()}; }

}  // namespace

bool ValidTheme(std::string_view theme) { return std::find(kThemes.begin(), kThemes.end(), theme) != kThemes.end(); }

bool ValidRecent(std::string_view server, std::string_view username, const ServerCheck& serverOK) {
  // serverOK is tested before the call, since calling an empty std::function throws.
  if (server.empty() || base::trimUnicodeSpace(server) != server || !serverOK || !serverOK(server)) return false;
  return validUsername(username);
}

base::Result<std::string> PrefsStore::DefaultPath() {
  auto dir = ConfigFolder();
  if (!dir) return base::fail(dir.error());
  return *dir + "/prefs.json";
}

PrefsStore::PrefsStore(std::string path, ServerCheck serverOK, base::Logger log)
    : path_(std::move(path)), serverOK_(std::move(serverOK)), log_(std::move(log)) {
  for (const std::string& tmp : removeStaleTemporaries(path_, kTempPrefix))
    log_.info("removed a temporary file that an interrupted save left", {{"path", tmp}});
}

PrefsRead PrefsStore::load() const {
  auto read = readSmallFile(path_, kMaxFileBytes);
  if (!read) return {{}, read.error()};
  if (!read->has_value()) return {};

  rapidjson::Document doc;
  if (auto parsed = parseDocument(**read, doc); !parsed) return {{}, notValid(path_, parsed.error().message())};
  if (!doc.IsObject()) return {{}, notValid(path_, "the file is not a JSON object")};
  const rapidjson::Value* version;
  if (!absentOrNull(doc, "version", &version) && !version->IsNumber())
    return {{}, notValid(path_, "version is not a number")};
  const rapidjson::Value* theme;
  // When this is true, theme may be a null pointer, so later uses test noTheme first.
  bool noTheme = absentOrNull(doc, "theme", &theme);
  if (!noTheme && !theme->IsString()) return {{}, notValid(path_, "theme is not a text")};
  const rapidjson::Value* recent;
  bool noRecent = absentOrNull(doc, "recent", &recent);
  if (!noRecent) {
    if (!recent->IsArray()) return {{}, notValid(path_, "recent is not a list")};
    // First pass, types only: one wrongly typed entry or member rejects the file before anything
    // is copied out. Null entries and absent members pass here and are left out by the second
    // pass.
    for (const auto& entry : recent->GetArray()) {
      if (entry.IsNull()) continue;
      if (!entry.IsObject()) return {{}, notValid(path_, "a recent connection is not an object")};
      for (const char* name : {"server", "username"}) {
        const rapidjson::Value* member;
        if (!absentOrNull(entry, name, &member) && !member->IsString())
          return {{}, notValid(path_, std::string("a recent connection's ") + name + " is not a text")};
      }
    }
  }

  PrefsRead out;
  if (!noTheme && ValidTheme(textOf(*theme))) out.prefs.theme = std::string(textOf(*theme));
  if (!noRecent) {
    for (const auto& entry : recent->GetArray()) {
      // The cap counts accepted entries, not positions: with seven listed and the first two
      // unacceptable, the other five are kept.
      if (out.prefs.recent.size() >= kMaxRecent) break;
      if (!entry.IsObject()) continue;
      const rapidjson::Value *server, *username;
      // If server is missing, username is not set at all; the continue keeps it from being read.
      if (absentOrNull(entry, "server", &server) || absentOrNull(entry, "username", &username)) continue;
      if (!store::ValidRecent(textOf(*server), textOf(*username), serverOK_)) continue;
      out.prefs.recent.push_back({std::string(textOf(*server)), std::string(textOf(*username))});
    }
  }
  return out;
}

bool PrefsStore::valid(const Prefs& p) const {
  // Unlike load, which stops at five, a sixth entry fails the whole set.
  if (!ValidTheme(p.theme) || p.recent.size() > kMaxRecent) return false;
  return std::all_of(p.recent.begin(), p.recent.end(),
                     [&](const Recent& r) { return store::ValidRecent(r.server, r.username, serverOK_); });
}

PrefsRead PrefsStore::Get() const {
  base::MutexLock lock(mu_);
  return load();
}

base::Status PrefsStore::Update(const std::function<void(Prefs&)>& change) {
  base::MutexLock lock(mu_);
  PrefsRead loaded = load();
  if (loaded.err) {
    // Only a damaged file is replaced, starting from the defaults that load returned; after
    // another error, saving those would overwrite preferences that could not be read.
    if (!base::is(*loaded.err, ErrCorrupt)) return base::fail(*loaded.err);
    log_.warn("replacing a damaged preferences file", {{"err", *loaded.err}, {"path", path_}});
  }
  // Runs with mu_ held, so change must not call Get or Update on this store. It edits a copy in
  // memory, so a refused result leaves the file as it was.
  change(loaded.prefs);
  if (!valid(loaded.prefs)) return base::fail("not valid preferences");
  return write(loaded.prefs);
}

base::Status PrefsStore::write(const Prefs& p) const {
  std::string text = "{\n  \"version\": 1,\n  \"theme\": ";
  base::appendJSONString(text, p.theme);
  text += ",\n  \"recent\": [";
  for (size_t i = 0; i < p.recent.size(); ++i) {
    text += i ? ",\n    {\n      \"server\": " : "\n    {\n      \"server\": ";
    base::appendJSONString(text, p.recent[i].server);
    text += ",\n      \"username\": ";
    base::appendJSONString(text, p.recent[i].username);
    text += "\n    }";
  }
  // With no entries the list closes at once as [].
  text += p.recent.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return replaceFile(path_, kTempPrefix, text);
}

}  // namespace store

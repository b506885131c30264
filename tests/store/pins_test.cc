/*
 * Exercises a store of server fingerprints kept in a JSON file: the exact text and modes it
 * writes, its limits, and what it does with files it cannot use. Most tests put a file in a fresh
 * temporary folder, open a PinStore on it with canonical as the fingerprint check, and compare
 * what Get and Set return with what is then on disk. Get comes before Set where a damaged file is
 * examined, because a successful Set replaces that file. The tests of the memory-only store and
 * the default path change the environment of the whole process, so they must not overlap with
 * others that read it.
 */
#include "store/pins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "testdir.h"

namespace {

using storetest::listing;
using storetest::modeOf;
using storetest::readFile;
using storetest::TempDir;
using storetest::writeFile;

// The canonical fingerprint form: 32 upper-case hex pairs joined by ':'.
bool canonical(std::string_view fp) {
  // 32 pairs of two digits and 31 colons make 95 characters.
  if (fp.size() != 95) return false;
  for (size_t i = 0; i < fp.size(); ++i) {
    char c = fp[i];
    // Every third character is a colon, at 2, 5 and so on up to 92. The last index, 94, leaves
    // remainder 1 and so must be a digit, which rules out a trailing colon.
    if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Repeats the four bytes of n eight times, lowest byte first, so different numbers give different
// fingerprints: 1 gives 01:00:00:00:01 and so on, and 258 starts 02:01:00:00.
std::string fingerprint(unsigned n) {
  std::string out;
  for (int i = 0; i < 32; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", (n >> ((i % 4) * 8)) & 0xFF);
    if (i) out += ':';
    out += b;
  }
  return out;
}

// Writes the entries as given, without escaping, sorting or checking, so a test can put keys and
// fingerprints in the file that Set would refuse.
std::string pinsFile(const std::vector<std::pair<std::string, std::string>>& pins) {
  std::string s = "{\"version\":1,\"pins\":{";
  for (size_t i = 0; i < pins.size(); ++i) s += (i ? ",\"" : "\"") + pins[i].first + "\":\"" + pins[i].second + "\"";
  return s + "}}";
}

TEST(PinStore, NoFileThenFirstSetCreatesFolderAndFile) {
  TempDir tmp;
  std::string path = tmp / "a/glimmerfold/pins.json";
  store::PinStore s(path, canonical);
  auto got = s.Get("vc1:443");
  // A missing file is the normal first state: an empty fingerprint and no error.
  EXPECT_EQ(got.fingerprint, "");
  EXPECT_FALSE(got.err);

  ASSERT_TRUE(s.Set("vc1:443", fingerprint(1)));
  ASSERT_TRUE(s.Set("a.example:8443", fingerprint(2)));
  // The keys come out sorted, not in the order they were set: a.example was saved second and
  // stands first.
  EXPECT_EQ(readFile(path), "{\n  \"version\": 1,\n  \"pins\": {\n    \"a.example:8443\": \"" + fingerprint(2) +
                                "\",\n    \"vc1:443\": \"" + fingerprint(1) + "\"\n  }\n}\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(tmp / "a/glimmerfold"), 0700u);
  EXPECT_EQ(modeOf(tmp / "a"), 0700u);
  EXPECT_EQ(listing(tmp.path / "a/glimmerfold"), std::vector<std::string>{"pins.json"});

  // Read back by a second store on the same file: nothing is cached.
  store::PinStore other(path, canonical);
  EXPECT_EQ(other.Get("vc1:443").fingerprint, fingerprint(1));
  ASSERT_TRUE(other.Set("vc1:443", fingerprint(3)));
  // The first store sees the change made through the other one, so Get has to go back to the file.
  EXPECT_EQ(s.Get("vc1:443").fingerprint, fingerprint(3));
}

TEST(PinStore, SetRefusesBadKeysAndFingerprints) {
  TempDir tmp;
  store::PinStore s(tmp / "pins.json", canonical);
  // The key length is tested from both sides: 301 characters are refused here and 300 are accepted
  // below. Cutting one character off a fingerprint leaves 94, one short of the form.
  struct Case {
    std::string key, fp;
  } cases[] = {
      {"", fingerprint(1)},
      {std::string(301, 'k'), fingerprint(1)},
      {"vc:443", fingerprint(1).substr(1)},
      {"vc:443", "0a" + fingerprint(1).substr(2)},  // lower case is not canonical
      {"vc:443", ""},
  };
  for (const auto& c : cases) {
    auto st = s.Set(c.key, c.fp);
    ASSERT_FALSE(st) << c.key;
    EXPECT_EQ(st.error().message(), "not a server and fingerprint: \"" + c.key + "\"");
  }
  // A refused Set must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(tmp / "pins.json"));
  EXPECT_TRUE(s.Set(std::string(300, 'k'), fingerprint(1)));

  // Without a check function no fingerprint can be confirmed, so even a well-formed one is
  // refused.
  store::PinStore noCheck(tmp / "other.json", nullptr);
  EXPECT_FALSE(noCheck.Set("vc:443", fingerprint(1)));
}

TEST(PinStore, EntryLimit) {
  TempDir tmp;
  std::string path = tmp / "pins.json";
  std::vector<std::pair<std::string, std::string>> pins;
  for (unsigned i = 0; i < 1500; ++i) pins.emplace_back("host" + std::to_string(i) + ":443", fingerprint(i));
  writeFile(path, pinsFile(pins));
  store::PinStore s(path, canonical);

  // Only 1000 of the 1500 entries are read, and the test does not assume which. It looks for the
  // first one the store returns.
  std::string keptKey;
  for (const auto& [k, fp] : pins) {
    auto got = s.Get(k);
    ASSERT_FALSE(got.err);
    if (!got.fingerprint.empty()) {
      EXPECT_EQ(got.fingerprint, fp);
      keptKey = k;
      break;
    }
  }
  ASSERT_FALSE(keptKey.empty());

  auto full = s.Set("new:443", fingerprint(7));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "too many trusted certificates are saved; remove some from the file");

  // Replacing an entry adds none, so it works in a full store. The save writes back only the 1000
  // entries read, and the other 500 are gone from the file.
  ASSERT_TRUE(s.Set(keptKey, fingerprint(9)));
  std::string text = readFile(path);
  size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 1000u + 5);  // {, version, pins {, the 1000 entries read, }, }
  EXPECT_EQ(s.Get(keptKey).fingerprint, fingerprint(9));
}

TEST(PinStore, InvalidEntriesAreDroppedAndGoneAfterTheNextSave) {
  TempDir tmp;
  std::string path = tmp / "pins.json";
  writeFile(path, pinsFile({{"good:443", fingerprint(1)},
                            {std::string(301, 'x'), fingerprint(2)},
                            {"", fingerprint(3)},
                            {"lower:443", "aa" + fingerprint(4).substr(2)},
                            {"short:443", "AA:BB"}}));
  store::PinStore s(path, canonical);
  EXPECT_EQ(s.Get("good:443").fingerprint, fingerprint(1));
  EXPECT_EQ(s.Get("lower:443").fingerprint, "");
  EXPECT_EQ(s.Get(std::string(301, 'x')).fingerprint, "");
  // Set writes the entries that passed the checks plus the new one, so the four bad ones disappear
  // from the file here.
  ASSERT_TRUE(s.Set("next:443", fingerprint(5)));
  EXPECT_EQ(readFile(path), "{\n  \"version\": 1,\n  \"pins\": {\n    \"good:443\": \"" + fingerprint(1) +
                                "\",\n    \"next:443\": \"" + fingerprint(5) + "\"\n  }\n}\n");
}

TEST(PinStore, DamagedFilesAreIgnoredAndReplaced) {
  // A valid entry for the very key that is looked up. Where a damaged file contains it, an empty
  // answer shows that the whole file was ignored and not just its bad part. In the size and mode
  // cases the JSON itself is valid, so only the size or the mode can be the reason.
  std::string pin = "\"vc:443\":\"" + fingerprint(1) + "\"";
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::string message;  // after the path
  } cases[] = {
      {"not json", "this is not json", 0600, " is not valid; ignored: "},
      {"truncated", "{\"version\":1,\"pins\":{" + pin, 0600, " is not valid; ignored: "},
      {"trailing", "{\"pins\":{}} x", 0600, " is not valid; ignored: "},
      {"array", "[1,2]", 0600, " is not valid; ignored: "},
      {"pins array", "{\"pins\":[]}", 0600, " is not valid; ignored: "},
      {"pin number", "{\"pins\":{" + pin + ",\"b:443\":5}}", 0600, " is not valid; ignored: "},
      {"version text", "{\"version\":\"1\",\"pins\":{" + pin + "}}", 0600, " is not valid; ignored: "},
      {"bad utf-8", "{\"pins\":{\"\xff\":\"x\"}}", 0600, " is not valid; ignored: "},
      {"deep", std::string(200000, '['), 0600, " is not valid; ignored: "},
      {"2 MiB", "{\"pins\":{" + pin + "}}" + std::string(2 << 20, ' '), 0600, " is larger than 1048576 bytes; ignored"},
      {"group-writable", "{\"pins\":{" + pin + "}}", 0620, " can be changed by other users; ignored"},
      {"world-writable", "{\"pins\":{" + pin + "}}", 0602, " can be changed by other users; ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp / "pins.json";
    writeFile(path, c.content, c.mode);
    auto logs = std::make_shared<storetest::Captured>();
    store::PinStore s(path, canonical, base::Logger(logs));
    auto got = s.Get("vc:443");
    EXPECT_EQ(got.fingerprint, "");
    ASSERT_TRUE(got.err);
    EXPECT_TRUE(base::is(*got.err, store::ErrCorrupt));
    // Only the start is compared, because the parser's own reason follows the text for invalid
    // JSON.
    EXPECT_TRUE(base::startsWith(got.err->message(), path + c.message)) << got.err->message();

    // Damage does not block a save: the file is replaced, nothing of the old content is carried
    // over, and the mode returns to 0600 even from 0620 or 0602.
    ASSERT_TRUE(s.Set("new:443", fingerprint(2)));
    EXPECT_EQ(readFile(path),
              "{\n  \"version\": 1,\n  \"pins\": {\n    \"new:443\": \"" + fingerprint(2) + "\"\n  }\n}\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_FALSE(s.Get("new:443").err);
    // One warning in all, although both a Get and a Set met the damaged file.
    ASSERT_EQ(logs->records.size(), 1u);
    EXPECT_EQ(logs->records[0].level, base::level::Warn);
  }
}

TEST(PinStore, VersionIsNotChecked) {
  // Any number will do, however the reader would have to work it out.
  for (const char* version : {"2", "1.5", "-0e307", "12345678901234567890e-300"}) {
    SCOPED_TRACE(version);
    TempDir tmp;
    std::string path = tmp / "pins.json";
    writeFile(path, std::string("{\"version\":") + version + ",\"pins\":{\"vc:443\":\"" + fingerprint(1) + "\"}}");
    store::PinStore s(path, canonical);
    auto got = s.Get("vc:443");
    // The message is only evaluated when the check fails, so err is not dereferenced while it is
    // empty.
    EXPECT_FALSE(got.err) << got.err->message();
    EXPECT_EQ(got.fingerprint, fingerprint(1));
  }
}

TEST(PinStore, FileLimitIsInclusive) {
  TempDir tmp;
  std::string path = tmp / "pins.json";
  std::string body = "{\"pins\":{\"vc:443\":\"" + fingerprint(1) + "\"}}";
  // Pads with newlines, which JSON allows after the value, to exactly the limit. The second file
  // is one byte longer and is refused.
  writeFile(path, body + std::string(store::PinStore::kMaxFileBytes - body.size(), '\n'));
  store::PinStore s(path, canonical);
  EXPECT_EQ(s.Get("vc:443").fingerprint, fingerprint(1));
  writeFile(path, body + std::string(store::PinStore::kMaxFileBytes - body.size() + 1, '\n'));
  EXPECT_TRUE(s.Get("vc:443").err);
}

TEST(PinStore, FolderInPlaceOfTheFile) {
  TempDir tmp;
  std::string path = tmp / "pins.json";
  std::filesystem::create_directory(path);
  store::PinStore s(path, canonical);
  // A folder counts as damage, so Set goes on to try the save and fails only at the rename.
  auto got = s.Get("vc:443");
  ASSERT_TRUE(got.err);
  EXPECT_TRUE(base::is(*got.err, store::ErrCorrupt));
  EXPECT_EQ(got.err->message(), path + " is not a regular file; ignored");
  // The save cannot rename over a folder; it fails and leaves no temporary file.
  EXPECT_FALSE(s.Set("vc:443", fingerprint(1)));
  EXPECT_EQ(listing(tmp.path), std::vector<std::string>{"pins.json"});
}

TEST(PinStore, StatusErrorsAreNotDamageAndStopTheSave) {
  TempDir tmp;
  writeFile(tmp / "file", "x");
  // The parent of this path is a regular file, so stat fails with "not a directory". That says
  // nothing about the saved pins, so Set returns the same error instead of writing.
  store::PinStore s(tmp / "file/pins.json", canonical);
  auto got = s.Get("vc:443");
  ASSERT_TRUE(got.err);
  EXPECT_FALSE(base::is(*got.err, store::ErrCorrupt));
  EXPECT_EQ(got.err->message(), "stat " + (tmp / "file/pins.json") + ": not a directory");
  auto st = s.Set("vc:443", fingerprint(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), got.err->message());
  EXPECT_EQ(readFile(tmp / "file"), "x");
}

TEST(PinStore, ReadErrorsAreNotDamageAndStopTheSave) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
  TempDir tmp;
  std::string path = tmp / "pins.json";
  std::string content = pinsFile({{"vc:443", fingerprint(1)}});
  // With mode 0000 the file can be examined but not opened. Its pins may be good, so Set must fail
  // and leave them; the mode is restored afterwards so that the test can compare the content.
  writeFile(path, content, 0000);
  store::PinStore s(path, canonical);
  auto got = s.Get("vc:443");
  ASSERT_TRUE(got.err);
  EXPECT_FALSE(base::is(*got.err, store::ErrCorrupt));
  EXPECT_FALSE(s.Set("other:443", fingerprint(2)));
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(readFile(path), content);
}

TEST(PinStore, MemoryOnlyNeverTouchesTheDisk) {
  TempDir tmp;
  // Both the configuration folder and the working folder point at the empty temporary folder, so a
  // file written to the default place or to a relative path would show up in the listing.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1), 0);
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path);
  {
    store::PinStore s("", canonical);
    EXPECT_TRUE(s.memoryOnly());
    EXPECT_EQ(s.Get("vc:443").fingerprint, "");
    ASSERT_TRUE(s.Set("vc:443", fingerprint(1)));
    EXPECT_EQ(s.Get("vc:443").fingerprint, fingerprint(1));
    EXPECT_FALSE(s.Get("vc:443").err);
    EXPECT_FALSE(s.Set("bad:443", "nope"));
    // With vc:443 these 999 make 1000 entries, so the limit holds in memory too. The refused
    // bad:443 took no place.
    for (unsigned i = 0; i < 999; ++i) ASSERT_TRUE(s.Set("h" + std::to_string(i), fingerprint(i)));
    EXPECT_FALSE(s.Set("one-too-many", fingerprint(1)));
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(listing(tmp.path).empty());
  // A new memory-only store starts empty: pins are not shared between stores.
  store::PinStore again("", canonical);
  EXPECT_EQ(again.Get("vc:443").fingerprint, "");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ConfigFolder, FromTheEnvironment) {
  const char* oldHome = std::getenv("HOME");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  std::string home = oldHome ? oldHome : "";
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;  // empty: an error
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/glimmerfold"},
      {"/x/cfg/", "/home/u", "/x/cfg/glimmerfold"},
      {nullptr, "/home/u", "/home/u/.config/glimmerfold"},
      {"", "/home/u", "/home/u/.config/glimmerfold"},
      {"relative/cfg", "/home/u", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed in each round, so nothing is left over from the case
    // before.
    if (c.xdg)
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    auto got = store::PinStore::DefaultPath();
    if (c.want.empty()) {
      EXPECT_FALSE(got) << (c.xdg ? c.xdg : "(unset)");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want + "/pins.json");
    }
  }
  ::unsetenv("XDG_CONFIG_HOME");
  if (oldHome) ::setenv("HOME", home.c_str(), 1);
}

TEST(PinStoreConcurrent, SavesNeverInterleaveOrLoseEntries) {
  TempDir tmp;
  std::string path = tmp / "pins.json";
  store::PinStore s(path, canonical);
  constexpr int kThreads = 8, kEach = 25;
  // Failures on the threads are counted here and checked once after they have finished.
  std::atomic<int> readErrors{0};
  // A second store on the same file reads while the first writes: it must
  // only ever see a whole file.
  store::PinStore reader(path, canonical);
  storetest::hammer(
      kThreads, kEach,
      [&](int t, int i) {
        // Thread and index make the key unique, and since i stays below 25, t * 1000 + i is unique
        // too. The 200 entries stay well under the limit of 1000.
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i) + ":443";
        if (!s.Set(key, fingerprint(t * 1000 + i))) readErrors++;
        if (s.Get(key).err) readErrors++;
      },
      [&] {
        // The entry may not exist yet, so only an error counts, such as the one a half-written
        // file would cause.
        for (int i = 0; i < 200; ++i)
          if (reader.Get("t0-0:443").err) readErrors++;
      });
  EXPECT_EQ(readErrors.load(), 0);
  // Each save rewrites the whole file, so two overlapping ones could drop each other's entry.
  // Finding all 200 shows that reading, changing and writing happen as one step.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(s.Get("t" + std::to_string(t) + "-" + std::to_string(i) + ":443").fingerprint,
                fingerprint(t * 1000 + i));
  EXPECT_EQ(listing(tmp.path), std::vector<std::string>{"pins.json"});
}

}  // namespace

/*
 * Runs the preferences store against real files in temporary folders and checks what it leaves
 * behind: the bytes of prefs.json, file modes, folder listings and log records. The tests build a
 * store on a path with serverOK as its server check, change the file through Update or by writing
 * it directly, and read it back with Get. Reading is expected to be lenient, dropping bad entries
 * or falling back to defaults, while Update refuses bad values and leaves the file as it was. One
 * test runs many updates at once to show that none is lost or seen half written.
 */
#include "store/prefs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/pins.h"
#include "testdir.h"

namespace {

using storetest::listing;
using storetest::modeOf;
using storetest::readFile;
using storetest::TempDir;
using storetest::writeFile;

// Stands in for the vSphere server parser: a host with an optional port.
bool serverOK(std::string_view s) {
  // The loop below would let an empty string through, so it is refused first.
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
  return true;
}

// Pastes the strings in without escaping, so a quote or backslash in a pair would break the JSON.
std::string recentJSON(const std::vector<std::pair<std::string, std::string>>& r) {
  std::string s = "[";
  for (size_t i = 0; i < r.size(); ++i)
    s += (i ? "," : "") + std::string("{\"server\":\"") + r[i].first + "\",\"username\":\"" + r[i].second + "\"}";
  return s + "]";
}

TEST(ValidRecent, Table) {
  // A username of 256 bytes passes and one of 257 does not. The row with the NUL byte gives its
  // length, 5, because a plain literal would end at the NUL and test the valid name "ro" instead.
  struct Case {
    std::string server, username;
    bool want;
  } cases[] = {
      {"vc1.example", "administrator@vsphere.local", true},
      {"vc1:8443", "Zoë Ångström", true},
      {"vc1", std::string(256, 'u'), true},
      {"vc1", std::string(257, 'u'), false},
      {"vc1", "", false},
      {" vc1", "root", false},
      {"vc1 ", "root", false},
      {"vc1\t", "root", false},
      {"not a server", "root", false},
      {"", "root", false},
      {"vc1", "root ", false},
      {"vc1", " root", false},
      {"vc1", "ro\tot", false},
      {"vc1", "root\xc2\xa0", false},          // no-break space at the end
      {"vc1", "ro\xe2\x80\x8bot", false},      // zero-width space (Cf)
      {"vc1", "ro\xe2\x80\x8eot", false},      // left-to-right mark (Cf)
      {"vc1", "ro\xc2\xadot", false},          // soft hyphen (Cf)
      {"vc1", "ro\xf3\xa0\x80\x81ot", false},  // language tag (Cf)
      {"vc1", "ro\xe2\x80\xa8ot", false},      // line separator (Zl)
      {"vc1", "ro\xe2\x80\xa9ot", false},      // paragraph separator (Zp)
      {"vc1", "ro\xee\x80\x80ot", false},      // private use (Co)
      {"vc1", "ro\xf4\x8f\xbf\xbdot", false},  // supplementary private use (Co)
      {"vc1", "ro\x7fot", false},
      {"vc1", "ro\xc2\x85ot", false},  // C1 control
      {"vc1", "ro\xffot", false},      // not UTF-8
      {"vc1", "ro\xc0\xafot", false},  // overlong
      {"vc1", std::string("ro\0ot", 5), false},
      {"vc1", "dom\\user", true},
      {"vc1", "ro ot", true},  // blanks inside are allowed
  };
  for (const auto& c : cases)
    EXPECT_EQ(store::ValidRecent(c.server, c.username, serverOK), c.want)
        << base::quote(c.server) << " " << base::quote(c.username);
  // Without a server check even a pair that is otherwise valid is refused.
  EXPECT_FALSE(store::ValidRecent("vc1", "root", nullptr));
  // The member form uses the server check given to the constructor, so the same usernames pass or
  // fail by the server alone.
  store::PrefsStore s("/nonexistent/prefs.json", serverOK);
  EXPECT_TRUE(s.ValidRecent("vc1", "root"));
  EXPECT_FALSE(s.ValidRecent("bad server", "root"));
}

TEST(PrefsStore, NoFileThenFirstUpdateCreatesFolderAndFile) {
  TempDir tmp;
  std::string path = tmp / "cfg/glimmerfold/prefs.json";
  store::PrefsStore s(path, serverOK);
  auto got = s.Get();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.prefs, store::Prefs{});
  // Comparing with Prefs{} would pass whatever the default theme is, so its value is checked on
  // its own.
  EXPECT_EQ(got.prefs.theme, "system");

  ASSERT_TRUE(s.Update([](store::Prefs& p) { p.theme = "dark"; }));
  // The exact bytes matter here: two-space indent, an empty list on one line and a newline at the
  // end.
  EXPECT_EQ(readFile(path), "{\n  \"version\": 1,\n  \"theme\": \"dark\",\n  \"recent\": []\n}\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(tmp / "cfg/glimmerfold"), 0700u);

  ASSERT_TRUE(s.Update([](store::Prefs& p) { p.recent = {{"vc1", "root"}, {"vc2:8443", "a<b>&\"c\""}}; }));
  EXPECT_EQ(readFile(path),
            "{\n  \"version\": 1,\n  \"theme\": \"dark\",\n  \"recent\": [\n"
            "    {\n      \"server\": \"vc1\",\n      \"username\": \"root\"\n    },\n"
            "    {\n      \"server\": \"vc2:8443\",\n      \"username\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\"\n    }\n"
            "  ]\n}\n");
  // A second store has nothing in memory from the first, so these values must come from the file.
  store::PrefsStore other(path, serverOK);
  auto back = other.Get();
  EXPECT_FALSE(back.err);
  EXPECT_EQ(back.prefs.theme, "dark");
  EXPECT_EQ(back.prefs.recent, (std::vector<store::Recent>{{"vc1", "root"}, {"vc2:8443", "a<b>&\"c\""}}));
  // No temporary file may remain beside the saved one.
  EXPECT_EQ(listing(tmp.path / "cfg/glimmerfold"), std::vector<std::string>{"prefs.json"});
}

// A save killed between writing its temporary file and the rename leaves
// that file behind; the next start of either store removes its own old ones
// and nothing else, not even a temporary file a save is writing right now.
TEST(StoreStart, RemovesTemporaryFilesOfInterruptedSaves) {
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // Two names fit the pattern of a store prefix, six letters or digits and ".tmp", and are old.
  // The others each miss on one point: a longer ending, four characters, a hyphen among the six,
  // no leading dot or a foreign prefix. The last one fits, and only its recent time keeps it.
  const Case cases[] = {
      {".prefs-a1B2c3.tmp", true, true},  {".pins-Zz9yY8.tmp", true, true},   {".prefs-a1B2c3.tmp.keep", true, false},
      {".prefs-a1B2.tmp", true, false},   {".prefs-a1-2c3.tmp", true, false}, {"prefs-a1B2c3.tmp", true, false},
      {".other-a1B2c3.tmp", true, false}, {".pins-fresh1.tmp", false, false},
  };
  TempDir tmp;
  std::string dir = tmp / "glimmerfold";
  for (const Case& c : cases) {
    writeFile(dir + "/" + c.name, "{");
    if (c.old) {
      // UTIME_OMIT leaves the access time alone; only the modification time moves back one hour.
      timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + c.name).c_str(), times, 0), 0);
    }
  }
  auto logs = std::make_shared<storetest::Captured>();
  // Constructing the stores is enough to start the removal; neither Get nor Update is called.
  store::PrefsStore prefs(dir + "/prefs.json", serverOK, base::Logger(logs));
  store::PinStore pins(
      dir + "/pins.json", [](std::string_view) { return true; }, base::Logger(logs));
  std::vector<std::string> want;
  for (const Case& c : cases)
    if (!c.removed) want.push_back(c.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(dir), want);
  // Both stores log to the same handler, and two files were removed.
  EXPECT_EQ(logs->records.size(), 2u);
  store::PinStore memoryOnly("", [](std::string_view) { return true; });
  EXPECT_EQ(listing(dir), want);
}

TEST(PrefsStore, ReadingKeepsWhatIsValid) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  store::PrefsStore s(path, serverOK);

  // An unknown theme of the right type becomes "system" without an error, while a theme of the
  // wrong type counts as damage in the next test.
  writeFile(path, "{\"version\":1,\"theme\":\"blue\",\"recent\":[]}");
  EXPECT_EQ(s.Get().prefs.theme, "system");
  EXPECT_FALSE(s.Get().err);

  // Of eight entries " bad" and "u3 " are dropped as invalid, and "g" goes as the sixth valid one.
  // The limit must apply after the invalid ones are gone: cutting to five first would leave only
  // a, b and d.
  writeFile(path, "{\"theme\":\"light\",\"extra\":{\"x\":[1,2]},\"recent\":" +
                      recentJSON({{"a", "u1"},
                                  {" bad", "u"},
                                  {"b", "u2"},
                                  {"c", "u3 "},
                                  {"d", "u4"},
                                  {"e", "u5"},
                                  {"f", "u6"},
                                  {"g", "u7"}}) +
                      "}");
  auto got = s.Get();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.prefs.theme, "light");
  EXPECT_EQ(got.prefs.recent,
            (std::vector<store::Recent>{{"a", "u1"}, {"b", "u2"}, {"d", "u4"}, {"e", "u5"}, {"f", "u6"}}));

  // Entries without a username, without a server, or null are skipped, and the complete one is
  // kept.
  writeFile(path, "{\"recent\":[{\"server\":\"a\"},null,{\"username\":\"u\"},{\"server\":\"b\",\"username\":\"u\"}]}");
  EXPECT_EQ(s.Get().prefs.recent, (std::vector<store::Recent>{{"b", "u"}}));
}

TEST(PrefsStore, DamagedFilesGiveDefaultsAndAreReplaced) {
  // The message is the text expected right after the path. The JSON text of the oversized case is
  // 16 bytes long, so the padding brings it to 65537, one byte over the limit.
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::string message;
  } cases[] = {
      {"not json", "{theme: dark}", 0600, " is not valid; ignored: "},
      {"empty", "", 0600, " is not valid; ignored: "},
      {"theme number", "{\"theme\":3}", 0600, " is not valid; ignored: "},
      {"recent object", "{\"theme\":\"dark\",\"recent\":{}}", 0600, " is not valid; ignored: "},
      {"entry text", "{\"theme\":\"dark\",\"recent\":[\"vc1\"]}", 0600, " is not valid; ignored: "},
      {"username number", "{\"recent\":[{\"server\":\"a\",\"username\":1}]}", 0600, " is not valid; ignored: "},
      {"65537 bytes", "{\"theme\":\"dark\"}" + std::string(65537 - 16, ' '), 0600,
       " is larger than 65536 bytes; ignored"},
      {"world-writable", "{\"theme\":\"dark\"}", 0666, " can be changed by other users; ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp / "prefs.json";
    writeFile(path, c.content, c.mode);
    auto logs = std::make_shared<storetest::Captured>();
    store::PrefsStore s(path, serverOK, base::Logger(logs));
    auto got = s.Get();
    ASSERT_TRUE(got.err);
    EXPECT_TRUE(base::is(*got.err, store::ErrCorrupt));
    // Only the start is compared, as the parser's own detail may follow "ignored: ".
    EXPECT_TRUE(base::startsWith(got.err->message(), path + c.message)) << got.err->message();
    EXPECT_EQ(got.prefs, store::Prefs{});

    // The update must succeed over the damaged file and start from defaults: a "dark" in the old
    // content does not come back, and a file of mode 0666 ends as 0600.
    ASSERT_TRUE(s.Update([](store::Prefs& p) { p.recent = {{"vc1", "root"}}; }));
    EXPECT_EQ(modeOf(path), 0600u);
    auto after = s.Get();
    EXPECT_FALSE(after.err);
    EXPECT_EQ(after.prefs.theme, "system");
    EXPECT_EQ(after.prefs.recent, (std::vector<store::Recent>{{"vc1", "root"}}));
    // Get and Update both run while the file is damaged, but only one record may result.
    EXPECT_EQ(logs->records.size(), 1u);
  }
}

TEST(PrefsStore, ExactlyTheLimitIsRead) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  std::string body = "{\"theme\":\"dark\"}";
  // 16 bytes of JSON and 65520 blanks make exactly 65536, which is still accepted; blanks after
  // the value are legal JSON.
  writeFile(path, body + std::string(65536 - body.size(), ' '));
  store::PrefsStore s(path, serverOK);
  auto got = s.Get();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.prefs.theme, "dark");
}

TEST(PrefsStore, InvalidUpdatesSaveNothing) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  store::PrefsStore s(path, serverOK);
  // A valid save comes first, so that there is a file to compare after each refused change.
  ASSERT_TRUE(s.Update([](store::Prefs& p) { p.theme = "light"; }));
  std::string before = readFile(path);
  std::function<void(store::Prefs&)> changes[] = {
      [](store::Prefs& p) { p.theme = "blue"; },
      [](store::Prefs& p) { p.theme = ""; },
      [](store::Prefs& p) {
        // Each entry is valid by itself; six of them are one too many.
        p.recent.assign(6, {"vc1", "root"});
      },
      [](store::Prefs& p) {
        p.recent = {{"vc1", "root\t"}};
      },
      [](store::Prefs& p) {
        p.recent = {{"bad server", "root"}};
      },
  };
  for (const auto& change : changes) {
    auto st = s.Update(change);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "not valid preferences");
    EXPECT_EQ(readFile(path), before);
  }
  // Five is allowed, and so are equal entries: the store does not refuse duplicates.
  EXPECT_TRUE(s.Update([](store::Prefs& p) { p.recent.assign(5, {"vc1", "root"}); }));
}

TEST(PrefsStore, FolderInPlaceOfTheFile) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  std::filesystem::create_directory(path);
  store::PrefsStore s(path, serverOK);
  auto got = s.Get();
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err->message(), path + " is not a regular file; ignored");
  EXPECT_FALSE(s.Update([](store::Prefs& p) { p.theme = "dark"; }));
  // The failed save must leave neither a temporary file nor a replaced folder.
  EXPECT_EQ(listing(tmp.path), std::vector<std::string>{"prefs.json"});
}

TEST(PrefsStore, DefaultPathBesideThePins) {
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  auto got = store::PrefsStore::DefaultPath();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/cfg/glimmerfold/prefs.json");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(PrefsStoreConcurrent, UpdatesAreSerialised) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  store::PrefsStore s(path, serverOK);
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> errors{0};
  // Each update reads the list and puts one entry in front: with the
  // read-change-write serialised, the newest five survive in order and
  // every reader sees a whole file.
  store::PrefsStore reader(path, serverOK);
  storetest::hammer(
      kThreads, kEach,
      [&](int t, int i) {
        auto st = s.Update([&](store::Prefs& p) {
          // The server names the thread and the username the step: thread 3 at step 7 puts in
          // host3 with u7.
          p.recent.insert(p.recent.begin(), {"host" + std::to_string(t), "u" + std::to_string(i)});
          // Trimming happens inside the change, because Update refuses a list above the limit.
          if (p.recent.size() > store::kMaxRecent) p.recent.resize(store::kMaxRecent);
          p.theme = store::kThemes[(t + i) % 3];
        });
        if (!st) errors++;
        if (s.Get().err) errors++;
      },
      [&] {
        for (int i = 0; i < 200; ++i)
          if (reader.Get().err) errors++;
      });
  EXPECT_EQ(errors.load(), 0);
  auto got = s.Get();
  EXPECT_EQ(got.prefs.recent.size(), 5u);
  // Per thread, entries appear newest first.
  for (size_t a = 0; a < got.prefs.recent.size(); ++a)
    for (size_t b = a + 1; b < got.prefs.recent.size(); ++b)
      if (got.prefs.recent[a].server == got.prefs.recent[b].server) {
        // The number after the "u" is compared, since as text "u9" would sort after "u10". The
        // lower index is nearer the front and so must hold the later step.
        EXPECT_GT(std::stoi(got.prefs.recent[a].username.substr(1)), std::stoi(got.prefs.recent[b].username.substr(1)));
      }
  EXPECT_EQ(listing(tmp.path), std::vector<std::string>{"prefs.json"});
}

}  // namespace

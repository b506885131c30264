#include "base/strings.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace {

TEST(Strings, Quote) {
  EXPECT_EQ(base::quote("127.0.0.1"), "\"127.0.0.1\"");
  EXPECT_EQ(base::quote(""), "\"\"");
  EXPECT_EQ(base::quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(base::quote("\x01\xff"), "\"\\x01\\xff\"");
  EXPECT_EQ(base::quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

// Every byte that starts no valid, shortest sequence counts as one
// character, so that overlong forms and surrogates are never read as one.
TEST(Unicode, RuneCountAndPrefix) {
  struct Case {
    std::string text;
    size_t count, prefix2;  // characters; bytes of the first two
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"\xC3\xA9t\xC3\xA9", 3, 3},             // "été"
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2, 7},  // "€😀"
      {"\xff"
       "a",
       2, 2},
      {"\xC0\x80", 2, 2},      // overlong NUL
      {"\xED\xA0\x80", 3, 2},  // a surrogate
      {"\xE2\x82"
       "a",
       3, 2},  // a cut sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::runeCount(c.text), c.count) << base::quote(c.text);
    EXPECT_EQ(base::runePrefix(c.text, 2), c.prefix2) << base::quote(c.text);
  }
}

TEST(Strings, CutUTF8DropsBrokenTail) {
  std::string s = "ab\xE2\x80\x94";  // "ab—"
  EXPECT_EQ(base::cutUTF8(s, 4), "ab");
  EXPECT_EQ(base::cutUTF8(s, 5), s);
  EXPECT_EQ(base::cutUTF8("abc\xff"
                          "d",
                          4),
            "abc");
  EXPECT_EQ(base::cutUTF8("abcdef", 3), "abc");
}

TEST(Strings, Plural) {
  EXPECT_EQ(base::plural(1, "host"), "1 host");
  EXPECT_EQ(base::plural(2, "host"), "2 hosts");
  EXPECT_EQ(base::plural(0, "switch", "switches"), "0 switches");
}

TEST(Strings, SplitAndTrim) {
  auto parts = base::split("a,,b", ',');
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(base::trimSpace("  x y\t\n"), "x y");
  EXPECT_TRUE(base::equalFoldASCII("GZip", "gzip"));
  EXPECT_TRUE(base::validUTF8("caf\xC3\xA9"));
  EXPECT_FALSE(base::validUTF8("\xC0\x80"));
}

}  // namespace

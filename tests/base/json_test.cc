#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

std::string str(std::string_view s) {
  std::string out;
  base::appendJSONString(out, s);
  return out;
}

TEST(JSON, StringEscaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xE2\x80\x94", "\"caf\xC3\xA9 \xE2\x80\x94\""},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},  // up to U+10FFFF
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},                    // next to U+2028 and U+2029
      // Each byte that starts no valid, shortest sequence is one U+FFFD, and
      // the text after it is read afresh.
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"\xC3", R"("\ufffd")"},  // truncated sequence
      {"\xE2\x82"
       "a",
       R"("\ufffd\ufffda")"},                                 // cut short by ASCII
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},            // four-byte form, truncated at the end
      {"\xE2\x80\xE2\x80\xA8", R"("\ufffd\ufffd\u2028")"},    // cut short by a new sequence
      {"\x80\xBF", R"("\ufffd\ufffd")"},                      // continuation bytes alone
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xED\xBF\xBF", R"("\ufffd\ufffd\ufffd")"},            // last surrogate
      {"\xC0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xC1\xBF", R"("\ufffd\ufffd")"},                      // overlong two-byte form
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong four-byte form
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xF5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // no such lead byte
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

// The writer copies a string whole when a scan of it finds nothing to
// escape, sixteen bytes at a time: every special byte must be found at
// every position of a long string, and the text around it kept.
TEST(JSON, WriterFindsEscapesAtEveryPosition) {
  struct Special {
    std::string in, out;
  } specials[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},           {"<", "\\u003c"},
      {">", "\\u003e"},    {"&", "\\u0026"},         {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},    {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x80\xA8", "\\u2028"},
      {"\xFF", "\\ufffd"},
  };
  for (const Special& sp : specials) {
    for (size_t at = 0; at <= 40; ++at) {
      std::string in = std::string(at, 'a') + sp.in + std::string(40 - at, 'b');
      std::string want = "[\"" + std::string(at, 'a') + sp.out + std::string(40 - at, 'b') + "\"]";
      std::string out;
      base::JSONWriter w(out);
      w.beginArray().string(in).endArray();
      EXPECT_EQ(out, want) << "at " << at;
      out.clear();
      base::JSONWriter f(out);
      f.beginObject().field(in, in).endObject();
      EXPECT_EQ(out, "{" + want.substr(1, want.size() - 2) + ":" + want.substr(1, want.size() - 2) + "}")
          << "at " << at;
    }
  }
}

TEST(JSON, WriterNumbersAsTheGeneralForm) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {42, "42"},
      {-7, "-7"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.5, "0.5"},
      {-1e-7, "-1e-7"},
  };
  for (const Case& c : cases) {
    std::string out;
    base::JSONWriter w(out);
    w.number(c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(JSON, NumbersReadBackExactly) {
  double values[] = {0.1, 1.0 / 3.0, 123456789.123, 1e-7, 5e-324, 1e21, 1.7976931348623157e308, -2.5, 100};
  for (double v : values) {
    std::string s;
    base::appendJSONDouble(s, v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  std::string s;
  base::appendJSONDouble(s, 1e-7);
  EXPECT_EQ(s, "1e-7");
  s.clear();
  base::appendJSONDouble(s, 100);
  EXPECT_EQ(s, "100");
}

TEST(JSON, WriterCommasAndNesting) {
  std::string out;
  base::JSONWriter w(out);
  w.beginObject().field("a", int64_t{1}).key("b").beginArray().int64(1).boolean(true).null().endArray();
  w.key("c").beginObject().endObject().field("d", "x").endObject();
  EXPECT_EQ(out, R"({"a":1,"b":[1,true,null],"c":{},"d":"x"})");
}

TEST(JSON, WriterExtremeIntegers) {
  std::string out;
  base::JSONWriter w(out);
  w.beginArray().int64(std::numeric_limits<int64_t>::min()).uint64(std::numeric_limits<uint64_t>::max()).endArray();
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615]");
}

TEST(JSON, StreamingSinkGetsEverythingInChunks) {
  std::string got;
  int calls = 0;
  base::JSONWriter w(
      [&](std::string_view chunk) -> base::Status {
        got += chunk;
        calls++;
        return {};
      },
      16);
  w.beginArray();
  for (int i = 0; i < 100; ++i) w.string("abcdefgh");
  w.endArray();
  ASSERT_TRUE(w.flush());
  EXPECT_GT(calls, 10);
  EXPECT_EQ(got.size(), 2 + 100 * 10 + 99);
}

TEST(JSON, SinkErrorSticks) {
  base::JSONWriter w([](std::string_view) -> base::Status { return base::fail("disk full"); }, 4);
  w.beginArray().string("0123456789").endArray();
  auto st = w.flush();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_TRUE(w.failed());
}

}  // namespace

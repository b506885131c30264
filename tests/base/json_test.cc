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
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"\xC3", R"("\ufffd")"},                  // truncated sequence
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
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

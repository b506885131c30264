/*
 * Checks that new tokens have a fixed length, a URL-safe alphabet and no repeats in 200 draws, and
 * tests the encoder and the comparison on known inputs.
 */
#include "base/token.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Token, FortyThreeURLSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string t = base::newToken();
    ASSERT_EQ(t.size(), 43u);
    for (char c : t) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Token, Base64URLKnownValues) {
  // The 24 bits split into 62, 63, 62, 63, the two values whose characters differ from plain
  // Base64.
  const uint8_t b[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base::base64URL(b), "-_-_");
  const uint8_t one[] = {'f'};
  EXPECT_EQ(base::base64URL(one), "Zg");
  const uint8_t two[] = {'f', 'o'};
  EXPECT_EQ(base::base64URL(two), "Zm8");
}

TEST(Token, ConstantTimeEqual) {
  EXPECT_TRUE(base::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(base::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(base::constantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(base::constantTimeEqual("", "a"));
  EXPECT_TRUE(base::constantTimeEqual("", ""));
}

}  // namespace

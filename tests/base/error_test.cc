/*
 * Checks that an error keeps its identity or typed payload while wrapping puts more text in front,
 * and that equal text alone doesn't make two errors the same. A small parse function supplies a
 * Result in both states.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

const base::Sentinel ErrTooLarge{"this scan file is larger than Glimmerfold supports"};
const base::Sentinel ErrOther{"other"};

struct CertDetails {
  std::string fingerprint;
};

base::Result<int> parse(int x) {
  if (x < 0) return base::fail(ErrTooLarge);
  return x * 2;
}

TEST(Error, WrapKeepsIdentityAndText) {
  base::Error e = base::wrap(base::wrap(ErrTooLarge, "read scan"), "import");
  EXPECT_EQ(e.message(), "import: read scan: this scan file is larger than Glimmerfold supports");
  EXPECT_TRUE(base::is(e, ErrTooLarge));
  EXPECT_FALSE(base::is(e, ErrOther));
  // cause() takes off one layer only: "import" is gone, "read scan" remains.
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "read scan: this scan file is larger than Glimmerfold supports");
}

TEST(Error, PlainErrorsHaveNoIdentity) {
  base::Error a("this scan file is larger than Glimmerfold supports");
  EXPECT_FALSE(base::is(a, ErrTooLarge));  // same text, different identity
}

TEST(Error, TypedPayloadFoundThroughWrapping) {
  auto e = base::Error::typed(CertDetails{"AA:BB"}, "certificate not trusted");
  auto w = base::wrap(e, "connect to vc1");
  const CertDetails* d = base::as<CertDetails>(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fingerprint, "AA:BB");
  // A type that was not attached gives null, so callers can probe for one.
  EXPECT_EQ(base::as<int>(w), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto ok = parse(2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  auto bad = parse(-1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::is(bad.error(), ErrTooLarge));
}

TEST(Error, IdentityWithOwnText) {
  // Identity and text are separate: this error counts as ErrOther but doesn't show its text
  // "other".
  auto e = base::Error::withIdentity(ErrOther, "a different sentence");
  EXPECT_TRUE(base::is(base::wrap(e, "x"), ErrOther));
  EXPECT_EQ(e.message(), "a different sentence");
}

}  // namespace

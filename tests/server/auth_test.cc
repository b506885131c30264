/*
 * Checks how the one-time boot code is exchanged for the access token, and which answers wrong,
 * repeated and late codes get. Auth is given its start time and redeem the current time, so expiry
 * is tested without waiting. Two callbacks report what happened: one receives the new token when
 * reuse of the code rotates it, the other runs when an unused code arrives too late. One test goes
 * through server::Server instead, to pin the accepted Authorization header, and the last one
 * redeems from several threads.
 */
#include "server/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"
#include "http/fake.h"
#include "server/server.h"

namespace {

using server::Auth;

// A fixed start time; the tests add durations to it, so the results do not depend on the clock.
base::Time t0() { return base::Time::fromUnix(1767225600); }

TEST(Token, Form) {
  std::string a = server::NewToken(), b = server::NewToken();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  // The cast matters: isalnum on a negative char is undefined behaviour.
  for (char c : a) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
}

// An empty first argument asks for a generated token. The boot code must differ from it, since the
// code travels in the link and the token must not be readable there.
TEST(Auth, GivenOrNewToken) {
  Auth given("tok", t0(), nullptr, nullptr);
  EXPECT_EQ(given.token(), "tok");
  Auth fresh("", t0(), nullptr, nullptr);
  EXPECT_EQ(fresh.token().size(), 43u);
  EXPECT_NE(fresh.boot(), fresh.token());
}

// The steps share one Auth and build on each other, so their order matters; the counts are running
// totals. Wrong codes do not use up the right one, the first reuse rotates the token, and further
// reuse does not rotate again. A code is good up to and including two minutes.
TEST(Auth, RedemptionStates) {
  int rotations = 0, lates = 0;
  std::string rotatedTo;
  // The callbacks capture the counters by reference, so these are declared before the Auth that
  // holds the callbacks.
  Auth a(
      "", t0(), [&](const std::string& t) { ++rotations, rotatedTo = t; }, [&] { ++lates; });
  // Copied now, because the reuse step replaces the token and the old value is needed to show that
  // it stops working.
  std::string first = a.token();
  std::string boot = a.boot();

  struct Step {
    std::string code;
    base::Duration at;
    const base::Sentinel* want;  // nullptr: the token
    int rotations, lates;
  };
  std::string wrongChar = boot;
  // Changes one character and keeps the length, so the refusal must come from comparing the
  // content. The choice between 'A' and 'B' guarantees a real change.
  wrongChar[10] = wrongChar[10] == 'A' ? 'B' : 'A';
  const Step steps[] = {
      {wrongChar, std::chrono::seconds(1), &server::ErrBootInvalid, 0, 0},
      {boot.substr(0, 42), std::chrono::seconds(1), &server::ErrBootInvalid, 0, 0},
      {boot + "x", std::chrono::seconds(1), &server::ErrBootInvalid, 0, 0},
      {"", std::chrono::seconds(1), &server::ErrBootInvalid, 0, 0},
      {boot, std::chrono::seconds(1), nullptr, 0, 0},
      {boot, std::chrono::seconds(2), &server::ErrBootUsed, 1, 0},
      {boot, std::chrono::seconds(3), &server::ErrBootUsed, 1, 0},
      {boot, std::chrono::minutes(2), &server::ErrBootUsed, 1, 0},  // the last instant still counts
      {boot, std::chrono::minutes(2) + std::chrono::nanoseconds(1), &server::ErrBootExpired, 1, 0},
  };
  for (const Step& s : steps) {
    auto got = a.redeem(s.code, t0().add(s.at));
    if (!s.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, first);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::is(got.error(), *s.want)) << got.error().message();
    }
    EXPECT_EQ(rotations, s.rotations);
    EXPECT_EQ(lates, s.lates);
  }
  EXPECT_NE(a.token(), first);
  EXPECT_EQ(a.token(), rotatedTo);
  // Reuse also shuts out whoever redeemed the code first, since nobody can tell which of the two
  // was the rightful user.
  EXPECT_FALSE(a.valid(first));
  EXPECT_TRUE(a.valid(rotatedTo));
}

// Three late tries with the same unused code give three "expired" answers but a single call of the
// callback.
TEST(Auth, LateLaunchCalledOnceForUnusedCode) {
  int lates = 0;
  Auth a("", t0(), nullptr, [&] { ++lates; });
  auto late = t0().add(std::chrono::minutes(3));
  for (int i = 0; i < 3; ++i) {
    auto got = a.redeem(a.boot(), late);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::is(got.error(), server::ErrBootExpired));
  }
  EXPECT_EQ(lates, 1);
  // A wrong code after expiry is "not valid", not "expired".
  EXPECT_TRUE(base::is(a.redeem("x", late).error(), server::ErrBootInvalid));
}

// The same code after its time is "expired" and not "used", so expiry is judged first. Having been
// redeemed, it does not trigger the late callback.
TEST(Auth, NoLateLaunchAfterRedemption) {
  int lates = 0;
  Auth a("", t0(), nullptr, [&] { ++lates; });
  ASSERT_TRUE(a.redeem(a.boot(), t0()));
  EXPECT_TRUE(base::is(a.redeem(a.boot(), t0().add(std::chrono::minutes(5))).error(), server::ErrBootExpired));
  EXPECT_EQ(lates, 0);
}

TEST(Auth, MessagesAreTheProducts) {
  // Wrong and expired codes point back to the printed link, whereas reuse announces a new one, in
  // line with the rotation tested above.
  EXPECT_EQ(base::Error(server::ErrBootInvalid).message(),
            "this link is not valid: open Glimmerfold with the link printed in its terminal window");
  EXPECT_EQ(base::Error(server::ErrBootExpired).message(),
            "this link has expired: open Glimmerfold with the link printed in its terminal window");
  EXPECT_EQ(base::Error(server::ErrBootUsed).message(),
            "this link was already used, possibly by someone else; access has been reset: use the new link "
            "printed in Glimmerfold's terminal window");
}

TEST(Auth, ValidTokenHeaderForms) {
  server::Server::Config cfg;
  cfg.token = "secret-token";
  auto s = server::Server::New(std::move(cfg));
  // The match is exact: scheme in this case, one space, nothing after the token.
  const std::pair<const char*, bool> cases[] = {
      {"Bearer secret-token", true},   {"bearer secret-token", false},
      {"secret-token", false},         {"Bearer  secret-token", false},
      {"Bearer secret-token ", false}, {"Bearer secret-tokex", false},
      {"Basic secret-token", false},   {"", false},
  };
  for (auto [header, want] : cases) {
    auto r = httptest::request("GET", "/api/state");
    // The empty entry stands for a request without the header, not for one with an empty value.
    if (*header) r.header.set("Authorization", header);
    EXPECT_EQ(s->validToken(r), want) << header;
  }
}

// Many threads redeem at once: exactly one gets the token, the token is
// rotated exactly once.
TEST(Auth, ConcurrentRedemption) {
  // Of eight tries one wins and the other seven count as reuse; the first of those rotates the
  // token and the rest must not. The counters are atomic because the threads update them together.
  std::atomic<int> rotations{0}, winners{0};
  Auth a(
      "", t0(), [&](const std::string&) { ++rotations; }, nullptr);
  std::string boot = a.boot();
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (a.redeem(boot, t0())) ++winners;
      (void)a.valid("x");
    });
  // The threads use a and the counters by reference, so they must end before the results are read
  // and the locals go away.
  for (auto& t : ts) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(rotations.load(), 1);
}

}  // namespace

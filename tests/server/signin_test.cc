/*
 * Drives Logins through sign-in, lookup and logout against a fake account directory, a clock moved
 * by hand and a handler that keeps log records. An attempt counts as a failure before authenticate
 * runs: under its address, under account plus address and, for known accounts, under the account.
 * Success or a timeout takes those counts back. Five failures block an address or pair and fifty
 * an account, for 15 minutes. The FailureLimiter tests check the same counting directly with
 * explicit times; others cover session limits, logging and concurrent use.
 */
#include "server/signin.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace {

using server::Logins;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A fixed starting instant, so that tests can state the end of a block or window exactly as an
// offset from it.
base::Time t0() { return base::Time::fromUnix(1767225600); }

// Keeps a copy of every record at every level, so the log test can compare the whole sequence. The
// mutex is needed because sign-ins on several threads may log at once.
class Capture : public base::Handler {
 public:
  bool enabled(int) const override { return true; }
  void handle(const base::Record& r) override {
    std::lock_guard lk(mu);
    records.push_back(r);
  }
  std::mutex mu;
  std::vector<base::Record> records;
};

std::string attr(const base::Record& r, std::string_view key) {
  for (const base::Attr& a : r.attrs)
    if (a.key == key) return a.value.text();
  // Told apart from an attribute that is present but empty.
  return "<none>";
}

// 200 for a sign-in, else the refusal's status.
int status(const base::Result<Logins::SignedIn>& r) {
  if (r) return 200;
  const auto* why = base::as<server::LoginRefused>(r.error());
  // An error of another type gives -1, which no test expects, so it shows up as a mismatch instead
  // of passing for a refusal.
  return why ? why->status : -1;
}

// Gives -1 for a successful sign-in as well as for an error that is not a LoginRefused.
int64_t retryAfter(const base::Result<Logins::SignedIn>& r) {
  const auto* why = r ? nullptr : base::as<server::LoginRefused>(r.error());
  return why ? why->retryAfter : -1;
}

std::string message(const base::Result<Logins::SignedIn>& r) { return r ? "" : r.error().message(); }

constexpr std::string_view kA = "192.0.2.7:50000";
constexpr std::string_view kB = "198.51.100.9:40000";

// Holds the fake directory that Logins calls back into. The callbacks capture this, so a test
// changes passwords, stamps, hook or now and the existing Logins sees it on its next call. Only
// stamps has a lock; the other plain members must not be changed while threads are signing in.
class SignIn : public ::testing::Test {
 protected:
  using Hook = std::function<base::Status(const base::Context&, std::string_view, std::string_view)>;

  edition::NetworkConfig config() {
    edition::NetworkConfig cfg;
    cfg.authenticate = [this](const base::Context& ctx, std::string_view user, std::string_view pw) -> base::Status {
      // Counted before anything is decided, so tests can prove that a refused attempt did not get
      // this far.
      ++calls;
      // A hook replaces the password table completely; clearing it brings the table back.
      if (hook) return hook(ctx, user, pw);
      auto it = passwords.find(user);
      if (it == passwords.end() || it->second != pw) return base::fail("refused");
      return {};
    };
    // The second value says whether the account exists, which is why erasing a password also ends
    // that account's sessions. The stamp is "v1" until setStamp changes it.
    cfg.stamp = [this](std::string_view user) -> std::pair<std::string, bool> {
      std::lock_guard lk(stampMu);
      if (!passwords.contains(user)) return {"", false};
      auto it = stamps.find(user);
      return {it == stamps.end() ? "v1" : it->second, true};
    };
    return cfg;
  }
  // The clock lambda reads now on each call, so advance also moves time for a Logins that already
  // exists.
  std::unique_ptr<Logins> make(edition::NetworkConfig cfg, server::SessionTable::Gone gone = {}) {
    return std::make_unique<Logins>(
        std::move(cfg), [this] { return now; }, base::Logger(logs), std::move(gone));
  }

  base::Result<Logins::SignedIn> login(std::string_view user, std::string_view pw, std::string_view peer = kA) {
    return logins->login(base::Context(), user, pw, peer);
  }
  // Signs in with the account's own password, so the account must be in passwords: at() throws
  // otherwise. A refusal is reported and gives an empty token.
  std::string token(std::string_view user, std::string_view peer = kA) {
    auto r = login(user, passwords.at(std::string(user)), peer);
    EXPECT_TRUE(r) << message(r);
    return r ? r->token : "";
  }
  // A missing record reads as 0, so this cannot tell a deleted record from one that was never
  // made.
  int count(const std::string& key) {
    auto f = logins->failures().record(key);
    return f ? f->n : 0;
  }
  void advance(base::Duration d) { now = now.add(d); }
  void setStamp(const std::string& user, std::string s) {
    std::lock_guard lk(stampMu);
    stamps[user] = std::move(s);
  }

  base::Time now = t0();
  std::map<std::string, std::string, std::less<>> passwords{{"alice", "right"}, {"bob", "bobs"}, {"carol", "c"}};
  std::mutex stampMu;
  std::map<std::string, std::string, std::less<>> stamps;
  std::atomic<int> calls{0};
  Hook hook;
  std::shared_ptr<Capture> logs = std::make_shared<Capture>();
  // Must stay the last member. Its initialiser uses logs, which has to be constructed first, and
  // being destroyed first it goes while the members its callbacks use still exist.
  std::unique_ptr<Logins> logins = make(config());
};

// An IPv6 address is reduced to its first four groups, because one machine can use many addresses
// within a /64 and would otherwise get a new limit with each. The result is lower-cased and
// written in one form, so 2001:DB8:1:2:0:0:0:FFFF and 2001:db8:1:2::1 share a key. In
// 2001:0:0:1:ffff:: the zeroed second half is the longest run and takes the "::", so the 0:0 stays
// written out. Text that does not parse, such as an address with two "::", is kept unchanged.
TEST(AddressKey, IPv6ByItsNetworkEverythingElseAsGiven) {
  const struct {
    std::string_view address, want;
  } cases[] = {
      {"192.0.2.7", "ip:192.0.2.7"},
      {"::ffff:192.0.2.7", "ip:::ffff:192.0.2.7"},  // IPv4 in IPv6 form stays as given
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "ip:2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "ip:2001:db8:1:2::/64"},
      {"2001:DB8:1:2:0:0:0:FFFF", "ip:2001:db8:1:2::/64"},
      {"2001:db8::1", "ip:2001:db8::/64"},
      {"2001:db8:0:1::5", "ip:2001:db8:0:1::/64"},  // one zero group is not shortened
      {"2001:0:0:1:ffff::", "ip:2001:0:0:1::/64"},  // the longest run of zeros is
      {"::1", "ip:::/64"},
      // Each link has its own fe80::/64: the zone stays.
      {"fe80::1%eth0", "ip:fe80::/64%eth0"},
      {"fe80::11%eth0", "ip:fe80::/64%eth0"},
      {"fe80::2%eth1", "ip:fe80::/64%eth1"},
      {"2001:db8::1%eth0", "ip:2001:db8::/64"},  // a global address names no link
      {"unknown", "ip:unknown"},
      {"2001:db8::1::2", "ip:2001:db8::1::2"},
      {"", "ip:"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::addressKey(c.address), c.want) << c.address;
}

TEST(AddressKey, HostOfPeerAndBearer) {
  const struct {
    std::string_view peer, want;
  } cases[] = {
      {"192.0.2.7:5555", "192.0.2.7"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[::ffff:192.0.2.7]:1", "::ffff:192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"[fe80::1%eth0]:443", "fe80::1%eth0"},
      {"2001:db8::1", "2001:db8::1"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"unknown", "unknown"},
  };
  // The port and brackets are removed only when both a host and a port are recognised. A bare IPv6
  // address is not cut at its last colon, and brackets without a port stay.
  for (const auto& c : cases) EXPECT_EQ(server::remoteHost(c.peer), c.want) << c.peer;
  // The prefix is matched with its exact case; a value without it comes back whole.
  EXPECT_EQ(server::bearer("Bearer abc"), "abc");
  EXPECT_EQ(server::bearer("abc"), "abc");
  EXPECT_EQ(server::bearer("bearer abc"), "bearer abc");
}

// The hook records the name it is given, which shows that authenticate, the result and the session
// all get the same normalised name.
TEST_F(SignIn, NameIsTrimmedAndLowerCasedAndTheAttemptsCountRefunded) {
  std::string seen;
  hook = [&](const base::Context&, std::string_view user, std::string_view pw) -> base::Status {
    seen = user;
    return pw == "right" ? base::Status{} : base::fail("refused");
  };
  auto r = login("  Alice\t", "right");
  ASSERT_TRUE(r) << message(r);
  EXPECT_EQ(seen, "alice");
  EXPECT_EQ(r->user, "alice");
  ASSERT_EQ(r->token.size(), 43u);
  // The cast matters: isalnum is undefined for a negative char.
  for (char c : r->token) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  EXPECT_EQ(logins->user(r->token), "alice");
  // The attempt was counted before the check and taken back under all its keys, so nothing is left
  // in the table.
  EXPECT_EQ(logins->failures().size(), 0u);
}

TEST_F(SignIn, MalformedInputIsRefusedBeforeAnyWork) {
  const std::string longName(65, 'a'), name64(64, 'a'), pw1024(1024, 'p');
  // The 64-letter name is a known account on purpose: its failure then gets an account record too,
  // which the count at the end relies on.
  passwords[name64] = "other";
  // The limits are 64 characters for the name, measured after trimming, and 1024 for the password;
  // each is tested at the limit and one past it. The control-character name is split into two
  // literals because \x01 would otherwise take the c and e after it as further hex digits.
  const struct {
    std::string user, pw;
    int want;  // 401: passed the checks and reached authenticate
  } cases[] = {
      {"", "right", 400},
      {"   ", "right", 400},
      {"al ice", "right", 400},
      {longName, "right", 400},
      {std::string("ali\x01"
                   "ce"),
       "right", 400},
      {"alic\xc3\xa9", "right", 400},
      {"alice", "", 400},
      {"alice", std::string(1025, 'p'), 400},
      {" " + name64 + " ", pw1024, 401},
      {"alice", "x", 401},
  };
  for (const auto& c : cases) {
    int before = calls;
    // The row number becomes the last part of the address, so no row's failure counts towards the
    // limit of another.
    auto r = login(c.user, c.pw, "203.0.113." + std::to_string(&c - cases) + ":1");
    EXPECT_EQ(status(r), c.want) << c.user.size() << " " << c.pw.size();
    if (c.want == 400) {
      EXPECT_EQ(message(r), "enter your username and password");
      EXPECT_EQ(calls, before) << "authenticate ran for malformed input";
    }
  }
  // Each of the two leaves three records: address, account with address, and account.
  EXPECT_EQ(logins->failures().size(), 2u * 3u) << "only the two well-formed attempts count";
}

TEST_F(SignIn, FiveFailuresFromOneAddressBlockItForEveryAccount) {
  // The names differ, so no account or pair gets near its limit and the block can only come from
  // the address. The fifth failure still answers 401; the limit applies from the next attempt.
  for (std::string user : {"alice", "bob", "carol", "nobody", "alice"}) EXPECT_EQ(status(login(user, "wrong")), 401);
  EXPECT_EQ(calls, 5);

  advance(seconds(30));
  auto r = login("bob", "bobs");
  EXPECT_EQ(status(r), 429);
  EXPECT_EQ(message(r), "Too many failed sign-ins. Try again in 15 minutes.");
  // The block runs 15 minutes from the fifth failure, and 30 seconds have passed. The 870 seconds
  // left plus one give 871, while the message rounds 14.5 minutes up to 15.
  EXPECT_EQ(retryAfter(r), 14 * 60 + 30 + 1);
  EXPECT_EQ(calls, 5) << "a blocked attempt must not reach authenticate";
  EXPECT_EQ(count(server::addressKey("192.0.2.7")), 5) << "a blocked attempt is not counted";

  EXPECT_EQ(status(login("bob", "bobs", kB)), 200) << "other addresses are not blocked";

  // One nanosecond before the end there are no whole seconds left, and the added one keeps the
  // answer from being 0.
  now = t0().add(minutes(15) - nanoseconds(1));
  r = login("alice", "right");
  EXPECT_EQ(message(r), "Too many failed sign-ins. Try again in 1 minute.");
  EXPECT_EQ(retryAfter(r), 1);

  now = t0().add(minutes(15) + nanoseconds(1));
  EXPECT_EQ(status(login("alice", "right")), 200);
}

TEST_F(SignIn, FiftyFailuresFromManyAddressesBlockTheAccount) {
  // The first five come from one address, which is blocked on the fifth.
  for (int i = 0; i < 50; ++i) {
    advance(seconds(1));
    // Attempts 5 to 49 come from an address each, so none of those addresses blocks itself and the
    // account alone collects all fifty.
    EXPECT_EQ(status(login("alice", "wrong", "198.51.100." + std::to_string(i < 5 ? 0 : i) + ":1")), 401) << i;
  }
  // It is now t0 + 51 s. The address block began at 5 s and the account block at 50 s, so the
  // later end is 899 seconds away, and the added second makes 900.
  advance(seconds(1));
  // Blocked on all three keys: the answer names the block that ends last.
  EXPECT_EQ(retryAfter(login("alice", "right", "198.51.100.0:1")), 15 * 60 - 1 + 1);
  // A fresh address, so only the account block can refuse this. The capital letter must not get
  // round it.
  EXPECT_EQ(status(login("Alice", "right", "203.0.113.1:1")), 429);
  EXPECT_EQ(status(login("bob", "bobs", "203.0.113.1:1")), 200);
  // The block runs from the fiftieth failure, not from the first.
  now = t0().add(seconds(50)).add(minutes(15) - nanoseconds(1));
  EXPECT_EQ(status(login("alice", "right", "203.0.113.2:1")), 429);
  // The block covers the time up to its end but not the end itself: exactly 15 minutes after the
  // fiftieth failure the sign-in works.
  advance(nanoseconds(1));
  EXPECT_EQ(status(login("alice", "right", "203.0.113.2:1")), 200);
}

// The keys keep windows of their own: once the address's window has
// restarted, the account on that address can be blocked while the address
// itself is not.
// The flood that switched the limits off: thousands of addresses fill the
// table of failures with blocks; afterwards one address guesses on and on.
// Neither a block nor a fresh count is pushed out: the guesser is refused
// after five failures, and only the owner's own address still gets in.
TEST_F(SignIn, AFloodOfFailuresLeavesTheLimitsInPlace) {
  // Makes kB an address alice is known to use, which the check near the end depends on. The
  // success leaves no failure records behind.
  EXPECT_EQ(status(login("alice", "right", kB)), 200);                  // alice's own machine
  // mallory is not a known account, so no account record is made and each address adds exactly
  // two. Half the table size in addresses therefore fills it completely.
  const int flooders = static_cast<int>(server::kFailureKeysKept) / 2;  // an address and a pair each
  for (int i = 0; i < flooders; ++i) {
    const std::string peer = "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":1";
    // Five failures bring both records of this address to their limit, so every record in the
    // table is a block that still counts.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(status(login("mallory", "guess", peer)), 401) << i;
  }
  ASSERT_EQ(logins->failures().size(), server::kFailureKeysKept);

  advance(seconds(1));
  const int before = calls;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    // Every other guess names another account, as a guesser spraying names does.
    int st =
        status(login(i % 2 ? "alice" : "name" + std::to_string(i), "guess-" + std::to_string(i), "203.0.113.50:1"));
    // The guesser's address finds no room for a record, so its failures go to the shared one. That
    // reaches five with guess 4, and guesses 5 to 299 are refused, 295 in all.
    ASSERT_EQ(st, i < 5 ? 401 : 429) << "guess " << i;
    refused += st == 429;
  }
  EXPECT_EQ(refused, 295);
  EXPECT_EQ(calls - before, 5) << "only five guesses reached authenticate";
  // The right password does not help here: this address falls under the blocked shared record, and
  // alice has not signed in from it.
  EXPECT_EQ(status(login("alice", "right", "203.0.113.50:1")), 429);
  // The table stays bounded: besides it only the shared record and alice's.
  EXPECT_EQ(logins->failures().size(), server::kFailureKeysKept + 2);
  // Of the five guesses that were counted, numbers 1 and 3 named alice.
  EXPECT_EQ(count("user:alice"), 2);
  EXPECT_EQ(count(server::addressKey("10.9.0.0")), 5) << "the flood's own blocks stay";

  // kB has no record in the full table either, but alice's earlier sign-in from it spares her the
  // blocked shared record.
  EXPECT_EQ(status(login("alice", "right", kB)), 200) << "the owner's own address is not refused";

  // Once the flood's blocks are over, everyone gets in again.
  advance(minutes(16));
  EXPECT_EQ(status(login("bob", "bobs", "203.0.113.51:1")), 200);
}

// Fifty failures block an account, but not from the addresses its owner
// signed in from in the last 30 days; there the account on that address
// keeps its own limit of five. An account that does not exist is never
// blocked as an account.
TEST_F(SignIn, AnAccountBlockSparesItsOwnersAddress) {
  // Spreads the failures over ten addresses, five each, so that no address is refused before the
  // account reaches fifty. Each call needs its own net, or blocks from an earlier call would
  // answer 429.
  auto fifty = [&](const std::string& user, int net) {
    for (int i = 0; i < 50; ++i) {
      advance(seconds(1));
      const std::string peer = "198.51." + std::to_string(net) + "." + std::to_string(i / 5) + ":1";
      EXPECT_EQ(status(login(user, "wrong", peer)), 401) << user << " " << i;
    }
  };
  EXPECT_EQ(status(login("alice", "right", kA)), 200);
  fifty("alice", 100);
  EXPECT_EQ(status(login("alice", "right", "203.0.113.9:1")), 429);
  // The account is blocked, as the line above shows, yet the address of the earlier sign-in still
  // gets through.
  EXPECT_EQ(status(login("alice", "right", kA)), 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status(login("alice", "wrong", kA)), 401) << i;
  EXPECT_EQ(status(login("alice", "right", kA)), 429) << "five failures there block the owner's address too";

  fifty("nobody", 101);
  // After fifty failures an existing account would answer 429 here. The 401 shows that the attempt
  // still reached authenticate.
  EXPECT_EQ(status(login("nobody", "x", "203.0.113.10:1")), 401);
  EXPECT_FALSE(logins->failures().record("user:nobody"));

  // Thirty days after its last sign-in an address is the owner's no more.
  advance(server::kTrustedFor + seconds(1));
  fifty("alice", 102);
  EXPECT_EQ(status(login("alice", "right", kA)), 429);
}

TEST_F(SignIn, TheEndOfAUsersLastSessionIsTold) {
  std::vector<std::string> gone;
  // Replaces the fixture's Logins with one that reports to gone. The callback gets the user name,
  // not the token.
  logins = make(config(), [&](const std::string& user) { gone.push_back(user); });
  std::string a1 = token("alice"), a2 = token("alice"), b = token("bob"), c = token("carol");
  logins->logout(a1, kA);
  EXPECT_TRUE(gone.empty()) << "alice has a session still";
  logins->logout(a2, kA);
  EXPECT_EQ(gone, std::vector<std::string>{"alice"});

  // The session ends only when it is next looked up; that lookup deletes it and reports the user.
  setStamp("carol", "v2");
  EXPECT_FALSE(logins->user(c));
  EXPECT_EQ(gone, (std::vector<std::string>{"alice", "carol"}));

  // An expiry is told once it is noticed: by a listing, or by any lookup a
  // minute after the last look over the table.
  advance(minutes(59));
  std::string b2 = token("bob");
  advance(minutes(2));
  EXPECT_TRUE(logins->signedIn("bob"));
  EXPECT_EQ(logins->user(b2), "bob");
  EXPECT_EQ(gone.size(), 2u) << "bob's second session lives on";
  // The lookup of b2 above restarted its idle time, so a full hour and a second have to pass from
  // there.
  advance(hours(1) + seconds(1));
  EXPECT_FALSE(logins->signedIn("bob"));
  EXPECT_FALSE(logins->user("no-such-token"));
  // bob appears once, although two of his sessions expired.
  EXPECT_EQ(gone, (std::vector<std::string>{"alice", "carol", "bob"}));
  (void)b;
}

// Starts with bob's failure at minute 0, which opens the address's window. The pair of alice and
// this address opens its own at minute 14.
TEST_F(SignIn, WindowsRestartPerKey) {
  const std::string a = server::addressKey("192.0.2.7");
  EXPECT_EQ(status(login("bob", "wrong")), 401);
  advance(minutes(14));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status(login("alice", "wrong")), 401);
  EXPECT_EQ(count(a), 4);
  // At minute 16 the address starts again from zero and reaches 2, while the pair's window, open
  // since minute 14, goes on from 3 to 5.
  advance(minutes(2));  // the address's window (from the first failure) is over
  for (int i = 0; i < 2; ++i) EXPECT_EQ(status(login("alice", "wrong")), 401);
  EXPECT_EQ(count(a), 2);
  EXPECT_EQ(count("user:alice|" + a), 5);

  // The pair is at its limit although the address stands at 2, so alice is refused here but not
  // from kB, and bob is not refused here.
  EXPECT_EQ(status(login("alice", "right")), 429);
  EXPECT_EQ(status(login("alice", "right", kB)), 200);
  EXPECT_EQ(status(login("bob", "bobs")), 200);
  EXPECT_EQ(count(a), 2) << "bob's sign-in took back its own count";
}

TEST_F(SignIn, ACorrectSignInTakesBackOnlyItsOwnCount) {
  const std::string a = server::addressKey("192.0.2.7");
  const std::string keys[] = {a, "user:alice|" + a, "user:alice"};
  // Four failures leave room for one more attempt, which the correct sign-in below takes up while
  // it is being checked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status(login("alice", "wrong")), 401);

  // While the correct attempt is being checked its failure is counted, so
  // the address is blocked for anyone trying at the same time.
  int during = 0;
  hook = [&](const base::Context&, std::string_view, std::string_view pw) -> base::Status {
    if (pw != "right") return base::fail("refused");
    during = count(a);
    // Signs in from inside authenticate. This would hang if Logins held a plain lock during the
    // check that a second login needs as well.
    EXPECT_EQ(status(login("bob", "bobs")), 429);
    return {};
  };
  EXPECT_EQ(status(login("alice", "right")), 200);
  EXPECT_EQ(during, 5);
  // Back to 4, not 0: a success forgives only its own attempt, so knowing one password does not
  // wipe out earlier guesses.
  for (const std::string& k : keys) EXPECT_EQ(count(k), 4) << k;

  hook = nullptr;
  EXPECT_EQ(status(login("bob", "bobs")), 200) << "the refund ended the block";
  EXPECT_EQ(status(login("alice", "wrong")), 401);
  EXPECT_EQ(status(login("alice", "right")), 429);
}

TEST_F(SignIn, TimeOutsAndCancellationsAreTakenBack) {
  const std::string a = server::addressKey("192.0.2.7");
  // Timeouts and cancellations say nothing about the password, so they must not count as failures.
  // The last row shows that the returned error decides, not the state of the context: a plain
  // refusal counts even though the request was cancelled.
  const struct {
    const char* name;
    bool cancelFirst;
    std::function<base::Status(const base::Context&)> outcome;
    int want;
  } cases[] = {
      {"deadline", false, [](const base::Context&) { return base::Status(base::fail(base::ErrDeadlineExceeded)); },
       503},
      {"wrapped deadline", false,
       [](const base::Context&) {
         return base::Status(base::fail(base::wrap(base::ErrDeadlineExceeded, "directory")));
       },
       503},
      {"request cancelled", true,
       [](const base::Context& ctx) {
         // Returns only if the cancellation of the caller's context reaches the context handed to
         // authenticate.
         ctx.wait();
         return base::Status(base::fail(*ctx.err()));
       },
       503},
      {"other error after cancel", true, [](const base::Context&) { return base::Status(base::fail("refused")); }, 401},
  };
  for (const auto& c : cases) {
    // A new Logins for each row, so the one failure below is the only one on record.
    logins = make(config());
    EXPECT_EQ(status(login("alice", "wrong")), 401);
    std::optional<base::SteadyClock::time_point> deadline;
    hook = [&](const base::Context& ctx, std::string_view, std::string_view) {
      deadline = ctx.deadline();
      return c.outcome(ctx);
    };
    auto [ctx, cancel] = base::withCancel(base::Context());
    if (c.cancelFirst) cancel();
    auto before = base::SteadyClock::now();
    auto r = logins->login(ctx, "alice", "right", kA);
    // The hook holds references to locals of this round and must be gone before they are.
    hook = nullptr;
    EXPECT_EQ(status(r), c.want) << c.name;
    ASSERT_TRUE(deadline) << c.name;
    // The caller's context has no deadline, so the one seen here was set by login. The extra
    // second allows for time passing between reading the clock and the call.
    EXPECT_LE(*deadline, before + server::kAuthenticateLimit + seconds(1)) << c.name;
    if (c.want == 503) {
      EXPECT_EQ(message(r), "The server is busy signing people in. Try again in a moment.");
    }
    // 1 is the wrong password at the start of the round; the refused row adds its own.
    EXPECT_EQ(count(a), c.want == 503 ? 1 : 2) << c.name;
  }
}

TEST(FailureLimiter, StepByStep) {
  using Attempt = server::FailureLimiter::Attempt;
  // The fields are the address key, the account and whether that account exists.
  const Attempt a{"ip:192.0.2.7", "alice", true};
  const std::string pair = "user:alice|ip:192.0.2.7";
  server::FailureLimiter f;
  auto n = [&](std::string_view key) {
    auto r = f.record(key);
    return r ? r->n : 0;
  };
  // These fall at minutes 1 to 4, so the window of all three records opens at minute 1.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(f.count(a, t0().add(minutes(i))).blockedUntil);
  auto fifth = f.count(a, t0().add(minutes(10)));
  EXPECT_FALSE(fifth.blockedUntil) << "the fifth is counted, and blocks the next";
  // The fifth failure was at minute 10, so the block ends at minute 25, and asking again at minute
  // 11 does not extend it.
  auto blocked = f.count(a, t0().add(minutes(11)));
  EXPECT_EQ(blocked.blockedUntil, t0().add(minutes(25)));
  EXPECT_TRUE(blocked.marks.empty()) << "a blocked attempt counts nothing";
  EXPECT_EQ(n(a.address), 5);
  EXPECT_EQ(n(pair), 5);
  EXPECT_EQ(n("user:alice"), 5);

  // Takes the counts from 5 to 4. The next attempt, at minute 12, is again a fifth failure and
  // starts a block of its own, to minute 27.
  f.refund(a, fifth);
  EXPECT_FALSE(f.count(a, t0().add(minutes(12))).blockedUntil) << "below the limit ends the block";
  EXPECT_EQ(f.count(a, t0().add(minutes(12))).blockedUntil, t0().add(minutes(27)));

  // A refund for a window that has been replaced leaves the new one alone.
  auto fresh = f.count(a, t0().add(minutes(28)));
  EXPECT_EQ(n(a.address), 1);
  f.refund(a, fifth);
  EXPECT_EQ(n(a.address), 1);
  f.refund(a, fresh);
  EXPECT_FALSE(f.record(a.address)) << "a count of zero deletes the record";
  EXPECT_EQ(f.size(), 0u);

  // An account that does not exist has no record of its own.
  const Attempt nobody{"ip:192.0.2.8", "nobody", false};
  // Sixty attempts are more than the account limit, but after five the pair and address block the
  // rest, so the pair stays at 5.
  for (int i = 0; i < 60; ++i) (void)f.count(nobody, t0().add(hours(1)).add(seconds(i)));
  EXPECT_FALSE(f.record("user:nobody"));
  EXPECT_EQ(n("user:nobody|ip:192.0.2.8"), 5);
}

// The table of addresses is full: records that no longer count (window over,
// no block) make room; while every record counts, none is ever dropped, and
// new addresses all count against one shared record, which soon blocks.
TEST(FailureLimiter, AFullTableDropsOnlyWhatNoLongerCounts) {
  using Attempt = server::FailureLimiter::Attempt;
  // Turns a number into an address of its own, and the false marks the account as unknown, so each
  // attempt makes two records.
  auto from = [](int i, std::string account = "mallory") {
    return Attempt{
        "ip:10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
        std::move(account), false};
  };
  const int addresses = static_cast<int>(server::kFailureKeysKept) / 2;  // two records each
  server::FailureLimiter f;
  for (int i = 0; i < addresses; ++i) (void)f.count(from(i), t0());
  ASSERT_EQ(f.size(), server::kFailureKeysKept);

  // Fresh, unblocked records are not pushed out by newcomers.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.count(from(addresses + i), t0().add(minutes(1))).blockedUntil) << i;
  // The sixth newcomer has made no attempt before, yet it is blocked: the five before it used up
  // the shared record at minute 1, so the block runs to minute 16.
  EXPECT_EQ(f.count(from(addresses + 5), t0().add(minutes(1))).blockedUntil, t0().add(minutes(16)));
  EXPECT_EQ(f.record(server::kOverflowKey)->n, 5);
  EXPECT_TRUE(f.record(from(0).address)) << "no record that counts was dropped";
  EXPECT_FALSE(f.record(from(addresses).address)) << "no fresh record for a newcomer";
  // A known address needs no room and counts as ever.
  EXPECT_FALSE(f.count(from(7), t0().add(minutes(2))).blockedUntil);
  EXPECT_EQ(f.record(from(7).address)->n, 2);

  // Once their windows are over the old records make room again.
  auto later = t0().add(minutes(16) + seconds(1));
  // The newcomer gets a record of its own again, and the expired ones, such as that of address 0,
  // are dropped to make room for it.
  EXPECT_FALSE(f.count(from(addresses + 6), later).blockedUntil);
  EXPECT_EQ(f.record(from(addresses + 6).address)->n, 1);
  EXPECT_FALSE(f.record(from(0).address));
}

TEST_F(SignIn, SessionLifeAndIdleLimits) {
  // A zero or negative setting means the default, an hour idle and 12 hours in all; 24 gaps of 30
  // minutes make exactly 12 hours. Both limits are inclusive, so one nanosecond more ends the
  // session. In the rows about life no gap passes the idle limit, so only the total can end it.
  const struct {
    const char* name;
    base::Duration ttl, idle;
    std::vector<base::Duration> gaps;  // between sign-in and each request
    bool valid;                        // at the last request
  } cases[] = {
      {"idle exactly the limit", {}, {}, {hours(1)}, true},
      {"idle past the limit", {}, {}, {hours(1) + nanoseconds(1)}, false},
      {"negative means default", -seconds(1), -seconds(1), {hours(1)}, true},
      {"requests keep it alive", {}, {}, {minutes(50), minutes(50), minutes(50)}, true},
      {"life exactly the limit", {}, {}, std::vector<base::Duration>(24, minutes(30)), true},
      {"life past the limit",
       {},
       {},
       [] {
         std::vector<base::Duration> g(24, minutes(30));
         g.push_back(nanoseconds(1));
         return g;
       }(),
       false},
      {"configured idle", hours(2), minutes(10), {minutes(10), minutes(10) + nanoseconds(1)}, false},
      {"configured life", hours(2), minutes(10), std::vector<base::Duration>(12, minutes(10)), true},
      {"configured life past", hours(2), minutes(10), std::vector<base::Duration>(13, minutes(10)), false},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.sessionTTL = c.ttl;
    cfg.idleTTL = c.idle;
    logins = make(cfg);
    now = t0();
    std::string tok = token("alice");
    // The requests before the last must all succeed, and each restarts the idle time. The outcome
    // is judged after the final gap.
    for (size_t i = 0; i + 1 < c.gaps.size(); ++i) {
      advance(c.gaps[i]);
      EXPECT_EQ(logins->user(tok), "alice") << c.name << " request " << i;
    }
    advance(c.gaps.back());
    EXPECT_EQ(logins->user(tok).has_value(), c.valid) << c.name;
    EXPECT_EQ(logins->sessions().size(), c.valid ? 1u : 0u) << c.name << ": an expired session is deleted";
  }
}

TEST_F(SignIn, AChangedStampEndsEverySessionOfTheAccount) {
  std::string a1 = token("alice"), a2 = token("alice"), b = token("bob");
  EXPECT_EQ(logins->user(a1), "alice");

  // Changes one character to a different one whatever it was, so the token has the right length
  // but belongs to no session.
  std::string wrong = a1;
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  for (const std::string& t : {wrong, a1.substr(0, 42), a1 + "x", std::string()}) EXPECT_FALSE(logins->user(t)) << t;

  setStamp("alice", "v2");
  EXPECT_FALSE(logins->user(a1));
  // Restores the stamp that a1 was issued under. A session that had merely been refused would work
  // again here.
  setStamp("alice", "v1");
  EXPECT_FALSE(logins->user(a1)) << "the session was deleted, not only refused";
  { EXPECT_EQ(logins->sessions().size(), 2u); }
  // a2 was not looked up under "v2", so it is still stored, and its stamp would match "v1" again.
  // A third value is needed to see it end.
  setStamp("alice", "v3");
  EXPECT_FALSE(logins->user(a2));
  EXPECT_EQ(logins->user(b), "bob");

  passwords.erase("bob");  // the account is gone: its stamp answers no
  EXPECT_FALSE(logins->user(b));
}

TEST_F(SignIn, TheTwentyFirstSessionEndsTheOldest) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 21; ++i) {
    advance(seconds(1));
    // A new address each time and a second between sign-ins, which gives the sessions a clear
    // order of age.
    tokens.push_back(token("alice", "192.0.2." + std::to_string(i) + ":1"));
    // The first session is the one used most recently, but still the oldest.
    EXPECT_EQ(logins->user(tokens[0]).has_value(), i < 20) << i;
  }
  for (int i = 1; i < 21; ++i) EXPECT_EQ(logins->user(tokens[i]), "alice") << i;
  std::string b = token("bob");
  EXPECT_EQ(logins->user(b), "bob") << "other accounts keep their sessions";
  // The 20 that alice may keep, plus the one of bob.
  EXPECT_EQ(logins->sessions().size(), 21u);
}

TEST_F(SignIn, AThousandSessionsInAll) {
  for (int u = 0; u < 50; ++u) passwords["user" + std::to_string(u)] = "pw";
  // Fills the table: 50 accounts with 20 sessions each, the most an account may hold, make 1000.
  // They all come from one address, which works because each success takes its count back.
  for (int u = 0; u < 50; ++u)
    for (int i = 0; i < 20; ++i) ASSERT_EQ(status(login("user" + std::to_string(u), "pw")), 200) << u << " " << i;

  auto r = login("alice", "right");
  // alice has no session of her own to give up, and nobody else's is ended for her.
  EXPECT_EQ(status(r), 503);
  EXPECT_EQ(message(r), "too many people are signed in; try again later");
  EXPECT_EQ(count(server::addressKey("192.0.2.7")), 0) << "the refused sign-in took back its count";
  EXPECT_EQ(status(login("user7", "pw")), 200) << "a full account replaces its own oldest";
  { EXPECT_EQ(logins->sessions().size(), server::kSessionsInAll); }
  // No session was used after sign-in and the clock stood still until now, so they all expire
  // together.
  advance(hours(1) + nanoseconds(1));
  EXPECT_EQ(status(login("alice", "right")), 200) << "expired sessions make room";
  EXPECT_EQ(logins->users(), std::vector<std::string>{"alice"});
}

TEST_F(SignIn, UsersAndLogout) {
  std::string a1 = token("alice"), a2 = token("alice"), b = token("bob");
  token("carol");
  // Sorted, with alice listed once for her two sessions.
  EXPECT_EQ(logins->users(), (std::vector<std::string>{"alice", "bob", "carol"}));

  EXPECT_EQ(logins->logout(a1, kA), "alice");
  EXPECT_FALSE(logins->user(a1));
  // A second logout with the same token finds nothing and is not an error.
  EXPECT_EQ(logins->logout(a1, kA), std::nullopt);
  EXPECT_EQ(logins->logout(b, kA), "bob");
  EXPECT_EQ(logins->users(), (std::vector<std::string>{"alice", "carol"}));

  advance(minutes(40));
  // This request restarts the idle time of a2, which then stands at 30 minutes when carol's has
  // reached 70.
  EXPECT_EQ(logins->user(a2), "alice");
  advance(minutes(30));  // carol has been idle for 70 minutes
  EXPECT_EQ(logins->users(), std::vector<std::string>{"alice"});
  EXPECT_EQ(logins->sessions().size(), 1u);
}

TEST_F(SignIn, TheLogNamesKnownAccountsAndNeverSecrets) {
  const std::string v6 = "[2001:db8::1]:443";
  EXPECT_EQ(status(login("alice", "wrong-secret", v6)), 401);
  // A name that matches no account could be a password typed into the wrong field, so it is logged
  // as "(unknown account)".
  EXPECT_EQ(status(login("hunter2-typed-here", "wrong-secret", v6)), 401);
  // With the two failures above this makes five, so the next attempt is refused even with the
  // right password.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status(login("alice", "wrong-secret", v6)), 401);
  EXPECT_EQ(status(login("alice", "right", v6)), 429);
  auto r = login("Alice", "right", kB);
  ASSERT_TRUE(r);
  logins->logout(r->token, kB);

  struct Want {
    int level;
    std::string msg, user, from;
  };
  // The address is logged in full, without port or brackets, not as the /64 key that the limits
  // use.
  const Want want[] = {
      {base::level::Warn, "sign-in failed", "alice", "2001:db8::1"},
      {base::level::Warn, "sign-in failed", "(unknown account)", "2001:db8::1"},
      {base::level::Warn, "sign-in failed", "alice", "2001:db8::1"},
      {base::level::Warn, "sign-in failed", "alice", "2001:db8::1"},
      {base::level::Warn, "sign-in failed", "alice", "2001:db8::1"},
      {base::level::Warn, "sign-in refused: too many failures", "alice", "2001:db8::1"},
      {base::level::Info, "signed in", "alice", "198.51.100.9"},
      {base::level::Info, "signed out", "alice", "198.51.100.9"},
  };
  std::lock_guard lk(logs->mu);
  ASSERT_EQ(logs->records.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const base::Record& got = logs->records[i];
    EXPECT_EQ(got.level, want[i].level) << i;
    EXPECT_EQ(got.message, want[i].msg) << i;
    EXPECT_EQ(attr(got, "user"), want[i].user) << i;
    EXPECT_EQ(attr(got, "from"), want[i].from) << i;
    // Looks for the secrets in every attribute, also ones this test does not know by name. The
    // messages need no search, as they are compared in full above.
    for (const base::Attr& a : got.attrs)
      for (const std::string& secret :
           {std::string("wrong-secret"), std::string("right"), std::string("hunter2"), r->token})
        EXPECT_EQ(a.value.text().find(secret), std::string::npos) << i << " " << a.key;
  }
}

TEST_F(SignIn, ConcurrentAttemptsAllCountAgainstTheLimit) {
  std::mutex mu;
  std::condition_variable cv;
  int checking = 0, refused = 0;
  bool release = false;
  // Holds every attempt inside authenticate until release is set, so the attempts that got through
  // are all unfinished at the same time. Waiting gives up mu, which lets the next one in.
  hook = [&](const base::Context&, std::string_view, std::string_view) -> base::Status {
    std::unique_lock lk(mu);
    ++checking;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    return base::fail("refused");
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      auto r = login(i % 2 ? "alice" : "bob", "wrong");
      std::lock_guard lk(mu);
      // Only refusals are counted here; the attempts held in the hook have been counted in
      // checking already.
      if (status(r) == 429) ++refused;
      cv.notify_all();
    });
  {
    std::unique_lock lk(mu);
    // Every thread is now either held in the hook or refused. If failures were counted only after
    // the check, all 20 would be in the hook.
    cv.wait(lk, [&] { return checking + refused == 20; });
    release = true;
    cv.notify_all();
  }
  // Destroying the jthreads joins them, so the counters can be read below without the lock.
  threads.clear();
  EXPECT_EQ(checking, 5);
  EXPECT_EQ(refused, 15);
  EXPECT_EQ(count(server::addressKey("192.0.2.7")), 5);
}

TEST_F(SignIn, ConcurrentSignInsLookupsAndLogouts) {
  const std::string names[] = {"alice", "bob", "carol", "dave"};
  // Added before the threads start, because they read passwords without a lock.
  passwords["dave"] = "d";
  std::vector<std::jthread> threads;
  for (const std::string& name : names)
    threads.emplace_back([&, name] {
      // 25 sessions kept, the last one made after the others were ended:
      // each account ends with 20.
      for (int i = 0; i < 49; ++i) {
        // All four threads go through the same addresses, but each uses an address once. At most
        // four unfinished attempts can count against it, which stays below the limit of five.
        auto r = login(name, passwords.at(name), "192.0.2." + std::to_string(i) + ":1");
        ASSERT_TRUE(r) << message(r);
        EXPECT_EQ(logins->user(r->token), name);
        EXPECT_FALSE(logins->users().empty());
        // Odd rounds end their own session. At the limit of 20, an odd round pushes out the oldest
        // and then logs out, leaving 19, and the next even round makes it 20 again. The loop must
        // therefore finish on an even round, 48.
        if (i % 2) {
          EXPECT_EQ(logins->logout(r->token, kA), name);
        }
      }
    });
  threads.clear();
  EXPECT_EQ(logins->users(), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
  EXPECT_EQ(logins->sessions().size(), 4u * server::kSessionsPerAccount);
  // Every attempt succeeded, so each count was taken back, even where several threads shared an
  // address.
  EXPECT_EQ(logins->failures().size(), 0u);
}

}  // namespace

// The accounts file and the server's view of it: what the user commands
// write (owner-only, no password, a new stamp at every change), what the
// server makes of it (the same answer and the same work for unknown,
// disabled and wrongly answered accounts; changes seen at the next call),
// and password checks held to a few at once.
#include "pro/team/accounts.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "store/testdir.h"

namespace team {
namespace {

using storetest::modeOf;
using storetest::readFile;
using storetest::TempDir;
using storetest::writeFile;

// The cheapest hash cost keeps the tests quick; checks is the number of password checks the book
// lets run at once.
AccountBook::Options cheap(int checks = 2) { return {kCheapest, checks}; }

std::string hashOf(std::string_view pw) { return hashPassword(pw, kCheapest).value(); }

// Adds an account through editAccounts, which reads the list, lets the callback change it and
// writes it back. A failure of addAccount comes out as the status of the whole edit.
base::Status add(const std::string& path, const std::string& name, std::string_view pw) {
  return editAccounts(path,
                      [&](std::vector<Account>& l) { return addAccount(l, name, hashOf(pw), base::Time::now()); });
}

std::string stampIn(const std::string& path, const std::string& name) {
  // The list is held in a local so that the loop does not depend on how long a temporary result
  // lives.
  const std::vector<Account> list = readAccounts(path).value();
  for (const Account& a : list)
    if (a.name == name) return a.stamp;
  // An empty stamp means that the name is not in the file. Tests that compare stamps must rule
  // this out separately.
  return "";
}

TEST(AccountNames, OnlyNamesEveryoneCanTypeAndSignInWith) {
  struct Case {
    std::string typed;
    std::string want;  // empty: refused
  } cases[] = {
      {"alice", "alice"},
      {"Alice.Smith", "alice.smith"},
      {"ops-2@site", "ops-2@site"},
      {"a", "a"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), ""},
      {"", ""},
      {"-alice", ""},
      {"al ice", ""},
      {"al:ice", ""},
      {"ålice", ""},
  };
  // Accepted names come back in lower case, so Alice.Smith and alice.smith are one account. The
  // length limit is pinned from both sides: 64 characters pass and 65 do not.
  for (const Case& c : cases) {
    auto got = accountName(c.typed);
    if (c.want.empty())
      EXPECT_FALSE(got) << c.typed;
    else
      EXPECT_EQ(got.value_or("?"), c.want) << c.typed;
  }
}

TEST(AccountsFile, OwnerOnlyWithHashesAndNoPassword) {
  TempDir dir;
  const std::string path = dir / "accounts";
  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  ASSERT_TRUE(add(path, "bob", "builder-22"));
  EXPECT_EQ(modeOf(path), 0600u);
  const std::string text = readFile(path);
  EXPECT_EQ(text.find("wonderland-1"), std::string::npos);
  EXPECT_EQ(text.find("builder-22"), std::string::npos);
  EXPECT_NE(text.find("$argon2id$"), std::string::npos);
  auto list = readAccounts(path).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "alice");
  // Checking the other account's password too shows that the hash belongs to this account and does
  // not simply accept what it is given.
  EXPECT_TRUE(verifyPassword(list[0].hash, "wonderland-1"));
  EXPECT_FALSE(verifyPassword(list[0].hash, "builder-22"));
  // The stamps of two accounts differ, so a stamp tells accounts apart as well as changes.
  EXPECT_NE(list[0].stamp, list[1].stamp);
  // Nothing but the file is left in the folder (the temporary is renamed).
  EXPECT_EQ(storetest::listing(dir.path), std::vector<std::string>{"accounts"});

  // The callback's failure leaves the file as it was: the next line still counts two accounts.
  EXPECT_FALSE(add(path, "alice", "another-one"));  // there already
  EXPECT_EQ(readAccounts(path).value().size(), 2u);
}

TEST(AccountsFile, EveryChangeGivesANewStamp) {
  TempDir dir;
  const std::string path = dir / "accounts";
  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  // The steps share one time on purpose. Disabling and enabling at the same instant must still
  // give different stamps, so a stamp made from the time alone would fail here.
  const base::Time now = base::Time::now();
  struct Step {
    const char* what;
    std::function<base::Status(std::vector<Account>&)> edit;
  } steps[] = {
      {"passwd", [&](auto& l) { return setPassword(l, "alice", hashOf("new-password"), now); }},
      {"disable", [&](auto& l) { return setDisabled(l, "alice", true, now); }},
      {"enable", [&](auto& l) { return setDisabled(l, "alice", false, now); }},
      {"remove and add again",
       [&](auto& l) {
         (void)removeAccount(l, "alice");
         // Name, password and time are the same as before, and the removal happens within the same
         // edit. The account must still get a new stamp, so that the one added is not taken for
         // the one removed.
         return addAccount(l, "alice", hashOf("new-password"), now);
       }},
  };
  for (const Step& s : steps) {
    // Read anew for each step, because the steps build on one another: enable is compared with the
    // stamp that disable left.
    const std::string before = stampIn(path, "alice");
    ASSERT_TRUE(editAccounts(path, s.edit)) << s.what;
    EXPECT_NE(stampIn(path, "alice"), before) << s.what;
    // A missing account reads as an empty stamp, which also differs from the one before. This
    // check keeps a step that loses the account from passing.
    EXPECT_FALSE(stampIn(path, "alice").empty()) << s.what;
  }
  // The plus turns both lambdas into plain function pointers. Without it they would have two
  // different types, and the braced list could not be deduced.
  for (auto edit : {+[](std::vector<Account>& l) { return removeAccount(l, "nobody"); },
                    +[](std::vector<Account>& l) { return setDisabled(l, "nobody", true, base::Time()); }})
    EXPECT_FALSE(editAccounts(path, edit));
}

TEST(AccountsFile, CommandsRunAtOnceLoseNoChange) {
  TempDir dir;
  const std::string path = dir / "accounts";
  // Hashed once before the threads start, so that they spend their time competing for the file and
  // not on hashing.
  const std::string hash = hashOf("shared-password");
  std::vector<std::thread> pool;
  for (int i = 0; i < 8; ++i)
    pool.emplace_back([&, i] {
      // The lock has to cover reading, changing and writing together. If two edits read the same
      // list, the later write would drop the other's account and the count below would fall short
      // of eight. The number i is captured by value because the loop goes on changing it.
      EXPECT_TRUE(editAccounts(path, [&](std::vector<Account>& l) {
        return addAccount(l, "user" + std::to_string(i), hash, base::Time::now());
      }));
    });
  for (auto& t : pool) t.join();
  EXPECT_EQ(readAccounts(path).value().size(), 8u);
}

TEST(AccountsFile, RefusedWhenOthersMayReadItOrItIsDamaged) {
  TempDir dir;
  const std::string path = dir / "accounts";
  // A missing file is an empty list and not an error, which is what lets the first add create it.
  EXPECT_TRUE(readAccounts(path).value().empty());  // not made yet
  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  ::chmod(path.c_str(), 0640);
  // Mode 0640 lets the group read the hashes, so the file is refused although its content is good.
  // The message has to name the command that mends it.
  auto got = readAccounts(path);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("chmod 600"), std::string::npos) << got.error().message();

  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"not json", "accounts"},
      {"{\"accounts\":[]}", "not a Glimmerfold accounts file"},
      {"{\"glimmerfoldAccounts\":2,\"accounts\":[]}", "format 2"},
      {"{\"glimmerfoldAccounts\":1,\"accounts\":[{\"name\":\"Alice\",\"hash\":\"h\",\"stamp\":\"s\",\"changed\":"
       "\"2026-01-01T00:00:00Z\"}]}",
       "\"Alice\" is not an account name"},
      {"{\"glimmerfoldAccounts\":1,\"accounts\":[{\"name\":\"a\",\"hash\":\"h\",\"stamp\":\"s\",\"changed\":"
       "\"2026-01-01T00:00:00Z\"},{\"name\":\"a\",\"hash\":\"h\",\"stamp\":\"t\",\"changed\":\"2026-01-01T00:00:00Z\"}]"
       "}",
       "listed twice"},
      {"{\"glimmerfoldAccounts\":1,\"accounts\":[{\"name\":\"a\",\"hash\":\"h\",\"changed\":\"2026-01-01T00:00:00Z\"}]"
       "}",
       "stamp is missing"},
  };
  for (const Case& c : cases) {
    // The cases are about content, so the file written here has to pass the permission check
    // before its text is judged.
    writeFile(path, c.text);
    auto r = readAccounts(path);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
  }
}

TEST(AccountBook, SameAnswerAndSameWorkForEveryRefusal) {
  TempDir dir;
  const std::string path = dir / "accounts";
  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  ASSERT_TRUE(add(path, "carol", "carols-pass"));
  ASSERT_TRUE(editAccounts(path, [](auto& l) { return setDisabled(l, "carol", true, base::Time::now()); }));
  auto book = AccountBook::Open(path, {}, cheap()).value();
  const base::Context ctx;

  // The right password is tried first, so the refusals below come from their own reasons and not
  // from a book that signs nobody in.
  EXPECT_TRUE(book->Authenticate(ctx, "alice", "wonderland-1"));
  struct Case {
    const char* user;
    const char* password;
  } refused[] = {{"alice", "wrong"}, {"nobody", "wonderland-1"}, {"carol", "carols-pass"}, {"alice", ""}};
  for (const Case& c : refused) {
    // The counter is read anew for each case, since the successful sign-in and the earlier
    // refusals have already raised it.
    const uint64_t before = book->checked();
    auto st = book->Authenticate(ctx, c.user, c.password);
    ASSERT_FALSE(st) << c.user;
    EXPECT_EQ(st.error().message(), "wrong username or password") << c.user;
    // One password check whatever the reason: an unknown name is checked
    // against the stand-in hash, a disabled account against its own.
    EXPECT_EQ(book->checked(), before + 1) << c.user;
  }
  EXPECT_TRUE(book->Stamp("alice").second);
  // A disabled account gives the same pair as an unknown one, an empty stamp and false, so a
  // caller needs no separate test for disabled accounts.
  EXPECT_EQ(book->Stamp("carol"), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(book->Stamp("nobody"), (std::pair<std::string, bool>{"", false}));
}

TEST(AccountBook, SeesEveryChangeOfTheFileAtTheNextCall) {
  TempDir dir;
  const std::string path = dir / "accounts";
  // Open succeeds without a file, so the server can start before the first account is added.
  auto book = AccountBook::Open(path, {}, cheap()).value();  // no file yet
  const base::Context ctx;
  EXPECT_FALSE(book->Authenticate(ctx, "alice", "wonderland-1"));

  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  // The first stamp is kept to compare with the one after the password change. That difference is
  // how the holder of an old stamp can tell that the account has changed.
  auto [first, known] = book->Stamp("alice");
  ASSERT_TRUE(known);
  EXPECT_TRUE(book->Authenticate(ctx, "alice", "wonderland-1"));

  ASSERT_TRUE(
      editAccounts(path, [](auto& l) { return setPassword(l, "alice", hashOf("new-password"), base::Time::now()); }));
  EXPECT_NE(book->Stamp("alice").first, first);
  EXPECT_FALSE(book->Authenticate(ctx, "alice", "wonderland-1"));
  EXPECT_TRUE(book->Authenticate(ctx, "alice", "new-password"));

  // A damaged file signs nobody in, until it is mended.
  const std::string good = readFile(path);
  writeFile(dir / "damaged", "{");
  // The damaged text is written beside the file and renamed over it, so the book meets one
  // complete replacement and not a file being written.
  ASSERT_EQ(::rename((dir / "damaged").c_str(), path.c_str()), 0);
  EXPECT_FALSE(book->Stamp("alice").second);
  writeFile(dir / "mended", good);
  ASSERT_EQ(::rename((dir / "mended").c_str(), path.c_str()), 0);
  // The bytes are those from before the damage. The book has to read the file again after a failed
  // read, or it would keep refusing.
  EXPECT_TRUE(book->Stamp("alice").second);

  ASSERT_TRUE(editAccounts(path, [](auto& l) { return removeAccount(l, "alice"); }));
  EXPECT_FALSE(book->Stamp("alice").second);
}

TEST(AccountBook, RefusesToStartOnAFileItCannotUse) {
  TempDir dir;
  writeFile(dir / "accounts", "{\"accounts\":[]}");
  // At the start a damaged file is an error, while a missing one is not. Once the book is open,
  // damage makes it refuse sign-ins instead, as the test above shows.
  EXPECT_FALSE(AccountBook::Open(dir / "accounts", {}, cheap()));
}

TEST(AccountBook, ChecksAFewAtOnceAndGivesUpWhenTheCallerDoes) {
  TempDir dir;
  const std::string path = dir / "accounts";
  ASSERT_TRUE(add(path, "alice", "wonderland-1"));
  auto book = AccountBook::Open(path, {}, cheap(1)).value();
  // Hold the only slot: a sign-in then waits, and ends with its context
  // without checking anything (the server answers that it is busy).
  ASSERT_TRUE(book->slots().acquire(base::Context()));
  // The slot is not given back during the wait, so the 20 milliseconds run out and the test does
  // not depend on timing.
  auto [soon, cancel] = base::withTimeout(base::Context(), std::chrono::milliseconds(20));
  auto st = book->Authenticate(soon, "alice", "wonderland-1");
  cancel();
  ASSERT_FALSE(st);
  // The error must be the context's own and not the wrong password answer, so that a caller can
  // tell a busy server from a refusal.
  EXPECT_TRUE(base::is(st.error(), base::ErrDeadlineExceeded));
  EXPECT_EQ(book->checked(), 0u);
  book->slots().release();
  // Succeeds only if the attempt that gave up kept no hold on the single slot. This context has no
  // deadline, so a lost slot would show as a test that hangs.
  EXPECT_TRUE(book->Authenticate(base::Context(), "alice", "wonderland-1"));
}

TEST(Slots, AtMostNHoldersAndWaitersEndWithTheirContext) {
  Slots slots(2);
  const base::Context background;
  ASSERT_TRUE(slots.acquire(background));
  ASSERT_TRUE(slots.acquire(background));
  auto [soon, cancel] = base::withTimeout(background, std::chrono::milliseconds(20));
  // Both slots are taken and no one gives one back, so this call can end only through its
  // deadline.
  auto st = slots.acquire(soon);
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::is(st.error(), base::ErrDeadlineExceeded));

  // A waiter gets the slot a holder gives back.
  std::atomic<bool> got{false};
  // The waiter may reach acquire before or after the release below; either order has to end with
  // it holding the slot. The join comes before got is read, so the result is settled by then.
  std::thread waiter([&] {
    EXPECT_TRUE(slots.acquire(background));
    got = true;
  });
  slots.release();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(Passwords, ArgonTwoIDAtTheInteractiveCost) {
  const std::string hash = hashPassword("wonderland-1", kInteractive).value();
  // Pins the algorithm and its cost as written into the hash: m is in KiB, so 65536 is 64 MiB,
  // with two passes and one lane. A change to kInteractive has to change this text too.
  EXPECT_TRUE(base::startsWith(hash, "$argon2id$v=19$m=65536,t=2,p=1$")) << hash;
  EXPECT_TRUE(verifyPassword(hash, "wonderland-1"));
  EXPECT_FALSE(verifyPassword(hash, "wonderland-2"));
  // A hash of another cost still verifies: the cost is part of its text.
  EXPECT_TRUE(verifyPassword(hashPassword("x", {3, kInteractive.memory / 2}).value(), "x"));
  // Text that is no hash gives a plain false, the same as a wrong password, so a caller needs no
  // check of its own before the call.
  EXPECT_FALSE(verifyPassword("not a hash", "x"));
  EXPECT_FALSE(verifyPassword(std::string(200, '$'), "x"));
}

}  // namespace
}  // namespace team

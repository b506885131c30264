// One history per account: the folder each account's history goes to, and
// the acting user picking it.
#include "pro/history/histories.h"

#include <gtest/gtest.h>

#include "edition/edition.h"

namespace history {
namespace {

TEST(Histories, FolderNameStaysInsideAndApart) {
  struct Case {
    std::string_view user, folder;
  };
  const Case cases[] = {
      {"alice", "alice"},
      {"bob.smith@corp-1_x", "bob.smith@corp-1_x"},
      {"Alice", "%41lice"},  // apart from "alice" on a case-blind file system
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"a/../../etc", "a%2F..%2F..%2Fetc"},
      {"a b%", "a%20b%25"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Histories::FolderName(c.user), c.folder) << c.user;
}

TEST(Histories, TheActingUserPicksTheirOwn) {
  Histories h([]() -> base::Result<std::string> { return std::string("/nonexistent/local"); });
  Service& local = h.Acting();
  EXPECT_EQ(&local, &h.Local());
  Service* alice = nullptr;
  {
    edition::ActingAs as("alice");
    alice = &h.Acting();
    EXPECT_NE(alice, &local);
    EXPECT_EQ(alice, &h.Acting());
    edition::ActingAs nested("bob");
    EXPECT_NE(&h.Acting(), alice);
  }
  EXPECT_EQ(&h.Acting(), &local);
  EXPECT_EQ(&h.ForUser("alice"), alice);
}

}  // namespace
}  // namespace history

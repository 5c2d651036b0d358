// Whether another user could have written a name: each case builds a small
// tree below a private test folder and asks about <root>/a/b. Cases that
// need another user's name (chown to nobody) run as root, as CI does; they
// fail under CI=true when the test runs without it, and are skipped
// otherwise.
#include "support/io/others_write.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Used as the owner and group given to lchown in the root-only cases, and as NobodysGroup's
// fallback group when getpwnam finds no entry.
constexpr uid_t cAnotherUser = 65534;
// A group no database names: who is in it cannot be told.
constexpr gid_t cUnnamedGroup = 3999999;

// Only the exact value "true" counts, so CI=1 skips the root-only cases instead of failing them.
bool RunsUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The group of the user nobody (nogroup): it holds nobody.
gid_t NobodysGroup() {
  const passwd* nobody = ::getpwnam("nobody");
  // Falls back to cAnotherUser as the group id when the password database has no such user.
  return nobody != nullptr ? nobody->pw_gid : cAnotherUser;
}

// Members are public because each case's Make lambda receives the fixture and calls Folder, Owner
// and Link and reads fRoot.
class OthersWrite : public ::testing::Test {
 public:  // the cases' steps call these
  void SetUp() override {
    // With umask 022, any parent that create_directories makes gets 0755. For example,
    // Folder("a/b", 0775) leaves "a" at 0755. The old mask is kept for TearDown.
    fMask = ::umask(022);
    char pattern[] = "/tmp/others_write_test_XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps teardown from throwing when something cannot be removed.
    fs::remove_all(fRoot, ec);
    ::umask(fMask);
  }
  // Only the last name gets aMode; parents keep 0755 from the mask, so cases that need another
  // parent mode call Folder on it separately.
  void Folder(const std::string& aName, mode_t aMode) {
    fs::create_directories(fRoot / aName);
    ASSERT_EQ(::chmod((fRoot / aName).c_str(), aMode), 0) << aName;
  }
  void Owner(const std::string& aName, uid_t aUser, gid_t aGroup) {
    // lchown changes a link itself rather than its target, which the case at 181 relies on.
    ASSERT_EQ(::lchown((fRoot / aName).c_str(), aUser, aGroup), 0) << aName;
  }
  void Link(const std::string& aName, const fs::path& aTarget) {
    // The target is stored as given, so "../c" at a/b resolves from a to <root>/c.
    ASSERT_EQ(::symlink(aTarget.c_str(), (fRoot / aName).c_str()), 0) << aName;
  }
  fs::path fRoot;
  mode_t fMask = 022;
};

TEST_F(OthersWrite, TheFirstNameAnotherUserCouldHaveWrittenIsFound) {
  struct Case {
    const char* What;
    bool NeedsRoot;
    std::function<void(OthersWrite&)> Make;
    // Relative to fRoot.
    fs::path Asked;  // below the root; "a/b" when empty
    // Compared against fRoot / Found, so the check must report the full path.
    const char* Found;  // the name found, below the root; nullptr: none
  };
  const uid_t me = ::geteuid();
  const gid_t myGroup = ::getegid();
  const Case cases[] = {
      {"folders of a default login (0755)", false, [](OthersWrite& t) { t.Folder("a/b", 0755); }, {}, nullptr},
      {"a private folder", false, [](OthersWrite& t) { t.Folder("a/b", 0700); }, {}, nullptr},
      {"others may write a folder on the way", false,
       [](OthersWrite& t) {
         t.Folder("a/b", 0755);
         // "a" was made 0755 as a parent and is reopened afterwards; it is reported because it is
         // the first name on the way.
         t.Folder("a", 0777);
       },
       {}, "a"},
      {"others may write the folder itself", false, [](OthersWrite& t) { t.Folder("a/b", 0777); }, {}, "a/b"},
      {"others may write the file itself", false,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         // The file is created empty with 0644 from the mask and opened to 0666 on the next line.
         std::FILE* file = std::fopen((t.fRoot / "a" / "b").c_str(), "w");
         std::fclose(file);
         ::chmod((t.fRoot / "a" / "b").c_str(), 0666);
       },
       {}, "a/b"},
      {"a sticky open folder, the next name ours", false,
       [](OthersWrite& t) {
         t.Folder("a/b", 0700);
         // A sticky folder others may write is passed over here because b is ours. Compare 106,
         // where b belongs to another user and "a" is reported.
         t.Folder("a", 01777);
       },
       {}, nullptr},
      {"a sticky open folder as the name asked about", false, [](OthersWrite& t) { t.Folder("a/b", 01777); }, {},
       "a/b"},
      {"a sticky open folder, the next name another user's", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0700);
         t.Owner("a/b", cAnotherUser, cAnotherUser);
         t.Folder("a", 01777);
       },
       {}, "a"},
      {"another user's folder on the way", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0700);
         // Only "a" changes owner; b stays ours at 0700, yet "a" is still reported.
         t.Owner("a", cAnotherUser, cAnotherUser);
       },
       {}, "a"},
      {"another user's folder itself, closed to all", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0700);
         t.Owner("a/b", cAnotherUser, cAnotherUser);
       },
       {}, "a/b"},
      {"root's folder on the way", true,
       [me](OthersWrite& t) {
         t.Folder("a/b", 0755);
         t.Owner("a", 0, 0);
         // b is given back to the runner, so only root owns something on the way, which is
         // expected to report nothing.
         t.Owner("a/b", me, ::getegid());
       },
       {}, nullptr},
      {"group write, our private group alone in it", true,
       [myGroup](OthersWrite& t) {
         t.Folder("a/b", 0775);
         t.Folder("a", 0775);
         t.Owner("a", ::geteuid(), myGroup);
       },
       {}, nullptr},
      {"group write, the group holds another user", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0755);
         t.Folder("a", 0775);
         // A group that holds another user and may write "a" counts as others writing it.
         t.Owner("a", ::geteuid(), NobodysGroup());
       },
       {}, "a"},
      {"group write, a group no database names", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0775);
         // A group no database names cannot be checked for members, so group write on it is
         // reported.
         t.Owner("a/b", ::geteuid(), cUnnamedGroup);
       },
       {}, "a/b"},
      {"the group holds another user but may not write", true,
       [](OthersWrite& t) {
         t.Folder("a/b", 0755);
         // "a" stays 0755 from the mask, so the group may not write it, and nothing is reported.
         t.Owner("a", ::geteuid(), NobodysGroup());
       },
       {}, nullptr},
      {"a link of ours to a folder of ours", false,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         t.Folder("c", 0755);
         t.Link("a/b", "../c");
       },
       {}, nullptr},
      {"a link of ours to a folder others may write", false,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         t.Folder("c", 0777);
         t.Link("a/b", "../c");
       },
       {}, "c"},
      {"an absolute link through a folder others may write", false,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         t.Folder("c/d", 0700);
         t.Folder("c", 0777);
         // The report names the open folder c on the absolute target's way, not the link or d.
         t.Link("a/b", t.fRoot / "c" / "d");
       },
       {}, "c"},
      {"another user's link to a folder of ours", true,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         t.Folder("c", 0700);
         t.Link("a/b", "../c");
         // The link itself, not its target, is owned by another user, so a/b is reported.
         t.Owner("a/b", cAnotherUser, cAnotherUser);
       },
       {}, "a/b"},
      {"links that lead to each other", false,
       [](OthersWrite& t) {
         t.Folder("a", 0755);
         t.Link("a/b", "c");
         // b and c lead to each other; the expected report is the link a/b itself, not an endless
         // walk.
         t.Link("a/c", "b");
       },
       {}, "a/b"},
      {"names that are not there yet", false, [](OthersWrite& t) { t.Folder("a", 0755); }, "a/b/c/d", nullptr},
      {"names that are not there yet, below an open folder", false, [](OthersWrite& t) { t.Folder("a", 0777); },
       "a/b/c", "a"},
      {"a way spelled with . and ..", false,
       [](OthersWrite& t) {
         t.Folder("a/b", 0755);
         // x is never on this way, so its 0777 must not count.
         t.Folder("x", 0777);
       },
       "./a/./b/../b/.", nullptr},
      {"a way through .. of an open folder", false,
       [](OthersWrite& t) {
         t.Folder("a/b", 0755);
         // The way passes through x before .., so x is reported.
         t.Folder("x", 0777);
       },
       "x/../a/b", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.NeedsRoot && ::geteuid() != 0) {
      if (RunsUnderCi()) {
        // A nonfatal failure, so the remaining cases still run.
        ADD_FAILURE() << "another user's names need root";
      } else {
        std::printf("skipped (needs root): %s\n", c.What);
      }
      continue;
    }
    // Empties the root before each case, so no case sees what the last one left.
    for (const auto& entry : fs::directory_iterator(fRoot)) {
      ::chmod(entry.path().c_str(), 0755);
      fs::remove_all(entry.path());
    }
    c.Make(*this);
    // A failed ASSERT inside a helper only leaves that helper, so this stops the test before a
    // half-built tree is checked.
    if (HasFatalFailure()) return;
    const fs::path asked = fRoot / (c.Asked.empty() ? fs::path("a/b") : c.Asked);
    const auto found = yrn::yrnOthersCouldHaveWritten(asked);
    if (c.Found == nullptr) {
      // gtest streams the message only on failure, and only then does found hold a value.
      EXPECT_FALSE(found.has_value()) << found->Name << ": " << found->Why;
    } else {
      // ASSERT, so Name is never read from an empty result.
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->Name, fRoot / c.Found) << found->Why;
      EXPECT_FALSE(found->Why.empty());
    }
  }
}

// The group databases: nobody's group holds nobody, a group no database
// names cannot be told (counts as holding one), and root's group holds
// root alone (asked as root, as CI runs).
TEST(GroupHoldsAnotherUser, NobodysGroupAndAnUnnamedOneDoRootsAloneDoesNot) {
  // When the runner's uid equals cAnotherUser, nobody's group need not hold anyone else, so this
  // expectation is skipped.
  if (::geteuid() != cAnotherUser) {
    EXPECT_TRUE(yrn::yrnGroupHoldsAnotherUser(NobodysGroup()));
  }
  EXPECT_TRUE(yrn::yrnGroupHoldsAnotherUser(cUnnamedGroup));
  if (::geteuid() == 0) {
    // Asked only as root, where gid 0 is expected to hold root alone.
    EXPECT_FALSE(yrn::yrnGroupHoldsAnotherUser(0));
  }
}

}  // namespace

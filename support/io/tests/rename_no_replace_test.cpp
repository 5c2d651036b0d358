/*
 * Tests yrnRenameNoReplace with three call tables: this machine's own, one whose RenameNoReplace
 * always fails with EINVAL, and one whose Link also fails with EPERM. TFileSystem pairs each
 * table's factory with a name, and the suite is instantiated once per table. Each test works in a
 * fresh folder under /tmp and checks the returned number: 0 on success, an errno value otherwise.
 * It also checks that a taken name keeps its content and that a failed move leaves the source
 * where it was.
 */
#include "support/io/rename_no_replace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace yrn {
namespace {

namespace fs = std::filesystem;

// Sets errno and returns -1, the way a failing C call reports, so a replaced call in the table
// fails like a real one.
int Refuse(int aError) {
  errno = aError;
  return -1;
}

// The calls of this machine's file system, of one that has no
// RENAME_NOREPLACE, and of one that has neither that nor hard links.
TyrnRenameCalls AllCalls() { return yrnSystemRenameCalls(); }
TyrnRenameCalls WithoutTheFlag() {
  TyrnRenameCalls calls = AllCalls();
  // Every rename with the flag now fails with EINVAL, so the move has to succeed without
  // RENAME_NOREPLACE.
  calls.RenameNoReplace = [](const char*, const char*) { return Refuse(EINVAL); };
  return calls;
}
TyrnRenameCalls WithoutTheFlagOrLinks() {
  TyrnRenameCalls calls = WithoutTheFlag();
  // Stacks on WithoutTheFlag, so both the flagged rename and hard links fail.
  calls.Link = [](const char*, const char*) { return Refuse(EPERM); };
  return calls;
}

struct TFileSystem {
  const char* Name;
  // A factory rather than a table, so each test builds its calls only when it runs.
  TyrnRenameCalls (*Calls)();
};

class RenameNoReplace : public ::testing::TestWithParam<TFileSystem> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-rename-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override { fs::remove_all(fDir); }
  fs::path Write(const std::string& aName, const std::string& aText) {
    std::ofstream(fDir / aName) << aText;
    return fDir / aName;
  }
  static std::string Read(const fs::path& aFile) {
    std::ifstream in(aFile);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path fDir;
};

TEST_P(RenameNoReplace, MovesToAFreeNameAndNeverReplacesATakenOne) {
  const TyrnRenameCalls calls = GetParam().Calls();
  const fs::path from = Write("a.ride_state", "mine");
  EXPECT_EQ(yrnRenameNoReplace(from, fDir / "b.ride_state", calls), 0);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(Read(fDir / "b.ride_state"), "mine");

  const fs::path taken = Write("c.ride_state", "another's");
  // The taken name yields EEXIST rather than -1, and both files keep their bytes.
  EXPECT_EQ(yrnRenameNoReplace(fDir / "b.ride_state", taken, calls), EEXIST);
  EXPECT_EQ(Read(fDir / "b.ride_state"), "mine");
  EXPECT_EQ(Read(taken), "another's");

  // A link at the name is a name taken, whatever it leads to.
  fs::create_symlink(fDir / "nowhere", fDir / "d.ride_state");
  // The link's target does not exist, yet the name still counts as taken.
  EXPECT_EQ(yrnRenameNoReplace(fDir / "b.ride_state", fDir / "d.ride_state", calls), EEXIST);
  EXPECT_EQ(Read(fDir / "b.ride_state"), "mine");
  EXPECT_TRUE(fs::is_symlink(fDir / "d.ride_state"));
}

TEST_P(RenameNoReplace, AFailureOfItsOwnLeavesTheFileWhereItWas) {
  const TyrnRenameCalls calls = GetParam().Calls();
  const fs::path from = Write("a.ride_state", "mine");
  // The missing folder makes the move fail with ENOENT, and the source keeps its content.
  EXPECT_EQ(yrnRenameNoReplace(from, fDir / "missing" / "b.ride_state", calls), ENOENT);
  EXPECT_EQ(Read(from), "mine");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RenameNoReplace,
                         ::testing::Values(TFileSystem{"AllCalls", &AllCalls},
                                           TFileSystem{"NoRenameFlag", &WithoutTheFlag},
                                           TFileSystem{"NoRenameFlagNorLinks", &WithoutTheFlagOrLinks}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
}  // namespace yrn

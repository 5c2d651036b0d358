// The demo ride maker (zelvo_demo) run under an open umask (000): nothing
// it makes in the program folder can be written by group or others. Its
// video comes from a cache that holds one made "by this build" (the stamp
// is the maker's own SHA-1), so no video is encoded here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ridedata/demo/demo_route.h"
#include "support/crypto/sha1.h"

namespace {

namespace fs = std::filesystem;

// Names below aFolder that group or others may write (links not counted).
std::vector<std::string> OpenNames(const fs::path& aFolder) {
  std::vector<std::string> lOpen;
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
    struct stat lStatus {};
    if (::lstat(lEntry.path().c_str(), &lStatus) == 0 && !S_ISLNK(lStatus.st_mode) && (lStatus.st_mode & 022) != 0)
      lOpen.push_back(lEntry.path().string());
  }
  return lOpen;
}

TEST(DemoMaker, NothingItMakesIsWritableByGroupOrOthersUnderAnOpenUmask) {
  char lPattern[] = "/tmp/demo_umask_test_XXXXXX";
  ASSERT_NE(::mkdtemp(lPattern), nullptr);
  const fs::path lRoot = lPattern;
  const fs::path lProgram = lRoot / "program";
  const fs::path lCache = lRoot / "cache";
  fs::create_directories(lProgram);
  fs::create_directories(lCache);
  fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "config" / "keys.ini", lProgram / "keys.ini");
  const std::string lBase = qtn::qtnDemoVideoBase();
  std::ofstream(lCache / (lBase + ".mp4")) << "a video made before";
  std::ofstream(lCache / (lBase + ".mp4.made-by")) << yrn::yrnSha1FileHex(ZELVO_DEMO);

  const pid_t lChild = ::fork();
  if (lChild == 0) {
    ::umask(0);
    ::execl(ZELVO_DEMO, ZELVO_DEMO, "--cache", lCache.c_str(), lProgram.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int lStatus = -1;
  ASSERT_EQ(::waitpid(lChild, &lStatus, 0), lChild);
  ASSERT_TRUE(WIFEXITED(lStatus));
  EXPECT_EQ(WEXITSTATUS(lStatus), 0);
  EXPECT_TRUE(fs::exists(lProgram / qtn::qtnDemoVideoFolder / (lBase + ".mp4")));
  EXPECT_TRUE(fs::exists(lProgram / "data" / "videodef"));
  EXPECT_EQ(OpenNames(lProgram), std::vector<std::string>{});
  fs::remove_all(lRoot);
}

// "videos" a link to another user's open folder: the maker writes nothing
// there (the rider's video would be his to delete, his file kept as the
// rider's), and says so.
TEST(DemoMaker, WritesNothingThroughALinkToAnotherUsersOpenFolder) {
  char lPattern[] = "/tmp/demo_link_test_XXXXXX";
  ASSERT_NE(::mkdtemp(lPattern), nullptr);
  const fs::path lRoot = lPattern;
  ASSERT_EQ(::chmod(lRoot.c_str(), 0755), 0);
  const fs::path lProgram = lRoot / "program";
  const fs::path lCache = lRoot / "cache";
  const fs::path lHis = lRoot / "his";
  fs::create_directories(lProgram);
  fs::create_directories(lCache);
  fs::create_directories(lHis);
  ASSERT_EQ(::chmod(lHis.c_str(), 0777), 0);
  // Another user's where the test may give it away (root, as CI runs it);
  // open to all either way.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(lHis.c_str(), 65534, 65534), 0);
  }
  fs::create_directory_symlink(lHis, lProgram / qtn::qtnDemoVideoFolder);
  fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "config" / "keys.ini", lProgram / "keys.ini");
  const std::string lBase = qtn::qtnDemoVideoBase();
  std::ofstream(lCache / (lBase + ".mp4")) << "a video made before";
  std::ofstream(lCache / (lBase + ".mp4.made-by")) << yrn::yrnSha1FileHex(ZELVO_DEMO);

  const std::string lCommand = std::string(ZELVO_DEMO) + " --cache '" + lCache.string() + "' '" + lProgram.string() +
                               "' 2>'" + (lRoot / "stderr").string() + "' >/dev/null";
  const int lStatus = std::system(lCommand.c_str());
  ASSERT_TRUE(WIFEXITED(lStatus));
  EXPECT_EQ(WEXITSTATUS(lStatus), 1);
  EXPECT_TRUE(fs::is_empty(lHis));
  std::ifstream lErrors(lRoot / "stderr");
  const std::string lText((std::istreambuf_iterator<char>(lErrors)), std::istreambuf_iterator<char>());
  EXPECT_NE(lText.find("another user could have written " + lHis.string()), std::string::npos) << lText;
  fs::remove_all(lRoot);
}

}  // namespace

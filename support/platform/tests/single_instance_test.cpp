/*
 * Tests the single-instance guard, which works with two files: a lock file for one data folder and
 * a socket. The first instance to take the lock writes its socket path as the lock file's first
 * line. A later start finds the lock held, reads that line and sends a notice to the socket. Then
 * CheckPreviousInstance returns true in that start, and the first instance's callback runs. The
 * tests use fork so a second start runs in its own process, and they poll for results that arrive
 * asynchronously. The file also tests the after_update argument check and ending processes by
 * name.
 */
#include "support/platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace yrn {
namespace {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make a separate folder for each test.
    fDir = fs::temp_directory_path() /
           ("zelvo_si_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir);
    // replace sets exactly owner read, write and execute on the folder, leaving no group or other
    // permissions.
    fs::permissions(fDir, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(fDir); }

  template <class TPredicate>
  static bool WaitFor(TPredicate aPredicate) {
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!aPredicate()) {
      if (std::chrono::steady_clock::now() > lDeadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A second start in another process, as it is for real: true when it
  // found another instance.
  static bool SecondStartSeesTheFirst(const TyrnInstancePlaces& aPlaces) {
    // The child runs the second start and reports its result only through its exit code: 3 means
    // it found an instance, 4 means it did not.
    const pid_t lChild = fork();
    if (lChild == 0) {
      TyrnSingleInstance lSecond(aPlaces);
      // _exit leaves the child without running atexit handlers or the test framework's shutdown,
      // which belong to the parent.
      _exit(lSecond.CheckPreviousInstance(nullptr) ? 3 : 4);
    }
    int lStatus = 0;
    // True only if the fork worked, the child was reaped, exited normally and exited with 3. A
    // crash or a signal counts as false.
    return lChild > 0 && waitpid(lChild, &lStatus, 0) == lChild && WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 3;
  }

  fs::path fDir;
};

TEST_F(SingleInstance, SecondStartEndsAndTheFirstGetsItsNotice) {
  std::atomic<int> lNotices{0};
  // A folder and a name give the places folder/name.lock and folder/name.sock, as the explicit
  // places in the next call show.
  TyrnSingleInstance lFirst(fDir, "{54633542-3ABC-4E37-84D7-DC79720AA559}");
  // False means no earlier instance: this guard now holds the lock, and the callback is kept for
  // later notices.
  ASSERT_FALSE(lFirst.CheckPreviousInstance([&] { ++lNotices; }));
  ASSERT_TRUE(lFirst.IsFirstInstance());

  EXPECT_TRUE(SecondStartSeesTheFirst(TyrnInstancePlaces{fDir / "{54633542-3ABC-4E37-84D7-DC79720AA559}.lock",
                                                         fDir / "{54633542-3ABC-4E37-84D7-DC79720AA559}.sock"}));
  // The notice arrives asynchronously, so the test polls until the counter reaches exactly 1.
  EXPECT_TRUE(WaitFor([&] { return lNotices.load() == 1; }));
}

TEST_F(SingleInstance, LockOfAKilledInstanceDoesNotBlockANewStart) {
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    TyrnSingleInstance lGuard(fDir, "app");
    if (lGuard.CheckPreviousInstance(nullptr)) _exit(1);
    // The ready file tells the parent that the guard is in place. The child then waits in pause
    // until it is killed.
    std::ofstream(fDir / "ready") << "1";
    for (;;) pause();
  }
  ASSERT_TRUE(WaitFor([&] { return fs::exists(fDir / "ready"); }));
  {
    TyrnSingleInstance lProbe(fDir, "app");
    // The probe is in its own block, so it is destroyed before the kill and cannot hold the lock
    // afterward.
    EXPECT_TRUE(lProbe.CheckPreviousInstance(nullptr)) << "the child still runs";
  }
  kill(lChild, SIGKILL);
  waitpid(lChild, nullptr, 0);
  ASSERT_TRUE(fs::exists(fDir / "app.lock"));
  // Both files still exist after the kill, so a new start must tell a dead holder from a live one
  // by the lock itself, not by whether the files exist.
  ASSERT_TRUE(fs::exists(fDir / "app.sock")) << "a killed instance leaves its files behind";

  TyrnSingleInstance lNew(fDir, "app");
  EXPECT_FALSE(lNew.CheckPreviousInstance(nullptr));
}

// The lock guards a data folder: a second start with another runtime
// folder still finds the first, and its notice reaches the first's socket;
// another lock file runs beside them.
TEST_F(SingleInstance, OneLockFileOneInstanceWhateverTheRuntimeFolder) {
  fs::create_directories(fDir / "data");
  fs::create_directories(fDir / "run-a");
  fs::create_directories(fDir / "run-b");
  std::atomic<int> lNotices{0};
  TyrnSingleInstance lFirst(TyrnInstancePlaces{fDir / "data" / "zelvo.lock", fDir / "run-a" / "zelvo-1.sock"});
  ASSERT_FALSE(lFirst.CheckPreviousInstance([&] { ++lNotices; }));
  // The second start uses a different socket path under the same lock file, and still reaches the
  // first through the socket path named in the lock file.
  EXPECT_TRUE(SecondStartSeesTheFirst(TyrnInstancePlaces{fDir / "data" / "zelvo.lock", fDir / "run-b" / "zelvo-1.sock"}));
  EXPECT_TRUE(WaitFor([&] { return lNotices.load() == 1; }));
  // The second start never creates its own socket.
  EXPECT_FALSE(fs::exists(fDir / "run-b" / "zelvo-1.sock"));

  fs::create_directories(fDir / "other-data");
  // Another lock file is another data folder, so this guard is first even while lFirst still runs.
  TyrnSingleInstance lBeside(TyrnInstancePlaces{fDir / "other-data" / "zelvo.lock", fDir / "run-a" / "zelvo-2.sock"});
  EXPECT_FALSE(lBeside.CheckPreviousInstance(nullptr));
  EXPECT_TRUE(lBeside.IsFirstInstance());
}

// The guard owns the lock file's first line only: the record after it (the
// data folder's private temporary folder) stays while the guard runs and
// after it ends, and a second start still reads the first line.
TEST_F(SingleInstance, TheLinesAfterTheFirstStay) {
  const auto lRead = [&] {
    std::ifstream lIn(fDir / "app.lock", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(lIn), {});
  };
  const std::string lRecord = "/tmp/zelvo-1000-AbC123\n";
  // The first line is the one the guard rewrites. The second line stands for the record written
  // after it.
  std::ofstream(fDir / "app.lock", std::ios::binary) << "/old/socket\n" << lRecord;
  {
    TyrnSingleInstance lFirst(fDir, "app");
    ASSERT_FALSE(lFirst.CheckPreviousInstance(nullptr));
    // While the guard runs, the first line names its own socket instead of the old one, and the
    // record is unchanged.
    EXPECT_EQ(lRead(), (fDir / "app.sock").string() + "\n" + lRecord);
    EXPECT_TRUE(SecondStartSeesTheFirst(TyrnInstancePlaces{fDir / "app.lock", fDir / "other.sock"}));
  }
  EXPECT_EQ(lRead(), "\n" + lRecord);
  // Without a record the file holds the socket alone, and nothing after.
  fs::remove(fDir / "app.lock");
  {
    TyrnSingleInstance lFirst(fDir, "app");
    ASSERT_FALSE(lFirst.CheckPreviousInstance(nullptr));
    EXPECT_EQ(lRead(), (fDir / "app.sock").string() + "\n");
  }
  // The file is emptied, not deleted: it still exists for the read, which returns an empty string.
  EXPECT_EQ(lRead(), "");
}

// A lock file that names something other than a socket of this user is not
// knocked at: the second start still ends, and nothing else is touched.
TEST_F(SingleInstance, ALockFileNamingNoSocketIsNotFollowed) {
  std::ofstream(fDir / "plain") << "x";
  // This descriptor stands in for another instance: it holds an exclusive flock and writes the
  // path of a plain file as the first line.
  const int lHolder = ::open((fDir / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lHolder, 0);
  ASSERT_EQ(::flock(lHolder, LOCK_EX), 0);
  const std::string lText = (fDir / "plain").string() + "\n";
  ASSERT_EQ(::write(lHolder, lText.data(), lText.size()), static_cast<ssize_t>(lText.size()));
  TyrnSingleInstance lSecond(TyrnInstancePlaces{fDir / "app.lock", fDir / "app.sock"});
  // The held lock is enough for the second start to end, even though no notice can be sent.
  EXPECT_TRUE(lSecond.CheckPreviousInstance(nullptr));
  EXPECT_FALSE(fs::exists(fDir / "app.sock"));
  std::ifstream lPlain(fDir / "plain");
  std::string lContent;
  lPlain >> lContent;
  EXPECT_EQ(lContent, "x");
  ::close(lHolder);
}

TEST_F(SingleInstance, LockFileThatIsALinkIsRefused) {
  std::ofstream(fDir / "elsewhere") << "x";
  fs::create_symlink(fDir / "elsewhere", fDir / "app.lock");
  TyrnSingleInstance lGuard(fDir, "app");
  // A symbolic link in place of the lock file makes CheckPreviousInstance throw instead of
  // following the link.
  EXPECT_THROW(lGuard.CheckPreviousInstance(nullptr), std::runtime_error);
}

TEST_F(SingleInstance, OnlyTheSingleArgumentAfterUpdateSkipsTheCheck) {
  const char* lAfterUpdate[] = {"zelvo", "after_update", nullptr};
  const char* lNone[] = {"zelvo", nullptr};
  const char* lTwo[] = {"zelvo", "after_update", "x", nullptr};
  const char* lOther[] = {"zelvo", "After_Update", nullptr};
  // Only argc 2 with exactly "after_update" skips the check. An extra argument or a change of case
  // does not.
  EXPECT_TRUE(yrnSkipSingleInstanceCheck(2, lAfterUpdate));
  EXPECT_FALSE(yrnSkipSingleInstanceCheck(1, lNone));
  EXPECT_FALSE(yrnSkipSingleInstanceCheck(3, lTwo));
  EXPECT_FALSE(yrnSkipSingleInstanceCheck(2, lOther));
}

TEST_F(SingleInstance, NameMustBeOnePathComponent) {
  // The name has to be one path component that is not empty, so a name with ".." or an empty name
  // is refused in the constructor.
  EXPECT_THROW(TyrnSingleInstance(fDir, "../x"), std::invalid_argument);
  EXPECT_THROW(TyrnSingleInstance(fDir, ""), std::invalid_argument);
}

class KillProcessByName : public SingleInstance {
 protected:
  // Starts a copy of /bin/sleep, stored under the given name in the test folder, that runs for 30
  // seconds.
  pid_t Start(const std::string& aFileName) {
    const fs::path lCopy = fDir / aFileName;
    fs::copy_file("/bin/sleep", lCopy, fs::copy_options::overwrite_existing);
    fs::permissions(lCopy, fs::perms::owner_all);
    const std::string lPath = lCopy.string();
    char* lArgv[] = {const_cast<char*>(lPath.c_str()), const_cast<char*>("30"), nullptr};
    pid_t lPid = -1;
    // posix_spawn is given the plain environment and the copy's own path as argv[0].
    EXPECT_EQ(posix_spawn(&lPid, lPath.c_str(), nullptr, nullptr, lArgv, environ), 0);
    // Wait until the child really runs the copy (its exe link names it).
    EXPECT_TRUE(WaitFor([&] {
      std::error_code e;
      return fs::read_symlink("/proc/" + std::to_string(lPid) + "/exe", e) == lCopy;
    }));
    return lPid;
  }
  // Reaps the child, so each pid can be checked only once; true only if a signal ended it.
  static bool EndedBySignal(pid_t aPid) {
    int lStatus = 0;
    if (waitpid(aPid, &lStatus, 0) != aPid) return false;
    return WIFSIGNALED(lStatus);
  }
};

TEST_F(KillProcessByName, EndsMatchesWithoutRegardToCaseAndNothingElse) {
  fs::create_directories(fDir / "a");
  fs::create_directories(fDir / "b");
  const pid_t lUpper = Start("a/AGENT.EXE");
  const pid_t lLower = Start("b/agent.exe");
  // The name contains "Agent.exe" but is longer, so it must not count as a match.
  const pid_t lOther = Start("ANT Agent.exe");

  // The search ignores case and folder: AGENT.EXE in a and agent.exe in b both match.
  EXPECT_TRUE(yrnKillProcessByName("Agent.exe"));
  EXPECT_TRUE(EndedBySignal(lUpper));
  EXPECT_TRUE(EndedBySignal(lLower));

  // The other program still runs.
  EXPECT_EQ(waitpid(lOther, nullptr, WNOHANG), 0);
  kill(lOther, SIGKILL);
  waitpid(lOther, nullptr, 0);
}

TEST_F(KillProcessByName, NoMatchGivesFalse) {
  EXPECT_FALSE(yrnKillProcessByName("ANT_DLL_Agent.exe"));
}

}  // namespace
}  // namespace yrn

#include "support/io/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/io/testing/unprivileged_user.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& aFile, const std::string& aText) {
  std::ofstream(aFile, std::ios::binary) << aText;
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/folders_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    fProgramDir = fRoot / "program";
    fTempRoot = fRoot / "usertemp";
    fs::create_directories(fProgramDir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(fRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(fRoot, ec);
  }
  void Init(qtn::TqtnFolders& aFolders) {
    aFolders.Initialize(true, fProgramDir / "zelvo", fTempRoot);
  }
  fs::path fRoot, fProgramDir, fTempRoot;
};

TEST_F(FoldersTest, ProgramNamePostfix) {
  struct Case {
    const char* File;
    const char* Name;
    const char* NoPostfix;
    bool HasPostfix;
  };
  const Case cases[] = {
      {"app.X64.exe", "app.X64", "app", true},
      {"app.exe", "app", "app", false},
      {"app.x32.exe", "app.x32", "app", true},
      {"zelvo", "zelvo", "zelvo", false},
      {"my.X64tool.bin", "my.X64tool", "my", true},
  };
  for (const Case& c : cases) {
    yrn::TyrnFolders folders;
    folders.Initialize(true, fProgramDir / c.File, fTempRoot);
    EXPECT_EQ(folders.AppName(), c.Name) << c.File;
    EXPECT_EQ(folders.AppNameNoPostfix(), c.NoPostfix) << c.File;
    EXPECT_EQ(folders.AppHasPostfix(), c.HasPostfix) << c.File;
    EXPECT_EQ(folders.AppDirectory(), fProgramDir);
    EXPECT_TRUE(folders.AppPortable());
  }
}

TEST_F(FoldersTest, InitializeCreatesDataFolderBesideProgram) {
  qtn::TqtnFolders folders;
  Init(folders);
  EXPECT_EQ(folders.DataDirectory(), fProgramDir / "data");
  EXPECT_TRUE(fs::is_directory(fProgramDir / "data"));
  EXPECT_TRUE(folders.DataDirectoryWriteable());
  EXPECT_FALSE(folders.DataDirectoryValid());
  EXPECT_TRUE(folders.AppDirectoryWriteable());
  // A second start finds the folder.
  qtn::TqtnFolders again;
  Init(again);
  EXPECT_TRUE(again.DataDirectoryWriteable());
}

TEST_F(FoldersTest, LayoutNames) {
  qtn::TqtnFolders folders;
  Init(folders);
  const fs::path data = fProgramDir / "data";
  const fs::path user = data / "users" / "0000001234";
  struct Case {
    fs::path Got, Expected;
    bool Created;
  };
  const Case cases[] = {
      {folders.GetVideoDefDirectory(), data / "videodef", true},
      {folders.GetTempDirectory(), data / "temp", true},
      {folders.TempDirectory(), data / "temp", true},
      {folders.GetUpdatesDirectory(), data / "updates", true},
      {folders.GetUserDirectory("0000001234"), user, true},
      {folders.GetUserRidesDirectory("0000001234"), user / "rides", true},
      {folders.GetUserRidesExportDirectory("0000001234"), user / "rides_export", true},
      {folders.GetUserRideStateDirectory("0000001234"), user / "ride_state", true},
      {folders.GetUserSegPerfDirectory("0000001234"), user / "segperf", true},
      {folders.GetUserRidesFile("0000001234", "2024_01_02_03_04_05_R01.ride"),
       user / "rides" / "2024_01_02_03_04_05_R01.ride", false},
      {folders.GetUserRidesExportFile("0000001234", "a.tcx"), user / "rides_export" / "a.tcx",
       false},
      {folders.GetUserRideStateFile("0000001234", "Alpe.ride_state"),
       user / "ride_state" / "Alpe.ride_state", false},
      {folders.GetWorkoutsFileName(), data / "workouts.vst", false},
      // A test's temporary root gives its cache folder too.
      {folders.GetTileCacheDirectory().Folder, fTempRoot / "cache" / "zelvo" / "tile_cache", true},
      {folders.GetTileCacheToolsDirectory().Folder, fTempRoot / "cache" / "zelvo" / "tile_cache_tools", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Got, c.Expected);
    EXPECT_EQ(fs::is_directory(c.Got), c.Created) << c.Got;
    // Each folder made is the rider's alone.
    if (c.Created) {
      EXPECT_EQ(fs::status(c.Got).permissions(), fs::perms(0700)) << c.Got;
    }
  }
  EXPECT_EQ(fs::status(data).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(data / "users").permissions(), fs::perms(0700));
  EXPECT_FALSE(fs::exists(data / "workouts.vst"));
}

TEST_F(FoldersTest, NamesFromOutsideStayOneComponent) {
  qtn::TqtnFolders folders;
  Init(folders);
  const char* bad[] = {"../x", "..", ".", "", "a/b", "/etc", "a\\b", "x\ny", "tab\there",
                       "del\x7f"};
  for (const char* name : bad) {
    EXPECT_THROW(folders.GetUserDirectory(name), std::invalid_argument) << name;
    EXPECT_THROW(folders.GetUserRidesFile("user", name), std::invalid_argument) << name;
    EXPECT_THROW(folders.GetUserRidesExportFile("user", name), std::invalid_argument) << name;
    EXPECT_THROW(folders.GetUserRideStateFile("user", name), std::invalid_argument) << name;
  }
  EXPECT_THROW(folders.GetUserDirectory(std::string(256, 'a')), std::invalid_argument);
  EXPECT_FALSE(fs::exists(fProgramDir / "x"));
  EXPECT_FALSE(fs::exists(fProgramDir / "data" / "x"));
  // Ordinary names pass, dots inside included.
  EXPECT_NO_THROW(folders.GetUserRideStateFile("user", "Col du Galibier..v2.ride_state"));
  try {
    folders.GetUserRidesFile("user", "../x");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TqtnFolders: file: invalid name: ../x");
  }
}

TEST_F(FoldersTest, CanWriteToDirectory) {
  const auto entries = [](const fs::path& aFolder) {
    return std::distance(fs::directory_iterator(aFolder), fs::directory_iterator());
  };
  const auto before = entries(fRoot);
  EXPECT_TRUE(yrn::TyrnFolders::CanWriteToDirectory(fRoot));
  EXPECT_EQ(entries(fRoot), before);
  EXPECT_FALSE(yrn::TyrnFolders::CanWriteToDirectory(fRoot / "missing"));
  EXPECT_FALSE(fs::exists(fRoot / "missing"));
  EXPECT_FALSE(yrn::TyrnFolders::CanWriteToDirectory("/proc"));
  EXPECT_FALSE(yrn::TyrnFolders::CanWriteToDirectory(""));
  const fs::path locked = fRoot / "locked";
  fs::create_directories(locked);
  yrn::test::yrnAsUnprivilegedUser(fRoot, [&] {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(yrn::TyrnFolders::CanWriteToDirectory(locked));
  });
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(FoldersTest, OldRideStateFolderIsMergedNotReplaced) {
  qtn::TqtnFolders folders;
  Init(folders);
  const fs::path old = fTempRoot / "zelvo" / "u1" / "ride_state";
  ASSERT_EQ(folders.OldRideStateDirectory("u1"), old);
  fs::create_directories(old / "sub");
  const fs::path now = fProgramDir / "data" / "users" / "u1" / "ride_state";
  fs::create_directories(now);
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto t1 = t0 + std::chrono::hours(1);

  WriteText(old / "only_old.ride_state", "old-a");
  WriteText(old / "sub" / "nested.bin", "old-nested");
  WriteText(old / "old_newer.ride_state", "old-b");
  WriteText(now / "old_newer.ride_state", "new-b");
  fs::last_write_time(old / "old_newer.ride_state", t1);
  fs::last_write_time(now / "old_newer.ride_state", t0);
  WriteText(old / "new_newer.ride_state", "old-c");
  WriteText(now / "new_newer.ride_state", "new-c");
  fs::last_write_time(old / "new_newer.ride_state", t0);
  fs::last_write_time(now / "new_newer.ride_state", t1);
  WriteText(now / "only_new.ride_state", "new-d");

  EXPECT_EQ(folders.GetUserRideStateDirectory("u1"), now);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(ReadText(now / "only_old.ride_state"), "old-a");
  EXPECT_EQ(ReadText(now / "sub" / "nested.bin"), "old-nested");
  EXPECT_EQ(ReadText(now / "old_newer.ride_state"), "old-b");
  EXPECT_EQ(ReadText(now / "old_newer.ride_state.old"), "new-b");
  EXPECT_EQ(ReadText(now / "new_newer.ride_state"), "new-c");
  EXPECT_EQ(ReadText(now / "new_newer.ride_state.old"), "old-c");
  EXPECT_EQ(ReadText(now / "only_new.ride_state"), "new-d");
}

TEST_F(FoldersTest, OldRideStateFolderKeptWhileSomethingCannotMove) {
  qtn::TqtnFolders folders;
  Init(folders);
  const fs::path old = fTempRoot / "zelvo" / "u2" / "ride_state";
  fs::create_directories(old);
  WriteText(old / "a.ride_state", "a");
  fs::create_symlink("/etc/passwd", old / "link");
  const fs::path now = folders.GetUserRideStateDirectory("u2");
  EXPECT_EQ(ReadText(now / "a.ride_state"), "a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(now / "link")));
  EXPECT_TRUE(fs::is_symlink(old / "link"));
}

TEST_F(FoldersTest, PersonalTempFolderIsPrivate) {
  const char* savedTmp = std::getenv("TMPDIR");
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string tmpCopy = savedTmp ? savedTmp : "";
  const std::string runtimeCopy = savedRuntime ? savedRuntime : "";
  const fs::path sysTemp = fRoot / "systmp";
  fs::create_directories(sysTemp);
  ::setenv("TMPDIR", sysTemp.c_str(), 1);
  // A runtime folder others can read is not used.
  const fs::path shared = fRoot / "shared_runtime";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);

  yrn::TyrnFolders folders;
  folders.Initialize(true, fProgramDir / "zelvo");
  const fs::path own = sysTemp / ("zelvo-" + std::to_string(::geteuid()));
  EXPECT_EQ(folders.GetSysPersonalTempFolder(), own);
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A private runtime folder is used.
  fs::permissions(shared, fs::perms::owner_all);
  EXPECT_EQ(folders.GetSysPersonalTempFolder(), shared);
  ::unsetenv("XDG_RUNTIME_DIR");

  // A planted link in place of the folder is never used (what happens
  // instead: AnotherUsersFolderOrLinkDoesNotStopTheStart).
  fs::remove(own);
  fs::create_directories(fRoot / "elsewhere");
  fs::create_directory_symlink(fRoot / "elsewhere", own);
  yrn::TyrnFolders later;
  later.Initialize(true, fProgramDir / "zelvo");
  const fs::path instead = later.GetSysPersonalTempFolder();
  EXPECT_NE(instead, own);
  EXPECT_FALSE(fs::equivalent(instead, fRoot / "elsewhere"));

  if (savedTmp) ::setenv("TMPDIR", tmpCopy.c_str(), 1); else ::unsetenv("TMPDIR");
  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", runtimeCopy.c_str(), 1);
}

// An environment variable set (or removed, aValue null) while this lives.
class TEnvironment {
 public:
  TEnvironment(const char* aName, const char* aValue) : fName(aName) {
    const char* saved = std::getenv(aName);
    fSaved = saved != nullptr;
    if (fSaved) fValue = saved;
    Set(aValue);
  }
  ~TEnvironment() { Set(fSaved ? fValue.c_str() : nullptr); }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;
  void Set(const char* aValue) {
    if (aValue != nullptr) {
      ::setenv(fName.c_str(), aValue, 1);
    } else {
      ::unsetenv(fName.c_str());
    }
  }

 private:
  std::string fName;
  bool fSaved = false;
  std::string fValue;
};

// The permissions of aPath, a folder (no link); 0 for anything else.
mode_t ModeOf(const fs::path& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0;
}

// The tile caches lie below the rider's cache folder, kept across logins,
// not in the runtime folder (a memory file system, emptied at logout), even
// with a private runtime folder set: $XDG_CACHE_HOME/zelvo when that is an
// absolute path, else ~/.cache/zelvo. Every folder made there is private
// (0700), and so becomes a "zelvo" folder found there open to others. A tile
// cache an older version left in the runtime folder is deleted, and only
// that.
TEST_F(FoldersTest, TileCachesLieBelowTheRidersCacheFolder) {
  const fs::path home = fRoot / "home";
  const fs::path cacheHome = fRoot / "cachehome";
  const fs::path runtime = fRoot / "run";
  fs::create_directories(home);
  fs::create_directories(runtime / "zelvo" / "tile_cache" / "0123abcd");
  fs::create_directories(runtime / "zelvo" / "u1" / "ride_state");
  fs::permissions(runtime, fs::perms::owner_all);
  WriteText(runtime / "zelvo" / "tile_cache" / "0123abcd" / "2_1_1.tile", "an old tile");
  WriteText(runtime / "zelvo" / "u1" / "ride_state" / "a.ride_state", "a ride");
  TEnvironment homeVariable("HOME", home.c_str());
  TEnvironment cacheVariable("XDG_CACHE_HOME", cacheHome.c_str());
  TEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());

  qtn::TqtnFolders folders;
  folders.Initialize(true, fProgramDir / "zelvo");
  ASSERT_EQ(folders.GetSysPersonalTempFolder(), runtime);
  EXPECT_EQ(folders.GetTileCacheDirectory().Folder, cacheHome / "zelvo" / "tile_cache");
  EXPECT_EQ(folders.GetTileCacheToolsDirectory().Folder, cacheHome / "zelvo" / "tile_cache_tools");
  for (const fs::path& made : {cacheHome, cacheHome / "zelvo", cacheHome / "zelvo" / "tile_cache",
                               cacheHome / "zelvo" / "tile_cache_tools"}) {
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  EXPECT_FALSE(fs::exists(runtime / "zelvo" / "tile_cache"));
  EXPECT_EQ(ReadText(runtime / "zelvo" / "u1" / "ride_state" / "a.ride_state"), "a ride");

  // Without an absolute XDG_CACHE_HOME: ~/.cache.
  for (const char* value : {"relative/cache", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "XDG_CACHE_HOME unset" : value);
    cacheVariable.Set(value);
    qtn::TqtnFolders other;
    other.Initialize(true, fProgramDir / "zelvo");
    EXPECT_EQ(other.GetTileCacheDirectory().Folder, home / ".cache" / "zelvo" / "tile_cache");
  }
  EXPECT_FALSE(fs::exists(home / "relative"));
  // A "zelvo" folder there that others may enter is made private.
  fs::permissions(home / ".cache" / "zelvo", fs::perms(0755));
  fs::permissions(home / ".cache" / "zelvo" / "tile_cache", fs::perms(0750));
  qtn::TqtnFolders again;
  again.Initialize(true, fProgramDir / "zelvo");
  EXPECT_EQ(again.GetTileCacheDirectory().Folder, home / ".cache" / "zelvo" / "tile_cache");
  EXPECT_EQ(ModeOf(home / ".cache" / "zelvo"), 0700u);
  EXPECT_EQ(ModeOf(home / ".cache" / "zelvo" / "tile_cache"), 0700u);
}

// The user that plants things in the shared temporary folder.
constexpr uid_t cNobody = 65534;

// Runs aStep in a child process as the user nobody; true when it succeeded.
bool AsNobody(const std::function<bool()>& aStep) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = ::setgid(cNobody) == 0 && ::setuid(cNobody) == 0 && aStep();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Planting as another user needs root (CI runs these tests as root):
// without it the case fails under CI=true and is skipped otherwise.
bool CanPlantAsAnotherUser(const char* aWhat) {
  if (::geteuid() == 0) return true;
  if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
    ADD_FAILURE() << "planting as another user needs root: " << aWhat;
  } else {
    std::printf("skipped (needs root): %s\n", aWhat);
  }
  return false;
}

std::string SecondLine(const fs::path& aFile) {
  std::istringstream lines(ReadText(aFile));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

bool IsPrivateFolderOfMine(const fs::path& aFolder) {
  struct stat st {};
  return ::lstat(aFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

// Without a private XDG_RUNTIME_DIR the per-user temporary folder is
// <TMPDIR>/zelvo-<uid>. Whatever another user (or anyone) put at that name
// first, the start goes on in a private folder of a new name, recorded in
// the data folder's lock file; a second start finds the same folder there,
// and a record that names anything but a private folder of this user is
// not used.
TEST_F(FoldersTest, AnotherUsersFolderOrLinkDoesNotStopTheStart) {
  const char* savedTmp = std::getenv("TMPDIR");
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string tmpCopy = savedTmp ? savedTmp : "";
  const std::string runtimeCopy = savedRuntime ? savedRuntime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  // A shared temporary folder as /tmp is: everyone may add, sticky.
  fs::permissions(fRoot, fs::perms(0711));
  const fs::path sysTemp = fRoot / "systmp";
  fs::create_directories(sysTemp);
  fs::permissions(sysTemp, fs::perms(01777));
  ::setenv("TMPDIR", sysTemp.c_str(), 1);
  const fs::path usual = sysTemp / ("zelvo-" + std::to_string(::geteuid()));
  const fs::path theirs = sysTemp / "theirs";
  const fs::path lockFile = fProgramDir / "data" / "zelvo.lock";

  struct Case {
    const char* What;
    bool AsAnotherUser;
    std::function<bool()> Plant;
  };
  const Case cases[] = {
      {"another user's folder", true, [&] { return ::mkdir(usual.c_str(), 0777) == 0; }},
      {"another user's link to their folder", true,
       [&] { return ::mkdir(theirs.c_str(), 0700) == 0 && ::symlink(theirs.c_str(), usual.c_str()) == 0; }},
      {"a link to a folder of mine", false,
       [&] { return ::mkdir(theirs.c_str(), 0700) == 0 && ::symlink(theirs.c_str(), usual.c_str()) == 0; }},
      {"a folder of mine others may enter", false, [&] { return ::mkdir(usual.c_str(), 0755) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.AsAnotherUser && !CanPlantAsAnotherUser(c.What)) continue;
    for (const auto& entry : fs::directory_iterator(sysTemp)) fs::remove_all(entry.path());
    fs::remove_all(fProgramDir / "data");
    ASSERT_TRUE(c.AsAnotherUser ? AsNobody(c.Plant) : c.Plant());
    struct stat planted {};
    ASSERT_EQ(::lstat(usual.c_str(), &planted), 0);

    yrn::TyrnFolders first;
    first.Initialize(true, fProgramDir / "zelvo");
    fs::path folder;
    ASSERT_NO_THROW(folder = first.GetSysPersonalTempFolder());
    EXPECT_EQ(folder.parent_path(), sysTemp);
    EXPECT_NE(folder, usual);
    EXPECT_TRUE(IsPrivateFolderOfMine(folder)) << folder;
    EXPECT_EQ(first.GetSysPersonalTempFolder(), folder) << "the same folder for the whole run";
    EXPECT_EQ(SecondLine(lockFile), folder.string());

    // A second start of the same data folder finds it.
    qtn::TqtnFolders second;
    second.Initialize(true, fProgramDir / "zelvo");
    EXPECT_EQ(second.GetSysPersonalTempFolder(), folder);
    EXPECT_EQ(second.OldRideStateDirectory("u1"), folder / "zelvo" / "u1" / "ride_state");

    // What was planted stays as it was, and nothing went into it.
    struct stat after {};
    ASSERT_EQ(::lstat(usual.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, planted.st_uid);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    if (fs::is_directory(theirs)) {
      EXPECT_TRUE(fs::is_empty(theirs));
    }
    if (!fs::is_symlink(usual)) {
      EXPECT_TRUE(fs::is_empty(usual));
    }
    fs::remove_all(theirs);
  }

  // A record naming anything else is passed over: a new folder is made and
  // recorded.
  const fs::path notPrivate = sysTemp / "open";
  fs::create_directories(notPrivate);
  fs::permissions(notPrivate, fs::perms(0755));
  const fs::path link = sysTemp / "link";
  fs::create_directory_symlink(notPrivate, link);
  for (const fs::path& recorded : {notPrivate, link, fs::path("relative/name")}) {
    WriteText(lockFile, "\n" + recorded.string() + "\n");
    yrn::TyrnFolders next;
    next.Initialize(true, fProgramDir / "zelvo");
    const fs::path folder = next.GetSysPersonalTempFolder();
    EXPECT_NE(folder, recorded);
    EXPECT_TRUE(IsPrivateFolderOfMine(folder)) << folder;
    EXPECT_EQ(SecondLine(lockFile), folder.string());
  }

  if (savedTmp) ::setenv("TMPDIR", tmpCopy.c_str(), 1); else ::unsetenv("TMPDIR");
  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", runtimeCopy.c_str(), 1);
}

// Every name below aFolder (links not followed) with its mode and owner.
std::map<fs::path, std::tuple<mode_t, uid_t, gid_t>> Snapshot(const fs::path& aFolder) {
  std::map<fs::path, std::tuple<mode_t, uid_t, gid_t>> names;
  for (const auto& entry : fs::recursive_directory_iterator(aFolder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0) names[entry.path()] = {st.st_mode, st.st_uid, st.st_gid};
  }
  return names;
}

// The tile cache is used only where no other user could have written it or
// a folder on its way: "zelvo" and the cache folder are real folders of
// this user's, in folders others cannot write. Otherwise, and when it
// cannot be made, there is none (the map keeps its tiles in memory), the
// getter says why, naming the path, and nothing is made or changed there.
// Cache homes as a default login leaves them (umask 022), and as umask 002
// leaves them with the rider's private group, are used.
TEST_F(FoldersTest, TheTileCacheIsUsedOnlyWhereNoOtherUserCouldHaveWrittenIt) {
  const fs::path runtime = fRoot / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  TEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
  TEnvironment cacheVariable("XDG_CACHE_HOME", nullptr);
  const fs::path cases = fRoot / "cases";
  fs::create_directories(cases);
  const gid_t nobodysGroup = 65534;  // nogroup: nobody's own

  struct Case {
    const char* What;
    bool AsAnotherUser;
    mode_t Umask;
    // Makes the cache home and what is planted in it; returns the name
    // the getter must name when the cache is not used (empty: used).
    std::function<fs::path(const fs::path& aHome)> Plant;
  };
  const auto makeHome = [](const fs::path& aHome) { ASSERT_EQ(::mkdir(aHome.c_str(), 0777), 0); };
  const Case table[] = {
      {"a cache home made under umask 022", false, 022, [&](const fs::path& h) {
         makeHome(h);
         return fs::path();
       }},
      {"a cache home made under umask 002, our private group", true, 002, [&](const fs::path& h) {
         makeHome(h);
         return fs::path();
       }},
      {"a group-writable cache home whose group holds another user", true, 002, [&](const fs::path& h) {
         makeHome(h);
         EXPECT_EQ(::chown(h.c_str(), ::geteuid(), nobodysGroup), 0);
         return h;
       }},
      {"a cache home others may write", false, 0, [&](const fs::path& h) {
         makeHome(h);
         return h;
       }},
      {"another user's zelvo folder", true, 022, [&](const fs::path& h) {
         makeHome(h);
         fs::create_directories(h / "zelvo" / "tile_cache");
         EXPECT_EQ(::chown((h / "zelvo").c_str(), cNobody, cNobody), 0);
         return h / "zelvo";
       }},
      {"another user's tile_cache in our zelvo", true, 022, [&](const fs::path& h) {
         makeHome(h);
         fs::create_directories(h / "zelvo" / "tile_cache");
         EXPECT_EQ(::chown((h / "zelvo" / "tile_cache").c_str(), cNobody, cNobody), 0);
         return h / "zelvo" / "tile_cache";
       }},
      {"another user's link at zelvo to his open folder", true, 022, [&](const fs::path& h) {
         makeHome(h);
         fs::create_directories(h.parent_path() / "theirs");
         fs::permissions(h.parent_path() / "theirs", fs::perms::all);
         EXPECT_EQ(::chown((h.parent_path() / "theirs").c_str(), cNobody, cNobody), 0);
         fs::create_directory_symlink(h.parent_path() / "theirs", h / "zelvo");
         EXPECT_EQ(::lchown((h / "zelvo").c_str(), cNobody, cNobody), 0);
         return h / "zelvo";
       }},
      {"a link of ours at zelvo to a folder of ours", false, 022, [&](const fs::path& h) {
         makeHome(h);
         fs::create_directories(h.parent_path() / "theirs");
         fs::create_directory_symlink(h.parent_path() / "theirs", h / "zelvo");
         return h / "zelvo";
       }},
      // An ACL shows in the mode as the group's write of a private group;
      // its entry gives another user write all the same.
      {"a cache home shared with another user by an ACL", false, 022, [&](const fs::path& h) {
         makeHome(h);
         EXPECT_EQ(std::system(("setfacl -m u:nobody:rwx '" + h.string() + "'").c_str()), 0);
         return h;
       }},
      {"a default ACL on the cache home giving another user write in what is made there", false, 022,
       [&](const fs::path& h) {
         makeHome(h);
         fs::permissions(h, fs::perms(0755));
         EXPECT_EQ(std::system(("setfacl -d -m u:nobody:rwx '" + h.string() + "'").c_str()), 0);
         return h;
       }},
      {"a cache home that cannot be made (a file in its place)", false, 022, [&](const fs::path& h) {
         WriteText(h, "not a folder");
         return h;
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.What);
    if (c.AsAnotherUser && !CanPlantAsAnotherUser(c.What)) continue;
    for (const auto& entry : fs::directory_iterator(cases)) fs::remove_all(entry.path());
    const fs::path home = cases / "cachehome";
    const mode_t savedMask = ::umask(c.Umask);
    const fs::path named = c.Plant(home);
    const auto before = Snapshot(cases);
    cacheVariable.Set(home.c_str());
    qtn::TqtnFolders folders;
    folders.Initialize(true, fProgramDir / "zelvo");
    qtn::TqtnTileCacheFolder cache;
    ASSERT_NO_THROW(cache = folders.GetTileCacheDirectory());
    ::umask(savedMask);
    if (HasFatalFailure()) return;
    if (named.empty()) {
      EXPECT_EQ(cache.Folder, home / "zelvo" / "tile_cache") << cache.Why;
      EXPECT_EQ(ModeOf(home / "zelvo"), 0700u);
      EXPECT_EQ(ModeOf(home / "zelvo" / "tile_cache"), 0700u);
    } else {
      EXPECT_TRUE(cache.Folder.empty()) << cache.Folder;
      EXPECT_NE(cache.Why.find(named.string()), std::string::npos) << cache.Why;
      EXPECT_EQ(Snapshot(cases), before) << "nothing made or changed there";
    }
  }
}

// With the cache folder spelled through the runtime folder
// ("$XDG_RUNTIME_DIR/."), the cache in use is the folder older versions
// kept there: it is kept, with its tiles, at every call.
TEST_F(FoldersTest, TheCacheInUseIsKeptWhenItIsTheOldPlaceSpelledAnotherWay) {
  const fs::path runtime = fRoot / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  TEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
  for (const std::string& spelled : {runtime.string() + "/.", runtime.string() + "/./",
                                     (fRoot / "run" / ".." / "run").string()}) {
    SCOPED_TRACE(spelled);
    TEnvironment cacheVariable("XDG_CACHE_HOME", spelled.c_str());
    qtn::TqtnFolders folders;
    folders.Initialize(true, fProgramDir / "zelvo");
    const fs::path first = folders.GetTileCacheDirectory().Folder;
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(fs::is_directory(first));
    fs::create_directories(first / "server");
    WriteText(first / "server" / "2_1_1.tile", "a tile");
    qtn::TqtnFolders later;
    later.Initialize(true, fProgramDir / "zelvo");
    EXPECT_EQ(later.GetTileCacheDirectory().Folder, first);
    EXPECT_EQ(ReadText(runtime / "zelvo" / "tile_cache" / "server" / "2_1_1.tile"), "a tile");
    fs::remove_all(runtime / "zelvo");
  }
}

}  // namespace

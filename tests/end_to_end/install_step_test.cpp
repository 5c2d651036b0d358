// The install step (scripts/install.sh) on a stand-in build folder (the
// program and zelvo_demo are small scripts): configuration files handled as
// Debian handles them, the program replaced, the data folder left alone,
// and a desktop entry that validates for a folder with awkward characters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/io/testing/unprivileged_user.h"
#include "tests/end_to_end/install_scratch.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::ostringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

void Write(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aText;
}

// Single quotes for the shell.
std::string Quoted(const std::string& aText) {
  std::string lResult = "'";
  for (const char c : aText) lResult += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return lResult + "'";
}

// The names below aFolder (aFolder too, links not followed, not what they
// point at) that group or others may write, with their modes.
std::vector<std::string> OpenNames(const fs::path& aFolder) {
  std::vector<std::string> lOpen;
  std::vector<fs::path> lNames = {aFolder};
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) lNames.push_back(lEntry.path());
  for (const fs::path& lName : lNames) {
    struct stat lStat {};
    if (::lstat(lName.c_str(), &lStat) != 0 || S_ISLNK(lStat.st_mode) || (lStat.st_mode & 022) == 0) continue;
    std::ostringstream lLine;
    lLine << lName.string() << " " << std::oct << (lStat.st_mode & 07777);
    lOpen.push_back(lLine.str());
  }
  return lOpen;
}

mode_t Mode(const fs::path& aPath) {
  struct stat lStat {};
  return ::stat(aPath.c_str(), &lStat) == 0 ? lStat.st_mode & 07777 : 0;
}

// Ends the test (in its body) when aHolds is false: a skip saying what it
// needs (aNeed), or under CI=true, which runs every test, a failure.
#define INSTALL_TEST_NEEDS(aHolds, aNeed)                                  \
  do {                                                                     \
    if (!(aHolds)) {                                                       \
      const char* lCi_ = std::getenv("CI");                                \
      if (lCi_ != nullptr && std::string(lCi_) == "true") FAIL() << aNeed; \
      GTEST_SKIP() << aNeed;                                               \
    }                                                                      \
  } while (false)

class InstallStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run by root, the install step refuses a way through a folder that
    // others may change (/tmp): a folder of root's alone.
    std::string lPattern = (qtn::test::qtnInstallScratchParent(ZELVO_BUILD_DIR) / "zelvo-install-step-XXXXXX").string();
    ASSERT_NE(::mkdtemp(lPattern.data()), nullptr);
    fRoot = fs::canonical(lPattern);
    // A home whose path needs quoting in a desktop entry.
    fHome = fRoot / "the rider's $home";
    fs::create_directories(fHome);
    Ship("zelvo", "#!/bin/sh\necho program 1\n");
    Ship("zelvo_demo", "#!/bin/sh\nexit 0\n");
    Ship("zelvo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
    Ship("keys.ini", "key = 01\n");
    Ship("service.ini", "service_host =\n");
  }
  void TearDown() override { fs::remove_all(fRoot); }

  void Ship(const std::string& aName, const std::string& aText) {
    Write(fRoot / "build" / "program" / aName, aText);
    ::chmod((fRoot / "build" / "program" / aName).c_str(), 0755);
  }
  fs::path Program() const { return fHome / ".local" / "share" / "zelvo"; }

  // Runs the install step; its output in fOutput, its status returned.
  int Install() { return RunInstallScript("-u XDG_DATA_HOME", Quoted((fRoot / "build").string())); }

  // Runs scripts/install.sh with aEnv (env's arguments) and aArguments
  // (quoted for the shell) for the rider of fHome, under aUmask when one
  // is given (the caller's umask).
  int RunInstallScript(const std::string& aEnv, const std::string& aArguments, const std::string& aUmask = {}) {
    return RunScript(fs::path(ZELVO_SOURCE_DIR) / "scripts" / "install.sh", aEnv, aArguments, aUmask);
  }

  // Runs the script aScript as RunInstallScript runs the install step.
  int RunScript(const fs::path& aScript, const std::string& aEnv, const std::string& aArguments,
                const std::string& aUmask = {}) {
    return Run((aUmask.empty() ? "" : "umask " + aUmask + "; ") + "env " + aEnv + " HOME=" + Quoted(fHome.string()) +
               " bash " + Quoted(aScript.string()) + " " + aArguments);
  }

  // Runs aCommand in the shell, its standard error with its output; the
  // output in fOutput, its status returned.
  int Run(const std::string& aCommand) {
    const std::string lCommand = "{ " + aCommand + "; } 2>&1";
    FILE* lPipe = ::popen(lCommand.c_str(), "r");
    if (lPipe == nullptr) return -1;
    fOutput.clear();
    char lBuffer[512];
    while (std::fgets(lBuffer, sizeof lBuffer, lPipe) != nullptr) fOutput += lBuffer;
    const int lStatus = ::pclose(lPipe);
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  }

  fs::path fRoot;
  fs::path fHome;
  std::string fOutput;
};

TEST_F(InstallStep, ConfigurationFilesAreKeptWhenTheRiderChangedThem) {
  ASSERT_EQ(Install(), 0) << fOutput;
  EXPECT_EQ(Read(Program() / "keys.ini"), "key = 01\n");
  EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 1\n");
  Write(Program() / "data" / "zelvo.data", "the rider's settings");

  // A new build: the program and both configuration files changed. The
  // rider changed service.ini, not keys.ini.
  Ship("zelvo", "#!/bin/sh\necho program 2\n");
  Ship("keys.ini", "key = 02\n");
  Ship("service.ini", "service_host =\nservice_scheme = https\n");
  Write(Program() / "service.ini", "service_host = updates.example.org\n");
  ASSERT_EQ(Install(), 0) << fOutput;
  EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 2\n");
  EXPECT_EQ(Read(Program() / "keys.ini"), "key = 02\n") << "not changed by the rider: replaced";
  EXPECT_FALSE(fs::exists(Program() / "keys.ini.new"));
  EXPECT_EQ(Read(Program() / "service.ini"), "service_host = updates.example.org\n") << "the rider's is kept";
  EXPECT_EQ(Read(Program() / "service.ini.new"), "service_host =\nservice_scheme = https\n");
  EXPECT_NE(fOutput.find("service.ini.new"), std::string::npos) << "the install must say so: " << fOutput;
  EXPECT_EQ(Read(Program() / "data" / "zelvo.data"), "the rider's settings");

  // Nothing new shipped: the rider's file stays, no word about it.
  ASSERT_EQ(Install(), 0) << fOutput;
  EXPECT_EQ(Read(Program() / "service.ini"), "service_host = updates.example.org\n");
  EXPECT_EQ(fOutput.find("kept your changed"), std::string::npos) << fOutput;

  // A file the rider removed comes back.
  fs::remove(Program() / "keys.ini");
  ASSERT_EQ(Install(), 0) << fOutput;
  EXPECT_EQ(Read(Program() / "keys.ini"), "key = 02\n");
}

TEST_F(InstallStep, TheDesktopEntryStartsTheInstalledProgramAndValidates) {
  ASSERT_EQ(Install(), 0) << fOutput;
  const fs::path lEntry = fHome / ".local" / "share" / "applications" / "zelvo.desktop";
  ASSERT_TRUE(fs::exists(lEntry));
  EXPECT_TRUE(fs::exists(fHome / ".local" / "share" / "icons" / "hicolor" / "scalable" / "apps" / "zelvo.svg"));
  EXPECT_EQ(std::system(("desktop-file-validate " + Quoted(lEntry.string())).c_str()), 0);
  // The Exec key's quoting: "$" escaped for the Exec key, then the
  // backslash for the string.
  std::string lExpected = "Exec=\"";
  for (const char c : (Program() / "zelvo").string()) lExpected += c == '$' ? std::string("\\\\$") : std::string(1, c);
  EXPECT_NE(Read(lEntry).find(lExpected + "\"\n"), std::string::npos) << Read(lEntry);
  // The rider's own data folder is the program's "data".
  EXPECT_NE(fOutput.find((Program() / "data").string()), std::string::npos) << fOutput;
  // Each file has its mode, whatever the shipped file's.
  const std::pair<fs::path, mode_t> kModes[] = {
      {Program() / "zelvo", 0755},
      {Program() / "keys.ini", 0644},
      {Program() / "service.ini", 0644},
      {Program() / ".shipped-config", 0644},
      {fHome / ".local" / "share" / "icons" / "hicolor" / "scalable" / "apps" / "zelvo.svg", 0644},
      {lEntry, 0644},
  };
  for (const auto& [lPath, lMode] : kModes) {
    struct stat lStat {};
    ASSERT_EQ(::lstat(lPath.c_str(), &lStat), 0) << lPath;
    EXPECT_TRUE(S_ISREG(lStat.st_mode)) << lPath;
    EXPECT_EQ(lStat.st_mode & 07777, lMode) << lPath;
  }
}

// Whatever the caller's umask, nothing the install step makes (nor the demo
// maker it runs) can be written by group or others: another local user
// could replace the program. The data folder stays the rider's alone.
TEST_F(InstallStep, NothingItMakesIsWritableByOthersWhateverTheUmask) {
  // What zelvo_demo makes, made as it makes it: the demo cache beside it and
  // the videos folder by the umask, the data folder 0700.
  Ship("zelvo_demo",
       "#!/bin/sh\n"
       "mkdir -p \"$2\" \"$3/videos\" && echo video > \"$3/videos/demo.mp4\" && mkdir -m 700 \"$3/data\"\n");
  const fs::path lCache = fRoot / "build" / "program" / "demo-cache";
  for (const char* lUmask : {"000", "002"}) {
    SCOPED_TRACE(std::string("umask ") + lUmask);
    fHome = fRoot / (std::string("home ") + lUmask);
    fs::create_directories(fHome);
    fs::remove_all(lCache);
    ASSERT_EQ(RunInstallScript("-u XDG_DATA_HOME", Quoted((fRoot / "build").string()), lUmask), 0) << fOutput;
    ASSERT_TRUE(fs::exists(Program() / "videos" / "demo.mp4")) << "the stand-in demo maker ran";
    EXPECT_EQ(OpenNames(lCache), std::vector<std::string>{});
    EXPECT_EQ(OpenNames(fHome), std::vector<std::string>{});
    EXPECT_EQ(Mode(Program() / "data"), 0700u);
  }
}

// A link planted at any name the install step writes (in the program folder,
// the icon, the desktop entry, and the names older install steps wrote) is
// replaced, never written through: what it points at stays as it was, or is
// not made.
TEST_F(InstallStep, ALinkAtAnyNameItWritesIsNeverFollowed) {
  const fs::path lShare = fHome / ".local" / "share";
  struct TLink {
    int fInstall;          // planted before the first install (1) or the second (2)
    fs::path fName;
    std::string fVictim;   // what the link points at holds; empty: points at nothing
    bool fReplaced;        // the install step writes or removes this name
  };
  const TLink lLinks[] = {
      {1, Program() / "zelvo", "victim program", true},
      {1, Program() / "keys.ini", "", true},
      {1, Program() / "service.ini", "", true},
      {1, Program() / ".shipped-config", "victim record", true},
      {1, Program() / ".shipped-config.new", "victim new record", false},
      {1, Program() / ".zelvo.new", "victim new program", false},
      {1, Program() / "keys.ini.tmp", "victim temporary", false},
      {1, lShare / "icons" / "hicolor" / "scalable" / "apps" / "zelvo.svg", "victim icon", true},
      {1, lShare / "applications" / "zelvo.desktop", "victim entry", true},
      // Second install: keys.ini not changed by the rider (the link points at
      // the shipped text), service.ini changed.
      {2, Program() / "keys.ini", "key = 01\n", true},
      {2, Program() / "keys.ini.new", "victim keys new", true},
      {2, Program() / "service.ini.new", "victim service new", true},
  };
  const auto lVictim = [&](std::size_t aIndex) { return fRoot / ("victim-" + std::to_string(aIndex)); };
  const auto lPlant = [&](int aInstall) {
    for (std::size_t i = 0; i < std::size(lLinks); ++i) {
      if (lLinks[i].fInstall != aInstall) continue;
      fs::create_directories(lLinks[i].fName.parent_path());
      fs::remove(lLinks[i].fName);
      if (!lLinks[i].fVictim.empty()) Write(lVictim(i), lLinks[i].fVictim);
      fs::create_symlink(lVictim(i), lLinks[i].fName);
    }
  };
  const auto lCheck = [&](int aInstall) {
    for (std::size_t i = 0; i < std::size(lLinks); ++i) {
      if (lLinks[i].fInstall != aInstall) continue;
      const std::string lWhat = "install " + std::to_string(aInstall) + ": " + lLinks[i].fName.string();
      if (lLinks[i].fVictim.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(lVictim(i)))) << lWhat;
      } else {
        EXPECT_EQ(Read(lVictim(i)), lLinks[i].fVictim) << lWhat;
      }
      if (lLinks[i].fReplaced) {
        EXPECT_FALSE(fs::is_symlink(lLinks[i].fName)) << lWhat;
      }
    }
  };

  lPlant(1);
  ASSERT_EQ(Install(), 0) << fOutput;
  lCheck(1);
  EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 1\n");
  EXPECT_EQ(Read(Program() / "keys.ini"), "key = 01\n");
  EXPECT_EQ(Read(Program() / "service.ini"), "service_host =\n");

  Ship("keys.ini", "key = 02\n");
  Ship("service.ini", "service_host =\nservice_scheme = https\n");
  Write(Program() / "service.ini", "service_host = updates.example.org\n");
  lPlant(2);
  ASSERT_EQ(Install(), 0) << fOutput;
  lCheck(2);
  EXPECT_EQ(Read(Program() / "keys.ini"), "key = 02\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Program() / "keys.ini.new")));
  EXPECT_EQ(Read(Program() / "service.ini.new"), "service_host =\nservice_scheme = https\n");
  EXPECT_EQ(Read(Program() / "service.ini"), "service_host = updates.example.org\n");
  // Nothing of the install step's own is left behind.
  for (const auto& lEntry : fs::directory_iterator(Program())) {
    EXPECT_EQ(lEntry.path().filename().string().rfind(".zelvo-install.", 0), std::string::npos) << lEntry.path();
  }
}

// Every name below aFolder (links not followed) with its type, mode and
// owner, one line each, sorted.
std::vector<std::string> Tree(const fs::path& aFolder) {
  std::vector<std::string> lLines;
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
    struct stat lStat {};
    ::lstat(lEntry.path().c_str(), &lStat);
    lLines.push_back(lEntry.path().string() + " " + std::to_string(lStat.st_mode) + " " +
                     std::to_string(lStat.st_uid));
  }
  std::sort(lLines.begin(), lLines.end());
  return lLines;
}

// Run by root for another user (their HOME or XDG_DATA_HOME), the install
// step would write where that user can plant links or swap names, and would
// leave a program folder they cannot write: it refuses, names the folder
// another user may change, says how to install for them, and writes
// nothing. Each case is a folder of "nobody" on the way (or one others may
// write into: everybody, with the sticky bit of /tmp or without it, or its
// group), also behind a folder of root's or a link.
TEST_F(InstallStep, RunByRootForAnotherUsersFolderItRefusesAndWritesNothing) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "installing as root for another user needs root");
  constexpr uid_t cNobody = 65534;
  const auto lGive = [](const fs::path& aPath) { ASSERT_EQ(::lchown(aPath.c_str(), cNobody, cNobody), 0) << aPath; };
  const auto lHome = [&](int aCase) { return fRoot / ("home " + std::to_string(aCase)); };
  struct TCase {
    const char* fWhat;
    std::string fEnv;  // env's arguments besides HOME
    std::function<void(const fs::path&)> fPlant;  // given the case's home (root's, made)
    fs::path fForeign;  // the folder the refusal names
  };
  const TCase lCases[] = {
      {"HOME is nobody's", "-u XDG_DATA_HOME", [&](const fs::path& aHome) { lGive(aHome); }, lHome(1)},
      {"XDG_DATA_HOME is nobody's, HOME root's", "XDG_DATA_HOME=" + Quoted((fRoot / "nobody-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "nobody-share");
         lGive(fRoot / "nobody-share");
       },
       fRoot / "nobody-share"},
      {"nobody's HOME holding root's program folder (an earlier run as root)", "-u XDG_DATA_HOME",
       [&](const fs::path& aHome) {
         fs::create_directories(aHome / ".local" / "share" / "zelvo");
         lGive(aHome);
         lGive(aHome / ".local");
         lGive(aHome / ".local" / "share");
       },
       lHome(3)},
      {"root's HOME whose .local is a link to nobody's folder", "-u XDG_DATA_HOME",
       [&](const fs::path& aHome) {
         fs::create_directories(fRoot / "nobody-local" / "share");
         lGive(fRoot / "nobody-local");
         fs::create_symlink(fRoot / "nobody-local", aHome / ".local");
       },
       fRoot / "nobody-local"},
      {"XDG_DATA_HOME is root's but everybody may write into it", "XDG_DATA_HOME=" + Quoted((fRoot / "open-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "open-share");
         fs::permissions(fRoot / "open-share", fs::perms(0777));
       },
       fRoot / "open-share"},
      // Another user may still make and rename names of their own in a
      // sticky folder, such as a folder holding a link, between the check
      // and the writes.
      {"XDG_DATA_HOME is root's, in a sticky folder everybody may write into (as /tmp)",
       "XDG_DATA_HOME=" + Quoted((fRoot / "sticky" / "share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "sticky" / "share");
         fs::permissions(fRoot / "sticky", fs::perms(01777));
       },
       fRoot / "sticky"},
      {"XDG_DATA_HOME is root's, and its group may write into it",
       "XDG_DATA_HOME=" + Quoted((fRoot / "group-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "group-share");
         fs::permissions(fRoot / "group-share", fs::perms(0775));
       },
       fRoot / "group-share"},
  };
  int lIndex = 0;
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    for (const char* lPlanted : {"nobody-share", "nobody-local", "open-share", "sticky", "group-share"})
      fs::remove_all(fRoot / lPlanted);
    fHome = lHome(++lIndex);
    fs::create_directories(fHome);
    lCase.fPlant(fHome);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> lBefore = Tree(fRoot);

    EXPECT_NE(RunInstallScript(lCase.fEnv, Quoted((fRoot / "build").string())), 0) << fOutput;
    EXPECT_NE(fOutput.find("install: run as root, this would install into "), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("another user may change " + lCase.fForeign.string() + " ("), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("run scripts/install.sh as that user, or start scripts/run.sh with sudo"), std::string::npos)
        << fOutput;
    EXPECT_EQ(Tree(fRoot), lBefore) << "nothing is written: " << fOutput;
  }
}

// An earlier install under an open umask (000) left its folders, the
// folders on their way and a configuration file writable by everybody;
// mkdir -p keeps a folder's mode, so another user could still replace the
// program after a new install. The new install, run by the rider, takes
// that write away (the data folder is the program's, which makes it the
// rider's alone when it starts). Run as a user without privileges (root's
// install refuses such folders on its way instead; see above), in a folder
// of its own with its own copy of the install step.
TEST_F(InstallStep, FoldersAnEarlierInstallLeftOpenAreClosed) {
  Ship("zelvo_demo", "#!/bin/sh\nmkdir -p \"$3/videos\" && mkdir -p -m 700 \"$3/data\"\n");
  std::string lPattern = (fs::temp_directory_path() / "zelvo-install-rider-XXXXXX").string();
  ASSERT_NE(::mkdtemp(lPattern.data()), nullptr);
  const fs::path lRider = fs::canonical(lPattern);
  fs::copy(fRoot / "build", lRider / "build", fs::copy_options::recursive);
  fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "scripts" / "install.sh", lRider / "install.sh");
  const auto lInstall = [&] {
    return RunScript(lRider / "install.sh", "-u XDG_DATA_HOME", Quoted((lRider / "build").string()));
  };
  fHome = lRider / "home";
  fs::create_directories(fHome);
  const fs::path lShare = fHome / ".local" / "share";
  const fs::path lOpened[] = {
      fHome / ".local",
      lShare,
      lShare / "icons",
      lShare / "icons" / "hicolor",
      lShare / "icons" / "hicolor" / "scalable",
      lShare / "icons" / "hicolor" / "scalable" / "apps",
      lShare / "applications",
      Program(),
      Program() / "videos",
      Program() / "keys.ini",
      Program() / "service.ini"};
  yrn::test::yrnAsUnprivilegedUser(lRider, [&] {
    ASSERT_EQ(lInstall(), 0) << fOutput;
    for (const fs::path& lName : lOpened) {
      fs::permissions(lName, fs::is_directory(lName) ? fs::perms(0777) : fs::perms(0666));
    }
    Write(Program() / "service.ini", "service_host = updates.example.org\n");  // changed by the rider: kept

    ASSERT_EQ(lInstall(), 0) << fOutput;
    for (const fs::path& lName : lOpened) {
      EXPECT_EQ(Mode(lName), fs::is_directory(lName) ? 0755u : 0644u) << lName;
      EXPECT_NE(fOutput.find(lName.string() + " could be written by group or others"), std::string::npos)
          << lName << ": " << fOutput;
    }
    EXPECT_EQ(OpenNames(fHome), std::vector<std::string>{});
    EXPECT_EQ(Read(Program() / "service.ini"), "service_host = updates.example.org\n");
    EXPECT_EQ(Mode(Program() / "data"), 0700u);
  });
  fs::remove_all(lRider);
}

// An open folder of another user's in the program folder (here, run by
// root, "videos" of nobody's) cannot be closed: it is refused, and nothing
// is written.
TEST_F(InstallStep, AnOpenFolderOfAnotherUsersInTheProgramFolderIsRefused) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "a folder of another user's needs root");
  ASSERT_EQ(Install(), 0) << fOutput;
  fs::create_directories(Program() / "videos");
  fs::permissions(Program() / "videos", fs::perms(0777));
  ASSERT_EQ(::chown((Program() / "videos").c_str(), 65534, 65534), 0);
  Ship("zelvo", "#!/bin/sh\necho program 2\n");
  const std::vector<std::string> lBefore = Tree(fHome);
  EXPECT_NE(Install(), 0) << fOutput;
  EXPECT_NE(fOutput.find("install: " + (Program() / "videos").string() +
                         " belongs to another user and others may write into it; nothing was installed."),
            std::string::npos)
      << fOutput;
  EXPECT_EQ(Tree(fHome), lBefore);
  EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 1\n");
}

// A relative HOME would install below whatever folder the install step is
// run from (a folder of /tmp, as root too: the checks of the way judge
// whole paths); it is refused, as a relative XDG_DATA_HOME is not used.
// With an absolute XDG_DATA_HOME, HOME is not needed.
TEST_F(InstallStep, ARelativeHomeIsRefused) {
  // A folder everybody may write into, as /tmp.
  const fs::path lTmp = fRoot / "tmp";
  fs::create_directories(lTmp);
  fs::permissions(lTmp, fs::perms(01777));
  const std::string lScript = " bash " + Quoted((fs::path(ZELVO_SOURCE_DIR) / "scripts" / "install.sh").string());
  const std::string lFrom = "cd " + Quoted(lTmp.string()) + " && env -u XDG_DATA_HOME ";
  for (const std::string lHome : {"HOME=relhome", "HOME="}) {
    SCOPED_TRACE(lHome);
    EXPECT_NE(Run(lFrom + lHome + lScript + " --program-path"), 0) << fOutput;
    EXPECT_NE(fOutput.find("is not a whole path; nothing was installed."), std::string::npos) << fOutput;
  }
  EXPECT_NE(Run(lFrom + "HOME=relhome" + lScript + " " + Quoted((fRoot / "build").string())), 0) << fOutput;
  EXPECT_NE(fOutput.find("install: HOME (relhome) is not a whole path; nothing was installed."), std::string::npos)
      << fOutput;
  EXPECT_FALSE(fs::exists(lTmp / "relhome"));
  EXPECT_TRUE(fs::is_empty(lTmp));

  const fs::path lOwn = fRoot / "own data";
  ASSERT_EQ(Run("cd " + Quoted(lTmp.string()) + " && env HOME=relhome XDG_DATA_HOME=" + Quoted(lOwn.string()) +
                lScript + " --program-path"),
            0)
      << fOutput;
  EXPECT_EQ(fOutput, (lOwn / "zelvo" / "zelvo").string() + "\n");
}

// What scripts/run.sh starts: the program where the install step puts it
// (XDG_DATA_HOME counts only when absolute); asking installs nothing.
TEST_F(InstallStep, TheProgramPathIsWhereTheProgramIsInstalled) {
  const fs::path lOwn = fRoot / "own data";
  const struct {
    std::string Env;
    fs::path Program;
  } kCases[] = {
      {"-u XDG_DATA_HOME", Program() / "zelvo"},
      {"XDG_DATA_HOME=relative/share", Program() / "zelvo"},
      {"XDG_DATA_HOME=" + Quoted(lOwn.string()), lOwn / "zelvo" / "zelvo"},
  };
  for (const auto& lCase : kCases) {
    ASSERT_EQ(RunInstallScript(lCase.Env, "--program-path"), 0) << lCase.Env << ": " << fOutput;
    EXPECT_EQ(fOutput, lCase.Program.string() + "\n") << lCase.Env;
  }
  EXPECT_FALSE(fs::exists(Program())) << "nothing is installed";
  EXPECT_FALSE(fs::exists(lOwn));
  ASSERT_EQ(Install(), 0) << fOutput;
  EXPECT_TRUE(fs::exists(kCases[0].Program));
}

// scripts/run.sh itself, in a stand-in checkout: its own file and the
// install step's, beside a build step that makes the stand-in program
// (with the modes a compiler gives: by the umask) and records the umask it
// ran under, and a package step that only records that it was asked. It
// runs with an environment of its own (HOME and PATH), as a rider who
// starts it.
class RunCommand : public InstallStep {
 protected:
  void SetUp() override {
    InstallStep::SetUp();
    if (HasFatalFailure()) return;
    const fs::path lScripts = fs::path(ZELVO_SOURCE_DIR) / "scripts";
    fs::create_directories(Checkout() / "scripts");
    for (const char* lName : {"run.sh", "install.sh"}) fs::copy_file(lScripts / lName, Checkout() / "scripts" / lName);
    Write(Checkout() / "scripts" / "install-deps.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../packages-asked\"\n");
    Write(Checkout() / "scripts" / "build.sh",
          "#!/bin/sh\n"
          "umask > \"$(dirname \"$0\")/../built-under-umask\"\n"
          "mkdir -p \"$1/program\" \"$1/CMakeFiles\"\n"
          "printf '#!/bin/sh\\necho the program ran\\n' > \"$1/program/zelvo\"\n"
          "printf '#!/bin/sh\\nexit 0\\n' > \"$1/program/zelvo_demo\"\n"
          "chmod a+x \"$1/program/zelvo\" \"$1/program/zelvo_demo\"\n"
          "echo 'key = 01' > \"$1/program/keys.ini\"\n"
          "echo 'service_host =' > \"$1/program/service.ini\"\n"
          "echo '<svg xmlns=\"http://www.w3.org/2000/svg\"/>' > \"$1/program/zelvo.svg\"\n"
          "echo 'rule' > \"$1/build.ninja\"\n");
    for (const char* lName : {"run.sh", "install.sh", "install-deps.sh", "build.sh"}) {
      fs::permissions(Checkout() / "scripts" / lName, fs::perms(0755));
    }
  }

  fs::path Checkout() const { return fRoot / "checkout"; }
  fs::path Build() const { return Checkout() / "build"; }
  fs::path Built() const { return Checkout() / "built-under-umask"; }

  // Runs scripts/run.sh under aUmask with aEnv besides HOME and PATH (and
  // no system-wide ccache settings: ccache reads a missing file in their
  // place).
  int RunRunCommand(const std::string& aUmask, const std::string& aEnv = {}) {
    return RunScript(Checkout() / "scripts" / "run.sh",
                     "-i PATH=\"$PATH\" CCACHE_CONFIGPATH2=" + Quoted((fRoot / "no-ccache.conf").string()) + " " + aEnv,
                     "", aUmask);
  }

  // What an earlier run built (under umask 022).
  void BuildBefore() {
    ASSERT_EQ(Run("umask 022; " + Quoted((Checkout() / "scripts" / "build.sh").string()) + " " +
                  Quoted(Build().string())),
              0)
        << fOutput;
    fs::remove(Built());
  }
};

// Whatever the caller's umask, nothing the run command builds or installs
// can be written by group or others: it builds under umask 022.
TEST_F(RunCommand, NothingItBuildsOrInstallsIsWritableByOthersWhateverTheUmask) {
  for (const char* lUmask : {"000", "002"}) {
    SCOPED_TRACE(std::string("umask ") + lUmask);
    fHome = fRoot / (std::string("home ") + lUmask);
    fs::create_directories(fHome);
    fs::remove_all(Build());
    ASSERT_EQ(RunRunCommand(lUmask), 0) << fOutput;
    EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
    EXPECT_EQ(Read(Built()), "0022\n");
    EXPECT_EQ(OpenNames(Build()), std::vector<std::string>{});
    EXPECT_EQ(OpenNames(fHome), std::vector<std::string>{});
  }
}

// A relative HOME is refused by the install step, which the run command
// asks where the program goes before anything else: it stops before it
// asks for packages or builds.
TEST_F(RunCommand, ARelativeHomeIsRefusedBeforeThePackagesAndTheBuild) {
  EXPECT_NE(Run("cd " + Quoted(fRoot.string()) + " && env -i PATH=\"$PATH\" HOME=relhome bash " +
                Quoted((Checkout() / "scripts" / "run.sh").string())),
            0)
      << fOutput;
  EXPECT_NE(fOutput.find("install: HOME (relhome) is not a whole path; nothing was installed."), std::string::npos)
      << fOutput;
  EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
  EXPECT_FALSE(fs::exists(Build()));
  EXPECT_FALSE(fs::exists(fRoot / "relhome"));

  // With a whole HOME it goes on.
  ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
  EXPECT_TRUE(fs::exists(Checkout() / "packages-asked"));
  EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
}

// A build folder that an earlier run under an open umask left writable by
// group or others (or that holds a name of another user's) may hold what
// another user put there, which the build would build into the program:
// it is refused before anything is built, with the command that removes it.
TEST_F(RunCommand, ABuildFolderOthersMayWriteIsRefusedBeforeItIsUsed) {
  struct TCase {
    const char* fWhat;
    std::function<fs::path()> fOpen;  // opens the build folder; the name the refusal names
    bool fForeign;                    // a name of another user's (needs root)
  };
  const TCase lCases[] = {
      {"the build folder, everybody's", [&] { fs::permissions(Build(), fs::perms(0777)); return Build(); }, false},
      {"a folder in it, its group's",
       [&] { fs::permissions(Build() / "CMakeFiles", fs::perms(0775)); return Build() / "CMakeFiles"; }, false},
      {"the program in it, everybody's",
       [&] { fs::permissions(Build() / "program" / "zelvo", fs::perms(0777)); return Build() / "program" / "zelvo"; },
       false},
      {"a file in it of another user's",
       [&] {
         EXPECT_EQ(::chown((Build() / "build.ninja").c_str(), 65534, 65534), 0);
         return Build() / "build.ninja";
       },
       true},
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    if (lCase.fForeign && ::geteuid() != 0) continue;
    fs::remove_all(Build());
    BuildBefore();
    const fs::path lOpen = lCase.fOpen();
    EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
    EXPECT_NE(fOutput.find("run: " + lOpen.string() + " is not yours alone ("), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("rm -rf '" + Build().string() + "'"), std::string::npos) << fOutput;
    // Another user's folder with names in it cannot be removed by the rider.
    EXPECT_EQ(fOutput.find("'" + Build().string() + "' (it may need sudo)") != std::string::npos, lCase.fForeign)
        << fOutput;
    EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
    EXPECT_FALSE(fs::exists(Program())) << "nothing is installed";
  }
  // Removed as told, the next run builds afresh.
  fs::remove_all(Build());
  ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
  EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
}

// ccache's cache in its default place, left open by an earlier build under
// an open umask: another user may have changed its results, which would be
// compiled into the program. Its write for others is taken away (and from
// the cache folder above it) and its results cleared. A cache elsewhere may
// be shared on purpose: left as it is, with a word.
TEST_F(RunCommand, ACompilerCacheLeftOpenInItsDefaultPlaceIsClosedAndCleared) {
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "the run command's compiler cache needs ccache");
  // As ccache 4 lays out its cache: results in folders of one hex digit.
  const auto lMakeCache = [&](const fs::path& aCache) {
    Write(aCache / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R", "a result");
    Write(aCache / "0" / "stats", "");
    for (const fs::path& lName : {aCache, aCache / "0", aCache / "0" / "9"}) fs::permissions(lName, fs::perms(0777));
    for (const fs::path& lName : {aCache / "0" / "stats", aCache / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R"}) {
      fs::permissions(lName, fs::perms(0666));
    }
  };
  const fs::path lCacheHome = fHome / ".cache";
  lMakeCache(lCacheHome / "ccache");
  fs::permissions(lCacheHome, fs::perms(0777));
  ASSERT_EQ(RunRunCommand("000"), 0) << fOutput;
  EXPECT_EQ(OpenNames(lCacheHome), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(lCacheHome / "ccache" / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R")) << "cleared";
  EXPECT_NE(fOutput.find("run: ccache's cache " + (lCacheHome / "ccache").string() +
                         " could be written by group or others"),
            std::string::npos)
      << fOutput;

  // Named by CCACHE_DIR: left as it is.
  const fs::path lShared = fRoot / "shared cache";
  lMakeCache(lShared);
  ASSERT_EQ(RunRunCommand("022", "CCACHE_DIR=" + Quoted(lShared.string())), 0) << fOutput;
  EXPECT_EQ(Mode(lShared), 0777u);
  EXPECT_TRUE(fs::exists(lShared / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R"));
  EXPECT_NE(
      fOutput.find("run: ccache's cache " + lShared.string() + " may be written by group or others; left as it is"),
      std::string::npos)
      << fOutput;

  // A name of another user's in the default cache is refused.
  if (::geteuid() == 0) {
    fs::remove(Built());
    Write(lCacheHome / "ccache" / "1" / "planted", "");
    ASSERT_EQ(::chown((lCacheHome / "ccache" / "1").c_str(), 65534, 65534), 0);
    EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
    EXPECT_NE(fOutput.find("run: " + (lCacheHome / "ccache" / "1").string() +
                           " in ccache's cache belongs to another user"),
              std::string::npos)
        << fOutput;
    EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
  }

  // ccache's older place, which it keeps using where it exists: the
  // rider's own default too (last: from now on ccache uses it).
  const fs::path lLegacy = fHome / ".ccache";
  lMakeCache(lLegacy);
  fs::remove_all(lCacheHome / "ccache" / "1");
  ASSERT_EQ(RunRunCommand("000"), 0) << fOutput;
  EXPECT_EQ(OpenNames(lLegacy), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(lLegacy / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R")) << "cleared";
  EXPECT_NE(fOutput.find("run: ccache's cache " + lLegacy.string() + " could be written by group or others"),
            std::string::npos)
      << fOutput;
}

}  // namespace

// The install step (scripts/install.sh) on a stand-in build folder (the
// program and zelvo_demo are small scripts): configuration files handled as
// Debian handles them, the program replaced, the data folder left alone,
// and a desktop entry that validates for a folder with awkward characters.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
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

// The text of aOutput between aBefore and the first aAfter behind it (a
// command the scripts printed); empty when there is none.
std::string Between(const std::string& aOutput, const std::string& aBefore, const std::string& aAfter) {
  const auto lStart = aOutput.find(aBefore);
  if (lStart == std::string::npos) return {};
  const auto lEnd = aOutput.find(aAfter, lStart + aBefore.size());
  return lEnd == std::string::npos ? std::string() : aOutput.substr(lStart + aBefore.size(), lEnd - lStart - aBefore.size());
}

// A name that, quoted with bare single quotes, would make a command act on
// the rider's home ("~") as well and run what is in "$(...)".
const std::string cAwkwardName = "p' ~ $(touch pwned) 'q";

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

  // Runs aCommand, one the scripts printed (a command of cAwkwardName's),
  // as printed: by sh, from the scratch folder, with the rider's HOME. It
  // must succeed, run nothing in a name and leave the home.
  void RunAsPrinted(const std::string& aCommand) {
    ASSERT_FALSE(aCommand.empty()) << fOutput;
    EXPECT_EQ(Run("cd " + Quoted(fRoot.string()) + " && env HOME=" + Quoted(fHome.string()) + " sh -c " +
                  Quoted(aCommand)),
              0)
        << aCommand << ": " << fOutput;
    EXPECT_FALSE(fs::exists(fRoot / "pwned")) << "nothing in the name ran: " << aCommand;
    EXPECT_TRUE(fs::exists(fHome)) << "the rider's home is there: " << aCommand;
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
// another user may change, says how to install for them (for a folder of
// root's that others may write, the command to run), and writes nothing.
// Each case is a folder of "nobody" on the way (or one others may write
// into: everybody; a sticky one as /tmp, where the next name is not made
// yet; or its group, which holds another user), also behind a folder of
// root's or a link.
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
    std::string fMend;  // for a folder of root's that others could write, the command given
  };
  const TCase lCases[] = {
      {"HOME is nobody's", "-u XDG_DATA_HOME", [&](const fs::path& aHome) { lGive(aHome); }, lHome(1), {}},
      {"XDG_DATA_HOME is nobody's, HOME root's", "XDG_DATA_HOME=" + Quoted((fRoot / "nobody-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "nobody-share");
         lGive(fRoot / "nobody-share");
       },
       fRoot / "nobody-share", {}},
      {"nobody's HOME holding root's program folder (an earlier run as root)", "-u XDG_DATA_HOME",
       [&](const fs::path& aHome) {
         fs::create_directories(aHome / ".local" / "share" / "zelvo");
         lGive(aHome);
         lGive(aHome / ".local");
         lGive(aHome / ".local" / "share");
       },
       lHome(3), {}},
      {"root's HOME whose .local is a link to nobody's folder", "-u XDG_DATA_HOME",
       [&](const fs::path& aHome) {
         fs::create_directories(fRoot / "nobody-local" / "share");
         lGive(fRoot / "nobody-local");
         fs::create_symlink(fRoot / "nobody-local", aHome / ".local");
       },
       fRoot / "nobody-local", {}},
      {"the program folder a link to nobody's link back to a folder of root's", "-u XDG_DATA_HOME",
       [&](const fs::path& aHome) {
         fs::create_directories(aHome / "zelvo-real");
         fs::create_directories(aHome / ".local" / "share");
         fs::create_directories(fRoot / "pub");
         fs::create_directory_symlink(aHome / "zelvo-real", fRoot / "pub" / "his");
         lGive(fRoot / "pub" / "his");
         fs::create_directory_symlink(fRoot / "pub" / "his", aHome / ".local" / "share" / "zelvo");
       },
       fRoot / "pub" / "his", {}},
      {"XDG_DATA_HOME is root's but everybody may write into it", "XDG_DATA_HOME=" + Quoted((fRoot / "open-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "open-share");
         fs::permissions(fRoot / "open-share", fs::perms(0777));
       },
       fRoot / "open-share", "take that write away: chmod go-w -- " + Quoted((fRoot / "open-share").string())},
      // In a sticky folder such as /tmp, another user may make the name
      // before the install makes it.
      {"XDG_DATA_HOME not made yet, in a sticky folder everybody may write into (as /tmp)",
       "XDG_DATA_HOME=" + Quoted((fRoot / "sticky" / "share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "sticky");
         fs::permissions(fRoot / "sticky", fs::perms(01777));
       },
       fRoot / "sticky", "make that folder yourself first: mkdir -m 700 -- " + Quoted((fRoot / "sticky" / "share").string())},
      {"XDG_DATA_HOME is root's, and its group, which holds another user, may write into it",
       "XDG_DATA_HOME=" + Quoted((fRoot / "group-share").string()),
       [&](const fs::path&) {
         fs::create_directories(fRoot / "group-share");
         ASSERT_EQ(::chown((fRoot / "group-share").c_str(), 0, cNobody), 0);
         fs::permissions(fRoot / "group-share", fs::perms(0775));
       },
       fRoot / "group-share", "take that write away: chmod go-w -- " + Quoted((fRoot / "group-share").string())},
  };
  int lIndex = 0;
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    for (const char* lPlanted : {"nobody-share", "nobody-local", "open-share", "sticky", "group-share", "pub"})
      fs::remove_all(fRoot / lPlanted);
    fHome = lHome(++lIndex);
    fs::create_directories(fHome);
    lCase.fPlant(fHome);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> lBefore = Tree(fRoot);

    EXPECT_NE(RunInstallScript(lCase.fEnv, Quoted((fRoot / "build").string())), 0) << fOutput;
    if (lCase.fMend.empty()) {
      EXPECT_NE(fOutput.find("install: run as root, this would install into "), std::string::npos) << fOutput;
      EXPECT_NE(fOutput.find("another user may change " + lCase.fForeign.string() + " ("), std::string::npos) << fOutput;
      EXPECT_NE(fOutput.find("run scripts/install.sh as that user, or start scripts/run.sh with sudo"),
                std::string::npos)
          << fOutput;
    } else {
      EXPECT_NE(fOutput.find("install: " + lCase.fForeign.string() + " could have been written by another user ("),
                std::string::npos)
          << fOutput;
      EXPECT_NE(fOutput.find("After looking at it, " + lCase.fMend + "; then install again."), std::string::npos)
          << fOutput;
    }
    EXPECT_EQ(Tree(fRoot), lBefore) << "nothing is written: " << fOutput;
  }
}

// An earlier install under an open umask (000) left its folders, the
// folders on their way or a configuration file writable by others: another
// user may already have changed what is in them (a changed service.ini
// would be kept as the rider's). The install refuses, names the name and
// the command that takes that write away from it alone, and changes
// nothing. Run as a user without privileges (root's install refuses such
// folders on its way before; see above), in a folder of its own with its
// own copy of the install step.
TEST_F(InstallStep, NamesAnEarlierInstallLeftOpenAreRefusedNotRepaired) {
  Ship("zelvo_demo", "#!/bin/sh\nmkdir -p \"$3/videos\" && mkdir -p -m 700 \"$3/data\"\n");
  std::string lPattern = (fs::temp_directory_path() / "zelvo-install-rider-XXXXXX").string();
  ASSERT_NE(::mkdtemp(lPattern.data()), nullptr);
  const fs::path lRider = fs::canonical(lPattern);
  fs::copy(fRoot / "build", lRider / "build", fs::copy_options::recursive);
  fs::create_directories(lRider / "scripts");
  fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "scripts" / "install.sh", lRider / "scripts" / "install.sh");
  fs::copy(fs::path(ZELVO_SOURCE_DIR) / "scripts" / "lib", lRider / "scripts" / "lib", fs::copy_options::recursive);
  const auto lInstall = [&] {
    return RunScript(lRider / "scripts" / "install.sh", "-u XDG_DATA_HOME", Quoted((lRider / "build").string()));
  };
  const auto lShip = [&](const std::string& aProgram) { Write(lRider / "build" / "program" / "zelvo", aProgram); };
  fHome = lRider / "home";
  fs::create_directories(fHome);
  const fs::path lShare = fHome / ".local" / "share";
  const fs::path lOpened[] = {
      fHome / ".local",
      lShare,
      lShare / "icons",
      lShare / "icons" / "hicolor" / "scalable" / "apps",
      lShare / "applications",
      lShare / "applications" / "mimeapps.list",
      Program(),
      Program() / "videos",
      Program() / "keys.ini",
      Program() / "service.ini"};
  yrn::test::yrnAsUnprivilegedUser(lRider, [&] {
    ASSERT_EQ(lInstall(), 0) << fOutput;
    Write(lShare / "applications" / "mimeapps.list", "[Default Applications]\n");
    for (const fs::path& lName : lOpened) {
      SCOPED_TRACE(lName.string());
      const bool lFolder = fs::is_directory(lName);
      fs::permissions(lName, lFolder ? fs::perms(0777) : fs::perms(0666));
      lShip("#!/bin/sh\necho program 2\n");
      const std::vector<std::string> lBefore = Tree(fHome);
      EXPECT_NE(lInstall(), 0) << fOutput;
      EXPECT_NE(fOutput.find("install: " + lName.string() +
                             " could have been written by another user (others may write it)"),
                std::string::npos)
          << fOutput;
      EXPECT_NE(fOutput.find("install: nothing was installed. After looking at it, take that write away: chmod go-w -- " +
                             Quoted(lName.string()) + "; then install again."),
                std::string::npos)
          << fOutput;
      EXPECT_EQ(Tree(fHome), lBefore) << "nothing is changed";
      EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 1\n");
      // Done as told, the install goes on.
      fs::permissions(lName, lFolder ? fs::perms(0755) : fs::perms(0644));
      ASSERT_EQ(lInstall(), 0) << fOutput;
      EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 2\n");
      lShip("#!/bin/sh\necho program 1\n");
      ASSERT_EQ(lInstall(), 0) << fOutput;
    }
    EXPECT_EQ(OpenNames(fHome), std::vector<std::string>{});
    EXPECT_EQ(Mode(Program() / "data"), 0700u);
  });
  fs::remove_all(lRider);
}

// A name another user could have written in the program folder (a Qt
// plugin folder the program would load, a service.ini that names the
// servers), in its data or videos, in the menu or icon folder, or on their
// way: the install refuses, names it, says the command (on that name alone
// where the rider's own or other programs' names lie beside it), and
// installs nothing. Names of the rider's private group (umask 002) and
// anything made under umask 022 pass. Run by root, the rider here; nobody
// is the other user, and nobody's group holds them.
TEST_F(InstallStep, ANameAnotherUserCouldHaveWrittenIsRefusedAndNothingInstalled) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "names of another user's need root");
  constexpr uid_t cNobody = 65534;
  const fs::path lShare = fHome / ".local" / "share";
  const auto lOf = [](const fs::path& aName, uid_t aUser, gid_t aGroup, mode_t aMode) {
    EXPECT_EQ(::lchown(aName.c_str(), aUser, aGroup), 0) << aName;
    if (!fs::is_symlink(aName)) fs::permissions(aName, fs::perms(aMode));
    return aName;
  };
  struct TCase {
    const char* fWhat;
    std::function<fs::path()> fPlant;  // the name the refusal names
    std::string fWhy;
    std::string fMend;  // the command, with NAME for the name
  };
  const std::string cNobodys = "it belongs to nobody";
  const TCase lCases[] = {
      {"another user's plugin folder in the program folder",
       [&] {
         Write(Program() / "platformthemes" / "libqgtk3.so", "a plugin");
         lOf(Program() / "platformthemes" / "libqgtk3.so", cNobody, cNobody, 0644);
         return lOf(Program() / "platformthemes", cNobody, cNobody, 0755);
       },
       cNobodys, "remove it: rm -r -- NAME (it may need sudo)"},
      {"another user's service.ini", [&] { return lOf(Program() / "service.ini", cNobody, cNobody, 0644); }, cNobodys,
       "remove it: rm -- NAME (it may need sudo)"},
      {"another user's file in the rider's rides",
       [&] {
         Write(Program() / "data" / "users" / "rider" / "rides" / "planted.ride", "a ride");
         return lOf(Program() / "data" / "users" / "rider" / "rides" / "planted.ride", cNobody, cNobody, 0644);
       },
       cNobodys, "remove it: rm -- NAME (it may need sudo)"},
      {"the videos folder of another user's",
       [&] {
         fs::create_directories(Program() / "videos");
         return lOf(Program() / "videos", cNobody, cNobody, 0777);
       },
       cNobodys, "have it handed to you: sudo chown -h -- 'root' NAME"},
      {"the videos folder a link to another user's open folder",
       [&] {
         fs::remove_all(Program() / "videos");
         fs::create_directories(fRoot / "his-videos");
         lOf(fRoot / "his-videos", cNobody, cNobody, 0777);
         fs::create_directory_symlink(fRoot / "his-videos", Program() / "videos");
         return fRoot / "his-videos";
       },
       cNobodys, "remove that link (what it leads to stays): rm -- " + Quoted((Program() / "videos").string())},
      {"a plugin folder that is a link to the rider's folder holding another user's plugin",
       [&] {
         Write(fRoot / "rider-plugins" / "libqgtk3.so", "a plugin");
         lOf(fRoot / "rider-plugins" / "libqgtk3.so", cNobody, cNobody, 0644);
         fs::create_directory_symlink(fRoot / "rider-plugins", Program() / "platformthemes");
         return fRoot / "rider-plugins" / "libqgtk3.so";
       },
       cNobodys,
       "remove your link that leads there (what it leads to stays): rm -- " +
           Quoted((Program() / "platformthemes").string())},
      {"the videos folder a link to the rider's folder holding an open folder",
       [&] {
         fs::remove_all(Program() / "videos");
         fs::create_directories(fRoot / "rider-videos" / "tours");
         fs::permissions(fRoot / "rider-videos" / "tours", fs::perms(0777));
         fs::create_directory_symlink(fRoot / "rider-videos", Program() / "videos");
         return fRoot / "rider-videos" / "tours";
       },
       "others may write it", "take that write away: chmod go-w -- NAME"},
      {"another user's desktop entry in the menu folder",
       [&] {
         Write(lShare / "applications" / "other.desktop", "[Desktop Entry]\n");
         return lOf(lShare / "applications" / "other.desktop", cNobody, cNobody, 0644);
       },
       cNobodys, "remove it: rm -- NAME (it may need sudo)"},
      {"a link of another user's in the icon folder",
       [&] {
         fs::create_symlink(Program() / "zelvo", lShare / "icons" / "hicolor" / "scalable" / "apps" / "other.svg");
         return lOf(lShare / "icons" / "hicolor" / "scalable" / "apps" / "other.svg", cNobody, cNobody, 0);
       },
       cNobodys, "remove it: rm -- NAME (it may need sudo)"},
      {"keys.ini, writable by a group that holds another user",
       [&] { return lOf(Program() / "keys.ini", 0, cNobody, 0664); },
       "its group nogroup may write it, and that group holds another user (", "take that write away: chmod go-w -- NAME"},
  };
  ASSERT_EQ(Install(), 0) << fOutput;
  Ship("zelvo", "#!/bin/sh\necho program 2\n");
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    const fs::path lName = lCase.fPlant();
    const std::vector<std::string> lBefore = Tree(fHome);
    for (const std::string& lArguments : {std::string("--check"), Quoted((fRoot / "build").string())}) {
      EXPECT_NE(RunInstallScript("-u XDG_DATA_HOME", lArguments), 0) << lArguments << ": " << fOutput;
      EXPECT_NE(fOutput.find("install: " + lName.string() + " could have been written by another user (" + lCase.fWhy),
                std::string::npos)
          << fOutput;
      std::string lMend = lCase.fMend;
      if (const auto lAt = lMend.find("NAME"); lAt != std::string::npos) lMend.replace(lAt, 4, Quoted(lName.string()));
      EXPECT_NE(fOutput.find("install: nothing was installed. After looking at it, " + lMend + "; then install again."),
                std::string::npos)
          << fOutput;
      EXPECT_EQ(Tree(fHome), lBefore) << "nothing is installed";
    }
    EXPECT_EQ(Read(Program() / "zelvo"), "#!/bin/sh\necho program 1\n");
    fs::remove_all(fRoot / "his-videos");
    fs::remove_all(fRoot / "rider-plugins");
    fs::remove_all(fRoot / "rider-videos");
    fs::remove_all(fHome);
    fs::create_directories(fHome);
    Ship("zelvo", "#!/bin/sh\necho program 1\n");
    ASSERT_EQ(Install(), 0) << fOutput;
    Ship("zelvo", "#!/bin/sh\necho program 2\n");
  }

  // Made under umask 002 with the rider's own group (root's here: it holds
  // no one else), and under umask 022: installed. (Run by root, the folders
  // it installs into and their way must not be group-writable at all, see
  // above: only what is in them is.)
  for (const mode_t lOpen : {mode_t(0), mode_t(020)}) {
    SCOPED_TRACE(lOpen == 0 ? "umask 022" : "umask 002");
    Write(Program() / "data" / "users" / "rider" / "rides" / "a.ride", "a ride");
    Write(lShare / "applications" / "mimeapps.list", "[Default Applications]\n");
    for (const fs::path& lFolder : {Program(), lShare / "applications", lShare / "icons" / "hicolor" / "scalable" / "apps"}) {
      for (const auto& lEntry : fs::recursive_directory_iterator(lFolder)) {
        if (!lEntry.is_symlink()) lOf(lEntry.path(), 0, 0, Mode(lEntry.path()) | lOpen);
      }
    }
    ASSERT_EQ(RunInstallScript("-u XDG_DATA_HOME", "--check"), 0) << fOutput;
    ASSERT_EQ(Install(), 0) << fOutput;
    EXPECT_EQ(Read(Program() / "zelvo"), Read(fRoot / "build" / "program" / "zelvo"));
    Ship("zelvo", "#!/bin/sh\necho program 3\n");
  }
}

// The command the install prints acts on the name it names alone, whatever
// that name holds: run as printed (by sh, from the scratch folder), the
// command for another user's folder named with quotes, "~" and "$(...)"
// removes that folder and nothing else, and runs nothing; the one for an
// open folder of the rider's takes write away from it alone. A name
// holding a line break is never printed raw, nor put in a command.
TEST_F(InstallStep, TheCommandItPrintsActsOnTheNameItNamesAlone) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "a folder of another user's needs root");
  constexpr uid_t cNobody = 65534;
  ASSERT_EQ(Install(), 0) << fOutput;
  const fs::path lAwkward = Program() / cAwkwardName;
  const auto lRunPrinted = [&](const std::string& aCommand) {
    RunAsPrinted(aCommand);
    EXPECT_TRUE(fs::exists(Program() / "zelvo")) << aCommand;
  };

  // Another user's folder: removed alone.
  Write(lAwkward / "plugin.so", "a plugin");
  ASSERT_EQ(::lchown((lAwkward / "plugin.so").c_str(), cNobody, cNobody), 0);
  ASSERT_EQ(::lchown(lAwkward.c_str(), cNobody, cNobody), 0);
  std::vector<std::string> lBefore = Tree(fRoot);
  std::erase_if(lBefore, [&](const std::string& aLine) { return aLine.starts_with(lAwkward.string()); });
  EXPECT_NE(RunInstallScript("-u XDG_DATA_HOME", "--check"), 0) << fOutput;
  lRunPrinted(Between(fOutput, "After looking at it, remove it: ", " (it may need sudo); then install again."));
  EXPECT_FALSE(fs::exists(lAwkward));
  EXPECT_EQ(Tree(fRoot), lBefore) << "nothing else was removed";

  // An open folder of the rider's: closed alone.
  fs::create_directories(lAwkward);
  fs::permissions(lAwkward, fs::perms(0777));
  EXPECT_NE(RunInstallScript("-u XDG_DATA_HOME", "--check"), 0) << fOutput;
  lRunPrinted(Between(fOutput, "After looking at it, take that write away: ", "; then install again."));
  EXPECT_EQ(Mode(lAwkward), 0755u);
  EXPECT_EQ(OpenNames(fHome), std::vector<std::string>{});
  fs::remove_all(lAwkward);

  // Another user's link in place of the videos folder, to a file of his:
  // the command hands over the link alone, not what it leads to (the test
  // runs as root, so without the sudo).
  const fs::path lHis = fRoot / "his-file";
  Write(lHis, "his");
  ASSERT_EQ(::lchown(lHis.c_str(), cNobody, cNobody), 0);
  fs::remove_all(Program() / "videos");
  fs::create_symlink(lHis, Program() / "videos");
  ASSERT_EQ(::lchown((Program() / "videos").c_str(), cNobody, cNobody), 0);
  EXPECT_NE(RunInstallScript("-u XDG_DATA_HOME", "--check"), 0) << fOutput;
  std::string lHandOver = Between(fOutput, "After looking at it, have it handed to you: ", "; then install again.");
  ASSERT_TRUE(lHandOver.starts_with("sudo ")) << fOutput;
  lRunPrinted(lHandOver.substr(5));
  struct stat lStatus {};
  ASSERT_EQ(::lstat((Program() / "videos").c_str(), &lStatus), 0);
  EXPECT_EQ(lStatus.st_uid, 0u) << "the link is handed over";
  ASSERT_EQ(::lstat(lHis.c_str(), &lStatus), 0);
  EXPECT_EQ(lStatus.st_uid, cNobody) << "what it leads to is left as it was";
  fs::remove(Program() / "videos");
  fs::remove(lHis);
  fs::create_directory(Program() / "videos");

  // A name with a line break: shown with "?", no command.
  const fs::path lBroken = Program() / "p\nq";
  fs::create_directories(lBroken);
  fs::permissions(lBroken, fs::perms(0777));
  EXPECT_NE(RunInstallScript("-u XDG_DATA_HOME", "--check"), 0) << fOutput;
  EXPECT_EQ(fOutput.find("p\nq"), std::string::npos) << fOutput;
  EXPECT_NE(fOutput.find("install: " + (Program() / "p?q").string() + " could have been written by another user"),
            std::string::npos)
      << fOutput;
  EXPECT_NE(fOutput.find("After looking at it, take that write away (no command is printed for it: a name in it "
                         "holds a control character, shown as ?); then install again."),
            std::string::npos)
      << fOutput;
  fs::remove_all(lBroken);

  // A program folder to be made in a sticky folder everybody may write
  // into (as /tmp): the command makes that folder alone.
  const fs::path lSticky = fRoot / "sticky";
  fs::create_directories(lSticky);
  fs::permissions(lSticky, fs::perms(01777));
  EXPECT_NE(RunInstallScript("XDG_DATA_HOME=" + Quoted((lSticky / cAwkwardName).string()), "--check"), 0) << fOutput;
  lRunPrinted(Between(fOutput, "After looking at it, make that folder yourself first: ", "; then install again."));
  EXPECT_EQ(Mode(lSticky / cAwkwardName), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(lSticky), fs::directory_iterator()), 1);
}

// A default ACL on the folder the program folder is made in would give
// another user write to everything the install makes there: the install
// refuses before it makes anything, and says how to take that ACL away.
TEST_F(InstallStep, ADefaultAclGivingAnotherUserWriteWhereTheProgramFolderIsMadeIsRefused) {
  const fs::path lShare = fHome / ".local" / "share";
  fs::create_directories(lShare);
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + Quoted(lShare.string())).c_str()), 0);
  EXPECT_NE(Install(), 0) << fOutput;
  EXPECT_NE(fOutput.find("install: " + lShare.string() +
                         " could have been written by another user (its default ACL (for what is made in it) gives "
                         "nobody write)"),
            std::string::npos)
      << fOutput;
  EXPECT_NE(fOutput.find("take that default ACL away: setfacl -k -- " + Quoted(lShare.string())), std::string::npos)
      << fOutput;
  EXPECT_FALSE(fs::exists(Program())) << "nothing is made";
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
    fCheckout = fRoot / "checkout";
    MakeCheckout();
  }

  // The stand-in checkout, made afresh (as a clone under umask 022). Its
  // build step makes the program only where it is missing, as ninja does
  // nothing where nothing changed.
  void MakeCheckout() {
    fs::remove_all(Checkout());
    const fs::path lScripts = fs::path(ZELVO_SOURCE_DIR) / "scripts";
    fs::create_directories(Checkout() / "scripts");
    for (const char* lName : {"run.sh", "install.sh"}) fs::copy_file(lScripts / lName, Checkout() / "scripts" / lName);
    fs::copy(lScripts / "lib", Checkout() / "scripts" / "lib", fs::copy_options::recursive);
    Write(Checkout() / "scripts" / "install-deps.sh",
          "#!/bin/sh\nasked=\"$(dirname \"$0\")/../packages-asked\"\n[ -e \"$asked\" ] || touch \"$asked\"\n");
    Write(Checkout() / "scripts" / "build.sh",
          "#!/bin/sh\n"
          "umask > \"$(dirname \"$0\")/../built-under-umask\"\n"
          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../built-with\"\n"
          "mkdir -p \"$1/program\" \"$1/CMakeFiles\"\n"
          "[ -e \"$1/program/zelvo\" ] || printf '#!/bin/sh\\necho the program ran\\n' > \"$1/program/zelvo\"\n"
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

  fs::path Checkout() const { return fCheckout; }
  fs::path Build() const { return Checkout() / "build"; }
  fs::path Built() const { return Checkout() / "built-under-umask"; }
  // The arguments the build step was given, one a line.
  std::string BuiltWith() const { return Read(Checkout() / "built-with"); }

  // Runs scripts/run.sh under aUmask with aEnv besides HOME and PATH (and
  // no system-wide ccache settings: ccache reads a missing file in their
  // place).
  int RunRunCommand(const std::string& aUmask, const std::string& aEnv = {}) {
    return RunScript(Checkout() / "scripts" / "run.sh",
                     "-i PATH=\"$PATH\" CCACHE_CONFIGPATH2=" + Quoted((fRoot / "no-ccache.conf").string()) + " " + aEnv,
                     "", aUmask);
  }

  // As sudo starts the run command for the rider "daemon" (a user of every
  // Debian system, whose group holds no one else): run by root with
  // SUDO_USER, through a stand-in runuser first on PATH that gives the
  // rider fHome in place of their home in the user database. The
  // environment for RunRunCommand; the scratch folder made one the rider
  // can pass through.
  std::string UnderSudo() {
    const fs::path lBin = fRoot / "bin";
    Write(lBin / "runuser",
          "#!/bin/bash\n"
          "args=()\n"
          "for a in \"$@\"; do\n"
          "  case \"$a\" in HOME=*) a=HOME=" + Quoted(fHome.string()) + " ;; esac\n"
          "  args+=(\"$a\")\n"
          "done\n"
          "exec /usr/sbin/runuser \"${args[@]}\"\n");
    fs::permissions(lBin / "runuser", fs::perms(0755));
    fs::permissions(fRoot, fs::perms(0755));
    return "SUDO_USER=daemon PATH=" + Quoted(lBin.string()) + ":\"$PATH\"";
  }

  // aFolder and everything in it (links not followed) given to aUser and
  // aGroup, with aAdd added to each mode: as made under umask 002 (020).
  static void MakeAs(const fs::path& aFolder, uid_t aUser, gid_t aGroup, mode_t aAdd) {
    std::vector<fs::path> lNames = {aFolder};
    for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) lNames.push_back(lEntry.path());
    for (const fs::path& lName : lNames) {
      ASSERT_EQ(::lchown(lName.c_str(), aUser, aGroup), 0) << lName;
      if (!fs::is_symlink(lName)) fs::permissions(lName, fs::perms(Mode(lName) | aAdd));
    }
  }

  // What an earlier run built (under umask 022).
  void BuildBefore() {
    ASSERT_EQ(Run("umask 022; " + Quoted((Checkout() / "scripts" / "build.sh").string()) + " " +
                  Quoted(Build().string())),
              0)
        << fOutput;
    fs::remove(Built());
    fs::remove(Checkout() / "built-with");
  }

  fs::path fCheckout;

  // The rows of the compiler-cache tests (each row runs the run command),
  // in groups run as tests of their own: a cache or storage another user
  // could have written, a settings file ccache reads, one named with
  // slashes ccache takes away, through another user's folder, or what is
  // no settings file, a folder named as a cache or storage that holds more
  // than ccache's own files, and names in a cache that are ccache's or
  // merely look so.
  enum class ECompilerCacheRows {
    CachesAndStorages,
    SettingsFiles,
    SettingsNamedAsCcacheNamesThem,
    FoldersHoldingMore,
    CcachesOwnNames
  };
  void CompilerCacheRows(ECompilerCacheRows aRows);

  // The rows of the tests that follow each refusal's command, in groups
  // run as tests of their own: the checkout and the install with names
  // another user could have written; ccache's settings files that a
  // variable names; ones that lie in another user's folder; ones others
  // may write; what is no settings file; caches others could have written
  // in; caches of another user's; cache names that cannot be used as
  // they are; folders that hold more than ccache's own files; storages.
  enum class ERefusalRows {
    Others,
    CcacheSettings,
    CcacheSettingsOnTheWay,
    CcacheOpenSettings,
    CcacheNoSettingsFile,
    CcacheCaches,
    CcacheCachesOfAnotherUser,
    CcacheCacheNames,
    CcacheFolders,
    CcacheStorages,
  };
  void RefusalRows(ERefusalRows aRows);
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
    bool fNeedsRoot;                  // another user's name or group
    bool fForeign;                    // a name of another user's
  };
  const TCase lCases[] = {
      {"the build folder, everybody's", [&] { fs::permissions(Build(), fs::perms(0777)); return Build(); }, false, false},
      {"a folder in it, its group's, which holds another user",
       [&] {
         EXPECT_EQ(::chown((Build() / "CMakeFiles").c_str(), ::geteuid(), 65534), 0);
         fs::permissions(Build() / "CMakeFiles", fs::perms(0775));
         return Build() / "CMakeFiles";
       },
       true, false},
      {"the program in it, everybody's",
       [&] { fs::permissions(Build() / "program" / "zelvo", fs::perms(0777)); return Build() / "program" / "zelvo"; },
       false, false},
      {"a file in it of another user's",
       [&] {
         EXPECT_EQ(::chown((Build() / "build.ninja").c_str(), 65534, 65534), 0);
         return Build() / "build.ninja";
       },
       true, true},
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    if (lCase.fNeedsRoot && ::geteuid() != 0) continue;
    fs::remove_all(Build());
    BuildBefore();
    const fs::path lOpen = lCase.fOpen();
    EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
    EXPECT_NE(fOutput.find("run: " + lOpen.string() + " is not yours alone ("), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("rm -rf -- " + Quoted(Build().string())), std::string::npos) << fOutput;
    // Another user's folder with names in it cannot be removed by the rider.
    EXPECT_EQ(fOutput.find(Quoted(Build().string()) + " (it may need sudo)") != std::string::npos, lCase.fForeign)
        << fOutput;
    EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
    EXPECT_FALSE(fs::exists(Program())) << "nothing is installed";
  }
  // Removed as told, the next run builds afresh.
  fs::remove_all(Build());
  ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
  EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
}


// A link at the build folder is judged by the way to where it leads and by
// what is there, also while it leads nowhere yet: the build would make its
// folder where it leads (in a sticky folder another user may make that
// name first), and a link of another user's may be turned anywhere. It is
// refused with the command that removes the link, and nothing is built.
TEST_F(RunCommand, ALinkAtTheBuildFolderIsJudgedEvenWhereItLeadsNowhereYet) {
  struct TCase {
    const char* fWhat;
    std::function<fs::path()> fPlant;  // the name the refusal names
    bool fNeedsRoot;                   // another user's name
  };
  const fs::path lSticky = fRoot / "shared";
  const TCase lCases[] = {
      {"the rider's link to a name not made yet in a sticky folder",
       [&] {
         fs::create_directories(lSticky);
         fs::permissions(lSticky, fs::perms(01777));
         fs::create_directory_symlink(lSticky / "zelvo-build", Build());
         return lSticky;
       },
       false},
      {"another user's link that leads nowhere yet",
       [&] {
         fs::create_directory_symlink(fRoot / "not-made-yet", Build());
         EXPECT_EQ(::lchown(Build().c_str(), 65534, 65534), 0);
         return Build();
       },
       true},
      {"the rider's link to a folder of the rider's holding an open folder",
       [&] {
         fs::create_directories(fRoot / "elsewhere" / "CMakeFiles");
         fs::permissions(fRoot / "elsewhere" / "CMakeFiles", fs::perms(0777));
         fs::create_directory_symlink(fRoot / "elsewhere", Build());
         return Build() / "CMakeFiles";
       },
       false},
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    if (lCase.fNeedsRoot && ::geteuid() != 0) continue;
    fs::remove_all(Build());
    const fs::path lName = lCase.fPlant();
    EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
    EXPECT_NE(fOutput.find("run: " + lName.string() + " is not yours alone ("), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("Remove that link (what it leads to stays) and run this command again (the build makes it "
                           "afresh): rm -- " + Quoted(Build().string())),
              std::string::npos)
        << fOutput;
    EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
    EXPECT_FALSE(fs::exists(lSticky / "zelvo-build")) << "nothing is made where the link leads";
    EXPECT_FALSE(fs::exists(Program())) << "nothing is installed";
    // Removed as told, the next run builds afresh.
    fs::remove(Build());
    ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
    EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
    fs::remove(Built());
    fs::remove_all(Program());
  }
}

constexpr uid_t cNobody = 65534;  // the other user, whose group holds other users too
constexpr uid_t cDaemon = 1;      // the rider under sudo; their group is theirs alone

// A checkout that another user could have written (a clone made under
// umask 000, a name of theirs, a folder their group may write, the folder
// it lies in): its scripts would run as the rider (install-deps.sh as root
// under sudo) and its sources be built into the program. The run command
// refuses it before it runs anything, names the name and the command the
// rider runs after looking; also started with sudo, judged for the rider,
// and before the build folder an earlier run as root left is handed over.
TEST_F(RunCommand, ACheckoutAnotherUserCouldHaveWrittenIsRefusedBeforeAnythingRuns) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "names of another user's need root");
  struct TCase {
    const char* fWhat;
    std::function<fs::path()> fPlant;  // the name the refusal names
    std::string fWhy;
    std::string fMend;  // with NAME for the name, CHECKOUT for the checkout and BUILD for its build folder
  };
  const std::string cLook =
      "Once you have looked at what another user may have changed (a fresh clone made under umask 022 is the sure "
      "way), take that write away and remove what was built from it (the next build makes it afresh): chmod -R go-w "
      "-- CHECKOUT && rm -rf -- BUILD";
  const TCase lCases[] = {
      {"the checkout, as cloned under umask 000",
       [&] {
         fs::permissions(Checkout(), fs::perms(0777));
         return Checkout();
       },
       "others may write it", cLook},
      {"a script others may write",
       [&] {
         fs::permissions(Checkout() / "scripts" / "install-deps.sh", fs::perms(0777));
         return Checkout() / "scripts" / "install-deps.sh";
       },
       "others may write it", cLook},
      {"a CMakeLists.txt of another user's",
       [&] {
         Write(Checkout() / "program" / "CMakeLists.txt", "add_executable(zelvo main.cpp)\n");
         EXPECT_EQ(::chown((Checkout() / "program" / "CMakeLists.txt").c_str(), cNobody, cNobody), 0);
         return Checkout() / "program" / "CMakeLists.txt";
       },
       "it belongs to nobody",
       "Clone the program afresh into a folder of your own, and remove this checkout: rm -rf -- CHECKOUT (it may "
       "need sudo)"},
      {"a folder its group may write, and that group holds another user",
       [&] {
         fs::create_directories(Checkout() / "support");
         EXPECT_EQ(::chown((Checkout() / "support").c_str(), ::geteuid(), cNobody), 0);
         fs::permissions(Checkout() / "support", fs::perms(0775));
         return Checkout() / "support";
       },
       "its group nogroup may write it, and that group holds another user (", cLook},
      {"a script shared with another user by an ACL",
       [&] {
         EXPECT_EQ(std::system(("setfacl -m u:nobody:rw " + Quoted((Checkout() / "scripts" / "install.sh").string())).c_str()), 0);
         return Checkout() / "scripts" / "install.sh";
       },
       "its ACL gives nobody write",
       "Once you have looked at what another user may have changed (a fresh clone made under umask 022 is the sure "
       "way), take the ACLs away from all of it and remove what was built from it (the next build makes it afresh): "
       "setfacl -R -b -- CHECKOUT && rm -rf -- BUILD"},
      {"the folder the checkout lies in, others may write",
       [&] {
         fs::permissions(fRoot, fs::perms(0777));
         return fRoot;
       },
       "others may write it", "Take that write away from the folder: chmod go-w -- NAME"},
  };
  for (const bool lSudo : {false, true}) {
    for (const auto& lCase : lCases) {
      SCOPED_TRACE(std::string(lCase.fWhat) + (lSudo ? ", under sudo" : ""));
      MakeCheckout();
      fs::permissions(fRoot, fs::perms(0755));
      std::string lEnv;
      if (lSudo) {
        lEnv = UnderSudo();
        MakeAs(Checkout(), cDaemon, cDaemon, 0);
        MakeAs(fHome, cDaemon, cDaemon, 0);
      }
      BuildBefore();  // as root
      const fs::path lName = lCase.fPlant();
      const std::vector<std::string> lBuild = Tree(Build());
      EXPECT_NE(RunRunCommand("022", lEnv), 0) << fOutput;
      EXPECT_NE(fOutput.find("run: " + lName.string() + " could have been written by another user (" + lCase.fWhy),
                std::string::npos)
          << fOutput;
      std::string lMend = lCase.fMend;
      if (const auto lAt = lMend.find("NAME"); lAt != std::string::npos) lMend.replace(lAt, 4, Quoted(lName.string()));
      if (const auto lAt = lMend.find("CHECKOUT"); lAt != std::string::npos) lMend.replace(lAt, 8, Quoted(Checkout().string()));
      if (const auto lAt = lMend.find("BUILD"); lAt != std::string::npos) lMend.replace(lAt, 5, Quoted(Build().string()));
      EXPECT_NE(fOutput.find("run: nothing was run. " + lMend + "; then run this command again."), std::string::npos)
          << fOutput;
      EXPECT_FALSE(fs::exists(Checkout() / "packages-asked")) << "the package step did not run";
      EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
      EXPECT_FALSE(fs::exists(Program())) << "nothing is installed";
      EXPECT_EQ(Tree(Build()), lBuild) << "the build folder is not handed over";
    }
  }
}

// Under sudo, the build folder is judged for the rider before it is handed
// to them: a name of another user's in it stays theirs, and nothing runs.
TEST_F(RunCommand, UnderSudoABuildFolderWithAnotherUsersNameIsRefusedBeforeItIsHandedOver) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "sudo's run needs root");
  const std::string lEnv = UnderSudo();
  MakeAs(Checkout(), cDaemon, cDaemon, 0);
  MakeAs(fHome, cDaemon, cDaemon, 0);
  BuildBefore();
  ASSERT_EQ(::chown((Build() / "build.ninja").c_str(), cNobody, cNobody), 0);
  EXPECT_NE(RunRunCommand("022", lEnv), 0) << fOutput;
  EXPECT_NE(fOutput.find("run: " + (Build() / "build.ninja").string() + " is not yours alone (it belongs to nobody)"),
            std::string::npos)
      << fOutput;
  struct stat lStat {};
  ASSERT_EQ(::stat((Build() / "build.ninja").c_str(), &lStat), 0);
  EXPECT_EQ(lStat.st_uid, cNobody);
  ASSERT_EQ(::stat(Build().c_str(), &lStat), 0);
  EXPECT_EQ(lStat.st_uid, 0u) << "not handed over";
  EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
  EXPECT_FALSE(fs::exists(Built()));
}

// A compiler cache or a file: remote storage that another user could have
// written (or a folder on their way) could hold their results, which would
// be compiled into the program. The run command builds without ccache then
// (the build step is told so), names the name and the command to run after
// looking (for another user's folder a setting points at, to point the
// setting elsewhere, never to take or remove it; for what is no settings
// file, never to change its mode; rm -rf only of a cache that holds
// nothing but what ccache itself names), and changes nothing: no link in
// the cache is followed and nothing of the rider's is removed.
void RunCommand::CompilerCacheRows(ECompilerCacheRows aRows) {
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "the run command's compiler cache needs ccache");
  INSTALL_TEST_NEEDS(::geteuid() == 0, "names of another user's need root");
  const fs::path lCache = fHome / ".cache" / "ccache";
  const fs::path lSettings = fHome / ".config" / "ccache" / "ccache.conf";
  const fs::path lRides = fRoot / "rides";  // the rider's, which a link in the cache points at
  const auto lGive = [](const fs::path& aName, uid_t aUser, gid_t aGroup) {
    EXPECT_EQ(::lchown(aName.c_str(), aUser, aGroup), 0) << aName;
  };
  // As ccache 4 lays out its cache: results in folders of one hex digit.
  const auto lMakeCache = [&](const fs::path& aCache) {
    Write(aCache / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R", "a result");
    Write(aCache / "0" / "stats", "");
  };
  struct TCase {
    const char* fWhat;
    std::string fEnv;
    std::function<fs::path()> fPlant;  // the name the word names
    std::string fWhy;
    std::string fMend;         // with NAME for the name
    std::string fCommand = {};  // the command its word ends in, where fMend stops before it
  };
  // A folder of the rider's own for the cache, made afresh under the
  // scratch folder (the home's name holds a "$", which ccache would read
  // as a variable's).
  const std::string cNewFolder = "mkdir -m 700 -- " + Quoted((fRoot / "ccache").string()) +
                                 " && export CCACHE_DIR=" + Quoted((fRoot / "ccache").string()) + "\n";
  const std::string cRemove = "remove the cache (ccache makes it afresh): rm -rf -- " + Quoted(lCache.string());
  const fs::path lShared = fRoot / "shared cache";
  const fs::path lRemote = fRoot / "remote-cache";  // ccache splits its remote storage at blanks
  const fs::path lSystemCache = fRoot / "system cache";
  const fs::path lHisSettings = fRoot / "his settings";
  const fs::path lDocuments = fRoot / "documents";  // a storage: ccache splits it at blanks
  const std::string cHisLimits = "max_size = 1.2k\nmax_files = 3\n";
  const fs::path lOtherHome = fRoot / "home";
  // A home's things: documents, a folder of its own to share, and a
  // .cache holding ccache's cache beside other programs'.
  const auto lMakeHome = [&] {
    Write(lOtherHome / ".profile", "a home's settings");
    Write(lOtherHome / "Documents" / "letter.txt", "a letter");
    fs::create_directories(lOtherHome / "pub");
    lMakeCache(lOtherHome / ".cache" / "ccache");
    Write(lOtherHome / ".cache" / "fontconfig" / "cache-7", "a font cache");
  };
  const std::string cTakeOut =
      "take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), or run this command as "
      "nobody: export CCACHE_REMOTE_STORAGE=''\n";
  const TCase lCases[] = {
      {"an open cache holding a link of another user's to the rider's rides", "",
       [&] {
         fs::permissions(lCache, fs::perms(0777));
         fs::create_symlink(lRides, lCache / "1");
         lGive(lCache / "1", cNobody, cNobody);
         return lCache;
       },
       "others may write it", cRemove},
      {"an open cache whose level-1 folder was swapped for a link to the rider's rides", "",
       [&] {
         fs::permissions(lCache, fs::perms(0777));
         fs::remove_all(lCache / "0");
         fs::create_symlink(lRides, lCache / "0");
         return lCache;
       },
       "others may write it", cRemove},
      {"the cache, another user's, in the rider's cache home", "",
       [&] {
         lGive(lCache, cNobody, cNobody);
         return lCache;
       },
       "it belongs to nobody", cRemove + " (it may need sudo)"},
      {"the cache, its group's, which holds another user", "",
       [&] {
         lGive(lCache / "0" / "9", 0, cNobody);
         fs::permissions(lCache / "0" / "9", fs::perms(0775));
         return lCache / "0" / "9";
       },
       "its group nogroup may write it, and that group holds another user (", cRemove},
      {"the cache home, others may write", "",
       [&] {
         fs::permissions(fHome / ".cache", fs::perms(0777));
         return fHome / ".cache";
       },
       "others may write it", "take that write away: chmod go-w -- NAME"},
      {"the cache a link to a link of another user's back to a folder of the rider's", "",
       [&] {
         fs::remove_all(lCache);
         lMakeCache(fHome / ".cache" / "ccache-real");
         fs::create_directories(fHome / "pub");
         fs::create_symlink(fHome / ".cache" / "ccache-real", fHome / "pub" / "his");
         lGive(fHome / "pub" / "his", cNobody, cNobody);
         fs::create_symlink(fHome / "pub" / "his", lCache);
         return fHome / "pub" / "his";
       },
       "it belongs to nobody", "remove your link that leads there (what it leads to stays): rm -- " + Quoted(lCache.string())},
      {"a link in the cache to another user's open folder", "",
       [&] {
         fs::create_directories(fRoot / "his-open");
         lGive(fRoot / "his-open", cNobody, cNobody);
         fs::permissions(fRoot / "his-open", fs::perms(0777));
         fs::create_symlink(fRoot / "his-open", lCache / "1");
         return fRoot / "his-open";
       },
       "it belongs to nobody", "remove that link (what it leads to stays): rm -- " + Quoted((lCache / "1").string())},
      {"a cache CCACHE_DIR names, others may write", "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared);
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it", "remove the cache (ccache makes it afresh): rm -rf -- NAME"},
      // Another user's folder that a setting names is never taken or removed.
      {"a cache CCACHE_DIR names, another user's", "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared);
         lGive(lShared, cNobody, cNobody);
         return lShared;
       },
       "it belongs to nobody",
       "point CCACHE_DIR at a folder of your own, or run this command as nobody, or unset it: unset CCACHE_DIR\n"},
      {"a cache home XDG_CACHE_HOME names, another user's", "XDG_CACHE_HOME=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared / "ccache");
         lGive(lShared, cNobody, cNobody);
         return lShared;
       },
       "it belongs to nobody",
       "point XDG_CACHE_HOME (or CCACHE_DIR) at a folder of your own, or run this command as nobody, or unset it: "
       "unset XDG_CACHE_HOME\n"},
      // HOME another user's (the install's XDG_DATA_HOME the rider's own):
      // the cache in it is never handed over; HOME is pointed elsewhere.
      {"HOME another user's, holding the cache", "",
       [&] {
         lGive(fHome, cNobody, cNobody);
         return fHome;
       },
       "it belongs to nobody",
       "point HOME (or XDG_CONFIG_HOME or CCACHE_DIR) at a folder of your own, or run this command as nobody; a new "
       "folder of your own for CCACHE_DIR: " + cNewFolder},
      // A cache another user could write through an ACL is removed, as an
      // open one is, never repaired name by name.
      {"the cache with an ACL and a default ACL giving another user write", "",
       [&] {
         EXPECT_EQ(std::system(("setfacl -R -m u:nobody:rwX,d:u:nobody:rwx " + Quoted(lCache.string())).c_str()), 0);
         return lCache;
       },
       "its ACL gives nobody write", cRemove},
      // A file: remote storage is a cache too, in the rider's settings or
      // the system's (by its older name, with a host and an attribute).
      {"a file: remote storage of another user's in the rider's settings", "",
       [&] {
         fs::create_directories(lRemote);
         lGive(lRemote, cNobody, cNobody);
         Write(lSettings, "remote_storage = file:" + lRemote.string() + "\n");
         return lRemote;
       },
       "it belongs to nobody", cTakeOut},
      // Run as another user only where the folder the setting names is
      // theirs; another user's name in the rider's own storage gets what
      // the cache gets.
      {"a file: remote storage of the rider's in another user's folder", "",
       [&] {
         fs::create_directories(fRoot / "his-open" / "store");
         lGive(fRoot / "his-open", cNobody, cNobody);
         Write(lSettings, "remote_storage = file:" + (fRoot / "his-open" / "store").string() + "\n");
         return fRoot / "his-open";
       },
       "it belongs to nobody",
       "take it out of ccache's remote_storage setting (ccache -k remote_storage shows it): export "
       "CCACHE_REMOTE_STORAGE=''\n"},
      {"a file: remote storage of the rider's holding another user's name", "",
       [&] {
         Write(lRemote / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R", "his result");
         lGive(lRemote / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R", cNobody, cNobody);
         Write(lSettings, "remote_storage = file:" + lRemote.string() + "\n");
         return lRemote / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R";
       },
       "it belongs to nobody",
       "remove the storage (ccache makes it afresh): rm -rf -- " + Quoted(lRemote.string()) + " (it may need sudo)\n"},
      {"the shards of a file: remote storage, another user's name in one", "",
       [&] {
         Write(lRemote / "b" / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R", "his result");
         lGive(lRemote / "b" / "4c", cNobody, cNobody);
         Write(lSettings, "remote_storage = file:" + lRemote.string() + "/*|shards=a,b\n");
         return lRemote / "b" / "4c";
       },
       "it belongs to nobody",
       "remove the storage (ccache makes it afresh): rm -rf -- " + Quoted((lRemote / "b").string()) +
           " (it may need sudo)\n"},
      {"a file:// secondary storage of another user's in the system's settings", "",
       [&] {
         fs::create_directories(lRemote);
         lGive(lRemote, cNobody, cNobody);
         Write(fRoot / "no-ccache.conf", "secondary_storage = file://" + lRemote.string() + "|read-only\n");
         return lRemote;
       },
       "it belongs to nobody", cTakeOut},
      // The system's settings name the cache, another user's (through a
      // variable, as ccache expands it).
      {"the cache the system's settings name, another user's", "SCRATCH=" + Quoted(fRoot.string()),
       [&] {
         Write(fRoot / "no-ccache.conf", "cache_dir = ${SCRATCH}/" + lSystemCache.filename().string() + "\n");
         lMakeCache(lSystemCache);
         lGive(lSystemCache, cNobody, cNobody);
         return lSystemCache;
       },
       "it belongs to nobody",
       "point the cache_dir of ccache's settings (ccache -k cache_dir shows it) at a folder of your own, or run this "
       "command as nobody; a new folder of your own for CCACHE_DIR: " + cNewFolder},
  };
  // Each settings file ccache reads is judged before anything in it is
  // used: by each way ccache finds one.
  const TCase lSettingsCases[] = {
      {"a settings file of another user's that CCACHE_CONFIGPATH names",
       "CCACHE_CONFIGPATH=" + Quoted((lHisSettings / "ccache.conf").string()),
       [&] {
         Write(lHisSettings / "ccache.conf", cHisLimits);
         lGive(lHisSettings / "ccache.conf", cNobody, cNobody);
         return lHisSettings / "ccache.conf";
       },
       "it belongs to nobody",
       "point CCACHE_CONFIGPATH at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH\n"},
      {"a system's settings file of another user's that CCACHE_CONFIGPATH2 names",
       "CCACHE_CONFIGPATH2=" + Quoted((lHisSettings / "ccache.conf").string()),
       [&] {
         Write(lHisSettings / "ccache.conf", cHisLimits);
         lGive(lHisSettings / "ccache.conf", cNobody, cNobody);
         return lHisSettings / "ccache.conf";
       },
       "it belongs to nobody",
       "point CCACHE_CONFIGPATH2 at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH2\n"},
      {"a settings folder of another user's that XDG_CONFIG_HOME names", "XDG_CONFIG_HOME=" + Quoted(lHisSettings.string()),
       [&] {
         Write(lHisSettings / "ccache" / "ccache.conf", cHisLimits);
         MakeAs(lHisSettings, cNobody, cNobody, 0);
         return lHisSettings;
       },
       "it belongs to nobody",
       "point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own, or run this command as nobody, or unset it: "
       "unset XDG_CONFIG_HOME\n"},
      {"the system's settings file, others may write", "",
       [&] {
         Write(fRoot / "no-ccache.conf", cHisLimits);
         fs::permissions(fRoot / "no-ccache.conf", fs::perms(0666));
         return fRoot / "no-ccache.conf";
       },
       "others may write it", "take that write away: chmod go-w -- NAME"},
      {"the rider's settings folder, others may write, holding another user's settings file", "",
       [&] {
         Write(lSettings, cHisLimits);
         lGive(lSettings, cNobody, cNobody);
         fs::permissions(lSettings.parent_path(), fs::perms(0777));
         return lSettings.parent_path();
       },
       "others may write it",
       "remove that file, which is nobody's, and take the write away from the folder: rm -- " +
           Quoted(lSettings.string()) + " && chmod go-w -- " + Quoted(lSettings.parent_path().string())},
      {"the older ~/.ccache, others may write, holding another user's settings file", "",
       [&] {
         Write(fHome / ".ccache" / "ccache.conf", cHisLimits);
         lGive(fHome / ".ccache" / "ccache.conf", cNobody, cNobody);
         fs::permissions(fHome / ".ccache", fs::perms(0777));
         return fHome / ".ccache";
       },
       "others may write it", "remove the cache (ccache makes it afresh): rm -rf -- NAME"},
  };
  const TCase lNamedCases[] = {
      // ccache takes doubled and trailing slashes away: the cache is
      // removed as it is under its plain name, never repaired name by name.
      {"a cache CCACHE_DIR names with a trailing slash, others may write", "CCACHE_DIR=" + Quoted(lShared.string() + "/"),
       [&] {
         lMakeCache(lShared);
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it", "remove the cache (ccache makes it afresh): rm -rf -- NAME\n"},
      {"a cache CCACHE_DIR names with a doubled slash, others may write",
       "CCACHE_DIR=" + Quoted(fRoot.string() + "//" + lShared.filename().string()),
       [&] {
         lMakeCache(lShared);
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it", "remove the cache (ccache makes it afresh): rm -rf -- NAME\n"},
      // Another user's folder on the way to the settings file, holding the
      // rider's settings of other programs: never removed; the variable is
      // pointed elsewhere (no folder is offered in this home, whose name
      // holds a "$").
      {"the rider's ~/.config another user's, holding the rider's settings of other programs", "",
       [&] {
         Write(fHome / ".config" / "editor" / "settings", "the rider's editor settings");
         Write(lSettings, "max_files = 30\n");
         MakeAs(fHome / ".config", cNobody, cNobody, 0);
         return fHome / ".config";
       },
       "it belongs to nobody", "point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own\n"},
      // What is no settings file (a device other than the null device, a
      // FIFO) stays left out, and its mode is no one's to change.
      {"a device other than the null device that CCACHE_CONFIGPATH2 names, others may write",
       "CCACHE_CONFIGPATH2=" + Quoted((fRoot / "zero").string()),
       [&] {
         EXPECT_EQ(::mknod((fRoot / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
         ::chmod((fRoot / "zero").c_str(), 0666);
         return fRoot / "zero";
       },
       "others may write it", "point CCACHE_CONFIGPATH2 at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH2\n"},
      {"a FIFO that CCACHE_CONFIGPATH names, others may write", "CCACHE_CONFIGPATH=" + Quoted((fRoot / "fifo").string()),
       [&] {
         EXPECT_EQ(::mkfifo((fRoot / "fifo").c_str(), 0666), 0);
         ::chmod((fRoot / "fifo").c_str(), 0666);
         return fRoot / "fifo";
       },
       "others may write it", "point CCACHE_CONFIGPATH at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH\n"},
  };
  // A folder is removed only where it holds nothing but ccache's own
  // files; a home, ~/.cache or a folder of documents named as the cache or
  // a storage is never: the setting is pointed elsewhere. (A home of the
  // rider's other than HOME, whose name holds a "$" that ccache reads as a
  // variable's.)
  const TCase lHoldingCases[] = {
      {"a home named as the cache, a folder in it open", "CCACHE_DIR=" + Quoted(lOtherHome.string()),
       [&] {
         lMakeHome();
         fs::permissions(lOtherHome / "pub", fs::perms(0777));
         return lOtherHome / "pub";
       },
       "others may write it", lOtherHome.string() + " holds more than ccache's own files (such as ",
       "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: " + cNewFolder},
      {"a home's .cache named as the cache, a folder in it open",
       "CCACHE_DIR=" + Quoted((lOtherHome / ".cache").string()),
       [&] {
         lMakeHome();
         fs::permissions(lOtherHome / ".cache" / "fontconfig", fs::perms(0777));
         return lOtherHome / ".cache" / "fontconfig";
       },
       "others may write it", (lOtherHome / ".cache").string() + " holds more than ccache's own files (such as ",
       "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: mkdir -m 700 -- " +
           Quoted((lOtherHome / "ccache").string()) + " && export CCACHE_DIR=" + Quoted((lOtherHome / "ccache").string()) +
           "\n"},
      {"a folder of documents named as the cache, photos in folders 0 to f, one open",
       "CCACHE_DIR=" + Quoted(lDocuments.string()),
       [&] {
         lMakeCache(lDocuments);
         Write(lDocuments / "0" / "photo-1.jpg", "a photo");
         Write(lDocuments / "a" / "photo-2.jpg", "a photo");
         fs::permissions(lDocuments / "a", fs::perms(0777));
         return lDocuments / "a";
       },
       "others may write it", lDocuments.string() + " holds more than ccache's own files (such as " + lDocuments.string() + "/",
       "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: " + cNewFolder},
      {"a folder of documents named as a file: remote storage, one of its folders open", "",
       [&] {
         Write(lDocuments / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R", "a result");
         Write(lDocuments / "letters" / "letter.txt", "a letter");
         fs::permissions(lDocuments / "letters", fs::perms(0777));
         Write(lSettings, "remote_storage = file:" + lDocuments.string() + "\n");
         return lDocuments / "letters";
       },
       "others may write it", lDocuments.string() + " holds more than ccache's own files (such as ",
       "), and none of it is removed: take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), "
       "or point it at a folder of your own: export CCACHE_REMOTE_STORAGE=''\n"},
      {"a home's files named as a shard of a file: remote storage, one of its folders open", "",
       [&] {
         Write(lDocuments / "b" / ".profile", "a home's file");
         fs::create_directories(lDocuments / "b" / "pub");
         fs::permissions(lDocuments / "b" / "pub", fs::perms(0777));
         Write(lSettings, "remote_storage = file:" + lDocuments.string() + "/*|shards=a,b\n");
         return lDocuments / "b" / "pub";
       },
       "others may write it", (lDocuments / "b").string() + " holds more than ccache's own files (such as ",
       "), and none of it is removed: take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), "
       "or point it at a folder of your own: export CCACHE_REMOTE_STORAGE=''\n"},
  };
  const TCase lOwnNamesCases[] = {
      // An open cache holding a folder of another user's: not removed, nor
      // repaired name by name; a new folder is offered for CCACHE_DIR.
      {"an open cache CCACHE_DIR names, holding a folder of another user's with a file in it",
       "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared);
         Write(lShared / "e" / "his", "his");
         MakeAs(lShared / "e", cNobody, cNobody, 0);
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it",
       lShared.string() + " holds more than ccache's own files (such as " + (lShared / "e" / "his").string() +
           "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: " + cNewFolder},
      // Names that merely look like ccache's temporary files or locks are
      // not ccache's.
      {"an open cache holding a file whose name merely holds .tmp.", "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared);
         Write(lShared / "tmp" / "thesis.tmp.odt", "a thesis");
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it",
       lShared.string() + " holds more than ccache's own files (such as " + (lShared / "tmp" / "thesis.tmp.odt").string() +
           "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: " + cNewFolder},
      {"an open cache holding a file whose name merely ends in .lock", "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         lMakeCache(lShared);
         Write(lShared / "0" / "a" / "notes.lock", "notes");
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it",
       lShared.string() + " holds more than ccache's own files (such as " + (lShared / "0" / "a" / "notes.lock").string() +
           "), and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: " + cNewFolder},
      // What ccache itself makes in a cache (compiles of every kind, its
      // inode cache, its settings, and what a compile cut short leaves:
      // temporary files, a lock, an entry being removed) is ccache's own.
      {"an open cache holding every name ccache itself makes there", "CCACHE_DIR=" + Quoted(lShared.string()),
       [&] {
         const fs::path lSources = fRoot / "sources";
         Write(lSources / "a.c", "#include \"a.h\"\nint A(void) { return H; }\n");
         Write(lSources / "a.h", "#define H 1\n");
         Write(lSources / "b.cpp", "int B() { return 2; }\n");
         Write(lSources / "bad.c", "int C(void) { return missing; }\n");
         const std::string lCcache = "cd " + Quoted(lSources.string()) + " && env -i PATH=\"$PATH\" HOME=" +
                                     Quoted(fRoot.string()) + " CCACHE_DIR=" + Quoted(lShared.string()) +
                                     " CCACHE_INODECACHE=1 ";
         EXPECT_EQ(Run(lCcache + "ccache -o max_files=1000"), 0) << fOutput;
         for (const char* lCompile :
              {"ccache cc -c a.c -o a.o", "ccache cc -c a.c -o a.o", "ccache c++ -c b.cpp -o b.o -MD",
               "CCACHE_DEPEND=1 ccache cc -c a.c -o a2.o -MMD", "ccache cc -c bad.c -o bad.o || true", "ccache -c"}) {
           EXPECT_EQ(Run(lCcache + lCompile), 0) << lCompile << ": " << fOutput;
         }
         Write(lShared / "tmp" / "cpp_stdout.tmp.Ab3dE9.ii", "");
         Write(lShared / "tmp" / "stdout.tmp.Ab3dE9.tmp", "");
         Write(lShared / "tmp" / "stderr.tmp.Ab3dE9.tmp", "");
         Write(lShared / "tmp" / "inode-cache-64.v1.tmp.Ab3dE9.tmp", "");
         Write(lShared / "ccache.conf.tmp.Ab3dE9.tmp", "");
         Write(lShared / "0" / "stats.tmp.Ab3dE9.tmp", "");
         Write(lShared / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R.tmp.Ab3dE9.tmp", "");
         Write(lShared / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4M.ccache.tmp.unlink", "");
         Write(lShared / "0" / "9" / "stats.alive", "");
         fs::create_symlink("vm-4242-1-1.1", lShared / "0" / "9" / "stats.lock");
         fs::remove_all(lSources);
         fs::permissions(lShared, fs::perms(0777));
         return lShared;
       },
       "others may write it", "remove the cache (ccache makes it afresh): rm -rf -- NAME\n"},
  };
  std::span<const TCase> lRows = lCases;
  if (aRows == ECompilerCacheRows::SettingsFiles) lRows = lSettingsCases;
  if (aRows == ECompilerCacheRows::SettingsNamedAsCcacheNamesThem) lRows = lNamedCases;
  if (aRows == ECompilerCacheRows::FoldersHoldingMore) lRows = lHoldingCases;
  if (aRows == ECompilerCacheRows::CcachesOwnNames) lRows = lOwnNamesCases;
  for (const auto& lCase : lRows) {
    SCOPED_TRACE(lCase.fWhat);
    fs::remove_all(fHome);
    fs::remove_all(lShared);
    fs::remove_all(lRemote);
    fs::remove_all(lSystemCache);
    fs::remove_all(lHisSettings);
    fs::remove_all(lDocuments);
    fs::remove_all(lOtherHome);
    fs::remove(fRoot / "no-ccache.conf");
    fs::remove_all(fRoot / "his-open");
    fs::remove_all(fRoot / "share");
    fs::remove(fRoot / "zero");
    fs::remove(fRoot / "fifo");
    fs::remove_all(Build());
    fs::remove(Built());
    lMakeCache(lCache);
    Write(lRides / "a.ride", "the rider's ride");
    const fs::path lName = lCase.fPlant();
    const std::vector<std::string> lBefore = Tree(fRoot);
    // The install elsewhere, so that nothing changes where the cache lies.
    EXPECT_EQ(RunRunCommand("022", lCase.fEnv + " XDG_DATA_HOME=" + Quoted((fRoot / "share").string())), 0) << fOutput;
    EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
    EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=OFF\n"), std::string::npos) << BuiltWith();
    EXPECT_NE(fOutput.find("run: ccache is not used for this build (the compiler runs directly): " + lName.string() +
                           " could have been written by another user (" + lCase.fWhy),
              std::string::npos)
        << fOutput;
    std::string lMend = lCase.fMend;
    if (const auto lAt = lMend.find("NAME"); lAt != std::string::npos) lMend.replace(lAt, 4, Quoted(lName.string()));
    EXPECT_NE(fOutput.find("After looking at it, " + lMend), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find(lCase.fCommand), std::string::npos) << fOutput;
    EXPECT_EQ(Read(lRides / "a.ride"), "the rider's ride");
    // Nothing changed but the checkout's build and the install.
    const auto lBesides = [&](std::vector<std::string> aTree) {
      std::erase_if(aTree, [&](const std::string& aLine) {
        return aLine.starts_with((fRoot / "share").string()) || aLine.starts_with(Checkout().string());
      });
      return aTree;
    };
    EXPECT_EQ(lBesides(Tree(fRoot)), lBesides(lBefore)) << "nothing is changed";
  }
}

TEST_F(RunCommand, ACompilerCacheAnotherUserCouldHaveWrittenIsNotUsedAndNothingIsChanged) {
  CompilerCacheRows(ECompilerCacheRows::CachesAndStorages);
}

TEST_F(RunCommand, ASettingsFileAnotherUserCouldHaveWrittenLeavesCcacheOutAndNothingIsChanged) {
  CompilerCacheRows(ECompilerCacheRows::SettingsFiles);
}

TEST_F(RunCommand, ASettingsFileNamedAsCcacheNamesItOrThatIsNoFileIsJudgedSoAndNothingIsChanged) {
  CompilerCacheRows(ECompilerCacheRows::SettingsNamedAsCcacheNamesThem);
}

TEST_F(RunCommand, AFolderHoldingMoreThanCcachesOwnFilesIsNeverRemoved) {
  CompilerCacheRows(ECompilerCacheRows::FoldersHoldingMore);
}

TEST_F(RunCommand, ACacheIsRemovedOnlyWhereItHoldsNothingButWhatCcacheItselfNames) {
  CompilerCacheRows(ECompilerCacheRows::CcachesOwnNames);
}

// What a rider makes under umask 022, and under umask 002 with a group of
// their own, is theirs: the checkout, ccache's cache and settings and the
// program folder are used and nothing is refused, also under sudo (where
// the build folder an earlier run as root left is handed over). Beside
// them, one name whose group may write it and holds another user is
// refused (the checkout, the program folder) or not used (the cache).
TEST_F(RunCommand, WhatTheRiderMadeUnderUmask022Or002IsUsedBesideAGroupThatHoldsAnotherUser) {
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "the run command's compiler cache needs ccache");
  INSTALL_TEST_NEEDS(::geteuid() == 0, "a group that holds another user, and sudo's run, need root");
  const fs::path lCache = fHome / ".cache" / "ccache";
  const fs::path lSettings = fHome / ".config" / "ccache" / "ccache.conf";
  for (const bool lSudo : {false, true}) {
    for (const mode_t lOpen : {mode_t(0), mode_t(020)}) {
      SCOPED_TRACE(std::string(lOpen == 0 ? "umask 022" : "umask 002") + (lSudo ? ", under sudo" : ""));
      const uid_t lRider = lSudo ? cDaemon : 0;
      fs::remove_all(fHome);
      fs::create_directories(fHome);
      MakeCheckout();
      fs::remove(Checkout() / "built-with");
      const std::string lEnv = lSudo ? UnderSudo() : "";
      Write(lCache / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R", "a result");
      Write(lSettings, "max_size = 1G\n");
      MakeAs(Checkout(), lRider, lRider, lOpen);
      MakeAs(fHome, lRider, lRider, lOpen);
      if (lSudo) BuildBefore();  // an earlier run as root
      ASSERT_EQ(RunRunCommand("022", lEnv), 0) << fOutput;  // the program folder made, under 022
      if (lOpen != 0) MakeAs(Program(), lRider, lRider, lOpen);
      ASSERT_EQ(RunRunCommand("022", lEnv), 0) << fOutput;
      EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
      EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=ON\n"), std::string::npos) << fOutput;
      EXPECT_EQ(fOutput.find("could have been written"), std::string::npos) << fOutput;
      EXPECT_EQ(fOutput.find("not used"), std::string::npos) << fOutput;
      struct stat lStat {};
      ASSERT_EQ(::stat(Build().c_str(), &lStat), 0);
      EXPECT_EQ(lStat.st_uid, lRider) << "the build folder is the rider's";

      // Beside them, one of a group that holds another user.
      const fs::path lBeside[] = {Checkout() / "scripts" / "build.sh", lCache / "0", Program() / "keys.ini"};
      for (const fs::path& lName : lBeside) {
        SCOPED_TRACE(lName.string());
        ASSERT_EQ(::chown(lName.c_str(), lRider, cNobody), 0);
        fs::permissions(lName, fs::perms(Mode(lName) | 020));
        fs::remove(Checkout() / "built-with");
        const int lStatus = RunRunCommand("022", lEnv);
        const std::string lWord = lName.string() + " could have been written by another user (its group nogroup may write it";
        EXPECT_NE(fOutput.find(lWord), std::string::npos) << fOutput;
        if (lName == lCache / "0") {
          EXPECT_EQ(lStatus, 0) << fOutput;
          EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=OFF\n"), std::string::npos) << fOutput;
        } else {
          EXPECT_NE(lStatus, 0) << fOutput;
          EXPECT_FALSE(fs::exists(Checkout() / "built-with")) << "nothing is built";
        }
        ASSERT_EQ(::chown(lName.c_str(), lRider, lRider), 0);
      }
    }
  }
}

// The commands the run command prints act on the names they name alone,
// whatever those hold: a checkout in a folder whose name holds quotes, "~"
// and "$(...)", run as printed (by sh, from the scratch folder), for its
// open build folder, for the open checkout, and for an open folder on
// the way to ccache's cache at such a name; nothing else is changed and nothing in a
// name runs. A checkout below a name holding a line break: the name shown
// with "?", no command.
TEST_F(RunCommand, TheCommandsItPrintsActOnTheNamesTheyNameAlone) {
  fCheckout = fRoot / cAwkwardName / "checkout";
  MakeCheckout();
  const auto lRunPrinted = [&](const std::string& aCommand) {
    RunAsPrinted(aCommand);
    EXPECT_TRUE(fs::exists(Checkout() / "scripts" / "run.sh")) << aCommand;
  };
  const auto lBesidesBuild = [&] {
    std::vector<std::string> lTree = Tree(fRoot);
    // (The package step's record comes with the first run.)
    std::erase_if(lTree, [&](const std::string& aLine) {
      return aLine.starts_with(Build().string()) || aLine.starts_with((Checkout() / "packages-asked").string());
    });
    return lTree;
  };

  // The open build folder: removed alone.
  BuildBefore();
  fs::permissions(Build(), fs::perms(0777));
  std::vector<std::string> lBefore = lBesidesBuild();
  EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
  lRunPrinted(Between(fOutput, "(the build makes it afresh): ", "\n"));
  EXPECT_FALSE(fs::exists(Build()));
  EXPECT_EQ(lBesidesBuild(), lBefore) << "nothing else was removed";

  // The open checkout: closed, its build folder removed, nothing else.
  BuildBefore();
  fs::permissions(Checkout(), fs::perms(0777));
  lBefore = lBesidesBuild();
  EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
  lRunPrinted(Between(fOutput, "(the next build makes it afresh): ", "; then run this command again."));
  EXPECT_EQ(Mode(Checkout()), 0755u);
  EXPECT_FALSE(fs::exists(Build()));
  std::erase_if(lBefore, [&](const std::string& aLine) { return aLine.starts_with(Checkout().string() + " "); });
  std::vector<std::string> lAfter = lBesidesBuild();
  std::erase_if(lAfter, [&](const std::string& aLine) { return aLine.starts_with(Checkout().string() + " "); });
  EXPECT_EQ(lAfter, lBefore) << "nothing else was changed";

  // An open folder on the way to ccache's cache at such a name: closed
  // alone.
  if (std::system("command -v ccache >/dev/null") == 0) {
    const fs::path lOpen = fRoot / cAwkwardName / "caches";
    fs::create_directories(lOpen / "ccache");
    fs::permissions(lOpen, fs::perms(0777));
    EXPECT_EQ(RunRunCommand("022", "CCACHE_DIR=" + Quoted((lOpen / "ccache").string()) + " XDG_DATA_HOME=" +
                                       Quoted((fRoot / "share").string())),
              0)
        << fOutput;
    lRunPrinted(Between(fOutput, "After looking at it, take that write away: ", "\n"));
    EXPECT_EQ(Mode(lOpen), 0755u);
  }

  // Below a name holding a line break, a C1 control (CSI, U+009B, an
  // escape to many terminals; a raw 0x9B, one to a terminal reading
  // Latin-1) or a byte that is not UTF-8 (a Latin-1 letter): shown with
  // "?", no command, and what it holds said.
  const std::pair<std::string, std::string> lUnshown[] = {
      {"\n", "a control character"},
      {"\xC2\x9B", "a control character"},
      {"\x9B", "a control character"},
      {"\xE9", "a byte that is not UTF-8"},
  };
  for (const auto& [lByte, lHolds] : lUnshown) {
    SCOPED_TRACE(::testing::PrintToString(lByte));
    fCheckout = fRoot / ("p" + lByte + "q") / "checkout";
    MakeCheckout();
    fs::permissions(Checkout(), fs::perms(0777));
    EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
    EXPECT_EQ(fOutput.find("p" + lByte + "q"), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("run: " + (fRoot / "p?q" / "checkout").string() + " could have been written by another user"),
              std::string::npos)
        << fOutput;
    EXPECT_NE(fOutput.find("take that write away (no command is printed for it: a name in it holds " + lHolds +
                           ", shown as ?); then run this command again."),
              std::string::npos)
        << fOutput;
  }
}

// The program folder's name: one holding a control character (a line
// break, DEL, a C1 control, or a stray byte 0x80 to 0x9F, a C1 control to a
// terminal that reads Latin-1) is refused by the install step, and so by
// the run command before it builds, saying what it holds; one that is not
// UTF-8 but holds none (a Latin-1 letter) is used: installed and run,
// shown with "?" wherever it is printed (what the demo maker prints too),
// without a menu entry (an entry is UTF-8 text, which cannot name it).
TEST_F(RunCommand, AFolderNameIsRefusedForAControlCharacterAndUsedWhereItIsOnlyNotUtf8) {
  Ship("zelvo_demo", "#!/bin/sh\necho \"Demo route: $3\"\necho \"Demo video: $3\" >&2\n");
  const struct {
    const char* What;
    std::string Byte;     // in the data home's name: "dat", Byte, "n"
    std::string Control;  // what the refusal says the name holds; empty: used
  } kCases[] = {
      {"a line break", "\n", "a line break"},
      {"DEL", "\x7F", "DEL"},
      {"CSI, U+009B", "\xC2\x9B", "U+009B, a C1 control"},
      {"a raw 0x9B", "\x9B", "the byte 0x9B, a C1 control where bytes are read as Latin-1"},
      {"a Latin-1 letter", "\xE9", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    const fs::path lData = fRoot / ("dat" + c.Byte + "n");
    const fs::path lShown = fRoot / "dat?n" / "zelvo";
    const std::string lEnv = "XDG_DATA_HOME=" + Quoted(lData.string());
    fs::remove(Built());
    enum { kCheck, kInstall, kRunCommand };
    for (const int lStep : {kCheck, kInstall, kRunCommand}) {
      SCOPED_TRACE(lStep == kCheck     ? "the install step's check"
                   : lStep == kInstall ? "the install step"
                                       : "the run command");
      const int lStatus = lStep == kRunCommand
                              ? RunRunCommand("022", lEnv)
                              : RunInstallScript(lEnv, lStep == kCheck ? "--check" : Quoted((fRoot / "build").string()));
      EXPECT_EQ(fOutput.find("dat" + c.Byte + "n"), std::string::npos) << "never shown raw: " << fOutput;
      if (!c.Control.empty()) {
        EXPECT_NE(lStatus, 0) << fOutput;
        EXPECT_EQ(fOutput, "install: the folder name " + lShown.string() + " holds a control character (" + c.Control +
                               ", shown as ?); nothing was installed.\n");
        EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
        EXPECT_FALSE(fs::exists(lData)) << "nothing is installed";
        continue;
      }
      ASSERT_EQ(lStatus, 0) << fOutput;
      if (lStep == kCheck) continue;
      if (lStep == kInstall) {
        EXPECT_NE(fOutput.find("Demo route: " + lShown.string() + "\n"), std::string::npos) << fOutput;
        EXPECT_NE(fOutput.find("Demo video: " + lShown.string() + "\n"), std::string::npos) << fOutput;
      } else {
        EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
      }
      EXPECT_TRUE(fs::exists(lData / "zelvo" / "zelvo"));
      EXPECT_NE(fOutput.find("Installed: " + (lShown / "zelvo").string() + "\n"), std::string::npos) << fOutput;
      EXPECT_NE(fOutput.find("install: the desktop's menu gets no entry: an entry is UTF-8 text, and the folder name " +
                             lShown.string() + " holds a byte that is not UTF-8 (the byte 0xE9, shown as ?); start "
                             "the program with scripts/run.sh.\n"),
                std::string::npos)
          << fOutput;
      EXPECT_FALSE(fs::exists(lData / "applications" / "zelvo.desktop"));
    }
  }
}

// A checkout cloned under umask 000 whose build folder an earlier build
// left open too: the command the run command gives for the checkout also
// removes the build folder, so that, followed, the next run builds afresh
// and does not install and start what another user put in the build
// folder (here a program of theirs, which the build step, finding it
// there, would keep as ninja does).
TEST_F(RunCommand, AnOpenCheckoutsAdviceFollowedBuildsAfreshWithoutWhatWasInItsOpenBuildFolder) {
  ASSERT_EQ(Run("umask 000; " + Quoted((Checkout() / "scripts" / "build.sh").string()) + " " + Quoted(Build().string())),
            0)
      << fOutput;
  MakeAs(Checkout(), ::geteuid(), ::getegid(), 022);
  Write(Build() / "program" / "zelvo", "#!/bin/sh\necho planted by another user\n");
  Write(Build() / "planted", "theirs");
  EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
  const std::string lCommand = Between(fOutput, "(the next build makes it afresh): ", "; then run this command again.");
  ASSERT_FALSE(lCommand.empty()) << fOutput;
  ASSERT_EQ(Run("sh -c " + Quoted(lCommand)), 0) << lCommand << ": " << fOutput;
  EXPECT_EQ(OpenNames(Checkout()), std::vector<std::string>{});
  ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
  EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
  EXPECT_EQ(fOutput.find("planted"), std::string::npos) << fOutput;
  EXPECT_FALSE(fs::exists(Build() / "planted"));
}

// Root, not under sudo, in a rider's checkout is told to run it as that
// rider (it would otherwise build and run as root what the rider may
// change); a rider (under sudo) in a checkout of root's, where they cannot
// make the build folder, is told what to do in one sentence, with nothing
// built and no bare error of a command.
TEST_F(RunCommand, RootInARidersCheckoutAndARiderInRootsCheckoutAreToldWhatToDo) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "root's run and sudo's run need root");
  MakeAs(Checkout(), cDaemon, cDaemon, 0);
  EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
  EXPECT_NE(fOutput.find("run: nothing was run. This checkout is daemon's: run this command as daemon, or with sudo "
                         "from their login (it builds and installs as them).\n"),
            std::string::npos)
      << fOutput;
  EXPECT_EQ(fOutput.find("rm -rf"), std::string::npos) << fOutput;
  EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
  // A checkout of root's in a folder of the rider's.
  const fs::path lRiders = fRoot / "daemon's";
  fCheckout = lRiders / "checkout";
  MakeCheckout();
  ASSERT_EQ(::chown(lRiders.c_str(), cDaemon, cDaemon), 0);
  EXPECT_NE(RunRunCommand("022"), 0) << fOutput;
  EXPECT_NE(fOutput.find("run: nothing was run. This checkout lies in " + lRiders.string() +
                         ", which is daemon's: run this command as daemon, or with sudo from their login"),
            std::string::npos)
      << fOutput;
  EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));

  fCheckout = fRoot / "checkout";
  MakeCheckout();
  const std::string lEnv = UnderSudo();
  MakeAs(fHome, cDaemon, cDaemon, 0);
  EXPECT_NE(RunRunCommand("022", lEnv), 0) << fOutput;
  EXPECT_EQ(fOutput, "run: nothing was built: the checkout " + Checkout().string() +
                         " is root's and you (daemon) cannot make its build folder, so clone the program into a "
                         "folder of your own and run scripts/run.sh there.\n");
  EXPECT_FALSE(fs::exists(Build()));
  EXPECT_FALSE(fs::exists(Built()));
}

// The command a refusal prints removes the reason it names: followed as
// printed (by sh, from the scratch folder, as the rider; the last one in
// the shell the run command then runs in, as a rider runs one after the
// other), each time it is given, the run goes on within two steps, ccache
// used. For the checkout:
// a default ACL a clone took from the folder above it, one on a folder in
// the checkout, an ACL met before getfacl is installed (the printed install
// makes getfacl appear on a stand-in PATH that lacks it), and a folder of
// the rider's (under sudo) that the rider cannot list. For folders holding
// many names with an ACL: ccache's cache (removed, never repaired name by
// name) and the data home a default ACL gave to every name the install
// made in it. For a file: remote storage of the rider's holding another
// user's name: removed, as the cache would be. For ccache's settings files:
// a variable naming another user's file or folder is unset, a folder of his
// on the way to the rider's settings (and a HOME of his) leaves a new
// folder of the rider's own for CCACHE_DIR, what is no settings file (a
// device other than the null device, a FIFO) is unset, another user's
// cache_dir in the system's settings is overridden. For the cache and the
// storages: another user's cache is unset, a cache not made yet in a
// shared sticky folder has its folder made by the rider, a folder holding
// more than ccache's own files leaves a new folder for CCACHE_DIR (a
// storage is taken out), and a relative cache is unset.
void RunCommand::RefusalRows(ERefusalRows aRows) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "the rider under sudo needs root");
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "the run command's compiler cache needs ccache");
  // A PATH of the system's programs without getfacl, and an apt-get that
  // installs the acl package by putting getfacl there; sudo runs it.
  const fs::path lNoAcl = fRoot / "no-acl-bin";
  fs::create_directories(lNoAcl);
  for (const char* lFolder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::error_code lError;
    for (const auto& lEntry : fs::directory_iterator(lFolder, lError)) {
      const std::string lName = lEntry.path().filename().string();
      if (lName == "getfacl" || lName == "sudo" || lName == "apt-get" || fs::exists(fs::symlink_status(lNoAcl / lName))) continue;
      fs::create_symlink(lEntry.path(), lNoAcl / lName);
    }
  }
  Write(lNoAcl / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  Write(lNoAcl / "apt-get",
        "#!/bin/sh\n[ \"$*\" = 'install acl' ] && ln -s /usr/bin/getfacl " + Quoted((lNoAcl / "getfacl").string()) + "\n");
  fs::permissions(lNoAcl / "sudo", fs::perms(0755));
  fs::permissions(lNoAcl / "apt-get", fs::perms(0755));
  const std::string lNoAclPath = "PATH=" + Quoted(lNoAcl.string());
  const auto lAcl = [](const std::string& aEntries, const fs::path& aName) {
    ASSERT_EQ(std::system(("setfacl -R -m " + aEntries + " " + Quoted(aName.string())).c_str()), 0) << aName;
  };
  const fs::path lCache = fHome / ".cache" / "ccache";
  const fs::path lStore = fRoot / "store";

  struct TCase {
    const char* fWhat;
    std::function<void()> fPlant;  // in a fresh checkout, built before
    std::string fEnv;              // for the run command and the commands it prints
    std::vector<std::string> fWords;  // each refusal's words before its command, in turn
    bool fSudo = false;               // the rider is daemon, under sudo
    fs::path fHome = {};              // the rider's home, where not the fixture's (whose name holds a "$")
  };
  const std::string cAclsAway =
      "run: nothing was run. Once you have looked at what another user may have changed (a fresh clone made under "
      "umask 022 is the sure way), take the ACLs away from all of it and remove what was built from it (the next "
      "build makes it afresh): ";
  const TCase lOtherCases[] = {
      {"a default ACL the clone took from the folder above",
       [&] {
         ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + Quoted(fRoot.string())).c_str()), 0);
         MakeCheckout();
         BuildBefore();
         // The rider took the default ACL away from that folder, as told.
         ASSERT_EQ(std::system(("setfacl -k " + Quoted(fRoot.string())).c_str()), 0);
       },
       "", {cAclsAway}},
      {"a default ACL on a folder in the checkout",
       [&] {
         fs::create_directories(Checkout() / "support");
         ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + Quoted((Checkout() / "support").string())).c_str()), 0);
       },
       "", {cAclsAway}},
      {"an ACL, before getfacl is installed",
       [&] {
         ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + Quoted((Checkout() / "scripts" / "install.sh").string())).c_str()), 0);
       },
       lNoAclPath,
       {"run: nothing was run. Install the acl package so that its entries are judged: ", cAclsAway}},
      {"a folder of the rider's that the rider cannot list",
       [&] {
         fs::create_directories(Checkout() / "support");
         MakeAs(Checkout(), cDaemon, cDaemon, 0);
         fs::permissions(Checkout() / "support", fs::perms(0));
       },
       "", {"run: nothing was run. Let yourself list it: "}, true},
      {"the data home with a default ACL, which every name the install made in it took",
       [&] {
         ASSERT_EQ(RunRunCommand("022"), 0) << fOutput;
         const fs::path lShare = fHome / ".local" / "share";
         ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + Quoted(lShare.string())).c_str()), 0);
         for (const char* lName : {"zelvo", "icons", "applications"}) {
           lAcl("u:nobody:rwX,d:u:nobody:rwx", lShare / lName);
         }
       },
       "",
       {"install: nothing was installed. After looking at it, take the ACLs away from all of what the install writes "
        "into (a default ACL gives every name made in its folder the same): "}},
  };
  const fs::path lHis = fRoot / "his settings";
  const fs::path lShared = fRoot / "shared cache";
  const fs::path lDocuments = fRoot / "documents";
  const auto lGive = [](const fs::path& aName) { ASSERT_EQ(::lchown(aName.c_str(), cNobody, cNobody), 0) << aName; };
  const TCase lSettingsCases[] = {
      {"a settings file of another user's that CCACHE_CONFIGPATH names",
       [&] {
         Write(lHis / "ccache.conf", "max_files = 3\n");
         lGive(lHis / "ccache.conf");
       },
       "CCACHE_CONFIGPATH=" + Quoted((lHis / "ccache.conf").string()),
       {"After looking at it, point CCACHE_CONFIGPATH at a settings file of your own, or unset it: "}},
      {"a settings folder of another user's that XDG_CONFIG_HOME names",
       [&] {
         Write(lHis / "ccache" / "ccache.conf", "max_files = 3\n");
         MakeAs(lHis, cNobody, cNobody, 0);
       },
       "XDG_CONFIG_HOME=" + Quoted(lHis.string()),
       {"After looking at it, point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own, or run this command as "
        "nobody, or unset it: "}},
  };
  const TCase lWayCases[] = {
      {"the rider's ~/.config another user's, holding the rider's settings of other programs",
       [&] {
         Write(fHome / ".config" / "editor" / "settings", "the rider's editor settings");
         Write(fHome / ".config" / "ccache" / "ccache.conf", "max_files = 30\n");
         MakeAs(fHome / ".config", cNobody, cNobody, 0);
       },
       "",
       {"After looking at it, point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own; a new folder of your own "
        "for CCACHE_DIR: "},
       false, fRoot / "rider"},
      {"HOME another user's",
       [&] { MakeAs(fHome, cNobody, cNobody, 0); },
       "XDG_DATA_HOME=" + Quoted((fRoot / "share").string()),
       {"After looking at it, point HOME (or XDG_CONFIG_HOME or CCACHE_DIR) at a folder of your own, or run this "
        "command as nobody; a new folder of your own for CCACHE_DIR: "}},
  };
  const TCase lOpenSettingsCases[] = {
      {"the rider's settings folder, others may write, holding another user's settings file",
       [&] {
         const fs::path lSettings = fHome / ".config" / "ccache" / "ccache.conf";
         Write(lSettings, "max_files = 3\n");
         ASSERT_EQ(::lchown(lSettings.c_str(), cNobody, cNobody), 0);
         fs::permissions(lSettings.parent_path(), fs::perms(0777));
       },
       "", {"After looking at it, remove that file, which is nobody's, and take the write away from the folder: "}},
      {"the system's settings file, others may write",
       [&] {
         Write(fRoot / "no-ccache.conf", "max_files = 3000\n");
         fs::permissions(fRoot / "no-ccache.conf", fs::perms(0666));
       },
       "", {"After looking at it, take that write away: "}},
  };
  const TCase lNoFileCases[] = {
      {"a device other than the null device that CCACHE_CONFIGPATH names, others may write",
       [&] {
         ASSERT_EQ(::mknod((fRoot / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
         ::chmod((fRoot / "zero").c_str(), 0666);
       },
       "CCACHE_CONFIGPATH=" + Quoted((fRoot / "zero").string()),
       {"After looking at it, point CCACHE_CONFIGPATH at a settings file of your own, or unset it: "}},
      {"a FIFO of the rider's that CCACHE_CONFIGPATH names",
       [&] { ASSERT_EQ(::mkfifo((fRoot / "fifo").c_str(), 0644), 0); },
       "CCACHE_CONFIGPATH=" + Quoted((fRoot / "fifo").string()),
       {"is a FIFO, which ccache would wait on, no settings file: nothing is read from it. After looking at it, point "
        "CCACHE_CONFIGPATH at a settings file of your own, or unset it: "}},
  };
  const TCase lCacheCases[] = {
      {"ccache's cache with an ACL and a default ACL giving another user write, on its 48 names",
       [&] {
         for (int i = 0; i < 16; ++i) {
           const std::string lLevel = std::string(1, "0123456789abcdef"[i]);
           Write(lCache / lLevel / "9" / ("bbli5gp2bp5v76pd8nt0j5gi5amstl4" + lLevel + "R"), "a result");
         }
         lAcl("u:nobody:rwX,d:u:nobody:rwx", lCache);
       },
       "", {"After looking at it, remove the cache (ccache makes it afresh): "}},
      {"a file: remote storage of the rider's holding another user's name",
       [&] {
         Write(lStore / "4c" / "5gp2bp5v76pd8nt0j5gi5amstl4R", "his result");
         ASSERT_EQ(::lchown((lStore / "4c").c_str(), cNobody, cNobody), 0);
         Write(fHome / ".config" / "ccache" / "ccache.conf", "remote_storage = file:" + lStore.string() + "\n");
       },
       "", {"After looking at it, remove the storage (ccache makes it afresh): "}},
  };
  const TCase lHisCacheCases[] = {
      {"the cache the system's settings name, another user's",
       [&] {
         Write(fRoot / "no-ccache.conf", "cache_dir = " + lShared.string() + "\n");
         fs::create_directories(lShared);
         lGive(lShared);
       },
       "",
       {"After looking at it, point the cache_dir of ccache's settings (ccache -k cache_dir shows it) at a folder of "
        "your own, or run this command as nobody; a new folder of your own for CCACHE_DIR: "}},
      {"a cache CCACHE_DIR names, another user's",
       [&] {
         fs::create_directories(lShared);
         lGive(lShared);
       },
       "CCACHE_DIR=" + Quoted(lShared.string()),
       {"After looking at it, point CCACHE_DIR at a folder of your own, or run this command as nobody, or unset it: "}},
  };
  const TCase lCacheNameCases[] = {
      {"a cache CCACHE_DIR names, not made yet in a shared sticky folder",
       [&] {
         fs::create_directories(fRoot / "shared");
         fs::permissions(fRoot / "shared", fs::perms(01777));
       },
       "CCACHE_DIR=" + Quoted((fRoot / "shared" / "mine" / "cache").string()),
       {"After looking at it, make that folder yourself first: "}},
      {"a relative cache", [] {}, "CCACHE_DIR=cache", {"or unset CCACHE_DIR: "}},
  };
  const TCase lFolderCases[] = {
      {"a folder of documents named as the cache, a folder in it open",
       [&] {
         Write(lDocuments / "0" / "photo-1.jpg", "a photo");
         Write(lDocuments / "a" / "photo-2.jpg", "a photo");
         fs::permissions(lDocuments / "a", fs::perms(0777));
       },
       "CCACHE_DIR=" + Quoted(lDocuments.string()),
       {"and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: "}},
      {"an open cache CCACHE_DIR names, holding a folder of another user's with a file in it",
       [&] {
         Write(lShared / "0" / "9" / "bbli5gp2bp5v76pd8nt0j5gi5amstl4R", "a result");
         Write(lShared / "e" / "his", "his");
         MakeAs(lShared / "e", cNobody, cNobody, 0);
         fs::permissions(lShared, fs::perms(0777));
       },
       "CCACHE_DIR=" + Quoted(lShared.string()),
       {"and none of it is removed: point CCACHE_DIR at a folder of your own, such as a new one: "}},
  };
  const TCase lStorageCases[] = {
      {"a file: remote storage of another user's in the rider's settings",
       [&] {
         fs::create_directories(lStore);
         lGive(lStore);
         Write(fHome / ".config" / "ccache" / "ccache.conf", "remote_storage = file:" + lStore.string() + "\n");
       },
       "",
       {"After looking at it, take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), or "
        "run this command as nobody: "}},
      {"a folder of documents named as a file: remote storage, one of its folders open",
       [&] {
         Write(lDocuments / "letters" / "letter.txt", "a letter");
         fs::permissions(lDocuments / "letters", fs::perms(0777));
         Write(fHome / ".config" / "ccache" / "ccache.conf", "remote_storage = file:" + lDocuments.string() + "\n");
       },
       "",
       {"and none of it is removed: take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), "
        "or point it at a folder of your own: "}},
  };
  std::span<const TCase> lCases = lOtherCases;
  if (aRows == ERefusalRows::CcacheSettings) lCases = lSettingsCases;
  if (aRows == ERefusalRows::CcacheSettingsOnTheWay) lCases = lWayCases;
  if (aRows == ERefusalRows::CcacheOpenSettings) lCases = lOpenSettingsCases;
  if (aRows == ERefusalRows::CcacheNoSettingsFile) lCases = lNoFileCases;
  if (aRows == ERefusalRows::CcacheCaches) lCases = lCacheCases;
  if (aRows == ERefusalRows::CcacheCachesOfAnotherUser) lCases = lHisCacheCases;
  if (aRows == ERefusalRows::CcacheCacheNames) lCases = lCacheNameCases;
  if (aRows == ERefusalRows::CcacheFolders) lCases = lFolderCases;
  if (aRows == ERefusalRows::CcacheStorages) lCases = lStorageCases;
  const fs::path lFixtureHome = fHome;
  // The command that follows aWords on their line (up to the line's
  // "; then ... again.", and without "(it may need sudo)": the test runs
  // as root or as the rider who owns it); empty when there is none.
  const auto lCommandAfter = [&](const std::string& aWords) {
    const auto lAt = fOutput.find(aWords);
    if (lAt == std::string::npos) return std::string();
    std::string lCommand = fOutput.substr(lAt + aWords.size());
    lCommand = lCommand.substr(0, lCommand.find('\n'));
    for (const std::string lEnd : {"; then run this command again.", "; then install again.", " (it may need sudo)"}) {
      if (lCommand.ends_with(lEnd)) lCommand.resize(lCommand.size() - lEnd.size());
    }
    return lCommand;
  };
  // Each case to its end, or to its first fatal failure.
  const auto lFollow = [&](const TCase& lCase) {
    fs::remove(lNoAcl / "getfacl");
    fHome = lCase.fHome.empty() ? lFixtureHome : lCase.fHome;
    fs::remove_all(fHome);
    fs::remove_all(lStore);
    fs::remove_all(lHis);
    fs::remove_all(lShared);
    fs::remove_all(lDocuments);
    fs::remove_all(fRoot / "shared");
    fs::remove_all(fRoot / "ccache");
    fs::remove_all(fRoot / "share");
    fs::remove(fRoot / "zero");
    fs::remove(fRoot / "fifo");
    fs::remove(fRoot / "no-ccache.conf");
    fs::create_directories(fHome);
    MakeCheckout();
    BuildBefore();
    std::string lEnv = lCase.fEnv;
    if (lCase.fSudo) {
      lEnv = UnderSudo() + " " + lEnv;
      MakeAs(fHome, cDaemon, cDaemon, 0);
      MakeAs(Build(), cDaemon, cDaemon, 0);
    }
    lCase.fPlant();
    std::string lLast;  // the last command, run in the shell the run command then runs in
    for (const std::string& lWords : lCase.fWords) {
      fs::remove(Checkout() / "built-with");
      const int lStatus = RunRunCommand("022", lEnv);
      const std::string lCommand = lCommandAfter(lWords);
      ASSERT_FALSE(lCommand.empty()) << lWords << "\n" << fOutput;
      if (fOutput.find(": nothing was ") != std::string::npos) {
        EXPECT_NE(lStatus, 0) << fOutput;
        EXPECT_FALSE(fs::exists(Checkout() / "built-with")) << "nothing is built";
      } else {
        EXPECT_EQ(lStatus, 0) << fOutput;
        EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=OFF\n"), std::string::npos) << "built without ccache";
      }
      if (&lWords == &lCase.fWords.back() && !lCase.fSudo) {
        lLast = lCommand;
        break;
      }
      ASSERT_EQ(Run("cd " + Quoted(fRoot.string()) + " && " + (lCase.fSudo ? "runuser -u daemon -- " : "") + "env " +
                    lCase.fEnv + " HOME=" + Quoted(fHome.string()) + " sh -c " + Quoted(lCommand)),
                0)
          << lCommand << ": " << fOutput;
    }
    fs::remove(Checkout() / "built-with");
    if (lLast.empty()) {
      ASSERT_EQ(RunRunCommand("022", lEnv), 0) << fOutput;
    } else {
      ASSERT_EQ(Run("cd " + Quoted(fRoot.string()) + " && umask 022 && env -i PATH=\"$PATH\" CCACHE_CONFIGPATH2=" +
                    Quoted((fRoot / "no-ccache.conf").string()) + " " + lEnv + " HOME=" + Quoted(fHome.string()) +
                    " sh -c " + Quoted(lLast + "\nexec bash " + Quoted((Checkout() / "scripts" / "run.sh").string()))),
                0)
          << lLast << ": " << fOutput;
    }
    EXPECT_NE(fOutput.find("the program ran"), std::string::npos) << fOutput;
    EXPECT_EQ(fOutput.find("could have been written"), std::string::npos) << fOutput;
    EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=ON\n"), std::string::npos) << "built with ccache: " << fOutput;
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    lFollow(lCase);
  }
  fHome = lFixtureHome;
}

TEST_F(RunCommand, EachRefusalsCommandFollowedAsPrintedReachesARunThatGoesOn) {
  RefusalRows(ERefusalRows::Others);
}

TEST_F(RunCommand, EachCcacheSettingsRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheSettings);
}

TEST_F(RunCommand, EachCcacheSettingsOnTheWayRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheSettingsOnTheWay);
}

TEST_F(RunCommand, EachCcacheOpenSettingsRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheOpenSettings);
}

TEST_F(RunCommand, EachCcacheNoSettingsFileRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheNoSettingsFile);
}

TEST_F(RunCommand, EachCcacheCacheRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheCaches);
}

TEST_F(RunCommand, EachCcacheCacheOfAnotherUserRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheCachesOfAnotherUser);
}

TEST_F(RunCommand, EachCcacheCacheNameRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheCacheNames);
}

TEST_F(RunCommand, EachCcacheFolderRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheFolders);
}

TEST_F(RunCommand, EachCcacheStorageRefusalsCommandFollowedAsPrintedReachesARunThatUsesCcache) {
  RefusalRows(ERefusalRows::CcacheStorages);
}

// Advice never takes, hands over or removes a folder of another user's that
// the rider's settings, or sudo, point at: another user's XDG_DATA_HOME is
// answered with pointing it at a folder of the rider's own, or installing
// as its owner; root under another user's sudo in a rider's checkout is
// told to run it as the checkout's owner, as root is without sudo; a
// SUDO_USER that names no user is said so in one sentence. Nothing of
// another user's is changed, and nothing runs.
TEST_F(RunCommand, AdviceNeverPointsAtAnotherUsersFolderTheSettingsOrSudoName) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "another user's folder and sudo's run need root");
  const fs::path lHis = fRoot / "his share";
  fs::create_directories(lHis);
  ASSERT_EQ(::chown(lHis.c_str(), cNobody, cNobody), 0);
  const auto lNothingOfHisIsNamed = [&] {
    EXPECT_EQ(fOutput.find("chown"), std::string::npos) << fOutput;
    EXPECT_EQ(fOutput.find("rm -"), std::string::npos) << fOutput;
    EXPECT_FALSE(fs::exists(Built())) << "nothing is built";
    struct stat lStat {};
    ASSERT_EQ(::stat(lHis.c_str(), &lStat), 0);
    EXPECT_EQ(lStat.st_uid, cNobody);
  };

  // The rider (daemon, under sudo) with XDG_DATA_HOME another user's.
  {
    SCOPED_TRACE("XDG_DATA_HOME another user's");
    const std::string lEnv = UnderSudo() + " XDG_DATA_HOME=" + Quoted(lHis.string());
    MakeAs(Checkout(), cDaemon, cDaemon, 0);
    MakeAs(fHome, cDaemon, cDaemon, 0);
    EXPECT_NE(RunRunCommand("022", lEnv), 0) << fOutput;
    EXPECT_NE(fOutput.find("install: " + lHis.string() + " could have been written by another user (it belongs to "
                           "nobody): XDG_DATA_HOME (" + lHis.string() + ") leads into it.\ninstall: nothing was "
                           "installed. Set XDG_DATA_HOME to a folder of your own, or install as nobody.\n"),
              std::string::npos)
        << fOutput;
    lNothingOfHisIsNamed();
    fs::remove(Checkout() / "packages-asked");  // under sudo, the packages come first
  }

  // Root in the rider's checkout, under the sudo of another user.
  {
    SCOPED_TRACE("SUDO_USER another user's");
    EXPECT_NE(RunRunCommand("022", "SUDO_USER=nobody"), 0) << fOutput;
    EXPECT_NE(fOutput.find("run: nothing was run. This checkout is daemon's: run this command as daemon, or with sudo "
                           "from their login (it builds and installs as them).\n"),
              std::string::npos)
        << fOutput;
    lNothingOfHisIsNamed();
    EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
  }

  // The rider (daemon, not root) in a checkout of another user's.
  {
    SCOPED_TRACE("a checkout of another user's");
    MakeCheckout();
    MakeAs(Checkout(), cNobody, cNobody, 0);
    EXPECT_NE(Run("cd " + Quoted(fRoot.string()) + " && runuser -u daemon -- env -i PATH=\"$PATH\" HOME=" +
                  Quoted(fHome.string()) + " bash " + Quoted((Checkout() / "scripts" / "run.sh").string())),
              0)
        << fOutput;
    EXPECT_NE(fOutput.find("run: nothing was run. This checkout is nobody's: clone the program into a folder of your "
                           "own, or run this command as nobody.\n"),
              std::string::npos)
        << fOutput;
    lNothingOfHisIsNamed();
    EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
    MakeCheckout();
    MakeAs(Checkout(), cDaemon, cDaemon, 0);
  }

  // A SUDO_USER that names no user.
  {
    SCOPED_TRACE("SUDO_USER no user");
    EXPECT_NE(RunRunCommand("022", "SUDO_USER='no such rider'"), 0) << fOutput;
    EXPECT_EQ(fOutput, "run: nothing was run: SUDO_USER, the user sudo was started by, is no such rider, who is no "
                       "user of this system, so start this command with sudo from your own login.\n");
    lNothingOfHisIsNamed();
    EXPECT_FALSE(fs::exists(Checkout() / "packages-asked"));
  }
}

// The run command on a small project that builds for real through the
// scripts' own build step and the build's own ccache settings
// (cmake/ZelvoCompilerCache.cmake): a program of one C++ and one C source.
class RunCommandBuilding : public RunCommand {
 protected:
  void SetUp() override {
    RunCommand::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "scripts" / "build.sh", Checkout() / "scripts" / "build.sh",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(Checkout() / "cmake");
    fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "cmake" / "ZelvoCompilerCache.cmake",
                  Checkout() / "cmake" / "ZelvoCompilerCache.cmake");
    Write(Checkout() / "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.25)\n"
          "project(standin C CXX)\n"
          "include(cmake/ZelvoCompilerCache.cmake)\n"
          "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/program)\n"
          "add_executable(zelvo main.cpp part.c)\n"
          "add_executable(zelvo_demo demo.c)\n"
          "file(WRITE ${CMAKE_BINARY_DIR}/program/keys.ini \"key = 01\\n\")\n"
          "file(WRITE ${CMAKE_BINARY_DIR}/program/service.ini \"service_host =\\n\")\n"
          "file(WRITE ${CMAKE_BINARY_DIR}/program/zelvo.svg \"<svg xmlns=\\\"http://www.w3.org/2000/svg\\\"/>\\n\")\n");
    Write(Checkout() / "main.cpp",
          "#include <cstdio>\nextern \"C\" int Part(void);\n"
          "int main() { std::printf(\"the program ran %d\\n\", Part()); }\n");
    Write(Checkout() / "part.c", "int Part(void) { return 7; }\n");
    Write(Checkout() / "demo.c", "int main(void) { return 0; }\n");
    // The install step, which these tests do not look at: the program
    // copied, and run from there.
    Write(Checkout() / "scripts" / "install.sh",
          "#!/bin/sh\nto=\"$(dirname \"$0\")/../installed\"\n"
          "case \"$1\" in\n"
          "  --program-path) echo \"$to/zelvo\" ;;\n"
          "  --check) ;;\n"
          "  *) mkdir -p \"$to\" && cp \"$1/program/zelvo\" \"$to/zelvo\" ;;\n"
          "esac\n");
    fs::permissions(Checkout() / "scripts" / "install.sh", fs::perms(0755));
  }

  // The rows of the size-limit tests, in groups run as tests of their own:
  // the rider's limits, the rider's settings files, the null device named
  // as one, another user's settings file by each way ccache finds one, the
  // same named through a link and "..", and another user making and taking
  // away a folder where the rider's ~/.ccache leads.
  enum class ESizeLimitRows { RidersOwn, RidersOwnFiles, NullDevice, AnotherUsers, ThroughDotDot, Race };
  void SizeLimitRows(ESizeLimitRows aRows);
  void SizeLimitRace(const fs::path& aSettings, const fs::path& aPhotos, const std::string& aOwn, const std::string& aHis);
};

// ccache runs with the build's settings alone: the cache and the file:
// remote storages the rider's settings name, judged where ccache stores
// (as ccache itself reads the storage's URL). Where the run command leaves
// ccache out (the cache is another user's), no ccache runs at all,
// whatever PATH, CC, CXX, the launchers in the environment, a toolchain
// file or an earlier configuration of the build folder say (a ccache
// reached another way finds itself disabled); where it uses ccache, by any
// of those routes, no program or folder of another user's that the
// rider's settings name is reached, and nothing it stores is open to
// others. His prefix_command records each run; his folder is the same
// before and after. A build folder configured afresh keeps its generator.
TEST_F(RunCommandBuilding, CcacheReachesNothingOfAnotherUsersWhetherUsedOrLeftOut) {
  for (const char* lTool : {"ccache", "cmake", "ninja", "cc", "c++", "gcc", "g++"}) {
    INSTALL_TEST_NEEDS(std::system(("command -v " + std::string(lTool) + " >/dev/null").c_str()) == 0,
                       std::string("building a small project needs ") + lTool);
  }
  INSTALL_TEST_NEEDS(::geteuid() == 0, "names of another user's need root");
  const fs::path lHis = fRoot / "his";
  const fs::path lRan = fRoot / "his-program-ran";
  const fs::path lHisProgram = lHis / "prefix.sh";
  const fs::path lMasquerade = fRoot / "masquerade";
  const fs::path lSettings = fHome / ".config" / "ccache" / "ccache.conf";
  const fs::path lOwnStore = fRoot / "own-store";  // ccache splits its remote storage at blanks
  const fs::path lToolchain = fRoot / "toolchain.cmake";
  const fs::path lWrappers = fRoot / "wrappers";
  ASSERT_EQ(Run("readlink -f \"$(command -v ccache)\""), 0);
  const fs::path lCcache = fOutput.substr(0, fOutput.find('\n'));
  fs::create_directories(lMasquerade);
  for (const char* lName : {"cc", "c++", "gcc", "g++"}) fs::create_symlink(lCcache, lMasquerade / lName);
  // The rider's own routes to ccache that the run command does not see.
  Write(lToolchain, "set(CMAKE_C_COMPILER " + (lMasquerade / "gcc").string() + ")\nset(CMAKE_CXX_COMPILER " +
                        (lMasquerade / "g++").string() + ")\n");
  for (const char* lName : {"gcc", "g++"}) {
    Write(lWrappers / lName, "#!/bin/sh\nexec ccache " + std::string(lName) + " \"$@\"\n");
    fs::permissions(lWrappers / lName, fs::perms(0755));
  }
  fs::create_symlink(lHis / "deep", fRoot / "to-his");
  const std::string cToolchain = "CMAKE_TOOLCHAIN_FILE=" + Quoted(lToolchain.string());
  const std::string cWrappers =
      "CC=" + Quoted((lWrappers / "gcc").string()) + " CXX=" + Quoted((lWrappers / "g++").string());
  const std::string cThroughEnv = "CC='env ccache gcc' CXX='env ccache g++'";
  const std::string cHisCache = "CCACHE_DIR=" + Quoted((lHis / "cache").string());
  const std::string cHisPrefix = "prefix_command = " + lHisProgram.string() + "\n";
  const std::string cOnPath = "PATH=" + Quoted(lMasquerade.string()) + ":\"$PATH\"";
  const std::string cPointElsewhere =
      "After looking at it, point CCACHE_DIR at a folder of your own, or run this command as nobody, or unset it: unset "
      "CCACHE_DIR\n";
  const std::string cNotJudged = "ccache is not used for this build (the compiler runs directly): its remote storage ";
  const std::string cLeftOutByRider =
      "ccache is not used for this build (the compiler runs directly): ccache's settings leave it out";
  const char* const cConfiguredBefore = "a build folder configured through ccache before";
  struct TCase {
    const char* fWhat;
    std::string fEnv;
    std::string fSettings;  // the rider's own ccache settings
    bool fUsed;             // ccache used, with the rider's cache
    std::string fWord;      // in the output
    fs::path fResults;      // a folder of the rider's that holds results after, or none
    std::function<void()> fPlant = {};  // settings files of his, before his folder is given to him
  };
  // The rider's photos, in folders named as ccache names its own.
  const fs::path lPhotos = fRoot / "photos";
  for (const char* lLevel : {"0", "7", "f"}) Write(lPhotos / lLevel / "photo.jpg", "a photo");
  // His settings: his program, limits that trim, and the rider's photos as
  // the cache.
  const std::string cHisSettings =
      cHisPrefix + "max_size = 1.2k\nmax_files = 3\ncache_dir = " + lPhotos.string() + "\n";
  const TCase lCases[] = {
      // Left out: his cache, whose settings name his program.
      {"a masquerade folder first on PATH", cOnPath + " " + cHisCache, "", false, cPointElsewhere, {}},
      {"CC and CXX naming ccache", "CC='ccache gcc' CXX='ccache g++' " + cHisCache, "", false, cPointElsewhere, {}},
      {"the launchers in the environment",
       "CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache " + cHisCache, "", false, cPointElsewhere,
       {}},
      {cConfiguredBefore, cHisCache, "", false, cPointElsewhere, {}},
      {"a toolchain file naming ccache's masquerading gcc and g++", cToolchain + " " + cHisCache, "", false,
       cPointElsewhere, {}},
      {"CC and CXX naming wrapper scripts that run ccache", cWrappers + " " + cHisCache, "", false, cPointElsewhere, {}},
      {"CC and CXX running ccache through env", cThroughEnv + " " + cHisCache, "", false, cPointElsewhere, {}},
      {"a FILE: remote storage of his", "", "remote_storage = FILE:" + (lHis / "store").string() + "\n", false,
       "take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), or run this command as "
       "nobody",
       {}},
      // ccache stores in his folder: before a fragment or a query, and
      // where a shard name leads.
      {"a file: remote storage whose folder is his, with a fragment", "",
       "remote_storage = file:" + lHis.string() + "#1\n", false, cNotJudged, {}},
      {"a file: remote storage whose folder is his, with a query", "", "remote_storage = file:" + lHis.string() + "?x\n",
       false, cNotJudged, {}},
      {"a shard name that leads from the rider's storage to his folder", "",
       "remote_storage = file:" + lOwnStore.string() + "/*|shards=../" + lHis.filename().string() + "\n", false,
       cNotJudged, {}},
      // Left out by the rider.
      {"the rider's settings saying disable", "", "disable = true\n", false, cLeftOutByRider, {}},
      {"CCACHE_DISABLE", "CCACHE_DISABLE=1", "", false, cLeftOutByRider, {}},
      // Used: the rider's cache and settings, which name his things.
      {"his prefix_command", "", cHisPrefix, true, "", {}},
      {"his prefix_command_cpp", "", "prefix_command_cpp = " + lHisProgram.string() + "\n", true, "", {}},
      {"his compiler_check", "", "compiler_check = " + lHisProgram.string() + " %compiler% -dumpversion\n", true, "",
       {}},
      {"his CCACHE_PREFIX", "CCACHE_PREFIX=" + Quoted(lHisProgram.string()), "", true, "", {}},
      {"his temporary_dir", "", "temporary_dir = " + (lHis / "tmp").string() + "\n", true, "", {}},
      {"his prefix_command, with a toolchain file naming ccache's masquerading gcc and g++", cToolchain, cHisPrefix,
       true, "", {}},
      {"his prefix_command, with CC and CXX naming wrapper scripts that run ccache", cWrappers, cHisPrefix, true, "",
       {}},
      {"his prefix_command, with CC and CXX running ccache through env", cThroughEnv, cHisPrefix, true, "", {}},
      // Sound setups.
      {"a masquerade folder first on PATH, with the rider's own cache", cOnPath, "", true, "", {}},
      {"the rider's own FILE: remote storage", "", "remote_storage = FILE:" + lOwnStore.string() + "\n", true, "",
       lOwnStore},
      {"the rider's own file: remote storage, with umask=000", "",
       "remote_storage = file:" + lOwnStore.string() + "|umask=000\n", true, "", lOwnStore},
      {"the rider's own file: remote storage, in shards", "",
       "remote_storage = file:" + lOwnStore.string() + "/*|shards=a,b\n", true, "", lOwnStore},
      // ccache reads ".." in the path before it looks at the file system.
      {"the rider's own file: remote storage, named through a link to his folder and ..", "",
       "remote_storage = file:" + (fRoot / "to-his").string() + "/../" + lOwnStore.filename().string() + "/sub\n",
       true, "", lOwnStore / "sub"},
      // His settings file, by each way ccache finds one: nothing in it is
      // used, not his program, nor his limits, nor the rider's folder it
      // names as the cache.
      {"his settings file that CCACHE_CONFIGPATH names", "CCACHE_CONFIGPATH=" + Quoted((lHis / "settings.conf").string()),
       "", false, "point CCACHE_CONFIGPATH at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH\n", {},
       [&] { Write(lHis / "settings.conf", cHisSettings); }},
      {"his system's settings file that CCACHE_CONFIGPATH2 names",
       "CCACHE_CONFIGPATH2=" + Quoted((lHis / "settings.conf").string()), "", false,
       "point CCACHE_CONFIGPATH2 at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH2\n", {},
       [&] { Write(lHis / "settings.conf", cHisSettings); }},
      {"his settings folder that XDG_CONFIG_HOME names", "XDG_CONFIG_HOME=" + Quoted(lHis.string()), "", false,
       "point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own, or run this command as nobody, or unset it: unset "
       "XDG_CONFIG_HOME\n",
       {},
       [&] { Write(lHis / "ccache" / "ccache.conf", cHisSettings); }},
      {"the system's settings file, others may write, naming his things", "", "", false,
       "take that write away: chmod go-w -- " + Quoted((fRoot / "no-ccache.conf").string()), {},
       [&] {
         Write(fRoot / "no-ccache.conf", cHisSettings);
         fs::permissions(fRoot / "no-ccache.conf", fs::perms(0666));
       }},
      {"the rider's settings folder, others may write, holding his settings file", "", "", false,
       "remove that file, which is nobody's, and take the write away from the folder: rm -- " + Quoted(lSettings.string()) +
           " && chmod go-w -- " + Quoted(lSettings.parent_path().string()),
       {},
       [&] {
         Write(lSettings, cHisSettings);
         ASSERT_EQ(::lchown(lSettings.c_str(), cNobody, cNobody), 0);
         fs::permissions(lSettings.parent_path(), fs::perms(0777));
       }},
      {"the older ~/.ccache, others may write, holding his settings file", "", "", false,
       "remove the cache (ccache makes it afresh): rm -rf -- " + Quoted((fHome / ".ccache").string()), {},
       [&] {
         Write(fHome / ".ccache" / "ccache.conf", cHisSettings);
         ASSERT_EQ(::lchown((fHome / ".ccache" / "ccache.conf").c_str(), cNobody, cNobody), 0);
         fs::permissions(fHome / ".ccache", fs::perms(0777));
       }},
  };
  // Every name below aFolder with its modification time (a name made and
  // removed again changes its folder's).
  const auto lState = [](const fs::path& aFolder) {
    std::vector<std::string> lLines = Tree(aFolder);
    for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
      struct stat lStat {};
      ::lstat(lEntry.path().c_str(), &lStat);
      lLines.push_back(lEntry.path().string() + " " + std::to_string(lStat.st_mtim.tv_sec) + "." +
                       std::to_string(lStat.st_mtim.tv_nsec));
    }
    return lLines;
  };
  // Whether a folder holds an entry of ccache's (a file named by its key,
  // 30 characters and more).
  const auto lHoldsResult = [](const fs::path& aFolder) {
    if (!fs::exists(aFolder)) return false;
    for (const auto& lEntry : fs::recursive_directory_iterator(aFolder)) {
      if (lEntry.is_regular_file() && lEntry.path().filename().string().size() >= 30) return true;
    }
    return false;
  };
  int lRow = 0;
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    ++lRow;
    fs::remove_all(fHome);
    fs::remove_all(lHis);
    fs::remove_all(lOwnStore);
    fs::remove_all(Build());
    fs::remove(lRan);
    fs::remove(fRoot / "no-ccache.conf");
    fs::create_directories(fHome);
    fs::create_directories(lOwnStore);
    fs::permissions(lOwnStore, fs::perms(0755));
    Write(lHisProgram, "#!/bin/sh\necho \"$*\" >> " + Quoted(lRan.string()) + "\nexec \"$@\"\n");
    fs::permissions(lHisProgram, fs::perms(0755));
    Write(lHis / "cache" / "ccache.conf", "prefix_command = " + lHisProgram.string() + "\n");
    fs::create_directories(lHis / "tmp");
    fs::create_directories(lHis / "store");
    fs::create_directories(lHis / "deep");
    fs::permissions(lHis / "tmp", fs::perms(0777));
    if (!lCase.fSettings.empty()) Write(lSettings, lCase.fSettings);
    if (lCase.fPlant) lCase.fPlant();
    MakeAs(lHis, cNobody, cNobody, 0);
    // A source of the row's own: ccache compiles it afresh.
    Write(Checkout() / "part.c", "int Part(void) { return " + std::to_string(lRow) + "; }\n");
    if (std::string_view(lCase.fWhat) == cConfiguredBefore) {
      ASSERT_EQ(Run("env -i PATH=\"$PATH\" HOME=" + Quoted(fHome.string()) + " CCACHE_DISABLE=1 cmake -G Ninja -S " +
                    Quoted(Checkout().string()) + " -B " + Quoted(Build().string()) + " -DCMAKE_C_COMPILER=" +
                    Quoted((lMasquerade / "cc").string()) + " -DCMAKE_CXX_COMPILER=" +
                    Quoted((lMasquerade / "c++").string()) +
                    " -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"),
                0)
          << fOutput;
    }
    const std::vector<std::string> lHisBefore = lState(lHis);
    const std::vector<std::string> lPhotosBefore = lState(lPhotos);
    ASSERT_EQ(RunRunCommand("022", lCase.fEnv), 0) << fOutput;
    EXPECT_EQ(lState(lPhotos), lPhotosBefore) << "nothing of the rider's photos is changed";
    EXPECT_NE(fOutput.find("the program ran " + std::to_string(lRow) + "\n"), std::string::npos) << fOutput;
    EXPECT_FALSE(fs::exists(lRan)) << "his program ran: " << Read(lRan) << fOutput;
    EXPECT_EQ(lState(lHis), lHisBefore) << "nothing of his is changed";
    EXPECT_EQ(fOutput.find("ccache is not used") == std::string::npos, lCase.fUsed) << fOutput;
    EXPECT_EQ(lHoldsResult(fHome / ".cache" / "ccache"), lCase.fUsed) << fOutput;
    if (!lCase.fWord.empty()) {
      EXPECT_NE(fOutput.find(lCase.fWord), std::string::npos) << fOutput;
    }
    if (!lCase.fResults.empty()) {
      EXPECT_TRUE(lHoldsResult(lCase.fResults)) << "the storage is used";
    }
    EXPECT_EQ(OpenNames(lOwnStore), std::vector<std::string>{}) << "nothing stored is open to others";
    if (std::string_view(lCase.fWhat) == cConfiguredBefore) {
      EXPECT_NE(Read(Build() / "CMakeCache.txt").find("\nCMAKE_GENERATOR:INTERNAL=Ninja\n"), std::string::npos)
          << "configured afresh with the generator it had";
      EXPECT_FALSE(fs::exists(Build() / "Makefile"));
    }
  }
}

// The build's ccache keeps the rider's cache within the rider's own limits:
// max_size and max_files are what the rider's ccache reads (from its
// settings, or CCACHE_MAXSIZE), written so that ccache reads them back the
// same (it prints a size below a megabyte as bytes, which its settings
// would read as gigabytes). The build's own settings give them through
// the run command, and through scripts/build.sh alone (scripts/test.sh,
// CI). The null device, however named, is no settings file: ccache is
// used, with what the other files give. Another user's settings file, by
// each way ccache finds one (also named with ".." after a link, which
// ccache takes apart as text), leaves ccache out, and nothing in it
// reaches the build. And while another user makes and takes away a folder
// where the rider's ~/.ccache leads, all the while, none of his settings
// reaches the build in 100 runs of the build step's judgment and writing:
// the settings used are the bytes judged, read once.
void RunCommandBuilding::SizeLimitRows(ESizeLimitRows aRows) {
  for (const char* lTool : {"ccache", "cmake", "ninja", "cc", "c++"}) {
    INSTALL_TEST_NEEDS(std::system(("command -v " + std::string(lTool) + " >/dev/null").c_str()) == 0,
                       std::string("building a small project needs ") + lTool);
  }
  struct TCase {
    const char* fWhat;
    std::string fEnv;
    std::string fSettings;  // the rider's own ccache settings
    std::string fMaxSize;   // as the rider's ccache -k says it
    std::string fMaxFiles;
    std::function<void()> fPlant = {};  // settings files elsewhere
    std::string fLeftOut = {};          // where ccache is left out: the command its word gives
    std::string fHome = {};             // the rider's HOME, where not the fixture's
  };
  const fs::path lSystem = fRoot / "no-ccache.conf";  // the system's settings file, in the run command's tests
  const fs::path lOwn = fRoot / "own settings";
  const fs::path lHis = fRoot / "his settings";
  const fs::path lFolder = fHome / ".config" / "ccache";
  const fs::path lTree = fRoot / "tree";  // lTree/lnk leads to lTree/a/b, so lTree/lnk/../.. is lTree to the file system
  const fs::path lPhotos = fRoot / "photos";
  const std::string cHisLimits = "max_size = 1.2k\nmax_files = 3\ncache_dir = " + lPhotos.string() + "\n";
  const std::string cOwnLimits = "max_size = 4G\nmax_files = 40\n";
  // The null device named from where the scripts run.
  std::string lNullFromHere;
  for (const auto& lName : fs::current_path()) {
    if (lName != "/") lNullFromHere += "../";
  }
  lNullFromHere += "dev/null";
  const auto lGive = [](const fs::path& aName) { ASSERT_EQ(::lchown(aName.c_str(), cNobody, cNobody), 0) << aName; };
  const TCase lOwnCases[] = {
      {"a limit of 50G", "", "max_size = 50G\n", "50.0G", "0"},
      {"a limit of 1G and 800 files", "", "max_size = 1G\nmax_files = 800\n", "1.0G", "800"},
      {"a limit below a megabyte", "", "max_size = 500k\n", "500000", "0"},
      {"a limit in CCACHE_MAXSIZE", "CCACHE_MAXSIZE=2Gi", "", "2.1G", "0"},
      {"no limit", "", "max_size = 0\n", "0", "0"},
      {"ccache's own limit", "", "", "5.0G", "0"},
  };
  const TCase lOwnFileCases[] = {
      // The rider's own settings files, wherever ccache finds them.
      {"a settings file of the rider's that CCACHE_CONFIGPATH names", "CCACHE_CONFIGPATH=" + Quoted((lOwn / "ccache.conf").string()), "",
       "3.0G", "30", [&] { Write(lOwn / "ccache.conf", "max_size = 3G\nmax_files = 30\n"); }},
      {"a settings folder of the rider's that XDG_CONFIG_HOME names", "XDG_CONFIG_HOME=" + Quoted(lOwn.string()), "",
       "4.0G", "40", [&] { Write(lOwn / "ccache" / "ccache.conf", "max_size = 4G\nmax_files = 40\n"); }},
      {"the system's settings file, root's", "", "max_files = 50\n", "6.0G", "50",
       [&] { Write(lSystem, "max_size = 6G\nmax_files = 7\n"); }},
  };
  const TCase lNullCases[] = {
      // The null device, however named, is read as no settings file.
      {"CCACHE_CONFIGPATH the null device", "CCACHE_CONFIGPATH=/dev/null", cOwnLimits, "5.0G", "0"},
      {"CCACHE_CONFIGPATH the null device by a relative name", "CCACHE_CONFIGPATH=" + lNullFromHere, cOwnLimits, "5.0G",
       "0"},
      {"CCACHE_CONFIGPATH2 a link to the null device", "CCACHE_CONFIGPATH2=" + Quoted((fRoot / "null").string()), cOwnLimits,
       "4.0G", "40", [&] { fs::create_symlink("/dev/null", fRoot / "null"); }},
      {"CCACHE_CONFIGPATH2 the null device through .", "CCACHE_CONFIGPATH2=/dev/./null", cOwnLimits, "4.0G", "40"},
      {"CCACHE_CONFIGPATH2 a copy of the null device's node, others may write", "CCACHE_CONFIGPATH2=" +
           Quoted((fRoot / "null").string()), cOwnLimits, "4.0G", "40",
       [&] {
         ASSERT_EQ(::mknod((fRoot / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         ::chmod((fRoot / "null").c_str(), 0666);
       }},
  };
  const TCase lHisCases[] = {
      // Another user's settings file, by each way ccache finds one: none
      // of it is used, and ccache is left out. The rider's ccache reads it.
      {"a settings file of another user's that CCACHE_CONFIGPATH names",
       "CCACHE_CONFIGPATH=" + Quoted((lHis / "ccache.conf").string()), "max_size = 50G\n", "1200", "3",
       [&] {
         Write(lHis / "ccache.conf", cHisLimits);
         lGive(lHis / "ccache.conf");
       },
       "point CCACHE_CONFIGPATH at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH\n"},
      {"a settings folder of another user's that XDG_CONFIG_HOME names", "XDG_CONFIG_HOME=" + Quoted(lHis.string()), "",
       "1200", "3",
       [&] {
         Write(lHis / "ccache" / "ccache.conf", cHisLimits);
         MakeAs(lHis, cNobody, cNobody, 0);
       },
       "point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own, or run this command as nobody, or unset it: unset "
       "XDG_CONFIG_HOME\n"},
      {"a system's settings file of another user's that CCACHE_CONFIGPATH2 names",
       "CCACHE_CONFIGPATH2=" + Quoted((lHis / "ccache.conf").string()), "", "1200", "3",
       [&] {
         Write(lHis / "ccache.conf", cHisLimits);
         lGive(lHis / "ccache.conf");
       },
       "point CCACHE_CONFIGPATH2 at a settings file of your own, or unset it: unset CCACHE_CONFIGPATH2\n"},
      {"the system's settings file, others may write", "", "", "1200", "3",
       [&] {
         Write(lSystem, cHisLimits);
         fs::permissions(lSystem, fs::perms(0666));
       },
       "take that write away: chmod go-w -- " + Quoted(lSystem.string())},
      {"the rider's settings folder, others may write, holding another user's settings file", "", "", "1200", "3",
       [&] {
         Write(lFolder / "ccache.conf", cHisLimits);
         lGive(lFolder / "ccache.conf");
         fs::permissions(lFolder, fs::perms(0777));
       },
       "remove that file, which is nobody's, and take the write away from the folder: rm -- " +
           Quoted((lFolder / "ccache.conf").string()) + " && chmod go-w -- " + Quoted(lFolder.string())},
  };
  const TCase lDotDotCases[] = {
      // Named with ".." after a link: ccache takes the name apart as text
      // and reads his file, where the file system would lead to the
      // rider's.
      {"CCACHE_DIR through a link and .., to another user's settings", "CCACHE_DIR=" +
           Quoted((lTree / "lnk" / ".." / ".." / "x" / "c").string()), "", "1200", "3",
       [&] {
         Write(lTree / "x" / "c" / "ccache.conf", cOwnLimits);
         Write(fRoot / "x" / "c" / "ccache.conf", cHisLimits);
         MakeAs(fRoot / "x", cNobody, cNobody, 0);
       },
       "point CCACHE_DIR at a folder of your own, or run this command as nobody, or unset it: unset CCACHE_DIR\n"},
      {"XDG_CONFIG_HOME through a link and .., to another user's settings", "XDG_CONFIG_HOME=" +
           Quoted((lTree / "lnk" / ".." / ".." / "x").string()), "", "1200", "3",
       [&] {
         Write(lTree / "x" / "ccache" / "ccache.conf", cOwnLimits);
         Write(fRoot / "x" / "ccache" / "ccache.conf", cHisLimits);
         MakeAs(fRoot / "x", cNobody, cNobody, 0);
       },
       "point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own, or run this command as nobody, or unset it: unset "
       "XDG_CONFIG_HOME\n"},
      {"HOME through a link and .., to another user's settings", "", "", "1200", "3",
       [&] {
         Write(lTree / "x" / ".config" / "ccache" / "ccache.conf", cOwnLimits);
         Write(fRoot / "x" / ".config" / "ccache" / "ccache.conf", cHisLimits);
         MakeAs(fRoot / "x", cNobody, cNobody, 0);
       },
       "point HOME (or XDG_CONFIG_HOME or CCACHE_DIR) at a folder of your own, or run this command as nobody; a new "
       "folder of your own for CCACHE_DIR: mkdir -m 700 -- " + Quoted((fRoot / "ccache").string()) +
           " && export CCACHE_DIR=" + Quoted((fRoot / "ccache").string()) + "\n",
       (lTree / "lnk" / ".." / ".." / "x").string()},
  };
  const std::string cEnv = "-i PATH=\"$PATH\" CCACHE_CONFIGPATH2=" + Quoted(lSystem.string()) + " ";
  // What a ccache run with the build's settings says of aKey.
  const auto lBuildSays = [&](const std::string& aKey) {
    EXPECT_EQ(Run(Quoted((Checkout() / "scripts" / "lib" / "ccache_launch.sh").string()) + " " +
                  Quoted((Build() / "zelvo-ccache.conf").string()) + " ccache -k " + aKey),
              0)
        << fOutput;
    return fOutput;
  };
  if (aRows == ESizeLimitRows::Race) {
    SizeLimitRace(lFolder, lPhotos, cOwnLimits, cHisLimits);
    return;
  }
  std::span<const TCase> lRows = lOwnCases;
  if (aRows == ESizeLimitRows::RidersOwnFiles) lRows = lOwnFileCases;
  if (aRows == ESizeLimitRows::NullDevice) lRows = lNullCases;
  if (aRows == ESizeLimitRows::AnotherUsers) lRows = lHisCases;
  if (aRows == ESizeLimitRows::ThroughDotDot) lRows = lDotDotCases;
  const fs::path lFixtureHome = fHome;
  for (const auto& lCase : lRows) {
    SCOPED_TRACE(lCase.fWhat);
    if (!lCase.fLeftOut.empty()) {
      INSTALL_TEST_NEEDS(::geteuid() == 0, "another user's settings file needs root");
    }
    fHome = lFixtureHome;
    fs::remove_all(fHome);
    fs::remove_all(Build());
    fs::remove_all(lOwn);
    fs::remove_all(lHis);
    fs::remove_all(lTree);
    fs::remove_all(fRoot / "x");
    fs::remove(fRoot / "null");
    fs::remove(lSystem);
    fs::create_directories(fHome);
    fs::create_directories(lTree / "a" / "b");
    fs::create_symlink(lTree / "a" / "b", lTree / "lnk");
    for (const char* lLevel : {"0", "7", "f"}) Write(lPhotos / lLevel / "photo.jpg", "a photo");
    const std::vector<std::string> lPhotosBefore = Tree(lPhotos);
    if (!lCase.fSettings.empty()) Write(lFolder / "ccache.conf", lCase.fSettings);
    if (lCase.fPlant) lCase.fPlant();
    if (!lCase.fHome.empty()) fHome = lCase.fHome;
    ASSERT_EQ(Run("env " + cEnv + lCase.fEnv + " HOME=" + Quoted(fHome.string()) + " ccache -k max_size"), 0);
    ASSERT_EQ(fOutput, lCase.fMaxSize + "\n") << "the rider's ccache";
    if (!lCase.fLeftOut.empty()) {
      // Left out by the run command and by scripts/build.sh alone, with a
      // word naming the file; the build's ccache is disabled and holds
      // nothing of that file.
      for (const bool lAlone : {false, true}) {
        SCOPED_TRACE(lAlone ? "through scripts/build.sh" : "through the run command");
        fs::remove_all(Build());
        ASSERT_EQ(lAlone ? RunScript(Checkout() / "scripts" / "build.sh", cEnv + lCase.fEnv,
                                     Quoted(Build().string()) + " --target zelvo")
                         : RunRunCommand("022", lCase.fEnv),
                  0)
            << fOutput;
        EXPECT_NE(fOutput.find(lAlone ? "build: ccache is not used for this build: "
                                      : "run: ccache is not used for this build (the compiler runs directly): "),
                  std::string::npos)
            << fOutput;
        EXPECT_NE(fOutput.find("ccache reads its settings from "), std::string::npos) << fOutput;
        EXPECT_NE(fOutput.find("After looking at it, " + lCase.fLeftOut), std::string::npos) << fOutput;
        EXPECT_EQ(Read(Build() / "zelvo-ccache.conf"), "disable=true\n");
        EXPECT_EQ(Tree(lPhotos), lPhotosBefore) << "nothing of the rider's photos is changed";
      }
      continue;
    }
    ASSERT_EQ(RunRunCommand("022", lCase.fEnv), 0) << fOutput;
    EXPECT_EQ(fOutput.find("ccache is not used"), std::string::npos) << fOutput;
    // The settings read are the rider's alone, as the files may be.
    EXPECT_EQ(Mode(Build() / "zelvo-ccache-judged.conf"), 0600u);
    EXPECT_EQ(lBuildSays("max_size"), lCase.fMaxSize + "\n") << "through the run command";
    EXPECT_EQ(lBuildSays("max_files"), lCase.fMaxFiles + "\n") << "through the run command";
    ASSERT_EQ(RunScript(Checkout() / "scripts" / "build.sh", cEnv + lCase.fEnv,
                        Quoted(Build().string()) + " --target zelvo"),
              0)
        << fOutput;
    EXPECT_EQ(lBuildSays("max_size"), lCase.fMaxSize + "\n") << "through scripts/build.sh";
    EXPECT_EQ(lBuildSays("max_files"), lCase.fMaxFiles + "\n") << "through scripts/build.sh";
  }
  fHome = lFixtureHome;
}

// The race row: the rider's ~/.ccache is a link into a shared sticky
// folder (where a cache once lay) that leads nowhere; another user makes
// his link there, to his folder of settings (his limits, the rider's photos
// as the cache), and takes it away again, all the while. The build step's
// judgment and writing of the build's settings (scripts/build.sh's, the run
// command's too) run 100 times meanwhile: each leaves ccache out (where it
// saw his folder) or writes the rider's own limits (aOwn, in aSettings);
// none writes anything of his.
void RunCommandBuilding::SizeLimitRace(const fs::path& aSettings, const fs::path& aPhotos, const std::string& aOwn,
                                       const std::string& aHis) {
  INSTALL_TEST_NEEDS(::geteuid() == 0, "another user's folder needs root");
  const fs::path lShared = fRoot / "shared";
  const fs::path lHis = fRoot / "his settings";
  fs::permissions(fRoot, fs::perms(0755));
  fs::create_directories(lShared);
  fs::permissions(lShared, fs::perms(01777));
  Write(lHis / "ccache.conf", aHis);
  MakeAs(lHis, cNobody, cNobody, 0);
  fs::create_directories(fHome);
  Write(aSettings / "ccache.conf", aOwn);
  fs::create_symlink(lShared / "c", fHome / ".ccache");
  for (const char* lLevel : {"0", "7", "f"}) Write(aPhotos / lLevel / "photo.jpg", "a photo");
  const std::vector<std::string> lPhotosBefore = Tree(aPhotos);
  fs::create_directories(Build());
  const fs::path lLib = Checkout() / "scripts" / "lib";
  const fs::path lSettings = Build() / "zelvo-ccache.conf";
  Write(fRoot / "race.sh",
        "source " + Quoted((lLib / "others.sh").string()) + "\nsource " + Quoted((lLib / "say.sh").string()) +
            "\nsource " + Quoted((lLib / "ccache.sh").string()) +
            "\nused=0 left=0 other=0\n"
            "for try in $(seq 100); do\n"
            "  ccache_plan " + Quoted((Build() / "zelvo-ccache-judged.conf").string()) + " || ccache_dir=\"\"\n"
            "  ccache_write_settings " + Quoted(lSettings.string()) + " " + Quoted(Checkout().string()) + "\n"
            "  settings=\"$(cat " + Quoted(lSettings.string()) + ")\"\n"
            "  case \"$settings\" in\n"
            "    disable=true) left=$((left + 1)) ;;\n"
            "    *$'\\n'max_size=4.0G$'\\n'max_files=40$'\\n'*) used=$((used + 1)) ;;\n"
            "    *) other=$((other + 1)); printf 'try %s wrote:\\n%s\\n' \"$try\" \"$settings\" ;;\n"
            "  esac\n"
            "done\n"
            "echo \"used $used, left out $left, other $other\"\n");
  // His loop, as the other user, for the whole run.
  const std::string lLink = (lShared / "c").string();
  const std::string lTarget = lHis.string();
  const pid_t lFlipper = ::fork();
  ASSERT_GE(lFlipper, 0);
  if (lFlipper == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(cNobody) != 0 || ::setuid(cNobody) != 0) ::_exit(1);
    const timespec lPause{0, 200000};
    for (;;) {
      ::symlink(lTarget.c_str(), lLink.c_str());
      ::nanosleep(&lPause, nullptr);
      ::unlink(lLink.c_str());
      ::nanosleep(&lPause, nullptr);
    }
  }
  const int lStatus = Run("env -i PATH=\"$PATH\" HOME=" + Quoted(fHome.string()) + " CCACHE_CONFIGPATH2=" +
                          Quoted((fRoot / "no-ccache.conf").string()) + " bash " + Quoted((fRoot / "race.sh").string()));
  int lFlipperStatus = 0;
  ::kill(lFlipper, SIGKILL);
  ::waitpid(lFlipper, &lFlipperStatus, 0);
  EXPECT_TRUE(WIFSIGNALED(lFlipperStatus)) << "his loop ran for the whole run";
  ASSERT_EQ(lStatus, 0) << fOutput;
  EXPECT_NE(fOutput.find(", other 0\n"), std::string::npos) << "a run wrote settings of his: " << fOutput;
  std::cout << "[          ] " << fOutput;
  EXPECT_EQ(Tree(aPhotos), lPhotosBefore) << "nothing of the rider's photos is changed";
}

TEST_F(RunCommandBuilding, TheBuildsCcacheKeepsTheRidersSizeLimits) {
  SizeLimitRows(ESizeLimitRows::RidersOwn);
}

TEST_F(RunCommandBuilding, TheBuildsCcacheKeepsTheLimitsOfTheRidersOwnSettingsFiles) {
  SizeLimitRows(ESizeLimitRows::RidersOwnFiles);
}

TEST_F(RunCommandBuilding, TheNullDeviceHoweverNamedIsNoSettingsFileAndTheBuildsCcacheIsUsed) {
  SizeLimitRows(ESizeLimitRows::NullDevice);
}

TEST_F(RunCommandBuilding, AnotherUsersSettingsFileLeavesCcacheOutAndNeverReachesTheBuild) {
  SizeLimitRows(ESizeLimitRows::AnotherUsers);
}

TEST_F(RunCommandBuilding, AnotherUsersSettingsNamedThroughALinkAndDotDotNeverReachTheBuild) {
  SizeLimitRows(ESizeLimitRows::ThroughDotDot);
}

TEST_F(RunCommandBuilding, AFolderAnotherUserMakesAndTakesAwayAllTheWhileNeverReachesTheBuild) {
  SizeLimitRows(ESizeLimitRows::Race);
}

// ccache reads a relative cache folder (CCACHE_DIR, or one below a relative
// or empty XDG_CACHE_HOME) from where the compiler runs, the build folder,
// not from where the run command was started: such a name is not judged,
// and ccache is left out, with a word naming it. A relative settings path
// is none of the build's: ccache reads the build's own settings alone.
TEST_F(RunCommand, CcacheIsLeftOutWhereItWouldReadARelativeName) {
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "the run command's compiler cache needs ccache");
  const std::pair<std::string, std::string> lCases[] = {
      {"CCACHE_DIR=cache", "cache"},
      {"XDG_CACHE_HOME=cache", "cache/ccache"},
      {"XDG_CACHE_HOME=", "ccache"},
  };
  for (const auto& [lEnv, lCache] : lCases) {
    SCOPED_TRACE(lEnv);
    fs::remove(Checkout() / "built-with");
    ASSERT_EQ(RunRunCommand("022", lEnv), 0) << fOutput;
    EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=OFF\n"), std::string::npos) << fOutput;
    EXPECT_NE(fOutput.find("run: ccache is not used for this build (the compiler runs directly): its cache (" + lCache +
                           ") is not a whole path, and ccache would read it from the build folder"),
              std::string::npos)
        << fOutput;
  }
  for (const char* lEnv : {"CCACHE_CONFIGPATH=ccache.conf", "XDG_CONFIG_HOME=config"}) {
    SCOPED_TRACE(lEnv);
    fs::remove(Checkout() / "built-with");
    ASSERT_EQ(RunRunCommand("022", lEnv), 0) << fOutput;
    EXPECT_NE(BuiltWith().find("-DZELVO_USE_CCACHE=ON\n"), std::string::npos) << fOutput;
  }
}

// The settings files the scripts judge are the ones ccache itself reads
// with the rider's environment (as its own "ccache -sv" names them), by
// every way ccache finds them: the variables set, empty or relative (read
// from where it runs), named with "..", "." and doubled or trailing
// slashes (which ccache takes apart as text, also after a link), the older
// ~/.ccache (a folder, or a link to one), the cache_dir the system's
// settings give (through a variable, empty, ccache's own choice, among
// comments and blanks), and the null device however named (ccache reads it
// as an empty file). The cache that ccache, asked with the bytes the
// scripts read, names is the one it names with the rider's own files.
TEST_F(RunCommand, TheSettingsFilesJudgedAreTheOnesCcacheReads) {
  INSTALL_TEST_NEEDS(std::system("command -v ccache >/dev/null") == 0, "reading ccache's settings needs ccache");
  const fs::path lWork = fRoot / "work";  // where the scripts and ccache run
  const fs::path lSystem = fRoot / "system.conf";
  const fs::path lTree = fRoot / "tree";  // lTree/lnk leads to lTree/a/b
  struct TCase {
    const char* fWhat;
    std::string fEnv;
    std::string fSystem;  // the system's settings, or none
    std::function<void()> fPlant = {};
  };
  const std::string cSystem = "CCACHE_CONFIGPATH2=" + Quoted(lSystem.string()) + " ";
  // The null device named from where the scripts run.
  std::string lNullFromWork;
  for (auto lName = lWork.begin(); lName != lWork.end(); ++lName) {
    if (*lName != "/") lNullFromWork += "../";
  }
  lNullFromWork += "dev/null";
  const TCase lCases[] = {
      {"ccache's own choice", "", ""},
      {"CCACHE_CONFIGPATH", "CCACHE_CONFIGPATH=" + Quoted((fRoot / "own.conf").string()), ""},
      {"CCACHE_CONFIGPATH relative", "CCACHE_CONFIGPATH=own.conf", ""},
      {"CCACHE_CONFIGPATH empty", "CCACHE_CONFIGPATH=", ""},
      {"CCACHE_CONFIGPATH the null device", "CCACHE_CONFIGPATH=/dev/null", ""},
      {"CCACHE_CONFIGPATH the null device by a relative name", "CCACHE_CONFIGPATH=" + lNullFromWork, ""},
      {"CCACHE_CONFIGPATH through a link and ..", "CCACHE_CONFIGPATH=" + Quoted((lTree / "lnk" / ".." / "own.conf").string()),
       ""},
      {"CCACHE_CONFIGPATH2", cSystem, ""},
      {"CCACHE_CONFIGPATH2 empty", "CCACHE_CONFIGPATH2=", ""},
      {"CCACHE_CONFIGPATH2 a link to the null device", "CCACHE_CONFIGPATH2=" + Quoted((fRoot / "null").string()), "",
       [&] { fs::create_symlink("/dev/null", fRoot / "null"); }},
      {"CCACHE_CONFIGPATH2 the null device through .", "CCACHE_CONFIGPATH2=/dev/./null", ""},
      {"CCACHE_DIR", "CCACHE_DIR=" + Quoted((fRoot / "dir").string()), ""},
      {"CCACHE_DIR empty, beside a system's cache_dir", cSystem + "CCACHE_DIR=", "cache_dir = /nowhere/cache\n"},
      {"CCACHE_DIR empty, beside the older ~/.ccache", "CCACHE_DIR=", "", [&] { fs::create_directories(fHome / ".ccache"); }},
      {"CCACHE_DIR relative", "CCACHE_DIR=dir", ""},
      {"CCACHE_DIR through a link and ..", "CCACHE_DIR=" + Quoted((lTree / "lnk" / ".." / ".." / "dir").string()), ""},
      {"CCACHE_DIR relative, through a link and ..", "CCACHE_DIR=../tree/lnk/../x", ""},
      {"CCACHE_DIR with doubled and trailing slashes and .", "CCACHE_DIR=" + Quoted(fRoot.string() + "//./dir/"), ""},
      {"XDG_CONFIG_HOME", "XDG_CONFIG_HOME=" + Quoted((fRoot / "config").string()), ""},
      {"XDG_CONFIG_HOME empty", "XDG_CONFIG_HOME=", ""},
      {"XDG_CONFIG_HOME through a link and .., with a trailing slash",
       "XDG_CONFIG_HOME=" + Quoted((lTree / "lnk" / ".." / ".." / "config").string() + "/"), ""},
      {"the older ~/.ccache, beside XDG_CONFIG_HOME", "XDG_CONFIG_HOME=" + Quoted((fRoot / "config").string()), "",
       [&] { fs::create_directories(fHome / ".ccache"); }},
      {"the older ~/.ccache a link to a folder", "", "",
       [&] {
         fs::create_directories(fRoot / "old");
         fs::create_symlink(fRoot / "old", fHome / ".ccache");
       }},
      {"the older ~/.ccache, HOME through a link and .. with a trailing slash",
       "HOME=" + Quoted((lTree / "lnk" / ".." / ".." / "home").string() + "/"), "",
       [&] { fs::create_directories(fRoot / "home" / ".ccache"); }},
      {"HOME through a link and ..", "HOME=" + Quoted((lTree / "lnk" / ".." / "home").string()), "",
       [&] { fs::create_directories(lTree / "home" / ".ccache"); }},
      {"HOME relative, with doubled slashes", "HOME=..//home", ""},
      {"the system's cache_dir", cSystem, "cache_dir = " + (fRoot / "system cache").string() + "\n"},
      {"the system's cache_dir through a variable", cSystem + "SCRATCH=" + Quoted(fRoot.string()),
       "cache_dir = ${SCRATCH}/cache\n"},
      {"the system's cache_dir, with the rider's own in the file read there", cSystem,
       "cache_dir = " + (fRoot / "system cache").string() + "\n",
       [&] { Write(fRoot / "system cache" / "ccache.conf", "cache_dir = " + (fRoot / "elsewhere").string() + "\n"); }},
      {"the system's cache_dir through a link and ..", cSystem,
       "cache_dir = " + (lTree / "lnk" / ".." / ".." / "system cache").string() + "/\n"},
      {"the system's cache_dir among comments and blanks", cSystem,
       "# cache_dir = /nowhere\n\n  \tcache_dir   =   " + (fRoot / "system cache").string() + "  \r\nmax_files = 3\n"},
      {"the system's cache_dir empty", cSystem, "cache_dir =\n"},
      {"the system's cache_dir through a variable that is empty", cSystem + "EMPTY=", "cache_dir = ${EMPTY}\n"},
      {"the system's cache_dir ccache's own choice", cSystem, "cache_dir = ${HOME}/.cache/ccache\n"},
  };
  const fs::path lLib = Checkout() / "scripts" / "lib";
  Write(fRoot / "judged.sh", "source " + Quoted((lLib / "others.sh").string()) + "\nsource " +
                                 Quoted((lLib / "say.sh").string()) + "\nsource " +
                                 Quoted((lLib / "ccache.sh").string()) + "\nccache_settings_sound " +
                                 Quoted((fRoot / "judged.conf").string()) +
                                 " || { echo \"$ccache_why\"; exit 3; }\n"
                                 "ccache_ask -k cache_dir || exit 4\n"
                                 "for f in \"${ccache_settings_judged[@]}\"; do printf '%s\\n' \"$f\"; done\n");
  // The lines of fOutput.
  const auto lLines = [&] {
    std::vector<std::string> lResult;
    std::istringstream lIn(fOutput);
    for (std::string lLine; std::getline(lIn, lLine);) lResult.push_back(lLine);
    return lResult;
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    fs::remove_all(fHome);
    fs::remove_all(lWork);
    fs::remove_all(lTree);
    fs::remove_all(fRoot / "home");
    fs::remove(lSystem);
    fs::remove(fRoot / "null");
    fs::remove_all(fRoot / "old");
    fs::remove_all(fRoot / "system cache");
    fs::create_directories(fHome);
    fs::create_directories(lWork);
    fs::create_directories(lTree / "a" / "b");
    fs::create_symlink(lTree / "a" / "b", lTree / "lnk");
    if (!lCase.fSystem.empty()) Write(lSystem, lCase.fSystem);
    if (lCase.fPlant) lCase.fPlant();
    // As the run command's tests run it: a missing system's file unless
    // the row names one.
    const std::string lEnv = "cd " + Quoted(lWork.string()) + " && env -i PATH=\"$PATH\" HOME=" +
                             Quoted(fHome.string()) + " CCACHE_CONFIGPATH2=" +
                             Quoted((fRoot / "no-ccache.conf").string()) + " " + lCase.fEnv + " ";
    ASSERT_EQ(Run(lEnv + "bash " + Quoted((fRoot / "judged.sh").string())), 0) << fOutput;
    std::vector<std::string> lJudged = lLines();
    ASSERT_FALSE(lJudged.empty());
    const std::string lCache = lJudged.front();
    lJudged.erase(lJudged.begin());
    ASSERT_EQ(Run(lEnv + "ccache -k cache_dir"), 0) << fOutput;
    EXPECT_EQ(lCache + "\n", fOutput) << "the cache, asked with the bytes read";
    ASSERT_EQ(Run(lEnv + "ccache -sv"), 0) << fOutput;
    std::vector<std::string> lRead;
    for (const std::string& lLine : lLines()) {
      for (const std::string lLabel : {"Config file:", "System config file:"}) {
        if (!lLine.starts_with(lLabel)) continue;
        std::string lFile = lLine.substr(lLabel.size());
        lFile.erase(0, lFile.find_first_not_of(' '));
        if (lFile.empty()) continue;
        lRead.push_back(lFile.starts_with("/") ? lFile : (lWork / lFile).string());
      }
    }
    EXPECT_FALSE(lRead.empty() && lCase.fEnv.find("CCACHE_CONFIGPATH=") == std::string::npos) << fOutput;
    std::ranges::sort(lJudged);
    std::ranges::sort(lRead);
    EXPECT_EQ(lJudged, lRead) << "ccache -sv: " << fOutput;
  }
}

// A file: remote storage is judged at the folders ccache 4.7 really
// stores in, read from its URL as ccache reads it ("." and ".." taken away
// before the file system is looked at, a host of localhost, each shard's
// folder), or not judged at all where the scripts cannot tell that folder
// (ccache is then left out). Each storage judged is used by ccache itself,
// as the rider's settings name it and as the build's settings write it:
// every file ccache makes lies in a folder the scripts judged.
TEST_F(RunCommand, AFileStorageIsJudgedWhereCcacheStoresOrNotAtAll) {
  for (const char* lTool : {"ccache", "cc"}) {
    INSTALL_TEST_NEEDS(std::system(("command -v " + std::string(lTool) + " >/dev/null").c_str()) == 0,
                       std::string("storing through ccache needs ") + lTool);
  }
  const fs::path lStore = fRoot / "stores" / "store";
  const fs::path lWork = fRoot / "work";  // the local cache, the settings and the source
  struct TCase {
    std::string fStorage;  // STORE stands for lStore
    bool fJudged;
  };
  const TCase lCases[] = {
      {"file:STORE", true},
      {"FILE://localhost/STORE/./a//b/", true},
      {"file://LocalHost/STORE/x/../y", true},
      {"file:STORE|layout=flat|umask=000|update-mtime", true},
      {"file:STORE/*|shards=a(2),,b", true},
      {"file:STORE/p*q|shards=a|shards=b", true},
      {"file:STORE/*|shards", true},
      {"file:STORE/*/..|shards=a", true},
      {"file:STORE/.*|shards=.", true},  // the shard's folder is "..": the one above the store
      {"file:STORE#1", false},
      {"file:STORE?x", false},
      {"file:STORE/*|shards=../elsewhere", false},
      {"file:STORE/*|shards=a/b", false},
      {"file:STORE/*|shards=%2E%2E", false},
      {"file:STORE/%2E%2E", false},
      {"file://elsewhere/STORE", false},
      {"file:STORE/\xc3\xa9", false},
      {"file:STORE|shards=a", false},  // shards without a "*": ccache refuses it
      {"file:relative/path", false},
  };
  // What the scripts make of the rider's settings: the storage as the
  // build's settings write it, then each folder judged, one a line.
  const fs::path lLib = Checkout() / "scripts" / "lib";
  Write(fRoot / "plan.sh", "source " + Quoted((lLib / "others.sh").string()) + "\nsource " +
                               Quoted((lLib / "say.sh").string()) + "\nsource " + Quoted((lLib / "ccache.sh").string()) +
                               "\nccache_plan " + Quoted((fRoot / "judged.conf").string()) +
                               " || exit 3\nprintf '%s\\n' \"$ccache_stores\" \"${ccache_folders[@]}\"\n");
  // The files below fRoot but lWork, the checkout and the home.
  const auto lFiles = [&] {
    std::vector<std::string> lNames;
    for (auto lEntry = fs::recursive_directory_iterator(fRoot); lEntry != fs::recursive_directory_iterator();
         ++lEntry) {
      const fs::path lName = lEntry->path();
      if (lName == lWork || lName == Checkout() || lName == fHome) {
        lEntry.disable_recursion_pending();
      } else if (lEntry->is_regular_file()) {
        lNames.push_back(lName.string());
      }
    }
    return lNames;
  };
  int lCompile = 0;
  for (const auto& lCase : lCases) {
    std::string lStorage = lCase.fStorage;
    if (const auto lAt = lStorage.find("STORE"); lAt != std::string::npos) lStorage.replace(lAt, 5, lStore.string());
    SCOPED_TRACE(lStorage);
    const auto lSettle = [&](const std::string& aStorage) {
      fs::remove_all(fRoot / "stores");
      fs::remove_all(lWork);
      fs::create_directories(lStore);
      Write(lWork / "ccache.conf",
            "cache_dir = " + (lWork / "cache").string() + "\nremote_storage = " + aStorage + "\n");
    };
    const std::string cSettings = "env -i PATH=\"$PATH\" HOME=" + Quoted(fHome.string()) + " CCACHE_CONFIGPATH=" +
                                  Quoted((lWork / "ccache.conf").string()) + " ";
    lSettle(lStorage);
    const int lStatus = Run(cSettings + "bash " + Quoted((fRoot / "plan.sh").string()));
    EXPECT_EQ(lStatus == 0, lCase.fJudged) << fOutput;
    if (lStatus != 0 || !lCase.fJudged) continue;
    std::vector<std::string> lLines;
    std::istringstream lIn(fOutput);
    for (std::string lLine; std::getline(lIn, lLine);) lLines.push_back(lLine);
    ASSERT_GE(lLines.size(), 2U) << fOutput;
    const std::vector<std::string> lJudged(lLines.begin() + 1, lLines.end());
    for (const std::string& lAs : {lStorage, lLines[0]}) {
      SCOPED_TRACE("used as " + lAs);
      lSettle(lAs);
      const std::vector<std::string> lBefore = lFiles();
      ++lCompile;
      Write(lWork / "part.c", "int Part" + std::to_string(lCompile) + "(void) { return 0; }\n");
      ASSERT_EQ(Run(cSettings + "ccache cc -c " + Quoted((lWork / "part.c").string()) + " -o " +
                    Quoted((lWork / "part.o").string())),
                0)
          << fOutput;
      std::vector<std::string> lMade = lFiles();
      std::erase_if(lMade, [&](const std::string& aName) { return std::ranges::count(lBefore, aName) > 0; });
      EXPECT_FALSE(lMade.empty()) << "ccache stored nothing";
      for (const std::string& lName : lMade) {
        EXPECT_TRUE(std::ranges::any_of(lJudged, [&](const std::string& aFolder) {
          return lName.starts_with(aFolder + "/");
        })) << lName << " lies in none of the folders judged";
      }
    }
  }
}

// The project builds in a checkout whose path holds a "$" (the README's
// test command builds everything there): its targets with resource, moc
// and ccache steps, here the canvas's Qt tests, which embed a bitmap, with
// the libraries they link. CMake's automatic resource step writes such a
// path into build.ninja unescaped, and ccache reads a "$" in its settings
// as the start of a variable's name. The sources are this checkout's;
// ccache's cache is the caller's (warm but for a first run), its settings
// the build's own. A second build compiles and links nothing: CMake 3.25
// writes the depfile of each automatic moc step into build.ninja with the
// "$" unescaped, so ninja looks for it elsewhere and runs those steps
// again (the README says so), but what they write is unchanged, and ninja
// goes no further.
TEST_F(InstallStep, TheProjectBuildsInACheckoutWhosePathHoldsADollar) {
  for (const char* lTool : {"ccache", "cmake", "ninja"}) {
    INSTALL_TEST_NEEDS(std::system(("command -v " + std::string(lTool) + " >/dev/null").c_str()) == 0,
                       std::string("building the project needs ") + lTool);
  }
  const fs::path lSource = fs::canonical(ZELVO_SOURCE_DIR);
  const fs::path lBuildDir = fs::weakly_canonical(ZELVO_BUILD_DIR);
  const fs::path lCheckout = fRoot / "zelvo $x";
  fs::create_directories(lCheckout);
  for (const auto& lEntry : fs::directory_iterator(lSource)) {
    const std::string lName = lEntry.path().filename().string();
    const auto lRelative = lBuildDir.lexically_relative(lEntry.path());
    const bool lHoldsBuild = !lRelative.empty() && *lRelative.begin() != "..";
    if (lName.starts_with("build") || lName == ".git" || lHoldsBuild) continue;
    fs::copy(lEntry.path(), lCheckout / lName, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // Source by source (as ccache has them from other checkouts), without the
  // benchmarks.
  ASSERT_EQ(Run("bash " + Quoted((lCheckout / "scripts" / "build.sh").string()) + " " +
                Quoted((lCheckout / "build").string()) +
                " --target render_qtcanvas_tests -DCMAKE_UNITY_BUILD=OFF -DZELVO_PCH=OFF -DZELVO_BUILD_BENCH=OFF"),
            0)
      << fOutput;
  // Through ccache, with the checkout as its base folder.
  EXPECT_NE(Read(lCheckout / "build" / "CMakeCache.txt").find("ccache_launch.sh"), std::string::npos);
  EXPECT_NE(Read(lCheckout / "build" / "zelvo-ccache.conf")
                .find("base_dir=" + (fRoot / "zelvo ${ZELVO_CCACHE_DOLLAR}x").string() + "\n"),
            std::string::npos)
      << Read(lCheckout / "build" / "zelvo-ccache.conf");
  EXPECT_EQ(Run("env QT_QPA_PLATFORM=offscreen " +
                Quoted((lCheckout / "build" / "render" / "qtcanvas" / "render_qtcanvas_tests").string()) +
                " --gtest_filter=CanvasQtBitmaps.CompiledInResourcesLoadByName"),
            0)
      << fOutput;
  ASSERT_EQ(Run("bash " + Quoted((lCheckout / "scripts" / "build.sh").string()) + " " +
                Quoted((lCheckout / "build").string()) + " --target render_qtcanvas_tests"),
            0)
      << fOutput;
  EXPECT_EQ(fOutput.find("Building "), std::string::npos) << fOutput;
  EXPECT_EQ(fOutput.find("Linking "), std::string::npos) << fOutput;
}

}  // namespace

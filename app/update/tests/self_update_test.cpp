#include "app/update/self_update.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/update/tests/update_test_helpers.h"
#include "app/update/update_install.h"
#include "network/update/testing/update_signing.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/testing/zip_builder.h"
#include "support/platform/process_spawn.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

using test::ReadText;
using test::StandInBytes;

// A program folder whose path holds a blank and a ";".
class SelfUpdate : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fProgram = fDir / "my programs; new" / "zelvo";
    test::WriteStandIn(fProgram, "1");
    fs::permissions(fProgram, fs::perms(0750));
    fPackage = fDir / "software.zip";
    yrn::test::yrnWriteTestZip(fPackage, {{"zelvo", StandInBytes("2"), 0100644}, {"keys.ini", "k"}});
  }

  // Runs the program's path and returns the version it reports.
  std::string RunPath() {
    const std::size_t lBefore = test::ReadLog(fLog).size();
    const pid_t lPid = yrn::yrnSpawnProgram(fProgram, {"check"});
    yrn::yrnWaitProcessesEnded({lPid}, std::chrono::seconds(20));
    const auto lLog = test::WaitForLog(fLog, lBefore + 1);
    return lLog.size() > lBefore ? lLog[lBefore][0] : "nothing ran";
  }

  fs::path fProgram;
  fs::path fPackage;
};

TEST_F(SelfUpdate, ReplacesTheProgramAndStartsItWithAfterUpdate) {
  const fs::path lOld = fProgram.string() + ".old";
  test::WriteText(lOld, "an older build");
  const pid_t lPid = qtnReplaceRunningProgram(fPackage, fProgram);
  ASSERT_GT(lPid, 0);
  yrn::yrnWaitProcessesEnded({lPid}, std::chrono::seconds(20));
  const auto lLog = test::WaitForLog(fLog, 1);
  ASSERT_EQ(lLog.size(), 1u);
  // version | folder | own session | pid | argv...
  EXPECT_EQ(lLog[0][0], "2");
  EXPECT_EQ(std::vector<std::string>(lLog[0].begin() + 4, lLog[0].end()),
            (std::vector<std::string>{fProgram.string(), "after_update"}));
  EXPECT_EQ(ReadText(fProgram), StandInBytes("2"));
  EXPECT_EQ(ReadText(lOld), StandInBytes("1"));  // the previous build; the older one is gone
  EXPECT_EQ(fs::status(fProgram).permissions(), fs::perms(0750));  // the running program's mode
  EXPECT_FALSE(fs::exists(fProgram.string() + ".new"));
}

TEST_F(SelfUpdate, AFailureAfterAnyStepLeavesAProgramThatRuns) {
  for (const std::string lFailAt : {"written", "old removed", "linked", "renamed", "started"}) {
    SCOPED_TRACE(lFailAt);
    // Fresh files (a link left by the last round would share their data).
    fs::remove(fProgram);
    fs::remove(fProgram.string() + ".old");
    test::WriteStandIn(fProgram, "1");
    test::WriteText(fProgram.string() + ".old", "an older build");
    pid_t lStarted = -1;
    bool lRaised = false;
    try {
      lStarted = qtnReplaceRunningProgram(fPackage, fProgram, [&](std::string_view aStep) {
        if (aStep == lFailAt) throw EqtnUpdateInstall("injected at " + std::string(aStep));
      });
    } catch (const EqtnUpdateInstall&) {
      lRaised = true;
    }
    EXPECT_TRUE(lRaised);
    // A program started before the failure has ended before the path runs.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    // The new program ran only when it had been started.
    const std::string lVersion = RunPath();
    EXPECT_EQ(lVersion, lFailAt == "started" ? "2" : "1");
    EXPECT_FALSE(fs::exists(fProgram.string() + ".new"));
    (void)lStarted;
    fs::remove(fLog);
  }
}

TEST_F(SelfUpdate, ANewProgramThatCannotStartIsReportedAndTheOldOneStays) {
  yrn::test::yrnWriteTestZip(fPackage, {{"zelvo", "no program at all\n", 0100755}});
  std::string lMessage;
  try {
    qtnReplaceRunningProgram(fPackage, fProgram);
  } catch (const EqtnUpdateInstall& aError) {
    lMessage = aError.what();
  }
  EXPECT_NE(lMessage.find("The new program cannot start"), std::string::npos) << lMessage;
  EXPECT_EQ(ReadText(fProgram), StandInBytes("1"));
  EXPECT_EQ(RunPath(), "1");
}

TEST_F(SelfUpdate, APackageWithoutTheProgramChangesNothing) {
  yrn::test::yrnWriteTestZip(fPackage, {{"other", "x"}});
  test::WriteText(fProgram.string() + ".old", "an older build");
  EXPECT_THROW(qtnReplaceRunningProgram(fPackage, fProgram), EqtnUpdateInstall);
  EXPECT_EQ(ReadText(fProgram), StandInBytes("1"));
  EXPECT_EQ(ReadText(fProgram.string() + ".old"), "an older build");
}

// Through the installation: the program comes from the checked package,
// not from a loose copy in temp, and version.ini is recorded only once the
// new program started.
TEST_F(SelfUpdate, InstallationUsesTheCheckedPackage) {
  yrn::test::TyrnTestSigningKey lKey;
  TqtnUpdateInstallContext lContext;
  lContext.TempFolder = fDir / "temp";
  lContext.UpdatesFolder = fDir / "updates";
  lContext.VideoDefFolder = fDir / "videodef";
  lContext.ProgramFile = fProgram;
  lContext.PublicKey = lKey.PublicKeyDer();
  fs::create_directories(lContext.TempFolder);
  fs::create_directories(lContext.UpdatesFolder);
  fs::copy_file(fPackage, lContext.TempFolder / "software.zip");
  test::WriteText(lContext.TempFolder / "zelvo", "loose copy");
  test::WriteText(lContext.TempFolder / "version.ini", "[VER]\nsoftware=2.0.0.0\n");
  test::qtnSignServedFolder(lKey, lContext.TempFolder);
  lContext.ProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
  TqtnUpdateItems lItems;
  lItems.Software = true;

  // Cannot start: nothing recorded.
  std::string lStepSeen;
  lContext.AfterStep = [&](std::string_view aStep) {
    if (aStep == "renamed") throw EqtnUpdateInstall("start refused");
  };
  EXPECT_THROW(qtnInstallUpdates(lContext, lItems), EqtnUpdateInstall);
  EXPECT_FALSE(fs::exists(lContext.UpdatesFolder / "version.ini"));
  EXPECT_EQ(RunPath(), "1");
  // The failed installation's package does not stay; it is fetched again.
  EXPECT_FALSE(fs::exists(lContext.TempFolder / "software.zip"));
  fs::copy_file(fPackage, lContext.TempFolder / "software.zip");
  test::qtnSignServedFolder(lKey, lContext.TempFolder);
  fs::remove(fLog);

  lContext.AfterStep = {};
  const TqtnUpdateInstallResult lResult = qtnInstallUpdates(lContext, lItems);
  EXPECT_TRUE(lResult.Restarted);
  EXPECT_TRUE(lResult.VersionsRecorded);
  yrn::yrnWaitProcessesEnded({lResult.NewProgram}, std::chrono::seconds(20));
  EXPECT_EQ(ReadText(fProgram), StandInBytes("2"));
  EXPECT_EQ(ReadText(lContext.UpdatesFolder / "version.ini"),
            "[VER]\nzelvo_bridge=0.0.0.0\nsoftware=2.0.0.0\nridesdb=-1\nvideo=-1\nvideo1=-1\nvideo2=-1\nvideo3=-1\n"
            "netconfig=-1\n");
}

}  // namespace
}  // namespace qtn

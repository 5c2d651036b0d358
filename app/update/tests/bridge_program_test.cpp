#include "app/update/bridge_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "app/update/bridge_ini.h"
#include "app/update/tests/update_test_helpers.h"
#include "support/platform/process_spawn.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class BridgeProgram : public test::TempFolderTest {
 protected:
  // ZELVO_STAND_IN_WAIT is set for every test; ARecordOfAnEndedBridgeIsDropped unsets it before
  // waiting for its bridge to end on its own.
  void SetUp() override {
    TempFolderTest::SetUp();
    fPlaces.ProgramFolder = fDir / "prog folder";
    fPlaces.RuntimeFolder = fDir / "run";
    fs::create_directories(fPlaces.RuntimeFolder);
    fs::create_directories(fPlaces.ProgramFolder);
    ::setenv("ZELVO_STAND_IN_WAIT", "1", 1);
  }
  void TearDown() override {
    // Kills the directly started processes, waits up to 20 s, then ends any bridge still recorded.
    for (const pid_t lPid : fOthers) ::kill(lPid, SIGKILL);
    yrn::yrnWaitProcessesEnded(fOthers, std::chrono::seconds(20));
    qtnKillAgentProcesses(fPlaces);
    TempFolderTest::TearDown();
  }
  bool Running(pid_t aPid) { return !yrn::yrnProcessEnded(aPid); }
  // A process we start ourselves (not through the bridge functions).
  pid_t StartOther(const fs::path& aPath) {
    // Started outside the bridge functions, so it has no record; only a match on the bridge's
    // whole path can end it.
    const pid_t lPid = yrn::yrnSpawnProgram(aPath, {});
    fOthers.push_back(lPid);
    return lPid;
  }

  TqtnBridgePlaces fPlaces;
  std::vector<pid_t> fOthers;
};

TEST_F(BridgeProgram, HiddenUnlessABridgeIsThere) {
  EXPECT_EQ(qtnBridgeExePath(fPlaces), fPlaces.ProgramFolder / "zelvo_bridge");
  EXPECT_FALSE(qtnBridgeExists(fPlaces));
  EXPECT_EQ(qtnRunBridge(fPlaces), -1);
  // A plain text file at the bridge's path does not count as a bridge.
  test::WriteText(qtnBridgeExePath(fPlaces), "not runnable");
  EXPECT_FALSE(qtnBridgeExists(fPlaces));
  test::WriteStandIn(qtnBridgeExePath(fPlaces), "1");
  EXPECT_TRUE(qtnBridgeExists(fPlaces));
}

TEST_F(BridgeProgram, StartWritesTheSettingsAndRunsItDirectly) {
  test::WriteStandIn(qtnBridgeExePath(fPlaces), "1");
  TqtnDataUser lUser;
  lUser.AntWheel = 2100;
  const fs::path lIni = fDir / "data" / "zelvo_bridge.ini";
  fs::create_directories(lIni.parent_path());
  const pid_t lPid = qtnStartBridge(lIni, lUser, nullptr, fPlaces);
  ASSERT_GT(lPid, 0);
  EXPECT_NE(test::ReadText(lIni).find("WHEEL_CIRC=2100\n"), std::string::npos);
  const auto lLog = test::WaitForLog(fLog, 1);
  ASSERT_EQ(lLog.size(), 1u);
  // Its folder is the program folder, its session its own, no arguments.
  EXPECT_EQ(lLog[0][1], fPlaces.ProgramFolder.string());
  // "1" means the bridge runs in its own session; the only argument is its own path, so none were
  // passed.
  EXPECT_EQ(lLog[0][2], "1");
  EXPECT_EQ(std::vector<std::string>(lLog[0].begin() + 4, lLog[0].end()),
            std::vector<std::string>{qtnBridgeExePath(fPlaces).string()});
  EXPECT_TRUE(Running(lPid));

  // A settings file that cannot be written: not started.
  EXPECT_THROW(qtnStartBridge(fDir / "missing" / "zelvo_bridge.ini", lUser, nullptr, fPlaces), std::exception);
  // The log still has one line: the failed settings write started no second bridge.
  EXPECT_EQ(test::ReadLog(fLog).size(), 1u);
}

TEST_F(BridgeProgram, EndsWhatWeStartedAndNothingElse) {
  test::WriteStandIn(qtnBridgeExePath(fPlaces), "1");
  // Started twice: two run.
  const pid_t lFirst = qtnRunBridge(fPlaces);
  const pid_t lSecond = qtnRunBridge(fPlaces);
  ASSERT_GT(lFirst, 0);
  ASSERT_GT(lSecond, 0);
  EXPECT_NE(lFirst, lSecond);
  // One started by hand on the same path.
  const pid_t lByHand = StartOther(qtnBridgeExePath(fPlaces));
  // A same-named program in another folder.
  const fs::path lElsewhere = fDir / "elsewhere" / "zelvo_bridge";
  test::WriteStandIn(lElsewhere, "other");
  const pid_t lOtherFolder = StartOther(lElsewhere);
  // A recorded pid now used by another program (its start time differs).
  const fs::path lUnrelated = fDir / "unrelated" / "tool";
  test::WriteStandIn(lUnrelated, "tool");
  const pid_t lReused = StartOther(lUnrelated);
  test::WaitForLog(fLog, 5);
  {
    std::ofstream lRecords(fPlaces.RuntimeFolder / "zelvo_bridge.pids", std::ios::app);
    // A record with the tool's real pid but its start time plus one must not match, so the tool is
    // spared.
    lRecords << lReused << " " << *yrn::yrnProcessStartTime(lReused) + 1 << "\n";
  }
  // The 3 are lFirst, lSecond and lByHand.
  EXPECT_EQ(qtnKillAgentProcesses(fPlaces), 3);
  EXPECT_FALSE(Running(lFirst));
  EXPECT_FALSE(Running(lSecond));
  EXPECT_FALSE(Running(lByHand));
  EXPECT_TRUE(Running(lOtherFolder));
  EXPECT_TRUE(Running(lReused));
  EXPECT_FALSE(fs::exists(fPlaces.RuntimeFolder / "zelvo_bridge.pids"));

  // Run again later (after the application's objects are gone).
  const pid_t lAgain = qtnRunBridge(fPlaces);
  ASSERT_GT(lAgain, 0);
  EXPECT_TRUE(Running(lAgain));
  EXPECT_EQ(qtnKillAgentProcesses(fPlaces), 1);
  EXPECT_FALSE(Running(lAgain));
}

TEST_F(BridgeProgram, ARecordOfAnEndedBridgeIsDropped) {
  test::WriteStandIn(qtnBridgeExePath(fPlaces), "1");
  ::unsetenv("ZELVO_STAND_IN_WAIT");
  const pid_t lPid = qtnRunBridge(fPlaces);
  ASSERT_GT(lPid, 0);
  // The ended bridge's stale record asks nothing to end, yet the records file is still removed.
  yrn::yrnWaitProcessesEnded({lPid}, std::chrono::seconds(20));
  EXPECT_EQ(qtnKillAgentProcesses(fPlaces), 0);
  EXPECT_FALSE(fs::exists(fPlaces.RuntimeFolder / "zelvo_bridge.pids"));
}

}  // namespace
}  // namespace qtn

// The application object and the FE-C bridge: building it ends the bridge
// we started (and one started by hand from the program folder) but nothing
// else; StartBridge writes the settings and starts the bridge; after the
// application is freed the bridge runs again.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>

#include "app/core/application.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/update/bridge_program.h"
#include "app/update/tests/update_test_helpers.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/platform/process_spawn.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class TNoPorts final : public IqtnSerialPortLister {
 public:
  // An empty list, so the CompuTrainer finds no port.
  TComNamesArray Ports() override { return {}; }
};

struct ApplicationBridge : ::testing::Test {
  // The program lies below "prog folder", so paths with a blank are covered; the two variables are
  // set before any program is spawned so that each child inherits the log file to write to.
  ApplicationBridge() {
    fProgram = fs::path(fDir.path().toStdString()) / "prog folder" / "zelvo";
    fs::create_directories(fProgram.parent_path() / "data");
    fs::create_directories(TempRoot());
    fLogFile = fProgram.parent_path() / "stand_in.log";
    ::setenv("ZELVO_STAND_IN_LOG", fLogFile.c_str(), 1);
    ::setenv("ZELVO_STAND_IN_WAIT", "1", 1);
    // The places the application is expected to work out for itself; the test compares them with
    // BridgePlaces.
    fPlaces.ProgramFolder = fProgram.parent_path();
    fPlaces.RuntimeFolder = TempRoot();
  }
  // The application is freed first, then the processes the test started are killed and waited for
  // (20 s at most), then any bridge started through fPlaces is ended, so no child outlives the
  // test.
  ~ApplicationBridge() override {
    fApp.reset();
    for (const pid_t lPid : fOthers) ::kill(lPid, SIGKILL);
    yrn::yrnWaitProcessesEnded(fOthers, std::chrono::seconds(20));
    qtnKillAgentProcesses(fPlaces);
    ::unsetenv("ZELVO_STAND_IN_LOG");
    ::unsetenv("ZELVO_STAND_IN_WAIT");
  }
  fs::path TempRoot() const { return fProgram.parent_path() / "tmp"; }

  // Every recording service logs into fCalls; without the HID monitor no monitor thread starts,
  // and TempRoot matches fPlaces.RuntimeFolder.
  TqtnAppContext Context() {
    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
    lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    lContext.HidBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    lContext.NewNotifier = [this] { return std::make_unique<test::TqtnFakeNotifier>(fCalls); };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.Sessions = &fSessions;
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = TempRoot();
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fCalls); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fCalls); };
    lContext.NewRaceClient = [this](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(fCalls); };
    lContext.NewUpdateSession = [this](TqtnFolders&) { return std::make_unique<test::TqtnRecordingUpdateSession>(fCalls); };
    return lContext;
  }
  // The pid is recorded at once, so the destructor kills the process even if an assertion ends the
  // test early.
  pid_t StartOther(const fs::path& aPath) {
    const pid_t lPid = yrn::yrnSpawnProgram(aPath, {});
    fOthers.push_back(lPid);
    return lPid;
  }
  static bool Running(pid_t aPid) { return !yrn::yrnProcessEnded(aPid); }

  QTemporaryDir fDir;
  fs::path fProgram;
  fs::path fLogFile;
  TqtnBridgePlaces fPlaces;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fCalls;
  std::vector<pid_t> fOthers;
  std::unique_ptr<TqtnApplication> fApp;
};

TEST_F(ApplicationBridge, BuildingTheApplicationEndsOurBridgeOnly) {
  const fs::path lBridge = fProgram.parent_path() / "zelvo_bridge";
  test::WriteStandIn(lBridge, "1");
  const pid_t lOurs = qtnRunBridge(fPlaces);
  ASSERT_GT(lOurs, 0);
  // A bridge of the same file name outside the program folder, which building the application must
  // leave running.
  const fs::path lElsewhere = fProgram.parent_path().parent_path() / "elsewhere" / "zelvo_bridge";
  test::WriteStandIn(lElsewhere, "other");
  const pid_t lOtherFolder = StartOther(lElsewhere);
  const fs::path lTool = fProgram.parent_path().parent_path() / "tool";
  test::WriteStandIn(lTool, "tool");
  // This process's pid is then written to the pid records with a start time one off, so the record
  // names the pid but not this process, and it must survive.
  const pid_t lReused = StartOther(lTool);
  // Waits until all three programs have logged, so each runs before the application is built.
  test::WaitForLog(fLogFile, 3);
  {
    // Appended, so the records qtnRunBridge wrote stay.
    std::ofstream lRecords(TempRoot() / "zelvo_bridge.pids", std::ios::app);
    lRecords << lReused << " " << *yrn::yrnProcessStartTime(lReused) + 1 << "\n";
  }

  fApp = std::make_unique<TqtnApplication>(Context());
  EXPECT_FALSE(Running(lOurs));
  EXPECT_TRUE(Running(lOtherFolder));
  EXPECT_TRUE(Running(lReused));
  EXPECT_EQ(fApp->BridgePlaces().ProgramFolder, fPlaces.ProgramFolder);
  EXPECT_EQ(fApp->BridgePlaces().RuntimeFolder, fPlaces.RuntimeFolder);
  EXPECT_TRUE(fApp->BridgeExists());

  // The FE-C action twice: the settings written, two bridges started, each
  // in the program folder, in a session of its own, without arguments.
  fs::remove(fLogFile);
  // Each call starts a new bridge, so two log lines are awaited.
  fApp->StartBridge();
  fApp->StartBridge();
  const auto lLog = test::WaitForLog(fLogFile, 2);
  ASSERT_EQ(lLog.size(), 2u);
  // Field 1 is the folder it ran in, field 3 its pid, and fields from 4 on its command line, which
  // holds only the bridge's path.
  for (const auto& lLine : lLog) {
    EXPECT_EQ(lLine[1], fProgram.parent_path().string());
    EXPECT_EQ(lLine[2], "1");
    EXPECT_EQ(std::vector<std::string>(lLine.begin() + 4, lLine.end()), std::vector<std::string>{lBridge.string()});
    EXPECT_TRUE(Running(std::stoi(lLine[3])));
  }
  // The settings file must begin with the ANT section's wheel entry and hold the user's weight.
  const std::string lIni = test::ReadText(fProgram.parent_path() / "data" / "zelvo_bridge.ini");
  EXPECT_EQ(lIni.rfind("[ANT]\nWHEEL_CIRC=", 0), 0u) << lIni;
  EXPECT_NE(lIni.find("\n[USR]\nTOTAL_WEIGHT="), std::string::npos);
  EXPECT_EQ(lIni.find("[DORV]"), std::string::npos);  // no Dorv trainer

  // Freed: the ANT stick is released; the bridge is started again.
  fApp.reset();
  // The log is removed first, so the wait counts only the start after the free.
  fs::remove(fLogFile);
  const pid_t lAgain = qtnRunBridge(fPlaces);
  ASSERT_GT(lAgain, 0);
  EXPECT_EQ(test::WaitForLog(fLogFile, 1).size(), 1u);
  EXPECT_TRUE(Running(lAgain));
}

}  // namespace
}  // namespace qtn

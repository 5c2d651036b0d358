// A new rider's first ride, end to end on the X display: the real install
// step (scripts/install.sh) into an empty HOME, then the program installed
// there, run by the end-to-end child (ride_child.cpp) on the simulated FE-C
// trainer.
//
// - The install: the program with keys.ini and service.ini, the demo route
//   (in the data folder's videodef, listed in its catalogue) and the demo
//   video (1920 x 1080 at 30 frames a second, the whole loop; made once per
//   build, reused by later installs), and a desktop
//   entry that desktop-file-validate accepts.
// - The Video page lists the demo route with its video found; "Test mode"
//   rides it: the picture changes between grabs taken twice a second and
//   the distance grows; the demo's sky shows blue in the preview and while
//   riding.
// - "Start ride" on the simulated trainer, riding past the demo's segment,
//   and Escape leave one ".ride", its TCX (valid against the TCX v2 schema
//   of the test data) and the segment's ".spf".
// - The install run again keeps that ride's files byte for byte, and a
//   service.ini the rider changed.
// - The program folder moved with its data into another HOME (a restore
//   under another account) finds its demo video and keeps the rider's
//   settings; the video folder in them follows it.
// Screenshots: routes_list.png, test_riding.png and ride-to-<m>_riding.png
// (the demo ride in test mode and on the trainer) and the steps', in the
// screenshot folder's "demo_end_to_end" (the moved folder's in its
// "moved").
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"
#include "render/video/testing/test_video_inspector.h"
#include "ridedata/demo/demo_route.h"
#include "ridedata/model/data_model.h"
#include "support/io/folders.h"
#include "ridedata/ridelog/ride_log.h"
#include "support/crypto/program_keys.h"
#include "ridedata/ridelog/tests/export_schemas.h"
#include "tests/end_to_end/child_run.h"
#include "tests/end_to_end/install_scratch.h"
#include "tests/end_to_end/program_folder.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::ostringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

class DemoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELVO_NEED(E2eSkipReason());
    ASSERT_TRUE(fDir.isValid());
    fRoot = E2eRoot(fDir);
    fChild = std::make_unique<TE2eChild>(Home(), fRoot / "runtime", qtnScreenshotFolder() / "demo_end_to_end");
  }

  fs::path Home() const { return fRoot / "home"; }
  fs::path ProgramFolder() const { return Home() / ".local" / "share" / "zelvo"; }
  fs::path DataFolder() const { return ProgramFolder() / "data"; }
  fs::path Trace(const std::string& aScenario) const { return fRoot / (aScenario + ".trace"); }

  // The README's install step, as the rider runs it: HOME the test's,
  // XDG_DATA_HOME unset. Its output is kept in fInstallOutput.
  int Install() {
    QProcess lInstall;
    QProcessEnvironment lEnv = QProcessEnvironment::systemEnvironment();
    lEnv.insert("HOME", QString::fromStdString(Home().string()));
    lEnv.remove("XDG_DATA_HOME");
    lInstall.setProcessEnvironment(lEnv);
    lInstall.setProcessChannelMode(QProcess::MergedChannels);
    lInstall.start("bash", {QString::fromStdString((fs::path(ZELVO_SOURCE_DIR) / "scripts" / "install.sh").string()),
                            QString::fromStdString(ZELVO_BUILD_DIR)});
    if (!lInstall.waitForStarted(10000) || !lInstall.waitForFinished(400000)) {
      lInstall.kill();
      lInstall.waitForFinished(5000);
      return -1;
    }
    fInstallOutput = lInstall.readAll().toStdString();
    std::printf("%s", fInstallOutput.c_str());
    return lInstall.exitStatus() == QProcess::NormalExit ? lInstall.exitCode() : -1;
  }

  // Runs one scenario of the child to its end (on the installed program
  // folder unless another is given); its trace.
  std::vector<TE2eRecord> Run(const std::string& aScenario, int aWatchdogMs, const fs::path& aFolder = {}) {
    fs::remove(Trace(aScenario));  // a scenario run again writes a new trace
    EXPECT_TRUE(fChild->Start(aFolder.empty() ? ProgramFolder() : aFolder, aScenario, Trace(aScenario), -1));
    EXPECT_TRUE(fChild->Finished(aWatchdogMs)) << "watchdog: the " << aScenario << " child did not end";
    EXPECT_EQ(fChild->Process().exitStatus(), QProcess::NormalExit) << aScenario;
    EXPECT_EQ(fChild->Process().exitCode(), 0) << aScenario;
    fChild->ExpectCleanClose(aScenario.c_str());
    const auto lTrace = ReadE2eTrace(Trace(aScenario));
    for (const TE2eRecord& e : Of(lTrace, "error")) ADD_FAILURE() << aScenario << ", step " << e.A << ": " << e.Text;
    return lTrace;
  }

  // The demo's sky shows blue in every grab of the video window, the
  // preview's and the ride's alike (the video reaches the window through
  // the video target or straight, scaled or 1:1).
  // Grabs before the first frame showed (black) are left out. Returns the
  // grabs checked while riding.
  static int ExpectBlueSky(const std::vector<TE2eRecord>& aTrace, const char* aRun) {
    int lGrabs = 0, lRiding = 0;
    for (const TE2eRecord& s : Of(aTrace, "sky")) {
      if (std::max({s.A, s.B, s.C}) < 16) continue;
      ++lGrabs;
      lRiding += s.Text == "1" || s.Text == "2";
      EXPECT_GE(s.C, s.A + 30) << aRun << ", screen state " << s.Text << ": the sky is (" << s.A << ", " << s.B
                               << ", " << s.C << "), not blue";
    }
    EXPECT_GT(lGrabs, 0) << aRun << ": no grab showed the video";
    return lRiding;
  }

  // Run by root (as CI runs), the install step refuses a way through a
  // folder others may change (/tmp): a folder of root's alone.
  QTemporaryDir fDir{
      QString::fromStdString((qtnInstallScratchParent(ZELVO_BUILD_DIR) / "zelvo-demo-e2e-XXXXXX").string())};
  fs::path fRoot;
  std::unique_ptr<TE2eChild> fChild;
  std::string fInstallOutput;
};

TEST_F(DemoEndToEnd, AFreshInstallListsTheDemoRouteAndTestModeRidesIt) {
  ASSERT_EQ(Install(), 0) << fInstallOutput;
  // What the install put in place.
  EXPECT_TRUE(fs::exists(ProgramFolder() / "zelvo"));
  EXPECT_EQ(ReadBytes(ProgramFolder() / "keys.ini"), ReadBytes(fs::path(ZELVO_BUILD_DIR) / "program" / "keys.ini"));
  EXPECT_EQ(ReadBytes(ProgramFolder() / "service.ini"), ReadBytes(fs::path(ZELVO_BUILD_DIR) / "program" / "service.ini"));
  const std::string lEntry = std::string(qtnDemoEntryName);
  EXPECT_TRUE(fs::exists(DataFolder() / "videodef" / (lEntry + ".qtnd")));
  EXPECT_TRUE(fs::exists(DataFolder() / "videodef" / "rides.xml"));
  const fs::path lVideo = ProgramFolder() / "videos" / (qtnDemoVideoBase() + ".mp4");
  ASSERT_TRUE(fs::exists(lVideo));
  EXPECT_GT(fs::file_size(lVideo), 1000000u);
  // The demo video: 1920 x 1080 at 30 frames a second, the whole loop.
  const yrn::TyrnTestVideoFormat lFormat = yrn::yrnTestVideoFormat(lVideo.string());
  EXPECT_EQ(lFormat.Width, 1920);
  EXPECT_EQ(lFormat.Height, 1080);
  EXPECT_EQ(lFormat.RateNum, 30);
  EXPECT_EQ(lFormat.RateDen, 1);
  EXPECT_EQ(lFormat.Frames, TqtnDemoRoute().FrameCount());
  const fs::path lDesktop = Home() / ".local" / "share" / "applications" / "zelvo.desktop";
  ASSERT_TRUE(fs::exists(lDesktop));
  EXPECT_EQ(std::system(("desktop-file-validate '" + lDesktop.string() + "'").c_str()), 0);
  EXPECT_NE(ReadBytes(lDesktop).find("Exec=\"" + (ProgramFolder() / "zelvo").string() + "\""), std::string::npos)
      << ReadBytes(lDesktop);

  // The Video page: the demo route, its video found, "Test mode" ready.
  const auto lRoutes = Run("routes", 400000);
  const auto lListed = Of(lRoutes, "route");
  ASSERT_EQ(lListed.size(), 1u) << "the route list never showed";
  EXPECT_GE(lListed[0].A, 1) << "no route listed";
  EXPECT_EQ(lListed[0].Text, lEntry);
  EXPECT_EQ(lListed[0].B, 1) << "the demo video was not found (play state)";
  EXPECT_EQ(lListed[0].C, 1) << "\"Test mode\" cannot start";
  ExpectBlueSky(lRoutes, "choosing");

  // Test mode: the picture moves with the distance.
  const auto lTest = Run("test", 600000);
  int lGrabs = 0, lChanged = 0;
  double lFirst = -1, lLast = -1;
  for (const TE2eRecord& p : Of(lTest, "picture")) {
    if ((p.Text != "1" && p.Text != "2") || p.A < 0) continue;  // riding, and not the first grab
    ++lGrabs;
    lChanged += p.A > 0.02;
    if (lFirst < 0) lFirst = p.B;
    lLast = p.B;
  }
  std::printf("test mode: %d grabs while riding, %d with a changed picture, %.1f m to %.1f m\n", lGrabs, lChanged,
              lFirst, lLast);
  EXPECT_GE(lGrabs, 10);
  EXPECT_GE(lChanged, lGrabs * 3 / 4) << "the picture stood still";
  EXPECT_GT(lLast, lFirst + 20) << "the distance did not grow";
  EXPECT_TRUE(FilesEndingIn(DataFolder(), ".ride").empty()) << "a test ride was saved";
  EXPECT_GE(ExpectBlueSky(lTest, "test mode"), 5) << "too few grabs while riding";
}

TEST_F(DemoEndToEnd, ARideOnTheTrainerLeavesItsFilesAndASecondInstallKeepsThem) {
  ASSERT_EQ(Install(), 0) << fInstallOutput;
  // The rider pairs the FE-C trainer (what the settings page stores).
  yrn::yrnSetProgramKeyFile(ProgramFolder() / "keys.ini");
  TE2eProgramParams lRider;
  lRider.RiderId = 0;  // no race network
  WriteE2eRider(ProgramFolder() / "zelvo", fRoot / "tmp", lRider);
  yrn::yrnSetProgramKeyFile({});

  // "Start ride", past the segment's end, Escape.
  const int lTo = static_cast<int>(TqtnDemoRoute::cSegmentStop) + 30;
  const auto lRide = Run("ride-to-" + std::to_string(lTo), 900000);
  const auto lRides = FilesEndingIn(DataFolder(), "_R01.ride");
  ASSERT_EQ(lRides.size(), 1u);
  TqtnRideLog lLog;
  lLog.LoadFromFile(lRides[0]);
  EXPECT_GT(lLog.PointCount(), 10);
  const auto lTcx = FilesEndingIn(DataFolder(), ".tcx");
  ASSERT_EQ(lTcx.size(), 1u) << "one activity: the demo's laps stay one";
  EXPECT_TRUE(qtnValidatesAgainst(qtnTcxSchema(), lTcx[0]));
  EXPECT_EQ(FilesEndingIn(DataFolder(), ".spf").size(), 1u) << "no result of the demo's segment";

  // Everything in the data folder, and a service.ini the rider changed.
  std::map<fs::path, std::string> lBefore;
  for (const auto& lFile : fs::recursive_directory_iterator(DataFolder()))
    if (lFile.is_regular_file()) lBefore[lFile.path()] = ReadBytes(lFile.path());
  const std::string lMine = ReadBytes(ProgramFolder() / "service.ini") + "\n# the rider's own line\n";
  std::ofstream(ProgramFolder() / "service.ini", std::ios::binary | std::ios::trunc) << lMine;

  ASSERT_EQ(Install(), 0) << fInstallOutput;
  std::map<fs::path, std::string> lAfter;
  for (const auto& lFile : fs::recursive_directory_iterator(DataFolder()))
    if (lFile.is_regular_file()) lAfter[lFile.path()] = ReadBytes(lFile.path());
  EXPECT_EQ(lAfter.size(), lBefore.size());
  for (const auto& [lPath, lBytes] : lBefore) EXPECT_EQ(lAfter[lPath], lBytes) << lPath << " changed";
  EXPECT_EQ(ReadBytes(ProgramFolder() / "service.ini"), lMine);
  // Nothing new was shipped: no ".new" beside it.
  EXPECT_FALSE(fs::exists(ProgramFolder() / "service.ini.new"));
}

// The settings of a program folder (its data folder's file, read with the
// folder's keys).
struct TStoredSettings {
  std::string VideoFolder;
  std::int32_t Ftp = 0;
};
TStoredSettings ReadSettings(const fs::path& aProgramFolder, const fs::path& aTemp) {
  yrn::yrnSetProgramKeyFile(aProgramFolder / "keys.ini");
  TqtnFolders lFolders;
  lFolders.Initialize(true, aProgramFolder / "zelvo", aTemp);
  TqtnMainData lData(lFolders);
  lData.Open(nullptr);
  yrn::yrnSetProgramKeyFile({});
  return {lData.Config().VideoFolder, lData.User().Ftp};
}

TEST_F(DemoEndToEnd, AMovedProgramFolderFindsItsDemoVideoAndSettings) {
  ASSERT_EQ(Install(), 0) << fInstallOutput;
  // The rider's own FTP.
  yrn::yrnSetProgramKeyFile(ProgramFolder() / "keys.ini");
  TE2eProgramParams lRider;
  lRider.RiderId = 0;
  lRider.Ftp = 287;
  WriteE2eRider(ProgramFolder() / "zelvo", fRoot / "tmp", lRider);
  yrn::yrnSetProgramKeyFile({});
  const std::string lEntry = std::string(qtnDemoEntryName);

  // In the old place the video folder is found and kept in the settings
  // as a whole path.
  const auto lBefore = Of(Run("routes", 400000), "route");
  ASSERT_EQ(lBefore.size(), 1u) << "the route list never showed";
  EXPECT_EQ(lBefore[0].B, 1) << "the demo video was not found before the move";
  EXPECT_EQ(fs::path(ReadSettings(ProgramFolder(), fRoot / "tmp").VideoFolder), ProgramFolder() / "videos");

  // The whole program folder, data and videos, into another HOME; the old
  // place is gone.
  const fs::path lNewHome = fRoot / "new-home";
  const fs::path lMoved = lNewHome / ".local" / "share" / "zelvo";
  fs::create_directories(lMoved.parent_path());
  fs::rename(ProgramFolder(), lMoved);
  fChild = std::make_unique<TE2eChild>(lNewHome, fRoot / "runtime-moved",
                                       qtnScreenshotFolder() / "demo_end_to_end" / "moved");
  const auto lAfter = Of(Run("routes", 400000, lMoved), "route");
  ASSERT_EQ(lAfter.size(), 1u) << "the route list never showed";
  EXPECT_GE(lAfter[0].A, 1) << "no route listed";
  EXPECT_EQ(lAfter[0].Text, lEntry);
  EXPECT_EQ(lAfter[0].B, 1) << "the demo video was not found after the move";
  EXPECT_EQ(lAfter[0].C, 1) << "\"Test mode\" cannot start";
  const TStoredSettings lSettings = ReadSettings(lMoved, fRoot / "tmp");
  EXPECT_EQ(fs::path(lSettings.VideoFolder), lMoved / "videos");
  EXPECT_EQ(lSettings.Ftp, 287);
}

}  // namespace
}  // namespace qtn::test

// The program end to end on the X display with Mesa's GL: a program folder
// built from scratch (program_folder.h), the loopback race-server
// simulator, and children (ride_child.cpp) that run the program's start-up
// on the simulated ANT stick with one FE-C trainer, each with its own HOME
// and XDG_RUNTIME_DIR.
//
// - Idle: the program starts on the folder, pairs the trainer named in the
//   data file and greets the race server (hello, joins).
// - The ride: (1) test mode 12 s, Esc: no ride, state or export file;
//   (2) "Start ride", SIGKILL after 15 points; (3) a new child offers
//   "Continue ride" at that distance and frame; riding 110 m and 27
//   points more and past the segment, Esc, "Reset ride". The grabbed
//   frame index never goes back and follows the engine's distance (within
//   0.5 s of video in the plain build; only recorded under the
//   sanitizers); the server gets ride data with the route's SKU and a
//   growing distance, more of it while a rider is 50 m ahead; at the end
//   one "_R01" ".ride" with both runs' points, its TCX (valid against the
//   TCX v2 schema of the test data, by xmllint), the segment's ".spf", and
//   no ride-state file. Each run ends on what it waits for (a distance, a
//   count of points), never on the clock alone.
// - Switching to the riding screen ("Test mode", Esc, again; 8 times, or
//   ZELVO_E2E_SWITCHES) while the test grabs the screen from the click on:
//   no grab shows the screen drawn twice side by side. Under load (the
//   lead's runs: taskset -c 2-7 stress-ng --cpu 12 beside it) each stage
//   of a layout change stays on the screen longer; with
//   ZELVO_E2E_KEEP_GRABS=1 every grab is kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/race_client/testing/race_server_sim.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/ridelog/ride_log_point.h"
#include "ridedata/ridelog/tests/export_schemas.h"
#include "tests/end_to_end/child_run.h"
#include "tests/end_to_end/program_folder.h"
#include "tests/end_to_end/ride_trace.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool cSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool cSanitized = true;
#else
constexpr bool cSanitized = false;
#endif
#else
constexpr bool cSanitized = false;
#endif

// Where the index band sits in the 640 x 360 video: below the overlays'
// top band, above the road markers.
constexpr std::int32_t cIndexTop = 64;

class RideEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELVO_NEED(E2eSkipReason());
    ASSERT_TRUE(fDir.isValid());
    fRoot = E2eRoot(fDir);
    fs::create_directories(fRoot / "program");
    fChild = std::make_unique<TE2eChild>(fRoot / "home", fRoot / "runtime", Screens());
    fServer = std::make_unique<TqtnRaceServerSim>();
    TE2eProgramParams lParams;
    lParams.RaceServerPort = fServer->Port();
    lParams.IndexTop = cIndexTop;
    fFolder = std::make_unique<TE2eProgramFolder>(fRoot / "program", lParams);
  }

  fs::path Trace(const std::string& aScenario) const { return fRoot / (aScenario + ".trace"); }
  static fs::path Screens() { return qtnScreenshotFolder() / "ride_end_to_end"; }

  void Start(const std::string& aScenario) {
    ASSERT_TRUE(fChild->Start(fFolder->Root(), aScenario, Trace(aScenario), cIndexTop));
  }
  bool Until(const std::function<bool()>& aDone, int aWatchdogMs, const std::function<void()>& aEach = {}) {
    return fChild->Until(aDone, aWatchdogMs, aEach);
  }
  void ExpectCleanClose(const char* aRun) { fChild->ExpectCleanClose(aRun); }
  bool Finished(int aWatchdogMs, const std::function<void()>& aEach = {}) {
    return fChild->Finished(aWatchdogMs, aEach);
  }

  // The user folder's ride-state, ride and export files.
  std::vector<fs::path> RideFiles() const {
    std::vector<fs::path> lAll;
    for (const char* lEnd : {".ride", ".tcx", ".spf", ".ride_state"})
      for (const fs::path& p : FilesEndingIn(fFolder->DataFolder(), lEnd)) lAll.push_back(p);
    return lAll;
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  std::unique_ptr<TE2eChild> fChild;
  std::unique_ptr<TqtnRaceServerSim> fServer;
  std::unique_ptr<TE2eProgramFolder> fFolder;
};

// The program on the folder: the trainer of the data file paired, the race
// server greeted, and closed again with status 0.
TEST_F(RideEndToEnd, TheProgramStartsOnTheFolderPairsTheTrainerAndGreetsTheRaceServer) {
  Start("idle");
  ASSERT_TRUE(Finished(300000)) << "watchdog: the child did not end";
  EXPECT_EQ(fChild->Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(fChild->Process().exitCode(), 0);
  ExpectCleanClose("idle");
  const auto lTrace = ReadE2eTrace(Trace("idle"));
  ASSERT_FALSE(Of(lTrace, "window").empty()) << "the main window never came";
  for (const TE2eRecord& e : Of(lTrace, "error")) ADD_FAILURE() << e.Text;
  bool lPaired = false;
  for (const TE2eRecord& r : Of(lTrace, "ant")) lPaired = lPaired || r.A == fFolder->Params().FecDevice;
  EXPECT_TRUE(lPaired) << "the stick never tracked the paired FE-C trainer";
  int lHello = 0, lJoin = 0, lRideData = 0;
  for (const TqtnSimDatagram& d : fServer->Received()) {
    lHello += d.Type == qtnNetTypeHello;
    lJoin += d.Type == qtnNetTypeJoin;
    lRideData += d.Type == qtnNetTypeRideData;
  }
  EXPECT_GE(lHello, 1);
  EXPECT_GE(lJoin, 1) << "no idle packets";
  EXPECT_EQ(lRideData, 0) << "ride data while nobody rides";
  EXPECT_TRUE(RideFiles().empty());
}

// Ride data the server received since aFrom: (arrival index, SKU, distance).
struct TRideData {
  std::int32_t Sku = 0;
  double Distance = 0;
};
std::vector<TRideData> RideData(const std::vector<TqtnSimDatagram>& aReceived, std::size_t aFrom = 0) {
  std::vector<TRideData> lResult;
  for (std::size_t i = aFrom; i < aReceived.size(); ++i) {
    if (aReceived[i].Type != qtnNetTypeRideData) continue;
    const auto lPacket = TqtnNetRideDataPacket::Parse(aReceived[i].Bytes);
    if (lPacket) lResult.push_back({lPacket->fSkuIndex, lPacket->fData.Distance()});
  }
  return lResult;
}

// The first frame the render thread drew after the click that started
// riding has the size of the riding video panel (as it stands a second or
// more later, riding) in device pixels: the layout change (the ride screen's own and the
// main window's bars) reached the render context before that frame, with
// no smaller picture in a corner.
void CheckFirstFrame(const std::vector<TE2eRecord>& aTrace, const char* aRun) {
  SCOPED_TRACE(aRun);
  const auto lFirst = Of(aTrace, "firstframe");
  ASSERT_EQ(lFirst.size(), 1u) << "no frame recorded after the riding state began";
  const TE2eRecord& f = lFirst.front();
  EXPECT_EQ(f.C, 1) << "not riding within the child's patience (120 s) after the click";
  const std::string lSeen = std::to_string(int(f.A)) + "x" + std::to_string(int(f.B));
  EXPECT_EQ(lSeen, f.Text) << "first frame " << lSeen << ", riding panel " << f.Text;
}

// The frame index follows the engine's distance and never goes back while
// the rider rides (screen states 1 and 2; a finished ride shows its start
// again). Under the sanitizers, which slow the machine, both are only
// recorded. Within 0.5 s of video, plus what the rider covers in 0.1 s at
// up to 10 m/s (3 frames): the grab shows the frame last presented, which
// the render loop drew up to one of its frames (under 0.1 s) before the
// distance was read.
void CheckFrames(const std::vector<TE2eRecord>& aGrabs, const char* aRun) {
  SCOPED_TRACE(aRun);
  constexpr double cTolerance = 0.5 * TE2eProgramFolder::cFps + 3;
  std::int32_t lLast = -1;
  int lRead = 0;
  int lBack = 0;
  double lWorst = 0;
  for (const TE2eRecord& g : aGrabs) {
    const auto lIndex = static_cast<std::int32_t>(g.A);
    if (lIndex < 0 || g.B < 0 || (g.Text != "1" && g.Text != "2")) continue;
    ++lRead;
    if (lIndex < lLast) {
      ++lBack;
      if (!cSanitized) ADD_FAILURE() << "the video went back from frame " << lLast << " to " << lIndex << " at " << g.Ms << " ms";
    }
    lLast = std::max(lLast, lIndex);
    const double lOff = lIndex - TE2eProgramFolder::FrameAt(g.B);
    if (std::fabs(lOff) > std::fabs(lWorst)) lWorst = lOff;
    if (!cSanitized && g.Text == "1") {
      EXPECT_NEAR(lIndex, TE2eProgramFolder::FrameAt(g.B), cTolerance)
          << "frame " << lIndex << " at " << g.B << " m (" << g.Ms << " ms)";
    }
  }
  std::printf("%s: %d frame indexes read while riding, the farthest %.1f frames from the distance, %d times back\n",
              aRun, lRead, lWorst, lBack);
  EXPECT_GT(lRead, 0) << "no frame index could be read from the video window while riding";
}

TEST_F(RideEndToEnd, TestRideKilledRideContinuedAndReset) {
  // The race server answers joins; once asked, it reports a rider 50 m
  // ahead of what the client last said.
  bool lRiderAhead = false;
  std::size_t lSeen = 0;
  const auto lServe = [&] {
    const auto lReceived = fServer->Received();
    for (; lSeen < lReceived.size(); ++lSeen) {
      const TqtnSimDatagram& d = lReceived[lSeen];
      try {
        if (d.Type == qtnNetTypeJoin) fServer->SendJoinAck(fFolder->Params().RiderId);
        if (d.Type == qtnNetTypeRideData && lRiderAhead) {
          const auto lPacket = TqtnNetRideDataPacket::Parse(d.Bytes);
          if (lPacket)
            fServer->SendSkuRiders(true, fFolder->Params().RiderId, static_cast<std::int16_t>(lPacket->fSkuIndex),
                                   {{999, TqtnNetRiderDataLong::Pack(8.0, lPacket->fData.Distance() + 50, 200)}});
        }
      } catch (const std::exception&) {
        // No client address yet.
      }
    }
  };

  // (1) Test mode for 12 s, Esc.
  Start("test");
  ASSERT_TRUE(Finished(600000, lServe)) << "watchdog: the test-mode child did not end";
  const auto lTest = ReadE2eTrace(Trace("test"));
  if (!Of(lTest, "skip").empty()) GTEST_SKIP() << Of(lTest, "skip").front().Text;
  for (const TE2eRecord& e : Of(lTest, "error")) ADD_FAILURE() << "test mode, step " << e.A << ": " << e.Text;
  EXPECT_EQ(fChild->Process().exitCode(), 0);
  ExpectCleanClose("test mode");
  CheckFirstFrame(lTest, "test mode");
  CheckFrames(Of(lTest, "grab"), "test mode");
  EXPECT_TRUE(RideFiles().empty()) << "a test ride left " << RideFiles().front();

  // (2) A ride, killed after 15 points. The server sees idle packets while
  // the rider chooses, then ride data.
  fServer->ClearReceived();
  lSeen = 0;
  Start("ride");
  const auto lPoints = [&] {
    double lMost = 0;
    for (const TE2eRecord& g : Of(ReadE2eTrace(Trace("ride")), "grab")) lMost = std::max(lMost, g.C);
    return lMost;
  };
  // While choosing, idle packets (joins) and no ride data.
  ASSERT_TRUE(Until([&] { return lPoints() >= 1; }, 400000, lServe)) << "the ride never started";
  {
    const auto lReceived = fServer->Received();
    int lJoins = 0;
    for (const TqtnSimDatagram& d : lReceived) {
      if (d.Type == qtnNetTypeRideData) break;
      lJoins += d.Type == qtnNetTypeJoin;
    }
    EXPECT_GE(lJoins, 1) << "no idle packets while the rider chose";
  }
  // 6 s without a rider near, then 6 s with a rider 50 m ahead.
  const auto lCountSince = [&](std::size_t aFrom) { return RideData(fServer->Received(), aFrom).size(); };
  std::size_t lMark = fServer->ReceivedCount();
  Until([] { return false; }, 6000, lServe);
  const double lAlone = lCountSince(lMark) / 6.0;
  lRiderAhead = true;
  Until([] { return false; }, 1000, lServe);
  lMark = fServer->ReceivedCount();
  Until([] { return false; }, 6000, lServe);
  const double lNear = lCountSince(lMark) / 6.0;
  lRiderAhead = false;
  std::printf("ride data: %.2f packets a second alone, %.2f with a rider 50 m ahead\n", lAlone, lNear);
  EXPECT_GT(lNear, 2 * lAlone) << lNear << " ride-data packets a second with a rider ahead, " << lAlone << " without";
  ASSERT_TRUE(Until([&] { return lPoints() >= 15; }, 300000, lServe)) << "15 points never came";
  ::kill(static_cast<pid_t>(fChild->Process().processId()), SIGKILL);
  ASSERT_TRUE(Finished(10000));
  const auto lRide = ReadE2eTrace(Trace("ride"));
  CheckFirstFrame(lRide, "ride");
  CheckFrames(Of(lRide, "grab"), "ride");
  {
    const auto lData = RideData(fServer->Received());
    ASSERT_FALSE(lData.empty()) << "no ride data reached the server";
    double lLast = -1;
    for (const TRideData& r : lData) {
      EXPECT_EQ(r.Sku, fFolder->SkuIndex());
      EXPECT_GE(r.Distance, lLast);
      lLast = r.Distance;
    }
    EXPECT_GT(lLast, lData.front().Distance) << "the distance did not grow";
  }
  const auto lRideGrabs = Of(lRide, "grab");
  ASSERT_FALSE(lRideGrabs.empty());
  const double lKilledAt = lRideGrabs.back().B;

  // (3) Continue ride at that distance and frame; 110 m and 27 points more
  // (about 30 s on a quiet machine) and past the segment's end; Esc; Reset
  // ride.
  const double lRideTo = std::max(lKilledAt + 110, fFolder->Params().SegmentStop + 20);
  const std::string lResumeScenario =
      "resume-" + std::to_string(int(std::ceil(lRideTo))) + "-" + std::to_string(int(lPoints()) + 27);
  Start(lResumeScenario);
  ASSERT_TRUE(Finished(900000, lServe)) << "watchdog: the resuming child did not end";
  const auto lResume = ReadE2eTrace(Trace(lResumeScenario));
  for (const TE2eRecord& e : Of(lResume, "error")) ADD_FAILURE() << "resume, step " << e.A << ": " << e.Text;
  EXPECT_EQ(fChild->Process().exitCode(), 0);
  ExpectCleanClose("resumed ride");
  CheckFirstFrame(lResume, "resumed ride");
  const auto lOffers = Of(lResume, "offer");
  ASSERT_EQ(lOffers.size(), 1u);
  EXPECT_EQ(lOffers[0].A, 1) << "\"Continue ride\" was not offered";
  EXPECT_NEAR(lOffers[0].B, lKilledAt, 15) << "offered at another distance";
  if (!cSanitized && lOffers[0].C >= 0) {
    EXPECT_NEAR(lOffers[0].C, TE2eProgramFolder::FrameAt(lOffers[0].B), 0.5 * TE2eProgramFolder::cFps);
  }
  CheckFrames(Of(lResume, "grab"), "resumed ride");

  // One ride of both runs, its TCX, the segment's performance, no state.
  const auto lRides = FilesEndingIn(fFolder->DataFolder(), "_R01.ride");
  ASSERT_EQ(lRides.size(), 1u);
  EXPECT_EQ(FilesEndingIn(fFolder->DataFolder(), ".ride").size(), 1u);
  const auto lTcx = FilesEndingIn(fFolder->DataFolder(), ".tcx");
  ASSERT_EQ(lTcx.size(), 1u);
  EXPECT_EQ(FilesEndingIn(fFolder->DataFolder(), ".spf").size(), 1u);
  EXPECT_TRUE(FilesEndingIn(fFolder->DataFolder(), ".ride_state").empty()) << "the ride state is left";
  // Both runs' points: 15 or more before the kill, 27 or more after.
  TqtnRideLog lLog;
  lLog.LoadFromFile(lRides[0]);
  EXPECT_GE(lLog.PointCount(), 15 + 25);
  ASSERT_GT(lLog.PointCount(), 0);
  EXPECT_GT(lLog.GetPoint(lLog.PointCount() - 1).Distance, lKilledAt + 100);
  EXPECT_TRUE(qtnValidatesAgainst(qtnTcxSchema(), lTcx[0]));
}

// Whether a grab shows the screen twice side by side: the window system
// moved a window's old pixels to its new place and left them where they
// were too. Then some horizontal shift s maps the picture onto itself: in
// the rows between 30 % and 55 % of the height (where both layouts show
// the video, whose test picture is a grey ramp from left to right), most
// rows hold a long run of pixels equal to those s further right, and the
// run is no flat colour (a ramp repeats itself nowhere else, but black or
// grey panels match any shift).
bool DrawnTwice(const QImage& aGrab) {
  const QImage lGrey = aGrab.scaledToWidth(480, Qt::FastTransformation).convertToFormat(QImage::Format_Grayscale8);
  const int lWidth = lGrey.width();
  std::vector<const std::uint8_t*> lRows;
  for (int y = lGrey.height() * 30 / 100; y < lGrey.height() * 55 / 100; y += 2) lRows.push_back(lGrey.constScanLine(y));
  for (int lShift = lWidth / 10; lShift < lWidth * 9 / 10; ++lShift) {
    std::size_t lRepeated = 0;
    for (const std::uint8_t* r : lRows) {
      int lRun = 0, lLow = 255, lHigh = 0;
      bool lFound = false;
      for (int x = 0; x + lShift < lWidth && !lFound; ++x) {
        if (std::abs(int(r[x]) - int(r[x + lShift])) <= 2) {
          ++lRun;
          lLow = std::min(lLow, int(r[x]));
          lHigh = std::max(lHigh, int(r[x]));
          lFound = lRun >= lWidth / 4 && lHigh - lLow >= 16;
        } else {
          lRun = 0;
          lLow = 255;
          lHigh = 0;
        }
      }
      lRepeated += lFound;
    }
    if (lRepeated * 2 >= lRows.size()) return true;
  }
  return false;
}

// Switching to the riding screen ("Test mode") while the test grabs the
// screen as often as it can, from the click until Esc: no grab shows the
// screen drawn twice (the old layout's pixels moved by the window system
// beside those it left behind). Under load the window system shows each
// stage of the change for longer; the test passes at any load. The number
// of switches: ZELVO_E2E_SWITCHES (default 8).
TEST_F(RideEndToEnd, SwitchingToTheRidingScreenNeverShowsTheScreenTwice) {
  const char* lCount = std::getenv("ZELVO_E2E_SWITCHES");
  const int lSwitches = lCount ? std::max(1, std::atoi(lCount)) : 8;
  const std::string lScenario = "switch-" + std::to_string(lSwitches);
  Start(lScenario);
  int lGrabs = 0, lTwiceCount = 0, lSeenSwitch = 0;
  std::vector<int> lPerSwitch(static_cast<std::size_t>(lSwitches) + 1, 0);
  ASSERT_TRUE(Finished(120000 + lSwitches * 60000, [&] {
    const auto lTrace = ReadE2eTrace(Trace(lScenario));
    const auto lSteps = Of(lTrace, "step");
    const auto lClicks = Of(lTrace, "click");
    if (lSteps.empty() || lClicks.empty()) return;
    // From the click (announced before it) until the riding step ends.
    const TE2eRecord& lClick = lClicks.back();
    const bool lRiding = lSteps.back().A == 4 || lClick.Ms >= lSteps.back().Ms;
    if (!lRiding) return;
    const int lSwitch = int(lClick.A);
    int lWidth = 0, lHeight = 0;
    if (std::sscanf(lClick.Text.c_str(), "%dx%d", &lWidth, &lHeight) != 2) return;
    const QImage lGrab =
        QGuiApplication::primaryScreen()->grabWindow(0, int(lClick.B), int(lClick.C), lWidth, lHeight).toImage();
    ++lGrabs;
    ++lPerSwitch[static_cast<std::size_t>(std::min(lSwitch, lSwitches))];
    lSeenSwitch = std::max(lSeenSwitch, lSwitch);
    const bool lTwice = DrawnTwice(lGrab);
    if (std::getenv("ZELVO_E2E_KEEP_GRABS") != nullptr)
      qtnKeepScreenshot(lGrab, "ride_end_to_end/grab" + std::to_string(lGrabs) + (lTwice ? "_twice" : "") + ".png");
    if (lTwice) {
      ++lTwiceCount;
      qtnKeepScreenshot(lGrab, "ride_end_to_end/switch" + std::to_string(lSwitch) + "_twice_" +
                                   std::to_string(lTwiceCount) + ".png");
    }
  })) << "watchdog: the child did not end";
  EXPECT_EQ(fChild->Process().exitCode(), 0);
  ExpectCleanClose(lScenario.c_str());
  const auto lTrace = ReadE2eTrace(Trace(lScenario));
  for (const TE2eRecord& e : Of(lTrace, "error")) ADD_FAILURE() << e.Text;
  int lWithGrabs = 0;
  for (int n = 1; n <= lSwitches; ++n) lWithGrabs += lPerSwitch[static_cast<std::size_t>(n)] > 0;
  std::printf("switches: %d, with grabs: %d, grabs: %d, drawn twice: %d\n", lSeenSwitch, lWithGrabs, lGrabs,
              lTwiceCount);
  EXPECT_EQ(lSeenSwitch, lSwitches);
  EXPECT_EQ(lWithGrabs, lSwitches) << "a switch without a grab";
  EXPECT_EQ(lTwiceCount, 0) << "grabs showing the screen twice, kept as ride_end_to_end/switch<n>_twice_<k>.png";
}

}  // namespace
}  // namespace qtn::test

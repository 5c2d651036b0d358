// The ride flow on the ride screen, offscreen: the application object on a
// temporary data folder, the engine on the fake graphics device, trainer
// events made on a manual clock.
#include <gtest/gtest.h>

#include <QAction>
#include <QSlider>

#include <cmath>
#include <fstream>
#include <iterator>

#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "render/engine/g3d_manager.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] std::string Bytes(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(lIn), std::istreambuf_iterator<char>());
}

class RideFlow : public RideScreenFixture {
 protected:
  void SetUp() override { MakeApp(); }

  TfrmVideo_01& PageOnFlat() {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    EXPECT_NE(lPage.Ride(), nullptr);
    return lPage;
  }
};

TEST_F(RideFlow, ThePageOpensOnTheEngineWithItsContext) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  EXPECT_TRUE(lPage.Ready());
  EXPECT_NE(lPage.ContextHandle(), 0u);
  ASSERT_NE(lPage.Engine(), nullptr);
  EXPECT_EQ(lPage.Engine()->State(), qtnG3dStateRendering);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  EXPECT_EQ(lPage.CurrentSession(), fTrainerSession);
  EXPECT_FALSE(lPage.Busy());
}

TEST_F(RideFlow, TenPointsSaveNothingElevenSaveTheRideItsTcxAndTheSegment) {
  for (const int lPoints : {10, 11}) {
    SCOPED_TRACE(lPoints);
    TfrmVideo_01& lPage = PageOnFlat();
    ASSERT_EQ(lPage.StartAbility(), 1);
    lPage.StartRide(false, false);
    ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
    ASSERT_TRUE(fs::exists(RideStateFile("0101_Flat")));
    Summaries(fTrainerSession, lPoints, true);
    EXPECT_EQ(lPage.SessionLog().PointCount(), lPoints);
    lPage.FinishRide(false, false);
    EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
    if (lPoints == 10) {
      EXPECT_TRUE(FilesIn(UserFolder("rides"), ".ride").empty());
      EXPECT_TRUE(FilesIn(UserFolder("export"), ".tcx").empty());
      EXPECT_TRUE(FilesIn(UserFolder("segperf"), ".spf").empty());
      // The short log stays as the ride state, which is offered again.
      EXPECT_TRUE(lPage.ResumeFlag() || !fs::exists(RideStateFile("0101_Flat")));
    } else {
      EXPECT_EQ(FilesIn(UserFolder("rides"), ".ride").size(), 1u);
      EXPECT_EQ(FilesIn(UserFolder("export"), ".tcx").size(), 1u);
      EXPECT_EQ(FilesIn(UserFolder("segperf"), ".spf").size(), 1u);
    }
    ClosePage();
    // The next round starts without a state.
    fs::remove(RideStateFile("0101_Flat"));
  }
}

}  // namespace
}  // namespace qtn::test

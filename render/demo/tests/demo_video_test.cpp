// The demo video's picture: road, grass and sky where a rider expects
// them, markings that move with the distance, a climb that rises above the
// horizon and a descent that falls below it; and a short video written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "render/demo/demo_video.h"
#include "ridedata/demo/demo_route.h"

namespace qtn {
namespace {

constexpr std::int32_t cW = 384, cH = 216;

struct TPicture {
  std::vector<std::uint8_t> Y = std::vector<std::uint8_t>(cW * cH);
  std::vector<std::uint8_t> U = std::vector<std::uint8_t>(cW / 2 * cH / 2);
  std::vector<std::uint8_t> V = std::vector<std::uint8_t>(cW / 2 * cH / 2);
  yrn::TyrnVideoPlanes Planes() { return {Y.data(), cW, U.data(), V.data(), cW / 2}; }
  int Luma(int x, int y) const { return Y[static_cast<std::size_t>(y * cW + x)]; }
  int Cb(int x, int y) const { return U[static_cast<std::size_t>(y / 2 * cW / 2 + x / 2)]; }
  int Cr(int x, int y) const { return V[static_cast<std::size_t>(y / 2 * cW / 2 + x / 2)]; }
};

class DemoVideo : public ::testing::Test {
 protected:
  TqtnDemoView Paint(double aDistance, TPicture& aPicture) { return fPainter.Paint(aDistance, aPicture.Planes()); }
  TqtnDemoRoute fRoute;
  TqtnDemoPainter fPainter{fRoute, cW, cH};
};

TEST_F(DemoVideo, RoadGrassAndSkyWhereARiderExpectsThem) {
  TPicture p;
  const TqtnDemoView lView = Paint(1250, p);
  // On the flat, with no climb in sight, the ground meets the sky near the
  // horizon (the view ends in the bend ahead).
  EXPECT_NEAR(lView.GroundTop, lView.HorizonRow, cH / 20.0);
  // The camera rides on the right lane: the centre line is left of the middle.
  EXPECT_LT(lView.RoadCentre, cW / 2.0);
  const int lBottom = cH - 2;
  // Grey asphalt in front, no colour in it.
  const int lRoadX = cW / 2 + 10;
  EXPECT_GT(p.Luma(lRoadX, lBottom), 50);
  EXPECT_LT(p.Luma(lRoadX, lBottom), 110);
  EXPECT_NEAR(p.Cb(lRoadX, lBottom), 128, 6);
  EXPECT_NEAR(p.Cr(lRoadX, lBottom), 128, 6);
  // Green beside it (blue and red below neutral), blue sky at the top.
  const int lGrassX = cW - 4, lGrassY = cH - 40;
  EXPECT_LT(p.Cb(lGrassX, lGrassY), 120);
  EXPECT_LT(p.Cr(lGrassX, lGrassY), 125);
  EXPECT_GT(p.Cb(cW / 2, 2), 135);
  EXPECT_GT(p.Luma(cW / 2, 2), 90);
}

TEST_F(DemoVideo, TheSameDistanceGivesTheSamePictureAndTheRoadMovesWithIt) {
  TPicture a, b, c;
  Paint(60, a);
  Paint(60, b);
  Paint(62, c);
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(a.U, b.U);
  // Two metres on, the lower half (road, markings, posts) has changed.
  int lChanged = 0;
  for (int y = cH / 2; y < cH; ++y)
    for (int x = 0; x < cW; ++x) lChanged += std::abs(a.Luma(x, y) - c.Luma(x, y)) > 8;
  EXPECT_GT(lChanged, cW * cH / 2 / 20);
}

TEST_F(DemoVideo, AClimbRisesAboveTheHorizonAndADescentFallsBelowIt) {
  TPicture p;
  const TqtnDemoView lFlat = Paint(1250, p);
  const TqtnDemoView lClimb = Paint(330, p);    // the climb steepens ahead
  const TqtnDemoView lDescent = Paint(880, p);  // over the crest, going down
  EXPECT_LT(lClimb.GroundTop, lClimb.HorizonRow - 8);
  EXPECT_GT(lDescent.GroundTop, lDescent.HorizonRow + 4);
  // The camera pitches with the road, but less than the road.
  EXPECT_GT(lClimb.HorizonRow, lFlat.HorizonRow);
  EXPECT_LT(lDescent.HorizonRow, lFlat.HorizonRow);
}

TEST(DemoVideoFile, AShortVideoIsWritten) {
  const std::filesystem::path lFile =
      std::filesystem::temp_directory_path() / ("zelvo-demo-" + std::to_string(::getpid()) + ".tmp");
  TqtnDemoVideoParams lParams;
  lParams.Width = 320;
  lParams.Height = 180;
  lParams.FrameLimit = 12;
  lParams.Threads = 1;
  const TqtnDemoVideoReport lReport = qtnWriteDemoVideo(lFile, TqtnDemoRoute(), lParams);
  EXPECT_EQ(lReport.Frames, 12);
  EXPECT_GT(lReport.Seconds, 0);
  EXPECT_GT(std::filesystem::file_size(lFile), 1000u);
  std::filesystem::remove(lFile);
}

}  // namespace
}  // namespace qtn

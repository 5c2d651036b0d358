// The rider scene: which markers are drawn (a table of the edge cases) and
// where their pixels lie with the fixed camera.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "render/engine/g3d_context.h"
#include "render/gl/gl_api.h"
#include "render/gl/tests/gl_test_support.h"

namespace qtn::test {
namespace {

// Distances are absolute ride positions, set against the ride distance of 100 from Input, so
// Peer(1, 101) is 1 m ahead; with no nickname the marker's label becomes the peer's id, as the
// 4711 case expects.
TqtnNetPeerStateRec Peer(std::int32_t aId, float aDistance, const std::string& aNick = "") {
  TqtnNetPeerStateRec lPeer;
  lPeer.ClientId = aId;
  lPeer.Distance = aDistance;
  lPeer.Nickname = aNick;
  return lPeer;
}

// Sets up a ride at 100 m with marker mode 1 and peers allowed. Each table case changes only what
// it tests. Own id 7 is the rider that OwnRiderNeverDrawn hides.
TqtnSceneInput Input(float aRideDistance = 100) {
  TqtnSceneInput lInput;
  lInput.HasRide = true;
  lInput.MarkerMode = 1;
  lInput.RideDistance = aRideDistance;
  lInput.PeersAllowed = true;
  lInput.OwnId = 7;
  return lInput;
}

std::string Describe(const std::vector<TqtnSceneMarker>& aMarkers) {
  std::string lText;
  for (const auto& m : aMarkers)
    lText += (lText.empty() ? "" : " ") + m.Label + "@" + std::to_string(static_cast<int>(m.X)) + "," +
             std::to_string(m.Z).substr(0, std::to_string(m.Z).find('.') + 2) + (m.WithTag ? "T" : "");
  return lText;
}

// Name becomes the test's name through PrintTo and the name generator below. Setup edits the
// default Input. Want is the Describe string expected from qtnSceneMarkers.
struct TCase {
  const char* Name;
  std::function<void(TqtnSceneInput&)> Setup;
  const char* Want;
};

// Lets gtest print a case by its name instead of its bytes, which a std::function member would
// otherwise force.
void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class SceneSelectionTest : public ::testing::TestWithParam<TCase> {};

TEST_P(SceneSelectionTest, DrawsTheExpectedMarkers) {
  TqtnSceneInput lInput = Input();
  GetParam().Setup(lInput);
  EXPECT_EQ(Describe(qtnSceneMarkers(lInput)), GetParam().Want);
}

// Across the table, Z is the distance ahead of the ride. Markers 1 m and 99 m ahead are drawn.
// Markers 0.5 m, 100 m or 1 m behind are not. Peers carry the tag and pacers do not. Any peer in
// range replaces all pacers.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SceneSelectionTest,
    ::testing::Values(
        TCase{"OneAndNinetyNineMetresDrawn",
              [](TqtnSceneInput& i) { i.Peers = {Peer(1, 101, "a"), Peer(2, 199, "b")}; }, "a@0,1.0T b@1,99.0T"},
        TCase{"HalfAndHundredMetresNot",
              [](TqtnSceneInput& i) { i.Peers = {Peer(1, 100.5f, "a"), Peer(2, 200, "b"), Peer(3, 99, "c")}; }, ""},
        TCase{"OnePeerInRangeHidesThePacers",
              [](TqtnSceneInput& i) {
                i.Pacers = {{true, 120, "p1"}, {true, 130, "p2"}};
                i.Peers = {Peer(1, 150, "a")};
              },
              "a@0,50.0T"},
        TCase{"PeersOutOfRangeLeaveThePacers",
              [](TqtnSceneInput& i) {
                i.Pacers = {{true, 120, "p1"}};
                i.Peers = {Peer(1, 250, "a")};
              },
              "p1@0,20.0"},
        TCase{"PacersNearestFirstAlternating",
              [](TqtnSceneInput& i) {
                // The list is shuffled on purpose. The expected order is nearest first (20, 30,
                // 50, 60, 90 m), dropping the pacer whose flag is false and the one 150 m ahead,
                // with X going 0, 1, -2, 3, -4.
                i.Pacers = {{true, 160, "d"}, {true, 130, "b"}, {false, 110, "off"}, {true, 190, "e"},
                            {true, 120, "a"}, {true, 150, "c"}, {true, 250, "far"}};
              },
              "a@0,20.0 b@1,30.0 c@-2,50.0 d@3,60.0 e@-4,90.0"},
        TCase{"OwnRiderNeverDrawn", [](TqtnSceneInput& i) { i.Peers = {Peer(7, 120, "me"), Peer(8, 130, "you")}; },
              "you@0,30.0T"},
        TCase{"MarkerModeZeroDrawsNothing",
              [](TqtnSceneInput& i) {
                i.MarkerMode = 0;
                i.Pacers = {{true, 120, "p"}};
                i.Peers = {Peer(1, 150, "a")};
              },
              ""},
        TCase{"NoRideDrawsNothing",
              [](TqtnSceneInput& i) {
                i.HasRide = false;
                i.Peers = {Peer(1, 150, "a")};
              },
              ""},
        TCase{"PeerWithoutNicknameShowsItsId", [](TqtnSceneInput& i) { i.Peers = {Peer(4711, 150)}; },
              "4711@0,50.0T"},
        TCase{"RidesWithoutPeerFlagsShowPacersOnly",
              [](TqtnSceneInput& i) {
                i.PeersAllowed = false;
                i.Pacers = {{true, 140, "p"}};
                i.Peers = {Peer(1, 150, "a")};
              },
              "p@0,40.0"},
        TCase{"AtMostTen",
              [](TqtnSceneInput& i) {
                // Twelve peers 10 to 21 m ahead. Only the nearest ten appear, at X 0, 1, -2, 3,
                // ... 9: the rank k gives |X| = k, negative for even k above 0.
                for (int k = 0; k < 12; ++k) i.Peers.push_back(Peer(20 + k, 110.0f + k, "n" + std::to_string(k)));
              },
              "n0@0,10.0T n1@1,11.0T n2@-2,12.0T n3@3,13.0T n4@-4,14.0T n5@5,15.0T n6@-6,16.0T n7@7,17.0T "
              "n8@-8,18.0T n9@9,19.0T"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// ------------------------------------------------------------ by pixels

constexpr int cW = 640;
constexpr int cH = 360;
constexpr std::uintptr_t cWindow = 51;

class ScenePixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs one pass after adding the window so its scene exists. The assertion stops every pixel
    // test early if the device data or the scene is missing.
    fHandle = fRig.AddWindow(cWindow, cW, cH);
    fRig.Begin();
    fRig.Passes(1);  // builds the window's scene
    fData = dynamic_cast<TqtnGlContextData*>(fRig.Context(fHandle).DeviceData());
    ASSERT_TRUE(fData && fData->fScene);
  }
  // The markers of aInput drawn over black.
  std::vector<std::uint8_t> Draw(const TqtnSceneInput& aInput) {
    // Makes the surface current and binds its framebuffer. It clears to opaque black, so any lit
    // pixel read back comes from the markers alone.
    EXPECT_TRUE(fData->fSurface->MakeCurrent());
    glBindFramebuffer(GL_FRAMEBUFFER, fData->fSurface->Framebuffer());
    glViewport(0, 0, cW, cH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    fData->fScene->Draw(qtnSceneMarkers(aInput));
    auto lPixels = fRig.Pixels(cWindow);
    // When the dump variable is set, saves the frame as a PNG named after the running test in that
    // directory, for looking at by eye.
    if (const char* lDump = std::getenv("ZELVO_SCENE_DUMP")) {
      QImage(lPixels.data(), cW, cH, QImage::Format_RGBA8888)
          .save(QString::fromUtf8(lDump) + "/" +
                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
    }
    return lPixels;
  }
  // Counts pixels in the half-open box [aX0, aX1) x [aY0, aY1), clipped to the picture, where any
  // channel reaches aMin.
  static int Lit(const std::vector<std::uint8_t>& aPixels, int aX0, int aY0, int aX1, int aY1, int aMin = 40) {
    int lCount = 0;
    for (int y = std::max(aY0, 0); y < std::min(aY1, cH); ++y)
      for (int x = std::max(aX0, 0); x < std::min(aX1, cW); ++x) {
        const TRgb c = At(aPixels, cW, x, y);
        if (c.R >= aMin || c.G >= aMin || c.B >= aMin) ++lCount;
      }
    return lCount;
  }

  TGlRig fRig;
  std::uint64_t fHandle = 0;
  TqtnGlContextData* fData = nullptr;
};

TEST_F(ScenePixelTest, NothingOutOfRangeIsDrawn) {
  TqtnSceneInput lInput = Input();
  // Peers 0.5 m and 100 m ahead: no pixel of the whole frame may be lit.
  lInput.Peers = {Peer(1, 100.5f, "near"), Peer(2, 200, "far")};
  EXPECT_EQ(Lit(Draw(lInput), 0, 0, cW, cH), 0);
}

// 1 m ahead: the pole fills the bottom middle; 99 m ahead: the disc lies at
// the bottom edge (the road enters the picture at about 90 m).
TEST_F(ScenePixelTest, OneAndNinetyNineMetresAreDrawn) {
  TqtnSceneInput lNear = Input();
  lNear.Peers = {Peer(1, 101, "a")};
  const auto lNearPixels = Draw(lNear);
  // More than 40 lit pixels in the 10 x 20 block at the bottom centre, where the near pole stands.
  EXPECT_GT(Lit(lNearPixels, cW / 2 - 5, cH - 20, cW / 2 + 5, cH), 40);

  TqtnSceneInput lFar = Input();
  lFar.Pacers = {{true, 199, "p"}};
  const auto lFarPixels = Draw(lFar);
  EXPECT_GT(Lit(lFarPixels, cW / 2 - 20, cH - 6, cW / 2 + 20, cH), 40);
  // Nothing lit above the bottom 20 rows, so the 99 m disc shows only at the bottom edge.
  EXPECT_EQ(Lit(lFarPixels, 0, 0, cW, cH - 20), 0) << "only the bottom rows show the road";
  // At 80 m the disc is still below the picture.
  TqtnSceneInput lOut = Input();
  // A pacer at 180 is 80 m ahead.
  lOut.Pacers = {{true, 180, "p"}};
  EXPECT_EQ(Lit(Draw(lOut), 0, 0, cW, cH), 0);
}

// Pacers at 95 m (index 0 nearest at x 0), one at 96 m at x +1, one at
// 97 m at x -2, one at 98 m at x +3: the lit columns widen accordingly.
TEST_F(ScenePixelTest, PacersAlternateAroundTheCentre) {
  TqtnSceneInput lInput = Input();
  lInput.Pacers = {{true, 195, "a"}};
  const auto lOne = Draw(lInput);
  lInput.Pacers = {{true, 195, "a"}, {true, 196, "b"}, {true, 197, "c"}, {true, 198, "d"}};
  const auto lFour = Draw(lInput);
  float lX0 = 0, lY0 = 0, lX3 = 0, lY3 = 0, lXm2 = 0, lYm2 = 0;
  // Projects the scene points where the lit span should begin and end. The rims are taken 2 units
  // beside the centres of d (x 3) and c (x -2).
  ASSERT_TRUE(qtnSceneProject(0, 0, 95, cW, cH, lX0, lY0));
  ASSERT_TRUE(qtnSceneProject(3 + 2, 0, 98, cW, cH, lX3, lY3));     // right rim of d
  ASSERT_TRUE(qtnSceneProject(-2 - 2, 0, 97, cW, cH, lXm2, lYm2));  // left rim of c
  // Finds the outermost columns with red at least 40. If nothing is lit, left stays cW and right
  // stays -1, which fails the checks below.
  auto lEdges = [](const std::vector<std::uint8_t>& aPixels, int& aLeft, int& aRight) {
    aLeft = cW;
    aRight = -1;
    for (int y = 0; y < cH; ++y)
      for (int x = 0; x < cW; ++x) {
        const TRgb c = At(aPixels, cW, x, y);
        if (c.R >= 40) {
          aLeft = std::min(aLeft, x);
          aRight = std::max(aRight, x);
        }
      }
  };
  int lLeft1 = 0, lRight1 = 0, lLeft4 = 0, lRight4 = 0;
  lEdges(lOne, lLeft1, lRight1);
  lEdges(lFour, lLeft4, lRight4);
  // With one marker the lit span's midpoint must lie within 3 px of the projected centre at x 0.
  EXPECT_NEAR((lLeft1 + lRight1) / 2.0, lX0, 3.0) << "the first marker is centred";
  EXPECT_NEAR(lRight4, lX3, 4.0) << "x +3 is the rightmost";
  EXPECT_NEAR(lLeft4, lXm2, 4.0) << "x -2 is the leftmost";
}

// Two riders, each with its own label, upright and not mirrored: "L" (heavy
// at the left and the bottom) at 8 m, x 0; "F" (heavy at the left and the
// top) at 40 m, x +1.
TEST_F(ScenePixelTest, TwoRidersShowTheirOwnLabelsUpright) {
  TqtnSceneInput lInput = Input();
  lInput.Peers = {Peer(1, 108, "L"), Peer(2, 140, "F")};
  const auto lPixels = Draw(lInput);
  // Position of a rider's label and whether its letter carries more ink in the bottom half (L) or
  // the top half (F).
  struct TWindow {
    float X, Z;
    bool BottomHeavy;
  };
  for (const TWindow w : {TWindow{0, 8, true}, TWindow{1, 40, false}}) {
    float lLeft = 0, lTop = 0, lRight = 0, lBottom = 0;
    // The label box spans 0.6 either side of the rider's X and from height 5.7 down to 4.35,
    // projected at the rider's Z. Z is 8 for 108 and 40 for 140.
    ASSERT_TRUE(qtnSceneProject(w.X - 0.6f, 5.7f, w.Z, cW, cH, lLeft, lTop));
    ASSERT_TRUE(qtnSceneProject(w.X + 0.6f, 4.35f, w.Z, cW, cH, lRight, lBottom));
    // The white glyph pixels of the window and their box.
    int x0 = cW, x1 = -1, y0 = cH, y1 = -1;
    std::vector<std::pair<int, int>> lWhite;
    for (int y = std::max(0, static_cast<int>(lTop)); y < std::min(cH, static_cast<int>(lBottom)); ++y)
      for (int x = std::max(0, static_cast<int>(lLeft)); x < std::min(cW, static_cast<int>(lRight)); ++x) {
        const TRgb c = At(lPixels, cW, x, y);
        // Counts only near-white pixels, all channels above 200, so the label's backing does not
        // count.
        if (c.R > 200 && c.G > 200 && c.B > 200) {
          lWhite.emplace_back(x, y);
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y);
        }
      }
    // At least 21 white pixels, or the label is taken as not drawn.
    ASSERT_GT(lWhite.size(), 20u) << "label at " << w.Z << " m";
    int lLeftHalf = 0, lTopHalf = 0;
    for (const auto& [x, y] : lWhite) {
      // Compares doubled coordinates with the sum of the box edges, so the centre line needs no
      // halving and no rounding.
      if (2 * x < x0 + x1) ++lLeftHalf;
      if (2 * y < y0 + y1) ++lTopHalf;
    }
    const int lAll = static_cast<int>(lWhite.size());
    // More ink left of centre means not mirrored. For L the bottom half must outweigh the top, and
    // for F the reverse.
    EXPECT_GT(lLeftHalf, lAll - lLeftHalf) << "not mirrored, label at " << w.Z << " m";
    if (w.BottomHeavy)
      EXPECT_LT(lTopHalf, lAll - lTopHalf) << "upright L";
    else
      EXPECT_GT(lTopHalf, lAll - lTopHalf) << "upright F";
  }
}

}  // namespace
}  // namespace qtn::test

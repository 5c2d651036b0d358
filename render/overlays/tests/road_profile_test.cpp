// Grade brushes and colours, profile bars and the parts strip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/overlays/road_profile.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn::test {
namespace {

constexpr float cNaN = std::numeric_limits<float>::quiet_NaN();

// Halves round to even: 2.5 gives 2 and 3.5 gives 4. Values clamp to ±20, NaN gives 0 and
// +infinity gives 20.
TEST(GradeBrushes, RoundsHalvesToEvenClampsAndTakesNaNAsZero) {
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(2.5f), 2);
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(3.5f), 4);
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(-25), -20);
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(25), 20);
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(cNaN), 0);
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeIndex(std::numeric_limits<float>::infinity()), 20);

  TTree tree(100, 100);
  auto* grades = new TqtnRoadGradeBrushes(&tree.Root, true);
  tree.Build();
  // One brush is created for each integer grade from -20 to 20, 41 in all. The recording canvas
  // numbers them 1..41, so a grade g maps to handle g + 21; for example 2.5 rounds to 2 and gives
  // 23.
  EXPECT_EQ(tree.Canvas->CountOf("CreateSolidBrush"), 41);
  // Brushes in grade order -20..20: the handles 1..41.
  EXPECT_EQ(grades->GradeBrush(-20), 1u);
  EXPECT_EQ(grades->GradeBrush(0), 21u);
  EXPECT_EQ(grades->GradeBrush(2.5f), 23u);
  EXPECT_EQ(grades->GradeBrush(3.5f), 25u);
  EXPECT_EQ(grades->GradeBrush(-25), 1u);
  EXPECT_EQ(grades->GradeBrush(cNaN), 21u);
  // Releasing the tree frees all 41 brushes.
  tree.Root.ReleaseResourcesTree();
  EXPECT_EQ(tree.Canvas->LiveHandles(), 0);
}

TEST(GradeBrushes, TellingColours) {
  const struct {
    float Grade;
    std::uint32_t Rgb;  // 0xRRGGBB
  } cases[] = {{-20, 0x2E00FF}, {-10, 0x006BEB}, {-5, 0x00C7DB}, {-1, 0x00C25E}, {0, 0x007F00},
               {1, 0x5EC200},   {5, 0xDBC700},   {10, 0xEB6B00}, {15, 0xF61B00}, {20, 0xFF002E}};
  for (const auto& c : cases) {
    const std::uint32_t packed = TqtnRoadGradeBrushes::GradeToColor(c.Grade);
    // GradeToColor packs red in the low byte, green next and blue in the third byte. The test
    // repacks these as 0xRRGGBB to compare.
    const std::uint32_t r = packed & 0xFF, g = (packed >> 8) & 0xFF, b = (packed >> 16) & 0xFF;
    EXPECT_EQ((r << 16) | (g << 8) | b, c.Rgb) << c.Grade;
    const yrn::TyrnColorF colour = TqtnRoadGradeBrushes::GradeColour(c.Grade);
    // The float red times 255 must match the packed byte. The extra 0.001 keeps trunc from
    // dropping a value that lies a hair below a whole number.
    EXPECT_EQ(static_cast<std::uint32_t>(std::trunc(colour.R * 255 + 0.001f)), r);
    EXPECT_EQ(colour.A, 1.0f);
  }
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeToColor(cNaN), TqtnRoadGradeBrushes::GradeToColor(0));
  // Grade 0 is pure green 0x7F in the second byte, and NaN is treated the same way.
  EXPECT_EQ(TqtnRoadGradeBrushes::GradeToColor(0), 0x7Fu << 8);
}

class ProfileBars : public ::testing::Test {
 protected:
  // The bars sit at 0..400 x 0..200 on a 1000x400 canvas. Control brushes are created on the same
  // canvas, so their handles follow the tree's own.
  ProfileBars() : fTree(1000, 400) {
    fGrades = new TqtnRoadGradeBrushes(&fTree.Root, true);
    fBars = new TqtnRoadProfileBars(&fTree.Root, false);
    fBars->SetRect(yrn::TyrnRectF::CreateBounds(0, 0, 400, 200));
    fBars->fGrades = fGrades;
    fBars->SetBr(&fBr);
    qtnCreateCtlBrushes(fBr, *fTree.Canvas);
  }
  // Profile of n equal samples.
  void Samples(float aGrade, float aAltitude) {
    // The profile is 100 equal samples spread over 1000 m.
    fBars->OnGetProfile = [aGrade, aAltitude](TqtnProfileRec& p) {
      p.Count = 100;
      p.Grades.assign(100, aGrade);
      p.Altitudes.assign(100, aAltitude);
      p.Length = 1000;
    };
  }
  // Only fills made with the brush of the given grade are returned.
  std::vector<TRectCall> Bars(float aGrade) { return FillRects(*fTree.Canvas, fGrades->GradeBrush(aGrade)); }
  TTree fTree;
  TqtnCtlBrushes fBr;
  TqtnRoadGradeBrushes* fGrades;
  TqtnRoadProfileBars* fBars;
};

TEST_F(ProfileBars, FourHundredPixelsGiveOneHundredBars) {
  fTree.Build();
  // Each bar takes 4 pixels, bar plus gap, so 400 pixels give 100 bars.
  EXPECT_EQ(fBars->fBarCount, 100);
  EXPECT_EQ(fBars->fBars.size(), 100u);
}

TEST_F(ProfileBars, FlatRouteInElevationModeIsTwentyPixelsHigh) {
  Samples(0, 250);
  fTree.Build();
  fTree.Canvas->ClearCalls();
  fTree.Paint();
  const auto bars = Bars(0);
  ASSERT_EQ(bars.size(), 100u);
  for (const auto& b : bars) {
    // A flat route draws bars 20 high standing on the bottom edge (200). The bars start at x = 1
    // and step by 4.
    EXPECT_FLOAT_EQ(b.Rect.Height(), 20);
    EXPECT_FLOAT_EQ(b.Rect.Bottom, 200);
  }
  EXPECT_FLOAT_EQ(bars[0].Rect.Left, 1);
  EXPECT_FLOAT_EQ(bars[1].Rect.Left, 5);
}

TEST_F(ProfileBars, GradeModeBarsAreAtLeastTenAndAtMostOneHundredLong) {
  // In grade mode the middle line is at y = 200 of the 400-high rect. Positive grades and NaN grow
  // upward from it, negative grades downward. Heights are at least 10 (0 and 0.1 both give 10) and
  // at most 100 (±20).
  fBars->fMode = TqtnRoadProfileBars::pmGrade;
  fBars->SetRect(yrn::TyrnRectF::CreateBounds(0, 0, 400, 400));
  for (const float grade : {0.0f, 0.1f, 20.0f, -20.0f, cNaN}) {
    Samples(grade, 100);
    fTree.Build();
    fTree.Canvas->ClearCalls();
    fTree.Paint();
    const auto bars = Bars(grade);
    ASSERT_GE(bars.size(), 100u) << grade;
    // The middle band (no label font) comes first, in the brush of 0 %.
    const auto& b = bars.back();
    if (std::isnan(grade) || grade >= 0) {
      EXPECT_FLOAT_EQ(b.Rect.Bottom, 200) << grade;
      EXPECT_FLOAT_EQ(b.Rect.Height(), grade == 20 ? 100 : 10) << grade;
    } else {
      EXPECT_FLOAT_EQ(b.Rect.Top, 200);
      EXPECT_FLOAT_EQ(b.Rect.Height(), 100);
    }
  }
}

TEST_F(ProfileBars, LabelsInGradeModeRoundTheGrade) {
  fBars->fMode = TqtnRoadProfileBars::pmGrade;
  fBars->fLabelFont = fTree.Canvas->CreateFont(10);
  Samples(cNaN, 100);
  fTree.Build();
  fTree.Paint();
  const auto texts = fTree.Canvas->CallTexts("DrawTextCentered");
  ASSERT_EQ(texts.size(), 100u);
  EXPECT_NE(texts[0].find("\"0%\""), std::string::npos) << texts[0];
  // Label boxes: as wide as a bar, centred on the middle (y 100), moving
  // right by bar width + gap; the bars start half a label above the middle.
  const auto first = CallNumbers(texts[0]);
  const auto second = CallNumbers(texts[1]);
  // Label boxes start at x = 2 and step by 4, matching the bars, and are centred on y = 100. With
  // a half-label height of 5, the 10-high bars end at 100 - 5 = 95 and begin at 85.
  EXPECT_FLOAT_EQ(static_cast<float>(first[0]), 2);
  EXPECT_FLOAT_EQ(static_cast<float>(first[1]), 100);
  EXPECT_FLOAT_EQ(static_cast<float>(second[0]), 6);
  EXPECT_FLOAT_EQ(fBars->fLabelHalfHeight, 5);
  const auto bars = Bars(0);
  ASSERT_EQ(bars.size(), 100u);  // no middle line with labels
  EXPECT_FLOAT_EQ(bars[0].Rect.Bottom, 95);
  EXPECT_FLOAT_EQ(bars[0].Rect.Top, 85);
}

class ProfileOnRide : public ProfileBars {
 protected:
  TRideCatalogue fCatalogue;
};

TEST_F(ProfileOnRide, CentredWindowFollowsTheRider) {
  auto ride = fCatalogue.Ride("0201_Slope", 10000);
  fBars->SetRide(ride.get());
  fBars->fWindow = 1000;
  fBars->fCentred = true;
  fBars->fPositionBrush = fBr.White;
  fTree.Build();
  const struct {
    float Position, From, MarkerShare;
  } cases[] = {{300, 0, 0.3f}, {4000, 3500, 0.5f}};
  for (const auto& c : cases) {
    ride->SetPosition(c.Position);
    fTree.Canvas->ClearCalls();
    fTree.Paint();
    EXPECT_FLOAT_EQ(fBars->fProfile.Length, 1000);
    // 1 % climb from 100 m: the first sample's elevation gives the start.
    EXPECT_NEAR(fBars->fProfile.Altitudes[0], 100 + 0.01f * c.From, 0.2f) << c.Position;
    const auto marker = FillRects(*fTree.Canvas, fBr.White);
    ASSERT_EQ(marker.size(), 1u);
    // The marker's left edge sits 3.5 pixels before the rider's x.
    EXPECT_FLOAT_EQ(marker[0].Rect.Left + 3.5f, 400 * c.MarkerShare);
    EXPECT_EQ(FillRects(*fTree.Canvas, fBr.Black).size(), 1u);
  }
}

TEST_F(ProfileOnRide, ShadingOutsideTheRange) {
  auto ride = fCatalogue.Ride("0201_Slope", 10000);
  fBars->SetRide(ride.get());
  fBars->fOutsideBrush = fBr.BlackHalf;
  fBars->fRangeStart = 2500;
  fBars->fRangeEnd = 7500;
  fTree.Build();
  fTree.Paint();
  const auto shade = FillRects(*fTree.Canvas, fBr.BlackHalf);
  // The range 2500..7500 of 10000 m maps onto 400 pixels as 100..300, so the shading covers 0..100
  // and 300..400.
  ASSERT_EQ(shade.size(), 2u);
  EXPECT_FLOAT_EQ(shade[0].Rect.Right, 100);
  EXPECT_FLOAT_EQ(shade[1].Rect.Left, 300);
  EXPECT_FLOAT_EQ(shade[1].Rect.Right, 400);
}

TEST(ProfileParts, EvenCurrentEvenWithHighlight) {
  TRideCatalogue catalogue;
  auto ride = catalogue.ThreeParts();
  ASSERT_EQ(ride->PartCount(), 3);
  // Three 3000 m parts make 9000 m, and 4500 m falls in part index 1, which spans 100..200 pixels.
  ride->SetPosition(4500);
  ASSERT_EQ(ride->CurrentPartIndex(), 1);
  TTree tree(300, 100);
  auto* parts = new TqtnRoadProfileParts(&tree.Root, true);
  parts->SetRect(yrn::TyrnRectF::CreateBounds(0, 0, 300, 5));
  parts->SetRide(ride.get());
  TqtnCtlBrushes br;
  qtnCreateCtlBrushes(br, *tree.Canvas);
  parts->fEvenBrush = br.Blue;
  parts->fOddBrush = br.Orange;
  parts->fCurrentBrush = br.Green;
  parts->fBorderBrush = br.Black;
  parts->fBorderWidth = 1;
  for (const bool highlight : {true, false}) {
    parts->fHighlight = highlight;
    tree.Canvas->ClearCalls();
    tree.Paint();
    const auto fills = FillRects(*tree.Canvas);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].Brush, br.Blue);
    // With highlight on, the current part takes the current brush. Otherwise it keeps the odd
    // brush. The border is drawn as one DrawRect.
    EXPECT_EQ(fills[1].Brush, highlight ? br.Green : br.Orange);
    EXPECT_EQ(fills[2].Brush, br.Blue);
    EXPECT_NEAR(fills[1].Rect.Left, 100, 1);
    EXPECT_NEAR(fills[2].Rect.Right, 300, 1);
    EXPECT_EQ(tree.Canvas->CountOf("DrawRect"), 1);
  }
  // With no ride, the part count drops to 0 and nothing is filled.
  parts->SetRide(nullptr);
  tree.Canvas->ClearCalls();
  tree.Paint();
  EXPECT_EQ(parts->fPartCount, 0);
  EXPECT_TRUE(FillRects(*tree.Canvas).empty());
}

}  // namespace
}  // namespace qtn::test

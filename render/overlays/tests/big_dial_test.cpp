// The big power dial on the recording canvas: zones, needle, labels, pass
// order.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/overlays/big_dial.h"
#include "render/overlays/tests/overlay_test_support.h"

namespace qtn::test {
namespace {

class Dial : public ::testing::Test {
 protected:
  Dial() : fTree(800, 400) {
    fDial = new TqtnBigDial(&fTree.Root, true);
    fDial->SetRect(yrn::TyrnRectF::CreateBounds(100, 50, 300, 150));  // w 300, h 150
    fDial->fRingWidth = 15;
    fDial->fEdgeWidth = 6;
    fDial->fValueFont = fTree.Canvas->CreateFont(32);
    fDial->fLabelFont = fTree.Canvas->CreateFont(20);
    fDial->SetThreshold(250);
    fTree.Build();
    for (int i = 0; i < 13; ++i) fDial->fOuterLabels->SetLabel(i, "o" + std::to_string(i));
    for (int i = 0; i < 5; ++i) fDial->fInnerLabels->SetLabel(i, "i" + std::to_string(i));
    fDial->fValueBox->fText = "250 W";
  }
  // Where the needle's tip (needle point (1, 0)) lands in the last frame.
  yrn::TyrnPoint2F Tip() {
    const auto calls = fTree.Canvas->CallTexts("SetTransform");
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return {};
    const auto m = CallNumbers(calls[0]);  // m00, m01, m02, m10, m11, m12
    return {static_cast<float>(m[0] + m[2]), static_cast<float>(m[3] + m[5])};
  }
  void Frame(float aPower) {
    fDial->SetPower(aPower);
    fTree.Canvas->ClearCalls();
    fTree.Canvas->BeginDraw();
    fTree.Root.PaintTree();
    fTree.Canvas->EndDraw();
  }
  TTree fTree;
  TqtnBigDial* fDial;
};

TEST_F(Dial, ZonesFromThePowerZoneTable) {
  const float sweeps[] = {49.5f, 18, 13.5f, 13.5f, 13.5f, 27, 45};
  float start = 180;
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(fDial->fZones[i].Sweep, sweeps[i], 1e-4) << i;
    EXPECT_NEAR(fDial->fZones[i].Start, start, 1e-4) << i;
    start += sweeps[i];
  }
  EXPECT_NEAR(start, 360, 1e-4);
  // Zone 5 ends at 315 degrees: 150 % of the threshold.
  EXPECT_NEAR(fDial->fZones[6].Start, 315, 1e-4);
  // Elements: background, seven zone rings, two edge rings, needle, disc,
  // value box, two label rings.
  EXPECT_EQ(fDial->ElementCount(), 15);
}

TEST_F(Dial, NeedleAngles) {
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(250, 250, 180), 270);
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(375, 250, 180), 315);
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(2, 0, 180), 360);
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(600, 250, 180), 360);
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(-50, 250, 180), 180);
  EXPECT_FLOAT_EQ(180 + TqtnBigDial::NeedleAngle(0.5f, 0.2f, 180), 180 + 0.25f * 180);
}

TEST_F(Dial, NeedleTipFiveBeyondTheRadii) {
  // C = (250, 200); R = (300 - 21, 150 - 21).
  Frame(250);
  EXPECT_FLOAT_EQ(fDial->fArrow->fValueAngle, 90);
  yrn::TyrnPoint2F tip = Tip();
  EXPECT_NEAR(tip.X, 250, 1e-3);
  EXPECT_NEAR(tip.Y, 200 - (129 + 5), 1e-3);
  Frame(-10);
  tip = Tip();
  EXPECT_NEAR(tip.X, 250 - (279 + 5), 1e-3);
  EXPECT_NEAR(tip.Y, 200, 1e-3);
  fDial->SetThreshold(0);
  Frame(2);
  tip = Tip();
  EXPECT_NEAR(tip.X, 250 + 279 + 5, 1e-3);
  // The outline stays one pixel wide.
  const auto draw = CallNumbers(fTree.Canvas->CallTexts("DrawGeometry")[0]);
  EXPECT_NEAR(draw[2] * (279 + 5), 1, 1e-4);
}

TEST_F(Dial, SecondPassOrderAndLabelSpacing) {
  Frame(100);
  std::vector<std::string> ops;
  for (const auto& call : fTree.Canvas->Calls())
    if (call.Op != "BeginDraw" && call.Op != "EndDraw" && call.Op != "MeasureText") ops.push_back(call.Op);
  std::vector<std::string> expected = {"TransformPush", "SetTransform", "FillGeometry", "DrawGeometry",
                                       "TransformPop",  "FillGeometry", "DrawText"};
  for (int i = 0; i < 18; ++i) expected.push_back("DrawTextCentered");
  EXPECT_EQ(ops, expected);
  // Outer labels: 13 over 185..355, 170/12 degrees apart; inner 5 over 190..350.
  const auto texts = fTree.Canvas->CallTexts("DrawTextCentered");
  ASSERT_EQ(texts.size(), 18u);
  for (int i = 0; i < 13; ++i) {
    const auto n = CallNumbers(texts[static_cast<std::size_t>(i)]);
    const double angle = std::atan2(n[1] - 200, n[0] - 250) * 180 / std::numbers::pi + 360;
    EXPECT_NEAR(angle, 185 + i * 170.0 / 12, 1e-2) << i;
    EXPECT_NE(texts[static_cast<std::size_t>(i)].find("\"o" + std::to_string(i) + "\""), std::string::npos);
  }
  const auto first = CallNumbers(texts[13]);
  EXPECT_NEAR(std::atan2(first[1] - 200, first[0] - 250) * 180 / std::numbers::pi + 360, 190, 1e-2);
  // The value text centred in its box (C.x +- 60, bottom - 30 .. bottom).
  const auto value = CallNumbers(fTree.Canvas->CallTexts("DrawText")[0]);
  EXPECT_NEAR(value[0] + 40, 250, 1e-3);  // "250 W": 5 x 16 wide
}

TEST_F(Dial, FirstPassAndRelease) {
  fTree.Canvas->ClearCalls();
  fTree.Canvas->BeginDraw();
  fTree.Root.PaintBehindTree();
  fTree.Canvas->EndDraw();
  // Background pie, then nine rings each with its own brush and path.
  EXPECT_EQ(fTree.Canvas->CountOf("FillGeometry"), 10);
  EXPECT_EQ(fTree.Canvas->CountOf("CreateSolidBrush"), 9);
  fDial->fBg->fUseAlt = true;
  const auto live = fTree.Canvas->LiveHandles();
  fTree.Root.ReleaseResourcesTree();
  EXPECT_EQ(fDial->fArrow, nullptr);
  // Only the two fonts of the test are left.
  EXPECT_EQ(fTree.Canvas->LiveHandles(), 2);
  EXPECT_GT(live, 2);
  fDial->SetPower(100);  // no element: nothing to move
}

}  // namespace
}  // namespace qtn::test

// The ride overlay presenters on the engine's fake device with the
// recording canvas: layouts by the overlay record, readouts, resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "render/engine/g3d_context.h"
#include "render/engine/tests/engine_test_support.h"
#include "render/overlays/presenters.h"
#include "render/overlays/tests/overlay_test_support.h"
#include "ridedata/race/rider_id.h"
#include "support/text/display_texts.h"
#include "support/text/units.h"

namespace qtn::test {
namespace {

// Starts from Init's defaults and overrides only the readout (Option1), the profile (Option2) and
// Size. The default size 10 gives scale 1.
TqtnOverlayLayoutRec Layout(std::uint8_t aReadout, std::uint8_t aProfile, std::int32_t aSize = 10) {
  TqtnOverlayLayoutRec layout;
  layout.Init();
  layout.Option1 = aReadout;
  layout.Option2 = aProfile;
  layout.Size = aSize;
  return layout;
}

class Presenters : public ::testing::Test {
 protected:
  // Each test gets a context of 1280x720, a running engine and the "0101_Down" ride driven with
  // the trainer set up.
  Presenters() : fRig(false) {
    fHandle = fRig.Engine().AddContext(21, 1280, 720);
    fRig.Engine().Start(0);
    fRig.Engine().RunBegin();
    fRide = fRig.MakeRide("0101_Down", 1000);
    fRig.SetTrainer(0, false);
    fRig.SetRideDriven(fRide.get(), false);
  }
  ~Presenters() override {
    // Resets the global rider id, which ThreePartRideWithSegmentsAndRiders sets to 4711.
    fRig.Engine().Stop();
    qtnSetRiderId(0);
  }
  template <class TPresenter = TqtnPresenter01_RlvUniversal>
  TPresenter& Install(const TqtnOverlayLayoutRec& aLayout,
                      TqtnG3dPresenterClass aClass = qtnPresenterRlvUniversal()) {
    // SetPresenter runs on a separate thread while RunWhile pumps the engine. The two passes that
    // follow make sure layout and paint have run before the presenter is inspected.
    auto call = std::async(std::launch::async, [this, aLayout, aClass] {
      fRig.Engine().SetPresenter(fHandle, aLayout, aClass);
    });
    fRig.RunWhile(call);
    fRig.Passes(2);
    // The dynamic_cast checks that the context really holds a presenter of the requested class.
    auto* presenter = dynamic_cast<TPresenter*>(fRig.Engine().ContextOf(fHandle)->Presenter().get());
    EXPECT_NE(presenter, nullptr);
    return *presenter;
  }
  // Returns the recording canvas the fake device created for this context's overlay.
  yrn::TyrnRecordingCanvas& Overlay() { return *fRig.fDevice->Overlay(fHandle); }

  TEngineRig fRig;
  std::uint64_t fHandle = 0;
  std::unique_ptr<TqtnRlvRide> fRide;
};

TEST_F(Presenters, OverlayOffShowsTheVideoOnly) {
  TqtnOverlayLayoutRec layout = Layout(2, 4);
  // With Shown set to 0, the presenter builds only the video box and the grade brushes, and
  // nothing is drawn over the video.
  layout.Shown = 0;
  auto& p = Install(layout);
  EXPECT_EQ(p.Root()->ChildCount(), 2);  // video box, grade brushes
  EXPECT_EQ(p.fVideoBox->ChildCount(), 0);
  EXPECT_EQ(p.fDial, nullptr);
  EXPECT_EQ(p.fValueLine, nullptr);
  EXPECT_EQ(p.fProfileWindow, nullptr);
  EXPECT_EQ(p.fStripWindow, nullptr);
  EXPECT_TRUE(p.fVideoBox->fFit);
  EXPECT_GE(fRig.fDevice->CountOf("DrawVideo"), 1);
  // Nothing drawn over the video.
  Overlay().ClearCalls();
  fRig.Passes(1);
  EXPECT_EQ(Overlay().CountOf("FillRect") + Overlay().CountOf("DrawText") + Overlay().CountOf("FillGeometry"), 0);
}

TEST_F(Presenters, EditAndBasicShowTheVideo) {
  // The edit presenter has only the video box, which fills the whole 1280x720 context.
  auto& edit = Install<TqtnPresenter01_RlvEdit>(Layout(2, 4), qtnPresenterRlvEdit());
  EXPECT_EQ(edit.Root()->ChildCount(), 1);
  EXPECT_FLOAT_EQ(edit.fVideoBox->GetRect().Width(), 1280);
  EXPECT_FLOAT_EQ(edit.fVideoBox->GetRect().Height(), 720);
  auto& basic = Install<TqtnPresenter01_BasicRlv>(Layout(2, 4), qtnPresenterBasicRlv());
  EXPECT_NE(basic.fGradeBrushes, nullptr);
  EXPECT_EQ(basic.fGradeBrushes->GradeBrush(0) != 0, true);
  // The device log line holds the handle, the video rect and the ready flag.
  const auto log = fRig.fDevice->Calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "DrawVideo " + std::to_string(fHandle) + " 0,0,1280,720 ready"),
            log.end());
}

TEST_F(Presenters, NoVideoNoDrawVideo) {
  // With this ride driven, the device records no DrawVideo even after two further passes.
  auto gone = fRig.MakeRide("0103_Gone", 100);
  fRig.SetRideDriven(gone.get(), false);
  fRig.fDevice->ClearCalls();
  Install<TqtnPresenter01_RlvEdit>(Layout(2, 4), qtnPresenterRlvEdit());
  fRig.Passes(2);
  EXPECT_EQ(fRig.fDevice->CountOf("DrawVideo"), 0);
}

TEST_F(Presenters, ProfileZeroShowsTheReadoutOnly) {
  auto& p = Install(Layout(2, 0));
  ASSERT_NE(p.fDial, nullptr);
  EXPECT_EQ(p.fProfileWindow, nullptr);
  EXPECT_EQ(p.fStripWindow, nullptr);
  // The dial box docks to the bottom edge (bottom 720) and is 150 high. The 300-wide dial is
  // centred: (1280 - 300) / 2 = 490.
  EXPECT_FLOAT_EQ(p.fDialBox->GetRect().Bottom, 720);
  EXPECT_FLOAT_EQ(p.fDialBox->GetRect().Height(), 150);
  EXPECT_FLOAT_EQ(p.fDial->GetRect().Width(), 300);
  EXPECT_FLOAT_EQ(p.fDial->GetRect().Left, 490);
  EXPECT_FLOAT_EQ(p.fDial->fThreshold, 250);
}

TEST_F(Presenters, WholeRideProfileIsOneFullWidthBandWithParts) {
  // Profile 3 gives one band with no whole-ride half. Its left is 11 (the spacer) and its right is
  // 1280. The 5-pixel parts strip shares the band's parent and bottom.
  auto& p = Install(Layout(2, 3));
  ASSERT_NE(p.fProfileWindow, nullptr);
  ASSERT_NE(p.fProfileParts, nullptr);
  EXPECT_EQ(p.fProfileWhole, nullptr);
  EXPECT_EQ(p.fStripWhole, nullptr);
  EXPECT_EQ(p.fProfileParts->GetParent(), p.fProfileWindow->GetParent());
  EXPECT_EQ(p.fProfileWindow->fMode, TqtnRoadProfileBars::pmElevation);
  EXPECT_EQ(p.fProfileWindow->fWindow, 0);
  EXPECT_FALSE(p.fStripWindow->fWindowed);
  // Full width less the 11-pixel spacer.
  EXPECT_FLOAT_EQ(p.fProfileWindow->GetParent()->GetRect().Left, 11);
  EXPECT_FLOAT_EQ(p.fProfileWindow->GetParent()->GetRect().Right, 1280);
  EXPECT_FLOAT_EQ(p.fProfileParts->GetRect().Height(), 5);
  EXPECT_FLOAT_EQ(p.fProfileParts->GetRect().Bottom, p.fProfileWindow->GetParent()->GetRect().Bottom);
}

TEST_F(Presenters, WindowAndWholeHalves) {
  // Profiles 4 and 5 split the width into halves. The window half is 640 wide, and the whole half
  // starts at 640 + 11 = 651. The window is 200 m or 2000 m, and the strip grid step is one tenth
  // of it: 20 or 200.
  for (const std::uint8_t profile : {4, 5}) {
    auto& p = Install(Layout(2, profile));
    ASSERT_NE(p.fProfileWhole, nullptr);
    ASSERT_NE(p.fStripWhole, nullptr);
    EXPECT_FLOAT_EQ(p.fProfileWindow->GetParent()->GetRect().Width(), 640);
    EXPECT_FLOAT_EQ(p.fProfileWhole->GetParent()->GetRect().Left, 651);
    EXPECT_EQ(p.fProfileWindow->fMode, TqtnRoadProfileBars::pmGrade);
    EXPECT_FLOAT_EQ(p.fProfileWindow->fWindow, profile == 4 ? 200 : 2000);
    EXPECT_TRUE(p.fProfileWindow->fCentred);
    EXPECT_FLOAT_EQ(p.fProfileWhole->fBarWidth, 7);
    EXPECT_EQ(p.fProfileWhole->fStartBrush, p.Brushes().Magenta);
    EXPECT_TRUE(p.fStripWindow->fWindowed);
    EXPECT_FLOAT_EQ(p.fStripWindow->fGridStep, profile == 4 ? 20 : 200);
    EXPECT_FALSE(p.fStripWhole->fWindowed);
    EXPECT_TRUE(p.fStripWindow->Has(soStalks));
    EXPECT_FALSE(p.fStripWhole->Has(soStalks));
    EXPECT_TRUE(p.fStripWhole->Has(soRiderNames));
    const yrn::TyrnCanvasHandle band = profile == 5 ? p.Brushes().AzureTranslucent : p.Brushes().BlackThreeQuarter;
    EXPECT_EQ(static_cast<yrn::TyrnBackgroundWithBrush*>(p.fProfileWindow->GetParent())->GetBrush(), band);
  }
}

TEST_F(Presenters, BandsDockToTheTopWithTheDialElseToTheBottom) {
  {
    auto& p = Install(Layout(2, 4));
    // Spacer 0..4, profile band 4..64, segment band 64..104.
    EXPECT_FLOAT_EQ(p.fProfileWindow->GetParent()->GetParent()->GetRect().Top, 4);
    EXPECT_FLOAT_EQ(p.fStripWindow->GetParent()->GetParent()->GetRect().Top, 64);
    EXPECT_FALSE(p.fStripWindow->fUpward);
  }
  // Without the dial the bands dock to the bottom, above the value line when there is one. For
  // readout 1 the line is 40 high, so the profile band ends at 720 - 40 - 4 = 676 and the strip
  // band at 720 - 40 - 64 = 616. The strip then opens upward.
  for (const std::uint8_t readout : {1, 0}) {
    auto& p = Install(Layout(readout, 4));
    const float lineHeight = readout == 1 ? 40 : 0;
    EXPECT_FLOAT_EQ(p.fProfileWindow->GetParent()->GetParent()->GetRect().Bottom, 720 - lineHeight - 4);
    EXPECT_FLOAT_EQ(p.fStripWindow->GetParent()->GetParent()->GetRect().Bottom, 720 - lineHeight - 64);
    EXPECT_TRUE(p.fStripWindow->fUpward);
    EXPECT_EQ(p.fValueLine != nullptr, readout == 1);
    EXPECT_EQ(p.fDial, nullptr);
  }
}

TEST_F(Presenters, ValueLineGridBySize) {
  {
    // Size 30 gives scale 3 and a 120-high value line (40 per scale unit). The cells wrap, so cell
    // 5 starts a second row under cell 0.
    auto& p = Install(Layout(1, 0, 30));
    ASSERT_NE(p.fValueLine, nullptr);
    EXPECT_FLOAT_EQ(p.Scale(), 3);
    EXPECT_FLOAT_EQ(p.fValueLine->GetRect().Height(), 120);
    EXPECT_FLOAT_EQ(p.fValueLine->Cell(5).GetRect().Left, p.fValueLine->Cell(0).GetRect().Left);
    EXPECT_GT(p.fValueLine->Cell(5).GetRect().Top, p.fValueLine->Cell(4).GetRect().Top);
  }
  // At size 15 all ten cells share one row, each 1280 / 10 = 128 wide. Cell 3 starts at 128 * 3 +
  // 2 = 386. The last three CreateFont records are those of this latest install.
  auto& p = Install(Layout(1, 0, 15));
  EXPECT_FLOAT_EQ(p.fValueLine->Cell(9).GetRect().Top, p.fValueLine->Cell(0).GetRect().Top);
  EXPECT_FLOAT_EQ(p.fValueLine->Cell(3).GetRect().Left, 1280.0f / 10 * 3 + 2);
  // Fonts: Trunc(scale x 32), Trunc(scale x 20), and the mono font.
  const auto fonts = Overlay().CallTexts("CreateFont");
  ASSERT_GE(fonts.size(), 3u);
  EXPECT_NE(fonts[fonts.size() - 3].find("48"), std::string::npos) << fonts[fonts.size() - 3];
  EXPECT_NE(fonts[fonts.size() - 2].find("30"), std::string::npos) << fonts[fonts.size() - 2];
  EXPECT_NE(fonts.back().find("Consolas"), std::string::npos) << fonts.back();
  EXPECT_NE(fonts.back().find("45"), std::string::npos) << fonts.back();
}

TEST(ReadoutColour, LateBeforeReducedBeforeNormal) {
  TqtnCtlBrushes br;
  br.Pink = 1;
  br.Yellow = 2;
  br.LightGreen = 3;
  const struct {
    float Route, Trainer, Lag;
    yrn::TyrnCanvasHandle Brush;
  } cases[] = {{5, 3, 1.02f, 1}, {5, 5, 1.02f, 1}, {5, 3, 1.0f, 2}, {5, 5.00005f, 1.01f, 3}, {-2, -2, 0, 3}};
  for (const auto& c : cases) {
    TqtnTrainerRequestRec request;
    request.RouteGrade = c.Route;
    request.TrainerGrade = c.Trainer;
    request.VideoLag = c.Lag;
    EXPECT_EQ(qtnReadoutBrush(request, br), c.Brush) << c.Route << " " << c.Trainer << " " << c.Lag;
  }
}

TEST_F(Presenters, ReadoutTexts) {
  TqtnTrainerStateRec state;
  state.DisplayPower = 180;
  state.Cadence = 90;
  state.HeartRate = 142;
  fRig.fSessions.SetTrainerState(fRig.fSession, state);
  {
    auto& p = Install(Layout(1, 0));
    fRig.Passes(1);
    EXPECT_EQ(p.fValueLine->Cell(0).GetText(), qtnPowerToText(180));
    EXPECT_EQ(p.fValueLine->Cell(7).GetText(), qtnCadenceToText(90));
    EXPECT_EQ(p.fValueLine->Cell(8).GetText(), qtnHeartRateToText(142));
    // Cell 1's text must begin with the fixed two-byte prefix given here.
    EXPECT_EQ(p.fValueLine->Cell(1).GetText().rfind("\xCE\xA3", 0), 0u) << p.fValueLine->Cell(1).GetText();
  }
  auto& p = Install(Layout(2, 0));
  fRig.Passes(1);
  EXPECT_EQ(p.fDial->fValueBox->fText, qtnPowerToText(180));
  // Power is mapped from 0..500 onto 180 degrees: 180 / 500 * 180 = 64.8.
  EXPECT_FLOAT_EQ(p.fDial->fArrow->fValueAngle, 180.0f / 500 * 180);
  EXPECT_EQ(p.fDial->fInnerLabels->fLabels[0].Text, qtnCadenceToText(90));
  EXPECT_EQ(p.fDial->fInnerLabels->fLabels[2].Text, "");  // not a Dorv trainer
  EXPECT_EQ(p.fDial->fInnerLabels->fLabels[4].Text, qtnHeartRateToText(142));
  EXPECT_EQ(p.fDial->fOuterLabels->fLabels[2].Text, "");
  EXPECT_EQ(p.fDial->fOuterLabels->fTextBrush, p.ReadoutBrush());
  // A Dorv trainer: state / sub-state / DC bus / motor temperature.
  state.TrainerKind = 6;
  state.Dorv.ControllerState = 3;
  state.Dorv.ControllerSubState = 1;
  state.Dorv.DcBus = 36.5f;
  state.Dorv.MotorTemp = 41;
  fRig.fSessions.SetTrainerState(fRig.fSession, state);
  // Two passes let the new trainer state reach the dial's inner label 2. The label is
  // state/sub-state/DC bus (4 wide)/motor temperature (3 wide).
  fRig.Passes(2);
  EXPECT_EQ(p.fDial->fInnerLabels->fLabels[2].Text,
            "3/1/" + yrn::yrnFloatToFixedWidth(36.5, 4) + "/" + yrn::yrnFloatToFixedWidth(41, 3));
}

TEST_F(Presenters, NoLiveHandleAfterRebuildAndRelease) {
  auto& p = Install(Layout(2, 4));
  auto& canvas = Overlay();
  EXPECT_GT(canvas.LiveHandles(), 0);
  // DropResources must free every handle, both after the first build and after a rebuild with two
  // passes drawn.
  p.DropResources();
  EXPECT_EQ(canvas.LiveHandles(), 0);
  p.BuildResources();
  fRig.Passes(2);
  p.DropResources();
  EXPECT_EQ(canvas.LiveHandles(), 0);
  // Installing a presenter with another layout and size must still leave no live handle once its
  // resources are dropped.
  auto& q = Install(Layout(1, 5, 20));
  fRig.Passes(1);
  q.DropResources();
  EXPECT_EQ(Overlay().LiveHandles(), 0);
}

TEST_F(Presenters, ThreePartRideWithSegmentsAndRiders) {
  TRideCatalogue catalogue;
  // The catalogue's directory reads the rig's peer state. The three peers use SKU 203 and stand at
  // 1500..1700 m.
  catalogue.Dir().SetPeerState(&fRig.fPeers);
  AddPeers(fRig.fPeers, {{11, 203, 1500, "Anna"}, {12, 203, 1600, "Ben"}, {13, 203, 1700, "Cleo"}},
           static_cast<std::int64_t>(fRig.fClock.ReadCounter(yrn::yrnModeTickCount)));
  qtnSetRiderId(4711);
  auto ride = catalogue.ThreeParts();
  ride->SetPosition(1000);
  // One pacer is placed in segment 0 at 1500 m and one in segment 1 at 4500 m.
  ride->AddPacer(std::make_unique<TPlacedPacer>(ride.get(), 0, 1500));
  ride->AddPacer(std::make_unique<TPlacedPacer>(ride.get(), 1, 4500));
  fRig.SetRideDriven(ride.get(), false);
  auto& p = Install(Layout(2, 4));
  ASSERT_NE(p.fStripWindow->Ride(), nullptr);
  // Three segments, one "Hill" from each of the three parts.
  EXPECT_EQ(p.fStripWindow->Ride()->SegmentCount(), 3);
  EXPECT_EQ(p.fProfileParts->Ride()->PartCount(), 3);
  Overlay().ClearCalls();
  fRig.Passes(1);
  // Three parts in the parts strip of the whole-ride half.
  EXPECT_EQ(p.fProfileParts->fPartCount, 3);
  // The named riders on the whole-ride strip, with their names.
  const auto texts = Overlay().CallTexts("DrawText");
  // Names are looked up as quoted strings inside the recorded DrawText calls.
  for (const char* name : {"Anna", "Ben", "Cleo"}) {
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [name](const std::string& t) { return t.find(std::string("\"") + name + "\"") != std::string::npos; }))
        << name;
  }
  // The peer state is detached before the local catalogue goes out of scope.
  catalogue.Dir().SetPeerState(nullptr);
  p.DropResources();
  EXPECT_EQ(Overlay().LiveHandles(), 0);
}

}  // namespace
}  // namespace qtn::test

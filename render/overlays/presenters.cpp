/*
 * Builds the controls that a video window shows over the route video and refreshes them each
 * frame. The base presenter makes the brushes, three fonts sized from the layout's Size and the
 * mono-font metrics, which the segment strip reads back through the strip-host methods.
 * CreateControls hangs every control under the video box. The riding presenter picks the readout,
 * the profile band and the segment band from the layout options. PaintFrame first hands a changed
 * ride to the ride-bound controls, then writes this frame's texts into the value line or the dial
 * labels. The three factory functions return lambdas that make a presenter from a layout record.
 */
#include "render/overlays/presenters.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "ridedata/rides/rlv_ride.h"
#include "ridedata/session/shared_session.h"
#include "support/text/display_texts.h"
#include "support/text/units.h"

namespace qtn {

using yrn::TyrnCanvasHandle;
using yrn::TyrnControl;
using yrn::TyrnRectF;

namespace {

// A rectangle of the given size at the origin; each caller sets an alignment on the control right
// after it.
TyrnRectF Box(float aWidth, float aHeight) { return TyrnRectF::CreateBounds(0, 0, aWidth, aHeight); }

// An empty control of the given size and alignment, used as a gap between bands or as a holder for
// other controls.
TyrnControl* Spacer(TyrnControl* aParent, float aWidth, float aHeight, std::uint8_t aAlign) {
  auto* spacer = new TyrnControl(aParent, true);
  spacer->SetRect(Box(aWidth, aHeight));
  spacer->SetAlign(aAlign);
  return spacer;
}

// Value-initialised stats that PaintFrame reads when RideStats() is null, so the texts are built
// from defaults rather than skipped.
const TqtnRideStatsRec cNoStats{};

}  // namespace

// --- base --------------------------------------------------------------------

void TqtnPresenter01_Base::CreateResources() {
  qtnCreateCtlBrushes(fBrushes, *this);
  // Size holds the scale times ten: Size 10 gives 1.0 and Size 15 gives 1.5. Every font size and
  // the readout heights follow from it.
  fScale = static_cast<float>(Data().Size) * 0.1f;
  // Sizes are truncated, not rounded: at scale 1.5, 32 points give 48 and 20 give 30.
  const auto size = [this](float aPoints) { return static_cast<std::int32_t>(std::trunc(fScale * aPoints)); };
  fValueFont = CreateFont(size(32), yrn::TyrnFontWeight::fwBold, yrn::TyrnFontStretch::fsUltraCondensed);
  fLabelFont = CreateFont(size(20), yrn::TyrnFontWeight::fwBold, yrn::TyrnFontStretch::fsUltraCondensed);
  fMonoFont = CreateFont("Consolas", size(30), yrn::TyrnFontWeight::fwNormal, yrn::TyrnFontStretch::fsUltraCondensed);
  // Only the metrics of the mono font are kept (the strip's labels).
  fMonoCharWidth = static_cast<std::int32_t>(std::lround(MeasureText(fMonoFont, "W").Width())) + 2;
  // "Wj" pairs a tall glyph with a descending one, so the height covers a full line. The +2 here
  // and on the width gives a small margin around each glyph.
  fMonoLineHeight = static_cast<std::int32_t>(std::lround(MeasureText(fMonoFont, "Wj").Height())) + 2;
}

void TqtnPresenter01_Base::ReleaseResources() {
  ReleaseResource(fLabelFont);
  ReleaseResource(fValueFont);
  ReleaseResource(fMonoFont);
  qtnReleaseCtlBrushes(fBrushes, *this);
}

// With no ride the strip sees distance 0.
float TqtnPresenter01_Base::StripRiderDistance() const {
  const TqtnRlvRide* ride = Ride();
  return ride != nullptr ? ride->Position() : 0.0f;
}

// --- edit and basic ------------------------------------------------------------

void TqtnPresenter01_RlvEdit::CreateControls() {
  // The video box fills the whole window; the edit presenter adds nothing else.
  fVideoBox = &CreateG3dControl<TqtnRlvBox>(Root());
  fVideoBox->fFit = true;
  fVideoBox->SetHeight(static_cast<float>(GetHeight()));
  fVideoBox->SetAlign(yrn::yrnAlignClient);
}

void TqtnPresenter01_BasicRlv::CreateControls() {
  fVideoBox = &CreateG3dControl<TqtnRlvBox>(Root());
  fVideoBox->fFit = true;
  fVideoBox->SetRect(Root()->GetRect());
  fVideoBox->SetAlign(yrn::yrnAlignClient);
  // fGradeBrushes is the one grade palette that the riding presenter later hands to both profile
  // views.
  fGradeBrushes = new TqtnRoadGradeBrushes(Root(), true);
}

// --- riding ------------------------------------------------------------------

void TqtnPresenter01_RlvUniversal::CreateControls() {
  TqtnPresenter01_BasicRlv::CreateControls();
  // Every control pointer is cleared first, so PaintFrame and FollowRide see null for any control
  // this build does not create.
  fProfileWindow = fProfileWhole = nullptr;
  fProfileParts = nullptr;
  fStripWindow = fStripWhole = nullptr;
  fDialBox = nullptr;
  fDial = nullptr;
  fValueLine = nullptr;
  // Starting from the ride the controls were built with means FollowRide does nothing until the
  // engine's ride changes.
  fShownRide = Ride();
  const TqtnOverlayLayoutRec& layout = Data();
  // Without Shown 1 only the video and the grade brushes exist.
  if (layout.Shown != 1) return;
  const float scale = fScale;
  const std::uint8_t readout = layout.Option1;
  const std::uint8_t profile = layout.Option2;
  if (readout == 1) {
    fValueLine = new TqtnRlvStdLine_01(fVideoBox, false);
    // Above scale 1.5 (Size over 15) the value line uses the first grid; otherwise it uses the
    // second.
    if (scale > 1.5f) fValueLine->SetGrid(2, 5, 2);
    else fValueLine->SetGrid(1, 10, 2);
    fValueLine->SetAlign(yrn::yrnAlignFirstBottom);
    fValueLine->SetRect(Box(100, 40 * scale));
    fValueLine->SetBrush(fBrushes.BlackThreeQuarter);
    fValueLine->SetRadius(10);
    fValueLine->SetFont(fLabelFont);
    fValueLine->SetTextBrush(fBrushes.Lavender);
  } else if (readout == 2) {
    fDialBox = &CreateG3dControl<TqtnG3dControl>(fVideoBox);
    fDialBox->SetRect(Box(100, 150 * scale));
    fDialBox->SetAlign(yrn::yrnAlignBottom);
    fDial = &CreateG3dControl<TqtnBigDial>(fDialBox);
    // The dial is twice as wide as its box is high: at scale 1 the box is 150 high and the dial is
    // 300 by 150.
    const float h = fDialBox->GetHeight();
    fDial->SetRect(Box(2 * h, h));
    fDial->SetAlign(yrn::yrnAlignCenter);
    fDial->fRingWidth = 15;
    fDial->fEdgeWidth = 6;
    fDial->SetThreshold(static_cast<float>(User().Ftp));
    fDial->SetPower(0);
    fDial->fValueFont = fValueFont;
    fDial->fLabelFont = fLabelFont;
  }
  // Profile 0 means no profile band and no segment band.
  if (profile == 0) return;
  // With the dial at the bottom, the bands stack from the top, and the segment strip turns
  // downward (fUpward false).
  const bool dial = readout == 2;
  // Profiles 1 to 3 take the full width. Profiles 4 and 5 take half of it and add a whole-route
  // panel beside it.
  const bool full = profile == 1 || profile == 2 || profile == 3;
  const std::uint8_t bandAlign = dial ? yrn::yrnAlignTop : yrn::yrnAlignBottom;
  const float bandWidth = full ? static_cast<float>(GetWidth()) : static_cast<float>(GetWidth()) * 0.5f;
  const TyrnCanvasHandle bandBrush = (profile == 2 || profile == 5) ? fBrushes.AzureTranslucent : fBrushes.BlackThreeQuarter;
  const TqtnRlvRide* ride = Ride();
  const auto background = [&](TyrnControl* aParent, float aWidth, std::uint8_t aAlign) {
    auto* bg = new yrn::TyrnBackgroundWithBrush(aParent, true);
    bg->SetRect(Box(aWidth, 100));
    bg->SetAlign(aAlign);
    bg->SetRadius(5);
    bg->SetBrush(bandBrush);
    return bg;
  };
  // Sets fProfileParts. It runs at most once per build, for profile 3 (full width) or for profiles
  // 4 and 5 (whole-route panel).
  const auto parts = [&](TyrnControl* aParent) {
    fProfileParts = new TqtnRoadProfileParts(aParent, true);
    fProfileParts->SetHeight(5);
    fProfileParts->SetAlign(yrn::yrnAlignBottom);
    fProfileParts->fBorderWidth = 1;
    fProfileParts->fBorderBrush = fBrushes.Black;
    fProfileParts->fEvenBrush = fBrushes.Blue;
    fProfileParts->fOddBrush = fBrushes.Orange;
    fProfileParts->fCurrentBrush = fBrushes.Green;
    fProfileParts->SetRide(ride);
  };
  // Profile band.
  Spacer(fVideoBox, 100, 4, bandAlign);
  // Each band is a 4-high gap followed by a holder with an 11-wide left spacer and then the band's
  // background.
  auto* container = Spacer(fVideoBox, 100, 60, bandAlign);
  Spacer(container, 11, 100, yrn::yrnAlignLeft);
  auto* windowBg = background(container, bandWidth, yrn::yrnAlignLeft);
  if (profile == 3) parts(windowBg);
  fProfileWindow = new TqtnRoadProfileBars(windowBg, false);
  fProfileWindow->SetRect(Box(300, 100));
  fProfileWindow->SetAlign(yrn::yrnAlignClient);
  fProfileWindow->SetRide(ride);
  fProfileWindow->SetBr(&fBrushes);
  fProfileWindow->fGrades = fGradeBrushes;
  fProfileWindow->fMode = TqtnRoadProfileBars::pmGrade;
  fProfileWindow->fPositionBrush = fBrushes.White;
  fProfileWindow->fBarWidth = 10;
  // Profiles 1 and 2 show elevation over a centred 200 or 2000 window. Profile 3 shows elevation
  // of the whole ride, since fWindow 0 makes PaintProfile fetch 0 to the ride's length. Profiles 4
  // and 5 keep the grade mode set above.
  switch (profile) {
    case 1:
    case 2:
      fProfileWindow->fMode = TqtnRoadProfileBars::pmElevation;
      fProfileWindow->fWindow = profile == 1 ? 200.0f : 2000.0f;
      fProfileWindow->fCentred = true;
      break;
    case 3:
      fProfileWindow->fMode = TqtnRoadProfileBars::pmElevation;
      fProfileWindow->fWindow = 0;
      fProfileWindow->fCentred = false;
      break;
    default:  // 4, 5: grade bars of the window
      fProfileWindow->fWindow = profile == 4 ? 200.0f : 2000.0f;
      fProfileWindow->fCentred = true;
      break;
  }
  // For half-width profiles, the whole-route panel fills the rest of the holder. It shows the
  // start marker and the parts bar, and keeps at least one unit of elevation range.
  if (!full) {
    auto* wholeBg = background(container, 300, yrn::yrnAlignClient);
    parts(wholeBg);
    fProfileWhole = new TqtnRoadProfileBars(wholeBg, true);
    fProfileWhole->SetRect(Box(100, 100));
    fProfileWhole->SetAlign(yrn::yrnAlignClient);
    fProfileWhole->SetRide(ride);
    fProfileWhole->SetBr(&fBrushes);
    fProfileWhole->fGrades = fGradeBrushes;
    fProfileWhole->fStartBrush = fBrushes.Magenta;
    fProfileWhole->fPositionBrush = fBrushes.White;
    fProfileWhole->fBarWidth = 7;
    fProfileWhole->fMinRange = 1;
  }
  // Segment band.
  if (layout.Option3A != 1) return;
  // Every strip shows riders. Names and flat markers follow Option4 and Option3B.
  const auto strip = [&](TyrnControl* aParent, bool aPaintBehind) {
    auto* s = new TqtnCtlSegmentMain(aParent, aPaintBehind);
    s->fRows = 5;
    s->fPresenter = this;
    s->SetBr(&fBrushes);
    s->SetRide(ride);
    s->SetRect(Box(100, 100));
    s->SetAlign(yrn::yrnAlignClient);
    s->fUpward = !dial;
    s->Include(soRiders);
    if (layout.Option4 == 1) s->Include(soRiderNames);
    if (layout.Option3B == 1) s->Include(soFlatMarkers);
    return s;
  };
  auto* segContainer = Spacer(fVideoBox, 100, 40, bandAlign);
  Spacer(segContainer, 11, 100, yrn::yrnAlignLeft);
  auto* stripBg = background(segContainer, bandWidth, yrn::yrnAlignLeft);
  fStripWindow = strip(stripBg, false);
  fStripWindow->Include(soStalks);
  // The strip window matches the profile window, with a grid line every tenth of it: 200 with a
  // step of 20, or 2000 with a step of 200. Profile 3 is not windowed.
  if (profile == 1 || profile == 4) {
    fStripWindow->fWindowed = true;
    fStripWindow->fWindow = 200;
    fStripWindow->fGridStep = 20;
  } else if (profile == 2 || profile == 5) {
    fStripWindow->fWindowed = true;
    fStripWindow->fWindow = 2000;
    fStripWindow->fGridStep = 200;
  } else {
    fStripWindow->fWindowed = false;
  }
  if (!full) {
    auto* wholeBg = background(segContainer, 100, yrn::yrnAlignClient);
    // The whole-route strip is created with its paint-behind argument true, unlike the windowed
    // strip.
    fStripWhole = strip(wholeBg, true);
  }
}

void TqtnPresenter01_RlvUniversal::FollowRide() {
  const TqtnRlvRide* ride = Ride();
  // Only pointer identity is compared, so this loop runs only when the engine switches to another
  // ride object.
  if (ride == fShownRide) return;
  fShownRide = ride;
  for (TqtnControl_01* control : std::initializer_list<TqtnControl_01*>{fProfileWindow, fProfileWhole, fProfileParts,
                                                                        fStripWindow, fStripWhole}) {
    if (control == nullptr) continue;
    control->SetRide(ride);
    // Each control gets the new ride and has its resources invalidated. The dial and the value
    // line are not ride-bound and are left out.
    control->InvalidateResources();
  }
}

bool qtnGradeReduced(const TqtnTrainerRequestRec& aRequest) {
  // The tolerance keeps float noise from counting as a reduced grade.
  return std::abs(aRequest.RouteGrade - aRequest.TrainerGrade) > 0.0001f;
}

TyrnCanvasHandle qtnReadoutBrush(const TqtnTrainerRequestRec& aRequest, const TqtnCtlBrushes& aBrushes) {
  if (aRequest.VideoLag > 1.01f) return aBrushes.Pink;
  if (qtnGradeReduced(aRequest)) return aBrushes.Yellow;
  return aBrushes.LightGreen;
}

TyrnCanvasHandle TqtnPresenter01_RlvUniversal::ReadoutBrush() const { return qtnReadoutBrush(Request(), fBrushes); }

float TqtnPresenter01_RlvUniversal::ReadoutPower() const { return TrainerState().DisplayPower; }

void TqtnPresenter01_RlvUniversal::PaintFrame() {
  // The control references are those of the current build only.
  if (Data().Shown != 1 || !Built()) return;
  // This runs before any text is set, so the profile and strip controls paint this frame against
  // the current ride.
  FollowRide();
  const TqtnTrainerRequestRec& request = Request();
  const TqtnTrainerStateRec& state = TrainerState();
  const TqtnRideStatsRec& stats = RideStats() != nullptr ? *RideStats() : cNoStats;
  const bool imperial = !User().Metric;
  const bool reduced = qtnGradeReduced(request);
  const TyrnCanvasHandle colour = ReadoutBrush();
  const float power = ReadoutPower();
  // These two texts and the grade range are built once and shared by both readouts.
  const std::string meanPower = qtnDecorateValueText(qtnPowerToText(stats.PowerMean), 1, true);
  const std::string averageSpeed = qtnDecorateValueText(qtnAverageSpeedToText(stats.AverageSpeed, imperial), 1, true);
  const std::string gradeRange = qtnGradeRangeToText(request.RouteGrade, request.TrainerGrade);
  if (fValueLine != nullptr) {
    fValueLine->SetTextBrush(colour);
    // The initialiser order is the cell order, so a change here moves values between cells.
    const std::string texts[TqtnRlvStdLine_01::cCellCount] = {
        qtnPowerToText(power),
        meanPower,
        qtnSpeedToText(stats.SpeedLast, imperial),
        averageSpeed,
        qtnDistanceToText(stats.Distance, imperial),
        gradeRange,
        qtnEnergyToText(stats.Energy),
        qtnCadenceToText(state.Cadence),
        qtnHeartRateToText(state.HeartRate),
        qtnDurationToText(stats.Elapsed)};
    for (int i = 0; i < TqtnRlvStdLine_01::cCellCount; ++i) fValueLine->Cell(i).SetText(texts[i]);
  }
  // While the dial's labels are still null, the dial is left alone this frame.
  if (fDial != nullptr && fDial->fOuterLabels != nullptr) {
    // A reduced grade switches the dial's pie to its alternate colours.
    fDial->fBg->fUseAlt = reduced;
    fDial->fOuterLabels->fTextBrush = colour;
    fDial->fInnerLabels->fTextBrush = colour;
    fDial->SetPower(power);
    fDial->fValueBox->fText = qtnPowerToText(power);
    // While riding, speed comes from the ride stats; otherwise it comes from the trainer state.
    const float speed = state.Riding != 0 ? stats.SpeedLast : state.RideSpeed;
    // Thirteen outer labels are spread from the start to the end of the arc, and empty strings
    // leave a slot blank. SetLabel ignores indexes past the dial's count, so extra entries drop
    // out.
    const std::string outer[13] = {gradeRange, qtnDistanceToText(stats.Distance, imperial), "",
                                   qtnSpeedToText(speed, imperial), "", "", meanPower, "", "",
                                   qtnEnergyToText(stats.Energy), "", averageSpeed, qtnDurationToText(stats.Elapsed)};
    for (int i = 0; i < 13; ++i) fDial->fOuterLabels->SetLabel(i, outer[i]);
    std::string diagnostic;
    // Only these trainers fill the middle inner label: controller state, sub-state, DC bus and
    // motor temperature, joined by "/".
    if (state.IsDorvTrainer()) {
      const TqtnDorvStateBlock& d = state.Dorv;
      diagnostic = std::to_string(static_cast<int>(d.ControllerState)) + "/" +
                   std::to_string(static_cast<int>(d.ControllerSubState)) + "/" + yrn::yrnFloatToFixedWidth(d.DcBus, 4) +
                   "/" + yrn::yrnFloatToFixedWidth(d.MotorTemp, 3);
    }
    const std::string inner[5] = {qtnCadenceToText(state.Cadence), "", diagnostic, "",
                                  qtnHeartRateToText(state.HeartRate)};
    for (int i = 0; i < 5; ++i) fDial->fInnerLabels->SetLabel(i, inner[i]);
  }
}

// Each factory returns a lambda that makes a fresh presenter from the layout record it is given.
TqtnG3dPresenterClass qtnPresenterRlvEdit() {
  return [](const TqtnOverlayLayoutRec& aData) { return std::make_shared<TqtnPresenter01_RlvEdit>(aData); };
}

TqtnG3dPresenterClass qtnPresenterBasicRlv() {
  return [](const TqtnOverlayLayoutRec& aData) { return std::make_shared<TqtnPresenter01_BasicRlv>(aData); };
}

TqtnG3dPresenterClass qtnPresenterRlvUniversal() {
  return [](const TqtnOverlayLayoutRec& aData) { return std::make_shared<TqtnPresenter01_RlvUniversal>(aData); };
}

}  // namespace qtn

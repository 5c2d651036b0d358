// TqtnWorkoutDisplay: the right half of the workout page. A host control
// that draws, through the QPainter canvas, a row of value boxes (power,
// heart rate, cadence, speed; grade, energy, distance), an effort bar that
// compares the rider's power with the workout's target, and below them the
// workout's power profile with the traces of the ride so far, a time
// cursor and the countdown of the current step.
//
// It reads everything itself: the session's trainer state and request,
// the session's ride log and the workout it was given. CreateResources
// (after a new canvas, a size change or Repaint) lays out, makes the fonts,
// brushes, the six box pictures and the chart picture (axes, labels and
// the profile); PaintControls draws only the live layer over them, so a
// trainer event (InvalidateBounds) costs one live paint.
//
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "render/hosts/canvas_host.h"
#include "ridedata/model/data_types.h"

namespace qtn {

class TqtnRideLog;
class TqtnSharedSession;
class TqtnWorkoutFlat;

// The grade box's first text: the trainer's grade with two decimals
// ("2.50 %"), in the C library's number format (the program installs the
// point at start-up).
std::string qtnGradeBoxText(float aGrade);

class TqtnWorkoutDisplay final : public yrn::TyrnControlD2DWinHandle {
  Q_OBJECT

 public:
  static constexpr std::int32_t cFontSize = 32;
  static constexpr float cBandHeight = 200;
  static constexpr float cBarHeight = 30;

  explicit TqtnWorkoutDisplay(TqtnSharedSession& aSessions, QWidget* aParent = nullptr);
  ~TqtnWorkoutDisplay() override;

  // The session's index, its ride log and a copy of its user.
  void SetSession(std::int32_t aIndex);
  // The workout drawn (targets in watts; not owned, may be null); the
  // resources are made again.
  void SetWorkout(const TqtnWorkoutFlat* aWorkout);

  // Layout of the last CreateResources, in the control's units.
  struct TLayout {
    yrn::TyrnRectF Band, Bar, BoxArea, Chart, Plot, Countdown;
    float BoxWidth = 0, BoxHeight = 0;
    std::int32_t Columns = 0, Rows = 0;
    float ProfileWidth = 0;  // units of the profile along the time axis
    float PowerScale = 0;    // watts at the plot's top
    yrn::TyrnRectF HeartRateColumn, CadenceColumn, PowerColumn;
  };
  const TLayout& Layout() const { return fLayout; }
  // The box (0..5) rectangle in the control; false when it does not fit.
  bool BoxRect(std::int32_t aIndex, yrn::TyrnRectF& aRect) const;
  std::int32_t LiveTraceSegments() const { return fLiveTraceSegments; }
  // The countdown of the last live paint: filled blocks and its text
  // (empty when none was drawn).
  // The three texts of each box drawn by the last live paint (empty for a
  // box that was not drawn).
  const std::array<std::array<std::string, 3>, 6>& BoxTexts() const { return fBoxTexts; }
  std::int32_t CountdownBlocks() const { return fCountdownBlocks; }
  const std::string& CountdownText() const { return fCountdownText; }

  // For measurements: the resources made again, and one live paint, on the
  // current canvas (made when missing).
  void RecreateResources();
  void PaintLive();

 protected:
  void CreateResources() override;
  void ReleaseResources() override;
  void PaintControls() override;

 private:
  void DrawChart(yrn::IyrnCanvas& aCanvas);
  void DrawBoxPicture(std::int32_t aIndex, yrn::IyrnCanvas& aCanvas);
  void DrawBox(std::int32_t aIndex, const char* aA, const std::string& aB, const std::string& aC);
  void DrawBox(std::int32_t aIndex, const std::string& aA, const std::string& aB, const std::string& aC);
  void DrawTraces(double aElapsed, float aPower, float aHeartRate, float aCadence);
  void DrawEffortBar(float aRatio);
  void DrawCountdown(double aElapsed);

  TqtnSharedSession& fSessions;
  std::int32_t fSession = -1;
  TqtnRideLog* fLog = nullptr;
  TqtnDataUser fUser;
  const TqtnWorkoutFlat* fWorkout = nullptr;

  yrn::TyrnColorF fColBack, fColBlue, fColText, fColYellow, fColPower, fColPowerMarker, fColHeart,
      fColHeartMarker, fColCadence, fColCadenceMarker, fColCountdown, fColBox, fColProfile, fColProfileClear,
      fColSpare1, fColSpare2;

  TLayout fLayout;
  yrn::TyrnCanvasHandle fDash = 0, fFontBold = 0, fFontNormal = 0;
  yrn::TyrnCanvasHandle fBrBack = 0, fBrBlue = 0, fBrYellow = 0, fBrGreen = 0, fBrText = 0, fBrVar1 = 0,
                        fBrVar2 = 0;
  std::array<std::shared_ptr<yrn::IyrnBitmapCanvas>, 6> fBoxes;
  std::shared_ptr<yrn::IyrnBitmapCanvas> fChart;
  float fTextHeight = 0, fWidth9999 = 0, fWidthX = 0, fWidthMin = 0;
  std::int32_t fLiveTraceSegments = 0;
  std::int32_t fCountdownBlocks = 0;
  std::string fCountdownText;
  std::array<std::array<std::string, 3>, 6> fBoxTexts;
};

}  // namespace qtn

/*
 * Paints the live workout ride view: a top band of statistic boxes with an effort bar, and a chart
 * with the workout's power profile, side axes and live traces. CreateResources computes the whole
 * layout from the canvas size in logical units, creates fonts and brushes, and prerenders the box
 * backgrounds and the chart into bitmap canvases. PaintControls then draws each frame from the
 * session's trainer state, trainer request and ride log over those pictures. SetSession must come
 * before anything is painted, and resources must be recreated after the size or the workout
 * changes, because PowerScale and ProfileWidth are only set while the chart picture is drawn. Each
 * pass also records what it drew (box texts, trace segment count, countdown blocks and text).
 */
#include "pages/workout_ride/workout_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "pages/workouts/workout_flat.h"
#include "render/toolkit/drawing_utils.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/session/shared_session.h"
#include "support/text/display_texts.h"

namespace qtn {

using yrn::TyrnCanvasHandle;
using yrn::TyrnColorF;
using yrn::TyrnColorHslF;
using yrn::TyrnPoint2F;
using yrn::TyrnRectF;

namespace {

// Spacing in logical units between the band, the boxes, the chart and the axis columns, and also
// between neighbouring boxes.
constexpr float cGap = 4;

// Hue is given as a fraction of a full turn, so 121/360 is 121 degrees and 0.6 is 216 degrees.
TyrnColorF Hsl(float aH, float aS, float aL, float aA) { return TyrnColorHslF::Create(aH, aS, aL, aA).ToColorF(); }

// Truncates toward zero, and any non-finite value shows as "0". For example, 249.9 gives "249" and
// -0.5 gives "0".
std::string Whole(float aValue) {
  if (!std::isfinite(aValue)) return "0";
  return std::to_string(static_cast<long long>(std::trunc(aValue)));
}

// For example, 3725 s gives "01:02:05". Hours do not wrap, so 360000 s gives "100:00:00".
std::string Clock(std::int64_t aSeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(aSeconds / 3600),
                static_cast<long long>(aSeconds / 60 % 60), static_cast<long long>(aSeconds % 60));
  return text;
}

// The handle is reset to 0 even without a canvas, so it no longer names the old resource.
void ReleaseHandle(yrn::IyrnCanvas* aCanvas, TyrnCanvasHandle& aHandle) {
  if (aCanvas != nullptr) aCanvas->ReleaseResource(aHandle);
  aHandle = 0;
}

}  // namespace

// Two decimals and a percent sign, so 3.456 gives "3.46 %".
std::string qtnGradeBoxText(float aGrade) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", static_cast<double>(aGrade));
  return text;
}

// Only the session table reference and the colours are set here. No canvas resources exist until
// RecreateResources runs.
TqtnWorkoutDisplay::TqtnWorkoutDisplay(TqtnSharedSession& aSessions, QWidget* aParent)
    : yrn::TyrnControlD2DWinHandle(aParent), fSessions(aSessions) {
  fColBack = TyrnColorF::FromBytes(18, 20, 24, 255);
  fColBlue = yrn::yrnColorF(0, 0.5f, 1, 1);
  fColText = yrn::yrnColorF(0.7f, 0.7f, 1, 1);
  fColYellow = yrn::yrnColorF(1, 1, 0, 1);
  fColProfile = Hsl(0.6f, 1, 0.5f, 1);
  fColProfileClear = Hsl(0.6f, 1, 0.5f, 0);
  fColPower = Hsl(121.0f / 360.0f, 1, 0.5f, 1);
  fColPowerMarker = Hsl(121.0f / 360.0f, 1, 0.5f, 0.5f);
  fColHeart = Hsl(18.0f / 360.0f, 1, 0.5f, 1);
  fColHeartMarker = Hsl(18.0f / 360.0f, 1, 0.5f, 0.5f);
  fColCadence = Hsl(47.0f / 360.0f, 1, 0.5f, 1);
  fColCadenceMarker = Hsl(47.0f / 360.0f, 1, 0.5f, 0.5f);
  fColCountdown = Hsl(47.0f / 360.0f, 1, 0.5f, 0.25f);
  fColBox = Hsl(0.6f, 1, 0.1f, 1);
  fColSpare1 = yrn::yrnColorF(0, 0, 0.75f, 1);
  fColSpare2 = yrn::yrnColorF(0.7f, 0, 0, 1);
}

TqtnWorkoutDisplay::~TqtnWorkoutDisplay() { DestroyTree(); }

// Until this runs, fLog stays null and PaintControls draws nothing.
void TqtnWorkoutDisplay::SetSession(std::int32_t aIndex) {
  fLog = &fSessions.GetRideLog(aIndex);
  fUser = fSessions.GetUser(aIndex);
  fSession = aIndex;
}

// Only the pointer is kept, so the workout must stay alive while it is set. The chart picture for
// it is built in CreateResources, not here.
void TqtnWorkoutDisplay::SetWorkout(const TqtnWorkoutFlat* aWorkout) {
  UpdateBegin();
  fWorkout = aWorkout;
  Repaint();
  UpdateEnd();
}

// Boxes are numbered row by row. With 5 columns, index 7 is column 2, row 1. Indexes past the last
// row, or a layout with no columns, give false.
bool TqtnWorkoutDisplay::BoxRect(std::int32_t aIndex, TyrnRectF& aRect) const {
  if (fLayout.Columns <= 0 || aIndex < 0) return false;
  const std::int32_t c = aIndex % fLayout.Columns;
  const std::int32_t r = aIndex / fLayout.Columns;
  if (r >= fLayout.Rows) return false;
  aRect = TyrnRectF::CreateBounds(fLayout.BoxArea.Left + (fLayout.BoxWidth + cGap) * static_cast<float>(c),
                                  fLayout.BoxArea.Top + (fLayout.BoxHeight + cGap) * static_cast<float>(r),
                                  fLayout.BoxWidth, fLayout.BoxHeight);
  return true;
}

// Existing handles are released before new ones are created, so recreating does not stack
// resources. Without a canvas nothing changes.
void TqtnWorkoutDisplay::RecreateResources() {
  EnsureCanvas(false, false);
  if (!fCanvas) return;
  if (fResourcesCreated) ReleaseResources();
  CreateResources();
  fResourcesCreated = true;
}

// One draw pass of the live view over the prerendered pictures.
void TqtnWorkoutDisplay::PaintLive() {
  EnsureCanvas(false, false);
  if (!fCanvas) return;
  fCanvas->BeginDraw();
  PaintControls();
  fCanvas->EndDraw();
}

// The layout is reset on each call, so values from an earlier size or workout never carry over.
// The pixel size is divided by the pixel ratio to work in logical units.
void TqtnWorkoutDisplay::CreateResources() {
  yrn::IyrnCanvas& c = *fCanvas;
  const float width = static_cast<float>(c.GetWidth()) / static_cast<float>(fCanvas->PixelRatio());
  const float height = static_cast<float>(c.GetHeight()) / static_cast<float>(fCanvas->PixelRatio());
  TLayout& l = fLayout;
  l = TLayout{};

  // 1. Fonts and the sizes of the texts the layout leaves room for.
  fFontBold = c.CreateFont("Arial", cFontSize, yrn::TyrnFontWeight::fwBold, yrn::TyrnFontStretch::fsUltraCondensed);
  fFontNormal =
      c.CreateFont("Arial", cFontSize, yrn::TyrnFontWeight::fwNormal, yrn::TyrnFontStretch::fsUltraCondensed);
  // Widths of sample texts reserve room for 4-digit watt labels, the " min. " suffix and the
  // side-axis columns.
  fTextHeight = c.MeasureText(fFontBold, "00.00").Height();
  fWidth9999 = c.MeasureText(fFontBold, "9999").Width();
  fWidthMin = c.MeasureText(fFontBold, " min. ").Width();
  fWidthX = c.MeasureText(fFontBold, "XXXXX").Width();

  // 2. The top band, the effort bar and the box area.
  l.Band = TyrnRectF::Create(cGap, cGap, width - cGap, cGap + cBandHeight);
  l.Bar = TyrnRectF::Create(l.Band.Left, l.Band.Bottom - cBarHeight, width - cGap, l.Band.Bottom);
  l.BoxArea = TyrnRectF::Create(l.Band.Left, l.Band.Top + cGap, l.Band.Right, l.Bar.Top);

  // 3. Boxes.
  float captionHeight = 0;
  // Box height follows the tallest of these sample captions.
  for (const char* text : {"__Pow__", "__Pow Avg__", "__Pow Max__", "__HR__", "__HR Avg__", "__HR Max__", "__Cad__",
                           "__Cad Avg__", "__Cad Max__", "__Speed__", "__Speed Avg__", "__Speed Max__",
                           "__Distance__", "__Energy Kj__", "__Grade %__"})
    captionHeight = std::max(captionHeight, c.MeasureText(fFontNormal, text).Height());
  // Each box is a sixth of the width and four caption heights tall. For example, at width 1200 the
  // box is 200 wide, the area is 1192 wide, and Columns = trunc(1196 / 200) = 5.
  l.BoxWidth = width / 6;
  l.BoxHeight = 4 * captionHeight;
  // A zero box size would divide by zero when counting columns and rows, so Columns and Rows stay
  // 0. BoxRect then rejects every box.
  if (l.BoxWidth > 0 && l.BoxHeight > 0) {
    l.Columns = static_cast<std::int32_t>(std::trunc((l.BoxArea.Width() + cGap) / l.BoxWidth));
    l.Rows = static_cast<std::int32_t>(std::trunc((l.BoxArea.Height() + cGap) / l.BoxHeight));
  }

  // 4. Chart and plot.
  l.Chart = TyrnRectF::CreateBounds(l.Band.Left, l.Band.Bottom + cGap, l.Band.Width() - cGap,
                                    height - (cBandHeight + 2 * cGap));
  const float axisColumn = fWidthX + cGap;
  const float powerLabels = fWidth9999 + cGap;
  // The left margin holds the watt labels plus the heart-rate and cadence columns. The top holds
  // 2.5 text lines for the titles. The right holds half a label and the " min." suffix. The bottom
  // holds the time labels.
  l.Plot = TyrnRectF::Create(l.Chart.Left + powerLabels + 2 * axisColumn, l.Chart.Top + 2.5f * fTextHeight,
                             l.Chart.Right - (fWidth9999 * 0.5f + fWidthMin), l.Chart.Bottom - (fTextHeight + cGap));
  // The countdown strip is the lowest three text lines inside the plot.
  l.Countdown = TyrnRectF::Create(l.Plot.Left, l.Plot.Bottom - 3 * fTextHeight, l.Plot.Right, l.Plot.Bottom);
  // From left to right: heart-rate column, cadence column, then the power label column up to the
  // plot's left edge.
  l.HeartRateColumn = TyrnRectF::Create(l.Chart.Left, l.Plot.Top, l.Chart.Left + axisColumn, l.Plot.Bottom);
  l.CadenceColumn = l.HeartRateColumn.Offset(axisColumn, 0);
  l.PowerColumn = TyrnRectF::Create(l.CadenceColumn.Right, l.Plot.Top, l.Plot.Left, l.Plot.Bottom);

  // 5. Brushes and the dashed stroke style.
  fBrBack = c.CreateSolidBrush(fColBack);
  fBrBlue = c.CreateSolidBrush(fColBlue);
  fBrYellow = c.CreateSolidBrush(fColYellow);
  fBrGreen = c.CreateSolidBrush(fColPower);
  fBrText = c.CreateSolidBrush(fColText);
  // These two brushes are recoloured with SetBrushColor before each use in the traces, the markers
  // and the countdown.
  fBrVar1 = c.CreateSolidBrush(fColBlue);
  fBrVar2 = c.CreateSolidBrush(fColBlue);
  fDash = c.CreateStrokeStyle(yrn::yrnCapFlat, yrn::yrnCapFlat, yrn::yrnCapFlat, yrn::yrnJoinMiter, 10,
                              yrn::yrnDashDash, {});

  // 6. Box pictures.
  if (l.BoxWidth >= 1 && l.BoxHeight >= 1)
    for (std::int32_t i = 0; i < 6; ++i) {
      fBoxes[i] = c.CreateBitmapCanvas(l.BoxWidth, l.BoxHeight);
      DrawBoxPicture(i, *fBoxes[i]);
    }

  // 7. The chart picture.
  if (fWorkout != nullptr && fWorkout->Count() > 0 && l.Chart.Width() >= 1 && l.Chart.Height() >= 1 &&
      l.Plot.Width() > 0 && l.Plot.Height() > 0) {
    fChart = c.CreateBitmapCanvas(l.Chart.Width(), l.Chart.Height());
    DrawChart(*fChart);
  }
}

// Handles go back through the current canvas, and the box and chart pictures are dropped with
// their owners.
void TqtnWorkoutDisplay::ReleaseResources() {
  yrn::IyrnCanvas* c = fCanvas.get();
  for (TyrnCanvasHandle* handle : {&fDash, &fFontBold, &fFontNormal, &fBrBack, &fBrBlue, &fBrYellow, &fBrGreen,
                                   &fBrText, &fBrVar1, &fBrVar2})
    ReleaseHandle(c, *handle);
  for (auto& box : fBoxes) box.reset();
  fChart.reset();
}

// The top quarter is the caption row, and three value rows follow, split by lines in the
// background colour. Box 0 has an empty caption, so none is drawn. aIndex must be 0 to 5.
void TqtnWorkoutDisplay::DrawBoxPicture(std::int32_t aIndex, yrn::IyrnCanvas& aCanvas) {
  static const char* const kCaptions[6] = {"", "Power", "HR", "Cad", "Speed", "G/E/D"};
  const float w = fLayout.BoxWidth;
  const float h = fLayout.BoxHeight;
  const float caption = h / 4;
  const float row = (h - caption) / 3;
  TyrnCanvasHandle body = aCanvas.CreateSolidBrush(fColBox);
  aCanvas.BeginDraw();
  aCanvas.FillRoundedRect(TyrnRectF::Create(0, 0, w, h), {10, 10}, body);
  if (kCaptions[aIndex][0] != 0) aCanvas.DrawTextCentered(w / 2, caption / 2, fFontNormal, fBrText, kCaptions[aIndex]);
  for (int r = 0; r < 3; ++r) {
    const float y = caption + row * static_cast<float>(r);
    aCanvas.DrawLine({0, y}, {w, y}, fBrBack, 1, 0);
  }
  aCanvas.EndDraw();
  aCanvas.ReleaseResource(body);
}

// Drawn into a picture the size of the chart, so every rectangle is shifted by the chart's
// top-left corner.
void TqtnWorkoutDisplay::DrawChart(yrn::IyrnCanvas& aCanvas) {
  const TLayout& l = fLayout;
  const TyrnRectF plot = l.Plot.Offset(-l.Chart.Left, -l.Chart.Top);
  const TyrnRectF hrColumn = l.HeartRateColumn.Offset(-l.Chart.Left, -l.Chart.Top);
  const TyrnRectF cadColumn = l.CadenceColumn.Offset(-l.Chart.Left, -l.Chart.Top);
  aCanvas.BeginDraw();

  // 1. Time axis.
  yrn::TyrnAxisLabels labels;
  float minMinutes = 0;
  float maxMinutes = static_cast<float>(fWorkout->TotalMinutes);
  // About one time label per 150 px, and never fewer than one.
  yrn::yrnMakeAxisLabels(labels, std::max<std::int32_t>(1, static_cast<std::int32_t>(plot.Width() / 150)), minMinutes,
                         maxMinutes, plot.Left, plot.Right, yrn::TyrnFloatFormat::ffGeneral, 6, 0);
  for (const yrn::TyrnAxisLabelRec& label : labels) {
    aCanvas.DrawLine({label.Position, plot.Bottom}, {label.Position, plot.Bottom + cGap}, fBrBlue, 1, 0);
    aCanvas.DrawTextCentered(label.Position, plot.Bottom + cGap + fTextHeight / 2, fFontBold, fBrBlue, label.Text);
  }
  if (!labels.empty()) {
    const yrn::TyrnAxisLabelRec& last = labels.back();
    const float w = aCanvas.MeasureText(fFontBold, last.Text).Width();
    // The unit goes right after the last time label's text.
    aCanvas.DrawText(last.Position + w / 2, plot.Bottom + cGap, fFontBold, fBrBlue, " min.");
  }

  // 2. Power axis; its highest label is the scale of the power trace.
  aCanvas.DrawText(plot.Left - fWidth9999 - cGap, plot.Top - 2 * fTextHeight, fFontBold, fBrBlue, "WATT");
  labels.clear();
  float minPower = 0;
  // The axis tops out at 1.5 times the highest target, so a 300 W peak gives 450 W before
  // labelling.
  float maxPower = 1.5f * fWorkout->MaxTarget;
  yrn::yrnMakeAxisLabels(labels, std::max<std::int32_t>(1, static_cast<std::int32_t>(plot.Height() / 60)), minPower,
                         maxPower, plot.Top, plot.Bottom, yrn::TyrnFloatFormat::ffGeneral, 6, 0);
  // PowerScale takes maxPower as it stands after the label call, so the live traces share the axis
  // scale.
  fLayout.PowerScale = maxPower;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const float y = yrn::yrnValueToAxis(labels[i].Value, minPower, maxPower, plot.Top, plot.Bottom, true);
    const float w = aCanvas.MeasureText(fFontBold, labels[i].Text).Width();
    aCanvas.DrawText(plot.Left - cGap - w, y - fTextHeight / 2, fFontBold, fBrBlue, labels[i].Text);
    // The first label gets a text but no dashed grid line.
    if (i > 0) aCanvas.DrawLine({plot.Left, y}, {plot.Right, y}, fBrBlue, 1, fDash);
  }

  // 3. The profile, filled with the gradient.
  auto toPoint = [&](double aMinutes, float aWatts) {
    return TyrnPoint2F{
        yrn::yrnValueToAxis(static_cast<float>(aMinutes), minMinutes, maxMinutes, plot.Left, plot.Right, false),
        yrn::yrnValueToAxis(aWatts, minPower, maxPower, plot.Top, plot.Bottom, true)};
  };
  TyrnCanvasHandle path = aCanvas.CreatePathGeometry();
  TyrnCanvasHandle sink = aCanvas.OpenGeometrySink(path);
  // The outline starts at 0 min, 0 W and adds each step's start and end points, so ramps slope. It
  // ends at the total time and 0 W, which closes the shape along the bottom.
  aCanvas.BeginFigure(sink, toPoint(0, 0), true);
  yrn::TyrnPoints2F points;
  for (const TqtnWorkoutRecFlat& step : fWorkout->Items) {
    points.push_back(toPoint(step.StartTime, step.Start));
    points.push_back(toPoint(step.EndTime, step.End));
  }
  points.push_back(toPoint(fWorkout->TotalMinutes, 0));
  aCanvas.AddLines(sink, points);
  aCanvas.EndFigure(sink, true);
  aCanvas.CloseGeometrySink(sink);
  // Runs from transparent at the plot bottom to full blue at the top.
  TyrnCanvasHandle gradient = aCanvas.CreateLinearGradientBrush({fColProfileClear, fColProfile},
                                                                {0, plot.Bottom}, {0, plot.Top});
  aCanvas.FillGeometry(path, gradient);
  aCanvas.ReleaseResource(gradient);
  aCanvas.ReleaseResource(path);
  // The x span of the whole workout, used by DrawTraces for the cursor.
  fLayout.ProfileWidth = toPoint(fWorkout->TotalMinutes, 0).X - plot.Left;

  // 4. Heart-rate and cadence axes, 0..250 each in its colour.
  auto sideAxis = [&](const TyrnRectF& aColumn, const char* aTitle, const TyrnColorF& aColour) {
    TyrnCanvasHandle brush = aCanvas.CreateSolidBrush(aColour);
    aCanvas.DrawTextCentered((aColumn.Left + aColumn.Right) / 2, plot.Top - fTextHeight, fFontBold, brush, aTitle);
    yrn::TyrnAxisLabels axis;
    float lo = 0;
    float hi = 250;
    yrn::yrnMakeAxisLabels(axis, std::max<std::int32_t>(1, static_cast<std::int32_t>(plot.Height() / 60)), lo, hi,
                           plot.Top, plot.Bottom, yrn::TyrnFloatFormat::ffGeneral, 6, 0);
    for (std::size_t i = 0; i < axis.size(); ++i) {
      const float y = yrn::yrnValueToAxis(axis[i].Value, 0, 250, plot.Top, plot.Bottom, true);
      if (y < plot.Top - 0.5f) continue;
      aCanvas.DrawTextCentered((aColumn.Left + aColumn.Right) / 2, y, fFontNormal, brush, axis[i].Text);
      if (i > 0) aCanvas.DrawLine({aColumn.Left, y}, {aColumn.Right, y}, brush, 1, fDash);
    }
    aCanvas.ReleaseResource(brush);
  };
  sideAxis(hrColumn, "BPM", fColHeart);
  sideAxis(cadColumn, "RPM", fColCadence);
  aCanvas.EndDraw();
}

// Returns before recording any texts when the box has no place or no picture, so fBoxTexts only
// holds boxes actually drawn. The rows match DrawBoxPicture's split.
void TqtnWorkoutDisplay::DrawBox(std::int32_t aIndex, const std::string& aA, const std::string& aB,
                                 const std::string& aC) {
  TyrnRectF rect;
  if (!BoxRect(aIndex, rect) || !fBoxes[aIndex]) return;
  fBoxTexts[aIndex] = {aA, aB, aC};
  fCanvas->DrawBitmapCanvas(fBoxes[aIndex], rect, 1, yrn::yrnInterpolationNearest, std::nullopt);
  const float caption = rect.Height() / 4;
  const float row = (rect.Height() - caption) / 3;
  const float x = (rect.Left + rect.Right) / 2;
  const std::string* texts[3] = {&aA, &aB, &aC};
  for (int r = 0; r < 3; ++r)
    fCanvas->DrawTextCentered(x, rect.Top + caption + row * (static_cast<float>(r) + 0.5f), fFontNormal, fBrText,
                              *texts[r]);
}

void TqtnWorkoutDisplay::DrawBox(std::int32_t aIndex, const char* aA, const std::string& aB, const std::string& aC) {
  DrawBox(aIndex, std::string(aA), aB, aC);
}

// The per-pass records are cleared first, so an early return leaves them empty.
void TqtnWorkoutDisplay::PaintControls() {
  fLiveTraceSegments = 0;
  fCountdownBlocks = 0;
  fCountdownText.clear();
  fBoxTexts = {};
  if (fWorkout == nullptr || fWorkout->Count() == 0 || fLog == nullptr || !fCanvas) return;
  yrn::IyrnCanvas& c = *fCanvas;
  const TLayout& l = fLayout;

  // 1. What to show.
  const TqtnTrainerStateRec state = fSessions.GetTrainerState(fSession);
  const TqtnTrainerRequestRec request = fSessions.GetTrainerRequest(fSession);
  const TqtnRideStatsRec stats = fLog->GetStats();
  const double elapsed = fLog->TotalElapsed();
  float target = fWorkout->TargetAt(elapsed);
  // A non-finite target becomes 1 and others are held to 1 to 2000 W. For example, a target of 0
  // becomes 1, so the ratio never divides by zero.
  target = std::isfinite(target) ? std::clamp(target, 1.0f, 2000.0f) : 1.0f;
  const float power = state.PowerAverages[0];
  const float ratio = power / target;

  // 2. Background and chart.
  c.FillRect(TyrnRectF::Create(0, 0, static_cast<float>(width()), static_cast<float>(height())), fBrBack);
  if (fChart) c.DrawBitmapCanvas(fChart, l.Chart, 1, yrn::yrnInterpolationNearest, std::nullopt);

  // 4. Boxes.
  const bool metric = fUser.Metric;
  // Converts metres per second to km/h or to mph.
  const float speedFactor = metric ? 3.6f : 2.2369363f;
  DrawBox(0, "Cur", "Avg", "Max");
  DrawBox(1, Whole(power), Whole(stats.PowerMean), Whole(stats.PowerMaximum));
  DrawBox(2, Whole(state.HeartRate), Whole(stats.HeartRateMean), Whole(stats.HeartRateMaximum));
  DrawBox(3, Whole(state.Cadence), Whole(stats.CadenceMean), Whole(stats.CadenceMaximum));
  DrawBox(4, Whole(state.RideSpeed * speedFactor), Whole(stats.AverageSpeed * speedFactor),
          Whole(stats.SpeedMaximum * speedFactor));
  // Box 5 shows the grade, the energy in kJ, and the distance, in imperial units when the user is
  // not metric.
  DrawBox(5, qtnGradeBoxText(request.TrainerGrade), Whole(stats.Energy) + " kJ",
          qtnDistanceToText(state.Distance, !metric));

  // 3, 5. Cursor and traces.
  DrawTraces(elapsed, power, static_cast<float>(state.HeartRate), state.Cadence);

  // 6. Effort bar.
  DrawEffortBar(ratio);

  // 7. The maker's trainer: a bar of its last value, away from the centre.
  if (state.IsDorvTrainer()) {
    const float cx = (l.Bar.Left + l.Bar.Right) / 2;
    const float length = 50 * state.Dorv.SimulatedGrade;
    const float sign = request.Wind < 0 ? -1.0f : 1.0f;
    const float x2 = cx + sign * std::fabs(length);
    c.FillRect(TyrnRectF::Create(std::min(cx, x2), l.Bar.Bottom, std::max(cx, x2), l.Bar.Bottom + cBarHeight), fBrBlue);
  }

  // 8. Step countdown.
  DrawCountdown(elapsed);
}

// The cursor is elapsed seconds / 60 / total minutes times ProfileWidth. For example, 20 s of a
// 0.75 min workout with ProfileWidth 900 puts it 400 right of Plot.Left. Nothing is drawn before
// it moves or while the log is empty.
void TqtnWorkoutDisplay::DrawTraces(double aElapsed, float aPower, float aHeartRate, float aCadence) {
  yrn::IyrnCanvas& c = *fCanvas;
  const TLayout& l = fLayout;
  const double total = fWorkout->TotalMinutes;
  const float cursor =
      l.Plot.Left + (total > 0 ? static_cast<float>(aElapsed / 60.0 / total) * l.ProfileWidth : 0.0f);
  if (cursor <= l.Plot.Left || fLog->PointCount() == 0) return;
  // One resampled value per pixel up to the cursor, capped at the plot width plus one.
  const std::int32_t count = static_cast<std::int32_t>(std::min(cursor - l.Plot.Left, l.Plot.Width() + 1));
  const TqtnRideLog::TResampledSeries series = fLog->GetResampledSeries(count);
  const float powerScale = l.PowerScale > 0 ? l.PowerScale : 1.0f;
  // Values are clamped to 0 through the scale, so traces never leave the plot.
  auto y = [&](float aValue, float aScale) {
    return yrn::yrnValueToAxis(std::clamp(aValue, 0.0f, aScale), 0, aScale, l.Plot.Top, l.Plot.Bottom, true);
  };
  auto trace = [&](const std::vector<float>& aValues, float aScale, const TyrnColorF& aColour) {
    if (aValues.size() < 2) return;
    yrn::TyrnPoints2F points;
    points.reserve(aValues.size());
    for (std::size_t i = 0; i < aValues.size(); ++i)
      points.push_back({l.Plot.Left + static_cast<float>(i), y(aValues[i], aScale)});
    c.SetBrushColor(fBrVar1, aColour);
    TyrnCanvasHandle path = c.CreatePathGeometry();
    TyrnCanvasHandle sink = c.OpenGeometrySink(path);
    // The first point opens the figure and the rest become its line segments. fLiveTraceSegments
    // sums the segments over all three traces.
    c.BeginFigure(sink, points.front(), false);
    points.erase(points.begin());
    c.AddLines(sink, points);
    c.EndFigure(sink, false);
    c.CloseGeometrySink(sink);
    c.DrawGeometry(path, fBrVar1, 1.5f);
    c.ReleaseResource(path);
    fLiveTraceSegments += static_cast<std::int32_t>(points.size());
  };
  trace(series.Cadence, 250, fColCadence);
  trace(series.HeartRate, 250, fColHeart);
  // Power is drawn last, so it lies over the heart-rate and cadence traces.
  trace(series.Power, powerScale, fColPower);

  // Current power band, the marker columns and the cursor.
  const float py = y(aPower, powerScale);
  // A 2 px band at the current power. Each marker column fills from its value down to the plot
  // bottom.
  c.FillRect(TyrnRectF::Create(l.Plot.Left, py - 1, l.Plot.Right, py + 1), fBrGreen);
  c.SetBrushColor(fBrVar2, fColPowerMarker);
  c.FillRect(TyrnRectF::Create(l.PowerColumn.Left, py, l.PowerColumn.Right - cGap, l.Plot.Bottom), fBrVar2);
  c.SetBrushColor(fBrVar2, fColHeartMarker);
  c.FillRect(TyrnRectF::Create(l.HeartRateColumn.Left, y(aHeartRate, 250), l.HeartRateColumn.Right - cGap,
                               l.Plot.Bottom),
             fBrVar2);
  c.SetBrushColor(fBrVar2, fColCadenceMarker);
  c.FillRect(TyrnRectF::Create(l.CadenceColumn.Left, y(aCadence, 250), l.CadenceColumn.Right - cGap, l.Plot.Bottom),
             fBrVar2);
  // Past the end of the workout the cursor stays at the plot's right edge.
  const float x = std::min(cursor, l.Plot.Right);
  c.FillRect(TyrnRectF::Create(x - 1, l.Plot.Top, x + 1, l.Plot.Bottom), fBrBlue);
}

void TqtnWorkoutDisplay::DrawEffortBar(float aRatio) {
  yrn::IyrnCanvas& c = *fCanvas;
  const TyrnRectF& bar = fLayout.Bar;
  const float half = bar.Width() / 2;
  const float cx = bar.Left + half;
  const float ratio = std::isfinite(aRatio) ? std::max(aRatio, 0.0f) : 0.0f;
  float length = 0;
  float hue = 0;
  TyrnRectF rect;
  // Below target the bar grows left by half × (1 − ratio). Above target it grows right by half ×
  // (1 − 1/ratio). Ratios 0.5 and 2 both give a quarter of the bar width and hue 0.25 × 0.0625 =
  // 0.015625. An exact match gives no bar and hue 0.25.
  if (ratio <= 1) {
    length = std::clamp(half - half * ratio, 0.0f, half);
    hue = 0.25f * std::pow(ratio, 4.0f);
    rect = TyrnRectF::Create(cx - length, bar.Top, cx, bar.Bottom);
  } else {
    length = std::clamp(half - half / ratio, 0.0f, half);
    hue = 0.25f / std::pow(ratio, 4.0f);
    rect = TyrnRectF::Create(cx, bar.Top, cx + length, bar.Bottom);
  }
  if (length > 0) {
    const TyrnColorF black = Hsl(hue, 1, 0, 1);
    const TyrnColorF colour = Hsl(hue, 1, 0.5f, 1);
    // Dark at the top and bottom edges, with full colour in the middle band.
    TyrnCanvasHandle gradient =
        c.CreateLinearGradientBrush({black, colour, colour, black}, {0, bar.Top}, {0, bar.Bottom});
    c.FillRect(rect, gradient);
    c.ReleaseResource(gradient);
  }
  // The centre mark is drawn even when no bar is.
  c.FillRect(TyrnRectF::Create(cx - 1.5f, bar.Top, cx + 1.5f, bar.Bottom), fBrBlue);
}

void TqtnWorkoutDisplay::DrawCountdown(double aElapsed) {
  yrn::IyrnCanvas& c = *fCanvas;
  const TyrnRectF& strip = fLayout.Countdown;
  const std::int32_t s = fWorkout->SecondsLeftInStep(aElapsed);
  // A negative count draws no blocks and no text.
  if (s < 0) return;
  if (s < 5) {
    const float block = strip.Width() / 5;
    c.SetBrushColor(fBrVar2, fColCountdown);
    // One block per second short of five, so 3 s left fills 2 of the 5 blocks.
    fCountdownBlocks = 5 - s;
    for (std::int32_t i = 0; i < 5 - s; ++i)
      c.FillRect(TyrnRectF::Create(strip.Left + block * static_cast<float>(i), strip.Top,
                                   strip.Left + block * static_cast<float>(i + 1), strip.Bottom),
                 fBrVar2);
  }
  // Shows s + 1, so 0 s left reads "00:00:01".
  fCountdownText = Clock(static_cast<std::int64_t>(s) + 1);
  c.DrawTextCentered((strip.Left + strip.Right) / 2, (strip.Top + strip.Bottom) / 2, fFontBold, fBrBlue,
                     fCountdownText);
}

}  // namespace qtn

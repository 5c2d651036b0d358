// The workout display drawn offscreen: pixels of the canvas image and the
// texts of the last live paint.
#include "pages/workout_ride/workout_display.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "pages/workout_ride/testing/workout_test_host.h"
#include "pages/workouts/workout_flat.h"
#include "ridedata/ridelog/ride_log.h"

namespace qtn {
namespace {

using test::TqtnWorkoutTestHost;

constexpr int kWidth = 1200;
constexpr int kHeight = 700;

// Matches RGB (18, 20, 24) within 1 per channel, the colour these tests treat as the display's
// background.
bool IsBackground(QRgb aPixel) {
  return std::abs(qRed(aPixel) - 18) <= 1 && std::abs(qGreen(aPixel) - 20) <= 1 && std::abs(qBlue(aPixel) - 24) <= 1;
}

class WorkoutDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Together the two steps make a 180-second workout, which the trace test uses to place the
    // cursor.
    fFlat.Add(2, 200, 200, 1);  // 1 min at 200 W
    fFlat.Add(2, 100, 300, 2);  // 2 min from 100 to 300 W
    fDisplay.resize(kWidth, kHeight);
    SetState(100, 4);
  }
  // Writes both the trainer state and the trainer request; the box texts read the first power
  // average, the heart rate, the cadence and the speed from here.
  void SetState(float aPower, std::uint8_t aKind, float aSpeed = 10, float aDorvValue = 0, float aWind = 0) {
    TqtnTrainerStateRec state;
    state.PowerAverages = {aPower, 0, 0, 0};
    state.HeartRate = 131;
    state.Cadence = 87.6f;
    state.RideSpeed = aSpeed;
    state.Distance = 1234;
    state.TrainerKind = aKind;
    state.Dorv.SimulatedGrade = aDorvValue;
    fHost.fSessions.SetTrainerState(fHost.fSession, state);
    TqtnTrainerRequestRec request;
    request.TrainerGrade = 2.5f;
    request.Wind = aWind;
    fHost.fSessions.SetTrainerRequest(fHost.fSession, request);
  }
  // Distance grows at 8 per second of elapsed time, and CommitPointCumulative adds the point to
  // the session's ride log.
  void Log(double aElapsed, float aPower) {
    TqtnRideLog& log = fHost.fSessions.GetRideLog(fHost.fSession);
    TqtnRideLogPoint& p = log.AddPoint();
    p.Elapsed = aElapsed;
    p.Power = aPower;
    p.HeartRate = 120;
    p.Cadence = 80;
    p.Distance = static_cast<float>(aElapsed * 8);
    log.CommitPointCumulative();
  }
  // Must run before Paint: it pushes the user, with its unit choice, into the session and binds
  // the display to the session and the workout.
  void Ready(bool aMetric = true) {
    fHost.fUser.Metric = aMetric;
    fHost.fSessions.SetUser(fHost.fSession, fHost.fUser);
    fDisplay.SetSession(fHost.fSession);
    fDisplay.SetWorkout(&fFlat);
  }
  QImage Paint() {
    // grab forces a paint; with no canvas the result is a null image.
    fDisplay.grab();
    return fDisplay.Canvas() ? fDisplay.Canvas()->Image() : QImage();
  }
  QRgb At(const QImage& aImage, float aX, float aY) {
    return aImage.pixel(static_cast<int>(aX), static_cast<int>(aY));
  }

  TqtnWorkoutTestHost fHost;
  TqtnWorkoutFlat fFlat;
  TqtnWorkoutDisplay fDisplay{fHost.fSessions};
};

TEST_F(WorkoutDisplayTest, EmptyWorkoutDrawsOnlyTheHostBackground) {
  fFlat.Clear();
  Ready();
  const QImage image = Paint();
  ASSERT_FALSE(image.isNull());
  // Every 7th pixel in both directions must be fully transparent, so nothing at all was drawn.
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

TEST_F(WorkoutDisplayTest, BeforeTheFirstPointBoxesShowTheStateAndNoTraces) {
  Ready();
  const QImage image = Paint();
  for (QPoint corner : {QPoint(0, 0), QPoint(kWidth - 1, 0), QPoint(0, kHeight - 1), QPoint(kWidth - 1, kHeight - 1)})
    EXPECT_TRUE(IsBackground(image.pixel(corner))) << corner.x() << "," << corner.y();
  // Without a logged point nothing is traced, yet the boxes already show the state: power 100,
  // heart rate 131 and cadence 87.6 cut to 87.
  EXPECT_EQ(fDisplay.LiveTraceSegments(), 0);
  const auto& texts = fDisplay.BoxTexts();
  EXPECT_EQ(texts[0], (std::array<std::string, 3>{"Cur", "Avg", "Max"}));
  EXPECT_EQ(texts[1], (std::array<std::string, 3>{"100", "0", "0"}));
  EXPECT_EQ(texts[2], (std::array<std::string, 3>{"131", "0", "0"}));
  EXPECT_EQ(texts[3], (std::array<std::string, 3>{"87", "0", "0"}));
  EXPECT_EQ(texts[4], (std::array<std::string, 3>{"36", "0", "0"}));  // 10 m/s in km/h
  // No green in the plot: no power trace, no band.
  const auto& l = fDisplay.Layout();
  for (float x = l.Plot.Left + 2; x < l.Plot.Right; x += 5)
    for (float y = l.Plot.Top + 2; y < l.Plot.Bottom; y += 5) {
      const QRgb p = At(image, x, y);
      ASSERT_FALSE(qGreen(p) > 150 && qRed(p) < 100 && qBlue(p) < 100) << x << "," << y;
    }
}

TEST_F(WorkoutDisplayTest, LayoutFollowsTheControl) {
  Ready();
  Paint();
  const auto& l = fDisplay.Layout();
  EXPECT_FLOAT_EQ(l.Band.Top, 4);
  EXPECT_FLOAT_EQ(l.Band.Bottom, 204);
  EXPECT_FLOAT_EQ(l.Bar.Top, 174);
  EXPECT_FLOAT_EQ(l.BoxWidth, kWidth / 6.0f);
  EXPECT_EQ(l.Columns, 5);  // six boxes of a sixth each do not fit with their gaps
  EXPECT_EQ(l.Rows, 1);
  yrn::TyrnRectF box;
  // Five columns in one row place only boxes 0 to 4, so box 5 has no rectangle.
  EXPECT_TRUE(fDisplay.BoxRect(4, box));
  EXPECT_FALSE(fDisplay.BoxRect(5, box));
  EXPECT_FLOAT_EQ(l.Chart.Top, 208);
  EXPECT_FLOAT_EQ(l.Chart.Height(), kHeight - 208.0f);
  // The scale leaves at least half again above the workout's highest target of 300 W.
  EXPECT_GE(l.PowerScale, 1.5f * 300);
  EXPECT_GT(l.ProfileWidth, 0);
  EXPECT_LE(l.Plot.Left + l.ProfileWidth, l.Plot.Right + 0.5f);
}

TEST_F(WorkoutDisplayTest, SpeedFollowsTheUnitSetting) {
  Ready(false);
  Paint();
  EXPECT_EQ(fDisplay.BoxTexts()[4][0], "22");  // 10 m/s = 22.4 mph
}

TEST_F(WorkoutDisplayTest, EffortBarBelowOnAndAboveTarget) {
  Ready();
  Log(30, 150);  // at 30 s the target is 200 W
  Paint();
  const auto& l = fDisplay.Layout();
  const float cx = (l.Bar.Left + l.Bar.Right) / 2;
  const float half = l.Bar.Width() / 2;
  const float mid = (l.Bar.Top + l.Bar.Bottom) / 2;
  struct TCase {
    float Ratio;
    bool Left, Right;
  };
  for (TCase c : {TCase{0.5f, true, false}, TCase{1.0f, false, false}, TCase{2.0f, false, true}}) {
    SCOPED_TRACE(c.Ratio);
    // Powers of 100, 200 and 400 W against the 200 W target: below, on and above it.
    SetState(200 * c.Ratio, 4);
    const QImage image = Paint();
    // The bar is half of half long: coloured at a quarter, background beyond.
    EXPECT_EQ(!IsBackground(At(image, cx - half * 0.2f, mid)), c.Left);
    EXPECT_EQ(!IsBackground(At(image, cx + half * 0.2f, mid)), c.Right);
    EXPECT_TRUE(IsBackground(At(image, cx - half * 0.75f, mid)));
    EXPECT_TRUE(IsBackground(At(image, cx + half * 0.75f, mid)));
    // The centre marker stays the same blue whatever the ratio.
    const QRgb marker = At(image, cx, mid);
    EXPECT_EQ(qRed(marker), 0);
    EXPECT_NEAR(qGreen(marker), 128, 2);
    EXPECT_EQ(qBlue(marker), 255);
  }
}

// A 0 W target is counted as 1 W, so the bar length is computed from a non-zero target.
TEST_F(WorkoutDisplayTest, TargetBelowOneWattNeverDividesByZero) {
  fFlat.Clear();
  fFlat.Add(2, 0, 0, 2);
  Ready();
  Log(10, 0);
  SetState(5, 4);  // 5 W against a target counted as 1 W
  const QImage image = Paint();
  const auto& l = fDisplay.Layout();
  const float cx = (l.Bar.Left + l.Bar.Right) / 2;
  const float half = l.Bar.Width() / 2;
  const float mid = (l.Bar.Top + l.Bar.Bottom) / 2;
  EXPECT_FALSE(IsBackground(At(image, cx + half * 0.7f, mid)));  // 1 - 1/5 of half to the right
  EXPECT_TRUE(IsBackground(At(image, cx + half * 0.9f, mid)));
}

TEST_F(WorkoutDisplayTest, CountdownInTheLastFiveSecondsOfAStep) {
  Ready();
  Log(50, 200);
  Paint();
  // At 50 s the first step, which ends at 60 s, is not yet in its last five seconds, so no block
  // is filled.
  EXPECT_EQ(fDisplay.CountdownBlocks(), 0);
  EXPECT_EQ(fDisplay.CountdownText(), "00:00:11");
  const auto& l = fDisplay.Layout();
  const float block = l.Countdown.Width() / 5;
  const float mid = (l.Countdown.Top + l.Countdown.Bottom) / 2;
  const char* texts[] = {"00:00:05", "00:00:04", "00:00:03", "00:00:02", "00:00:01"};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    // Each point half a second into the next of the last five seconds fills one more block.
    Log(55.5 + k, 200);
    const QImage image = Paint();
    EXPECT_EQ(fDisplay.CountdownBlocks(), k + 1);
    EXPECT_EQ(fDisplay.CountdownText(), texts[k]);
    // Filled blocks are lighter than the empty ones (checked near the top
    // of the strip, away from the text and the traces).
    const QRgb filled = At(image, l.Countdown.Left + block * (static_cast<float>(k) + 0.5f), l.Countdown.Top + 3);
    EXPECT_GT(qRed(filled), 40);
    if (k < 4) {
      const QRgb empty = At(image, l.Countdown.Left + block * 4.5f, l.Countdown.Top + 3);
      EXPECT_LT(qRed(empty), 40);
    }
    (void)mid;
  }
}

TEST_F(WorkoutDisplayTest, TracesLeftOfTheCursorOnTheProfile) {
  Ready();
  for (int t = 1; t <= 90; ++t) Log(t, 250);
  SetState(250, 4);
  const QImage image = Paint();
  const auto& l = fDisplay.Layout();
  EXPECT_GT(fDisplay.LiveTraceSegments(), 0);
  // The cursor sits at 90 of the workout's 180 seconds, along the profile's width.
  const float cursor = l.Plot.Left + 90.0f / 180.0f * l.ProfileWidth;
  // Power maps linearly from the plot's bottom, with PowerScale at the top edge.
  const float y250 = l.Plot.Bottom - 250.0f / l.PowerScale * l.Plot.Height();
  auto green = [](QRgb p) { return qGreen(p) > 150 && qRed(p) < 120 && qBlue(p) < 120; };
  // The power trace at 250 W between the plot's edge and the cursor.
  int found = 0;
  for (float x = l.Plot.Left + 10; x < cursor - 10; x += 10)
    for (float dy = -2; dy <= 2; dy += 1) found += green(At(image, x, y250 + dy)) ? 1 : 0;
  EXPECT_GT(found, 5);
  // The profile's blue fill under the first step, right of the cursor's traces.
  const float y100 = l.Plot.Bottom - 100.0f / l.PowerScale * l.Plot.Height();
  // 90% of the width is 162 s, inside the ramp, where the 100 W level lies below the profile's top
  // edge and so inside its fill.
  const QRgb fill = At(image, l.Plot.Left + l.ProfileWidth * 0.9f, y100);
  EXPECT_GT(qBlue(fill), qRed(fill) + 40);
  EXPECT_GT(qBlue(fill), qGreen(fill));
  // Nothing green right of the cursor above the band.
  for (float x = cursor + 10; x < l.Plot.Right - 5; x += 10) EXPECT_FALSE(green(At(image, x, y250 - 30)));
}

TEST_F(WorkoutDisplayTest, MakersTrainerBarOnlyForItsTrainer) {
  Ready();
  Log(10, 200);
  Paint();
  const auto& l = fDisplay.Layout();
  const float cx = (l.Bar.Left + l.Bar.Right) / 2;
  const float y = l.Bar.Bottom + 10;
  SetState(200, 4, 10, 1.0f);
  QImage image = Paint();
  // With trainer kind 4 nothing is drawn below the bar; kind 6 with the same grade draws to the
  // right of centre.
  EXPECT_TRUE(IsBackground(At(image, cx + 25, y)));
  SetState(200, 6, 10, 1.0f);
  image = Paint();
  EXPECT_FALSE(IsBackground(At(image, cx + 25, y)));
  EXPECT_TRUE(IsBackground(At(image, cx - 25, y)));
  SetState(200, 6, 10, 1.0f, -2);  // negative wind: to the left
  image = Paint();
  EXPECT_FALSE(IsBackground(At(image, cx - 25, y)));
  EXPECT_TRUE(IsBackground(At(image, cx + 25, y)));
}

}  // namespace
}  // namespace qtn

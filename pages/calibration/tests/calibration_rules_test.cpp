// The pure rules of the calibration pages, by tables: the value box's lamp
// and text, the KICKR threshold and texts, the FE-C states and bars, the
// slope progress and the mapping of the Dorv state onto the page's values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/ant/ant_sensors_state.h"
#include "pages/calibration/dorv_calibration.h"
#include "pages/calibration/trsetup_fec.h"
#include "pages/calibration/trsetup_kickr.h"
#include "pages/calibration/value_box.h"
#include "support/platform/clock.h"
#include "support/text/display_texts.h"

namespace qtn {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct LampCase {
  const char* Name;
  TqtnValueBoxLimits Limits;
  float Value;
  QColor Color;
  bool Blinking;
};

// Torque box: low 160, yellow 190, red 210; brake box: low 1, yellow 200,
// red 256.
constexpr TqtnValueBoxLimits kTorque{160, 190, 210, false, false};
constexpr TqtnValueBoxLimits kBrake{1, 200, 256, false, false};

// The table walks the lamp's bounds. A value equal to the yellow bound is still lime, and one
// equal to the red bound is still yellow. Above red, below low and NaN blink. LowIsFine rescues
// only the values below low: 300 stays red. ForceFine makes every value lime, NaN included.
TEST(ValueBoxLamp, FirstMatchingRuleGivesTheColour) {
  TqtnValueBoxLimits lowFine = kTorque;
  lowFine.LowIsFine = true;
  TqtnValueBoxLimits forced = kTorque;
  forced.ForceFine = true;
  const LampCase cases[] = {
      {"brake 0 is below low 1", kBrake, 0, cValueRed, true},
      {"brake 1 is the low bound", kBrake, 1, cValueLime, false},
      {"brake 256 is the red bound", kBrake, 256, cValueYellow, false},
      {"torque 190 lime (upper bound included)", kTorque, 190, cValueLime, false},
      {"torque 190.1 yellow", kTorque, 190.1f, cValueYellow, false},
      {"torque 210 yellow", kTorque, 210, cValueYellow, false},
      {"torque 210.1 blinks red", kTorque, 210.1f, cValueRed, true},
      {"torque 100 below low blinks red", kTorque, 100, cValueRed, true},
      {"NaN blinks fuchsia", kTorque, kNaN, cValueFuchsia, true},
      {"low is fine: 100 lime", lowFine, 100, cValueLime, false},
      {"low is fine: 300 still red", lowFine, 300, cValueRed, true},
      {"forced fine: 300 lime", forced, 300, cValueLime, false},
      {"forced fine: 0 lime", forced, 0, cValueLime, false},
      {"forced fine: NaN lime", forced, kNaN, cValueLime, false},
  };
  // SCOPED_TRACE names the failing row, since every row runs through the same EXPECTs.
  for (const LampCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TqtnValueBoxLamp lamp = qtnValueBoxLamp(c.Limits, c.Value);
    EXPECT_EQ(lamp.Color, c.Color);
    EXPECT_EQ(lamp.Blinking, c.Blinking);
    // A steady lamp shows its colour in both blink phases. A blinking one shows black in the off
    // phase: brake 0 gives red when on and black when off, while torque 190 gives lime both times.
    EXPECT_EQ(lamp.Shown(true), c.Color);
    EXPECT_EQ(lamp.Shown(false), c.Blinking ? cValueBlack : c.Color);
  }
}

// %4g right-aligns in four columns, and wider values are not cut: 190.1 and 12345 come out five
// wide. NaN and infinity print in capitals.
TEST(ValueBoxText, FourWideGeneralNumbers) {
  const struct {
    float Value;
    const char* Text;
  } cases[] = {
      {0, "   0"},       {1, "   1"},     {190, " 190"},       {364, " 364"},      {1234, "1234"},
      {190.1f, "190.1"}, {-5, "  -5"},    {0.5f, " 0.5"},      {12345, "12345"},   {kNaN, " NAN"},
      {std::numeric_limits<float>::infinity(), " INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(qtnFormatValue("%4g", c.Value), c.Text);
  }
  // A format without a number placeholder comes back unchanged, whatever value is passed.
  EXPECT_EQ(qtnFormatValue("T=%g C", 21.5f), "T=21.5 C");
  EXPECT_EQ(qtnFormatValue("no value", 3), "no value");
}

// The box blinks on the injected clock: every shown value after the clock
// moved turns the phase; the blink-off phase is black.
TEST(ValueBox, BlinksOnTheClockAndShowsItsText) {
  // The box takes its time from the manual clock, so the blink phase moves only when the test
  // advances it.
  yrn::TyrnManualClock clock;
  TqtnFrameValueBox box(nullptr, &clock);
  box.SetThresholds(1, 200, 256);
  box.SetValue(0);  // same tick: no toggle yet
  EXPECT_FALSE(box.BlinkOn());
  EXPECT_EQ(box.LampColor(), cValueBlack);
  EXPECT_EQ(box.ValueText(), "   0");
  // After 100 ms the next SetValue turns the phase on. Brake 0 is below low 1, so the lamp shows
  // red.
  clock.AdvanceMilliseconds(100);
  box.SetValue(0);
  EXPECT_TRUE(box.BlinkOn());
  EXPECT_EQ(box.LampColor(), cValueRed);
  clock.AdvanceMilliseconds(100);
  box.SetValue(0);
  EXPECT_EQ(box.LampColor(), cValueBlack);
  // A steady colour shows in both phases.
  clock.AdvanceMilliseconds(100);
  // 100 lies inside the brake box's 1 to 200, so the lamp is steady lime and does not blink.
  box.SetValue(100);
  EXPECT_EQ(box.LampColor(), cValueLime);
  clock.AdvanceMilliseconds(100);
  box.SetValue(100);
  EXPECT_EQ(box.LampColor(), cValueLime);
  EXPECT_EQ(box.ValueText(), " 100");
  // Update: the effective force-fine flag is the second.
  box.Update(false, true, 0);
  EXPECT_EQ(box.LampColor(), cValueLime);
  // Force-fine is off here, and 300 is above the box's red bound of 256, so the lamp blinks red.
  box.Update(true, false, 300);
  EXPECT_TRUE(box.Lamp().Blinking);
  EXPECT_EQ(box.Lamp().Color, cValueRed);
}

TEST(KickrRules, ThresholdAndTexts) {
  const struct {
    std::uint8_t State;
    float Speed;
    std::uint8_t Next;
  } cases[] = {
      {0, 11.6f, 0}, {0, 11.62f, 0}, {0, 11.624f, 1}, {0, 11.7f, 1}, {1, 0.0f, 1}, {2, 20.0f, 2}, {2, 0.0f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Speed);
    EXPECT_EQ(qtnKickrNextState(c.State, c.Speed), c.Next);
  }
  EXPECT_EQ(qtnKickrCaption(0, false).toStdString(),
            "BEGIN PEDALING UNTIL SPEED EXCEEDS " + qtnSpeedToText(11.62304f, false));
  EXPECT_EQ(qtnKickrCaption(0, true).toStdString(), "BEGIN PEDALING UNTIL SPEED EXCEEDS " + qtnSpeedToText(11.62304f, true));
  // The mph caption is checked to carry "26", and each unit flag is checked by the caption's
  // ending.
  EXPECT_NE(qtnKickrCaption(0, true).indexOf("26"), -1);
  EXPECT_TRUE(qtnKickrCaption(0, true).endsWith("mph"));
  EXPECT_TRUE(qtnKickrCaption(0, false).endsWith("kph"));
  EXPECT_EQ(qtnKickrCaption(1, false), "STOP PEDALING");
  EXPECT_EQ(qtnKickrCaption(2, true), "SPINDOWN TEST COMPLETED");
  // The spindown text stays empty until state 2, which lists the time, temperature and offset of
  // the triple in that order.
  EXPECT_EQ(qtnKickrSpindownText(0, {2500, 25, 0}), "");
  EXPECT_EQ(qtnKickrSpindownText(1, {2500, 25, 0}), "");
  EXPECT_EQ(qtnKickrSpindownText(2, {2500, 25, 0}), " Time: 2500 Temp: 25 Offset: 0");
}

// Sets only the three FE-C calibration fields that the rules read; every other field keeps its
// default.
yrn::TyrnAntSensorsState Snapshot(std::uint8_t aRunning, std::uint8_t aSpeed, std::uint8_t aResult) {
  yrn::TyrnAntSensorsState s;
  s.fFecCalibrationRunning = aRunning;
  s.fFecSpeedCondition = aSpeed;
  s.fFecCalibrationResult = aResult;
  return s;
}

TEST(FecRules, StatesCaptionsAndBars) {
  const struct {
    std::uint8_t State, Running, Speed, Result, Next;
  } cases[] = {
      {0, 0, 0, 0, 0}, {0, 0, 2, 1, 0},  // nothing before the trainer reports progress
      {0, 1, 0, 0, 1}, {0, 1, 2, 1, 1},  // progress seen: 1, whatever else is set
      {1, 1, 1, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 2, 0, 2},
      {1, 1, 0, 1, 1},  // a result in state 1 changes nothing
      {1, 1, 0, 2, 1}, {2, 1, 0, 0, 2}, {2, 1, 1, 0, 2}, {2, 1, 0, 1, 3}, {2, 1, 0, 2, 4},
      {3, 1, 1, 2, 3}, {3, 0, 0, 0, 3}, {4, 1, 2, 1, 4}, {4, 0, 0, 0, 4},  // final
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.State) << " " << int(c.Running) << int(c.Speed) << int(c.Result));
    EXPECT_EQ(qtnFecNextState(c.State, Snapshot(c.Running, c.Speed, c.Result)), c.Next);
  }
  const struct {
    std::uint8_t State;
    const char* Caption;
    QColor Bar;
  } looks[] = {
      {0, "Mount your trainer and begin pedaling", QColor(128, 128, 128)},
      {1, "Speed low pedal faster ...", QColor(255, 255, 0)},
      {2, "STOP PEDALING", QColor(0, 0, 255)},
      {3, "SUCCESS", QColor(0, 255, 0)},
      {4, "TEST FAILED", QColor(255, 0, 0)},
  };
  for (const auto& l : looks) {
    EXPECT_EQ(qtnFecCaption(l.State), l.Caption);
    EXPECT_EQ(qtnFecBarColor(l.State), l.Bar);
  }
}

TEST(DorvSlopeProgress, PowerAndStability) {
  const struct {
    float A, SpreadA, B, SpreadB;
    std::int32_t Progress;
  } cases[] = {
      {200, 20, 210, 21, 950},   // rA = rB = 0.1: 250 + 250 + 225 + 225
      {200, 0, 210, 0, 500},     // a spread of 0 counts no stability
      {200, 0.05f, 210, 0.05f, 500},
      {100, 0, 100, 0, 334},     // 167 + 167
      {200, 2, 210, 2, 1000},    // 250 + 250 + 248 + 248 = 996 -> 1000
      {200, 10, 210, 10, 976},   // 250 + 250 + 238 + 238: below 980, not full
      {5, 1, 5, 1, 16},          // at most 10 W: no stability
      {0, 0, 0, 0, 0},
      {300, 400, 300, 400, 500},  // spread above the power counts 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << " " << c.SpreadA << " " << c.B << " " << c.SpreadB);
    EXPECT_EQ(qtnDorvSlopeProgress(c.A, c.SpreadA, c.B, c.SpreadB), c.Progress);
  }
  // A NaN power adds nothing, so only B's 250 + 248 remain.
  EXPECT_EQ(qtnDorvSlopeProgress(kNaN, 1, 200, 2), 250 + 248);
}

TEST(DorvPageValues, MapsThePublishedState) {
  TqtnTrainerStateRec s;
  s.DeviceStatus = 2;
  s.TrainerKind = 6;
  s.MeasuredSpeed = 3.5f;
  // Only index 3 of PowerAverages is expected in A. The other values differ, so reading a wrong
  // index would show.
  s.PowerAverages = {1, 2, 3, 201};
  s.DorvPower = {11, 0, 0, 207, 13};
  s.Dorv.UncorrectedPower30s = 199;
  s.Dorv.DcBusLowPassed = 450;
  s.Dorv.DcMotorLowPassed = 440;
  s.Dorv.VoltsPerCount = 0.8f;
  s.Dorv.TorqueReading = 171;
  s.Dorv.TorqueLowPassed = 170;
  s.Dorv.TorqueMean10s = 169;
  s.Dorv.BrakeAverage1s = 12;
  s.Dorv.CircuitTempTable = 31;
  s.Dorv.MotorTemp = 32;
  s.Dorv.BallastTemp = 33;
  s.Dorv.Correction = -4;
  s.Dorv.PowerStageOff = 1;
  const TqtnDorvPageValues v = qtnDorvPageValues(s);
  EXPECT_EQ(v.Connection, 2);
  EXPECT_EQ(v.TrainerKind, 6);
  EXPECT_FLOAT_EQ(v.MeasuredSpeed, 3.5f);
  EXPECT_FLOAT_EQ(v.A, 201);
  EXPECT_FLOAT_EQ(v.SpreadA, 11);
  EXPECT_FLOAT_EQ(v.B, 207);
  EXPECT_FLOAT_EQ(v.SpreadB, 13);
  EXPECT_FLOAT_EQ(v.C, 199);
  EXPECT_FLOAT_EQ(v.DcBusRaw, 450);
  EXPECT_FLOAT_EQ(v.DcMotorRaw, 440);
  EXPECT_FLOAT_EQ(v.Scale, 0.8f);
  EXPECT_FLOAT_EQ(v.InstantTorque, 171);
  EXPECT_FLOAT_EQ(v.AveragedTorque, 170);
  EXPECT_FLOAT_EQ(v.CurrentTorque, 169);
  EXPECT_FLOAT_EQ(v.Brake, 12);
  EXPECT_FLOAT_EQ(v.CircuitTemp, 31);
  EXPECT_FLOAT_EQ(v.MotorTemp, 32);
  EXPECT_FLOAT_EQ(v.BallastTemp, 33);
  EXPECT_FLOAT_EQ(v.SlopeCorrection, -4);
  // SupplyFine follows PowerStageOff: 1 gives true and 0 gives false.
  EXPECT_TRUE(v.SupplyFine);
  s.Dorv.PowerStageOff = 0;
  EXPECT_FALSE(qtnDorvPageValues(s).SupplyFine);
}

}  // namespace
}  // namespace qtn

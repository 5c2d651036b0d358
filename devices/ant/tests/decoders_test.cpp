// Page decoders and the sensor state: page sequences per profile with the
// worked values, counter roll-over, expiry and the best-source accessors.
#include <gtest/gtest.h>

#include "devices/ant/ant_decoders.h"

namespace yrn {
namespace {

// One page and what the state must show after it.
struct Step {
  TyrnAntPage fPage;
  int fExpected;  // the value under test after this page (-1: not checked)
};

class AntDecodersTest : public ::testing::Test {
 protected:
  AntDecodersTest() { fConfig = TyrnAntConfigRec::Default(); }

  bool Feed(std::uint8_t aKind, const TyrnAntPage& aPage, std::uint16_t aDevice = 0) {
    return fDecoders.Decode(aKind, aPage, aDevice, fConfig, fNow, fState);
  }

  template <class TRead>
  void Run(std::uint8_t aKind, const std::vector<Step>& aSteps, TRead aRead) {
    for (std::size_t i = 0; i < aSteps.size(); ++i) {
      Feed(aKind, aSteps[i].fPage);
      fNow += 0.25;
      if (aSteps[i].fExpected >= 0) {
        EXPECT_EQ(aRead(), aSteps[i].fExpected) << "page " << i;
      }
    }
  }

  TyrnAntDecoders fDecoders;
  TyrnAntSensorsState fState;
  TyrnAntConfigRec fConfig;
  double fNow = 100;
};

TEST_F(AntDecodersTest, PowerPage16SequencesAndRollOver) {
  const auto lPower = [this] { return static_cast<int>(fState.fPowerMeterPower); };
  Run(yrnAntChannelPowerMeter,
      {
          // First page after a reset: the instantaneous power (b6, b7 = 300).
          {{0x10, 10, 0xFF, 90, 0xE8, 0x03, 0x2C, 0x01}, 300},
          // Events 10 -> 12, accumulated 1000 -> 1500: 500 / 2.
          {{0x10, 12, 0xFF, 90, 0xDC, 0x05, 0x2C, 0x01}, 250},
          {{0x10, 255, 0xFF, 90, 0xDC, 0xFF, 0x2C, 0x01}, -1},
          // Events 255 -> 1, accumulated 65500 -> 400: 436 / 2.
          {{0x10, 1, 0xFF, 90, 0x90, 0x01, 0x2C, 0x01}, 218},
      },
      lPower);
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage16], 90);
  EXPECT_EQ(fState.PowerMeterCadence(), 90);
  EXPECT_EQ(fState.fPowerMeterHasCadence, 1);
  // Ten repeats of the same event count: the meter stopped.
  for (int i = 0; i < 9; ++i) Feed(yrnAntChannelPowerMeter, {0x10, 1, 0xFF, 90, 0x90, 0x01, 0x2C, 0x01});
  EXPECT_EQ(fState.fPowerMeterPower, 218);
  EXPECT_TRUE(Feed(yrnAntChannelPowerMeter, {0x10, 1, 0xFF, 90, 0x90, 0x01, 0x2C, 0x01}));
  EXPECT_EQ(fState.fPowerMeterPower, 0);
  EXPECT_EQ(fState.fPowerMeterHasCadence, 0);
}

TEST_F(AntDecodersTest, WheelAndCrankTorquePages) {
  // Page 17: the first speed after it was not valid is 0, then
  // 2086 mm x 2.048 x 1 event / 1024 = 4.172 m/s.
  fState.fPowerMeterPower = 200;
  Feed(yrnAntChannelPowerMeter, {0x11, 1, 1, 80, 0x00, 0x04, 0, 0});
  EXPECT_EQ(fState.fPowerMeterWheelSpeed, 0.0f);
  EXPECT_EQ(fState.fPowerMeterWheelSpeedValid, 1);
  Feed(yrnAntChannelPowerMeter, {0x11, 2, 2, 80, 0x00, 0x08, 0, 0});
  EXPECT_NEAR(fState.fPowerMeterWheelSpeed, 4.172, 1e-4);
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage17], 80);
  // The smart trainer's page 17 keeps its own counters: its first page reads 0
  // though the power meter's speed is valid, then 4.172 m/s; a repeat of the
  // event count changes nothing and publishes nothing.
  EXPECT_TRUE(Feed(yrnAntChannelSmartTrainer, {0x11, 7, 7, 80, 0x00, 0x10, 0, 0}));
  EXPECT_EQ(fState.fSmartTrainerWheelSpeed, 0.0f);
  EXPECT_EQ(fState.fSmartTrainerWheelSpeedValid, 1);
  EXPECT_TRUE(Feed(yrnAntChannelSmartTrainer, {0x11, 8, 8, 80, 0x00, 0x14, 0, 0}));
  EXPECT_NEAR(fState.fSmartTrainerWheelSpeed, 4.172, 1e-4);
  EXPECT_FALSE(Feed(yrnAntChannelSmartTrainer, {0x11, 8, 8, 80, 0x00, 0x18, 0, 0}));
  EXPECT_NEAR(fState.fSmartTrainerWheelSpeed, 4.172, 1e-4);
  EXPECT_NEAR(fState.fPowerMeterWheelSpeed, 4.172, 1e-4);
  // Page 18 keeps its own event count: event 2 after page 17's event 2 is new.
  Feed(yrnAntChannelPowerMeter, {0x12, 2, 2, 75, 0, 0, 0, 0});
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage18], 75);
  EXPECT_TRUE(Feed(yrnAntChannelPowerMeter, {0x12, 2, 2, 75, 0, 0, 0, 0}));
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage18], 0);
  // With 10 W or less held, cadences read 0; 0xFF reads 0.
  fState.fPowerMeterPower = 10;
  Feed(yrnAntChannelPowerMeter, {0x12, 3, 3, 75, 0, 0, 0, 0});
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage18], 0);
  fState.fPowerMeterPower = 200;
  Feed(yrnAntChannelPowerMeter, {0x12, 4, 4, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadencePage18], 0);
}

TEST_F(AntDecodersTest, CrankTorqueFrequency) {
  // Big-endian: slope 20 (00 14), time stamp and torque ticks.
  Feed(yrnAntChannelPowerMeter, {0x20, 1, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00});
  // One event over 2000 ticks of 1/2000 s with 520 torque ticks and offset
  // 420: 60 rpm, 100 Hz, 50 N·m, Trunc(50 x 3.14159 x 60 / 30) = 314 W.
  EXPECT_FALSE(Feed(yrnAntChannelPowerMeter, {0x20, 2, 0x00, 0x14, 0x07, 0xD0, 0x02, 0x08}));
  EXPECT_EQ(fState.fPowerMeterPower, 314);
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadenceCtf], 60);
  EXPECT_EQ(fState.fCtfSeen, 1);
  // Fewer torque ticks than the offset (400 Hz): no power, never a wrapped value.
  Feed(yrnAntChannelPowerMeter, {0x20, 3, 0x00, 0x14, 0x0F, 0xA0, 0x03, 0x98});
  EXPECT_EQ(fState.fPowerMeterPower, 0);
  // A glitch above 2500 W gives way to the last accepted value: 520 -> 1100 Hz.
  Feed(yrnAntChannelPowerMeter, {0x20, 4, 0x00, 0x14, 0x17, 0x70, 0x05, 0xA0});
  EXPECT_EQ(fState.fPowerMeterPower, 314);  // 100 Hz offset -> 314 W
  Feed(yrnAntChannelPowerMeter, {0x20, 5, 0x00, 0x01, 0x1F, 0x40, 0x0A, 0x0C});
  EXPECT_EQ(fState.fPowerMeterPower, 314);  // slope 1: far above 2500 W
  // Only calibration pages (standing crank): after 11 of them power and CTF
  // cadence are 0 and the zero offset is learnt.
  for (int i = 0; i < 13; ++i) Feed(yrnAntChannelPowerMeter, {0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0xAE});
  EXPECT_EQ(fState.fPowerMeterPower, 0);
  EXPECT_EQ(fState.fPowerMeterCadences[TyrnAntSensorsState::kCadenceCtf], 0);
  EXPECT_EQ(fState.fLearnedSrmOffset, 430);
}

TEST_F(AntDecodersTest, SpeedAndCadenceSensors) {
  fConfig.fWheelCircumference = 2096;
  // Combined: cadence time/revs, wheel time/revs, 16 bits each, 1/1024 s.
  Feed(yrnAntChannelSpeedCadence, {0xE8, 0x03, 10, 0, 0xF4, 0x01, 7, 0});
  EXPECT_EQ(fState.fCombinedCadence, 0);  // first value after not valid
  EXPECT_EQ(fState.fCombinedCadenceValid, 1);
  Feed(yrnAntChannelSpeedCadence, {0xE8, 0x0B, 12, 0, 0xF4, 0x05, 10, 0});
  EXPECT_EQ(fState.fCombinedCadence, 60);  // 2 revs in 2048/1024 s
  EXPECT_NEAR(fState.fCombinedSpeed, 6.288, 1e-5);  // 3 revs of 2.096 m in 1 s
  EXPECT_EQ(fState.Cadence(), 60);
  EXPECT_NEAR(fState.Speed(), 6.288, 1e-5);
  // 10 revolutions in one second: 600 rpm is clamped to the byte, not wrapped.
  Feed(yrnAntChannelSpeedCadence, {0xE8, 0x0F, 22, 0, 0xF4, 0x09, 13, 0});
  EXPECT_EQ(fState.fCombinedCadence, 255);
  // Wheel faster than 30 m/s reads 0.
  Feed(yrnAntChannelSpeedCadence, {0xE8, 0x13, 23, 0, 0xF4, 0x0D, 40, 0});
  EXPECT_EQ(fState.fCombinedSpeed, 0.0f);

  // Cadence sensor: the first value after the sensor comes back is 0.
  const auto lCadence = [this] { return static_cast<int>(fState.fCadenceSensorCadence); };
  Run(yrnAntChannelCadence,
      {
          {{0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xF8, 5, 0}, 0},
          {{0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 7, 0}, 60},  // time rolls over; toggle bit ignored
          {{0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 9, 0}, 30},
      },
      lCadence);
  fState.fSlots[yrnAntSlotCadence].fLive = 0;  // expired meanwhile
  Feed(yrnAntChannelCadence, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x14, 11, 0});
  EXPECT_EQ(fState.fCadenceSensorCadence, 0);
  // Speed sensor, pages 0 and 5.
  Feed(yrnAntChannelSpeed, {0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 1, 0});
  Feed(yrnAntChannelSpeed, {0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 4, 0});
  EXPECT_NEAR(fState.fSpeedSensorSpeed, 6.288, 1e-5);
}

TEST_F(AntDecodersTest, FecTrainerPages) {
  int lSends = 0;
  bool lLastIdentityRequest = false;
  fDecoders.fHooks.fFecSender = [&](bool, bool aIdentity) {
    ++lSends;
    lLastIdentityRequest = aIdentity;
  };
  // The first page 25 after a reset only primes the counters.
  Feed(yrnAntChannelFecTrainer, {0x19, 5, 90, 100, 0, 0, 0, 0x30});
  EXPECT_EQ(fState.fFecPower, 0);
  // Events 5 -> 6, accumulated 100 -> 300, cadence 90: 200 W.
  Feed(yrnAntChannelFecTrainer, {0x19, 6, 90, 0x2C, 0x01, 0, 0, 0x30});
  EXPECT_EQ(fState.fFecPower, 200);
  EXPECT_EQ(fState.fFecCadence, 90);
  // Cadence 0: 0 W.
  Feed(yrnAntChannelFecTrainer, {0x19, 7, 0, 0xF4, 0x01, 0, 0, 0x30});
  EXPECT_EQ(fState.fFecPower, 0);
  // Page 16: speed in mm/s.
  Feed(yrnAntChannelFecTrainer, {0x10, 25, 0, 0, 0x70, 0x17, 0xFF, 0x30});
  EXPECT_NEAR(fState.fFecSpeed, 6.0, 1e-6);
  EXPECT_EQ(fState.fFecSpeedValid, 1);
  EXPECT_EQ(lSends, 4);
  EXPECT_TRUE(lLastIdentityRequest);
  // Page 80: manufacturer 89, model 2800.
  Feed(yrnAntChannelFecTrainer, {0x50, 0xFF, 0xFF, 3, 89, 0, 0xF0, 0x0A});
  EXPECT_TRUE(fState.IsFecTrainer2800());
  EXPECT_EQ(fState.TrainerCaption(), "ANT+\u2122 Trainer (89/2800)");
  EXPECT_FALSE(lLastIdentityRequest);
  // Page 1: calibration result, published, nothing sent.
  EXPECT_TRUE(Feed(yrnAntChannelFecTrainer, {0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(fState.fFecCalibrationResult, 2);
  EXPECT_EQ(lSends, 5);
}

TEST_F(AntDecodersTest, FecPowerFactorOfOneDevice) {
  fState.fSlots[yrnAntSlotFecTrainer].fDevice.fDeviceNumber = 14313;
  Feed(yrnAntChannelFecTrainer, {0x19, 5, 90, 100, 0, 0, 0, 0x30}, 14313);
  Feed(yrnAntChannelFecTrainer, {0x19, 6, 90, 0x2C, 0x01, 0, 0, 0x30}, 14313);
  EXPECT_EQ(fState.fFecPower, 249);  // 200 x 1.2444 = 248.9
  // Pages of another device than the paired one are ignored.
  EXPECT_FALSE(Feed(yrnAntChannelFecTrainer, {0x19, 7, 90, 0x2C, 0x05, 0, 0, 0x30}, 777));
  EXPECT_EQ(fState.fFecPower, 249);
}

TEST_F(AntDecodersTest, HeartRateAndExpiry) {
  fState.fStickPresent = 1;
  EXPECT_TRUE(Feed(yrnAntChannelHeartRate, {0x00, 0xFF, 0xFF, 0xFF, 0, 0, 1, 130}));
  EXPECT_EQ(fState.fHeartRate, 130);
  // The same beat count changes nothing.
  EXPECT_FALSE(Feed(yrnAntChannelHeartRate, {0x80, 0xFF, 0xFF, 0xFF, 0, 0, 1, 150}));
  EXPECT_EQ(fState.fHeartRate, 130);
  Feed(yrnAntChannelPowerMeter, {0x10, 1, 0xFF, 90, 0xE8, 0x03, 0x2C, 0x01});
  Feed(yrnAntChannelFecTrainer, {0x19, 5, 90, 100, 0, 0, 0, 0x30});
  Feed(yrnAntChannelSmartTrainer, {0x10, 1, 0xFF, 90, 0, 0, 0xC8, 0});
  const double lStart = fNow;
  struct Expiry {
    double fAfter;
    bool fHeartRate, fFec, fPowerMeter, fSmartTrainer;
  };
  for (const Expiry& lCase : {Expiry{4.99, true, true, true, true}, Expiry{5.0, false, false, true, true},
                              Expiry{9.99, false, false, true, true}, Expiry{10.0, false, false, false, false}}) {
    SCOPED_TRACE(lCase.fAfter);
    fDecoders.Expire(fState, lStart + lCase.fAfter);
    EXPECT_EQ(fState.Live(yrnAntSlotHeartRate), lCase.fHeartRate);
    EXPECT_EQ(fState.Live(yrnAntSlotFecTrainer), lCase.fFec);
    EXPECT_EQ(fState.Live(yrnAntSlotPowerMeter), lCase.fPowerMeter);
    EXPECT_EQ(fState.Live(yrnAntSlotSmartTrainer), lCase.fSmartTrainer);
  }
  EXPECT_EQ(fState.fHeartRate, 0);
  EXPECT_EQ(fState.fPowerMeterPower, 0);
  EXPECT_EQ(fState.fFecCadenceValid, 0);
  EXPECT_EQ(fState.Power(), 0);
  // Without the stick every flag clears and the FE-C identity is forgotten.
  fState.fSlots[yrnAntSlotHeartRate].fLive = 1;
  fState.fStickPresent = 0;
  fDecoders.Expire(fState, lStart);
  EXPECT_FALSE(fState.Live(yrnAntSlotHeartRate));
  EXPECT_EQ(fState.fFecManufacturerId, 0xFFFF);
}

TEST(AntSensorsState, BestSourcesAndClear) {
  TyrnAntSensorsState lState;
  lState.fPowerMeterPower = 250;
  lState.fSmartTrainerPower = 240;
  lState.fFecPower = 230;
  lState.fSlots[yrnAntSlotFecTrainer] = {TyrnAntSearchRec::Create(3, 5, yrnAntKindFecTrainer), 1};
  EXPECT_EQ(lState.Power(), 230);
  lState.fSlots[yrnAntSlotSmartTrainer] = {TyrnAntSearchRec::Create(2, 0xA5, yrnAntKindSmartTrainer), 1};
  EXPECT_EQ(lState.Power(), 240);
  lState.fSlots[yrnAntSlotPowerMeter] = {TyrnAntSearchRec::Create(1, 5, yrnAntKindPowerMeter), 1};
  EXPECT_EQ(lState.Power(), 250);
  EXPECT_EQ(lState.PowerDeviceNumber(), 1);
  EXPECT_TRUE(lState.HasPower());
  EXPECT_FALSE(lState.HasCadence(true));
  lState.fFecCadenceValid = 1;
  lState.fFecCadence = 88;
  EXPECT_TRUE(lState.HasCadence(false));
  EXPECT_EQ(lState.Cadence(), 0);  // the live power meter reports no cadence
  lState.fSlots[yrnAntSlotPowerMeter].fLive = 0;
  EXPECT_EQ(lState.Cadence(), 88);
  EXPECT_EQ(lState.TrainerCaption(), "ANT+\u2122 Trainer");

  lState.fStatusText = "x";
  lState.fLearnedSrmOffset = 500;
  lState.fFoundDevices.Add(TyrnAntSearchRec::Create(9, 1, yrnAntKindHeartRate));
  lState.fFecCalibrationResult = 1;
  lState.Clear();
  EXPECT_EQ(lState.fStatusText, "");
  EXPECT_EQ(lState.fLearnedSrmOffset, 420);
  EXPECT_EQ(lState.Power(), 0);
  EXPECT_EQ(lState.fFoundDevices.Count(), 1);
  EXPECT_EQ(lState.fFecCalibrationResult, 1);
}

}  // namespace
}  // namespace yrn

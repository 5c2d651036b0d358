/*
 * Turns ANT data pages into readings in the shared sensor state. Decode routes a page by channel
 * kind to its decoder, but only after checking that the page comes from the slot's paired device
 * number; it then marks the slot live and stamps its page time. Each decoder keeps its event
 * counters, timestamps and repeat counts in this object and returns whether the state should be
 * published. Expire compares those times with the current time, clears sources that went quiet,
 * and zeroes every reading whose source is no longer live or valid. Reset drops the times and the
 * priming.
 */
#include "devices/ant/ant_decoders.h"

#include <cmath>

namespace yrn {

namespace {

constexpr std::uint16_t kFecPowerFactorDevice = 14313;
constexpr double kFecPowerFactor = 1.2444444444444445;

// Masks the top bit of byte 0, so a page reads the same number with that bit set.
std::uint8_t PageNumber(const TyrnAntPage& aPage) { return aPage[0] & 0x7F; }
std::uint16_t Le16(const TyrnAntPage& aPage, std::size_t aIndex) {
  return static_cast<std::uint16_t>(aPage[aIndex] | (aPage[aIndex + 1] << 8));
}
std::uint16_t Be16(const TyrnAntPage& aPage, std::size_t aIndex) {
  return static_cast<std::uint16_t>((aPage[aIndex] << 8) | aPage[aIndex + 1]);
}
// A reported cadence byte: 0xFF means "none".
std::uint8_t CadenceByte(std::uint8_t aValue) { return aValue == 0xFF ? 0 : aValue; }
// A computed cadence, clamped to its byte.
std::uint8_t ClampCadence(double aRpm) {
  // Written as !(aRpm > 0) so that zero, negatives and NaN all give 0; 89.9 gives 89 and 300 gives
  // 255.
  if (!(aRpm > 0)) return 0;
  return aRpm >= 255 ? 255 : static_cast<std::uint8_t>(aRpm);
}
std::uint16_t ClampPower(double aWatts) {
  if (!(aWatts > 0)) return 0;
  return aWatts >= 65535 ? 65535 : static_cast<std::uint16_t>(aWatts);
}
// Saturates at 255, so a long run of repeats never wraps back below the limits tested by the
// callers.
void Bump(std::uint8_t& aCounter) {
  if (aCounter < 255) ++aCounter;
}
// Still set while less than aLimit seconds passed since aSince.
void ExpireFlag(std::uint8_t& aFlag, double aNow, double aSince, double aLimit) {
  // With the flag set, a last page at 100.0 s and a limit of 5: at 104.9 the flag stays, and at
  // 105.0 it clears.
  if (aFlag != 0 && aNow - aSince >= aLimit) aFlag = 0;
}

// A wheel-torque page's wheel speed: the wheel events and period since the last page over the
// wheel circumference; zero on the first page (the counters only start) or a zero period.
void WheelTorqueSpeed(const TyrnAntPage& aPage, std::uint16_t aWheelCircumference, std::uint8_t& aEvents,
                      std::uint8_t& aWheelTicks, std::uint16_t& aWheelPeriod, float& aSpeed,
                      std::uint8_t& aSpeedValid) {
  const std::uint8_t lEvents = yrnAntDelta8(aEvents, aPage[1]);
  yrnAntDelta8(aWheelTicks, aPage[2]);
  const std::uint16_t lPeriod = yrnAntDelta16(aWheelPeriod, Le16(aPage, 4));
  float lSpeed = 0;
  if (lPeriod != 0 && aSpeedValid != 0) {
    // With the circumference in mm, c × 2.048 × events / period is m/s. For example, 2086 mm, 1
    // event and a period of 1024 give 4.172 m/s. While aSpeedValid is still 0 the result is 0.
    lSpeed = static_cast<float>(aWheelCircumference * 2.048 * lEvents / lPeriod);
  }
  aSpeed = lSpeed;
  aSpeedValid = 1;
}

}  // namespace

// Every kind not listed maps to the smart-trainer slot; Decode first rejects kinds at or above the
// channel kind count.
TyrnAntSlot yrnAntSlotOfChannelKind(std::uint8_t aKind) {
  switch (aKind) {
    case yrnAntChannelHeartRate:
      return yrnAntSlotHeartRate;
    case yrnAntChannelPowerMeter:
      return yrnAntSlotPowerMeter;
    case yrnAntChannelSpeedCadence:
      return yrnAntSlotSpeedCadence;
    case yrnAntChannelCadence:
      return yrnAntSlotCadence;
    case yrnAntChannelSpeed:
      return yrnAntSlotSpeed;
    case yrnAntChannelFecTrainer:
      return yrnAntSlotFecTrainer;
    default:
      return yrnAntSlotSmartTrainer;
  }
}

bool TyrnAntDecoders::Decode(std::uint8_t aKind, const TyrnAntPage& aPage,
                             std::uint16_t aChannelDeviceNumber, const TyrnAntConfigRec& aConfig,
                             double aNow, TyrnAntSensorsState& aState) {
  if (aKind >= yrnAntChannelKindCount) return false;
  const TyrnAntSlot lSlot = yrnAntSlotOfChannelKind(aKind);
  TyrnAntSensorSlotState& lSlotState = aState.fSlots[lSlot];
  // Pages from another device than the paired one are not ours.
  if (lSlotState.fDevice.fDeviceNumber != aChannelDeviceNumber) return false;
  // Read before the flag is set, so the cadence decoder can tell the first page after the slot was
  // expired.
  const bool lWasLive = lSlotState.fLive != 0;
  lSlotState.fLive = 1;
  // This per-slot time is what Expire measures silence against.
  fLastPage[lSlot] = aNow;
  switch (aKind) {
    case yrnAntChannelHeartRate:
      return DecodeHeartRate(aPage, aState);
    case yrnAntChannelPowerMeter:
      return DecodePowerMeter(aPage, aConfig, aState);
    case yrnAntChannelSpeedCadence:
      return DecodeSpeedCadence(aPage, aConfig, aNow, aState);
    case yrnAntChannelCadence:
      return DecodeCadence(aPage, lWasLive, aNow, aState);
    case yrnAntChannelSpeed:
      return DecodeSpeed(aPage, aConfig, aNow, aState);
    case yrnAntChannelFecTrainer:
      return DecodeFecTrainer(aPage, aChannelDeviceNumber, aState);
    default:
      return DecodeSmartTrainer(aPage, aConfig, aState);
  }
}

bool TyrnAntDecoders::DecodeHeartRate(const TyrnAntPage& aPage, TyrnAntSensorsState& aState) {
  // Byte 6 is the beat count. A page repeating it brings no new beat and is not published;
  // otherwise byte 7 becomes the heart rate.
  if (aPage[6] == fHeartBeatCount) return false;
  fHeartBeatCount = aPage[6];
  aState.fHeartRate = aPage[7];
  return true;
}

bool TyrnAntDecoders::DecodePowerMeter(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig,
                                       TyrnAntSensorsState& aState) {
  bool lPublish = false;
  auto& lCadences = aState.fPowerMeterCadences;
  // Uses the power from before this page, so cadence reports 0 while the last power was 10 W or
  // less.
  const bool lPowerHeldLow = aState.fPowerMeterPower <= 10;
  const auto lCadenceOf = [lPowerHeldLow](std::uint8_t aByte) -> std::uint8_t {
    return lPowerHeldLow ? 0 : CadenceByte(aByte);
  };
  switch (PageNumber(aPage)) {
    case 16: {  // standard power
      if (aPage[1] != fPm16Events) {
        const std::uint8_t lEvents = yrnAntDelta8(fPm16Events, aPage[1]);
        fPm16Repeats = 0;
        lCadences[TyrnAntSensorsState::kCadencePage16] = lCadenceOf(aPage[3]);
        // While the stored accumulated power is 0, the instantaneous power in bytes 6-7 is taken
        // and the accumulated field in bytes 4-5 is stored. After that, power is the accumulated
        // delta over the event delta: 800 over 4 events gives 200 W.
        if (fPmAccumulatedPower == 0) {
          aState.fPowerMeterPower = Le16(aPage, 6);
          fPmAccumulatedPower = Le16(aPage, 4);
        } else {
          aState.fPowerMeterPower =
              static_cast<std::uint16_t>(yrnAntDelta16(fPmAccumulatedPower, Le16(aPage, 4)) / lEvents);
        }
        lPublish = true;
      } else {
        Bump(fPm16Repeats);
        // The tenth repeat in a row zeroes power and page-16 cadence, so a stopped crank reads 0
        // instead of its last value.
        if (fPm16Repeats > 9) {
          lCadences[TyrnAntSensorsState::kCadencePage16] = 0;
          aState.fPowerMeterPower = 0;
          lPublish = true;
        }
      }
      break;
    }
    case 17: {  // wheel torque
      if (aPage[1] != fPm17Events) {
        WheelTorqueSpeed(aPage, aConfig.fWheelCircumference, fPm17Events, fPm17WheelTicks, fPm17WheelPeriod,
                         aState.fPowerMeterWheelSpeed, aState.fPowerMeterWheelSpeedValid);
        lCadences[TyrnAntSensorsState::kCadencePage17] = lCadenceOf(aPage[3]);
      }
      // Page 17 publishes every page, repeated or not; only new events update speed and cadence.
      lPublish = true;
      break;
    }
    case 18: {  // crank torque: its own event count tells new crank events
      // A new event only updates cadence; page 18 publishes only when a repeat zeroes its cadence.
      if (aPage[1] != fPm18Events) {
        fPm18Events = aPage[1];
        lCadences[TyrnAntSensorsState::kCadencePage18] = lCadenceOf(aPage[3]);
      } else {
        lCadences[TyrnAntSensorsState::kCadencePage18] = 0;
        lPublish = true;
      }
      break;
    }
    case 32: {  // crank torque frequency, big-endian fields
      ++fCtfPageCount;
      fCalibrationsSinceCtf = 0;
      if (aPage[1] != fCtfEvents) {
        fCtfRepeats = 0;
        aState.fCtfSeen = 1;
        const std::uint8_t lEvents = yrnAntDelta8(fCtfEvents, aPage[1]);
        const std::uint16_t lSlope = Be16(aPage, 2);
        const std::uint16_t lTime = yrnAntDelta16(fCtfTimeStamp, Be16(aPage, 4));
        const std::uint16_t lTicks = yrnAntDelta16(fCtfTorqueTicks, Be16(aPage, 6));
        if (lTime != 0 && lSlope != 0) {
          fCtfZeroCount = 0;
          // Time counts 1/2000 s. Example with 1 event, time 2000, 1000 ticks, slope 200 and
          // offset 420: cadence is 60 rpm, torque frequency 1000 − 420 = 580 Hz, torque 580 × 10 /
          // 200 = 29, and power is trunc(29 × 3.14159 × 60 / 30) = 182 W.
          const double lCadence = lEvents * 120000.0 / lTime;
          const double lTorqueFrequency = lTicks / (lTime / 2000.0) - aConfig.fSrmOffset;
          const double lTorque = lTorqueFrequency * 10.0 / lSlope;
          // Below the zero offset the crank gives no power (never a wrapped negative).
          aState.fPowerMeterPower = ClampPower(std::trunc(lTorque * 3.14159 * lCadence / 30.0));
          std::uint8_t lCtfCadence = 0;
          const double lWhole = std::trunc(lCadence);
          // CTF cadence counts only above 10 rpm and never as exactly 255.
          if (lWhole > 10 && lWhole != 255) lCtfCadence = ClampCadence(lWhole);
          lCadences[TyrnAntSensorsState::kCadenceCtf] = lCtfCadence;
        } else {
          // A zero time or slope must come ten times before power and CTF cadence drop to 0.
          if (fCtfZeroCount < 10) ++fCtfZeroCount;
          if (fCtfZeroCount >= 10) {
            lCadences[TyrnAntSensorsState::kCadenceCtf] = 0;
            aState.fPowerMeterPower = 0;
          }
        }
      } else {
        Bump(fCtfRepeats);
        if (fCtfRepeats > 9) {
          aState.ClearPowerMeterCadences();
          aState.fPowerMeterPower = 0;
          lPublish = true;
        }
      }
      // Glitches above 2500 W give way to the last accepted value.
      if (aState.fPowerMeterPower > 2500) {
        aState.fPowerMeterPower = fLastCtfPower;
      } else {
        fLastCtfPower = aState.fPowerMeterPower;
      }
      break;
    }
    case 1: {  // calibration; a standing CTF crank sends zero offsets
      // Calibration pages are ignored until a CTF page has been seen.
      if (aState.fCtfSeen == 0) break;
      // The offset is learned only while CTF cadence is 0 and more than ten calibration pages came
      // with no CTF page between them.
      if (aPage[1] == 0x10 && aPage[2] == 0x01 && lCadences[TyrnAntSensorsState::kCadenceCtf] == 0 &&
          fCalibrationsSinceCtf > 10) {
        aState.fLearnedSrmOffset = Be16(aPage, 6);
      }
      // A page count unchanged since the last calibration means no CTF page came in between. After
      // more than ten such pages, the counter is held at 11 and power and CTF cadence stay zeroed.
      if (fCtfPageCount != fCtfPageCountAtCalibration) {
        fCalibrationsSinceCtf = 0;
      } else {
        ++fCalibrationsSinceCtf;
        if (fCalibrationsSinceCtf > 10) {
          fCalibrationsSinceCtf = 11;
          lCadences[TyrnAntSensorsState::kCadenceCtf] = 0;
          aState.fPowerMeterPower = 0;
        }
      }
      fCtfPageCountAtCalibration = fCtfPageCount;
      break;
    }
    default:
      break;
  }
  // Set when any of the first four cadence entries is positive.
  aState.fPowerMeterHasCadence =
      (lCadences[0] > 0 || lCadences[1] > 0 || lCadences[2] > 0 || lCadences[3] > 0) ? 1 : 0;
  return lPublish;
}

bool TyrnAntDecoders::DecodeSpeedCadence(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig,
                                         double aNow, TyrnAntSensorsState& aState) {
  // No page-number check is made: bytes 0-3 carry cadence time and revolutions, and bytes 4-7
  // carry wheel time and revolutions. For example, 2 revolutions over 1365 time units gives
  // trunc(2 × 61440 / 1365) = 90 rpm.
  std::uint16_t lTime = yrnAntDelta16(fScCadenceTime, Le16(aPage, 0));
  std::uint16_t lRevs = yrnAntDelta16(fScCadenceRevs, Le16(aPage, 2));
  if (lTime > 0) {
    const std::uint8_t lCadence = ClampCadence(std::trunc(lRevs * 61440.0 / lTime));
    // While the valid flag is down, the first cadence reads 0 and only raises the flag.
    aState.fCombinedCadence = aState.fCombinedCadenceValid != 0 ? lCadence : 0;
    aState.fCombinedCadenceValid = 1;
    fCombinedCadenceTime = aNow;
  }
  lTime = yrnAntDelta16(fScWheelTime, Le16(aPage, 4));
  lRevs = yrnAntDelta16(fScWheelRevs, Le16(aPage, 6));
  if (lTime > 0) {
    aState.fCombinedSpeedValid = 1;
    // For example, 2086 mm and 1 revolution over 512 time units give 2.086 × 1024 / 512 = 4.172
    // m/s; anything above 30 m/s is stored as 0.
    const double lSpeed = aConfig.fWheelCircumference * 0.001 * lRevs * 1024.0 / lTime;
    aState.fCombinedSpeed = lSpeed > 30 ? 0.0f : static_cast<float>(lSpeed);
    fCombinedSpeedTime = aNow;
  }
  return true;
}

bool TyrnAntDecoders::DecodeCadence(const TyrnAntPage& aPage, bool aWasLive, double aNow,
                                    TyrnAntSensorsState& aState) {
  if (PageNumber(aPage) != 0) return false;
  const std::uint16_t lTime = yrnAntDelta16(fCadenceTime, Le16(aPage, 4));
  const std::uint16_t lRevs = yrnAntDelta16(fCadenceRevs, Le16(aPage, 6));
  if (lTime > 0) {
    const std::uint8_t lCadence = ClampCadence(std::trunc(lRevs * 61440.0 / lTime));
    // The first page after the slot was not live reads 0.
    aState.fCadenceSensorCadence = aWasLive ? lCadence : 0;
    fCadenceSensorTime = aNow;
  }
  return true;
}

bool TyrnAntDecoders::DecodeSpeed(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig, double aNow,
                                  TyrnAntSensorsState& aState) {
  const std::uint8_t lPage = PageNumber(aPage);
  // Only pages 0 and 5 are decoded; any other page returns false and leaves the counters alone.
  if (lPage != 0 && lPage != 5) return false;
  const std::uint16_t lTime = yrnAntDelta16(fSpeedTime, Le16(aPage, 4));
  const std::uint16_t lRevs = yrnAntDelta16(fSpeedRevs, Le16(aPage, 6));
  if (lTime > 0) {
    const double lSpeed = aConfig.fWheelCircumference * 0.001 * lRevs * 1024.0 / lTime;
    aState.fSpeedSensorSpeed = lSpeed > 30 ? 0.0f : static_cast<float>(lSpeed);
    fSpeedSensorTime = aNow;
  }
  return true;
}

bool TyrnAntDecoders::DecodeFecTrainer(const TyrnAntPage& aPage, std::uint16_t aDeviceNumber,
                                       TyrnAntSensorsState& aState) {
  // Cleared on every page, so only page 2 leaves a speed condition set.
  aState.fFecSpeedCondition = 0;
  bool lForceUserConfiguration = false;
  switch (PageNumber(aPage)) {
    case 1:  // calibration response: published, nothing is sent for it
      // Returns before the sender hook. 0xFFFF in bytes 6-7 gives result 2; anything else gives 1.
      aState.fFecCalibrationResult = Le16(aPage, 6) == 0xFFFF ? 2 : 1;
      return true;
    case 2:  // calibration in progress
      aState.fFecCalibrationResult = 0;
      aState.fFecCalibrationRunning = 1;
      aState.fFecSpeedCondition = static_cast<std::uint8_t>(aPage[2] >> 6);
      break;
    case 16: {  // general FE data
      // The field is in 0.001 m/s, and a zero speed marks speed invalid.
      const double lSpeed = Le16(aPage, 4) * 0.001;
      aState.fFecSpeed = static_cast<float>(lSpeed);
      aState.fFecSpeedValid = lSpeed > 0 ? 1 : 0;
      break;
    }
    case 25: {  // specific trainer data
      lForceUserConfiguration = ((aPage[6] >> 6) & 1) != 0;
      const std::uint16_t lAccumulated = Le16(aPage, 3);
      std::uint32_t lPower = aState.fFecPower;
      if (!fFecPrimed) {
        // The first page after a reset only primes the counters.
        fFec25Events = aPage[1];
        fFecAccumulatedPower = lAccumulated;
        fFecPrimed = true;
      } else {
        const std::uint8_t lEvents = yrnAntDelta8(fFec25Events, aPage[1]);
        const std::uint16_t lDelta = yrnAntDelta16(fFecAccumulatedPower, lAccumulated);
        // An unchanged event count keeps the previous power.
        if (lEvents != 0) lPower = lDelta / lEvents;
      }
      aState.fFecCadence = aPage[2];
      aState.fFecCadenceValid = aPage[2] == 0xFF ? 0 : 1;
      // Cadence 0 forces power to 0, while cadence 0xFF only marks cadence invalid.
      if (aPage[2] == 0) lPower = 0;
      // For manufacturer id 67 with model 17, a computed power whose low 12 bits are zero is
      // replaced by the 12-bit instantaneous field from bytes 5-6.
      if ((lPower & 0xFFF) == 0 && aState.fFecManufacturerId == 67 && aState.fFecModelNumber == 17) {
        lPower = Le16(aPage, 5) & 0xFFF;  // the instantaneous power field
      }
      // Only this one device number gets the constant factor, rounded; all powers are then clamped
      // to 0..65535.
      if (aDeviceNumber == kFecPowerFactorDevice) {
        aState.fFecPower = ClampPower(std::round(lPower * kFecPowerFactor));
      } else {
        aState.fFecPower = ClampPower(lPower);
      }
      break;
    }
    case 80:  // manufacturer's identification
      aState.fFecHardwareRevision = aPage[3];
      aState.fFecManufacturerId = Le16(aPage, 4);
      aState.fFecModelNumber = Le16(aPage, 6);
      break;
    default:
      break;
  }
  // Every page except page 1 reaches the hook, with the page-25 flag (false otherwise) and whether
  // the trainer identity is still missing. FE-C pages are never published from here.
  if (fHooks.fFecSender) fHooks.fFecSender(lForceUserConfiguration, !aState.HasTrainerIdentity());
  return false;
}

bool TyrnAntDecoders::DecodeSmartTrainer(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig,
                                         TyrnAntSensorsState& aState) {
  bool lPublish = false;
  switch (PageNumber(aPage)) {
    case 16:
      // Uses the same repeat scheme as power-meter page 16, but always takes the instantaneous
      // power from bytes 6-7.
      if (aPage[1] != fSt16Events) {
        fSt16Events = aPage[1];
        fSt16Repeats = 0;
        aState.fSmartTrainerPower = Le16(aPage, 6);
        lPublish = true;
      } else {
        Bump(fSt16Repeats);
        if (fSt16Repeats > 9) {
          aState.fSmartTrainerPower = 0;
          lPublish = true;
        }
      }
      break;
    case 17:
      if (aPage[1] != fSt17Events) {
        WheelTorqueSpeed(aPage, aConfig.fWheelCircumference, fSt17Events, fSt17WheelTicks, fSt17WheelPeriod,
                         aState.fSmartTrainerWheelSpeed, aState.fSmartTrainerWheelSpeedValid);
        lPublish = true;
      }
      break;
    // Page 0x70 goes whole to the status hook, and the sender hook runs after every page of any
    // number.
    case 0x70:
      if (fHooks.fKickrStatus) fHooks.fKickrStatus(aPage);
      break;
    default:
      break;
  }
  if (fHooks.fKickrSender) fHooks.fKickrSender();
  return lPublish;
}

void TyrnAntDecoders::Expire(TyrnAntSensorsState& aState, double aNow) const {
  auto& lSlots = aState.fSlots;
  // With the stick present, heart rate, cadence, speed and FE-C expire after 5 s and the power
  // meter and smart trainer after 10 s. Without the stick, these flags clear at once, together
  // with the FE-C identity.
  if (aState.fStickPresent != 0) {
    ExpireFlag(lSlots[yrnAntSlotHeartRate].fLive, aNow, fLastPage[yrnAntSlotHeartRate], 5);
    ExpireFlag(lSlots[yrnAntSlotPowerMeter].fLive, aNow, fLastPage[yrnAntSlotPowerMeter], 10);
    ExpireFlag(lSlots[yrnAntSlotSmartTrainer].fLive, aNow, fLastPage[yrnAntSlotSmartTrainer], 10);
    ExpireFlag(lSlots[yrnAntSlotFecTrainer].fLive, aNow, fLastPage[yrnAntSlotFecTrainer], 5);
    ExpireFlag(aState.fCombinedSpeedValid, aNow, fCombinedSpeedTime, 5);
    ExpireFlag(aState.fCombinedCadenceValid, aNow, fCombinedCadenceTime, 5);
    ExpireFlag(lSlots[yrnAntSlotCadence].fLive, aNow, fCadenceSensorTime, 5);
    ExpireFlag(lSlots[yrnAntSlotSpeed].fLive, aNow, fSpeedSensorTime, 5);
  } else {
    for (const TyrnAntSlot lSlot : {yrnAntSlotHeartRate, yrnAntSlotPowerMeter, yrnAntSlotSmartTrainer,
                                    yrnAntSlotFecTrainer, yrnAntSlotCadence, yrnAntSlotSpeed}) {
      lSlots[lSlot].fLive = 0;
    }
    aState.fCombinedSpeedValid = 0;
    aState.fCombinedCadenceValid = 0;
    aState.fPowerMeterHasCadence = 0;
    aState.fPowerMeterWheelSpeedValid = 0;
    aState.fFecManufacturerId = yrnAntUnknownManufacturer;
    aState.fFecModelNumber = 0;
    aState.fFecHardwareRevision = 0;
  }
  // A source that is no longer live takes its derived readings with it, so
  // that no stale speed or cadence outlives its sensor.
  if (!aState.Live(yrnAntSlotPowerMeter)) aState.fPowerMeterWheelSpeedValid = 0;
  if (!aState.Live(yrnAntSlotSmartTrainer)) aState.fSmartTrainerWheelSpeedValid = 0;
  if (!aState.Live(yrnAntSlotFecTrainer)) {
    aState.fFecCadenceValid = 0;
    aState.fFecSpeedValid = 0;
  }

  if (!aState.Live(yrnAntSlotHeartRate)) aState.fHeartRate = 0;
  if (!aState.Live(yrnAntSlotPowerMeter)) {
    aState.fPowerMeterPower = 0;
    aState.fPowerMeterHasCadence = 0;
    aState.ClearPowerMeterCadences();
  }
  if (aState.fPowerMeterWheelSpeedValid == 0) aState.fPowerMeterWheelSpeed = 0;
  if (!aState.Live(yrnAntSlotSmartTrainer)) aState.fSmartTrainerPower = 0;
  if (aState.fSmartTrainerWheelSpeedValid == 0) aState.fSmartTrainerWheelSpeed = 0;
  if (!aState.Live(yrnAntSlotFecTrainer)) aState.fFecPower = 0;
  if (aState.fFecCadenceValid == 0) aState.fFecCadence = 0;
  if (aState.fFecSpeedValid == 0) aState.fFecSpeed = 0;
  // Nothing here expires the speed-cadence slot's live flag, so its readings drop through the
  // valid flags just below.
  if (!aState.Live(yrnAntSlotSpeedCadence)) {
    aState.fCombinedCadence = 0;
    aState.fCombinedSpeed = 0;
  }
  if (aState.fCombinedSpeedValid == 0) aState.fCombinedSpeed = 0;
  if (aState.fCombinedCadenceValid == 0) aState.fCombinedCadence = 0;
  if (!aState.Live(yrnAntSlotCadence)) aState.fCadenceSensorCadence = 0;
  if (!aState.Live(yrnAntSlotSpeed)) aState.fSpeedSensorSpeed = 0;
}

void TyrnAntDecoders::Reset() {
  // Clears page times and the counters whose zero starts priming. Afterwards page 16 takes
  // instantaneous power again and FE-C page 25 primes again, while the other event counters are
  // kept.
  fLastPage.fill(0);
  fCombinedSpeedTime = 0;
  fCombinedCadenceTime = 0;
  fCadenceSensorTime = 0;
  fSpeedSensorTime = 0;
  fCadenceTime = 0;
  fCadenceRevs = 0;
  fSpeedTime = 0;
  fSpeedRevs = 0;
  fPmAccumulatedPower = 0;
  fFecPrimed = false;
}

}  // namespace yrn

// Decoders of the ANT+ data pages, one per channel kind, with the memory
// they keep between pages (event counts, accumulators, times) and the expiry
// of sensors that went quiet. They run on the ANT worker and write only the
// working sensor state.
//
// Page bytes b0..b7: b0 is the page number (bit 7, the page-change toggle,
// is ignored). Multi-byte fields are little-endian unless said otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "devices/ant/ant_config.h"
#include "devices/ant/ant_low.h"
#include "devices/ant/ant_sensors_state.h"

namespace yrn {

using TyrnAntPage = std::array<std::uint8_t, 8>;

// Channel kinds: the channel profile table's index.
enum TyrnAntChannelKind : std::uint8_t {
  yrnAntChannelHeartRate = 0,
  yrnAntChannelPowerMeter = 1,
  yrnAntChannelSpeedCadence = 2,
  yrnAntChannelCadence = 3,
  yrnAntChannelSpeed = 4,
  yrnAntChannelFecTrainer = 5,
  yrnAntChannelSmartTrainer = 6,
};
inline constexpr std::size_t yrnAntChannelKindCount = 7;

// The sensor slot that a channel kind feeds.
TyrnAntSlot yrnAntSlotOfChannelKind(std::uint8_t aKind);

// Hooks into the trainer controllers, called on the worker.
struct TyrnAntDecoderHooks {
  // After every FE-C page except page 1.
  std::function<void(bool aForceUserConfiguration, bool aRequestIdentity)> fFecSender;
  // Page 0x70 of the smart-trainer channel.
  std::function<void(const TyrnAntPage& aPage)> fKickrStatus;
  // After every page of the smart-trainer channel.
  std::function<void()> fKickrSender;
};

class TyrnAntDecoders {
 public:
  TyrnAntDecoderHooks fHooks;

  // Decodes one page of a channel of aKind whose device number is
  // aChannelDeviceNumber. True when the state should be published now.
  bool Decode(std::uint8_t aKind, const TyrnAntPage& aPage, std::uint16_t aChannelDeviceNumber,
              const TyrnAntConfigRec& aConfig, double aNow, TyrnAntSensorsState& aState);

  bool DecodeHeartRate(const TyrnAntPage& aPage, TyrnAntSensorsState& aState);
  bool DecodePowerMeter(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig,
                        TyrnAntSensorsState& aState);
  bool DecodeSpeedCadence(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig, double aNow,
                          TyrnAntSensorsState& aState);
  bool DecodeCadence(const TyrnAntPage& aPage, bool aWasLive, double aNow, TyrnAntSensorsState& aState);
  bool DecodeSpeed(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig, double aNow,
                   TyrnAntSensorsState& aState);
  bool DecodeFecTrainer(const TyrnAntPage& aPage, std::uint16_t aDeviceNumber, TyrnAntSensorsState& aState);
  bool DecodeSmartTrainer(const TyrnAntPage& aPage, const TyrnAntConfigRec& aConfig,
                          TyrnAntSensorsState& aState);

  // Clears the flags of sensors that went quiet and zeroes the values of
  // sources that are not live.
  void Expire(TyrnAntSensorsState& aState, double aNow) const;
  // What a state reset forgets: the per-sensor times, the cadence and speed
  // sensors' event times and counts, the power meter's accumulated power,
  // and the FE-C trainer's counters (its next page 25 primes them again).
  void Reset();

  // Time of the last page of a sensor (0 when none since the last reset).
  double LastPageTime(TyrnAntSlot aSlot) const { return fLastPage[aSlot]; }

 private:
  std::array<double, yrnAntSlotCount> fLastPage{};
  double fCombinedSpeedTime = 0;
  double fCombinedCadenceTime = 0;
  double fCadenceSensorTime = 0;
  double fSpeedSensorTime = 0;

  std::uint8_t fHeartBeatCount = 0;

  // Power meter.
  std::uint8_t fPm16Events = 0;
  std::uint8_t fPm16Repeats = 0;
  std::uint16_t fPmAccumulatedPower = 0;
  std::uint8_t fPm17Events = 0;
  std::uint8_t fPm17WheelTicks = 0;
  std::uint16_t fPm17WheelPeriod = 0;
  std::uint8_t fPm18Events = 0;
  std::uint8_t fCtfEvents = 0;
  std::uint16_t fCtfTimeStamp = 0;
  std::uint16_t fCtfTorqueTicks = 0;
  std::uint8_t fCtfRepeats = 0;
  std::uint8_t fCtfZeroCount = 0;
  std::uint32_t fCtfPageCount = 0;
  std::uint32_t fCtfPageCountAtCalibration = 0;
  std::uint8_t fCalibrationsSinceCtf = 0;
  std::uint16_t fLastCtfPower = 0;

  // Smart trainer.
  std::uint8_t fSt16Events = 0;
  std::uint8_t fSt16Repeats = 0;
  std::uint8_t fSt17Events = 0;
  std::uint8_t fSt17WheelTicks = 0;
  std::uint16_t fSt17WheelPeriod = 0;

  // FE-C trainer.
  bool fFecPrimed = false;
  std::uint8_t fFec25Events = 0;
  std::uint16_t fFecAccumulatedPower = 0;

  // Speed and cadence sensors: event time and revolution count.
  std::uint16_t fScCadenceTime = 0;
  std::uint16_t fScCadenceRevs = 0;
  std::uint16_t fScWheelTime = 0;
  std::uint16_t fScWheelRevs = 0;
  std::uint16_t fCadenceTime = 0;
  std::uint16_t fCadenceRevs = 0;
  std::uint16_t fSpeedTime = 0;
  std::uint16_t fSpeedRevs = 0;
};

}  // namespace yrn

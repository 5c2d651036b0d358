// Device identities and the sensor configuration that travel between the
// program and the ANT server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace yrn {

// Device kinds of a found or paired device.
inline constexpr std::uint8_t yrnAntKindNone = 0;
inline constexpr std::uint8_t yrnAntKindHeartRate = 1;
inline constexpr std::uint8_t yrnAntKindSpeedCadence = 2;
inline constexpr std::uint8_t yrnAntKindSpeed = 3;
inline constexpr std::uint8_t yrnAntKindCadence = 4;
inline constexpr std::uint8_t yrnAntKindPowerMeter = 5;
inline constexpr std::uint8_t yrnAntKindFecTrainer = 6;
inline constexpr std::uint8_t yrnAntKindSmartTrainer = 7;

// Transmission type with which a KICKR broadcasts on the bike-power type.
inline constexpr std::uint8_t yrnAntKickrTransmissionType = 0xA5;

// One ANT device identity.
struct TyrnAntSearchRec {
  std::uint16_t fDeviceNumber = 0;  // 0 = none (on a channel: any device)
  std::uint8_t fTransmissionType = 0;
  std::uint8_t fDeviceKind = yrnAntKindNone;

  static TyrnAntSearchRec Create(std::uint16_t aDeviceNumber, std::uint8_t aTransmissionType,
                                 std::uint8_t aKind);
  void Clear() { *this = TyrnAntSearchRec{}; }
  // Takes aOther only while no device is stored.
  void SetIfEmpty(const TyrnAntSearchRec& aOther);
  bool IsHeartRate() const { return fDeviceKind == yrnAntKindHeartRate; }
  bool HasCadence() const {
    return fDeviceKind == yrnAntKindCadence || fDeviceKind == yrnAntKindSpeedCadence;
  }
  bool HasSpeed() const {
    return fDeviceKind == yrnAntKindSpeed || fDeviceKind == yrnAntKindSpeedCadence;
  }
  bool IsKickr() const {
    return fDeviceKind == yrnAntKindSmartTrainer && fTransmissionType == yrnAntKickrTransmissionType;
  }
  bool IsPowerMeter() const {
    return fDeviceKind == yrnAntKindPowerMeter && fTransmissionType != yrnAntKickrTransmissionType;
  }
  bool IsTrainer() const { return IsKickr() || fDeviceKind == yrnAntKindFecTrainer; }
  std::string SensorName() const;

  bool operator==(const TyrnAntSearchRec&) const = default;
};

// Devices met during searches, without duplicates.
struct TyrnAntSearchList {
  std::vector<TyrnAntSearchRec> fItems;

  std::int32_t Count() const { return static_cast<std::int32_t>(fItems.size()); }
  // Appends aRec unless an entry with the same number, type and kind exists.
  TyrnAntSearchRec Add(const TyrnAntSearchRec& aRec);
  // Raises "TyrnAntSearchList.Item: index out of range" outside 0..Count-1.
  const TyrnAntSearchRec& Item(std::int32_t aIndex) const;
  bool HasTrainer(std::uint16_t aDeviceNumber) const;
  // Same count and, entry by entry, the same number and transmission type.
  bool Equals(const TyrnAntSearchList& aOther) const;
  bool Differs(const TyrnAntSearchList& aOther) const { return !Equals(aOther); }
  void Clear() { fItems.clear(); }
};

// Sensor slots, in the order of the configuration and the sensor state.
enum TyrnAntSlot : std::uint8_t {
  yrnAntSlotPowerMeter = 0,
  yrnAntSlotSmartTrainer = 1,
  yrnAntSlotFecTrainer = 2,
  yrnAntSlotHeartRate = 3,
  yrnAntSlotSpeedCadence = 4,
  yrnAntSlotCadence = 5,
  yrnAntSlotSpeed = 6,
};
inline constexpr std::size_t yrnAntSlotCount = 7;

inline constexpr std::uint16_t yrnAntDefaultWheelCircumference = 2086;
inline constexpr std::int32_t yrnAntDefaultSrmOffset = 420;

struct TyrnAntConfigSlot {
  TyrnAntSearchRec fDevice;
  std::uint8_t fScan = 0;  // listen for this sensor (any device when the number is 0)
  bool operator==(const TyrnAntConfigSlot&) const = default;
};

// Which sensors the server listens to.
struct TyrnAntConfigRec {
  std::array<TyrnAntConfigSlot, yrnAntSlotCount> fSlots{};
  std::int32_t fSrmOffset = yrnAntDefaultSrmOffset;  // Hz, crank-torque-frequency zero offset
  std::uint16_t fWheelCircumference = yrnAntDefaultWheelCircumference;  // mm

  // Every slot empty with its scan flag set, offset 420, the circumference.
  static TyrnAntConfigRec Init(std::uint16_t aWheelCircumference);
  static TyrnAntConfigRec Default() { return Init(yrnAntDefaultWheelCircumference); }
  void SetAllScanFlags(bool aValue);
  bool ScansCadence() const {
    return fSlots[yrnAntSlotSpeedCadence].fScan != 0 || fSlots[yrnAntSlotCadence].fScan != 0;
  }
  bool ScansSpeed() const {
    return fSlots[yrnAntSlotSpeedCadence].fScan != 0 || fSlots[yrnAntSlotSpeed].fScan != 0;
  }
  bool HasFecTrainer() const { return fSlots[yrnAntSlotFecTrainer].fDevice.fDeviceNumber != 0; }
  bool HasSmartTrainer() const { return fSlots[yrnAntSlotSmartTrainer].fDevice.fDeviceNumber != 0; }
  bool HasKickr() const { return fSlots[yrnAntSlotSmartTrainer].fDevice.IsKickr(); }
  bool HasTrainer() const { return HasFecTrainer() || HasSmartTrainer(); }

  bool operator==(const TyrnAntConfigRec&) const = default;
};

}  // namespace yrn

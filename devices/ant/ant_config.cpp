/*
 * Implements the ANT device identity, the deduplicated list of devices found in searches, and the
 * sensor configuration. A device number of 0 marks an empty identity, and the list keeps devices
 * in the order they were first added.
 */
#include "devices/ant/ant_config.h"

#include <algorithm>
#include <stdexcept>

namespace yrn {

TyrnAntSearchRec TyrnAntSearchRec::Create(std::uint16_t aDeviceNumber, std::uint8_t aTransmissionType,
                                          std::uint8_t aKind) {
  TyrnAntSearchRec lRec;
  lRec.fDeviceNumber = aDeviceNumber;
  lRec.fTransmissionType = aTransmissionType;
  lRec.fDeviceKind = aKind;
  return lRec;
}

// Only the device number decides emptiness, so a record with number 0 but a kind set is still
// overwritten, and the copy brings all three fields.
void TyrnAntSearchRec::SetIfEmpty(const TyrnAntSearchRec& aOther) {
  if (fDeviceNumber == 0) *this = aOther;
}

std::string TyrnAntSearchRec::SensorName() const {
  switch (fDeviceKind) {
    case yrnAntKindNone:
      return {};
    case yrnAntKindHeartRate:
      return "Heart rate sensor";
    case yrnAntKindSpeedCadence:
      return "Combined Speed/Cadence sensor";
    case yrnAntKindSpeed:
      return "Speed sensor";
    case yrnAntKindCadence:
      return "Cadence sensor";
    case yrnAntKindPowerMeter:
      return "Power meter";
    case yrnAntKindFecTrainer:
      return "FE-C bike trainer";
    case yrnAntKindSmartTrainer:
      // A smart trainer is named KICKR only when it broadcasts with the KICKR transmission type;
      // kinds above 7 fall to the default.
      return IsKickr() ? "KICKR" : "Smart trainer";
    default:
      return "Unknown sensor";
  }
}

TyrnAntSearchRec TyrnAntSearchList::Add(const TyrnAntSearchRec& aRec) {
  // Uses the defaulted equality, so the same number with another kind is kept as a separate entry;
  // aRec is returned whether or not it was appended.
  if (std::find(fItems.begin(), fItems.end(), aRec) == fItems.end()) fItems.push_back(aRec);
  return aRec;
}

const TyrnAntSearchRec& TyrnAntSearchList::Item(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) {
    throw std::runtime_error("TyrnAntSearchList.Item: index out of range");
  }
  return fItems[static_cast<std::size_t>(aIndex)];
}

bool TyrnAntSearchList::HasTrainer(std::uint16_t aDeviceNumber) const {
  return std::any_of(fItems.begin(), fItems.end(), [aDeviceNumber](const TyrnAntSearchRec& aRec) {
    return aRec.fDeviceNumber == aDeviceNumber && aRec.IsTrainer();
  });
}

// The device kind is not compared, so two lists that differ only in kinds count as equal.
bool TyrnAntSearchList::Equals(const TyrnAntSearchList& aOther) const {
  if (fItems.size() != aOther.fItems.size()) return false;
  for (std::size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i].fDeviceNumber != aOther.fItems[i].fDeviceNumber ||
        fItems[i].fTransmissionType != aOther.fItems[i].fTransmissionType) {
      return false;
    }
  }
  return true;
}

TyrnAntConfigRec TyrnAntConfigRec::Init(std::uint16_t aWheelCircumference) {
  TyrnAntConfigRec lRec;
  // Each slot starts with no device and scanning on, so a fresh configuration listens for any
  // device of every kind.
  for (TyrnAntConfigSlot& lSlot : lRec.fSlots) {
    lSlot.fDevice.Clear();
    lSlot.fScan = 1;
  }
  lRec.fSrmOffset = yrnAntDefaultSrmOffset;
  lRec.fWheelCircumference = aWheelCircumference;
  return lRec;
}

void TyrnAntConfigRec::SetAllScanFlags(bool aValue) {
  for (TyrnAntConfigSlot& lSlot : fSlots) lSlot.fScan = aValue ? 1 : 0;
}

}  // namespace yrn

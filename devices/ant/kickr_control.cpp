/*
 * Turns ERG, simulation and spin-down requests for a KICKR trainer into 16-bit command values and
 * sends them as bursts on one channel. TMode keeps the current mode and a queue of commands, each
 * with an acknowledged flag. When the mode stays the same, its values are rewritten in place;
 * otherwise the queue is rebuilt. SendNextCommand sends only the first unacknowledged command on
 * each call, and OnStatus marks commands acknowledged by the id on a status page, so callers keep
 * calling until the queue is done. Init and Clear lay out the fixed bytes of fBuffer that every
 * send reuses.
 */
#include "devices/ant/kickr_control.h"

#include <algorithm>
#include <cmath>

namespace yrn {

namespace {

// Trunc(aValue) within 0..65535 (NaN gives 0).
std::uint16_t Word(double aValue) {
  // Negative values and NaN both give 0, and any fraction is cut off, so 250.9 gives 250.
  if (!(aValue > 0)) return 0;
  if (aValue >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(std::trunc(aValue));
}

double Clamp(float aValue, double aLow, double aHigh) {
  if (std::isnan(aValue)) return aLow;
  return std::clamp<double>(aValue, aLow, aHigh);
}

}  // namespace

std::uint16_t yrnKickrErgValue(float aWatts) { return Word(Clamp(aWatts, 0, 1000)); }

std::array<std::uint16_t, 3> yrnKickrResistanceValues(float aTotalWeight, float aRollingResistance,
                                                      float aWindCoefficient) {
  // Weight is sent in 0.01 kg and CdA in 0.001 m², so 90 kg gives 9000 and a CdA of 0.5 gives 500;
  // any weight below 10 kg is raised to 10.
  return {Word(Clamp(aTotalWeight, 10, 300) * 100), Word(Clamp(aRollingResistance, 0.001, 20) * 10000),
          Word(Clamp(aWindCoefficient, 0.001, 20) * 1000)};
}

// The grade, taken as a fraction within -1..1, is shifted by one and scaled by 32768: 5 % gives
// 1.05 × 32768 = 34406.4, sent as 34406, and NaN counts as flat.
std::uint16_t yrnKickrGradeValue(float aGrade) {
  // 0 % is 32768; +100 % would be 65536 and is sent as 65535.
  return Word((std::clamp<double>(std::isnan(aGrade) ? 0.0 : aGrade / 100.0, -1, 1) + 1) * 65536 * 0.5);
}

std::uint16_t yrnKickrWheelValue(float aWheelCircumference) { return Word(Clamp(aWheelCircumference, 1000, 3000) * 10); }

std::uint16_t yrnKickrWindValue(float aWind) {
  // Wind is sent in 0.001 m/s with an offset of 32.768 m/s, so -32.768 m/s or below gives 0, and
  // +32.768 m/s would reach 65536 and is sent as 65535.
  return Word((std::isnan(aWind) ? 0.0 : Clamp(aWind, -32.768, 32.768) + 32.768) * 1000);
}

void TyrnKickrController::TMode::Clear() {
  fMode = yrnKickrModeNone;
  fQueue.clear();
}

void TyrnKickrController::TMode::AddCommand(std::uint8_t aId, std::span<const std::uint16_t> aValues) {
  TCommand lCommand;
  lCommand.fId = aId;
  lCommand.fValueCount = static_cast<std::int32_t>(std::min(aValues.size(), lCommand.fValues.size()));
  std::copy_n(aValues.begin(), lCommand.fValueCount, lCommand.fValues.begin());
  fQueue.push_back(lCommand);
}

void TyrnKickrController::TMode::UpdateCommand(std::size_t aIndex, std::span<const std::uint16_t> aValues) {
  if (aIndex >= fQueue.size()) return;
  TCommand& lCommand = fQueue[aIndex];
  const std::size_t lCount = std::min(aValues.size(), lCommand.fValues.size());
  // An acknowledged command is marked for sending again only when one of its values changed, so
  // repeating the same settings sends nothing new.
  if (lCommand.fAcknowledged != 0) {
    for (std::size_t i = 0; i < lCount; ++i) {
      if (lCommand.fValues[i] != aValues[i]) {
        lCommand.fAcknowledged = 0;
        break;
      }
    }
  }
  std::copy_n(aValues.begin(), lCount, lCommand.fValues.begin());
  lCommand.fValueCount = static_cast<std::int32_t>(lCount);
}

void TyrnKickrController::TMode::QueueErg(float aWatts) {
  const std::array<std::uint16_t, 1> lValues{yrnKickrErgValue(aWatts)};
  if (fMode == yrnKickrModeErg) {
    UpdateCommand(0, lValues);
    return;
  }
  Clear();
  fMode = yrnKickrModeErg;
  AddCommand(yrnKickrCommandErg, lValues);
}

void TyrnKickrController::TMode::QueueSimulation(float aWheelCircumference, float aTotalWeight,
                                                 float aRollingResistance, float aWindCoefficient, float aGrade,
                                                 float aWind) {
  const std::array<std::uint16_t, 3> lResistance =
      yrnKickrResistanceValues(aTotalWeight, aRollingResistance, aWindCoefficient);
  const std::array<std::uint16_t, 1> lGrade{yrnKickrGradeValue(aGrade)};
  const std::array<std::uint16_t, 1> lWheel{yrnKickrWheelValue(aWheelCircumference)};
  const std::array<std::uint16_t, 1> lWind{yrnKickrWindValue(aWind)};
  // When the four slots do not match, the queue is rebuilt in the order resistance, grade, wheel,
  // wind. That is also the order in which they go out, since SendNextCommand takes the first
  // unacknowledged one.
  if (fMode == yrnKickrModeSimulation && fQueue.size() == 4) {
    UpdateCommand(0, lResistance);
    UpdateCommand(1, lGrade);
    UpdateCommand(2, lWheel);
    UpdateCommand(3, lWind);
    return;
  }
  Clear();
  fMode = yrnKickrModeSimulation;
  AddCommand(yrnKickrCommandResistance, lResistance);
  AddCommand(yrnKickrCommandGrade, lGrade);
  AddCommand(yrnKickrCommandWheel, lWheel);
  AddCommand(yrnKickrCommandWind, lWind);
}

void TyrnKickrController::TMode::QueueSpindown() {
  // A spin-down already queued is kept, acknowledged or not, so a new one needs RestartSpindown
  // first.
  if (fMode == yrnKickrModeSpindown) return;
  Clear();
  fMode = yrnKickrModeSpindown;
  AddCommand(yrnKickrCommandSpindown, {});
}

void TyrnKickrController::WriteFixedBytes() {
  fBuffer.fill(0xFF);
  fBuffer[0] = 0x48;
  fBuffer[3] = 0x03;
  fBuffer[8] = 0x0E;
  fBuffer[9] = 0x0E;
  fBuffer[10] = 0x00;
  fBuffer[11] = 0x00;
  fBuffer[12] = 0x00;
  fBuffer[13] = 0x01;
  fBuffer[14] = 0x02;
  fBuffer[15] = 0x03;
}

void TyrnKickrController::Init(std::shared_ptr<TyrnAntStick> aStick, std::uint8_t aChannelNumber) {
  fStick = std::move(aStick);
  fChannelNumber = aChannelNumber;
  fMode.Clear();
  fSequence = 0;
  WriteFixedBytes();
}

void TyrnKickrController::Clear() {
  fStick.reset();
  fChannelNumber = 0;
  fMode.Clear();
  fSequence = 0;
  WriteFixedBytes();
}

bool TyrnKickrController::SetErgTarget(float aWatts) {
  if (!StickOpen()) return false;
  fMode.QueueErg(aWatts);
  return SendNextCommand();
}

bool TyrnKickrController::SetSimulation(float aWheelCircumference, float aTotalWeight, float aRollingResistance,
                                        float aWindCoefficient, float aGrade, float aWind) {
  if (!StickOpen()) return false;
  fMode.QueueSimulation(aWheelCircumference, aTotalWeight, aRollingResistance, aWindCoefficient, aGrade, aWind);
  return SendNextCommand();
}

bool TyrnKickrController::StartSpindown() {
  if (!StickOpen()) return false;
  fMode.QueueSpindown();
  return SendNextCommand();
}

void TyrnKickrController::RestartSpindown() {
  if (fMode.fMode == yrnKickrModeSpindown) fMode.Clear();
}

// Returns false when StickOpen() is false, when no command is waiting (an empty queue included) or
// when the burst fails.
bool TyrnKickrController::SendNextCommand() {
  if (!StickOpen()) return false;
  const auto lWaiting = std::find_if(fMode.fQueue.begin(), fMode.fQueue.end(),
                                     [](const TCommand& aCommand) { return aCommand.fAcknowledged == 0; });
  if (lWaiting == fMode.fQueue.end()) return false;
  // Resetting the value area stops a command with fewer values from leaving the previous command's
  // bytes behind.
  std::fill(fBuffer.begin() + 16, fBuffer.end(), 0xFF);
  fSequence = static_cast<std::uint8_t>(fSequence + 1);
  fBuffer[2] = fSequence;
  fBuffer[1] = lWaiting->fId;
  // Each value goes out little-endian, so 34406 (0x8666) fills bytes 16 and 17 with 0x66 and 0x86.
  for (std::int32_t i = 0; i < lWaiting->fValueCount && i < 4; ++i) {
    fBuffer[16 + 2 * i] = static_cast<std::uint8_t>(lWaiting->fValues[i] & 0xFF);
    fBuffer[17 + 2 * i] = static_cast<std::uint8_t>(lWaiting->fValues[i] >> 8);
  }
  return yrnAntSendBurst(*fStick, fChannelNumber, 3, fBuffer);
}

void TyrnKickrController::OnStatus(const TyrnAntPage& aPage) {
  // Byte 1 of the status page is matched against the command ids, and every queued command with
  // that id is marked, so the next SendNextCommand moves past it.
  const std::uint8_t lId = aPage[1];
  for (TCommand& lCommand : fMode.fQueue) {
    if (lCommand.fId == lId) lCommand.fAcknowledged = 1;
  }
  if (!fPost) return;
  if (lId == yrnKickrStatusSpindownResult) {
    // The page holds eight bytes: the offset, which would follow them, is
    // not on it and reads as 0.
    fPost(std::make_shared<TyrnEventKickrStatusSpindownResult>(
        static_cast<std::uint16_t>(aPage[4] | (aPage[5] << 8)), static_cast<std::uint16_t>(aPage[6] | (aPage[7] << 8)),
        0));
  } else {
    fPost(std::make_shared<TyrnEventKickrStatus>(lId));
  }
}

}  // namespace yrn

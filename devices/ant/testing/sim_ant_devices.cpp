/*
 * Produces the broadcast pages and handles the messages received by the simulated ANT devices:
 * heart-rate strap, power meters, speed and cadence sensors, an FE-C trainer and a KICKR. Each
 * NextPage takes the stick's time, advances the device's event counters or rider model from its
 * previous call, and encodes one 8-byte page, little-endian except for the crank-torque-frequency
 * pages. The controlled trainers share a TyrnSimTrainerRider that acknowledged pages or KICKR
 * bursts switch between free, erg and simulation modes, and pages queued in reply are sent before
 * (FE-C) or between (KICKR) the regular pages. Every received message is also recorded for tests
 * to read.
 */
#include "devices/ant/testing/sim_ant_devices.h"

#include <algorithm>
#include <cmath>

namespace yrn {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint8_t yrnSimKickrSpindownResult = 0x5A;

// Only the low 16 bits of aValue are written, low byte first at aIndex; PutBe16 below writes the
// high byte first.
void PutLe16(TyrnSimAntPage& aPage, std::size_t aIndex, std::uint32_t aValue) {
  aPage[aIndex] = static_cast<std::uint8_t>(aValue & 0xFF);
  aPage[aIndex + 1] = static_cast<std::uint8_t>((aValue >> 8) & 0xFF);
}

void PutBe16(TyrnSimAntPage& aPage, std::size_t aIndex, std::uint32_t aValue) {
  aPage[aIndex] = static_cast<std::uint8_t>((aValue >> 8) & 0xFF);
  aPage[aIndex + 1] = static_cast<std::uint8_t>(aValue & 0xFF);
}

// Time in 1/aUnits s, as a rolling 16-bit counter.
std::uint32_t Ticks(double aSeconds, double aUnits) {
  // Example: 3.7 s at 1024 units gives floor(3788.8) = 3788; 70 s gives 71680, which wraps to
  // 6144.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::floor(aSeconds * aUnits)) & 0xFFFF);
}

// Manufacturer's identification (common page 80).
TyrnSimAntPage IdentificationPage(std::uint8_t aHardwareRevision, std::uint16_t aManufacturer,
                                  std::uint16_t aModel) {
  TyrnSimAntPage lPage{0x50, 0xFF, 0xFF, aHardwareRevision, 0, 0, 0, 0};
  PutLe16(lPage, 4, aManufacturer);
  PutLe16(lPage, 6, aModel);
  return lPage;
}

}  // namespace

// Records the page and reports it accepted; the FE-C override calls this first, so every
// acknowledged page is recorded whatever it does next.
bool TyrnSimAntDevice::OnAcknowledged(const TyrnSimAntPage& aPage, double aTime) {
  Record(aPage, aTime, false);
  return true;
}

void TyrnSimAntDevice::OnBurst(std::span<const std::uint8_t> aData, double aTime) {
  Record(aData, aTime, true);
}

// Appends under fReceivedLock, the same lock Received copies under, so a reader never sees a
// half-appended entry.
void TyrnSimAntDevice::Record(std::span<const std::uint8_t> aData, double aTime, bool aBurst) {
  std::lock_guard lGuard(fReceivedLock);
  fReceived.push_back({aTime, std::vector<std::uint8_t>(aData.begin(), aData.end()), aBurst});
}

std::vector<TyrnSimAntDevice::TReceived> TyrnSimAntDevice::Received() const {
  std::lock_guard lGuard(fReceivedLock);
  return fReceived;
}

// Integrates a rate in events per second into the fractional fCount; when a whole event is
// crossed, fWhole jumps to the new whole count and fLastEventTime is when that whole was reached
// at the constant rate. Example: fCount 2.6, rate 2/s, a 0.5 s step gives 3.6, and whole 3 was
// reached at aFrom + 0.2 s. A non-positive rate or non-increasing time changes nothing.
void TyrnSimEventCounter::Advance(double aFrom, double aTo, double aRate) {
  if (!(aRate > 0) || !(aTo > aFrom)) return;
  const double lNew = fCount + aRate * (aTo - aFrom);
  const double lWhole = std::floor(lNew);
  if (lWhole > fWhole) {
    fLastEventTime = aFrom + (lWhole - fCount) / aRate;
    fWhole = static_cast<std::uint32_t>(lWhole);
  }
  fCount = lNew;
}

// The first call only stores the time. The top bit of byte 0 flips every 4 pages (pages 0–3 clear,
// 4–7 set); bytes 4–5 hold the last beat time in 1/1024 s, byte 6 the beat count modulo 256 and
// byte 7 the current bpm.
TyrnSimAntPage TyrnSimHeartRateStrap::NextPage(double aTime) {
  if (fLastTime >= 0) fBeats.Advance(fLastTime, aTime, fBpm.load() / 60.0);
  fLastTime = aTime;
  const auto lToggle = static_cast<std::uint8_t>(((fPageCount / 4) & 1) << 7);
  ++fPageCount;
  TyrnSimAntPage lPage{lToggle, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  PutLe16(lPage, 4, Ticks(fBeats.fLastEventTime, 1024));
  lPage[6] = static_cast<std::uint8_t>(fBeats.fWhole & 0xFF);
  lPage[7] = fBpm.load();
  return lPage;
}

// Each call is one power event; the event count in byte 1 and the accumulated power in bytes 4–5
// wrap at their widths, e.g. 65500 plus 100 W gives 64.
TyrnSimAntPage TyrnSimPowerMeter::StandardPower() {
  const std::uint16_t lPower = fPower.load();
  ++fPowerEvents;
  fAccumulatedPower = static_cast<std::uint16_t>(fAccumulatedPower + lPower);
  TyrnSimAntPage lPage{0x10, fPowerEvents, 0xFF, fCadence.load(), 0, 0, 0, 0};
  PutLe16(lPage, 4, fAccumulatedPower);
  PutLe16(lPage, 6, lPower);
  return lPage;
}

// Counters advance before the page is chosen, so every page kind reflects the same moment. Torque
// comes from power and cadence: 250 W at 90 rpm gives 250 / (2π·1.5) ≈ 26.5 N·m, and a standing
// crank gives 0. The wheel value is in millimetres, so speed over it is revolutions per second.
TyrnSimAntPage TyrnSimPowerMeter::NextPage(double aTime) {
  const double lCadence = fCadence.load();
  const double lWheel = fWheel.load() * 0.001;
  const double lTorque = lCadence > 0 ? fPower.load() / (2 * kPi * lCadence / 60.0) : 0;
  if (fLastTime >= 0) {
    fCrankRevs.Advance(fLastTime, aTime, lCadence / 60.0);
    fWheelRevs.Advance(fLastTime, aTime, lWheel > 0 ? fSpeed.load() / lWheel : 0);
    // The torque-frequency counter runs at offset + torque·slope/10 ticks per second;
    // fTorqueTicksAtEvent backs the count off to the time of the last crank event.
    const double lTickRate = fOffset.load() + lTorque * fSlope.load() / 10.0;
    fTorqueTicks += lTickRate * (aTime - fLastTime);
    fTorqueTicksAtEvent = fTorqueTicks - lTickRate * (aTime - fCrankRevs.fLastEventTime);
  }
  fLastTime = aTime;
  const std::uint32_t lPageIndex = fPageCount++;
  // Every 64th page (index 63, 127, …) is the identification page, whatever the kind.
  if (lPageIndex % 64 == 63) return IdentificationPage(1, 255, 1);
  switch (fKind) {
    case Kind::PowerOnly:
      return StandardPower();
    case Kind::WheelTorque:
    case Kind::CrankTorque: {
      // Torque kinds alternate: even indexes send the standard power page, odd ones the wheel
      // (0x11) or crank (0x12) page with the event time in 1/2048 s and torque × 32 × revolutions
      // cut to 16 bits.
      if (lPageIndex % 2 == 0) return StandardPower();
      const bool lWheelPage = fKind == Kind::WheelTorque;
      const TyrnSimEventCounter& lRevs = lWheelPage ? fWheelRevs : fCrankRevs;
      const auto lEvents = static_cast<std::uint8_t>(lRevs.fWhole & 0xFF);
      TyrnSimAntPage lPage{static_cast<std::uint8_t>(lWheelPage ? 0x11 : 0x12), lEvents, lEvents,
                           fCadence.load(), 0, 0, 0, 0};
      PutLe16(lPage, 4, Ticks(lRevs.fLastEventTime, 2048));
      PutLe16(lPage, 6, static_cast<std::uint32_t>(lTorque * 32 * lRevs.fWhole));
      return lPage;
    }
    case Kind::CrankTorqueFrequency:
      break;
  }
  // Only the crank-torque-frequency kind gets here.
  if (lCadence <= 0) {
    // A standing crank sends its zero offset.
    TyrnSimAntPage lPage{0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0, 0};
    PutBe16(lPage, 6, fOffset.load());
    return lPage;
  }
  // The 0x20 page is big-endian: slope, crank event time in 1/2000 s, and the torque tick count at
  // that event, each cut to 16 bits.
  TyrnSimAntPage lPage{0x20, static_cast<std::uint8_t>(fCrankRevs.fWhole & 0xFF), 0, 0, 0, 0, 0, 0};
  PutBe16(lPage, 2, fSlope.load());
  PutBe16(lPage, 4, Ticks(fCrankRevs.fLastEventTime, 2000));
  PutBe16(lPage, 6, static_cast<std::uint32_t>(static_cast<std::uint64_t>(fTorqueTicksAtEvent) & 0xFFFF));
  return lPage;
}

TyrnSimSpeedCadenceSensor::TyrnSimSpeedCadenceSensor(std::uint16_t aDeviceNumber, Kind aKind)
    : TyrnSimAntDevice(aDeviceNumber, aKind == Kind::Combined ? 121 : aKind == Kind::Cadence ? 122 : 123, 0x01,
                       aKind == Kind::Combined ? 8086 : aKind == Kind::Cadence ? 8102 : 8118),
      fKind(aKind) {}

// Combined sensors fill all eight bytes with crank then wheel event time and count and carry no
// toggle; single sensors use the toggled header with their one counter in bytes 4–7. fPageCount
// advances on every page either way.
TyrnSimAntPage TyrnSimSpeedCadenceSensor::NextPage(double aTime) {
  const double lWheel = fWheel.load() * 0.001;
  if (fLastTime >= 0) {
    fCrank.Advance(fLastTime, aTime, fCadence.load() / 60.0);
    fWheelRevs.Advance(fLastTime, aTime, lWheel > 0 ? fSpeed.load() / lWheel : 0);
  }
  fLastTime = aTime;
  const auto lToggle = static_cast<std::uint8_t>(((fPageCount / 4) & 1) << 7);
  ++fPageCount;
  TyrnSimAntPage lPage{};
  switch (fKind) {
    case Kind::Combined:
      PutLe16(lPage, 0, Ticks(fCrank.fLastEventTime, 1024));
      PutLe16(lPage, 2, fCrank.fWhole);
      PutLe16(lPage, 4, Ticks(fWheelRevs.fLastEventTime, 1024));
      PutLe16(lPage, 6, fWheelRevs.fWhole);
      break;
    case Kind::Cadence:
    case Kind::Speed: {
      const TyrnSimEventCounter& lRevs = fKind == Kind::Cadence ? fCrank : fWheelRevs;
      lPage = {lToggle, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
      PutLe16(lPage, 4, Ticks(lRevs.fLastEventTime, 1024));
      PutLe16(lPage, 6, lRevs.fWhole);
      break;
    }
  }
  return lPage;
}

// Free passes the rider's power and speed through. Erg moves fTrainerPower toward fTarget with
// time constant fLag: from 100 W toward 200 W with a 2 s lag, a 1 s step gives 100 + 100·(1 −
// e^−0.5) ≈ 139 W. Simulation steps the road model with the rider's power and reports its speed; a
// zero step leaves all state unchanged.
void TyrnSimTrainerRider::Advance(double aSeconds, double aRiderPower, double aFreeSpeed, double& aPower,
                                  double& aSpeed) {
  switch (fMode) {
    case Mode::Free:
      aPower = aRiderPower;
      aSpeed = aFreeSpeed;
      return;
    case Mode::Erg:
      if (aSeconds > 0) fTrainerPower += (fTarget - fTrainerPower) * (1 - std::exp(-aSeconds / fLag));
      aPower = fTrainerPower;
      aSpeed = aFreeSpeed;
      return;
    case Mode::Simulation:
      if (aSeconds > 0) {
        fRoad.Step(static_cast<float>(aSeconds), static_cast<float>(aRiderPower), fGrade, fWind, fTotalWeight,
                   fRollingResistance, fWindCoefficient);
      }
      fTrainerPower = aRiderPower;
      aPower = aRiderPower;
      aSpeed = fRoad.Speed;
      return;
  }
}

// Queued pages go out ahead of the regular rotation but after any calibration page.
void TyrnSimFecTrainer::QueuePage(const TyrnSimAntPage& aPage) {
  std::lock_guard lGuard(fLock);
  fQueued.push_back(aPage);
}

TyrnSimAntPage TyrnSimFecTrainer::IdentityPage() const {
  return IdentificationPage(fHardwareRevision.load(), fManufacturer.load(), fModel.load());
}

void TyrnSimControlledTrainer::SetErgLag(double aSeconds) {
  std::lock_guard lGuard(fLock);
  fRider.fLag = aSeconds;
}

// Returns a copy under fLock, so a test sees the model either before or after a NextPage, never
// midway.
TyrnSimTrainerRider TyrnSimControlledTrainer::Rider() const {
  std::lock_guard lGuard(fLock);
  return fRider;
}

double TyrnSimControlledTrainer::ReportedPower() const {
  std::lock_guard lGuard(fLock);
  return fReportedPower;
}

// Both callers hold fLock. The first call has a zero step, so nothing is integrated until a
// previous time exists; the rider's output replaces the free speed in aSpeed and sets
// fReportedPower.
double TyrnSimControlledTrainer::AdvanceRider(double aTime, double& aSpeed) {
  const double lStep = fLastTime >= 0 ? aTime - fLastTime : 0;
  aSpeed = fSpeed.load();
  fRider.Advance(lStep, fPower.load(), aSpeed, fReportedPower, aSpeed);
  fLastTime = aTime;
  return lStep;
}

void TyrnSimFecTrainer::SetCalibrationDelay(double aSeconds) {
  std::lock_guard lGuard(fLock);
  fCalibrationDelay = aSeconds;
}

void TyrnSimFecTrainer::SetCalibrationSpeedLowTime(double aSeconds) {
  std::lock_guard lGuard(fLock);
  fCalibrationSpeedLow = aSeconds;
}

void TyrnSimFecTrainer::SetCalibrationFails(bool aFails) {
  std::lock_guard lGuard(fLock);
  fCalibrationFails = aFails;
}

// Once a requested calibration's start is reached, the trainer sends the speed-too-low page for
// fCalibrationSpeedLow seconds, the speed-correct page for one more second, then one result page.
// Example: requested at 10 s with delay 1 and low time 2 gives low pages from 11 to 13 s, correct
// pages from 13 to 14 s, and the result at the first page from 14 s. Elapsed time and distance
// keep running throughout.
TyrnSimAntPage TyrnSimFecTrainer::NextPage(double aTime) {
  std::lock_guard lGuard(fLock);
  double lSpeed = 0;
  const double lStep = AdvanceRider(aTime, lSpeed);
  fElapsed += lStep;
  fDistance += lSpeed * lStep;
  if (fCalibrationStart >= 0 && aTime >= fCalibrationStart) {
    if (aTime < fCalibrationStart + fCalibrationSpeedLow) {
      // Calibration in progress: spin-down requested, speed too low.
      return {0x02, 0x80, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    }
    if (aTime < fCalibrationStart + fCalibrationSpeedLow + 1.0) {
      // Calibration in progress: spin-down requested, speed condition correct.
      return {0x02, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    }
    // Clearing the start ends the calibration, so the result is sent only once.
    fCalibrationStart = -1;
    // A failed spin-down reports no result (0xFFFF).
    if (fCalibrationFails) return {0x01, 0x80, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Spin-down done: temperature, no zero offset, spin-down time 2.5 s.
    return {0x01, 0x80, 0x5A, 0xFF, 0xFF, 0xFF, 0xC4, 0x09};
  }
  if (!fQueued.empty()) {
    const TyrnSimAntPage lPage = fQueued.front();
    fQueued.pop_front();
    return lPage;
  }
  const std::uint32_t lPageIndex = fPageCount++;
  if (lPageIndex % 64 == 63) return IdentityPage();
  // Even indexes send page 0x10 with elapsed time in 1/4 s and distance in metres, each modulo
  // 256, and speed in mm/s in bytes 4–5.
  if (lPageIndex % 2 == 0) {
    TyrnSimAntPage lPage{0x10, 25, 0, 0, 0, 0, 0xFF, 0x30};
    lPage[2] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(fElapsed * 4) & 0xFF);
    lPage[3] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(fDistance) & 0xFF);
    PutLe16(lPage, 4, static_cast<std::uint32_t>(std::lround(lSpeed * 1000)) & 0xFFFF);
    return lPage;
  }
  // Power is clamped to 4094 so it fits the 12 bits split between byte 5 and the low nibble of
  // byte 6, whose bit 0x40 carries the user-configuration flag.
  const auto lPower = static_cast<std::uint16_t>(std::lround(std::clamp(fReportedPower, 0.0, 4094.0)));
  ++fEvents;
  fAccumulatedPower = static_cast<std::uint16_t>(fAccumulatedPower + lPower);
  TyrnSimAntPage lPage{0x19, fEvents, fCadence.load(), 0, 0, 0, 0, 0x30};
  PutLe16(lPage, 3, fAccumulatedPower);
  lPage[5] = static_cast<std::uint8_t>(lPower & 0xFF);
  lPage[6] = static_cast<std::uint8_t>((lPower >> 8) | (fUserConfigRequired.load() ? 0x40 : 0));
  return lPage;
}

// Applies the page under fLock by its first byte; unknown pages are still recorded and accepted.
bool TyrnSimFecTrainer::OnAcknowledged(const TyrnSimAntPage& aPage, double aTime) {
  TyrnSimAntDevice::OnAcknowledged(aPage, aTime);
  const auto lWord = [&aPage](std::size_t aIndex) { return aPage[aIndex] | (aPage[aIndex + 1] << 8); };
  std::lock_guard lGuard(fLock);
  switch (aPage[0]) {
    case 0x46:  // common page 70 asking for page 80
      if (aPage[6] == 0x50) fQueued.push_back(IdentityPage());
      break;
    case 0x01:  // calibration request
      // A calibration already pending or running is not restarted.
      if (fCalibrationStart < 0) fCalibrationStart = aTime + fCalibrationDelay;
      break;
    case 0x31:  // target power
      // Entering erg starts from the last reported power, so the lag runs from there rather than
      // from an old target.
      if (fRider.fMode != TyrnSimTrainerRider::Mode::Erg) fRider.fTrainerPower = fReportedPower;
      fRider.fMode = TyrnSimTrainerRider::Mode::Erg;
      // Target in 0.25 W steps: 800 gives 200 W.
      fRider.fTarget = lWord(6) * 0.25;
      break;
    case 0x32:  // wind resistance
      if (fRider.fMode != TyrnSimTrainerRider::Mode::Simulation) fRider.fRoad.Init(static_cast<float>(fSpeed.load()));
      fRider.fMode = TyrnSimTrainerRider::Mode::Simulation;
      // Example: byte 5 = 51 gives 0.51 / 1.275 = 0.4; byte 6 = 127 means no wind, and each step
      // away from it is 1/3.6 m/s.
      fRider.fWindCoefficient = static_cast<float>(aPage[5] * 0.01 / 1.275);
      fRider.fWind = static_cast<float>((aPage[6] - 127) / 3.6);
      break;
    case 0x33:  // track resistance
      if (fRider.fMode != TyrnSimTrainerRider::Mode::Simulation) fRider.fRoad.Init(static_cast<float>(fSpeed.load()));
      fRider.fMode = TyrnSimTrainerRider::Mode::Simulation;
      // Grade in 0.01 % with 20000 as zero: 20500 gives 5 %; rolling resistance in steps of
      // 0.00005, so 80 gives 0.004.
      fRider.fGrade = static_cast<float>((lWord(5) - 20000) * 0.01);
      fRider.fRollingResistance = static_cast<float>(aPage[7] * 0.00005);
      break;
    case 0x37: {  // user configuration
      const double lBicycle = ((aPage[4] >> 4) | (aPage[5] << 4)) * 0.05;
      fRider.fTotalWeight = static_cast<float>(lWord(1) * 0.01 + lBicycle);
      // Bicycle weight is 12 bits (high nibble of byte 4 and byte 5) in 0.05 kg added to the user
      // weight in 0.01 kg; the wheel value is byte 6 × 10 plus the low nibble of byte 4, e.g. 70
      // and 0 give 700.
      fRider.fWheelDiameter = static_cast<float>(aPage[6] * 10 + (aPage[4] & 0x0F));
      break;
    }
    default:
      break;
  }
  return true;
}

std::vector<TyrnSimKickr::TCommand> TyrnSimKickr::Commands() const {
  std::lock_guard lGuard(fLock);
  return fCommands;
}

void TyrnSimKickr::SetSpindownDelay(double aSeconds) {
  std::lock_guard lGuard(fLock);
  fSpindownDelay = aSeconds;
}

// An end time of 0 is reached by the next NextPage at any time from 0 on; with no spin-down
// running this does nothing.
void TyrnSimKickr::FinishSpindown() {
  std::lock_guard lGuard(fLock);
  if (fSpindownRunning) fSpindownEnd = 0;
}

TyrnSimAntPage TyrnSimKickr::NextPage(double aTime) {
  std::lock_guard lGuard(fLock);
  double lSpeed = 0;
  const double lStep = AdvanceRider(aTime, lSpeed);
  const double lWheel = fWheel.load() / 1000.0;
  // The interval runs from the previous call's time, so the first call, with a zero step,
  // integrates nothing.
  fWheelRevs.Advance(aTime - lStep, aTime, lWheel > 0 ? lSpeed / lWheel : 0);
  // A spin-down started with a negative delay has end -1 and waits here until FinishSpindown sets
  // it.
  if (fSpindownRunning && fSpindownEnd >= 0 && aTime >= fSpindownEnd) {
    fSpindownRunning = false;
    fSpindownEnd = -1;
    // Spin-down time 2.5 s (2500 ms) and temperature 25 (°C).
    fStatus.push_back({0x70, yrnSimKickrSpindownResult, 0, 0, 0xC4, 0x09, 0x19, 0x00});
  }
  // fPageCount only counts while status pages wait, and odd counts send one, so status pages
  // alternate with regular pages.
  if (!fStatus.empty() && fPageCount++ % 2 == 1) {
    const TyrnSimAntPage lPage = fStatus.front();
    fStatus.pop_front();
    return lPage;
  }
  // fRegularCount only counts while wheel pages are on; then odd counts send the 0x11 page and
  // even ones the power page.
  if (fWheelPages.load() && fRegularCount++ % 2 == 1) {
    // Wheel torque: events, wheel ticks, instantaneous cadence, wheel
    // period (1/2048 s) and accumulated torque (none).
    const auto lEvents = static_cast<std::uint8_t>(fWheelRevs.fWhole & 0xFF);
    TyrnSimAntPage lPage{0x11, lEvents, lEvents, 0xFF, 0, 0, 0, 0};
    PutLe16(lPage, 4, Ticks(fWheelRevs.fLastEventTime, 2048));
    return lPage;
  }
  // The power page clamps to 16 bits and wraps the event count and accumulated power like the
  // power meter's page.
  const auto lPower = static_cast<std::uint16_t>(std::lround(std::clamp(fReportedPower, 0.0, 65535.0)));
  ++fEvents;
  fAccumulatedPower = static_cast<std::uint16_t>(fAccumulatedPower + lPower);
  TyrnSimAntPage lPage{0x10, fEvents, 0xFF, 90, 0, 0, 0, 0};
  PutLe16(lPage, 4, fAccumulatedPower);
  PutLe16(lPage, 6, lPower);
  return lPage;
}

// Every burst is recorded; only bursts of at least 24 bytes starting with 0x48 are read as
// commands, with the id in byte 1, the sequence in byte 2 and little-endian values from byte 16
// on.
void TyrnSimKickr::OnBurst(std::span<const std::uint8_t> aData, double aTime) {
  TyrnSimAntDevice::OnBurst(aData, aTime);
  if (aData.size() < 24 || aData[0] != 0x48) return;
  TCommand lCommand{aTime, aData[1], aData[2], {}};
  for (std::size_t i = 0; i < lCommand.fValues.size(); ++i) {
    lCommand.fValues[i] = static_cast<std::uint16_t>(aData[16 + 2 * i] | (aData[17 + 2 * i] << 8));
  }
  std::lock_guard lGuard(fLock);
  fCommands.push_back(lCommand);
  const auto lStartSimulation = [this] {
    if (fRider.fMode != TyrnSimTrainerRider::Mode::Simulation) fRider.fRoad.Init(static_cast<float>(fSpeed.load()));
    fRider.fMode = TyrnSimTrainerRider::Mode::Simulation;
  };
  switch (lCommand.fId) {
    case 0x42:
      if (fRider.fMode != TyrnSimTrainerRider::Mode::Erg) fRider.fTrainerPower = fReportedPower;
      fRider.fMode = TyrnSimTrainerRider::Mode::Erg;
      // The erg target is taken as whole watts.
      fRider.fTarget = lCommand.fValues[0];
      break;
    case 0x43:
      lStartSimulation();
      // Example: values 8500, 40 and 510 give 85 kg, a rolling resistance of 0.004 and a wind
      // coefficient of 0.51.
      fRider.fTotalWeight = lCommand.fValues[0] * 0.01f;
      fRider.fRollingResistance = lCommand.fValues[1] * 0.0001f;
      fRider.fWindCoefficient = lCommand.fValues[2] * 0.001f;
      break;
    case 0x46:
      lStartSimulation();
      // Grade with 32768 as 0 %: 34079 gives about +4 %.
      fRider.fGrade = static_cast<float>((lCommand.fValues[0] / 32768.0 - 1) * 100);
      break;
    case 0x47:
      lStartSimulation();
      // Wind in mm/s offset by 32768: 35768 gives +3 m/s.
      fRider.fWind = static_cast<float>(lCommand.fValues[0] * 0.001 - 32.768);
      break;
    case 0x48:
      // The value is read in 0.1 mm and divided by π: 21000 gives 2100 / π ≈ 668.
      fRider.fWheelDiameter = static_cast<float>(lCommand.fValues[0] * 0.1 / kPi);
      break;
    case 0x49:
      // A spin-down command while one runs is ignored; a negative delay leaves the end open until
      // FinishSpindown.
      if (!fSpindownRunning) {
        fSpindownRunning = true;
        fSpindownEnd = fSpindownDelay >= 0 ? aTime + fSpindownDelay : -1;
        fRider.fMode = TyrnSimTrainerRider::Mode::Free;  // the flywheel runs free
      }
      break;
    default:
      break;
  }
  // While acknowledging is on, every command read here, including ignored ones, queues a 0x70
  // status echoing its id and sequence.
  if (fAcknowledging.load()) {
    fStatus.push_back({0x70, lCommand.fId, lCommand.fSequence, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  }
}

// Scripted pages play in order and then the last one repeats; with no pages every call gives an
// all-zero page. fetch_add gives each caller its own index even across threads.
TyrnSimAntPage TyrnSimScriptedDevice::NextPage(double) {
  if (fPages.empty()) return {};
  const std::size_t lIndex = fSent.fetch_add(1);
  return fPages[lIndex < fPages.size() ? lIndex : fPages.size() - 1];
}

}  // namespace yrn

#include "devices/ant/testing/sim_ant_devices.h"

#include <cmath>

namespace yrn {

namespace {

constexpr double kPi = 3.14159265358979323846;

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

bool TyrnSimAntDevice::OnAcknowledged(const TyrnSimAntPage& aPage, double aTime) {
  Record(aPage, aTime, false);
  return true;
}

void TyrnSimAntDevice::OnBurst(std::span<const std::uint8_t> aData, double aTime) {
  Record(aData, aTime, true);
}

void TyrnSimAntDevice::Record(std::span<const std::uint8_t> aData, double aTime, bool aBurst) {
  std::lock_guard lGuard(fReceivedLock);
  fReceived.push_back({aTime, std::vector<std::uint8_t>(aData.begin(), aData.end()), aBurst});
}

std::vector<TyrnSimAntDevice::TReceived> TyrnSimAntDevice::Received() const {
  std::lock_guard lGuard(fReceivedLock);
  return fReceived;
}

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

TyrnSimAntPage TyrnSimPowerMeter::StandardPower() {
  const std::uint16_t lPower = fPower.load();
  ++fPowerEvents;
  fAccumulatedPower = static_cast<std::uint16_t>(fAccumulatedPower + lPower);
  TyrnSimAntPage lPage{0x10, fPowerEvents, 0xFF, fCadence.load(), 0, 0, 0, 0};
  PutLe16(lPage, 4, fAccumulatedPower);
  PutLe16(lPage, 6, lPower);
  return lPage;
}

TyrnSimAntPage TyrnSimPowerMeter::NextPage(double aTime) {
  const double lCadence = fCadence.load();
  const double lWheel = fWheel.load() * 0.001;
  const double lTorque = lCadence > 0 ? fPower.load() / (2 * kPi * lCadence / 60.0) : 0;
  if (fLastTime >= 0) {
    fCrankRevs.Advance(fLastTime, aTime, lCadence / 60.0);
    fWheelRevs.Advance(fLastTime, aTime, lWheel > 0 ? fSpeed.load() / lWheel : 0);
    const double lTickRate = fOffset.load() + lTorque * fSlope.load() / 10.0;
    fTorqueTicks += lTickRate * (aTime - fLastTime);
    fTorqueTicksAtEvent = fTorqueTicks - lTickRate * (aTime - fCrankRevs.fLastEventTime);
  }
  fLastTime = aTime;
  const std::uint32_t lPageIndex = fPageCount++;
  if (lPageIndex % 64 == 63) return IdentificationPage(1, 255, 1);
  switch (fKind) {
    case Kind::PowerOnly:
      return StandardPower();
    case Kind::WheelTorque:
    case Kind::CrankTorque: {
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
  if (lCadence <= 0) {
    // A standing crank sends its zero offset.
    TyrnSimAntPage lPage{0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0, 0};
    PutBe16(lPage, 6, fOffset.load());
    return lPage;
  }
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

void TyrnSimFecTrainer::QueuePage(const TyrnSimAntPage& aPage) {
  std::lock_guard lGuard(fQueueLock);
  fQueued.push_back(aPage);
}

TyrnSimAntPage TyrnSimFecTrainer::IdentityPage() const {
  return IdentificationPage(fHardwareRevision.load(), fManufacturer.load(), fModel.load());
}

TyrnSimAntPage TyrnSimFecTrainer::NextPage(double aTime) {
  const double lSpeed = fSpeed.load();
  if (fLastTime >= 0) {
    fElapsed += aTime - fLastTime;
    fDistance += lSpeed * (aTime - fLastTime);
  }
  fLastTime = aTime;
  {
    std::lock_guard lGuard(fQueueLock);
    if (!fQueued.empty()) {
      const TyrnSimAntPage lPage = fQueued.front();
      fQueued.pop_front();
      return lPage;
    }
  }
  const std::uint32_t lPageIndex = fPageCount++;
  if (lPageIndex % 64 == 63) return IdentityPage();
  if (lPageIndex % 2 == 0) {
    TyrnSimAntPage lPage{0x10, 25, 0, 0, 0, 0, 0xFF, 0x30};
    lPage[2] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(fElapsed * 4) & 0xFF);
    lPage[3] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(fDistance) & 0xFF);
    PutLe16(lPage, 4, static_cast<std::uint32_t>(std::lround(lSpeed * 1000)) & 0xFFFF);
    return lPage;
  }
  const std::uint16_t lPower = fPower.load() & 0xFFF;
  ++fEvents;
  fAccumulatedPower = static_cast<std::uint16_t>(fAccumulatedPower + lPower);
  TyrnSimAntPage lPage{0x19, fEvents, fCadence.load(), 0, 0, 0, 0, 0x30};
  PutLe16(lPage, 3, fAccumulatedPower);
  lPage[5] = static_cast<std::uint8_t>(lPower & 0xFF);
  lPage[6] = static_cast<std::uint8_t>((lPower >> 8) | (fUserConfigRequired.load() ? 0x40 : 0));
  return lPage;
}

bool TyrnSimFecTrainer::OnAcknowledged(const TyrnSimAntPage& aPage, double aTime) {
  TyrnSimAntDevice::OnAcknowledged(aPage, aTime);
  // Common page 70 asking for page 80.
  if (aPage[0] == 0x46 && aPage[6] == 0x50) QueuePage(IdentityPage());
  return true;
}

TyrnSimAntPage TyrnSimScriptedDevice::NextPage(double) {
  if (fPages.empty()) return {};
  const std::size_t lIndex = fSent.fetch_add(1);
  return fPages[lIndex < fPages.size() ? lIndex : fPages.size() - 1];
}

}  // namespace yrn

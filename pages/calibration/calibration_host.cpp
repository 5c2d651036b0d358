/*
 * Holds the installed calibration host in one file-scope pointer. On that pointer it builds the
 * pause-and-stop and restart of the virtual trainer. It also converts a clock's tick count to
 * milliseconds.
 */
#include "pages/calibration/calibration_host.h"

#include "devices/virtual/virtual_trainer.h"

namespace qtn {

namespace {
IqtnCalibrationHost* gHost = nullptr;
}  // namespace

IqtnCalibrationHost* qtnCalibrationHost() { return gHost; }
void qtnSetCalibrationHost(IqtnCalibrationHost* aHost) { gHost = aHost; }

bool qtnCalibrationStopVirtualTrainer() {
  // No host and a host without a trainer both count as nothing stopped.
  TqtnBikeVirtualBikeTrainer* lTrainer = gHost != nullptr ? gHost->VirtualTrainer() : nullptr;
  if (lTrainer == nullptr) return false;
  lTrainer->SetPaused(true);
  lTrainer->Stop();
  return true;
}

void qtnCalibrationRestartVirtualTrainer() {
  TqtnBikeVirtualBikeTrainer* lTrainer = gHost != nullptr ? gHost->VirtualTrainer() : nullptr;
  if (lTrainer == nullptr) return;
  lTrainer->SetPaused(false);
  lTrainer->Start();
}

std::uint64_t qtnCalibrationTicks(const yrn::IyrnClock& aClock) {
  const std::uint64_t lCounter = aClock.ReadCounter(yrn::yrnModeTickCount);
  const std::uint64_t lFrequency = aClock.Frequency(yrn::yrnModeTickCount);
  // A zero frequency gives 0 instead of dividing by zero.
  if (lFrequency == 0) return 0;
  // The 128-bit product keeps counter × 1000 from overflowing. For example, 5,000,000 ticks at
  // 10,000,000 per second give 500 ms.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(lCounter) * 1000u / lFrequency);
}

}  // namespace qtn

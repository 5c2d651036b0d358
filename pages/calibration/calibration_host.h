// What the calibration pages use of the application, behind a small
// interface: the program's host sits over the application object
// (calibration_app_host.h), tests pass their own over simulators.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "support/platform/clock.h"

namespace yrn {
class TyrnAntServer;
}

namespace qtn {

class TqtnBikeVirtualBikeTrainer;
class TqtnMainData;
class TqtnSharedSession;

class IqtnCalibrationHost {
 public:
  virtual ~IqtnCalibrationHost() = default;
  // The ANT+ virtual trainer and the ANT server (null when there is none).
  virtual TqtnBikeVirtualBikeTrainer* VirtualTrainer() = 0;
  virtual yrn::TyrnAntServer* AntServer() = 0;
  virtual TqtnSharedSession& Sessions() = 0;
  virtual TqtnMainData& MainData() = 0;
  // Copies the stored Dorv calibration into the session's request.
  virtual void ApplyDorvCalibration(std::int32_t aSession) = 0;
  // The clock of the pages' phases, samples and blinking.
  virtual const yrn::IyrnClock& Clock() = 0;
};

// The process-wide host (null until the program or a test installs one).
IqtnCalibrationHost* qtnCalibrationHost();
void qtnSetCalibrationHost(IqtnCalibrationHost* aHost);

// The calibration pages' hold on the virtual trainer: sets its pause flag
// and stops its worker (waiting until the thread has ended); true when a
// trainer was stopped. The release clears the pause flag and starts a new
// worker.
bool qtnCalibrationStopVirtualTrainer();
void qtnCalibrationRestartVirtualTrainer();

// Milliseconds of aClock's tick count.
std::uint64_t qtnCalibrationTicks(const yrn::IyrnClock& aClock);

}  // namespace qtn

// A calibration host for tests: a session table on a manual clock, a data
// model in a temporary folder, the virtual trainer and the ANT server a test
// gives it, and the application's copy of the stored Dorv calibration into
// a session's request; installs itself as the process-wide host.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "pages/calibration/calibration_host.h"
#include "ridedata/model/data_model.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"

namespace qtn::test {

class TqtnCalibrationTestHost final : public IqtnCalibrationHost {
 public:
  TqtnCalibrationTestHost() : fSessions(fClock) {
    fRoot = std::filesystem::temp_directory_path() /
            ("zelvo-calibration-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()));
    std::filesystem::remove_all(fRoot);
    std::filesystem::create_directories(fRoot / "program");
    fFolders.Initialize(true, fRoot / "program" / "zelvo", fRoot / "tmp");
    fData = std::make_unique<TqtnMainData>(fFolders);
    fData->Open(nullptr);
    qtnSetCalibrationHost(this);
  }
  ~TqtnCalibrationTestHost() override {
    qtnSetCalibrationHost(nullptr);
    fData.reset();
    std::error_code lError;
    std::filesystem::remove_all(fRoot, lError);
  }

  TqtnBikeVirtualBikeTrainer* VirtualTrainer() override { return fTrainer; }
  yrn::TyrnAntServer* AntServer() override { return fAnt; }
  TqtnSharedSession& Sessions() override { return fSessions; }
  TqtnMainData& MainData() override { return *fData; }
  // As the application does it: the stored calibration into the request, in
  // one locked step.
  void ApplyDorvCalibration(std::int32_t aSession) override {
    ++fApplied;
    if (!fData->DeviceSelected()) return;
    const TqtnDataDeviceSettings lDevice = fData->Device();
    fSessions.UpdateTrainerRequest(aSession, [&](TqtnTrainerRequestRec& aRequest) {
      aRequest.CalibrationPending = 1;
      aRequest.CadenceHardStop = lDevice.CadenceForceStop ? 1 : 0;
      aRequest.TorqueLowSpeed = static_cast<float>(lDevice.TorqueLowSpeed);
      aRequest.TorqueHighSpeed = static_cast<float>(lDevice.TorqueHighSpeed);
      aRequest.CalibrationTemperature = lDevice.CalibrationTemperature;
      aRequest.TorqueSlope = lDevice.TorqueSlope;
    });
  }
  const yrn::IyrnClock& Clock() override { return fClock; }

  // The data file as another reader sees it.
  TqtnDataDeviceSettings StoredDevice(std::int32_t aPart1, std::int32_t aPart2, std::int32_t aPart3) {
    TqtnMainData lData(fFolders);
    lData.Open(nullptr);
    lData.SelectDevice(aPart1, aPart2, aPart3);
    return lData.Device();
  }

  yrn::TyrnManualClock fClock;
  TqtnSharedSession fSessions;
  TqtnFolders fFolders;
  std::unique_ptr<TqtnMainData> fData;
  std::filesystem::path fRoot;
  TqtnBikeVirtualBikeTrainer* fTrainer = nullptr;
  yrn::TyrnAntServer* fAnt = nullptr;
  int fApplied = 0;

 private:
  static int& Counter() {
    static int sCounter = 0;
    return sCounter;
  }
};

}  // namespace qtn::test

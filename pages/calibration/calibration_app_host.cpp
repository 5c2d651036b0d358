/*
 * Connects the calibration pages to the process-wide application object. A static host forwards
 * each call to qtnApplication() and is installed as the calibration host. Then the two
 * trainer-setup pages join the settings registry, and the Dorv page joins the main page table.
 */
#include "pages/calibration/calibration_app_host.h"

#include <stdexcept>

#include "app/core/application.h"
#include "app/framework/main_pages.h"
#include "pages/calibration/calibration_host.h"
#include "pages/calibration/dorv_page.h"
#include "pages/calibration/trsetup_fec.h"
#include "pages/calibration/trsetup_kickr.h"
#include "pages/settings/settings_services.h"

namespace qtn {

namespace {

class TqtnAppCalibrationHost final : public IqtnCalibrationHost {
 public:
  // The trainer and the ANT server report a missing application as null, as the interface allows.
  // The other members throw through App() instead.
  TqtnBikeVirtualBikeTrainer* VirtualTrainer() override {
    TqtnApplication* lApp = qtnApplication();
    return lApp != nullptr ? &lApp->VirtualTrainer() : nullptr;
  }
  yrn::TyrnAntServer* AntServer() override {
    TqtnApplication* lApp = qtnApplication();
    return lApp != nullptr ? &lApp->AntServer() : nullptr;
  }
  TqtnSharedSession& Sessions() override { return App().Sessions(); }
  TqtnMainData& MainData() override { return App().MainData(); }
  void ApplyDorvCalibration(std::int32_t aSession) override { App().ApplyDorvCalibration(aSession); }
  // Always the system clock here; tests install a host of their own.
  const yrn::IyrnClock& Clock() override { return yrn::yrnSystemClock(); }

 private:
  static TqtnApplication& App() {
    TqtnApplication* lApp = qtnApplication();
    // The reference-returning members have no null to give, so a missing application raises
    // std::runtime_error.
    if (lApp == nullptr) throw std::runtime_error("TfrmDorv123: no application");
    return *lApp;
  }
};

}  // namespace

void qtnRegisterCalibrationPages() {
  // A function-local static lives until the program ends, so the pointer handed to
  // qtnSetCalibrationHost stays valid. A second call installs the same object again.
  static TqtnAppCalibrationHost sHost;
  qtnSetCalibrationHost(&sHost);
  qtnRegisterSettingsPage(TqtnSettingsChild::FecCalibration, TqtnPageClass::Of<TfrmTrSetupFEC>());
  qtnRegisterSettingsPage(TqtnSettingsChild::KickrCalibration, TqtnPageClass::Of<TfrmTrSetupKickr>());
  qtnRegisterMainPage(qtnPageDorv, TqtnMainPage{TqtnPageClass::Of<TfrmDorv123>(), {}, {}});
}

}  // namespace qtn

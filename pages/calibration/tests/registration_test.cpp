// The program's registration: the settings page's Calibrate opens the FE-C
// and KICKR pages, the main window's Dorv action the Dorv page.
#include <gtest/gtest.h>

#include <typeinfo>

#include "app/framework/main_pages.h"
#include "pages/calibration/calibration_app_host.h"
#include "pages/calibration/calibration_host.h"
#include "pages/calibration/dorv_page.h"
#include "pages/calibration/trsetup_fec.h"
#include "pages/calibration/trsetup_kickr.h"
#include "pages/settings/settings_services.h"

namespace qtn {
namespace {

TEST(CalibrationRegistration, PagesAndHostAreInstalled) {
  qtnRegisterCalibrationPages();
  ASSERT_FALSE(qtnSettingsPage(TqtnSettingsChild::FecCalibration).IsNull());
  EXPECT_EQ(*qtnSettingsPage(TqtnSettingsChild::FecCalibration).fType, typeid(TfrmTrSetupFEC));
  ASSERT_FALSE(qtnSettingsPage(TqtnSettingsChild::KickrCalibration).IsNull());
  EXPECT_EQ(*qtnSettingsPage(TqtnSettingsChild::KickrCalibration).fType, typeid(TfrmTrSetupKickr));
  EXPECT_EQ(*qtnMainPage(qtnPageDorv).Class.fType, typeid(TfrmDorv123));
  ASSERT_NE(qtnCalibrationHost(), nullptr);
  // Without the application object there is no trainer to hold.
  EXPECT_EQ(qtnCalibrationHost()->VirtualTrainer(), nullptr);
  EXPECT_EQ(qtnCalibrationHost()->AntServer(), nullptr);
  EXPECT_THROW(qtnCalibrationHost()->Sessions(), std::runtime_error);
  qtnSetCalibrationHost(nullptr);
}

}  // namespace
}  // namespace qtn

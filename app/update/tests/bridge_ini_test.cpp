#include "app/update/bridge_ini.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "app/update/tests/update_test_helpers.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

TqtnDataUser FixtureUser() {
  TqtnDataUser lUser;
  lUser.AntWheel = 2105;
  lUser.PowerUse = true;
  lUser.PowerDevice = 12345;
  lUser.PowerTransType = 5;
  lUser.SpeedCadUse = false;
  lUser.SpeedCadDevice = 321;
  lUser.SpeedCadTransType = 1;
  lUser.CadUse = true;
  lUser.CadDevice = 65535;
  lUser.CadTransType = 0;
  lUser.SrmOffset = 512;
  lUser.Weight = 72.6f;
  lUser.Bike1Mass = 8.9f;  // 81.5 → 81
  lUser.Bike1CdA = 0.4f;
  return lUser;
}

TqtnDataDeviceSettings FixtureDorv() {
  TqtnDataDeviceSettings lDevice;
  lDevice.TorqueLowSpeed = 166;
  lDevice.TorqueHighSpeed = 153;
  lDevice.CalibrationTemperature = 21.25f;
  lDevice.TorqueSlope = 1.1f;
  lDevice.CadenceForceStop = true;
  return lDevice;
}

constexpr const char* kAntUsr =
    "[ANT]\nWHEEL_CIRC=2105\nPOWER_SCAN=1\nPOWER_DEV_NO=12345\nPOWER_TR_TYPE=5\nSC_SCAN=0\nSC_DEV_NO=321\n"
    "SC_TR_TYPE=1\nCAD_SCAN=1\nCAD_DEV_NO=65535\nCAD_TR_TYPE=0\nSRM_OFFSET=512\n[USR]\nTOTAL_WEIGHT=81\nCDA=0.4\n";
constexpr const char* kDorv =
    "[DORV]\nCAL_TOR_KPH_LO=166\nCAL_TOR_KPH_HI=153\nCAL_TEMP=21.25\nCAL_SLOPE=1.1\nCAL_CAD_FORCE_STOP=1\n";

TEST(BridgeIni, FreshFileWithAndWithoutDorvTrainer) {
  const TqtnDataUser lUser = FixtureUser();
  const TqtnDataDeviceSettings lDorv = FixtureDorv();
  EXPECT_EQ(qtnUpdateBridgeIni("", lUser, &lDorv), std::string(kAntUsr) + kDorv);
  EXPECT_EQ(qtnUpdateBridgeIni("", lUser, nullptr), kAntUsr);
}

TEST(BridgeIni, UpdatesInPlaceAndKeepsOtherContent) {
  const TqtnDataUser lUser = FixtureUser();
  const std::string lOld =
      "; written by hand\r\n[DORV]\r\nCAL_TOR_KPH_LO=99\r\nCAL_TEMP=30\r\n\r\n[Other]\r\nname = kept\r\n"
      "[ant]\r\nsrm_offset=7\r\nEXTRA=1\r\n\r\n";
  // Without a Dorv trainer the older [DORV] stays as it was; [ant] keeps its
  // name, its extra key and its place; [USR] comes at the end.
  EXPECT_EQ(qtnUpdateBridgeIni(lOld, lUser, nullptr),
            "; written by hand\n[DORV]\nCAL_TOR_KPH_LO=99\nCAL_TEMP=30\n\n[Other]\nname = kept\n"
            "[ant]\nSRM_OFFSET=512\nEXTRA=1\nWHEEL_CIRC=2105\nPOWER_SCAN=1\nPOWER_DEV_NO=12345\nPOWER_TR_TYPE=5\n"
            "SC_SCAN=0\nSC_DEV_NO=321\nSC_TR_TYPE=1\nCAD_SCAN=1\nCAD_DEV_NO=65535\nCAD_TR_TYPE=0\n\n"
            "[USR]\nTOTAL_WEIGHT=81\nCDA=0.4\n");
  const TqtnDataDeviceSettings lDorv = FixtureDorv();
  const std::string lWithDorv = qtnUpdateBridgeIni(lOld, lUser, &lDorv);
  EXPECT_EQ(lWithDorv.substr(0, lWithDorv.find("[Other]")),
            "; written by hand\n[DORV]\nCAL_TOR_KPH_LO=166\nCAL_TEMP=21.25\nCAL_TOR_KPH_HI=153\nCAL_SLOPE=1.1\n"
            "CAL_CAD_FORCE_STOP=1\n\n");
  // Written again: the same bytes.
  EXPECT_EQ(qtnUpdateBridgeIni(lWithDorv, lUser, &lDorv), lWithDorv);
}

TEST(BridgeIni, SameBytesUnderAGermanLocale) {
  const TqtnDataUser lUser = FixtureUser();
  const TqtnDataDeviceSettings lDorv = FixtureDorv();
  const std::string lPlain = qtnUpdateBridgeIni("", lUser, &lDorv);
  const char* lSet = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (lSet == nullptr) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  const std::locale lOldGlobal = std::locale::global(std::locale("de_DE.UTF-8"));
  const std::string lGerman = qtnUpdateBridgeIni("", lUser, &lDorv);
  std::locale::global(lOldGlobal);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(lGerman, lPlain);
}

class BridgeIniFile : public test::TempFolderTest {};

TEST_F(BridgeIniFile, WritesThroughSafeReplace) {
  const fs::path lFile = fDir / "zelvo_bridge.ini";
  test::WriteText(lFile, "[Other]\nx=1\n");
  const TqtnDataUser lUser = FixtureUser();
  qtnWriteBridgeIni(lFile, lUser, nullptr);
  EXPECT_EQ(test::ReadText(lFile), std::string("[Other]\nx=1\n") + kAntUsr);
  // An unwritable place raises and leaves nothing behind.
  EXPECT_THROW(qtnWriteBridgeIni(fDir / "missing" / "zelvo_bridge.ini", lUser, nullptr), std::exception);
}

}  // namespace
}  // namespace qtn

#include "app/update/bridge_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <locale>

#include "app/update/tests/update_test_helpers.h"
#include "support/io/io_error.h"
#include "support/platform/version_rec.h"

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

// Every "\n" of aText as "\r\n".
std::string Crlf(std::string_view aText) {
  std::string lOut;
  for (const char c : aText) lOut += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lOut;
}

TEST(BridgeIni, UpdatesInPlaceAndKeepsOtherContent) {
  const TqtnDataUser lUser = FixtureUser();
  const std::string lOld = Crlf(
      "; written by hand\n[DORV]\nCAL_TOR_KPH_LO=99\nCAL_TEMP=30\n\n[Other]\nname = kept\n"
      "[ant]\nsrm_offset=7\nEXTRA=1\n\n");
  // Without a Dorv trainer the older [DORV] stays as it was; [ant] keeps its
  // name, its extra key and its place; [USR] comes at the end; every line
  // ends as the file's lines do.
  EXPECT_EQ(qtnUpdateBridgeIni(lOld, lUser, nullptr),
            Crlf("; written by hand\n[DORV]\nCAL_TOR_KPH_LO=99\nCAL_TEMP=30\n\n[Other]\nname = kept\n"
                 "[ant]\nSRM_OFFSET=512\nEXTRA=1\nWHEEL_CIRC=2105\nPOWER_SCAN=1\nPOWER_DEV_NO=12345\nPOWER_TR_TYPE=5\n"
                 "SC_SCAN=0\nSC_DEV_NO=321\nSC_TR_TYPE=1\nCAD_SCAN=1\nCAD_DEV_NO=65535\nCAD_TR_TYPE=0\n\n"
                 "[USR]\nTOTAL_WEIGHT=81\nCDA=0.4\n"));
  const TqtnDataDeviceSettings lDorv = FixtureDorv();
  const std::string lWithDorv = qtnUpdateBridgeIni(lOld, lUser, &lDorv);
  EXPECT_EQ(lWithDorv.substr(0, lWithDorv.find("[Other]")),
            Crlf("; written by hand\n[DORV]\nCAL_TOR_KPH_LO=166\nCAL_TEMP=21.25\nCAL_TOR_KPH_HI=153\nCAL_SLOPE=1.1\n"
                 "CAL_CAD_FORCE_STOP=1\n\n"));
  // Written again: the same bytes.
  EXPECT_EQ(qtnUpdateBridgeIni(lWithDorv, lUser, &lDorv), lWithDorv);
}

// The [ANT] and [USR] lines of FixtureUser with wheel 2100, each ended by
// aEnding, in the order they are written, without the keys in aExcept
// (those stand where the file had them).
std::string AntLines(const std::string& aEnding, const std::vector<std::string>& aExcept = {}) {
  const std::pair<const char*, const char*> lKeys[] = {
      {"WHEEL_CIRC", "2100"}, {"POWER_SCAN", "1"},      {"POWER_DEV_NO", "12345"}, {"POWER_TR_TYPE", "5"},
      {"SC_SCAN", "0"},       {"SC_DEV_NO", "321"},     {"SC_TR_TYPE", "1"},       {"CAD_SCAN", "1"},
      {"CAD_DEV_NO", "65535"}, {"CAD_TR_TYPE", "0"},    {"SRM_OFFSET", "512"}};
  std::string lOut;
  for (const auto& [lKey, lValue] : lKeys) {
    if (std::find(aExcept.begin(), aExcept.end(), lKey) != aExcept.end()) continue;
    lOut += std::string(lKey) + "=" + lValue + aEnding;
  }
  return lOut;
}

// Written twice (wheel 2096, then 2100) into files as riders and other
// programs leave them: each key appears once, with the last value, in the
// first section of its name, and every other byte stays.
TEST(BridgeIni, TwoWritesChangeOnlyTheProgramsKeys) {
  TqtnDataUser lFirst = FixtureUser();
  lFirst.AntWheel = 2096;
  lFirst.Bike1CdA = 0.5f;
  TqtnDataUser lSecond = FixtureUser();
  lSecond.AntWheel = 2100;
  struct TCase {
    const char* fWhat;
    std::string fOld;
    std::string fExpected;
  };
  const TCase lCases[] = {
      {"header on the last line without a line break", "; mine\n[ANT]",
       "; mine\n[ANT]\n" + AntLines("\n") + "[USR]\nTOTAL_WEIGHT=81\nCDA=0.4\n"},
      {"header on the last line with a line break", "[x]\r\nk=1\r\n[ANT]\r\n",
       "[x]\r\nk=1\r\n[ANT]\r\n" + AntLines("\r\n") + "[USR]\r\nTOTAL_WEIGHT=81\r\nCDA=0.4\r\n"},
      {"lines ending in several carriage returns",
       "[ANT]\r\r\nWHEEL_CIRC=1\r\r\nunknown = 5\r\r\n[USR]\r\r\nCDA=9\r\r\n",
       "[ANT]\r\r\nWHEEL_CIRC=2100\r\r\nunknown = 5\r\r\n" + AntLines("\r\r\n", {"WHEEL_CIRC"}) +
           "[USR]\r\r\nCDA=0.4\r\r\nTOTAL_WEIGHT=81\r\r\n"},
      {"unknown sections and keys, comments, a last line without a break",
       "# top\r\n[Other]\nWHEEL_CIRC=7\n[ant]\n; SRM_OFFSET=1\nSRM_OFFSET = 3\nEXTRA=1\n\n[more]\nx=y",
       "# top\r\n[Other]\nWHEEL_CIRC=7\n[ant]\n; SRM_OFFSET=1\nSRM_OFFSET=512\nEXTRA=1\n" +
           AntLines("\r\n", {"SRM_OFFSET"}) + "\n[more]\nx=y\r\n[USR]\r\nTOTAL_WEIGHT=81\r\nCDA=0.4\r\n"},
      {"a section already doubled",
       "[ANT]\nWHEEL_CIRC=2096\n[USR]\nCDA=1\n[ANT]\nWHEEL_CIRC=2096\nPOWER_SCAN=0\n",
       "[ANT]\nWHEEL_CIRC=2100\n" + AntLines("\n", {"WHEEL_CIRC"}) +
           "[USR]\nCDA=0.4\nTOTAL_WEIGHT=81\n[ANT]\nWHEEL_CIRC=2096\nPOWER_SCAN=0\n"},
  };
  for (const TCase& lCase : lCases) {
    const std::string lOnce = qtnUpdateBridgeIni(lCase.fOld, lFirst, nullptr);
    EXPECT_EQ(qtnUpdateBridgeIni(lOnce, lSecond, nullptr), lCase.fExpected) << lCase.fWhat;
  }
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

class BridgeIniFile : public test::TempFolderTest {
 protected:
  // The value the program's INI reader gives for aSection / aKey in aText.
  std::string ReadBack(const std::string& aText, const std::string& aSection, const std::string& aKey) {
    const fs::path lFile = fDir / "read_back.ini";
    test::WriteText(lFile, aText);
    return yrn::yrnReadIniString(lFile, aSection, aKey, "<none>");
  }
};

// The (section, key, value) lines of a file the writer made from nothing.
std::vector<std::array<std::string, 3>> WrittenKeys(const std::string& aFresh) {
  std::vector<std::array<std::string, 3>> lKeys;
  std::string lSection;
  std::size_t lStart = 0;
  while (lStart < aFresh.size()) {
    const std::size_t lEnd = aFresh.find('\n', lStart);
    const std::string lLine = aFresh.substr(lStart, lEnd - lStart);
    lStart = lEnd + 1;
    if (lLine.front() == '[') {
      lSection = lLine.substr(1, lLine.size() - 2);
    } else {
      const std::size_t lEq = lLine.find('=');
      lKeys.push_back({lSection, lLine.substr(0, lEq), lLine.substr(lEq + 1)});
    }
  }
  return lKeys;
}

// The writer and the reader agree on every line of files as riders, other
// programs and damage leave them, lines starting with '[' above all: each key
// written reads back as written (the writer's side), and the keys the writer
// does not own read as they did before the write (the reader's side).
TEST_F(BridgeIniFile, WriterAndReaderAgreeOnEveryLine) {
  const TqtnDataUser lUser = FixtureUser();
  const TqtnDataDeviceSettings lDorv = FixtureDorv();
  const auto lOwned = WrittenKeys(qtnUpdateBridgeIni("", lUser, &lDorv));
  ASSERT_EQ(lOwned.size(), 18u);
  struct TCase {
    const char* fWhat;
    std::string fOld;
    std::vector<std::array<std::string, 3>> fOthers;  // keys not the writer's, as read before and after
  };
  const std::string lLongHeader = "[" + std::string(5000, ' ') + "ANT]";
  const TCase lCases[] = {
      {"a header with text after its ']' before the real one", "[ANT]x\nWHEEL_CIRC=1\n[ANT]\nWHEEL_CIRC=2\n", {}},
      {"'[' without ']' inside a section", "[ANT]\n[junk\nWHEEL_CIRC=1\n", {}},
      {"'[' without ']' holding '='", "[USR]\n[weight=3\nCDA=9\n", {{"USR", "[weight", "3"}}},
      {"a header followed by a comment", "[ANT] ; sensors\nWHEEL_CIRC=1\nmine=4\n", {{"ANT", "mine", "4"}}},
      {"a header named up to its last ']'", "[DORV]]\nCAL_TEMP=1\nmine=5\n", {{"DORV]", "mine", "5"}}},
      {"the UTF-8 mark before the first header", "\xEF\xBB\xBF[ANT]\r\nWHEEL_CIRC=1\r\n", {}},
      {"a header too long to be read", lLongHeader + "\nWHEEL_CIRC=1\n[USR]\nmine=6\n", {{"USR", "mine", "6"}}},
      {"a key line too long to be read", "[ANT]\nWHEEL_CIRC=" + std::string(5000, '1') + "\n", {}},
      {"keys before any header", "WHEEL_CIRC=1\n[x\n[ANT\nCDA=2\n[Other]\nCDA=3\n", {{"Other", "CDA", "3"}}},
  };
  for (const TCase& lCase : lCases) {
    for (const auto& [lSection, lKey, lValue] : lCase.fOthers) {
      ASSERT_EQ(ReadBack(lCase.fOld, lSection, lKey), lValue) << lCase.fWhat << ": " << lKey << " before";
    }
    const std::string lNew = qtnUpdateBridgeIni(lCase.fOld, lUser, &lDorv);
    for (const auto& [lSection, lKey, lValue] : lOwned) {
      EXPECT_EQ(ReadBack(lNew, lSection, lKey), lValue) << lCase.fWhat << ": " << lSection << "/" << lKey;
    }
    for (const auto& [lSection, lKey, lValue] : lCase.fOthers) {
      EXPECT_EQ(ReadBack(lNew, lSection, lKey), lValue) << lCase.fWhat << ": " << lKey << " after";
    }
    EXPECT_EQ(qtnUpdateBridgeIni(lNew, lUser, &lDorv), lNew) << lCase.fWhat << ": written again";
  }
}

// Nothing is written that the reader would not read whole.
TEST_F(BridgeIniFile, AFileBeyondWhatTheReaderReadsIsNotWritten) {
  const fs::path lFile = fDir / "zelvo_bridge.ini";
  const std::string lOld = "[Other]\n" + std::string(yrn::yrnIniMaxBytes, '\n');
  test::WriteText(lFile, lOld);
  EXPECT_THROW(qtnWriteBridgeIni(lFile, FixtureUser(), nullptr), yrn::EyrnIo);
  EXPECT_EQ(test::ReadText(lFile), lOld);
}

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

#include "app/update/bridge_ini.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/text/ascii_text.h"

namespace qtn {

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

std::string IntText(std::int64_t aValue) { return std::to_string(aValue); }

std::string FloatText(float aValue) {
  char lBuffer[64];
  const auto lResult = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, aValue);
  return std::string(lBuffer, lResult.ptr);
}

std::string BoolText(bool aValue) { return aValue ? "1" : "0"; }

std::vector<std::string> SplitLines(std::string_view aText) {
  std::vector<std::string> lLines;
  std::size_t lStart = 0;
  while (lStart < aText.size()) {
    std::size_t lEnd = aText.find('\n', lStart);
    if (lEnd == std::string_view::npos) lEnd = aText.size();
    std::string lLine(aText.substr(lStart, lEnd - lStart));
    if (!lLine.empty() && lLine.back() == '\r') lLine.pop_back();
    lLines.push_back(std::move(lLine));
    lStart = lEnd + 1;
  }
  return lLines;
}

// The section name of a "[name]" line, or none.
bool SectionName(std::string_view aLine, std::string& aName) {
  const std::string_view lText = yrn::yrnTrimBlanks(aLine);
  if (lText.size() < 2 || lText.front() != '[' || lText.back() != ']') return false;
  aName = std::string(yrn::yrnTrimBlanks(lText.substr(1, lText.size() - 2)));
  return true;
}

// The key of a "key=value" line, or empty.
std::string KeyOf(std::string_view aLine) {
  const std::string_view lText = yrn::yrnTrimBlanks(aLine);
  if (lText.empty() || lText.front() == ';' || lText.front() == '#') return {};
  const std::size_t lEq = lText.find('=');
  if (lEq == std::string_view::npos) return {};
  return std::string(yrn::yrnTrimBlanks(lText.substr(0, lEq)));
}

void WriteSection(std::vector<std::string>& aLines, const std::string& aSection, const TKeys& aKeys) {
  // The lines of the first section of that name: [lBegin, lEnd).
  std::size_t lBegin = aLines.size();
  std::size_t lEnd = aLines.size();
  for (std::size_t i = 0; i < aLines.size(); ++i) {
    std::string lName;
    if (!SectionName(aLines[i], lName)) continue;
    if (lBegin == aLines.size()) {
      if (yrn::yrnSameTextAscii(lName, aSection)) lBegin = i + 1;
    } else {
      lEnd = i;
      break;
    }
  }
  if (lBegin == aLines.size()) {
    aLines.push_back("[" + aSection + "]");
    lBegin = lEnd = aLines.size();
  }
  for (const auto& [lKey, lValue] : aKeys) {
    bool lFound = false;
    for (std::size_t i = lBegin; i < lEnd; ++i) {
      if (yrn::yrnSameTextAscii(KeyOf(aLines[i]), lKey)) {
        aLines[i] = lKey + "=" + lValue;
        lFound = true;
        break;
      }
    }
    if (lFound) continue;
    // After the section's last non-blank line.
    std::size_t lAt = lEnd;
    while (lAt > lBegin && yrn::yrnTrimBlanks(aLines[lAt - 1]).empty()) --lAt;
    aLines.insert(aLines.begin() + static_cast<std::ptrdiff_t>(lAt), lKey + "=" + lValue);
    ++lEnd;
  }
}

}  // namespace

std::string qtnUpdateBridgeIni(std::string_view aOld, const TqtnDataUser& aUser, const TqtnDataDeviceSettings* aDorv) {
  std::vector<std::string> lLines = SplitLines(aOld);
  WriteSection(lLines, "ANT",
               {{"WHEEL_CIRC", IntText(aUser.AntWheel)},
                {"POWER_SCAN", BoolText(aUser.PowerUse)},
                {"POWER_DEV_NO", IntText(aUser.PowerDevice)},
                {"POWER_TR_TYPE", IntText(aUser.PowerTransType)},
                {"SC_SCAN", BoolText(aUser.SpeedCadUse)},
                {"SC_DEV_NO", IntText(aUser.SpeedCadDevice)},
                {"SC_TR_TYPE", IntText(aUser.SpeedCadTransType)},
                {"CAD_SCAN", BoolText(aUser.CadUse)},
                {"CAD_DEV_NO", IntText(aUser.CadDevice)},
                {"CAD_TR_TYPE", IntText(aUser.CadTransType)},
                {"SRM_OFFSET", IntText(aUser.SrmOffset)}});
  // Whole kilograms, truncated.
  const double lWeight = std::trunc(static_cast<double>(aUser.Weight) + static_cast<double>(aUser.Bike1Mass));
  WriteSection(lLines, "USR",
               {{"TOTAL_WEIGHT", IntText(static_cast<std::int64_t>(lWeight))}, {"CDA", FloatText(aUser.Bike1CdA)}});
  if (aDorv != nullptr) {
    WriteSection(lLines, "DORV",
                 {{"CAL_TOR_KPH_LO", FloatText(static_cast<float>(aDorv->TorqueLowSpeed))},
                  {"CAL_TOR_KPH_HI", FloatText(static_cast<float>(aDorv->TorqueHighSpeed))},
                  {"CAL_TEMP", FloatText(aDorv->CalibrationTemperature)},
                  {"CAL_SLOPE", FloatText(aDorv->TorqueSlope)},
                  {"CAL_CAD_FORCE_STOP", BoolText(aDorv->CadenceForceStop)}});
  }
  std::string lText;
  for (const std::string& lLine : lLines) lText += lLine + "\n";
  return lText;
}

void qtnWriteBridgeIni(const std::filesystem::path& aFile, const TqtnDataUser& aUser,
                       const TqtnDataDeviceSettings* aDorv) {
  std::string lOld;
  std::error_code lError;
  if (std::filesystem::exists(aFile, lError)) {
    const std::vector<std::uint8_t> lBytes = yrn::yrnReadWholeFile(aFile);
    lOld.assign(lBytes.begin(), lBytes.end());
  }
  const std::string lNew = qtnUpdateBridgeIni(lOld, aUser, aDorv);
  yrn::yrnSafeReplaceFile(aFile, std::span(reinterpret_cast<const std::uint8_t*>(lNew.data()), lNew.size()));
}

}  // namespace qtn

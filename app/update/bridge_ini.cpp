#include "app/update/bridge_ini.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/platform/ini_line.h"
#include "support/platform/version_rec.h"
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

// One line of the file: its text and its own line ending (a run of carriage
// returns and the line feed; empty on a last line without one).
struct TLine {
  std::string fText;
  std::string fEnding;
};

struct TIniText {
  std::vector<TLine> fLines;
  std::string fNewLine;  // the file's first line ending; "\n" when it has none
};

TIniText SplitLines(std::string_view aText) {
  TIniText lIni;
  std::size_t lStart = 0;
  while (lStart < aText.size()) {
    const std::size_t lFeed = aText.find('\n', lStart);
    TLine lLine;
    if (lFeed == std::string_view::npos) {
      lLine.fText = std::string(aText.substr(lStart));
      lStart = aText.size();
    } else {
      std::size_t lEnd = lFeed;
      while (lEnd > lStart && aText[lEnd - 1] == '\r') --lEnd;
      lLine.fText = std::string(aText.substr(lStart, lEnd - lStart));
      lLine.fEnding = std::string(aText.substr(lEnd, lFeed + 1 - lEnd));
      if (lIni.fNewLine.empty()) lIni.fNewLine = lLine.fEnding;
      lStart = lFeed + 1;
    }
    lIni.fLines.push_back(std::move(lLine));
  }
  if (lIni.fNewLine.empty()) lIni.fNewLine = "\n";
  return lIni;
}

// Line aIndex as an INI reader sees it (support/platform/ini_line.h): its
// text with the carriage returns before its line feed. Only the kind and
// the name are kept.
struct TParsedLine {
  yrn::TyrnIniLineKind fKind = yrn::TyrnIniLineKind::Nothing;
  std::string fName;
};

TParsedLine Parse(const TIniText& aIni, std::size_t aIndex) {
  const TLine& lLine = aIni.fLines[aIndex];
  std::string lRaw = lLine.fText + lLine.fEnding;
  if (lRaw.ends_with('\n')) lRaw.pop_back();
  const yrn::TyrnIniLine lParsed = yrn::yrnParseIniLine(lRaw, aIndex == 0);
  return {lParsed.Kind, std::string(lParsed.Name)};
}

// The section name of line aIndex, or none.
bool SectionName(const TIniText& aIni, std::size_t aIndex, std::string& aName) {
  TParsedLine lLine = Parse(aIni, aIndex);
  if (lLine.fKind != yrn::TyrnIniLineKind::Section) return false;
  aName = std::move(lLine.fName);
  return true;
}

// The key of line aIndex when it is a key line, or empty.
std::string KeyOf(const TIniText& aIni, std::size_t aIndex) {
  TParsedLine lLine = Parse(aIni, aIndex);
  return lLine.fKind == yrn::TyrnIniLineKind::Key ? std::move(lLine.fName) : std::string();
}

// Inserts a new "key=value" line at aAt; the line before it gets a line
// ending when it had none (the file's last line).
void InsertLine(TIniText& aIni, std::size_t aAt, std::string aText) {
  if (aAt > 0 && aIni.fLines[aAt - 1].fEnding.empty()) aIni.fLines[aAt - 1].fEnding = aIni.fNewLine;
  aIni.fLines.insert(aIni.fLines.begin() + static_cast<std::ptrdiff_t>(aAt), TLine{std::move(aText), aIni.fNewLine});
}

void WriteSection(TIniText& aIni, const std::string& aSection, const TKeys& aKeys) {
  std::vector<TLine>& lLines = aIni.fLines;
  // The lines of the first section of that name: [lBegin, lEnd).
  std::size_t lBegin = lLines.size();
  std::size_t lEnd = lLines.size();
  bool lFound = false;
  for (std::size_t i = 0; i < lLines.size(); ++i) {
    std::string lName;
    if (!SectionName(aIni, i, lName)) continue;
    if (!lFound) {
      if (yrn::yrnSameTextAscii(lName, aSection)) {
        lFound = true;
        lBegin = i + 1;
      }
    } else {
      lEnd = i;
      break;
    }
  }
  if (!lFound) {
    InsertLine(aIni, lLines.size(), "[" + aSection + "]");
    lBegin = lEnd = lLines.size();
  }
  for (const auto& [lKey, lValue] : aKeys) {
    bool lReplaced = false;
    for (std::size_t i = lBegin; i < lEnd; ++i) {
      if (yrn::yrnSameTextAscii(KeyOf(aIni, i), lKey)) {
        lLines[i].fText = lKey + "=" + lValue;  // its own line ending stays
        lReplaced = true;
        break;
      }
    }
    if (lReplaced) continue;
    // After the section's last non-blank line.
    std::size_t lAt = lEnd;
    while (lAt > lBegin && yrn::yrnTrimBlanks(lLines[lAt - 1].fText).empty()) --lAt;
    InsertLine(aIni, lAt, lKey + "=" + lValue);
    ++lEnd;
  }
}

}  // namespace

std::string qtnUpdateBridgeIni(std::string_view aOld, const TqtnDataUser& aUser, const TqtnDataDeviceSettings* aDorv) {
  TIniText lIni = SplitLines(aOld);
  WriteSection(lIni, "ANT",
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
  WriteSection(lIni, "USR",
               {{"TOTAL_WEIGHT", IntText(static_cast<std::int64_t>(lWeight))}, {"CDA", FloatText(aUser.Bike1CdA)}});
  if (aDorv != nullptr) {
    WriteSection(lIni, "DORV",
                 {{"CAL_TOR_KPH_LO", FloatText(static_cast<float>(aDorv->TorqueLowSpeed))},
                  {"CAL_TOR_KPH_HI", FloatText(static_cast<float>(aDorv->TorqueHighSpeed))},
                  {"CAL_TEMP", FloatText(aDorv->CalibrationTemperature)},
                  {"CAL_SLOPE", FloatText(aDorv->TorqueSlope)},
                  {"CAL_CAD_FORCE_STOP", BoolText(aDorv->CadenceForceStop)}});
  }
  std::string lText;
  for (const TLine& lLine : lIni.fLines) lText += lLine.fText + lLine.fEnding;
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
  // INI readers stop at yrnIniMaxBytes: what lies beyond would not be read.
  if (lNew.size() > yrn::yrnIniMaxBytes) {
    throw yrn::EyrnIo(aFile.string() + ": larger than " + std::to_string(yrn::yrnIniMaxBytes) +
                      " bytes; not written");
  }
  yrn::yrnSafeReplaceFile(aFile, std::span(reinterpret_cast<const std::uint8_t*>(lNew.data()), lNew.size()));
}

}  // namespace qtn

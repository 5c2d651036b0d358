#include "support/platform/version_rec.h"

#include <fstream>

#include "support/text/ascii_text.h"
#include "zelvo/version.h"

namespace yrn {
namespace {

// A whole decimal number (one that fits a 32-bit integer) taken to its low
// 16 bits; 0 for anything else.
std::uint16_t PartValue(std::string_view aPart) {
  if (aPart.empty() || aPart.size() > 10) return 0;
  std::uint64_t lValue = 0;
  for (char c : aPart) {
    if (c < '0' || c > '9') return 0;
    lValue = lValue * 10u + static_cast<std::uint64_t>(c - '0');
  }
  if (lValue > 0x7FFFFFFFull) return 0;
  return static_cast<std::uint16_t>(lValue & 0xFFFFu);
}

}  // namespace

int TyrnVersionRec::Compare(const TyrnVersionRec& aOther) const {
  const auto lOrder = *this <=> aOther;
  if (lOrder > 0) return 1;
  if (lOrder < 0) return 0;
  return 2;
}

std::string TyrnVersionRec::ToString() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
         std::to_string(Build);
}

TyrnVersionRec TyrnVersionRec::Parse(std::string_view aText) {
  std::uint16_t lParts[4] = {0, 0, 0, 0};
  std::size_t lPos = 0;
  for (int i = 0; i < 4 && lPos <= aText.size(); ++i) {
    const std::size_t lDot = aText.find('.', lPos);
    const std::size_t lEnd = lDot == std::string_view::npos ? aText.size() : lDot;
    lParts[i] = PartValue(aText.substr(lPos, lEnd - lPos));
    if (lDot == std::string_view::npos) break;
    lPos = lDot + 1;
  }
  return TyrnVersionRec{lParts[0], lParts[1], lParts[2], lParts[3]};
}

TyrnVersionRec yrnGetProgramVersion() {
  return TyrnVersionRec{ZELVO_VERSION_MAJOR, ZELVO_VERSION_MINOR, ZELVO_VERSION_RELEASE,
                        ZELVO_VERSION_BUILD};
}

std::string yrnReadIniString(const std::filesystem::path& aFile, std::string_view aSection,
                             std::string_view aKey, std::string_view aDefault) {
  std::ifstream lIn(aFile, std::ios::binary);
  if (!lIn) return std::string(aDefault);
  std::string lLine;
  bool lInSection = false;
  bool lFirstLine = true;
  while (std::getline(lIn, lLine)) {
    std::string_view lView(lLine);
    if (lFirstLine && lView.starts_with("\xEF\xBB\xBF")) lView.remove_prefix(3);  // UTF-8 mark
    lFirstLine = false;
    lView = yrnTrimBlanks(lView);
    if (lView.empty() || lView.front() == ';' || lView.front() == '#') continue;
    if (lView.front() == '[') {
      const auto lClose = lView.find(']');
      lInSection = lClose != std::string_view::npos && yrnSameTextAscii(yrnTrimBlanks(lView.substr(1, lClose - 1)), aSection);
      continue;
    }
    if (!lInSection) continue;
    const auto lEquals = lView.find('=');
    if (lEquals == std::string_view::npos) continue;
    if (yrnSameTextAscii(yrnTrimBlanks(lView.substr(0, lEquals)), aKey)) return std::string(yrnTrimBlanks(lView.substr(lEquals + 1)));
  }
  return std::string(aDefault);
}

TyrnVersionRec yrnReadVersionFromIni(const std::filesystem::path& aFile, std::string_view aSection,
                                     std::string_view aKey) {
  return TyrnVersionRec::Parse(yrnReadIniString(aFile, aSection, aKey, "0.0.0.0"));
}

}  // namespace yrn

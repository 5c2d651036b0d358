#include "support/platform/version_rec.h"

#include <algorithm>
#include <fstream>
#include <optional>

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
  bool lInSection = false;
  bool lFirstLine = true;
  std::optional<std::string> lFound;
  // One line: a section header, a comment or "key = value".
  const auto lTakeLine = [&](std::string_view aLine) {
    if (lFirstLine && aLine.starts_with("\xEF\xBB\xBF")) aLine.remove_prefix(3);  // UTF-8 mark
    lFirstLine = false;
    aLine = yrnTrimBlanks(aLine);
    if (aLine.empty() || aLine.front() == ';' || aLine.front() == '#') return;
    if (aLine.front() == '[') {
      const auto lClose = aLine.find(']');
      lInSection = lClose != std::string_view::npos &&
                   yrnSameTextAscii(yrnTrimBlanks(aLine.substr(1, lClose - 1)), aSection);
      return;
    }
    if (!lInSection) return;
    const auto lEquals = aLine.find('=');
    if (lEquals == std::string_view::npos) return;
    if (yrnSameTextAscii(yrnTrimBlanks(aLine.substr(0, lEquals)), aKey)) {
      lFound = std::string(yrnTrimBlanks(aLine.substr(lEquals + 1)));
    }
  };
  // Lines longer than yrnIniMaxLine are skipped whole; nothing after the
  // first yrnIniMaxBytes is read.
  std::string lLine;
  bool lSkipping = false;
  std::size_t lTotal = 0;
  char lBuffer[16384];
  while (!lFound && lTotal < yrnIniMaxBytes && lIn) {
    lIn.read(lBuffer, static_cast<std::streamsize>(std::min(sizeof lBuffer, yrnIniMaxBytes - lTotal)));
    const std::size_t lCount = static_cast<std::size_t>(lIn.gcount());
    if (lCount == 0) break;
    lTotal += lCount;
    for (std::size_t i = 0; i < lCount && !lFound; ++i) {
      const char c = lBuffer[i];
      if (c == '\n') {
        if (!lSkipping) lTakeLine(lLine);
        lLine.clear();
        lSkipping = false;
      } else if (!lSkipping) {
        if (lLine.size() == yrnIniMaxLine) {
          lLine.clear();
          lSkipping = true;
          lFirstLine = false;
        } else {
          lLine.push_back(c);
        }
      }
    }
  }
  // The last line counts only when the file ended there.
  if (!lFound && !lSkipping && lTotal < yrnIniMaxBytes) lTakeLine(lLine);
  return lFound ? *lFound : std::string(aDefault);
}

TyrnVersionRec yrnReadVersionFromIni(const std::filesystem::path& aFile, std::string_view aSection,
                                     std::string_view aKey) {
  return TyrnVersionRec::Parse(yrnReadIniString(aFile, aSection, aKey, "0.0.0.0"));
}

}  // namespace yrn

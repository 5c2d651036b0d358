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
  // Ten digits cannot overflow the 64-bit accumulator; longer parts give 0, so '99999999999' reads
  // as 0.
  if (aPart.empty() || aPart.size() > 10) return 0;
  std::uint64_t lValue = 0;
  for (char c : aPart) {
    if (c < '0' || c > '9') return 0;
    lValue = lValue * 10u + static_cast<std::uint64_t>(c - '0');
  }
  if (lValue > 0x7FFFFFFFull) return 0;
  // Only the low 16 bits are kept: 70000 gives 70000 - 65536 = 4464.
  return static_cast<std::uint16_t>(lValue & 0xFFFFu);
}

}  // namespace

int TyrnVersionRec::Compare(const TyrnVersionRec& aOther) const {
  // The defaulted <=> compares Major, Minor, Release and Build in declaration order.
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
  // lPos can equal the size after a trailing dot, which leaves one empty part read as 0. For
  // example, '1..3' gives parts 1, 0 and 3 and a zero fourth part.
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
  // Passed to the line parser so that it can treat the first line differently, as the UTF-8 mark
  // tests show; cleared after the first line.
  bool lFirstLine = true;
  std::optional<std::string> lFound;
  const auto lTakeLine = [&](std::string_view aLine) {
    const TyrnIniLine lLine = yrnParseIniLine(aLine, lFirstLine);
    lFirstLine = false;
    if (lLine.Kind == TyrnIniLineKind::Section) {
      lInSection = yrnSameTextAscii(lLine.Name, aSection);
    } else if (lLine.Kind == TyrnIniLineKind::Key && lInSection && yrnSameTextAscii(lLine.Name, aKey)) {
      // Once a key matches, lFound ends both loops, so the first match in file order wins.
      lFound = std::string(lLine.Value);
    }
  };
  // A line is kept up to one byte beyond yrnIniMaxLine, enough for the
  // line parser to skip it whole; nothing after the first yrnIniMaxBytes is
  // read.
  std::string lLine;
  std::size_t lTotal = 0;
  char lBuffer[16384];
  while (!lFound && lTotal < yrnIniMaxBytes && lIn) {
    // Each read is capped by what remains of the byte budget, so lTotal never passes
    // yrnIniMaxBytes.
    lIn.read(lBuffer, static_cast<std::streamsize>(std::min(sizeof lBuffer, yrnIniMaxBytes - lTotal)));
    const std::size_t lCount = static_cast<std::size_t>(lIn.gcount());
    if (lCount == 0) break;
    lTotal += lCount;
    for (std::size_t i = 0; i < lCount && !lFound; ++i) {
      const char c = lBuffer[i];
      if (c == '\n') {
        lTakeLine(lLine);
        lLine.clear();
      } else if (lLine.size() <= yrnIniMaxLine) {
        // Pushing only while the size is at most yrnIniMaxLine stops the line at yrnIniMaxLine + 1
        // bytes. That is enough for the parser to see an over-long line without storing the rest
        // of it.
        lLine.push_back(c);
      }
    }
  }
  // The last line counts only when the file ended there: before the limit,
  // or exactly at it.
  if (!lFound && (lTotal < yrnIniMaxBytes || lIn.peek() == std::char_traits<char>::eof())) lTakeLine(lLine);
  return lFound ? *lFound : std::string(aDefault);
}

TyrnVersionRec yrnReadVersionFromIni(const std::filesystem::path& aFile, std::string_view aSection,
                                     std::string_view aKey) {
  // An empty or missing value parses to all zeros, which IsEmpty reports.
  return TyrnVersionRec::Parse(yrnReadIniString(aFile, aSection, aKey, "0.0.0.0"));
}

}  // namespace yrn

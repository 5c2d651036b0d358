#include "support/text/message_excerpt.h"

#include <cstdint>

namespace yrn {
namespace {

// The length of the UTF-8 character at aText's start and its code point;
// 0 when the bytes there are not one (a stray, overlong or surrogate
// sequence, or one cut off).
std::size_t Utf8Char(std::string_view aText, std::uint32_t& aCode) {
  const auto lByte = [&](std::size_t i) { return static_cast<std::uint8_t>(aText[i]); };
  const std::uint8_t lLead = lByte(0);
  if (lLead < 0x80) {
    aCode = lLead;
    return 1;
  }
  // The lead byte gives the length; the shortest form is the only one.
  std::size_t lLength = 0;
  if (lLead >= 0xC2 && lLead <= 0xDF) lLength = 2;
  if (lLead >= 0xE0 && lLead <= 0xEF) lLength = 3;
  if (lLead >= 0xF0 && lLead <= 0xF4) lLength = 4;
  if (lLength == 0) return 0;
  constexpr std::uint32_t cLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::uint32_t lMin = cLeast[lLength];
  aCode = lLead & (0x7F >> lLength);
  if (aText.size() < lLength) return 0;
  for (std::size_t i = 1; i < lLength; ++i) {
    if ((lByte(i) & 0xC0) != 0x80) return 0;
    aCode = aCode << 6 | (lByte(i) & 0x3F);
  }
  if (aCode < lMin || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF)) return 0;
  return lLength;
}

std::string Escape(const char* aPrefix, std::uint32_t aValue, int aDigits) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string lText(aPrefix);
  for (int i = aDigits - 1; i >= 0; --i) lText += cHex[(aValue >> (4 * i)) & 0xF];
  return lText;
}

// Characters that turn the words around them or show nothing (see the
// header).
bool TurnsOrVanishes(std::uint32_t aCode) {
  return aCode == 0x00AD || aCode == 0x061C || aCode == 0x180E || (aCode >= 0x200B && aCode <= 0x200F) ||
         (aCode >= 0x2028 && aCode <= 0x202E) || (aCode >= 0x2060 && aCode <= 0x2064) ||
         (aCode >= 0x2066 && aCode <= 0x206F) || aCode == 0xFEFF || (aCode >= 0xFFF9 && aCode <= 0xFFFB);
}

}  // namespace

std::string yrnMessageExcerpt(std::string_view aText, std::size_t aMaxChars) {
  std::string lResult;
  std::size_t lChars = 0;
  for (std::size_t i = 0; i < aText.size();) {
    std::uint32_t lCode = 0;
    const std::size_t lLength = Utf8Char(aText.substr(i), lCode);
    std::string lShown;
    if (lLength == 0) {
      lShown = Escape("\\x", static_cast<std::uint8_t>(aText[i]), 2);
    } else if (lCode < 0x20 || lCode == 0x7F) {
      lShown = Escape("\\x", lCode, 2);
    } else if ((lCode >= 0x80 && lCode <= 0x9F) || TurnsOrVanishes(lCode)) {
      lShown = Escape("\\u", lCode, 4);
    } else if (lCode == '\\') {
      lShown = "\\\\";
    }
    const std::size_t lWidth = lShown.empty() ? 1 : lShown.size();
    if (lChars + lWidth > aMaxChars) return lResult + "...";
    lResult += lShown.empty() ? std::string(aText.substr(i, lLength)) : lShown;
    lChars += lWidth;
    i += lLength == 0 ? 1 : lLength;
  }
  return lResult;
}

}  // namespace yrn

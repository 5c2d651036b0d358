/*
 * Converts between code page 1252 bytes and Unicode through one 32-entry table for bytes 0x80 to
 * 0x9F; every other byte maps to the code point of the same number. The single-character functions
 * feed the whole-text ones, which give one output unit per byte and one byte per code point, using
 * '?' for characters the code page lacks.
 */
#include "support/text/code_page_1252.h"

#include <array>

#include "support/text/unicode_text.h"

namespace yrn {
namespace {

// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Only 0x80 to 0x9F go through the table; any other byte is returned as the code point of the same
// number.
char16_t yrnCp1252ToChar(std::uint8_t aByte) {
  if (aByte >= 0x80 && aByte <= 0x9F) {
    return kHigh[aByte - 0x80];
  }
  return static_cast<char16_t>(aByte);
}

bool yrnTryCharToCp1252(char32_t aChar, std::uint8_t& aByte) {
  // Code points below 0x80 and from 0xA0 to 0xFF are their own byte. A code point from 0x80 to
  // 0x9F gets a byte only if the table holds it.
  if (aChar < 0x80 || (aChar >= 0xA0 && aChar <= 0xFF)) {
    aByte = static_cast<std::uint8_t>(aChar);
    return true;
  }
  // Linear search of the 32 entries; the matching index plus 0x80 is the byte.
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == aChar) {
      aByte = static_cast<std::uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::uint8_t yrnCharToCp1252(char32_t aChar) {
  std::uint8_t b = 0;
  // b is read only when the lookup succeeded.
  return yrnTryCharToCp1252(aChar, b) ? b : static_cast<std::uint8_t>('?');
}

std::u16string yrnCp1252ToUtf16(std::string_view aBytes) {
  std::u16string out;
  out.reserve(aBytes.size());
  for (char c : aBytes) {
    out.push_back(yrnCp1252ToChar(static_cast<std::uint8_t>(c)));
  }
  return out;
}

std::string yrnCp1252ToUtf8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  for (char c : aBytes) {
    yrnAppendUtf8(out, yrnCp1252ToChar(static_cast<std::uint8_t>(c)));
  }
  return out;
}

std::string yrnUtf16ToCp1252(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  // yrnNextUtf16CodePoint reads the code point at i and moves i past it; the loop ends only
  // because each call advances i, and each code point read adds exactly one byte.
  while (i < aText.size()) {
    out.push_back(static_cast<char>(yrnCharToCp1252(yrnNextUtf16CodePoint(aText, i))));
  }
  return out;
}

std::string yrnUtf8ToCp1252(std::string_view aUtf8) {
  std::string out;
  out.reserve(aUtf8.size());
  std::size_t i = 0;
  while (i < aUtf8.size()) {
    out.push_back(static_cast<char>(yrnCharToCp1252(yrnNextUtf8CodePoint(aUtf8, i))));
  }
  return out;
}

}  // namespace yrn

/*
 * Converts between UTF-8, UTF-16 and code points. Two readers decode one code point at a cursor
 * and advance it, and two writers encode one code point onto a string. The whole-text conversions
 * are loops that pair a reader of one form with the writer of the other. Bad input becomes U+FFFD
 * at each step instead of stopping the conversion. Raw UTF-16 bytes are first assembled into units
 * in the given byte order.
 */
#include "support/text/unicode_text.h"

namespace yrn {

void yrnAppendUtf8(std::string& aOut, char32_t aCodePoint) {
  char32_t c = aCodePoint;
  // Surrogate halves and values past U+10FFFF have no valid encoding, so they are written as
  // U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = yrnReplacementChar;
  }
  if (c < 0x80) {
    aOut.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    aOut.push_back(static_cast<char>(0xC0 | (c >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    aOut.push_back(static_cast<char>(0xE0 | (c >> 12)));
    aOut.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    aOut.push_back(static_cast<char>(0xF0 | (c >> 18)));
    aOut.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void yrnAppendUtf16(std::u16string& aOut, char32_t aCodePoint) {
  char32_t c = aCodePoint;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = yrnReplacementChar;
  }
  if (c < 0x10000) {
    aOut.push_back(static_cast<char16_t>(c));
  } else {
    // For U+1F600, subtracting gives 0xF600; the high half is 0xD800 + 0x3D = 0xD83D and the low
    // half is 0xDC00 + 0x200 = 0xDE00.
    c -= 0x10000;
    aOut.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    aOut.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

char32_t yrnNextUtf8CodePoint(std::string_view aText, std::size_t& aPos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(aText[i]); };
  // The lead byte is read without a bounds check, so aPos must be below aText.size(). The lead is
  // consumed even when it proves invalid, so the callers' loops always advance.
  const std::uint8_t lead = byte(aPos);
  ++aPos;
  if (lead < 0x80) {
    return lead;
  }
  int more = 0;
  char32_t c = 0;
  char32_t lowest = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0xF5 to 0xFF start values
  // above U+10FFFF. These, and lone continuation bytes 0x80 to 0xBF, become one U+FFFD each.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    c = lead & 0x1F;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    c = lead & 0x0F;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    c = lead & 0x07;
    lowest = 0x10000;
  } else {
    return yrnReplacementChar;
  }
  for (int k = 0; k < more; ++k) {
    if (aPos >= aText.size() || (byte(aPos) & 0xC0) != 0x80) {
      return yrnReplacementChar;  // the bad byte starts the next sequence
    }
    c = (c << 6) | (byte(aPos) & 0x3F);
    ++aPos;
  }
  // lowest rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. The other tests
  // drop decoded surrogates and F4 sequences above U+10FFFF, such as F4 90 80 80.
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return yrnReplacementChar;
  }
  return c;
}

char32_t yrnNextUtf16CodePoint(std::u16string_view aText, std::size_t& aPos) {
  const char16_t u = aText[aPos++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (aPos < aText.size() && aText[aPos] >= 0xDC00 && aText[aPos] <= 0xDFFF) {
      const char16_t low = aText[aPos++];
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    }
    // A high surrogate without a following low one yields U+FFFD, and the next unit is left to be
    // read on its own.
    return yrnReplacementChar;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    return yrnReplacementChar;
  }
  return u;
}

std::u16string yrnUtf8ToUtf16(std::string_view aText) {
  std::u16string out;
  // No code point needs more UTF-16 units than UTF-8 bytes, and each replacement consumes at least
  // one byte, so this reserve covers the whole result.
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    yrnAppendUtf16(out, yrnNextUtf8CodePoint(aText, i));
  }
  return out;
}

std::string yrnUtf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    yrnAppendUtf8(out, yrnNextUtf16CodePoint(aText, i));
  }
  return out;
}

std::u16string yrnUtf16BytesToText(std::string_view aBytes, bool aBigEndian) {
  std::u16string out;
  out.reserve(aBytes.size() / 2 + 1);
  std::size_t i = 0;
  // Bytes are taken in pairs; little-endian order puts the low byte first.
  for (; i + 1 < aBytes.size(); i += 2) {
    const auto b0 = static_cast<std::uint8_t>(aBytes[i]);
    const auto b1 = static_cast<std::uint8_t>(aBytes[i + 1]);
    out.push_back(static_cast<char16_t>(aBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
  }
  if (i < aBytes.size()) {
    out.push_back(static_cast<char16_t>(yrnReplacementChar));
  }
  return out;
}

}  // namespace yrn

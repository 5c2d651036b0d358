// UTF-8 and UTF-16 conversions of the program's texts.
//
// Texts in memory are UTF-8 (std::string) or, where a character cursor
// needs fixed-size units, UTF-16 (std::u16string). Malformed input never
// fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yrn {

inline constexpr char32_t yrnReplacementChar = 0xFFFD;

// Appends one code point (U+FFFD for surrogates and values above U+10FFFF).
void yrnAppendUtf8(std::string& aOut, char32_t aCodePoint);
void yrnAppendUtf16(std::u16string& aOut, char32_t aCodePoint);

// Reads the code point at aPos and moves aPos past it. aPos must be inside.
char32_t yrnNextUtf8CodePoint(std::string_view aText, std::size_t& aPos);
char32_t yrnNextUtf16CodePoint(std::u16string_view aText, std::size_t& aPos);

std::u16string yrnUtf8ToUtf16(std::string_view aText);
std::string yrnUtf16ToUtf8(std::u16string_view aText);

// Raw bytes in UTF-16 of either byte order; a trailing odd byte becomes U+FFFD.
std::u16string yrnUtf16BytesToText(std::string_view aBytes, bool aBigEndian);

}  // namespace yrn

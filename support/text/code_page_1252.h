// Code page 1252 (Western European), the program's 8-bit text encoding.
//
// Route files, column-text imports, product numbers and other byte texts
// are kept in this code page. The table is ours, so the result is the same
// on every machine whatever its locale. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters
// with the same number, so that every byte survives a round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yrn {

// The character a byte stands for.
char16_t yrnCp1252ToChar(std::uint8_t aByte);

// The byte of a character; false when the code page has no such character.
bool yrnTryCharToCp1252(char32_t aChar, std::uint8_t& aByte);

// The byte of a character, "?" when the code page has no such character.
std::uint8_t yrnCharToCp1252(char32_t aChar);

// Whole texts. Characters the code page lacks become "?".
std::u16string yrnCp1252ToUtf16(std::string_view aBytes);
std::string yrnCp1252ToUtf8(std::string_view aBytes);
std::string yrnUtf16ToCp1252(std::u16string_view aText);
std::string yrnUtf8ToCp1252(std::string_view aUtf8);

}  // namespace yrn

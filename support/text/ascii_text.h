// ASCII-only case and blank handling for names, keys and codes: the same
// result under every process locale (letters outside A-Z and a-z, and
// every byte above 0x7F, are left as they are).
#pragma once

#include <string>
#include <string_view>

namespace yrn {

constexpr char yrnAsciiUpperChar(char aChar) noexcept {
  return (aChar >= 'a' && aChar <= 'z') ? static_cast<char>(aChar - 'a' + 'A') : aChar;
}

constexpr char yrnAsciiLowerChar(char aChar) noexcept {
  return (aChar >= 'A' && aChar <= 'Z') ? static_cast<char>(aChar - 'A' + 'a') : aChar;
}

inline std::string yrnAsciiUpper(std::string_view aText) {
  std::string lResult(aText);
  for (char& c : lResult) c = yrnAsciiUpperChar(c);
  return lResult;
}

inline std::string yrnAsciiLower(std::string_view aText) {
  std::string lResult(aText);
  for (char& c : lResult) c = yrnAsciiLowerChar(c);
  return lResult;
}

// Equal but for the case of ASCII letters.
constexpr bool yrnSameTextAscii(std::string_view aLeft, std::string_view aRight) noexcept {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    if (yrnAsciiUpperChar(aLeft[i]) != yrnAsciiUpperChar(aRight[i])) return false;
  }
  return true;
}

// aText without leading and trailing blanks (space, tab, CR, LF).
constexpr std::string_view yrnTrimBlanks(std::string_view aText) noexcept {
  const auto lFirst = aText.find_first_not_of(" \t\r\n");
  if (lFirst == std::string_view::npos) return {};
  const auto lLast = aText.find_last_not_of(" \t\r\n");
  return aText.substr(lFirst, lLast - lFirst + 1);
}

}  // namespace yrn

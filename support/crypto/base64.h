// Base64 (standard alphabet, "=" padding) through OpenSSL libcrypto, with
// the program's own line breaking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yrn {

class EyrnBase64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes aData; with aLineLength > 0 the text is broken into lines of that
// many characters separated by CR LF (none after the last line).
std::string yrnBase64Encode(std::span<const std::uint8_t> aData, std::size_t aLineLength = 76);

// Decodes aText; CR, LF, blanks and tabs are ignored. Raises
// EyrnBase64Error on any other character outside the alphabet, on a length
// that is not a multiple of 4 or on misplaced padding.
std::vector<std::uint8_t> yrnBase64Decode(std::string_view aText);

}  // namespace yrn

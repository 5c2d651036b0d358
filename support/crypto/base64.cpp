/*
 * Base64 encoding and decoding built on OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock, which count
 * in int and know nothing of lines. Encoding builds one flat text chunk by chunk, then optionally
 * breaks it into CR LF separated lines. Decoding strips blanks and line breaks, checks length and
 * padding itself, and trims the zero bytes OpenSSL emits for padding.
 */
#include "support/crypto/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace yrn {

std::string yrnBase64Encode(std::span<const std::uint8_t> aData, std::size_t aLineLength) {
  // EVP_EncodeBlock counts in int: encode in chunks of whole 3-byte groups.
  constexpr std::size_t chunk = 3 * 1024 * 1024;
  std::string flat;
  flat.reserve((aData.size() + 2) / 3 * 4);
  std::string part;
  for (std::size_t done = 0; done < aData.size(); done += chunk) {
    const std::size_t n = std::min(chunk, aData.size() - done);
    // One byte beyond the text for the NUL that EVP_EncodeBlock writes; each full chunk is a
    // multiple of 3, so only the last chunk can end in "=".
    part.resize((n + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()),
                                        aData.data() + done, static_cast<int>(n));
    flat.append(part.data(), static_cast<std::size_t>(written));
  }
  if (aLineLength == 0 || flat.size() <= aLineLength) return flat;
  std::string text;
  text.reserve(flat.size() + flat.size() / aLineLength * 2);
  // For example, 100 characters with a line length of 76 give 76 characters, CR LF, then the
  // remaining 24.
  for (std::size_t at = 0; at < flat.size(); at += aLineLength) {
    if (at != 0) text += "\r\n";
    text.append(flat, at, aLineLength);
  }
  return text;
}

std::vector<std::uint8_t> yrnBase64Decode(std::string_view aText) {
  std::string clean;
  clean.reserve(aText.size());
  for (const char c : aText)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') clean += c;
  if (clean.size() % 4 != 0) throw EyrnBase64Error("yrnBase64Decode: invalid Base64 length");
  if (clean.empty()) return {};
  if (clean.size() > static_cast<std::size_t>(INT_MAX))
    throw EyrnBase64Error("yrnBase64Decode: text too long");
  std::size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  // "=" only at the very end.
  if (clean.find('=') < clean.size() - pad) throw EyrnBase64Error("yrnBase64Decode: invalid Base64 text");
  std::vector<std::uint8_t> data(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0 || static_cast<std::size_t>(n) != data.size())
    throw EyrnBase64Error("yrnBase64Decode: invalid Base64 text");
  // EVP_DecodeBlock counts padding as decoded zero bytes ("QQ==" yields 3 bytes), so the pad bytes
  // are cut off, leaving 1.
  data.resize(data.size() - pad);
  return data;
}

}  // namespace yrn

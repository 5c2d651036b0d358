/*
 * Encrypts short strings as Base64 text with AES-256-CBC, optionally mixing a pass phrase into the
 * key. Plaintext is a two-byte little-endian length, then the bytes, zero-filled to whole blocks;
 * decryption reverses this and uses the length to drop the fill. The overloads without an IV read
 * it from the key file entry yrnStringCipherIvEntry on every call.
 */
#include "support/crypto/string_cipher.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "support/crypto/base64.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"

namespace yrn {

TyrnAesKey yrnMixPassIntoKey(TyrnAesKey aKey, std::string_view aPass) {
  if (aPass.empty()) return aKey;
  const std::string hex = yrnSha1Hex(aPass);
  // XORs the first 32 of the 40 lower-case hex characters of the pass's SHA-1 into the key, so
  // each byte changes by an ASCII value 0x30 to 0x39 or 0x61 to 0x66; an empty pass leaves the key
  // unchanged.
  for (std::size_t i = 0; i < aKey.size(); ++i) aKey[i] ^= static_cast<std::uint8_t>(hex[i]);
  return aKey;
}

TyrnAesIv yrnStringCipherIv() {
  const std::vector<std::uint8_t> bytes = yrnProgramKey(yrnStringCipherIvEntry.Name, yrnStringCipherIvEntry.Size);
  TyrnAesIv iv{};
  // yrnProgramKey has already checked the byte count against the entry's Size.
  std::copy(bytes.begin(), bytes.end(), iv.begin());
  return iv;
}

std::string yrnEncryptStringAesCbc(std::string_view aText, const TyrnAesKey& aKey, std::string_view aPass,
                                   const TyrnAesIv& aIv) {
  if (aText.size() > 0xFFFF)
    throw std::length_error("yrnEncryptStringAesCbc: text of 65536 bytes or more");
  const TyrnAesKey key = yrnMixPassIntoKey(aKey, aPass);
  // For example, "abc" becomes 03 00 'a' 'b' 'c', zero-filled to one 16-byte block, 24 Base64
  // characters.
  std::vector<std::uint8_t> block(2 + aText.size());
  block[0] = static_cast<std::uint8_t>(aText.size() & 0xFF);
  block[1] = static_cast<std::uint8_t>(aText.size() >> 8);
  std::copy(aText.begin(), aText.end(), block.begin() + 2);
  const std::vector<std::uint8_t> cipher = yrnAesCbcEncryptZeroFill(key, aIv, block);
  return yrnBase64Encode(cipher, 76);
}

std::string yrnDecryptStringAesCbc(std::string_view aCipherText, const TyrnAesKey& aKey,
                                   std::string_view aPass, const TyrnAesIv& aIv) {
  const TyrnAesKey key = yrnMixPassIntoKey(aKey, aPass);
  std::vector<std::uint8_t> data = yrnBase64Decode(aCipherText);
  // Empty text decodes to nothing and returns an empty string; any other input must decipher to at
  // least one whole block, so data[0], data[1] and data.size() - 2 are in range.
  if (data.empty()) return {};
  yrnAesCbcDecryptInPlace(key, aIv, data);
  const std::size_t length = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
  // The length is the only check on the deciphered bytes; with a wrong key it is usually too large
  // and throws here.
  if (length > data.size() - 2) throw std::runtime_error("yrnDecryptStringAesCbc: invalid cipher text");
  return std::string(reinterpret_cast<const char*>(data.data()) + 2, length);
}

std::string yrnEncryptStringAesCbc(std::string_view aText, const TyrnAesKey& aKey, std::string_view aPass) {
  return yrnEncryptStringAesCbc(aText, aKey, aPass, yrnStringCipherIv());
}

std::string yrnDecryptStringAesCbc(std::string_view aCipherText, const TyrnAesKey& aKey,
                                   std::string_view aPass) {
  return yrnDecryptStringAesCbc(aCipherText, aKey, aPass, yrnStringCipherIv());
}

}  // namespace yrn

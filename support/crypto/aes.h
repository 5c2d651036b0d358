// AES-256 in CBC mode (OpenSSL libcrypto), without padding: the caller
// gives whole 16-byte blocks or asks for the zero fill of the last block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace yrn {

using TyrnAesKey = std::array<std::uint8_t, 32>;
using TyrnAesIv = std::array<std::uint8_t, 16>;

constexpr std::size_t yrnAesBlockSize = 16;

// Errors of the AES layer ("Invalid buffer size for decryption", ...).
class EyrnAesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Enciphers aData in place; its size must be a multiple of 16, else
// "Invalid buffer size for encryption". aKey has 32 bytes, aIv 16.
void yrnAesCbcEncryptInPlace(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
                             std::span<std::uint8_t> aData);
// Deciphers aData in place; its size must be a multiple of 16, else
// "Invalid buffer size for decryption".
void yrnAesCbcDecryptInPlace(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv,
                             std::span<std::uint8_t> aData);

// Copying forms of the above.
std::vector<std::uint8_t> yrnAesCbcEncrypt(std::span<const std::uint8_t> aKey,
                                           std::span<const std::uint8_t> aIv,
                                           std::span<const std::uint8_t> aPlain);
std::vector<std::uint8_t> yrnAesCbcDecrypt(std::span<const std::uint8_t> aKey,
                                           std::span<const std::uint8_t> aIv,
                                           std::span<const std::uint8_t> aCipher);

// Fills a last block of fewer than 16 bytes with zero bytes, then enciphers;
// the result has 16 * ceil(size / 16) bytes (no block is added when the
// size is already a multiple of 16).
std::vector<std::uint8_t> yrnAesCbcEncryptZeroFill(std::span<const std::uint8_t> aKey,
                                                   std::span<const std::uint8_t> aIv,
                                                   std::span<const std::uint8_t> aPlain);

// A CBC chain kept open across calls: each Process continues where the last
// one stopped, with the key schedule set up once. For long data fed in
// pieces (route files) and for small blocks where set-up would dominate.
class TyrnAesCbcCipher {
 public:
  // aEncrypt false: deciphers. Same key and IV rules as above.
  TyrnAesCbcCipher(std::span<const std::uint8_t> aKey, std::span<const std::uint8_t> aIv, bool aEncrypt);
  ~TyrnAesCbcCipher();
  TyrnAesCbcCipher(const TyrnAesCbcCipher&) = delete;
  TyrnAesCbcCipher& operator=(const TyrnAesCbcCipher&) = delete;

  // Whole blocks only, else "Invalid buffer size for encryption/decryption".
  void Process(std::span<std::uint8_t> aData);

 private:
  struct TState;
  std::unique_ptr<TState> fState;
};

}  // namespace yrn

// The key and initialisation vector of route files, and the cipher layer
// that route files are read and written through.
//
// Every route file is enciphered with one AES-256-CBC key and one IV. Both
// are settings ("route_file_key" and "route_file_iv" in the key file beside
// the program), never part of the program itself. Tests install their own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "support/crypto/program_keys.h"

namespace qtn {

struct TqtnRouteFileKey {
  std::array<std::uint8_t, 32> Key{};
  std::array<std::uint8_t, 16> Iv{};
};

// The key's and the vector's entries in the key file.
inline constexpr yrn::TyrnNeededKey qtnRouteFileKeyEntry{"route_file_key", std::tuple_size_v<decltype(TqtnRouteFileKey::Key)>};
inline constexpr yrn::TyrnNeededKey qtnRouteFileIvEntry{"route_file_iv", std::tuple_size_v<decltype(TqtnRouteFileKey::Iv)>};

// The key of this process: the one installed with qtnSetRouteFileKey, else
// the one read once from the key file (raises when it is missing there).
// Thread-safe.
TqtnRouteFileKey qtnRouteFileKey();
// Installs the key every later route-file read and write uses.
void qtnSetRouteFileKey(const TqtnRouteFileKey& aKey);

// AES-256-CBC of a whole plain text; a last block shorter than 16 bytes is
// filled up with zero bytes first, and no padding length is recorded.
std::vector<std::uint8_t> qtnRouteFileEncrypt(std::span<const std::uint8_t> aPlain,
                                              const TqtnRouteFileKey& aKey);
// The inverse; raises "Invalid buffer size for decryption" when the length
// is not a multiple of 16.
std::vector<std::uint8_t> qtnRouteFileDecrypt(std::span<const std::uint8_t> aCipher,
                                              const TqtnRouteFileKey& aKey);

}  // namespace qtn

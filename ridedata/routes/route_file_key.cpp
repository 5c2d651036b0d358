/*
 * Keeps one route-file key per process behind a mutex. The key is read lazily from the program key
 * store on first request, unless one was installed earlier, and is then handed to the AES-CBC
 * helpers for enciphering and deciphering.
 */
#include "ridedata/routes/route_file_key.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/crypto/aes.h"
#include "support/crypto/program_keys.h"

namespace qtn {

namespace {

std::mutex gKeyLock;
std::optional<TqtnRouteFileKey> gKey;

}  // namespace

TqtnRouteFileKey qtnRouteFileKey() {
  std::lock_guard lock(gKeyLock);
  // The key store is read at most once per process; later calls return the cached key.
  if (!gKey) {
    TqtnRouteFileKey key;
    const std::vector<std::uint8_t> k = yrn::yrnProgramKey(qtnRouteFileKeyEntry.Name, qtnRouteFileKeyEntry.Size);
    const std::vector<std::uint8_t> iv = yrn::yrnProgramKey(qtnRouteFileIvEntry.Name, qtnRouteFileIvEntry.Size);
    std::copy(k.begin(), k.end(), key.Key.begin());
    std::copy(iv.begin(), iv.end(), key.Iv.begin());
    gKey = key;
  }
  // The key is returned by value, so a caller's copy stays unchanged if another thread installs a
  // new key later.
  return *gKey;
}

void qtnSetRouteFileKey(const TqtnRouteFileKey& aKey) {
  std::lock_guard lock(gKeyLock);
  // Replaces any cached key, including one already read from the key file.
  gKey = aKey;
}

std::vector<std::uint8_t> qtnRouteFileEncrypt(std::span<const std::uint8_t> aPlain,
                                              const TqtnRouteFileKey& aKey) {
  return yrn::yrnAesCbcEncryptZeroFill(aKey.Key, aKey.Iv, aPlain);
}

std::vector<std::uint8_t> qtnRouteFileDecrypt(std::span<const std::uint8_t> aCipher,
                                              const TqtnRouteFileKey& aKey) {
  return yrn::yrnAesCbcDecrypt(aKey.Key, aKey.Iv, aCipher);
}

}  // namespace qtn

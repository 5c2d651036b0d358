/*
 * Reads the ANT+ network key entry from the program's key settings and copies its bytes into a
 * fixed eight-byte array.
 */
#include "devices/ant/ant_network_key.h"

#include <algorithm>

#include "support/crypto/program_keys.h"

namespace yrn {

std::array<std::uint8_t, yrnAntNetworkKeyEntry.Size> yrnAntNetworkKey() {
  const std::vector<std::uint8_t> lBytes = yrnProgramKey(yrnAntNetworkKeyEntry.Name, yrnAntNetworkKeyEntry.Size);
  std::array<std::uint8_t, yrnAntNetworkKeyEntry.Size> lKey{};
  std::copy_n(lBytes.begin(), lKey.size(), lKey.begin());
  return lKey;
}

}  // namespace yrn

#include "devices/ant/ant_network_key.h"

#include <algorithm>

#include "support/crypto/program_keys.h"

namespace yrn {

std::array<std::uint8_t, 8> yrnAntNetworkKey() {
  const std::vector<std::uint8_t> lBytes = yrnProgramKey("ant_network_key", 8);
  std::array<std::uint8_t, 8> lKey{};
  std::copy_n(lBytes.begin(), lKey.size(), lKey.begin());
  return lKey;
}

}  // namespace yrn

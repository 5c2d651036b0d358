// The ANT+ network key, read from the program's key settings ("keys.ini"
// beside the program, entry "ant_network_key"). It is never logged.
#pragma once

#include <array>
#include <cstdint>

namespace yrn {

// Raises std::runtime_error when the setting is missing or not 8 bytes.
std::array<std::uint8_t, 8> yrnAntNetworkKey();

}  // namespace yrn

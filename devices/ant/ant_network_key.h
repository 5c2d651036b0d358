// The ANT+ network key, read from the program's key settings ("keys.ini"
// beside the program, entry "ant_network_key"). It is never logged.
#pragma once

#include <array>
#include <cstdint>

#include "support/crypto/program_keys.h"

namespace yrn {

// The ANT+ network key's entry in the key file.
inline constexpr TyrnNeededKey yrnAntNetworkKeyEntry{"ant_network_key", 8};

// Raises std::runtime_error when the setting is missing or not 8 bytes.
std::array<std::uint8_t, yrnAntNetworkKeyEntry.Size> yrnAntNetworkKey();

}  // namespace yrn

// The nick table file "nckt.eav" in the data folder: an EAV collection of
// schema version 1, one entity per row, attribute "1" the rider id and
// attribute "2" the nickname (left out when empty).
#pragma once

#include <filesystem>

#include "ridedata/race/nick_table.h"

namespace qtn {

inline constexpr const char* qtnNickTableFileName = "nckt.eav";
inline constexpr std::int32_t qtnNickTableVersion = 1;

// True and aTable replaced when the file exists, can be read and holds
// schema version 1; false otherwise, with aTable left as it was and the file
// untouched. Rows whose id is missing, not an integer or outside 32-bit
// range are dropped; nicknames are sanitised (qtnSanitizeNickname).
bool qtnNickTableLoadFromFile(TqtnNickTable& aTable, const std::filesystem::path& aPath);

// Writes aTable as a new collection, replacing the file safely.
void qtnNickTableSaveToFile(const TqtnNickTable& aTable, const std::filesystem::path& aPath);

}  // namespace qtn

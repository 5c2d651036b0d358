// zelvo_bridge.ini: the settings the FE-C bridge program reads, written from
// the current user record and, for a Dorv trainer, its stored calibration.
//
// The file is updated, not rewritten: the keys below replace their old
// values where they stand, in the first section of their name wherever it
// is (a key new to its section goes after the section's last non-blank
// line, a new section at the end), and every other byte stays as it was: a
// rewritten line keeps its own line ending, a new line takes the file's
// first line ending (LF in a file without one), and a later copy of a
// section stays byte for byte. [ANT] and [USR] are written each time;
// [DORV] only with a Dorv calibration (an older [DORV] stays as it was
// otherwise). Integers in decimal, floats in the shortest text that reads
// back the stored value ("0.4", "166"), Booleans "1" or "0", "KEY=value"
// lines; the text does not depend on the locale. Sections, keys and
// comments are told apart as the program's INI reader tells them
// (support/platform/ini_line.h), so every key written reads back as written;
// a file that would grow beyond what that reader reads (yrnIniMaxBytes) is
// not written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ridedata/model/data_types.h"

namespace qtn {

inline constexpr std::string_view qtnBridgeIniName = "zelvo_bridge.ini";

// aOld updated with the settings of aUser and, when not null, aDorv.
std::string qtnUpdateBridgeIni(std::string_view aOld, const TqtnDataUser& aUser, const TqtnDataDeviceSettings* aDorv);

// Reads aFile (missing: empty), updates it and replaces it safely. Raises
// yrn::EyrnIo when it cannot be read or written, or when the updated text
// is larger than yrn::yrnIniMaxBytes (the file then stays as it was).
void qtnWriteBridgeIni(const std::filesystem::path& aFile, const TqtnDataUser& aUser,
                       const TqtnDataDeviceSettings* aDorv);

}  // namespace qtn

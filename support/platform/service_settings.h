// Settings of the outside services (update service host and scheme, the
// built-in race server, the map tile server, time-outs).
//
// They live in "service.ini" shipped beside the program (one "name = value"
// line each, "#" or ";" starts a comment line; blanks around names and
// values are dropped). The file is read once, on first use, from the folder
// of the running executable ("service.ini", then "config/service.ini"); when
// neither exists there, from "$ZELVO_SOURCE_DIR/config/service.ini" (test
// runs of the source tree). A missing file means every setting is empty:
// nothing outside the machine is contacted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace yrn {

// The text of the named setting; aDefault when the file or the name is
// missing (an empty value stays empty). Raises std::runtime_error when the
// file exists but cannot be read or holds a line without "=". Thread-safe.
std::string yrnServiceSetting(std::string_view aName, std::string_view aDefault = {});

// The named setting as a decimal integer within [aMin, aMax]; aDefault when it
// is missing, empty, not a whole decimal number or out of range.
std::int64_t yrnServiceSettingInt(std::string_view aName, std::int64_t aDefault,
                                  std::int64_t aMin, std::int64_t aMax);

// Reads settings from aFile from now on (tests); an empty path returns to the
// file beside the program. Drops the settings read so far.
void yrnSetServiceSettingsFile(const std::filesystem::path& aFile);

}  // namespace yrn

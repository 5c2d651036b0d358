// Settings of the outside services (update service host and scheme, the
// built-in race server, the map tile server, time-outs).
//
// They live in "service.ini" shipped beside the program (one "name = value"
// line each, "#" or ";" starts a comment line; blanks around names and
// values are dropped; lines end in LF, CR LF or a lone CR and a leading
// UTF-8 byte-order mark is passed over, as editors save them). The file is
// read once, on first use, from the folder of the running executable
// ("service.ini", then "config/service.ini"); when neither exists there,
// from "$ZELVO_SOURCE_DIR/config/service.ini" (test runs of the source
// tree). A missing file means every setting is empty: nothing outside the
// machine is contacted.
//
// Thread-safe (one lock around the settings read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/file_problem.h"

namespace yrn {

// The text of the named setting; aDefault when the file or the name is
// missing (an empty value stays empty). Raises EyrnFileProblem when the
// file exists but cannot be read or holds a line without "=" (unless
// yrnLoadServiceSettings met it first); what() is the developer's text
// ("yrnServiceSetting: no "name = value" in ... line 3").
std::string yrnServiceSetting(std::string_view aName, std::string_view aDefault = {});

// The named setting as a decimal integer within [aMin, aMax]; aDefault when it
// is missing, empty, not a whole decimal number or out of range.
std::int64_t yrnServiceSettingInt(std::string_view aName, std::int64_t aDefault,
                                  std::int64_t aMin, std::int64_t aMax);

// Reads the settings now (the file as yrnServiceSetting finds it). A file
// that cannot be used is reported, and every setting is then as without a
// file: empty, so every outside service is off; later reads take that and
// raise nothing. The start-up calls it before any thread reads a setting.
std::optional<TyrnFileProblem> yrnLoadServiceSettings();

// Reads settings from aFile from now on (tests); an empty path returns to the
// file beside the program. Drops the settings read so far.
void yrnSetServiceSettingsFile(const std::filesystem::path& aFile);

}  // namespace yrn

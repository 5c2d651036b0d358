// Unpacking zip archives that come from outside (downloads) so that no entry
// can leave its folder.
//
// Every entry name is checked before anything is written: an absolute name,
// a ".." component, a backslash, a drive letter ("C:"), an empty component
// or a control character refuses the whole archive, and so does an entry
// that is a symbolic link, a device, a pipe or a socket. Folders are made
// one component at a time without following links. Each file is written
// beside its target under a temporary name that no entry can have (it holds
// a backslash) and no file there has (created exclusively, never removed
// when taken), locked while it is written (locked_temp_file.h), synced,
// given mode 0644 (0755 when the entry has an execute bit) and renamed over
// the target. Nothing already in the folder is removed but the temporary
// files of a killed unpack: those that nobody holds locked go before the
// first file is written into their folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/io/io_error.h"

namespace yrn {

// The archive was refused before anything was written: an unsafe entry or
// an archive that cannot be read.
class EyrnUnsafeArchive : public EyrnIo {
 public:
  using EyrnIo::EyrnIo;
};

// True when aName is a safe relative entry name as described above (a
// trailing "/" marks a folder and is allowed).
bool yrnIsSafeZipEntryName(std::string_view aName);

// Unpacks aArchive into the existing folder aFolder; returns the number of
// its files there afterwards (an entry name written twice counts once).
// Raises EyrnUnsafeArchive (nothing written) for a refused or unreadable
// archive and EyrnIo for a failure while writing (files already renamed
// stay; the failed one's temporary file is removed).
std::int32_t yrnExtractZipSafely(const std::filesystem::path& aArchive,
                                 const std::filesystem::path& aFolder);

}  // namespace yrn

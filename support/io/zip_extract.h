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
//
// Bounds (TyrnZipLimits): an archive with more entries than fMaxEntries
// (folders count too), whose files declare more than fMaxBytes unpacked in
// all, or that holds a name its caller does not allow is refused before
// anything is written. While writing, the bytes are counted as well: an
// entry that unpacks to more than it declared stops the unpacking before
// the byte beyond fMaxBytes is written (EyrnUnsafeArchive; files renamed
// before stay, the one in progress is removed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/io/io_error.h"

namespace yrn {

// The archive was refused: an unsafe or unallowed entry, too many entries
// or bytes, or an archive that cannot be read (all before anything was
// written), or an entry that unpacked to more bytes than allowed (stopped
// there).
class EyrnUnsafeArchive : public EyrnIo {
 public:
  using EyrnIo::EyrnIo;
};

// The default bounds of an unpacking.
inline constexpr std::uint64_t yrnZipDefaultMaxBytes = 4294967296;  // 4 GiB
inline constexpr std::uint64_t yrnZipDefaultMaxEntries = 10000;

struct TyrnZipLimits {
  // The files' unpacked bytes in all.
  std::uint64_t fMaxBytes = yrnZipDefaultMaxBytes;
  // Entries, folders included.
  std::uint64_t fMaxEntries = yrnZipDefaultMaxEntries;
  // The entry names (safe ones, as in the archive: "a/b.txt", "a/") the
  // archive may hold; empty: every safe name.
  std::function<bool(std::string_view aName)> fAllowName;
};

// True when aName is a safe relative entry name as described above (a
// trailing "/" marks a folder and is allowed).
bool yrnIsSafeZipEntryName(std::string_view aName);

// Unpacks aArchive into the existing folder aFolder; returns the number of
// its files there afterwards (an entry name written twice counts once).
// Raises EyrnUnsafeArchive for a refused or unreadable archive (nothing
// written; for more bytes than it declared, stopped at the bound) and EyrnIo
// for a failure while writing (files already renamed stay; the failed one's
// temporary file is removed).
std::int32_t yrnExtractZipSafely(const std::filesystem::path& aArchive,
                                 const std::filesystem::path& aFolder, const TyrnZipLimits& aLimits = {});

// The checks yrnExtractZipSafely makes before it writes anything, alone:
// raises EyrnUnsafeArchive when aArchive would be refused, and writes
// nothing.
void yrnCheckZipSafely(const std::filesystem::path& aArchive, const TyrnZipLimits& aLimits = {});

}  // namespace yrn

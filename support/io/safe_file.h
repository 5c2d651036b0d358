// Whole-file writes that never leave a half-written file behind.
//
// The new content goes to a temporary file in the target's folder
// (".<name>.tmp-XXXXXX"), is synced to disk and then renamed over the
// target; the folder is synced last. A failure at any step removes the
// temporary file and leaves the old file as it was. The writer holds an
// exclusive lock (flock) on its temporary file from its creation until it
// is renamed or removed, so that a temporary file nobody holds is one that
// a killed save left behind: every save first removes those of its target.
//
// The new file gets aMode when one is given (also when it replaces a file of
// another mode; the temporary file is created for its owner only and has
// aMode before any byte is written); otherwise the replaced file's mode, or
// 0644 for a new file. Group and others never get write: a file an older
// version left 0666 is written anew as 0644.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace yrn {

class TyrnStream;

// Replaces aPath with aData. Raises EyrnIo with the reason on any failure.
void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData,
                        std::optional<std::uint32_t> aMode = std::nullopt);

// Replaces the file aName (one name, no folder) in the folder open as
// aFolder with aData, as above, without going through a link on the way:
// the temporary file and the rename are relative to aFolder, and a link at
// aName is replaced, never written through. The new file gets aMode.
// Raises EyrnIo with the reason on any failure.
void yrnSafeReplaceFileAt(int aFolder, const std::string& aName, std::span<const std::uint8_t> aData,
                          std::uint32_t aMode);

// Replaces aPath with what aWriter writes into the given stream (a cached
// writer on the temporary file with a buffer of aBufferSize bytes). An
// exception from aWriter abandons the temporary file and passes through.
void yrnSafeReplaceFile(const std::filesystem::path& aPath,
                        const std::function<void(TyrnStream&)>& aWriter,
                        std::int32_t aBufferSize = 16384,
                        std::optional<std::uint32_t> aMode = std::nullopt);

// Keeps aData under the first free name of aBase, aBase.1, aBase.2, ...
// (written and synced as above, then moved in without ever replacing a
// file) and returns that name. When one of those names already holds
// exactly aData, nothing is written and that name is returned. Raises
// EyrnIo with the reason on any failure.
std::filesystem::path yrnKeepCopyFile(const std::filesystem::path& aBase, std::span<const std::uint8_t> aData);

// Creates aPath only when no file of that name exists, never replacing one:
// the new content goes to a temporary file beside aPath (locked while it is
// written, like a safe replace's), is synced and then moved in. Returns
// false, removing the temporary file, when aPath exists (before or after
// the content is written). Failures raise EyrnIo.
bool yrnCreateNewFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData);

// The same for a writer that opens the file by its name (a video encoder):
// aWrite writes the content to the temporary file it is given, opening and
// truncating it, never replacing it (a temporary file that is not the
// locked one may be taken by a sweep). An exception from aWrite abandons
// the temporary file and passes through.
bool yrnCreateNewFile(const std::filesystem::path& aPath,
                      const std::function<void(const std::filesystem::path& aTemporary)>& aWrite);

// Removes the temporary files that interrupted saves of aPath left in its
// folder (".<name>.tmp-" and six letters or digits, regular files only).
// One that a save in progress holds (its lock is taken) stays. Errors are
// ignored: a file that cannot be removed now goes at a later save or load.
// Every save does this first; loaders of saved files call it too.
void yrnRemoveLeftoverTempFiles(const std::filesystem::path& aPath) noexcept;

// The whole content of a file. Raises EyrnIo when it cannot be read.
std::vector<std::uint8_t> yrnReadWholeFile(const std::filesystem::path& aPath);

}  // namespace yrn

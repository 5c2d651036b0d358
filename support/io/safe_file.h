// Whole-file writes that never leave a half-written file behind.
//
// The new content goes to a temporary file in the target's folder, is synced
// to disk and then renamed over the target; the folder is synced last. A
// failure at any step removes the temporary file and leaves the old file as
// it was.
//
// The new file gets aMode when one is given (also when it replaces a file of
// another mode; the temporary file is created for its owner only and has
// aMode before any byte is written); otherwise the replaced file's mode, or
// 0644 for a new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace yrn {

class TyrnStream;

// Replaces aPath with aData. Raises EyrnIo with the reason on any failure.
void yrnSafeReplaceFile(const std::filesystem::path& aPath, std::span<const std::uint8_t> aData,
                        std::optional<std::uint32_t> aMode = std::nullopt);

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
// aWrite writes the new file's content under the temporary name it is
// given (beside aPath; it may open, truncate or replace that file); the
// file is then synced and moved in. Returns false, removing the temporary
// file, when aPath exists (before or after aWrite). An exception from aWrite
// abandons the temporary file and passes through; other failures raise
// EyrnIo.
bool yrnCreateNewFile(const std::filesystem::path& aPath,
                      const std::function<void(const std::filesystem::path& aTemporary)>& aWrite);

// The whole content of a file. Raises EyrnIo when it cannot be read.
std::vector<std::uint8_t> yrnReadWholeFile(const std::filesystem::path& aPath);

}  // namespace yrn

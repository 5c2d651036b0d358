// TqtnTileDiskCache: the map tiles kept on disk below one folder, one
// subfolder per tile server (<folder>/<server>/<z>_<x>_<y>.tile), bounded in
// age and in bytes.
//
// Age: a file is used while it is younger than the days given, counted from
// its modification time (when it was fetched); an older one is deleted when
// it is read.
//
// Bytes: the files together take at most the bound's bytes, each counted in whole
// blocks of cBlockBytes (what a small file takes on disk). A store that goes
// past the bound deletes the least recently used files until the cache is at
// seven eighths of it, so that the folder is listed once for every eighth of
// the bound written rather than at every store. A file is used when it is
// stored or read. The use order is kept in the files' access times, which
// the cache sets itself (never automatic, so the mount's atime rule does not
// matter) to strictly increasing stamps from the system clock, never below
// the latest one it has seen: it holds across starts, and a clock set back
// does not make new uses look old. The folder is listed once at the first
// call (its time grows with the number of files, which the bound keeps at
// most bound / cBlockBytes), and again at each trim.
//
// Only regular files named "*.tile" one level below the folder are counted
// and deleted. Nothing is read, written or deleted through a link: the
// folder, its server folders and the files are opened one name at a time
// without following one, and a link found at any of these names is passed
// over and left as it is (the tile is fetched again and kept in memory).
// New files and folders are for their owner only (0600, 0700), whatever
// the umask.
//
// Threads: every call takes the object's lock; Shared() gives the one object
// of a folder to every map of the process, whose loaders use it from their
// worker threads. Files that others delete are misses. No call raises: a file
// that cannot be written is a miss next time, one that cannot be deleted is
// tried again at the next trim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/folders.h"

namespace qtn {

// The disk cache folder a map is given: aCache's folder; without one, a
// warning in the program's log says that the map keeps its tiles in memory
// only and why (quoted as a message quotes outside text), and the folder is
// empty (no disk cache).
std::filesystem::path qtnTileCacheFolderOrMemory(const TqtnTileCacheFolder& aCache);

class TqtnTileDiskCache {
 public:
  static constexpr std::int64_t cBlockBytes = 4096;
  static constexpr std::int64_t cDefaultBytes = std::int64_t{512} << 20;

  // The cache object of aFolder in this process (made on first use, freed
  // with its last user), with the bound aBound (the latest caller's).
  static std::shared_ptr<TqtnTileDiskCache> Shared(const std::filesystem::path& aFolder, std::int64_t aBound);

  TqtnTileDiskCache(std::filesystem::path aFolder, std::int64_t aBound);
  TqtnTileDiskCache(const TqtnTileDiskCache&) = delete;
  TqtnTileDiskCache& operator=(const TqtnTileDiskCache&) = delete;

  void SetBound(std::int64_t aBound);

  // The content of aFile (a path below the folder) when it is a regular
  // file of at most aMaxBytes, younger than aDays; it is then used. Nothing
  // otherwise, and a file that is too old or too large is deleted.
  std::optional<std::string> Read(const std::filesystem::path& aFile, std::int32_t aDays, std::size_t aMaxBytes);
  // Writes aBytes as aFile (a temporary file beside it, synced and renamed
  // over it; the folders are made), uses it and keeps the bound.
  void Store(const std::filesystem::path& aFile, std::string_view aBytes);
  // Deletes aFile (a file that did not decode).
  void Remove(const std::filesystem::path& aFile);
  // The bytes the files take as counted (blocks); lists the folder the
  // first time.
  std::int64_t Bytes();

  // aSize in whole blocks.
  static std::int64_t Charge(std::uintmax_t aSize);

 private:
  void CountLocked();
  void TrimLocked(std::int64_t aTarget);
  std::int64_t NextStampLocked();
  // aName in the server folder open as aServer.
  void UseLocked(int aServer, const std::string& aName);
  void RemoveLocked(int aServer, const std::string& aName);

  const std::filesystem::path fFolder;
  mutable std::mutex fLock;
  std::int64_t fBound;
  bool fCounted = false;
  std::int64_t fBytes = 0;
  std::int64_t fLastStamp = 0;  // nanoseconds since 1970, the latest access time given or seen
};

}  // namespace qtn

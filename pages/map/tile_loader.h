// TqtnTileLoader: gets map tiles on one worker thread of its own. For each
// wanted tile it first reads the disk cache (TqtnTileDiskCache: the file
// <folder>/<server's SHA-1 folder>/<z>_<x>_<y>.tile, used while younger than
// the days given; a file that is not a tile is deleted; at most the bytes
// given in all, least recently used deleted first), else fetches the tile's
// address with libcurl (a few transfers at a time, HTTP/1.1, http and https
// only, no proxy, no redirects, at most cMaxTileBytes; from service.ini the
// connect time-out "connect_timeout_seconds", the low-speed limit
// "low_speed_limit_bytes" a second over "low_speed_timeout_seconds", and
// "small_file_timeout_seconds" for the whole transfer, so a server that
// trickles or stalls holds a transfer slot that long at most). The bytes of a
// tile are checked before anything is decoded (qtnCheckTile: PNG or JPEG, or
// WebP where Qt reads it, of at most cMaxTilePixels a side as the format's
// header gives the picture, a PNG's picture chunks only and image data no
// longer than its picture needs, a JPEG of at most qtnMaxTileScans scans);
// only an accepted tile is decoded to a QImage on the worker and, when it
// decodes, written to the disk cache. Results wait in a queue that the owner
// takes from; the notify callback runs on the worker after each one is
// queued. A worker told to stop looks at that before each transfer it
// starts and each decode and store, so stopping waits for one decode at
// most, and never for a name lookup: a transfer abandoned while its lookup
// hangs (offline, a lookup may take ten seconds and more to fail) leaves
// libcurl's resolver thread to end by itself when the lookup does
// (CURLOPT_QUICK_EXIT).
//
// A server that is not usable starts no thread and sends nothing. Addresses
// and keys are never logged.
#pragma once

#include <QImage>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pages/map/map_math.h"
#include "pages/map/tile_disk_cache.h"
#include "pages/map/tile_image.h"
#include "pages/map/tile_server.h"

namespace qtn {

struct TqtnTileResult {
  TqtnTileKey fKey;
  QImage fImage;  // null when the tile failed
  bool fFromDisk = false;
  // Decoded; or why not: Empty when no bytes came (a failed transfer),
  // NotATile, NoSize, TooLarge, TooManyScans, TooManySegments, TooMuchData
  // or TooManyBlocks when refused undecoded, Undecodable.
  TqtnTileVerdict fVerdict = TqtnTileVerdict::Empty;
};

class TqtnTileLoader {
 public:
  static constexpr std::size_t cMaxTileBytes = 1u << 20;
  static constexpr int cMaxTilePixels = 512;
  static constexpr std::int32_t cParallelTransfers = 4;

  struct TOptions {
    TqtnTileServer fServer;
    std::filesystem::path fDiskFolder;  // empty: no disk cache
    std::int32_t fDiskDays = 12000;
    std::int64_t fDiskBytes = TqtnTileDiskCache::cDefaultBytes;  // the disk cache's bound
    // For tests: runs on the worker before each decode, given the flag that
    // tells the worker to stop.
    std::function<void(const std::atomic<bool>& aStopping)> fBeforeDecode;
  };

  // aNotify (may be empty) is called on the worker thread after results
  // were queued; it must not call back into the loader.
  TqtnTileLoader(TOptions aOptions, std::function<void()> aNotify);
  // Stops the worker: running transfers are abandoned (a name lookup under
  // way is not waited for), a decode under way ends, nothing more is
  // decoded or stored, then it is joined.
  ~TqtnTileLoader();
  TqtnTileLoader(const TqtnTileLoader&) = delete;
  TqtnTileLoader& operator=(const TqtnTileLoader&) = delete;

  const TOptions& Options() const { return fOptions; }
  // The tiles wanted now, most wanted first: it replaces the waiting list.
  // Tiles in transfer or with a result not yet taken are not asked again.
  void Want(const std::vector<TqtnTileKey>& aTiles);
  // The results queued so far (emptying the queue).
  std::vector<TqtnTileResult> TakeResults();
  // Tiles waiting or in transfer.
  std::int32_t Pending() const;
  // The disk cache file of a tile ("" without a disk cache).
  std::filesystem::path DiskFile(const TqtnTileKey& aKey) const;
  // Tiles handed to a decoder so far (each accepted by qtnCheckTile first).
  std::int64_t Decodes() const { return fDecodes.load(); }

 private:
  struct TWorker;
  void Run();
  void Wake();

  const TOptions fOptions;
  const std::function<void()> fNotify;
  mutable std::mutex fLock;
  std::deque<TqtnTileKey> fWaiting;
  std::set<TqtnTileKey> fBusy;      // in transfer (or on the disk) now
  std::set<TqtnTileKey> fUntaken;   // results queued, not yet taken
  std::vector<TqtnTileResult> fResults;
  std::atomic<bool> fStop{false};
  std::atomic<std::int64_t> fDecodes{0};
  std::shared_ptr<TqtnTileDiskCache> fDisk;  // null without a disk cache
  // CURLM*: made before the worker starts and freed after it ends; only the
  // worker uses it, other threads only wake it (curl_multi_wakeup).
  void* fMulti = nullptr;
  std::thread fThread;
};

}  // namespace qtn

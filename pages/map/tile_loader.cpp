/*
 * Runs the tile loader's worker: one thread drives a libcurl multi handle, takes keys from the
 * waiting list, answers each from the disk cache or starts a transfer for it, and on completion
 * checks, decodes, stores and queues the result. Want, TakeResults and Pending run on the owner's
 * thread and share fWaiting, fBusy, fUntaken and fResults with the worker under fLock. A key moves
 * from waiting to busy to untaken, and TakeResults clears untaken so the key can be wanted again.
 * fStop and Wake let the destructor end a worker blocked in curl_multi_poll before it joins it and
 * frees the multi handle.
 */
#include "pages/map/tile_loader.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/platform/service_settings.h"

namespace qtn {

namespace {

// curl_global_init must run once in the process before other libcurl calls and is not itself
// thread-safe; call_once makes loaders built at the same time on several threads do it once.
void GlobalInit() {
  static std::once_flag lOnce;
  std::call_once(lOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, owned through a unique_ptr in Run's lActive; its address is handed to
// libcurl as WRITEDATA and PRIVATE, so it must stay put while the vector grows and until its easy
// handle is removed.
struct TTransfer {
  TqtnTileKey fKey;
  CURL* fEasy = nullptr;
  std::string fBody;
  bool fTooBig = false;
  std::string fUrl;  // kept alive while the handle uses it; never logged
};

// libcurl's write callback: a call delivers aSize * aCount bytes. Returning fewer bytes than given
// makes libcurl end the transfer with a write error, and fTooBig keeps the partial body from being
// decoded. Example: 1,048,000 bytes held and a chunk of 1,000 come to 1,049,000, above the
// 1,048,576 of cMaxTileBytes, so the chunk is refused.
std::size_t WriteBody(char* aData, std::size_t aSize, std::size_t aCount, void* aTransfer) {
  auto& lTransfer = *static_cast<TTransfer*>(aTransfer);
  const std::size_t lBytes = aSize * aCount;
  if (lTransfer.fBody.size() + lBytes > TqtnTileLoader::cMaxTileBytes) {
    lTransfer.fTooBig = true;
    return 0;  // aborts the transfer
  }
  lTransfer.fBody.append(aData, lBytes);
  return lBytes;
}

// A whole number of service.ini within [aMin, aMax]; aDefault when it is
// missing or out of range, or when service.ini cannot be read.
long SettingInt(std::string_view aName, long aDefault, long aMin, long aMax) {
  // Any std::exception from the settings reader falls back to aDefault, so the worker still starts
  // with usable time-outs.
  try {
    return static_cast<long>(yrn::yrnServiceSettingInt(aName, aDefault, aMin, aMax));
  } catch (const std::exception&) {
    return aDefault;
  }
}

}  // namespace

// An unusable server returns before anything is made: fMulti stays null, so Want, Wake and the
// destructor's cleanup do nothing and no thread runs. The multi handle is made before the thread
// starts because Run reads fMulti without a lock; when curl_multi_init fails there is no worker
// either.
TqtnTileLoader::TqtnTileLoader(TOptions aOptions, std::function<void()> aNotify)
    : fOptions(std::move(aOptions)), fNotify(std::move(aNotify)) {
  if (!fOptions.fServer.Usable()) return;
  if (!fOptions.fDiskFolder.empty()) fDisk = TqtnTileDiskCache::Shared(fOptions.fDiskFolder, fOptions.fDiskBytes);
  GlobalInit();
  fMulti = curl_multi_init();
  if (fMulti == nullptr) return;
  fThread = std::thread([this] { Run(); });
}

// fStop is set first so every check in Run sees it; Wake then ends a curl_multi_poll under way.
// The join comes before curl_multi_cleanup because only the worker uses the handle, and Run has
// removed and freed its own easy handles by then.
TqtnTileLoader::~TqtnTileLoader() {
  fStop.store(true);
  Wake();
  if (fThread.joinable()) fThread.join();
  if (fMulti != nullptr) curl_multi_cleanup(static_cast<CURLM*>(fMulti));
}

// curl_multi_wakeup may be called from another thread than the one polling; it makes the worker's
// curl_multi_poll return early.
void TqtnTileLoader::Wake() {
  if (fMulti != nullptr) curl_multi_wakeup(static_cast<CURLM*>(fMulti));
}

// The waiting list is replaced, not appended to. Keys in transfer, with an untaken result, or
// repeated in aTiles are skipped: for aTiles {A, B, A} with B busy, fWaiting becomes {A}. Wake
// runs after the lock is released so the worker can take the new keys at once.
void TqtnTileLoader::Want(const std::vector<TqtnTileKey>& aTiles) {
  if (fMulti == nullptr) return;
  {
    std::lock_guard lGuard(fLock);
    fWaiting.clear();
    std::set<TqtnTileKey> lSeen;
    for (const TqtnTileKey& lKey : aTiles) {
      if (fBusy.count(lKey) != 0 || fUntaken.count(lKey) != 0 || !lSeen.insert(lKey).second) continue;
      fWaiting.push_back(lKey);
    }
  }
  Wake();
}

// Clearing fUntaken lets any tile whose result was just taken, a failed one included, be asked for
// again by the next Want.
std::vector<TqtnTileResult> TqtnTileLoader::TakeResults() {
  std::lock_guard lGuard(fLock);
  std::vector<TqtnTileResult> lResults;
  lResults.swap(fResults);
  fUntaken.clear();
  return lResults;
}

// Results queued but not yet taken are not counted.
std::int32_t TqtnTileLoader::Pending() const {
  std::lock_guard lGuard(fLock);
  return static_cast<std::int32_t>(fWaiting.size() + fBusy.size());
}

// An empty path means no disk cache; otherwise the server's hash folder keeps tiles of different
// templates apart.
std::filesystem::path TqtnTileLoader::DiskFile(const TqtnTileKey& aKey) const {
  if (fOptions.fDiskFolder.empty()) return {};
  return fOptions.fDiskFolder / fOptions.fServer.CacheFolderName() / qtnTileFileName(aKey);
}

// The four time-outs are read from service.ini once per worker; changed settings take effect for a
// loader made later.
void TqtnTileLoader::Run() {
  auto* lMulti = static_cast<CURLM*>(fMulti);
  const long lConnect = SettingInt("connect_timeout_seconds", 15, 1, 3600);
  const long lLowSpeedTime = SettingInt("low_speed_timeout_seconds", 30, 1, 3600);
  const long lLowSpeedBytes = SettingInt("low_speed_limit_bytes", 1024, 1, 1L << 30);
  const long lWhole = SettingInt("small_file_timeout_seconds", 60, 1, 86400);
  std::vector<std::unique_ptr<TTransfer>> lActive;

  // Erasing from fBusy and inserting into fUntaken under one lock keeps Want from seeing the key
  // in neither set and asking for it twice. fNotify runs after the lock is released.
  const auto lDeliver = [this](const TqtnTileKey& aKey, QImage aImage, bool aFromDisk, TqtnTileVerdict aVerdict) {
    {
      std::lock_guard lGuard(fLock);
      fBusy.erase(aKey);
      fUntaken.insert(aKey);
      fResults.push_back({aKey, std::move(aImage), aFromDisk, aVerdict});
    }
    if (fNotify) fNotify();
  };

  // The tile in aBytes, decoded only when its headers show a tile and the
  // worker is not told to stop.
  const auto lDecode = [this](const std::string& aBytes, TqtnTileVerdict& aVerdict) {
    // The verdict starts as Empty so a decode skipped for stopping reports no bytes. The check
    // runs before any pixel is decoded; only an Accepted tile reaches the test hook, the decode
    // counter and the decoder, and a null image then turns the verdict into Undecodable.
    aVerdict = TqtnTileVerdict::Empty;
    if (fStop.load()) return QImage();
    const TqtnTileHeader lHeader = qtnCheckTile(aBytes, cMaxTilePixels, cMaxTileBytes);
    aVerdict = lHeader.fVerdict;
    if (lHeader.fVerdict != TqtnTileVerdict::Accepted) return QImage();
    if (fOptions.fBeforeDecode) fOptions.fBeforeDecode(fStop);
    fDecodes.fetch_add(1);
    QImage lImage = qtnDecodeCheckedTile(aBytes, lHeader);
    aVerdict = lImage.isNull() ? TqtnTileVerdict::Undecodable : TqtnTileVerdict::Decoded;
    return lImage;
  };

  // The tile from the disk cache; false when it has to be fetched.
  const auto lFromDisk = [&](const TqtnTileKey& aKey) {
    // Returns true when the key is dealt with (delivered, or the worker is stopping) and false
    // when it must be fetched. A cached file is read only while younger than fDiskDays and within
    // cMaxTileBytes.
    if (!fDisk) return false;
    const std::filesystem::path lFile = DiskFile(aKey);
    const std::optional<std::string> lBytes = fDisk->Read(lFile, fOptions.fDiskDays, cMaxTileBytes);
    if (!lBytes) return false;
    TqtnTileVerdict lVerdict = TqtnTileVerdict::Empty;
    QImage lImage = lDecode(*lBytes, lVerdict);
    // Returning true here keeps lStart from beginning a transfer for a worker that is ending.
    if (fStop.load()) return true;  // neither delivered nor fetched: the worker ends
    // A cached file that is refused or fails to decode is deleted and the tile fetched again.
    if (lImage.isNull()) {
      fDisk->Remove(lFile);
      return false;
    }
    lDeliver(aKey, std::move(lImage), true, lVerdict);
    return true;
  };

  const auto lStore = [&](const TqtnTileKey& aKey, const std::string& aBytes) {
    // Called only after the body decoded, so the disk cache holds only tiles that decoded once.
    if (fDisk && !fStop.load()) fDisk->Store(DiskFile(aKey), aBytes);
  };

  const auto lStart = [&](const TqtnTileKey& aKey) {
    auto lTransfer = std::make_unique<TTransfer>();
    lTransfer->fKey = aKey;
    lTransfer->fUrl = fOptions.fServer.TileUrl(aKey);
    lTransfer->fEasy = curl_easy_init();
    CURL* c = lTransfer->fEasy;
    // Each option is set only while every earlier one succeeded; an empty address (server not
    // usable) fails at once.
    bool lOk = c != nullptr && !lTransfer->fUrl.empty();
    lOk = lOk && curl_easy_setopt(c, CURLOPT_URL, lTransfer->fUrl.c_str()) == CURLE_OK;
    // Only http and https schemes, no redirects, and proxies switched off, environment variables
    // included.
    lOk = lOk && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // The peer's certificate is verified and the host name must match it (2).
    lOk = lOk && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // No signals are used by libcurl, as a multithreaded program needs.
    lOk = lOk && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A transfer abandoned while its name lookup hangs does not wait for
    // libcurl's resolver thread: the thread ends by itself when the lookup
    // does.
    lOk = lOk && curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    // Connect time-out; a transfer slower than lLowSpeedBytes a second for lLowSpeedTime seconds
    // is aborted; lWhole bounds the whole transfer.
    lOk = lOk && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, lConnect) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, lLowSpeedBytes) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, lLowSpeedTime) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_TIMEOUT, lWhole) == CURLE_OK;
    // libcurl refuses a file whose announced size is above the bound; WriteBody bounds the bytes
    // that actually come.
    lOk = lOk && curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cMaxTileBytes)) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_WRITEDATA, lTransfer.get()) == CURLE_OK;
    lOk = lOk && curl_easy_setopt(c, CURLOPT_PRIVATE, lTransfer.get()) == CURLE_OK;
    lOk = lOk && curl_multi_add_handle(lMulti, c) == CURLM_OK;
    // A transfer that cannot be set up delivers Empty at once, so its key leaves fBusy instead of
    // staying pending.
    if (!lOk) {
      if (c != nullptr) curl_easy_cleanup(c);
      lDeliver(aKey, {}, false, TqtnTileVerdict::Empty);
      return;
    }
    lActive.push_back(std::move(lTransfer));
  };

  // The transfer is found by its easy handle. The response code is read before curl_easy_cleanup,
  // after which the handle is gone.
  const auto lFinish = [&](CURL* aEasy, CURLcode aResult) {
    const auto lFound = std::find_if(lActive.begin(), lActive.end(),
                                     [&](const std::unique_ptr<TTransfer>& t) { return t->fEasy == aEasy; });
    if (lFound == lActive.end()) return;
    std::unique_ptr<TTransfer> lTransfer = std::move(*lFound);
    lActive.erase(lFound);
    long lStatus = 0;
    curl_easy_getinfo(aEasy, CURLINFO_RESPONSE_CODE, &lStatus);
    curl_multi_remove_handle(lMulti, aEasy);
    curl_easy_cleanup(aEasy);
    QImage lImage;
    TqtnTileVerdict lVerdict = TqtnTileVerdict::Empty;
    // Only a complete 200 response within the bound is decoded; any other status, a libcurl error
    // or an oversized body gives a null image with verdict Empty.
    if (aResult == CURLE_OK && lStatus == 200 && !lTransfer->fTooBig) lImage = lDecode(lTransfer->fBody, lVerdict);
    // A worker told to stop drops the result: it is neither stored nor queued.
    if (fStop.load()) return;  // nobody takes it any more
    if (!lImage.isNull()) lStore(lTransfer->fKey, lTransfer->fBody);
    lDeliver(lTransfer->fKey, std::move(lImage), false, lVerdict);
  };

  // Each round fills up to cParallelTransfers slots from the front of fWaiting (most wanted
  // first), runs the transfers, finishes those done, then waits.
  while (!fStop.load()) {
    while (static_cast<std::int32_t>(lActive.size()) < cParallelTransfers && !fStop.load()) {
      TqtnTileKey lKey;
      {
        std::lock_guard lGuard(fLock);
        if (fWaiting.empty()) break;
        lKey = fWaiting.front();
        fWaiting.pop_front();
        fBusy.insert(lKey);
      }
      // A tile served from disk takes no transfer slot, so the loop goes on to the next waiting
      // key.
      if (!lFromDisk(lKey)) lStart(lKey);
    }
    if (fStop.load()) break;
    int lRunning = 0;
    // curl_multi_perform runs only with transfers in flight.
    if (!lActive.empty()) curl_multi_perform(lMulti, &lRunning);
    int lLeft = 0;
    while (!fStop.load()) {
      CURLMsg* lMessage = curl_multi_info_read(lMulti, &lLeft);
      if (lMessage == nullptr) break;
      if (lMessage->msg == CURLMSG_DONE) lFinish(lMessage->easy_handle, lMessage->data.result);
    }
    bool lMore = false;
    {
      std::lock_guard lGuard(fLock);
      lMore = !fWaiting.empty() && static_cast<std::int32_t>(lActive.size()) < cParallelTransfers;
    }
    // The wait is skipped while more keys could start now; otherwise it lasts up to 1 s when idle
    // and 100 ms with transfers running, and Wake cuts it short.
    if (!lMore) curl_multi_poll(lMulti, nullptr, 0, lActive.empty() ? 1000 : 100, nullptr);
  }

  // Transfers still running at stop are abandoned: their handles are removed and freed, and no
  // result is queued for their keys.
  for (const std::unique_ptr<TTransfer>& lTransfer : lActive) {
    curl_multi_remove_handle(lMulti, lTransfer->fEasy);
    curl_easy_cleanup(lTransfer->fEasy);
  }
}

}  // namespace qtn

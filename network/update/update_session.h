// TqtnNetworkUpdateSession: talks to the update and nickname service on a
// worker thread of its own. An update request fetches "version.ini" into
// the data folder's "temp" folder, compares it with the program's version
// and with the versions last installed ("updates/version.ini") and
// downloads what is newer or missing; the nickname requests post forms to
// the service's API address. Progress and results go out as events
// (TqtnEventNetworUpdateSession codes, heartbeats, the account's nickname,
// the nick table); nothing here touches the user interface. Every file
// (version.ini, the packet-server list and the packages) is fetched with
// its detached signature "<name>.sig" beside it; a missing signature fails
// the item. version.ini is acted on only when its signature holds with the
// update key (update_signature.h); a failed check counts as a failed fetch
// (code 3). Every other file is checked the same way as soon as its
// download ends, at the version version.ini gives it: one that fails is
// deleted at once and fails its item like a failed download (the bridge
// silently); it is never offered. Items only go up (update_versions.h): one
// offered below the installed version, or at it while its own file is
// there, is not fetched. A request starts by deleting what earlier requests
// fetched (their results are cleared), and a failed request deletes what it
// fetched, so "temp" holds only the packages that wait for installation.
// Nothing downloaded is opened or unpacked here: the installation checks
// every file again. The e-mail and password go out only over https or to
// this machine.
//
// Threads: the UI thread sets the URLs, queues and cancels requests and
// reads the flags; the worker alone runs the handler and uses the HTTP
// client. Requests are numbered: a new request or SetBusy(false) makes the
// running one stale, its transfer in progress aborts (the progress callback
// sees the number change) and its remaining transfers fail at once; its
// finish clears busy and pending only while it is still the current one. A
// request that is already stale when the worker reaches it is skipped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/update/http_client.h"
#include "network/update/service_contract.h"
#include "support/events/event.h"
#include "support/events/thread_with_events.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"
#include "support/platform/version_rec.h"

namespace qtn {

// Deletes the service's file aName from aTempFolder with its signature and
// their ".tmp" files; errors are ignored.
void qtnRemoveUpdateItemFile(const std::filesystem::path& aTempFolder, std::string_view aName);
// The same for every file the session fetches besides version.ini (the
// packages and netconfig.xml).
void qtnRemoveUpdateItemFiles(const std::filesystem::path& aTempFolder);

// E-mail, password and nickname of a registration. The session drops the
// password once the request has ended.
struct TqtnRegisterGameNickRequest {
  std::string Email;
  std::string Password;
  std::string Nickname;
};

// The command that carries one request to the worker.
class TEventUpdate final : public yrn::TyrnEvent {
 public:
  TEventUpdate(std::uint8_t aBits, std::uint64_t aNumber) : fBits(aBits), fNumber(aNumber) {}
  const std::uint8_t fBits;
  const std::uint64_t fNumber;
};

class TqtnNetworkUpdateSession final : private yrn::TyrnThreadWithEvents {
 public:
  struct TOptions {
    // The bus that carries requests and results; null: the process-wide one.
    yrn::TyrnEventServerMainThreadBase* fServer = nullptr;
    // Heartbeats are rate-limited on this clock.
    const yrn::IyrnClock* fClock = nullptr;
    // The program's own version; none: the build's.
    std::optional<yrn::TyrnVersionRec> fProgramVersion;
    // False: no worker; the queued requests run when the owner calls
    // RunQueuedRequests (tests).
    bool fStartWorker = true;
    // The update key, asked on the worker for each request; empty:
    // qtnUpdatePublicKey (keys.ini).
    std::function<std::vector<std::uint8_t>()> fPublicKey;
  };

  TqtnNetworkUpdateSession(TqtnFolders& aFolders, const TOptions& aOptions);
  explicit TqtnNetworkUpdateSession(TqtnFolders& aFolders);
  ~TqtnNetworkUpdateSession() override;

  void SetBaseUrl(const std::string& aUrl);
  std::string GetBaseUrl() const;
  void SetApiUrl(const std::string& aUrl);
  std::string GetApiUrl() const;

  // Cancels what runs, marks a request pending and hands aBits to the worker.
  void Request(std::uint8_t aBits);
  // Cancels what runs or waits; pending := false.
  void ResetRequest();
  // True while clear posts code 0. False cancels the running request (its
  // transfer in progress fails).
  void SetBusy(bool aBusy);
  bool IsBusy() const;
  bool Pending() const;
  void ClearResults();

  // Registration (then the nickname list) and the nickname list alone, for
  // the API address aApiUrl.
  void RegisterNickname(const std::string& aApiUrl, const TqtnRegisterGameNickRequest& aRequest);
  void RequestNicknameList(const std::string& aApiUrl);

  // The stored registration's password is empty again (tests).
  bool PasswordCleared() const;

  // Without a worker: runs the requests queued so far on the calling thread,
  // as the worker would, and returns when they have finished.
  void RunQueuedRequests();

  // Result flags: written by the worker, read by the UI thread.
  std::atomic<bool> fResultsReady{false};
  std::atomic<bool> fSoftware{false};
  std::atomic<bool> fRides{false};
  std::atomic<bool> fVideo[4] = {false, false, false, false};
  std::atomic<bool> fNetConfig{false};
  std::atomic<bool> fBridge{false};
  std::atomic<bool> fError{false};

 private:
  void DoSubscribe() override;
  void DoLoop() override;
  void OnUpdate(const TEventUpdate& aEvent);
  std::uint64_t MarkPending();
  void BeginBusy(std::uint64_t aNumber);
  void Handle(std::uint8_t aBits, std::uint64_t aNumber);
  void Finish(std::uint64_t aNumber);
  bool IsCurrent(std::uint64_t aNumber) const;
  void Post(std::uint8_t aCode);
  void PostEvent(const yrn::TyrnEventRef& aEvent);
  bool Download(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind);
  // The file and its signature "<name>.sig".
  bool DownloadSigned(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind);
  // The file and its signature, checked with aKey at the version the
  // downloaded version.ini gives it; false (and nothing of it left in temp)
  // when the download or the check fails.
  bool FetchItem(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind,
                 std::span<const std::uint8_t> aKey);
  // The downloaded version.ini's signature holds with aKey.
  bool VersionsSigned(std::span<const std::uint8_t> aKey) const;
  bool PostForm(std::uint64_t aNumber, const TqtnFormFields& aFields, std::string& aReply, bool aCarriesPassword);
  void FetchNicknameList(std::uint64_t aNumber);
  void RegisterNicknameStep(std::uint64_t aNumber);
  bool OnProgress(bool aMoved);

  TqtnFolders& fFolders;
  yrn::TyrnEventServerMainThreadBase* const fServer;
  const yrn::IyrnClock& fClock;
  const yrn::TyrnVersionRec fProgramVersion;
  const std::function<std::vector<std::uint8_t>()> fPublicKey;

  mutable std::mutex fLock;  // guards the fields down to fRequest
  std::string fBaseUrl;
  std::string fApiUrl;
  bool fBusy = false;
  bool fPending = false;
  std::uint64_t fNumber = 0;  // of the current request
  TqtnRegisterGameNickRequest fRequest;
  std::atomic<std::uint64_t> fCurrent{0};  // fNumber, for the progress callback

  // Set once the worker's subscriber listens: requests posted earlier would
  // be lost, so the constructor waits for it.
  std::mutex fReadyLock;
  std::condition_variable fReadyChanged;
  bool fReady = false;

  // Without a worker: the subscriber RunQueuedRequests dispatches.
  yrn::TyrnEventServerMainThreadBase* fManualServer = nullptr;
  yrn::IyrnMessagePumpRef fManualPump;

  // Worker only.
  std::unique_ptr<TqtnHttpClient> fClient;
  std::uint64_t fRunning = 0;  // number of the request the handler runs
  std::int32_t fHeartbeat = 0;
  std::uint64_t fLastHeartbeatNs = 0;
  bool fHeartbeatSent = false;
};

}  // namespace qtn

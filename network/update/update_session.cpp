/*
 * Runs update requests for the program, its bridge, the packet-server list, the route catalogue,
 * the video packages and nickname actions, each on a worker thread or, without one, through a
 * manual event pump. A caller's Request bumps a request number under fLock and posts an event
 * carrying it; Handle runs only if that number is still current, and every later download, form
 * post and progress callback checks it again, so a newer request or SetBusy(false) cancels older
 * work. Downloads land in the temp folder beside their signatures, and each file is kept only once
 * its signature, bound to its name and its version in the signed version.ini, verifies. Finish
 * clears the busy and pending flags only for the request that is still current.
 */
#include "network/update/update_session.h"

#include <chrono>
#include <system_error>

#include "network/update/nick_service.h"
#include "network/update/update_signature.h"
#include "network/update/update_versions.h"
#include "ridedata/events/renderer_events.h"
#include "support/crypto/signature.h"
#include "support/events/event_server.h"
#include "support/text/ascii_text.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHeartbeatSpacingNs = 100'000'000;  // 100 ms

// The error_code overload reports a failed check as absent instead of throwing.
bool Exists(const fs::path& aPath) {
  std::error_code lError;
  return fs::exists(aPath, lError);
}

// Ignores failure, so removing a file that was never fetched is harmless.
void Remove(const fs::path& aPath) {
  std::error_code lError;
  fs::remove(aPath, lError);
}

// The files of the service that the session fetches besides version.ini.
std::vector<std::string> ItemFileNames() {
  // Four named files, then one ".zip" per video key.
  std::vector<std::string> lNames = {std::string(qtnSoftwarePackageName), std::string(qtnBridgePackageName),
                                     std::string(qtnNetConfigFileName), std::string(qtnRidesPackageName)};
  for (const std::string_view lKey : qtnVideoKeys) lNames.push_back(std::string(lKey) + ".zip");
  return lNames;
}

}  // namespace

void qtnRemoveUpdateItemFile(const fs::path& aTempFolder, std::string_view aName) {
  const fs::path lFile = aTempFolder / std::string(aName);
  const std::string lSignature = lFile.string() + std::string(qtnSignatureSuffix);
  // The item, its signature, and the ".tmp" of each, so no partial transfer is left behind either.
  for (const std::string& lPath : {lFile.string(), lFile.string() + ".tmp", lSignature, lSignature + ".tmp"}) {
    Remove(lPath);
  }
}

void qtnRemoveUpdateItemFiles(const fs::path& aTempFolder) {
  for (const std::string& lName : ItemFileNames()) qtnRemoveUpdateItemFile(aTempFolder, lName);
}

TqtnNetworkUpdateSession::TqtnNetworkUpdateSession(TqtnFolders& aFolders)
    : TqtnNetworkUpdateSession(aFolders, TOptions()) {}

// Each option left unset falls back to the system clock, the program's own version, or the
// built-in public key.
TqtnNetworkUpdateSession::TqtnNetworkUpdateSession(TqtnFolders& aFolders, const TOptions& aOptions)
    : yrn::TyrnThreadWithEvents(aOptions.fServer, yrn::yrnSystemClock()),
      fFolders(aFolders),
      fServer(aOptions.fServer),
      fClock(aOptions.fClock ? *aOptions.fClock : yrn::yrnSystemClock()),
      fProgramVersion(aOptions.fProgramVersion ? *aOptions.fProgramVersion : yrn::yrnGetProgramVersion()),
      fPublicKey(aOptions.fPublicKey ? aOptions.fPublicKey
                                     : std::function<std::vector<std::uint8_t>()>(&qtnUpdatePublicKey)),
      fClient(std::make_unique<TqtnHttpClient>()) {
  // The client reports progress here; OnProgress's answer lets a cancel reach a transfer already
  // under way.
  fClient->SetProgress([this](bool aMoved) { return OnProgress(aMoved); });
  if (aOptions.fStartWorker) {
    SetActive(true);
    // Waits until the worker has subscribed (DoSubscribe sets fReady), polling every 20 ms so a
    // worker that stops before subscribing does not hang the constructor.
    std::unique_lock lGuard(fReadyLock);
    while (!fReady && Active()) fReadyChanged.wait_for(lGuard, std::chrono::milliseconds(20));
  } else {
    // Without a worker, requests queue on a subscriber of the given or global server and run only
    // when RunQueuedRequests dispatches them.
    fManualServer = fServer ? fServer : yrn::yrnEventServer();
    fManualPump = fManualServer ? fManualServer->CreateSubscriber() : std::make_shared<yrn::TyrnEventSubscriber>();
    fManualPump->Subscribe(this, &TqtnNetworkUpdateSession::OnUpdate);
  }
}

TqtnNetworkUpdateSession::~TqtnNetworkUpdateSession() {
  // Bumps the request number first, so a held transfer aborts and the worker can stop promptly.
  SetBusy(false);
  SetActive(false);
  if (fManualPump) {
    // Queued requests are dropped before the subscriber leaves the server, so none runs against a
    // destroyed session.
    fManualPump->DiscardPending();
    if (fManualServer) fManualServer->RemoveSubscriber(fManualPump);
  }
}

void TqtnNetworkUpdateSession::RunQueuedRequests() {
  if (fManualPump) fManualPump->Dispatch();
}

void TqtnNetworkUpdateSession::SetBaseUrl(const std::string& aUrl) {
  std::lock_guard lGuard(fLock);
  fBaseUrl = aUrl;
}

std::string TqtnNetworkUpdateSession::GetBaseUrl() const {
  std::lock_guard lGuard(fLock);
  return fBaseUrl;
}

void TqtnNetworkUpdateSession::SetApiUrl(const std::string& aUrl) {
  std::lock_guard lGuard(fLock);
  fApiUrl = aUrl;
}

std::string TqtnNetworkUpdateSession::GetApiUrl() const {
  std::lock_guard lGuard(fLock);
  return fApiUrl;
}

std::uint64_t TqtnNetworkUpdateSession::MarkPending() {
  // Cancels whatever runs and bumps fNumber; the number returned is the new request's own.
  ResetRequest();
  std::lock_guard lGuard(fLock);
  fPending = true;
  return fNumber;
}

void TqtnNetworkUpdateSession::Request(std::uint8_t aBits) {
  const std::uint64_t lNumber = MarkPending();
  // Example: with fNumber at 3 this posts request 4; a second Request before it runs posts 5, and
  // Handle then skips 4.
  PostEvent(std::make_shared<TEventUpdate>(aBits, lNumber));
}

void TqtnNetworkUpdateSession::ResetRequest() {
  SetBusy(false);
  std::lock_guard lGuard(fLock);
  fPending = false;
}

void TqtnNetworkUpdateSession::SetBusy(bool aBusy) {
  if (aBusy) {
    bool lPost = false;
    {
      std::lock_guard lGuard(fLock);
      lPost = !fBusy;
      fBusy = true;
    }
    // The busy code is posted only on the change from idle to busy, never twice in a row.
    if (lPost) Post(cUpdateCodeBusy);
    return;
  }
  // Clearing ends the current request: its transfer in progress aborts.
  {
    std::lock_guard lGuard(fLock);
    // The new number matches no request handed out before it, so each check against it fails;
    // fCurrent mirrors it for the lock-free IsCurrent.
    ++fNumber;
    fCurrent.store(fNumber);
    fBusy = false;
  }
  // Interrupts a client wait so the abort is seen at once rather than at the next progress report.
  fClient->Wake();
}

void TqtnNetworkUpdateSession::BeginBusy(std::uint64_t aNumber) {
  bool lPost = false;
  {
    std::lock_guard lGuard(fLock);
    // A request already superseded does not mark the session busy again.
    if (aNumber != fNumber) return;
    lPost = !fBusy;
    fBusy = true;
  }
  if (lPost) Post(cUpdateCodeBusy);
}

bool TqtnNetworkUpdateSession::IsBusy() const {
  std::lock_guard lGuard(fLock);
  return fBusy;
}

bool TqtnNetworkUpdateSession::Pending() const {
  std::lock_guard lGuard(fLock);
  return fPending;
}

// Reads only the atomic copy, so the client's progress callback never takes fLock.
bool TqtnNetworkUpdateSession::IsCurrent(std::uint64_t aNumber) const { return fCurrent.load() == aNumber; }

// These flags are written without fLock; the worker clears them at the start of every request.
void TqtnNetworkUpdateSession::ClearResults() {
  fResultsReady = false;
  fSoftware = false;
  fRides = false;
  for (auto& lVideo : fVideo) lVideo = false;
  fNetConfig = false;
  fBridge = false;
  fError = false;
}

void TqtnNetworkUpdateSession::RegisterNickname(const std::string& aApiUrl, const TqtnRegisterGameNickRequest& aRequest) {
  // Cancels first so the stored nickname request and API URL belong to the request posted below.
  ResetRequest();
  {
    std::lock_guard lGuard(fLock);
    fPending = true;
    fRequest = aRequest;
    fApiUrl = aApiUrl;
  }
  Request(cUpdateRegisterNickname | cUpdateNicknameList);
}

void TqtnNetworkUpdateSession::RequestNicknameList(const std::string& aApiUrl) {
  ResetRequest();
  {
    std::lock_guard lGuard(fLock);
    fPending = true;
    fApiUrl = aApiUrl;
  }
  Request(cUpdateNicknameList);
}

bool TqtnNetworkUpdateSession::PasswordCleared() const {
  std::lock_guard lGuard(fLock);
  return fRequest.Password.empty();
}

// Runs on the worker; it unblocks the constructor once OnUpdate receives events.
void TqtnNetworkUpdateSession::DoSubscribe() {
  Subscribe(this, &TqtnNetworkUpdateSession::OnUpdate);
  {
    std::lock_guard lGuard(fReadyLock);
    fReady = true;
  }
  fReadyChanged.notify_all();
}

void TqtnNetworkUpdateSession::DoLoop() { SleepWithEvents(100); }

void TqtnNetworkUpdateSession::OnUpdate(const TEventUpdate& aEvent) { Handle(aEvent.fBits, aEvent.fNumber); }

void TqtnNetworkUpdateSession::PostEvent(const yrn::TyrnEventRef& aEvent) {
  if (fServer != nullptr) {
    fServer->Post(aEvent);
  } else {
    yrn::yrnPostEvent(aEvent);
  }
}

void TqtnNetworkUpdateSession::Post(std::uint8_t aCode) {
  PostEvent(std::make_shared<TqtnEventNetworUpdateSession>(aCode));
}

bool TqtnNetworkUpdateSession::OnProgress(bool aMoved) {
  // False once the running request is superseded, so the transfer under way can stop.
  if (!IsCurrent(fRunning)) return false;
  if (aMoved) {
    const std::uint64_t lNow = yrn::yrnNanosecondsNow(fClock);
    // The first movement always sends a heartbeat; later ones are spaced at least 100 ms apart,
    // e.g. movements at 0, 40 and 120 ms send two.
    if (!fHeartbeatSent || lNow - fLastHeartbeatNs >= kHeartbeatSpacingNs) {
      fHeartbeatSent = true;
      fLastHeartbeatNs = lNow;
      PostEvent(std::make_shared<TqtnEventNetworUpdateHeartbeat>(fHeartbeat));
      ++fHeartbeat;
    }
  }
  return true;
}

bool TqtnNetworkUpdateSession::Download(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind) {
  // A superseded request starts no new transfer.
  if (!IsCurrent(aNumber)) return false;
  const std::string lUrl = GetBaseUrl() + std::string(aName);
  return fClient->DownloadFile(lUrl, fFolders.GetTempDirectory() / std::string(aName), false, aKind);
}

bool TqtnNetworkUpdateSession::DownloadSigned(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind) {
  // The signature is fetched only when the file itself arrived.
  return Download(aNumber, aName, aKind) &&
         Download(aNumber, std::string(aName) + std::string(qtnSignatureSuffix), TqtnDownloadKind::SmallFile);
}

bool TqtnNetworkUpdateSession::FetchItem(std::uint64_t aNumber, std::string_view aName, TqtnDownloadKind aKind,
                                         std::span<const std::uint8_t> aKey) {
  const fs::path lTemp = fFolders.GetTempDirectory();
  if (DownloadSigned(aNumber, aName, aKind)) {
    try {
      // The signed version for this name comes from version.ini, already verified by Handle; a
      // file signed for another name or version fails here.
      qtnVerifyUpdateFile(lTemp / std::string(aName), aName,
                          qtnUpdateSignedVersion(lTemp / std::string(qtnVersionFileName), aName), aKey);
      return true;
    } catch (const yrn::EyrnBadSignature&) {
      // Not the service's file: never offered, and not kept.
    }
  }
  // Reached on a failed download or a bad signature; other exceptions pass up to Handle's catch.
  qtnRemoveUpdateItemFile(lTemp, aName);
  return false;
}

bool TqtnNetworkUpdateSession::VersionsSigned(std::span<const std::uint8_t> aKey) const {
  try {
    // version.ini is signed with an empty version.
    qtnVerifyUpdateFile(fFolders.GetTempDirectory() / std::string(qtnVersionFileName), qtnVersionFileName, "", aKey);
    return true;
  } catch (const yrn::EyrnBadSignature&) {
    return false;
  }
}

bool TqtnNetworkUpdateSession::PostForm(std::uint64_t aNumber, const TqtnFormFields& aFields, std::string& aReply,
                                        bool aCarriesPassword) {
  aReply.clear();
  // A cancelled request posts nothing and returns an empty reply.
  if (!IsCurrent(aNumber)) return false;
  const std::string lUrl = GetApiUrl();
  // A password goes out only encrypted or to this machine.
  if (aCarriesPassword && TqtnHttpClient::Scheme(false) != "https" && !qtnIsLoopbackUrl(lUrl)) return false;
  return fClient->PostForm(lUrl, aFields, aReply, false);
}

void TqtnNetworkUpdateSession::Finish(std::uint64_t aNumber) {
  std::lock_guard lGuard(fLock);
  // Example: Finish(4) after request 5 began changes nothing, so the newer request still reads as
  // pending and busy.
  if (aNumber != fNumber) return;  // a newer request owns the flags and the nickname request
  fBusy = false;
  fPending = false;
  // The password is not kept once the request has ended.
  fRequest.Password.assign(fRequest.Password.size(), '\0');
  fRequest.Password.clear();
}

void TqtnNetworkUpdateSession::Handle(std::uint8_t aBits, std::uint64_t aNumber) {
  {
    std::lock_guard lGuard(fLock);
    // Held under fLock so the check cannot race with a cancel bumping fNumber.
    if (aNumber != fNumber) return;  // cancelled before it began
  }
  // Only the worker writes fRunning; OnProgress compares it with fCurrent.
  fRunning = aNumber;
  ClearResults();
  BeginBusy(aNumber);
  const fs::path lTemp = fFolders.GetTempDirectory();
  try {
    // The results were cleared: what an earlier request fetched no longer
    // waits for installation.
    qtnRemoveUpdateItemFiles(lTemp);
    if (aBits != 0) {
      // The remote versions, read only once their signature holds.
      Post(cUpdateCodeFetchingVersion);
      const std::vector<std::uint8_t> lKey = fPublicKey();
      // Both version.ini and its signature must arrive and verify before any of its versions are
      // read.
      if (!DownloadSigned(aNumber, qtnVersionFileName, TqtnDownloadKind::SmallFile) || !VersionsSigned(lKey)) {
        fError = true;
        Post(cUpdateCodeVersionFailed);
        // A registration that cannot run says so: the rider waits for its
        // outcome.
        if ((aBits & cUpdateRegisterNickname) != 0) Post(cNickCodeFailed);
        Finish(aNumber);
        return;
      }
      const TqtnUpdateVersions lRemote = TqtnUpdateVersions::Read(lTemp / std::string(qtnVersionFileName));
      Post(cUpdateCodeVersionRead);

      // A failure ends the request; what it fetched is not installed.
      auto lFail = [&](std::uint8_t aCode) {
        fError = true;
        // Removes every item file, including those fetched earlier in this same request.
        qtnRemoveUpdateItemFiles(lTemp);
        Post(aCode);
        Finish(aNumber);
      };

      // The program. Nothing is unpacked here: the installation reads the
      // program from the checked package.
      if ((aBits & cUpdateSoftware) != 0 && lRemote.Software().Compare(fProgramVersion) == 1) {
        Post(cUpdateCodeFetchingSoftware);
        if (!FetchItem(aNumber, qtnSoftwarePackageName, TqtnDownloadKind::Package, lKey)) {
          return lFail(cUpdateCodeSoftwareFailed);
        }
        fSoftware = true;
        Post(cUpdateCodeSoftwareFetched);
      }

      // What was installed last. An item goes only up from there.
      const TqtnUpdateVersions lLocal =
          TqtnUpdateVersions::Read(fFolders.GetUpdatesDirectory() / std::string(qtnVersionFileName));
      // An item is fetched when the remote version goes up from the last installed one, with the
      // presence of its own installed file taken into account.
      const auto lNeeded = [&](TqtnUpdateItem aItem, const fs::path& aOwnFile) {
        return qtnUpdateGoesUp(lLocal, lRemote, aItem, Exists(aOwnFile));
      };

      // The bridge program, whatever the bits; a failure is silent.
      if (lNeeded(TqtnUpdateItem::Bridge, fFolders.AppDirectory() / std::string(qtnBridgeProgramName))) {
        // Fetched without any request bit; a failure leaves fBridge false and the request goes on.
        if (FetchItem(aNumber, qtnBridgePackageName, TqtnDownloadKind::Package, lKey)) fBridge = true;
      }

      // The packet-server list.
      if ((aBits & cUpdateNetConfig) != 0 &&
          lNeeded(TqtnUpdateItem::NetConfig, fFolders.GetUpdatesDirectory() / std::string(qtnNetConfigFileName))) {
        Post(cUpdateCodeFetchingNetConfig);
        if (!FetchItem(aNumber, qtnNetConfigFileName, TqtnDownloadKind::SmallFile, lKey)) {
          return lFail(cUpdateCodeNetConfigFailed);
        }
        fNetConfig = true;
        Post(cUpdateCodeNetConfigFetched);
      }

      // The route catalogue.
      const fs::path lVideoDef = fFolders.GetVideoDefDirectory();
      if ((aBits & cUpdateRides) != 0 && lNeeded(TqtnUpdateItem::Rides, lVideoDef / "rides.xml")) {
        Post(cUpdateCodeFetchingRides);
        if (!FetchItem(aNumber, qtnRidesPackageName, TqtnDownloadKind::Package, lKey)) {
          return lFail(cUpdateCodeRidesFailed);
        }
        fRides = true;
        Post(cUpdateCodeRidesFetched);
      }

      // The video packages, in order.
      for (int k = 0; k < 4; ++k) {
        const std::string lKeyName(qtnVideoKeys[k]);
        // One bit covers all four packages; each is checked against its own ".txt" definition file
        // and skipped if not needed.
        if ((aBits & cUpdateVideos) == 0 || !lNeeded(qtnVideoItem(k), lVideoDef / (lKeyName + ".txt"))) continue;
        Post(cUpdateCodeFetchingVideo);
        // The first video that fails ends the request, so later videos are not tried.
        if (!FetchItem(aNumber, lKeyName + ".zip", TqtnDownloadKind::Package, lKey)) {
          return lFail(cUpdateCodeVideoFailed);
        }
        fVideo[k] = true;
        Post(cUpdateCodeVideoFetched);
      }

      // True when at least one item was fetched and verified.
      fResultsReady = fSoftware || fBridge || fRides || fVideo[0] || fVideo[1] || fVideo[2] || fVideo[3] || fNetConfig;

      // Reached only when no item failed, since each failure returns through lFail.
      if ((aBits & cUpdateRegisterNickname) != 0) RegisterNicknameStep(aNumber);
      if ((aBits & cUpdateNicknameList) != 0) FetchNicknameList(aNumber);
    }
  } catch (const std::exception&) {
    // Ends the request through the finish step below.
  }
  // Also reached after an exception, so the flags of a current request are always released.
  Finish(aNumber);
}

void TqtnNetworkUpdateSession::FetchNicknameList(std::uint64_t aNumber) {
  std::string lReply;
  // Not a password form, so it goes to any API URL.
  if (!PostForm(aNumber, {{"action", std::string(qtnActionNicknameList)}, {"oc_customer_id", "0"}}, lReply, false)) {
    return;
  }
  const std::optional<nlohmann::json> lJson = qtnExtractReplyJson(lReply);
  if (!lJson) return;
  TqtnNickTable lTable;
  // An empty or unreadable table posts nothing.
  if (!qtnReadNickListReply(*lJson, lTable) || lTable.empty()) return;
  PostEvent(std::make_shared<TqtnEventNetworGotNickTable>(lTable));
}

void TqtnNetworkUpdateSession::RegisterNicknameStep(std::uint64_t aNumber) {
  Post(cNickCodeRegistering);
  TqtnRegisterGameNickRequest lRequest;
  {
    std::lock_guard lGuard(fLock);
    // Copied under fLock so a new RegisterNickname cannot change it mid-step.
    lRequest = fRequest;
  }
  const std::uint8_t lCode = [&]() -> std::uint8_t {
    std::string lReply;
    // The account's nickname: nothing to do when it is the requested one.
    if (PostForm(aNumber, {{"action", std::string(qtnActionNickname)}, {"email", lRequest.Email},
                           {"password", lRequest.Password}},
                 lReply, true)) {
      if (const std::optional<nlohmann::json> lJson = qtnExtractReplyJson(lReply)) {
        const TqtnAccountReply lAccount = qtnReadAccountReply(*lJson);
        // Success ends here without registering when the account already holds the requested
        // nickname.
        if (lAccount.fSuccess && yrn::yrnSameTextAscii(lAccount.fNickname, lRequest.Nickname)) {
          Post(cNickCodeSuccess);
          PostEvent(std::make_shared<TqtnEventNetworkGotNick>(qtnSanitizeNickname(lAccount.fNickname),
                                                              lAccount.fCustomerId));
          return cNickCodeSuccess;
        }
      }
    }
    // The registration. A failed post still reports what the service said.
    PostForm(aNumber, {{"action", std::string(qtnActionRegisterNickname)}, {"email", lRequest.Email},
                       {"password", lRequest.Password}, {"nickname", lRequest.Nickname}},
             lReply, true);
    // Stays 0 when the reply cannot be read or carries no error code, which maps to a plain
    // failure.
    std::int64_t lServiceCode = 0;
    if (const std::optional<nlohmann::json> lJson = qtnExtractReplyJson(lReply)) {
      const TqtnAccountReply lAccount = qtnReadAccountReply(*lJson);
      if (lAccount.fSuccess) {
        Post(cNickCodeSuccess);
        PostEvent(std::make_shared<TqtnEventNetworkGotNick>(qtnSanitizeNickname(lAccount.fNickname),
                                                            lAccount.fCustomerId));
        return cNickCodeSuccess;
      }
      if (lAccount.fHasErrorCode) lServiceCode = lAccount.fErrorCode;
    }
    std::uint8_t lResult = cNickCodeFailed;
    // Only the service's bad-login and nickname-taken codes get their own result; any other gives
    // the general failure.
    if (lServiceCode == qtnServiceBadLogin) lResult = cNickCodeBadLogin;
    if (lServiceCode == qtnServiceNicknameTaken) lResult = cNickCodeTaken;
    Post(lResult);
    return lResult;
  }();
  (void)lCode;
  // Wipes the local copy; Finish wipes the stored one.
  lRequest.Password.assign(lRequest.Password.size(), '\0');
}

}  // namespace qtn

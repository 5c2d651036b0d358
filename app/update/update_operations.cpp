/*
 * Turns the update session's flags (fResultsReady, fError and the per-item flags) into the
 * application's decisions, and hands the downloaded items to qtnInstallUpdates. InstallUpdates
 * runs that on the calling thread; StartInstall runs it on a thread of its own. fInstall is the
 * state the two threads share. StartInstall sets it, the thread stores the outcome and sets Ended
 * under the lock, and FinishInstall on the UI thread joins the thread, clears fInstall and then
 * runs the UI-side follow-ups. While fInstall is set, Installing is true: IsUpdateBusy reports
 * busy, CancelUpdates, Retry and RegisterNickname return early, and InstallUpdates raises.
 * InstallContext builds each installation's context afresh from the folders, the context's
 * overrides and service.ini.
 */
#include "app/update/update_operations.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "network/update/service_contract.h"
#include "network/update/update_signature.h"
#include "support/platform/service_settings.h"

namespace qtn {

namespace fs = std::filesystem;

// What the installation's thread and the UI thread share: the thread
// writes the outcome and sets Ended under the lock; the UI thread reads
// them only after it saw Ended (and joins the thread before).
struct TqtnUpdateOperations::TInstall {
  TqtnUpdateItems Items;
  IqtnUpdateShell* Shell = nullptr;
  // Set by RegisterNickname just after the thread started; the thread never touches it, and
  // FinishInstall queues it whatever the outcome.
  std::optional<TqtnRegisterGameNickRequest> Registration;
  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  // Guarded by Lock; once it is true the thread writes nothing more, so after the join Outcome is
  // read without the lock.
  bool Ended = false;
  TInstallOutcome Outcome;
  std::thread Thread;
};

TqtnUpdateOperations::TqtnUpdateOperations(TContext aContext) : fContext(std::move(aContext)) {}

TqtnUpdateOperations::~TqtnUpdateOperations() {
  // Only joins: the outcome of a thread still running is dropped, and none of FinishInstall's
  // follow-ups run.
  if (fInstall && fInstall->Thread.joinable()) fInstall->Thread.join();
}

bool TqtnUpdateOperations::IsUpdateBusy() const {
  // An installation counts from StartInstall until FinishInstall, including the time after its
  // thread has ended.
  return Installing() || fContext.Session->IsBusy() || fContext.Session->Pending();
}

bool TqtnUpdateOperations::UpdateCheckAllowed() const {
  if (UpdateCheckHold || (fContext.Hold && fContext.Hold()) || IsUpdateBusy()) return false;
  // A pending result blocks a new check because every request clears the results first; it must be
  // installed or cancelled before the next check.
  return !fContext.Session->fResultsReady;
}

bool TqtnUpdateOperations::UpdatesReady() const {
  if (IsUpdateBusy()) return false;
  return fContext.Session->fResultsReady && !fContext.Session->fError;
}

bool TqtnUpdateOperations::UpdateError() const { return !IsUpdateBusy() && fContext.Session->fError; }

bool TqtnUpdateOperations::SoftwareUpdateReady() const { return UpdatesReady() && fContext.Session->fSoftware; }

void TqtnUpdateOperations::CancelUpdates() {
  if (Installing()) return;
  fContext.Session->ResetRequest();
  fContext.Session->ClearResults();
}

bool TqtnUpdateOperations::SetServiceAddresses(bool aNeedsApi) {
  // The context's functions take the place of service.ini's values; nothing is set on the session
  // unless every required value is non-empty.
  const std::string lBase = fContext.DownloadBase ? fContext.DownloadBase() : qtnServiceDownloadBase();
  const std::string lApi = fContext.ApiUrl ? fContext.ApiUrl() : qtnServiceApiUrl();
  // A plain update check needs only the download base; the API address is required only when
  // aNeedsApi.
  if (lBase.empty() || (aNeedsApi && lApi.empty())) return false;  // no service host: nothing is contacted
  fContext.Session->SetApiUrl(lApi);
  fContext.Session->SetBaseUrl(lBase);
  return true;
}

bool TqtnUpdateOperations::RequestNetworkUpdate(std::uint8_t aBits) {
  // Every request clears the results first: a pending result waits.
  if (!UpdateCheckAllowed()) return false;
  if (!SetServiceAddresses(false)) return false;
  fContext.Session->Request(aBits);
  return true;
}

TqtnUpdateItems TqtnUpdateOperations::DownloadedItems() const {
  const TqtnNetworkUpdateSession& lSession = *fContext.Session;
  TqtnUpdateItems lItems;
  lItems.NetConfig = lSession.fNetConfig;
  lItems.Rides = lSession.fRides;
  // The four video slots map one to one.
  for (int k = 0; k < 4; ++k) lItems.Video[k] = lSession.fVideo[k];
  lItems.Software = lSession.fSoftware;
  lItems.Bridge = lSession.fBridge;
  return lItems;
}

TqtnUpdateInstallContext TqtnUpdateOperations::InstallContext() const {
  TqtnUpdateInstallContext lContext;
  lContext.TempFolder = fContext.Folders->GetTempDirectory();
  lContext.UpdatesFolder = fContext.Folders->GetUpdatesDirectory();
  lContext.VideoDefFolder = fContext.Folders->GetVideoDefDirectory();
  if (fContext.ProgramFile.empty()) {
    std::error_code lError;
    // With the error_code overload a failed read leaves ProgramFile as an empty path instead of
    // throwing.
    lContext.ProgramFile = fs::read_symlink("/proc/self/exe", lError);
  } else {
    lContext.ProgramFile = fContext.ProgramFile;
  }
  lContext.PublicKey = fContext.PublicKey ? fContext.PublicKey() : qtnUpdatePublicKey();
  if (fContext.ProgramVersion) lContext.ProgramVersion = *fContext.ProgramVersion;
  lContext.ReloadCatalogue = fContext.ReloadCatalogue;
  lContext.RestartRace = fContext.RestartRace;
  // Read anew for each installation, with qtnDefaultMaxPackageBytes as the default and 1 to
  // INT64_MAX as the range.
  lContext.MaxUnpackedBytes = static_cast<std::uint64_t>(
      yrn::yrnServiceSettingInt("max_package_bytes", qtnDefaultMaxPackageBytes, 1, INT64_MAX));
  lContext.AfterStep = fContext.AfterStep;
  return lContext;
}

TqtnUpdateInstallResult TqtnUpdateOperations::InstallUpdates(const TqtnUpdateItems& aItems) {
  if (Installing()) throw EqtnUpdateInstall("Updates are being installed already");
  // Cleared before installing, so the result no longer counts as pending even when
  // qtnInstallUpdates raises; the exception reaches the caller.
  fContext.Session->ClearResults();
  TqtnUpdateInstallResult lResult = qtnInstallUpdates(InstallContext(), aItems);
  // A restart ends the process here, before the result is returned.
  if (lResult.Restarted) {
    if (fContext.EndProcessAtOnce) {
      fContext.EndProcessAtOnce();
    } else {
      ::_exit(0);
    }
  }
  return lResult;
}

void TqtnUpdateOperations::QueueRegistration(const TqtnRegisterGameNickRequest& aRequest) {
  // Every request fetches version.ini first: without the download base
  // (no update check ran yet) it would end before anything is posted.
  if (!SetServiceAddresses(true)) return;
  fContext.Session->RegisterNickname(fContext.Session->GetApiUrl(), aRequest);
}

TqtnRegistrationStart TqtnUpdateOperations::RegisterNickname(const TqtnRegisterGameNickRequest& aRequest) {
  if (Installing()) return TqtnRegistrationStart::NotQueued;
  const std::string lApi = fContext.ApiUrl ? fContext.ApiUrl() : qtnServiceApiUrl();
  const std::string lBase = fContext.DownloadBase ? fContext.DownloadBase() : qtnServiceDownloadBase();
  // No service host: nothing is contacted.
  if (lBase.empty() || lApi.empty()) return TqtnRegistrationStart::NotQueued;
  // A pending result must be installed first, since the registration's request would clear it.
  if (fContext.Session->fResultsReady) {
    const TqtnUpdateItems lItems = DownloadedItems();
    if (!ProgramUpdateMayStart(lItems)) return TqtnRegistrationStart::UpdateHeld;
    StartInstall(lItems, nullptr);
    // The registration waits on fInstall until FinishInstall, so it is queued after the
    // installation, whatever its outcome.
    fInstall->Registration = aRequest;
    return TqtnRegistrationStart::Queued;
  }
  QueueRegistration(aRequest);
  return TqtnRegistrationStart::Queued;
}

bool TqtnUpdateOperations::RequestNicknameList() {
  if (!UpdateCheckAllowed() || !SetServiceAddresses(true)) return false;
  fContext.Session->RequestNicknameList(fContext.Session->GetApiUrl());
  return true;
}

bool TqtnUpdateOperations::ProgramUpdateMayStart(const TqtnUpdateItems& aItems) {
  if (!aItems.Software || !fContext.BeforeProgramUpdate) return true;
  // The question's own event loop may have started an installation.
  return fContext.BeforeProgramUpdate() && !Installing();
}

void TqtnUpdateOperations::StartInstall(const TqtnUpdateItems& aItems, IqtnUpdateShell* aShell) {
  fContext.Session->ClearResults();
  // Built on the calling thread, so the installation's thread never reads fContext or the folders.
  TqtnUpdateInstallContext lContext = InstallContext();
  // The catalogue and the race client belong to the UI thread: FinishInstall.
  lContext.ReloadCatalogue = nullptr;
  lContext.RestartRace = nullptr;
  auto lInstall = std::make_unique<TInstall>();
  lInstall->Items = aItems;
  lInstall->Shell = aShell;
  // A reference to the heap object, not to lInstall: moving the unique_ptr into fInstall keeps the
  // object's address, so the reference holds until the thread is joined.
  TInstall& lShared = *lInstall;
  lInstall->Thread = std::thread([&lShared, lContext = std::move(lContext), aItems] {
    TInstallOutcome lOutcome;
    try {
      lOutcome.Result = qtnInstallUpdates(lContext, aItems);
    } catch (const std::exception& aError) {
      // An empty Error means success, so an exception with an empty message gets a fixed text
      // instead.
      lOutcome.Error = aError.what();
      if (lOutcome.Error.empty()) lOutcome.Error = "Updates not installed";
    }
    {
      std::lock_guard lGuard(lShared.Lock);
      lShared.Outcome = std::move(lOutcome);
      lShared.Ended = true;
    }
    // Called after the lock is released; it wakes WaitInstallEnded.
    lShared.Changed.notify_all();
  });
  fInstall = std::move(lInstall);
}

bool TqtnUpdateOperations::RunInstallProcedure(IqtnUpdateShell& aShell) {
  if (Installing()) return false;
  const TqtnUpdateItems lItems = DownloadedItems();
  if (lItems.Software) {
    if (!ProgramUpdateMayStart(lItems)) return false;
    aShell.ClosePage();
  } else {
    // The settings page replaces any page that uses the catalogue before the catalogue is
    // reloaded.
    aShell.OpenSettingsPage();
  }
  StartInstall(lItems, &aShell);
  return true;
}

bool TqtnUpdateOperations::WaitInstallEnded(std::chrono::milliseconds aLimit) const {
  if (!fInstall) return true;
  std::unique_lock lGuard(fInstall->Lock);
  // The predicate reads Ended under the lock; the return value is false when aLimit passes first.
  return fInstall->Changed.wait_for(lGuard, aLimit, [this] { return fInstall->Ended; });
}

std::optional<TqtnUpdateOperations::TInstallOutcome> TqtnUpdateOperations::FinishInstall() {
  if (!fInstall) return std::nullopt;
  {
    std::lock_guard lGuard(fInstall->Lock);
    if (!fInstall->Ended) return std::nullopt;
  }
  // Ended is set just before the thread's last step, so this join waits only briefly.
  fInstall->Thread.join();
  // Moving fInstall out makes Installing false before the follow-ups run; lInstall frees the state
  // at return.
  const std::unique_ptr<TInstall> lInstall = std::move(fInstall);
  TInstallOutcome lOutcome = std::move(lInstall->Outcome);
  const TqtnUpdateItems& lItems = lInstall->Items;
  if (lOutcome.Error.empty()) {
    if (lOutcome.Result.Restarted) {
      if (fContext.EndProcessAtOnce) {
        fContext.EndProcessAtOnce();
      } else {
        ::_exit(0);
      }
    } else {
      if ((lItems.Rides || lItems.AnyVideo()) && fContext.ReloadCatalogue) fContext.ReloadCatalogue();
      if (lItems.NetConfig && fContext.RestartRace) fContext.RestartRace();
      const std::vector<std::string>& lMissing = lOutcome.Result.Missing;
      // Only the install procedure has a shell (RegisterNickname passes nullptr). A program update
      // that was flagged but whose package was missing quits normally, through the shell.
      if (lInstall->Shell && lItems.Software &&
          std::find(lMissing.begin(), lMissing.end(), std::string(qtnSoftwarePackageName)) != lMissing.end()) {
        lInstall->Shell->Quit();
      }
    }
  }
  // Also after an error, so a waiting registration is never lost.
  if (lInstall->Registration) QueueRegistration(*lInstall->Registration);
  return lOutcome;
}

bool TqtnUpdateOperations::Retry() {
  if (Installing()) return false;
  // Clearing the failed result lets UpdateCheckAllowed pass for the full check.
  CancelUpdates();
  return RequestNetworkUpdate(cFullCheck);
}

}  // namespace qtn

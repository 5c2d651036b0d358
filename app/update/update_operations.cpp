#include "app/update/update_operations.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "network/update/service_contract.h"
#include "network/update/update_signature.h"

namespace qtn {

namespace fs = std::filesystem;

TqtnUpdateOperations::TqtnUpdateOperations(TContext aContext) : fContext(std::move(aContext)) {}

bool TqtnUpdateOperations::IsUpdateBusy() const { return fContext.Session->IsBusy() || fContext.Session->Pending(); }

bool TqtnUpdateOperations::UpdateCheckAllowed() const {
  if (UpdateCheckHold || (fContext.Hold && fContext.Hold()) || IsUpdateBusy()) return false;
  return !fContext.Session->fResultsReady;
}

bool TqtnUpdateOperations::UpdatesReady() const {
  if (IsUpdateBusy()) return false;
  return fContext.Session->fResultsReady && !fContext.Session->fError;
}

bool TqtnUpdateOperations::UpdateError() const { return !IsUpdateBusy() && fContext.Session->fError; }

bool TqtnUpdateOperations::SoftwareUpdateReady() const { return UpdatesReady() && fContext.Session->fSoftware; }

void TqtnUpdateOperations::CancelUpdates() {
  fContext.Session->ResetRequest();
  fContext.Session->ClearResults();
}

bool TqtnUpdateOperations::SetServiceAddresses(bool aNeedsApi) {
  const std::string lBase = fContext.DownloadBase ? fContext.DownloadBase() : qtnServiceDownloadBase();
  const std::string lApi = fContext.ApiUrl ? fContext.ApiUrl() : qtnServiceApiUrl();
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
    lContext.ProgramFile = fs::read_symlink("/proc/self/exe", lError);
  } else {
    lContext.ProgramFile = fContext.ProgramFile;
  }
  lContext.PublicKey = fContext.PublicKey ? fContext.PublicKey() : qtnUpdatePublicKey();
  if (fContext.ProgramVersion) lContext.ProgramVersion = *fContext.ProgramVersion;
  lContext.ReloadCatalogue = fContext.ReloadCatalogue;
  lContext.RestartRace = fContext.RestartRace;
  lContext.AfterStep = fContext.AfterStep;
  return lContext;
}

TqtnUpdateInstallResult TqtnUpdateOperations::InstallUpdates(const TqtnUpdateItems& aItems) {
  fContext.Session->ClearResults();
  TqtnUpdateInstallResult lResult = qtnInstallUpdates(InstallContext(), aItems);
  if (lResult.Restarted) {
    if (fContext.EndProcessAtOnce) {
      fContext.EndProcessAtOnce();
    } else {
      ::_exit(0);
    }
  }
  return lResult;
}

bool TqtnUpdateOperations::RegisterNickname(const TqtnRegisterGameNickRequest& aRequest) {
  if (fContext.Session->fResultsReady) InstallUpdates(DownloadedItems());
  // Every request fetches version.ini first: without the download base
  // (no update check ran yet) it would end before anything is posted.
  if (!SetServiceAddresses(true)) return false;
  fContext.Session->RegisterNickname(fContext.Session->GetApiUrl(), aRequest);
  return true;
}

bool TqtnUpdateOperations::RequestNicknameList() {
  if (!UpdateCheckAllowed() || !SetServiceAddresses(true)) return false;
  fContext.Session->RequestNicknameList(fContext.Session->GetApiUrl());
  return true;
}

TqtnUpdateInstallResult TqtnUpdateOperations::RunInstallProcedure(IqtnUpdateShell& aShell) {
  const TqtnUpdateItems lItems = DownloadedItems();
  if (lItems.Software) {
    aShell.ClosePage();
  } else {
    aShell.OpenSettingsPage();
  }
  TqtnUpdateInstallResult lResult = InstallUpdates(lItems);
  if (lItems.Software && !lResult.Restarted &&
      std::find(lResult.Missing.begin(), lResult.Missing.end(), std::string(qtnSoftwarePackageName)) !=
          lResult.Missing.end()) {
    aShell.Quit();
  }
  return lResult;
}

bool TqtnUpdateOperations::Retry() {
  CancelUpdates();
  return RequestNetworkUpdate(cFullCheck);
}

}  // namespace qtn

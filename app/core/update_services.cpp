#include "app/core/update_services.h"

#include <QApplication>

#include "app/core/application.h"
#include "app/core/unsaved_rides.h"
#include "app/framework/message_sink.h"
#include "network/update/nick_table_file.h"
#include "ridedata/rides/rlv_dir.h"

namespace qtn {

namespace {

// aOptions with the update key and the program's version of aContext when
// it lacks them.
TqtnNetworkUpdateSession::TOptions SessionOptions(TqtnNetworkUpdateSession::TOptions aOptions,
                                                   const TqtnUpdateOperations::TContext& aContext) {
  if (!aOptions.fPublicKey) aOptions.fPublicKey = aContext.PublicKey;
  if (!aOptions.fProgramVersion) aOptions.fProgramVersion = aContext.ProgramVersion;
  return aOptions;
}

}  // namespace

void qtnReloadCatalogueAfterUpdate() {
  if (TqtnApplication* lApp = qtnApplication()) {
    // Not over the rider's unsaved ride edits unless the rider says so;
    // kept, the new rides come with the next reading of the catalogue.
    if (!qtnResolveUnsavedRides(lApp->RideDir(), TqtnUnsavedRidesMoment::Reloading, QApplication::activeWindow()))
      return;
    lApp->RideDir().Reload();
    lApp->ScanRideDirRoot();
    // A damaged rides file of the rider is told now, not at the next
    // look at the ride list.
    if (const std::string lText = lApp->RideDir().TakeUserRidesMessage(); !lText.empty())
      qtnMessageSink().ShowError(lText);
  }
}

bool qtnSaveBeforeProgramUpdate() {
  TqtnApplication* lApp = qtnApplication();
  if (lApp == nullptr) return true;
  // Asked as at close: once the new program runs this process ends without
  // saving. Cancel (or a save that failed) installs nothing.
  if (!qtnResolveUnsavedRides(lApp->RideDir(), TqtnUnsavedRidesMoment::Restarting, QApplication::activeWindow()))
    return false;
  lApp->MainData().Save();
  return true;
}

TqtnAppUpdateSession::TqtnAppUpdateSession(TqtnFolders& aFolders, TqtnUpdateOperations::TContext aContext,
                                           const TqtnNetworkUpdateSession::TOptions& aOptions)
    : fSession(std::make_unique<TqtnNetworkUpdateSession>(aFolders, SessionOptions(aOptions, aContext))) {
  if (!aContext.PublicKey) aContext.PublicKey = aOptions.fPublicKey;
  if (!aContext.ProgramVersion) aContext.ProgramVersion = aOptions.fProgramVersion;
  aContext.Session = fSession.get();
  aContext.Folders = &aFolders;
  if (!aContext.ReloadCatalogue) aContext.ReloadCatalogue = qtnReloadCatalogueAfterUpdate;
  if (!aContext.BeforeProgramUpdate) aContext.BeforeProgramUpdate = qtnSaveBeforeProgramUpdate;
  if (!aContext.RestartRace) {
    aContext.RestartRace = [] {
      if (TqtnApplication* lApp = qtnApplication()) lApp->RaceRestart();
    };
  }
  if (!aContext.Hold) {
    aContext.Hold = [] {
      const TqtnApplication* lApp = qtnApplication();
      return lApp != nullptr && lApp->UpdateCheckHold;
    };
  }
  fOperations = std::make_unique<TqtnUpdateOperations>(std::move(aContext));
}

TqtnAppUpdateSession::~TqtnAppUpdateSession() {
  fOperations.reset();
  fSession.reset();
}

bool TqtnAppUpdateSession::IsBusy() const { return fOperations->IsUpdateBusy(); }

bool TqtnAppUpdateSession::UpdateCheckAllowed() const { return fOperations->UpdateCheckAllowed(); }

void TqtnAppUpdateSession::RequestNicknameList() { fOperations->RequestNicknameList(); }

bool TqtnAppUpdateSession::LoadNickTable(TqtnNickTable& aTable, const std::filesystem::path& aFile) {
  return qtnNickTableLoadFromFile(aTable, aFile);
}

void TqtnAppUpdateSession::SaveNickTable(const TqtnNickTable& aTable, const std::filesystem::path& aFile) {
  qtnNickTableSaveToFile(aTable, aFile);
}

std::unique_ptr<IqtnUpdateSession> qtnNewAppUpdateSession(TqtnFolders& aFolders) {
  return std::make_unique<TqtnAppUpdateSession>(aFolders);
}

}  // namespace qtn

// The update session the program gives the application object: the update
// session of network/update (its worker starts at once) with the
// application's update operations over it (app/update/update_operations.h),
// and the nick-table file nckt.eav. The main window reaches the operations
// through TqtnApplication::UpdateSession().Operations().
#pragma once

#include <memory>

#include "app/core/app_services.h"
#include "app/update/update_operations.h"
#include "network/update/update_session.h"

namespace qtn {

class TqtnAppUpdateSession final : public IqtnUpdateSession {
 public:
  // aContext's Session and Folders are filled in here; empty reload, restart
  // and BeforeProgramUpdate call qtnReloadCatalogueAfterUpdate, RaceRestart
  // and qtnSaveBeforeProgramUpdate. The session and the installation share
  // the update key and the program's version: each side's, when only one
  // gives them.
  TqtnAppUpdateSession(TqtnFolders& aFolders, TqtnUpdateOperations::TContext aContext = {},
                       const TqtnNetworkUpdateSession::TOptions& aOptions = {});
  ~TqtnAppUpdateSession() override;

  bool IsBusy() const override;
  bool UpdateCheckAllowed() const override;
  void RequestNicknameList() override;
  bool LoadNickTable(TqtnNickTable& aTable, const std::filesystem::path& aFile) override;
  void SaveNickTable(const TqtnNickTable& aTable, const std::filesystem::path& aFile) override;
  TqtnUpdateOperations* Operations() override { return fOperations.get(); }

  TqtnNetworkUpdateSession& Session() { return *fSession; }

 private:
  std::unique_ptr<TqtnNetworkUpdateSession> fSession;
  std::unique_ptr<TqtnUpdateOperations> fOperations;
};

// The catalogue reload after an update brought rides or videos: the
// process-wide application's catalogue read again and ScanRideDirRoot,
// a damaged rides file of the rider told in an error box. Unsaved ride
// edits are asked for first (qtnResolveUnsavedRides); kept, nothing is read
// again. UI thread.
void qtnReloadCatalogueAfterUpdate();

// Before a program update is installed (the new program starts and this
// process ends at once, with nothing of the close run): unsaved ride edits
// are asked about as at close (qtnResolveUnsavedRides), then the data file
// is saved. False, nothing saved but the rides on Save, when the rider
// cancelled or the rides could not be saved; a failing save of the data
// file raises. UI thread.
bool qtnSaveBeforeProgramUpdate();

// For TqtnAppContext::NewUpdateSession in the program.
std::unique_ptr<IqtnUpdateSession> qtnNewAppUpdateSession(TqtnFolders& aFolders);

}  // namespace qtn

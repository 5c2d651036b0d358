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
  // aContext's Session and Folders are filled in here; empty reload and
  // restart call the process-wide application's catalogue reload and
  // ScanRideDirRoot (telling a damaged rides file of the rider in an error
  // box), and RaceRestart. The session and the installation
  // share the update key and the program's version: each side's, when only
  // one gives them.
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

// For TqtnAppContext::NewUpdateSession in the program.
std::unique_ptr<IqtnUpdateSession> qtnNewAppUpdateSession(TqtnFolders& aFolders);

}  // namespace qtn

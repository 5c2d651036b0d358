/*
 * Adapts the process-wide application object to IqtnSettingsServices by forwarding calls to the
 * application, its update session or its race client. It also registers TfrmUser as the settings
 * page, with a leave hook that closes its riders map. Every call that goes through App() throws
 * std::runtime_error while no application exists.
 */
#include "pages/settings/settings_app_host.h"

#include <stdexcept>

#include "app/core/app_services.h"
#include "app/core/application.h"
#include "app/framework/main_pages.h"
#include "app/update/update_operations.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"

namespace qtn {

namespace {

class TqtnAppSettingsServices final : public IqtnSettingsServices {
 public:
  TqtnMainData& MainData() override { return App().MainData(); }
  bool SubPage() const override { return App().SubPage; }
  void SetSubPage(bool aValue) override { App().SubPage = aValue; }
  // While registering, no automatic update check starts.
  void SetRegistering(bool aValue) override { App().UpdateCheckHold = aValue; }
  bool IsUpdateBusy() override { return App().IsUpdateBusy(); }
  // Throws when the update session has no operations object, instead of returning a start result.
  TqtnRegistrationStart RegisterNickname(const TqtnRegisterGameNickRequest& aRequest) override {
    TqtnUpdateOperations* lOps = App().UpdateSession().Operations();
    if (lOps == nullptr) throw std::runtime_error("TfrmUser: no update operations");
    return lOps->RegisterNickname(aRequest);
  }
  // Does nothing unless the switch state marks a rename as pending. The move uses the previous
  // user folder recorded there, and clearing the state afterwards makes the rename happen only
  // once.
  void ApplyPendingRename(const std::string& aNewName) override {
    TqtnApplication& lApp = App();
    const TqtnUserSwitchState& lState = qtnUserSwitchState();
    if (!lState.RenamePending) return;
    lApp.RenameSegmentPerformance(lState.PreviousUserFolder, aNewName);
    lApp.ClearUserSwitchState();
  }
  void RaceRestart() override { App().RaceRestart(); }
  std::uint8_t RaceStatus() override { return App().RaceClient().Status(); }
  std::int32_t LargestRiderId() override { return App().LargestRiderId(); }
  void UserFromAntConfig(const yrn::TyrnAntConfigRec& aConfig, TqtnDataUser& aUser) override {
    TqtnApplication::UserFromAntConfig(aConfig, aUser);
  }

 private:
  // Looked up on each call rather than stored, so the services object can be installed before the
  // application exists.
  static TqtnApplication& App() {
    TqtnApplication* lApp = qtnApplication();
    if (lApp == nullptr) throw std::runtime_error("TfrmUser: no application");
    return *lApp;
  }
};

}  // namespace

void qtnRegisterSettingsMainPage() {
  // A function-local static, so the pointer handed to qtnSetSettingsServices stays valid until the
  // process ends. A second call installs the same object again.
  static TqtnAppSettingsServices lServices;
  qtnSetSettingsServices(&lServices);
  // The main window closes the riders map (DeactivateMapPage) before it
  // switches away from this page.
  qtnRegisterMainPage(qtnPageSettings, TqtnMainPage{TqtnPageClass::Of<TfrmUser>(), {}, [](TfrmProto* aPage) {
                                                      // Pages that are not a TfrmUser are left alone.
                                                      if (auto* lUser = dynamic_cast<TfrmUser*>(aPage))
                                                        lUser->DeactivateMapPage();
                                                    }});
}

}  // namespace qtn

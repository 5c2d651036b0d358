/*
 * Stops the virtual trainer before a calibration page starts its calibration; on close the page
 * leaves the event bus, restarts the trainer only if this page was the one that stopped it, and
 * clears the settings sub-page flag.
 */
#include "pages/calibration/trsetup_proto.h"

#include "pages/calibration/calibration_host.h"
#include "pages/settings/settings_services.h"
#include "support/events/event_server.h"

namespace qtn {

void TfrmTrSetupProto::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  fTrainerStopped = qtnCalibrationStopVirtualTrainer();
  StartTrainerCalibration();
}

void TfrmTrSetupProto::ClosePage(QObject* aSender, TqtnCloseAction& aAction) {
  TfrmProto::ClosePage(aSender, aAction);
  if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
  if (fTrainerStopped) {
    // The flag is cleared before the restart, so a second close does not restart the trainer
    // again.
    fTrainerStopped = false;
    qtnCalibrationRestartVirtualTrainer();
  }
  if (auto* lServices = qtnSettingsServices()) lServices->SetSubPage(false);
}

}  // namespace qtn

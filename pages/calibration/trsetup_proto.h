// What the two smart-trainer calibration pages (KICKR spin-down, FE-C
// calibration) share: while one is up the virtual trainer is stopped, so
// that only the calibration request reaches the trainer; on every way out
// the page leaves the bus, restarts the virtual trainer when it was the one
// that stopped it, and clears the settings page's sub-page flag.
#pragma once

#include "app/framework/page_proto.h"

namespace qtn {

class TfrmTrSetupProto : public TfrmProto {
  Q_OBJECT

 public:
  using TfrmProto::TfrmProto;

  // Stops the virtual trainer, then starts the page's calibration.
  void AfterFirstShow() override;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override;

 protected:
  // Asks the trainer for its calibration (again, on Restart).
  virtual void StartTrainerCalibration() = 0;

 private:
  bool fTrainerStopped = false;
};

}  // namespace qtn

// The FE-C trainer calibration page, a child of the settings page: while it
// is open the virtual trainer's worker is stopped (nothing but the
// calibration request reaches the trainer); it asks the ANT server for a
// calibration and follows the trainer's calibration pages in the sensor
// snapshots.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

#include "devices/ant/ant_sensors_state.h"
#include "pages/calibration/trsetup_proto.h"

class QFrame;
class QLabel;
class QToolButton;

namespace yrn {
class TyrnEventAntSensors;
}

namespace qtn {

// The snapshot's rule, first match: 0 and calibration in progress seen ->
// 1; 1 and speed too low -> 1; 1 and speed OK -> 2; 2 and success -> 3;
// 2 and failure -> 4. States 3 and 4 are final.
std::uint8_t qtnFecNextState(std::uint8_t aState, const yrn::TyrnAntSensorsState& aSensors);
QString qtnFecCaption(std::uint8_t aState);
// Gray, yellow, blue, lime, red.
QColor qtnFecBarColor(std::uint8_t aState);

class TfrmTrSetupFEC : public TfrmTrSetupProto {
  Q_OBJECT

 public:
  explicit TfrmTrSetupFEC(QWidget* aParent = nullptr);
  ~TfrmTrSetupFEC() override;

  bool PageKeyPress(QChar aKey) override;
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void Heartbeat(QObject* aSender) override;

  void StartCalibration();
  std::uint8_t State() const { return fState; }
  QColor BarColor() const;

  QFrame* shpTop = nullptr;
  QLabel* pnlMain = nullptr;
  QFrame* shpBottom = nullptr;
  QFrame* pnlStatusBar = nullptr;
  QToolButton* SpeedButton1 = nullptr;

 protected:
  void StartTrainerCalibration() override { StartCalibration(); }

 private:
  void OnAntSensors(const yrn::TyrnEventAntSensors& aEvent);

  std::uint8_t fState = 0;
  yrn::TyrnAntSensorsState fSensors;
};

}  // namespace qtn

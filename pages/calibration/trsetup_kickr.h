// The KICKR spin-down page, a child of the settings page: while it is open
// the virtual trainer's worker is stopped (nothing but the calibration
// request reaches the trainer); it asks the ANT server for a spin-down and
// follows the trainer's speed and its spin-down result.
//
// UI thread only.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "pages/calibration/trsetup_proto.h"

class QLabel;
class QFrame;
class QToolButton;

namespace yrn {
class TyrnEventAntSensors;
class TyrnEventKickrStatusSpindownResult;
}  // namespace yrn

namespace qtn {

struct TqtnDataUser;

// The speed (26 mph) above which the rider stops pedalling, m/s.
inline constexpr double cKickrSpindownSpeed = 11.62304;

// The heartbeat's state rule: state 0 becomes 1 once the speed (widened to
// double) exceeds cKickrSpindownSpeed; other states stay.
std::uint8_t qtnKickrNextState(std::uint8_t aState, float aSpeed);
// The instruction of a state, the threshold in mph when aImperial.
QString qtnKickrCaption(std::uint8_t aState, bool aImperial);
// The spin-down text: empty before state 2, then " Time: t Temp: t Offset: o".
QString qtnKickrSpindownText(std::uint8_t aState, const std::array<std::uint16_t, 3>& aValues);

class TfrmTrSetupKickr : public TfrmTrSetupProto {
  Q_OBJECT

 public:
  explicit TfrmTrSetupKickr(QWidget* aParent = nullptr);
  ~TfrmTrSetupKickr() override;

  bool PageKeyPress(QChar aKey) override;
  // aParams[0]: the settings page's user record (a pointer as quintptr).
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void Heartbeat(QObject* aSender) override;

  void StartSpindown();
  std::uint8_t State() const { return fState; }
  float Speed() const { return fSpeed; }

  QLabel* pnlKickrCalibrationCaption = nullptr;
  QFrame* pnlCurrentSpeed = nullptr;
  QLabel* pnlCurrentSpeedCap = nullptr;
  QLabel* pnlCurrentSpeedValue = nullptr;
  QFrame* pnlSpindown = nullptr;
  QLabel* pnlSpindownCaption = nullptr;
  QLabel* pnlSpindownValue = nullptr;
  QToolButton* spbOk = nullptr;
  QToolButton* spbRestart = nullptr;

 protected:
  void StartTrainerCalibration() override { StartSpindown(); }

 private:
  void OnAntSensors(const yrn::TyrnEventAntSensors& aEvent);
  void OnSpindownResult(const yrn::TyrnEventKickrStatusSpindownResult& aEvent);
  bool Imperial() const;

  const TqtnDataUser* fUser = nullptr;
  float fSpeed = 0;
  std::uint8_t fState = 0;
  std::array<std::uint16_t, 3> fSpindown{};
};

}  // namespace qtn

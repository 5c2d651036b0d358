// The three frames of the main window's status bar: the race client's
// network lamp, the ANT+ stick and sensor lamps, and the Dorv trainer's
// frame. They only colour lamps and set texts; the main window feeds them
// from its heartbeat. UI thread only.
//
// Lamps show the plain colours of pages/widgets/lamp.h.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "pages/widgets/lamp.h"
#include "ridedata/session/shared_session.h"

class QLabel;

namespace yrn {
struct TyrnAntSensorsState;
}

namespace qtn {

// The race client's connection status: 0 off line grey, 1 connecting
// yellow, 2 connected lime, 3 wrong version and 4 time-out red; another
// value keeps the colour. A status equal to the last shown one changes
// nothing; the first one is always shown (off line is grey from the first
// heartbeat on, not the lamp's silver design colour).
class TTfrZelvoNetStatus final : public QFrame {
  Q_OBJECT
 public:
  explicit TTfrZelvoNetStatus(QWidget* aParent = nullptr);
  void SetStatus(std::uint8_t aStatus);
  TqtnLamp* Lamp() const { return fLamp; }
  std::uint8_t LastStatus() const { return fLastStatus; }

 private:
  TqtnLamp* fLamp;
  QLabel* fLabel;
  // No status has this value: the first one is always shown.
  std::uint8_t fLastStatus = 0xFF;
};

// The inputs of the ANT lamps.
struct TqtnAntLampInputs {
  bool Stick = false;
  bool Power = false;
  bool SpeedCadence = false;
  bool HeartRate = false;
  bool Computrainer = false;
  bool Kickr = false;          // a KICKR is configured and live
  bool Fec = false;            // an FE-C trainer is configured and live
  bool FecIdentified = false;  // it reported a manufacturer id
  bool operator==(const TqtnAntLampInputs&) const = default;
};

// The inputs from a sensor snapshot and the CompuTrainer's link flag. An
// FE-C trainer counts as identified when its manufacturer id is neither 0
// nor 0xFFFF (both mean "not reported").
TqtnAntLampInputs qtnAntLampInputs(const yrn::TyrnAntSensorsState& aSnapshot, bool aComputrainerLinked);

// The trainer lamp and label: first match of CompuTrainer, KICKR, FE-C,
// else grey and empty.
struct TqtnTrainerLamp {
  QColor Color;
  QString Label;
};
TqtnTrainerLamp qtnTrainerLamp(const TqtnAntLampInputs& aInputs);

class TfrAntStatus final : public QFrame {
  Q_OBJECT
 public:
  explicit TfrAntStatus(QWidget* aParent = nullptr);
  void SetLamps(const TqtnAntLampInputs& aInputs);
  TqtnLamp* StickLamp() const { return fStick; }
  TqtnLamp* PowerLamp() const { return fPower; }
  TqtnLamp* SpeedCadenceLamp() const { return fSc; }
  TqtnLamp* HeartRateLamp() const { return fHr; }
  TqtnLamp* TrainerLamp() const { return fTrainer; }
  QLabel* TrainerLabel() const { return fTrainerLabel; }

 private:
  TqtnLamp *fStick, *fPower, *fSc, *fHr, *fTrainer;
  QLabel* fTrainerLabel;
};

// The Dorv trainer's frame: serial number, connection lamp (blinking while
// not connected), request rate and fan.
class TfrTrainerStatus final : public QFrame {
  Q_OBJECT
 public:
  explicit TfrTrainerStatus(QWidget* aParent = nullptr);
  void ShowState(const TqtnTrainerStateRec& aState);

  QLabel* TrainerId() const { return fTrainerId; }
  QWidget* RpsPanel() const { return fRpsPanel; }
  QLabel* Rps() const { return fRps; }
  QWidget* FanPanel() const { return fFanPanel; }
  TqtnLamp* ConnectionLamp() const { return fConnection; }
  TqtnLamp* RpsLamp() const { return fRpsLamp; }
  TqtnLamp* FanLamp() const { return fFan; }

 private:
  void UpdateConnectionLamp(std::uint8_t aConnection);

  QLabel* fTrainerId;
  TqtnLamp* fConnection;
  QWidget* fRpsPanel;
  QLabel* fRps;
  TqtnLamp* fRpsLamp;
  QWidget* fFanPanel;
  QLabel* fFanLabel;
  TqtnLamp* fFan;
  TqtnTrainerStateRec fState;
  std::uint32_t fCalls = 0;
  bool fBlink = false;
};

}  // namespace qtn

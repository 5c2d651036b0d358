// A value with its threshold lamp: a caption on the left, a round lamp and
// the value text on the right. The lamp's colour comes from the pure rule
// qtnValueBoxLamp; blinking colours alternate with black, the phase turning
// at every shown value once the blink interval has passed on the clock.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

#include "pages/widgets/lamp.h"
#include "support/platform/clock.h"

class QLabel;

namespace qtn {

// Lamp colours of the value boxes.
inline const QColor cValueLime{0, 255, 0};
inline const QColor cValueYellow{255, 255, 0};
inline const QColor cValueRed{255, 0, 0};
inline const QColor cValueFuchsia{255, 0, 255};
inline const QColor cValueBlack{0, 0, 0};

struct TqtnValueBoxLimits {
  float Low = 0;
  float Yellow = 0;
  float Red = 0;
  bool LowIsFine = false;
  bool ForceFine = false;
};

// The lamp for aValue, first match wins: forced fine lime; below Low lime
// when low is fine, else blinking red; Low..Yellow lime; Yellow..Red yellow;
// above Red blinking red; otherwise (a value no comparison holds for, NaN)
// blinking fuchsia.
struct TqtnValueBoxLamp {
  QColor Color;
  bool Blinking = false;
  // The colour shown in a blink phase (black in the off phase).
  QColor Shown(bool aBlinkOn) const { return Blinking && !aBlinkOn ? cValueBlack : Color; }
  bool operator==(const TqtnValueBoxLamp&) const = default;
};
TqtnValueBoxLamp qtnValueBoxLamp(const TqtnValueBoxLimits& aLimits, float aValue);

// aFormat with its one "%[width]g" replaced by aValue: the shortest text
// that reads back as the same single-precision value, in plain notation
// unless that is longer, right-aligned to the width; "NAN", "INF", "-INF"
// for the values that are not numbers. Invariant (never the locale).
std::string qtnFormatValue(std::string_view aFormat, float aValue);

class TqtnFrameValueBox : public QFrame {
  Q_OBJECT

 public:
  explicit TqtnFrameValueBox(QWidget* aParent = nullptr, const yrn::IyrnClock* aClock = nullptr);

  void SetClock(const yrn::IyrnClock* aClock);
  void SetCaption(const QString& aCaption);
  // Stores the format and shows the value again.
  void SetFormat(const std::string& aFormat);
  void SetForceFine(bool aFlag);
  // Stores the flag and shows the value again when it changed.
  void UpdateForceFine(bool aFlag);
  void SetThresholds(float aLow, float aYellow, float aRed);
  void SetLowIsFine(bool aFlag);
  void SetValue(float aValue);
  // UpdateForceFine(aForceA), SetForceFine(aForceB), SetValue(aValue).
  void Update(bool aForceA, bool aForceB, float aValue);

  float Value() const { return fValue; }
  bool BlinkOn() const { return fBlinkOn; }
  const TqtnValueBoxLimits& Limits() const { return fLimits; }
  TqtnValueBoxLamp Lamp() const { return qtnValueBoxLamp(fLimits, fValue); }
  // The colour the lamp shows now.
  QColor LampColor() const { return fShown; }
  QString ValueText() const;

  QLabel* pnlCaption = nullptr;
  QFrame* pnlValue = nullptr;
  TqtnLamp* shpValue = nullptr;
  QLabel* lblValue = nullptr;

 private:
  const yrn::IyrnClock& Clock() const;

  const yrn::IyrnClock* fClock = nullptr;
  std::uint64_t fLastBlink = 0;
  std::uint32_t fBlinkInterval = 0;
  TqtnValueBoxLimits fLimits;
  std::string fFormat = "%4g";
  float fValue = 0;
  bool fBlinkOn = false;
  QColor fShown = cValueLime;
};

}  // namespace qtn

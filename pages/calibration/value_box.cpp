/*
 * Implements the value box: qtnValueBoxLamp picks the lamp from the limits, qtnFormatValue writes
 * the number into the format, and the frame combines the two. Every setter that changes what is
 * shown ends in SetValue. SetValue rewrites the text, turns the blink phase once the interval has
 * passed on the clock, and paints the lamp with that phase's colour. When no clock is given, the
 * system clock is used.
 */
#include "pages/calibration/value_box.h"

#include <QHBoxLayout>
#include <QLabel>

#include <charconv>
#include <cmath>

#include "app/framework/plain_text.h"
#include "pages/calibration/calibration_host.h"

namespace qtn {

namespace {

std::string ShortestText(float aValue) {
  // to_chars would write nan and inf in lower case, so these values are spelled out in capitals
  // here.
  if (std::isnan(aValue)) return "NAN";
  if (std::isinf(aValue)) return aValue < 0 ? "-INF" : "INF";
  char lBuffer[64];
  // With no format argument, to_chars writes the shortest text that reads back as the same float,
  // independent of the locale; 64 bytes hold any float.
  const auto lResult = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, aValue);
  return std::string(lBuffer, lResult.ptr);
}

}  // namespace

TqtnValueBoxLamp qtnValueBoxLamp(const TqtnValueBoxLimits& aLimits, float aValue) {
  if (aLimits.ForceFine) return {cValueLime, false};
  if (aValue < aLimits.Low) return aLimits.LowIsFine ? TqtnValueBoxLamp{cValueLime, false} : TqtnValueBoxLamp{cValueRed, true};
  // The ranges overlap at Yellow, and a value equal to Yellow matches here first, so it is lime.
  // Example with Low 1, Yellow 5, Red 8: 5 is lime, 6 is yellow, 9 is blinking red.
  if (aLimits.Low <= aValue && aValue <= aLimits.Yellow) return {cValueLime, false};
  if (aLimits.Yellow <= aValue && aValue <= aLimits.Red) return {cValueYellow, false};
  if (aValue > aLimits.Red) return {cValueRed, true};
  // Reached only when none of the comparisons above holds, as with a NaN value.
  return {cValueFuchsia, true};
}

std::string qtnFormatValue(std::string_view aFormat, float aValue) {
  const std::size_t lPercent = aFormat.find('%');
  if (lPercent == std::string_view::npos) return std::string(aFormat);
  std::size_t lAt = lPercent + 1;
  std::size_t lWidth = 0;
  // The digits after % build the width, so "%12g" gives 12.
  while (lAt < aFormat.size() && aFormat[lAt] >= '0' && aFormat[lAt] <= '9') {
    lWidth = lWidth * 10 + static_cast<std::size_t>(aFormat[lAt] - '0');
    ++lAt;
  }
  // Any character other than g or G after the width, or a % at the very end, leaves the format
  // text unchanged.
  if (lAt >= aFormat.size() || (aFormat[lAt] != 'g' && aFormat[lAt] != 'G')) return std::string(aFormat);
  std::string lText = ShortestText(aValue);
  // Padding on the left right-aligns the number: "%4g" with 2.5 gives " 2.5".
  if (lText.size() < lWidth) lText.insert(0, lWidth - lText.size(), ' ');
  // Only the first % is replaced; text after the g is kept as it stands.
  return std::string(aFormat.substr(0, lPercent)) + lText + std::string(aFormat.substr(lAt + 1));
}

TqtnFrameValueBox::TqtnFrameValueBox(QWidget* aParent, const yrn::IyrnClock* aClock)
    : QFrame(aParent), fClock(aClock) {
  resize(320, 21);
  setMinimumHeight(21);
  setMaximumHeight(21);
  auto* lLayout = new QHBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);
  lLayout->setSpacing(0);
  pnlCaption = qtnNewLabel(QString(), this);
  pnlCaption->setObjectName("pnlCaption");
  pnlCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  pnlValue = new QFrame(this);
  pnlValue->setObjectName("pnlValue");
  pnlValue->setFixedWidth(89);
  auto* lValueLayout = new QHBoxLayout(pnlValue);
  lValueLayout->setContentsMargins(2, 0, 0, 0);
  lValueLayout->setSpacing(4);
  shpValue = new TqtnLamp(pnlValue, cValueLime);
  shpValue->setObjectName("shpValue");
  lblValue = qtnNewLabel(QString(), pnlValue);
  lblValue->setObjectName("lblValue");
  lblValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lValueLayout->addWidget(shpValue);
  lValueLayout->addWidget(lblValue, 1);
  lValueLayout->addSpacing(6);  // the spacer
  lLayout->addWidget(pnlCaption, 1);
  lLayout->addWidget(pnlValue);
  // The blink timer starts at construction, so the first phase turn waits one interval from now.
  fLastBlink = qtnCalibrationTicks(Clock());
}

const yrn::IyrnClock& TqtnFrameValueBox::Clock() const { return fClock != nullptr ? *fClock : yrn::yrnSystemClock(); }

void TqtnFrameValueBox::SetClock(const yrn::IyrnClock* aClock) {
  fClock = aClock;
  // A new clock restarts the blink timer in that clock's ticks, so ticks from two different clocks
  // are never compared.
  fLastBlink = qtnCalibrationTicks(Clock());
}

void TqtnFrameValueBox::SetCaption(const QString& aCaption) { pnlCaption->setText(aCaption); }

void TqtnFrameValueBox::SetFormat(const std::string& aFormat) {
  fFormat = aFormat;
  SetValue(fValue);
}

// Unlike UpdateForceFine, this does not show the value again; the lamp follows on the next
// SetValue.
void TqtnFrameValueBox::SetForceFine(bool aFlag) { fLimits.ForceFine = aFlag; }

void TqtnFrameValueBox::UpdateForceFine(bool aFlag) {
  if (fLimits.ForceFine == aFlag) return;
  fLimits.ForceFine = aFlag;
  SetValue(fValue);
}

void TqtnFrameValueBox::SetThresholds(float aLow, float aYellow, float aRed) {
  fLimits.Low = aLow;
  fLimits.Yellow = aYellow;
  fLimits.Red = aRed;
  SetValue(fValue);
}

void TqtnFrameValueBox::SetLowIsFine(bool aFlag) { fLimits.LowIsFine = aFlag; }

void TqtnFrameValueBox::SetValue(float aValue) {
  fValue = aValue;
  lblValue->setText(QString::fromStdString(qtnFormatValue(fFormat, aValue)));
  const std::uint64_t lNow = qtnCalibrationTicks(Clock());
  // The phase turns only when a value is shown, and at most once per call, however much time has
  // passed.
  if (lNow - fLastBlink > fBlinkInterval) {
    fBlinkOn = !fBlinkOn;
    fLastBlink = lNow;
  }
  // fShown keeps the painted colour for LampColor.
  fShown = Lamp().Shown(fBlinkOn);
  shpValue->SetColor(fShown);
}

void TqtnFrameValueBox::Update(bool aForceA, bool aForceB, float aValue) {
  UpdateForceFine(aForceA);
  // The A flag repaints at once when it changes. The B flag then overwrites it and takes effect in
  // the SetValue that follows, so B decides the lamp that is shown.
  SetForceFine(aForceB);
  SetValue(aValue);
}

QString TqtnFrameValueBox::ValueText() const { return lblValue->text(); }

}  // namespace qtn

// A small round lamp of one colour (the forms' round shapes), and the plain
// colours lamps show: lime (0,255,0) live or valid, red (255,0,0)
// configured but silent or invalid, grey (128,128,128) not configured,
// yellow (255,255,0) in progress, blue (0,0,255) valid but not confirmed,
// silver (192,192,192) the design colour, black (0,0,0) the dark phase of a
// blink.
#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>

namespace qtn {

inline const QColor cqtnLime{0, 255, 0};
inline const QColor cqtnRed{255, 0, 0};
inline const QColor cqtnYellow{255, 255, 0};
inline const QColor cqtnBlue{0, 0, 255};
inline const QColor cqtnGrey{128, 128, 128};
inline const QColor cqtnSilver{192, 192, 192};
inline const QColor cqtnBlack{0, 0, 0};

class TqtnLamp final : public QWidget {
  Q_OBJECT
 public:
  // A lamp of aSize x aSize pixels whose disc leaves aMargin pixels to each
  // edge, with a black outline.
  explicit TqtnLamp(QWidget* aParent = nullptr, const QColor& aColor = cqtnSilver, int aSize = 12,
                    qreal aMargin = 0.5);
  // Repaints only when the colour changes.
  void SetColor(const QColor& aColor);
  QColor Color() const { return fColor; }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QColor fColor;
  qreal fMargin;
};

}  // namespace qtn

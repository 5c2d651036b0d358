// Colours and small helpers shared by the workout node forms.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace qtn {

inline const QColor qtnWorkoutNavy{0, 0, 128};
inline const QColor qtnWorkoutMaroon{128, 0, 0};
inline const QColor qtnWorkoutPurple{128, 0, 128};
inline const QColor qtnWorkoutBlue{0, 0, 255};
// The tree's background (bytes 18, 20, 24).
inline const QColor qtnWorkoutTreeBackground{18, 20, 24};

// Fills aWidget with aColour and gives it white text.
void qtnSetFormColour(QWidget* aWidget, const QColor& aColour);
// A white caption at aRect.
QLabel* qtnMakeFormLabel(QWidget* aParent, const QString& aText, const QRect& aRect);

}  // namespace qtn

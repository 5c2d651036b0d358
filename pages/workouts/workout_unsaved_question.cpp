/*
 * Shows the unsaved-workouts box; only the leave-page offer gets the leaving text and true, the
 * other offer the closing text.
 */
#include "pages/workouts/workout_unsaved_question.h"

#include <QString>

namespace qtn {

TqtnUnsavedChoice qtnAskUnsavedWorkouts(QWidget* aParent, TqtnUnsavedOffer aOffer) {
  const bool leaving = aOffer == TqtnUnsavedOffer::SaveDiscardCancel;
  return qtnAskUnsaved(aParent, QStringLiteral("boxUnsavedWorkouts"), QString::fromUtf8(qtnUnsavedWorkoutsText),
                       QString::fromUtf8(leaving ? qtnUnsavedLeavingText : qtnUnsavedClosingText), leaving);
}

}  // namespace qtn

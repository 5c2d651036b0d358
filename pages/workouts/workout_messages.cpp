/*
 * Shows error and information texts as modal message boxes titled "Workouts" over the parent
 * widget.
 */
#include "pages/workouts/workout_messages.h"

#include <QMessageBox>

namespace qtn {

void TqtnWorkoutMessageBoxes::ShowError(const QString& aText) {
  QMessageBox::critical(fParent, QStringLiteral("Workouts"), aText);
}

void TqtnWorkoutMessageBoxes::ShowInformation(const QString& aText) {
  QMessageBox::information(fParent, QStringLiteral("Workouts"), aText);
}

}  // namespace qtn

#include "pages/workouts/workout_unsaved_question.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace qtn {

TqtnUnsavedChoice qtnAskUnsavedWorkouts(QWidget* aParent, TqtnUnsavedOffer aOffer) {
  const bool leaving = aOffer == TqtnUnsavedOffer::SaveDiscardCancel;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Zelvo"), QString::fromUtf8(qtnUnsavedWorkoutsText),
                  QMessageBox::NoButton, aParent != nullptr ? aParent->window() : nullptr);
  box.setObjectName(QStringLiteral("boxUnsavedWorkouts"));
  box.setInformativeText(QString::fromUtf8(leaving ? qtnUnsavedLeavingText : qtnUnsavedClosingText));
  QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
  save->setObjectName(QStringLiteral("btnSave"));
  QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("btnDiscard"));
  QPushButton* cancel = nullptr;
  if (leaving) {
    cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    box.setEscapeButton(cancel);
  }
  box.setDefaultButton(save);
  box.exec();
  if (box.clickedButton() == save) return TqtnUnsavedChoice::Save;
  if (box.clickedButton() == discard) return TqtnUnsavedChoice::Discard;
  return TqtnUnsavedChoice::Cancel;
}

}  // namespace qtn

#include "pages/workouts/workout_unsaved_question.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/framework/plain_text.h"

namespace qtn {

TqtnUnsavedChoice qtnAskUnsavedWorkouts(QWidget* aParent, TqtnUnsavedOffer aOffer) {
  const bool leaving = aOffer == TqtnUnsavedOffer::SaveDiscardCancel;
  const std::unique_ptr<QMessageBox> owner =
      qtnNewMessageBox(QMessageBox::Warning, QStringLiteral("Zelvo"), QString::fromUtf8(qtnUnsavedWorkoutsText),
                       QMessageBox::NoButton, aParent != nullptr ? aParent->window() : nullptr,
                       QString::fromUtf8(leaving ? qtnUnsavedLeavingText : qtnUnsavedClosingText));
  QMessageBox& box = *owner;
  box.setObjectName(QStringLiteral("boxUnsavedWorkouts"));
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

/*
 * Builds a modal warning box through qtnNewMessageBox, adds Save, Discard and, when asked, Cancel
 * buttons with fixed object names, runs it, and turns the clicked button into a TqtnUnsavedChoice.
 */
#include "app/framework/unsaved_question.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/framework/plain_text.h"

namespace qtn {

TqtnUnsavedChoice qtnAskUnsaved(QWidget* aParent, const QString& aBoxName, const QString& aText,
                                const QString& aQuestion, bool aCancel) {
  // The box sits over the top-level window of aParent rather than aParent itself; with a null
  // parent it has no owner window.
  const std::unique_ptr<QMessageBox> owner =
      qtnNewMessageBox(QMessageBox::Warning, QStringLiteral("Zelvo"), aText, QMessageBox::NoButton,
                       aParent != nullptr ? aParent->window() : nullptr, aQuestion);
  QMessageBox& box = *owner;
  box.setObjectName(aBoxName);
  QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
  save->setObjectName(QStringLiteral("btnSave"));
  QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("btnDiscard"));
  if (aCancel) {
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // Only with a Cancel button does Escape map to one; without it Escape has no button to press.
    box.setEscapeButton(cancel);
  }
  box.setDefaultButton(save);
  box.exec();
  if (box.clickedButton() == save) return TqtnUnsavedChoice::Save;
  if (box.clickedButton() == discard) return TqtnUnsavedChoice::Discard;
  // Anything but Save or Discard answers Cancel, including a null clickedButton.
  return TqtnUnsavedChoice::Cancel;
}

}  // namespace qtn

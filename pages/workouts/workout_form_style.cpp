/*
 * Qt helpers that give the workout node forms their look: a filled background with white text, and
 * white caption labels.
 */
#include "pages/workouts/workout_form_style.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "app/framework/plain_text.h"

namespace qtn {

void qtnSetFormColour(QWidget* aWidget, const QColor& aColour) {
  QPalette palette = aWidget->palette();
  palette.setColor(QPalette::Window, aColour);
  palette.setColor(QPalette::WindowText, Qt::white);
  aWidget->setPalette(palette);
  // Without auto-fill, the Window colour set above would not be painted behind the widget.
  aWidget->setAutoFillBackground(true);
  QFont font = aWidget->font();
  font.setPixelSize(11);
  aWidget->setFont(font);
}

QLabel* qtnMakeFormLabel(QWidget* aParent, const QString& aText, const QRect& aRect) {
  auto* label = qtnNewLabel(aText, aParent);
  label->setGeometry(aRect);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace qtn

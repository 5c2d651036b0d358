/*
 * Navy node form for the workout itself: a name edit, a label that replaces it in view-only mode,
 * and a profile strip along the bottom. The strip's paintEvent calls back into PaintProfile on its
 * parent form, which flattens the node's workout and draws one filled shape per step.
 */
#include "pages/workouts/workout_name_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPolygon>
#include <QToolButton>

#include <cmath>

#include "app/framework/plain_text.h"
#include "pages/workouts/workout_form_style.h"

namespace qtn {

void TqtnWorkoutProfileBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The box draws only when its parent is a TfrmWorkoutName; otherwise it stays unpainted.
  if (const auto* form = qobject_cast<const TfrmWorkoutName*>(parentWidget()))
    form->PaintProfile(painter, rect());
}

TfrmWorkoutName::TfrmWorkoutName(QWidget* aParent) : TqtnWorkoutTreeNodeForm(aParent) {
  setFixedSize(cWidth, cHeight);
  qtnSetFormColour(this, qtnWorkoutNavy);
  auto* caption = qtnMakeFormLabel(this, QStringLiteral("Workout name:"), QRect(4, 4, 84, 20));
  caption->setObjectName(QStringLiteral("lblWorkoutName"));
  edWorkoutName = new QLineEdit(this);
  edWorkoutName->setObjectName(QStringLiteral("edWorkoutName"));
  edWorkoutName->setMaxLength(cMaxNameLength);
  edWorkoutName->setGeometry(90, 3, 230, 22);
  PanelName = qtnMakeFormLabel(this, QString(), QRect(90, 3, 230, 22));
  PanelName->setObjectName(QStringLiteral("PanelName"));
  PanelName->hide();
  PlaceDeleteButton(QRect(326, 4, 20, 20));
  pb = new TqtnWorkoutProfileBox(this);
  pb->setObjectName(QStringLiteral("pb"));
  pb->setGeometry(0, cHeight - cProfileHeight, cWidth, cProfileHeight);
  setFocusProxy(edWorkoutName);
}

void TfrmWorkoutName::LoadNode(bool aCanDelete) {
  const QString name = fNode != nullptr ? QString::fromStdU16String(fNode->Data.Name) : QString();
  edWorkoutName->setText(name);
  // Clearing the modified flag means SaveNode writes the name back only after the rider edits it.
  edWorkoutName->setModified(false);
  PanelName->setText(qtnShownText(name, cMaxNameLength));
  SpeedButton1->setVisible(aCanDelete);
  pb->update();
}

void TfrmWorkoutName::SaveNode() {
  if (fNode == nullptr || !edWorkoutName->isModified()) return;
  fNode->Data.Name = edWorkoutName->text().toStdU16String();
}

void TfrmWorkoutName::SetViewOnly() {
  fViewOnly = true;
  edWorkoutName->hide();
  PanelName->show();
}

void TfrmWorkoutName::PaintProfile(QPainter& aPainter, const QRect& aRect) const {
  aPainter.fillRect(aRect, qtnWorkoutNavy);
  if (fNode == nullptr) return;
  TqtnWorkoutFlat flat;
  // The workout is flattened again on each paint, so the profile follows every edit.
  TqtnWorkoutTree::FlattenWorkout(*fNode, flat);
  // A zero length or a zero peak would make the scales below divide by zero.
  if (!(flat.TotalMinutes > 0) || !(flat.MaxTarget > 0)) return;
  // Example: a 300-pixel-wide box and the 41.75-minute default give about 7.19 pixels per minute;
  // with a box 40 pixels high and a peak of 140, a step at 140 rises the full 40 pixels.
  const double xScale = aRect.width() / flat.TotalMinutes;
  const double yScale = aRect.height() / static_cast<double>(flat.MaxTarget);
  const int bottom = aRect.y() + aRect.height();
  aPainter.setPen(qtnWorkoutBlue);
  aPainter.setBrush(qtnWorkoutBlue);
  for (const TqtnWorkoutRecFlat& step : flat.Items) {
    // Neighbouring steps share one time value, so they round to the same x and the shapes meet
    // without gaps.
    const int x0 = aRect.x() + static_cast<int>(std::lround(step.StartTime * xScale));
    const int x1 = aRect.x() + static_cast<int>(std::lround(step.EndTime * xScale));
    const int h0 = static_cast<int>(std::trunc(step.Start * yScale));
    const int h1 = static_cast<int>(std::trunc(step.End * yScale));
    const QPoint points[] = {{x0, bottom}, {x0, bottom - h0}, {x1, bottom - h1}, {x1, bottom}};
    aPainter.drawPolygon(points, 4);
  }
}

}  // namespace qtn

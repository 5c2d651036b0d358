/*
 * Holds what every node form shares: the delete button and the two ways an editor hands its values
 * to the tree form. Both ways do nothing while the form is detached or view-only, and both only
 * post a request to the tree form instead of changing the tree here.
 */
#include "pages/workouts/workout_node_form.h"

#include <QToolButton>

#include "pages/workouts/workout_tree_form.h"

namespace qtn {

TqtnWorkoutTreeNodeForm::TqtnWorkoutTreeNodeForm(QWidget* aParent) : QWidget(aParent) {
  setAutoFillBackground(true);
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("X"));
  SpeedButton1->setFocusPolicy(Qt::NoFocus);
  SpeedButton1->setAutoFillBackground(true);
  connect(SpeedButton1, &QToolButton::clicked, this, &TqtnWorkoutTreeNodeForm::DeleteClicked);
}

void TqtnWorkoutTreeNodeForm::Attach(TfrmWorkoutTree* aTreeForm, TqtnWorkoutTreeItem* aNode) {
  fTreeForm = aTreeForm;
  fNode = aNode;
}

void TqtnWorkoutTreeNodeForm::PlaceDeleteButton(const QRect& aRect) { SpeedButton1->setGeometry(aRect); }

void TqtnWorkoutTreeNodeForm::DeleteClicked() {
  if (fNode == nullptr || fTreeForm == nullptr || fViewOnly) return;
  try {
    SaveNode();
  } catch (const std::exception&) {
    // The node goes anyway.
  }
  fTreeForm->PostDeleteNode(fNode);
}

void TqtnWorkoutTreeNodeForm::SaveAndRefresh() {
  if (fNode == nullptr || fTreeForm == nullptr || fViewOnly) return;
  try {
    SaveNode();
  } catch (const std::exception&) {
    // A failed save posts no refresh, so the page keeps the workout it had before the value that
    // could not be taken.
    return;
  }
  fTreeForm->PostFlattenFocused();
}

bool qtnParseWorkoutInt(const QString& aText, int& aValue) {
  bool ok = false;
  // Base 10 only; on failure aValue keeps whatever it held before.
  const int value = aText.trimmed().toInt(&ok, 10);
  if (ok) aValue = value;
  return ok;
}

}  // namespace qtn

/*
 * Maroon node form for a repeat group. Its combo box lists the counts 1 to
 * TqtnWorkoutTree::cMaxRepeat, LoadNode selects the node's count, and each pick by the rider is
 * saved at once through SaveAndRefresh.
 */
#include "pages/workouts/workout_group_form.h"

#include <QComboBox>
#include <QToolButton>

#include "pages/workouts/workout_form_style.h"

namespace qtn {

TfrmWorkoutGroup::TfrmWorkoutGroup(QWidget* aParent) : TqtnWorkoutTreeNodeForm(aParent) {
  setFixedSize(cWidth, cHeight);
  qtnSetFormColour(this, qtnWorkoutMaroon);
  qtnMakeFormLabel(this, QStringLiteral("Repeat group:"), QRect(4, 4, 76, 20));
  cbRepeatGroup = new QComboBox(this);
  cbRepeatGroup->setObjectName(QStringLiteral("cbRepeatGroup"));
  // The item at index i holds the count i + 1, which both LoadNode and SaveNode rely on.
  for (int i = 1; i <= TqtnWorkoutTree::cMaxRepeat; ++i) cbRepeatGroup->addItem(QString::number(i));
  cbRepeatGroup->setGeometry(82, 3, 54, 22);
  PlaceDeleteButton(QRect(143, 4, 20, 20));
  setFocusProxy(cbRepeatGroup);
  connect(cbRepeatGroup, &QComboBox::currentIndexChanged, this, &TfrmWorkoutGroup::RepeatChanged);
}

void TfrmWorkoutGroup::LoadNode(bool aCanDelete) {
  // fLoading stops the currentIndexChanged signal raised by setCurrentIndex from saving back while
  // the node is being shown.
  fLoading = true;
  const std::int32_t repeat = fNode != nullptr ? fNode->Data.RepeatCount() : 1;
  // Example: a count of 3 selects index 2.
  cbRepeatGroup->setCurrentIndex(repeat >= 1 && repeat <= TqtnWorkoutTree::cMaxRepeat ? repeat - 1 : -1);
  fLoading = false;
  SpeedButton1->setVisible(aCanDelete);
}

void TfrmWorkoutGroup::SaveNode() {
  if (fNode == nullptr) return;
  const int index = cbRepeatGroup->currentIndex();
  if (index >= 0) fNode->Data.Value1 = index + 1;
}

void TfrmWorkoutGroup::SetViewOnly() { fViewOnly = true; }

void TfrmWorkoutGroup::RepeatChanged() {
  if (!fLoading) SaveAndRefresh();
}

}  // namespace qtn

// The group row: how often its intervals repeat (maroon).
#pragma once

#include "pages/workouts/workout_node_form.h"

class QComboBox;

namespace qtn {

class TfrmWorkoutGroup final : public TqtnWorkoutTreeNodeForm {
  Q_OBJECT

 public:
  static constexpr int cWidth = 167;
  static constexpr int cHeight = 28;

  explicit TfrmWorkoutGroup(QWidget* aParent = nullptr);

  // Selects the item of the repeat count; a count outside 1..20 (read from
  // a file) selects none.
  void LoadNode(bool aCanDelete) override;
  // Repeat count = selected index + 1; with no item selected the count
  // stays as it is, so an out-of-range count is kept until the rider picks
  // one.
  void SaveNode() override;
  void SetViewOnly() override;

  QComboBox* cbRepeatGroup = nullptr;

 private:
  void RepeatChanged();
  bool fLoading = false;
};

}  // namespace qtn

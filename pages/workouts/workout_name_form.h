// The workout row: its name and the workout's power profile (navy).
#pragma once

#include <QWidget>

#include "pages/workouts/workout_node_form.h"

class QLabel;
class QLineEdit;

namespace qtn {

// The paint box under the name: draws the profile of its form's workout.
class TqtnWorkoutProfileBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
};

class TfrmWorkoutName final : public TqtnWorkoutTreeNodeForm {
  Q_OBJECT

 public:
  static constexpr int cWidth = 350;
  static constexpr int cHeight = 67;
  static constexpr int cProfileHeight = 36;
  static constexpr int cMaxNameLength = 90;

  explicit TfrmWorkoutName(QWidget* aParent = nullptr);

  void LoadNode(bool aCanDelete) override;
  // Takes the edit's text only when the rider changed it, so a name the
  // edit cannot hold (longer than 90 units) stays as read.
  void SaveNode() override;
  void SetViewOnly() override;

  QLineEdit* edWorkoutName = nullptr;
  QLabel* PanelName = nullptr;
  TqtnWorkoutProfileBox* pb = nullptr;

  // Draws the profile of the node's workout into aRect: a navy box and one
  // blue polygon per step (only the box when the workout has no length or
  // no target above 0).
  void PaintProfile(class QPainter& aPainter, const QRect& aRect) const;
};

}  // namespace qtn

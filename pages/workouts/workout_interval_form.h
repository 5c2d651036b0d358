// The interval row: minutes, seconds and the start and end target in per
// cent of FTP (purple). Tab keys move through the tree (see KeyFromEdit).
#pragma once

#include "pages/workouts/workout_node_form.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace qtn {

class TfrmWorkoutInterval final : public TqtnWorkoutTreeNodeForm {
  Q_OBJECT

 public:
  static constexpr int cWidth = 318;
  static constexpr int cHeight = 43;

  // Accepted values; what a text that is not a number becomes.
  static constexpr int cMinPercent = 25;
  static constexpr int cMaxPercent = 1000;
  static constexpr int cDefaultPercent = 50;
  static constexpr int cMaxMinutes = 60;
  static constexpr int cMaxSeconds = 60;
  static constexpr int cDefaultMinutes = 1;
  static constexpr int cDefaultSeconds = 0;

  explicit TfrmWorkoutInterval(QWidget* aParent = nullptr);

  void LoadNode(bool aCanDelete) override;
  // Minutes, seconds, start and end = the edits' integers; raises when an
  // edit does not hold one.
  void SaveNode() override;
  void SetViewOnly() override;

  // Puts aEdit's text into its range (the value-entry rules), as leaving
  // the edit does. Leaving the minutes with 0 min 0 s gives 0 min 10 s;
  // leaving the seconds with 0 min 0 s gives 1 min 0 s.
  void NormalizeEdit(QLineEdit* aEdit);

  QLineEdit* edFrom = nullptr;
  QLineEdit* edTo = nullptr;
  QLineEdit* edMin = nullptr;
  QLineEdit* edSec = nullptr;
  QToolButton* btnCopyStart = nullptr;  // ">"
  QLabel* lblFrom = nullptr;
  QLabel* lblTo = nullptr;
  QLabel* lblMin = nullptr;
  QLabel* lblSec = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  // Leaving an edit: its range, then the node and the page's workout.
  void EditLeft(QLineEdit* aEdit);
  // Tab keys: Shift+Tab in the start edit goes to the previous node (code
  // 1); Ctrl+Tab in the seconds edit adds an interval at the end of the
  // group (code 2); Tab there goes to the next interval or adds one (code
  // 3). Alt keeps the normal handling. True when the key was taken.
  bool KeyFromEdit(QLineEdit* aEdit, class QKeyEvent* aKey);
  void CopyStartToEnd();
};

}  // namespace qtn

// Base of the small borderless forms that show and edit one node of the
// workout tree: a hidden template of each kind paints every row of that
// kind, and one live form is the open editor.
#pragma once

#include <QWidget>

#include "pages/workouts/workout_tree.h"

class QToolButton;

namespace qtn {

class TfrmWorkoutTree;

class TqtnWorkoutTreeNodeForm : public QWidget {
  Q_OBJECT

 public:
  explicit TqtnWorkoutTreeNodeForm(QWidget* aParent = nullptr);

  // Binds the form to a node of aTreeForm's tree (null to detach: a
  // detached form ignores its controls' events).
  void Attach(TfrmWorkoutTree* aTreeForm, TqtnWorkoutTreeItem* aNode);
  TqtnWorkoutTreeItem* Node() const { return fNode; }
  TfrmWorkoutTree* TreeForm() const { return fTreeForm; }
  bool ViewOnly() const { return fViewOnly; }

  // Shows the node's values; the delete button only when aCanDelete.
  virtual void LoadNode(bool aCanDelete) = 0;
  // Stores the controls' values into the node. Raises std::runtime_error
  // when a value cannot be taken; the node is then left unchanged.
  virtual void SaveNode() = 0;
  // Labels instead of edits: the form only draws a node.
  virtual void SetViewOnly() = 0;

  // The delete button "X".
  QToolButton* DeleteButton() const { return SpeedButton1; }

 protected:
  // Places the delete button at aRect; every editor has one.
  void PlaceDeleteButton(const QRect& aRect);
  // The editor's "X": save, then ask the tree form to delete the node.
  void DeleteClicked();
  // Saves into the node and asks the tree form to refresh the page's
  // workout; errors stay in the editor.
  void SaveAndRefresh();

  TfrmWorkoutTree* fTreeForm = nullptr;
  TqtnWorkoutTreeItem* fNode = nullptr;
  bool fViewOnly = false;
  QToolButton* SpeedButton1 = nullptr;
};

// Parses an integer as a rider types it (blanks around it allowed); false
// when the text is not one.
bool qtnParseWorkoutInt(const QString& aText, int& aValue);

}  // namespace qtn

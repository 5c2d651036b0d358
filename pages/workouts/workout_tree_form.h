// The workout editor: every workout of workouts.vst as a tree of three
// levels (workout, group, interval), edited in place, saved and reverted,
// and the focused workout flattened into the page's workout.
//
// Every row is drawn as the picture of its editor: the delegate binds the
// hidden template of the row's kind to the row and renders it. One live
// editor at a time sits over the focused row (opened when the focus moves,
// closed with its values saved when it moves again). Requests that the
// editors make (delete a node, refresh the page's workout, move on with the
// Tab keys) and the opening of an editor after a focus change are queued
// calls on this form, so they run after the event that caused them.
//
// The first workout ("FREE_RIDE", put first by the loader) and everything
// under it cannot be edited or deleted. UI thread only.
#pragma once

#include <QImage>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "pages/workouts/workout_flat.h"
#include "pages/workouts/workout_tree.h"
#include "pages/workouts/workout_tree_model.h"
#include "pages/workouts/workout_unsaved_question.h"

class QTreeView;
class QToolButton;

namespace qtn {

class TqtnWorkoutTreeNodeForm;
class TfrmWorkoutName;
class TfrmWorkoutGroup;
class TfrmWorkoutInterval;
class TfrmWorkoutTree;

// Sizes and paints the rows from the tree form's templates.
class TqtnWorkoutTreeDelegate final : public QStyledItemDelegate {
 public:
  explicit TqtnWorkoutTreeDelegate(TfrmWorkoutTree& aForm);
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  // The open editor covers the row's content at +2 in both directions.
  void updateEditorGeometry(QWidget* aEditor, const QStyleOptionViewItem& aOption,
                            const QModelIndex& aIndex) const override;

 private:
  TfrmWorkoutTree& fForm;
  mutable QImage fPicture;  // the row picture's image, reused
};

class TfrmWorkoutTree final : public QWidget {
  Q_OBJECT

 public:
  using TChangeCallback = std::function<void()>;

  // aPageWorkout (the page's workout, may be null) is filled with the
  // focused workout and then aOnChange runs. Damage and save reports go to
  // the program's message sink. The workouts are loaded from aFile at once.
  TfrmWorkoutTree(std::filesystem::path aFile, TqtnWorkoutFlat* aPageWorkout, TChangeCallback aOnChange,
                  QWidget* aParent = nullptr);
  ~TfrmWorkoutTree() override;

  // Reloads the file (a missing file leaves "FREE_RIDE" alone); damage is
  // reported through the message sink, naming the unchanged copy.
  void LoadWorkouts();
  // Commits an open editor, then replaces the file safely. A failure (or an
  // editor that cannot take its values) is reported and answers false; the
  // old file then stays whole.
  bool SaveWorkouts();
  // Edits that were not saved: the open editor's values count (they are
  // put into their node; the editor stays open). An editor that cannot
  // take its values holds an edit too.
  bool HasUnsavedEdits();
  // Before the edits are lost (the page is left, the program closes):
  // without unsaved edits nothing is asked and the answer is true;
  // otherwise the rider is asked (aOffer: what may be answered). Save
  // saves (true when saved; a failed save is reported and keeps the page),
  // Discard puts back what the file held when it was last loaded or saved
  // (true), Cancel keeps the page (false). While the question is open, a
  // second request answers false.
  bool ResolveUnsavedEdits(TqtnUnsavedOffer aOffer);
  // Who asks (the modal box by default; tests give their own).
  void SetUnsavedAsker(TqtnUnsavedAsker aAsker) { fAsker = std::move(aAsker); }
  // Puts back what was last loaded from or saved to the file, without
  // reading it again.
  void DiscardEdits();

  // Fills aTarget with aNode's workout; with no target the page's workout,
  // and then the change callback runs.
  void FlattenWorkout(const TqtnWorkoutTreeItem& aNode, TqtnWorkoutFlat* aTarget = nullptr);

  // Edit link: open the editor of aIndex (when it may be edited), commit it
  // (false when the editor cannot take its values: it stays open), or close
  // it without saving.
  bool EditNode(const QModelIndex& aIndex);
  bool EndEdit();
  void CancelEdit();

  // The buttons.
  void NewWorkout();
  void NewGroup();
  void InsertGroup();
  void NewInterval();
  void InsertInterval();

  // Focus and select aIndex (its parents expanded).
  void FocusIndex(const QModelIndex& aIndex);
  QModelIndex FocusedIndex() const;
  TqtnWorkoutTreeItem* FocusedItem() const;
  // No node of the first workout may be edited or deleted.
  bool CanEdit(const TqtnWorkoutTreeItem* aItem) const;

  // Queued requests of the editors.
  void PostDeleteNode(TqtnWorkoutTreeItem* aNode);
  void PostFlattenFocused();
  void PostMoveFromInterval(TqtnWorkoutTreeItem* aNode, int aCode);
  // Handlers of the requests (also callable directly).
  void DeleteNode(const QModelIndex& aIndex);
  void FlattenFocused();
  void MoveFromInterval(const QModelIndex& aIndex, int aCode);

  TqtnWorkoutTree& Tree() { return fTree; }
  TqtnWorkoutTreeModel& Model() const { return *fModel; }
  QTreeView* View() const { return vst; }
  TqtnWorkoutTreeNodeForm* Editor() const { return fEditor; }
  QModelIndex EditedIndex() const { return fEditedIndex; }
  // The hidden template that draws nodes of aKind.
  TqtnWorkoutTreeNodeForm* TemplateFor(std::uint8_t aKind) const;
  const std::filesystem::path& FileName() const { return fFile; }

  QToolButton* spbNewWorkout = nullptr;
  QToolButton* spbNewInterval = nullptr;
  QToolButton* spbInsInterval = nullptr;
  QToolButton* spbNewGroup = nullptr;
  QToolButton* spbInsGroup = nullptr;
  QToolButton* spbCancel = nullptr;
  QToolButton* spbSave = nullptr;

  // Sizes of the form and its toolbar.
  static constexpr int cWidth = 510;
  static constexpr int cHeight = 500;
  static constexpr int cToolbarHeight = 35;

 private:
  // Closes the editor, runs aReset (which changes the tree) as a model
  // reset and selects the first workout.
  void ResetTree(const std::function<void()>& aReset);
  void CurrentChanged(const QModelIndex& aCurrent, const QModelIndex& aPrevious);
  void OpenEditorQueued(const QPersistentModelIndex& aIndex);
  void UpdateButtons();
  // Inserts aNode under aParent at aRow, focuses it and opens its editor.
  void AddNode(TqtnWorkoutTreeItem* aParent, int aRow, TqtnWorkoutNode aNode);
  void AddIntervalAtFocus(bool aInsert);
  void AddGroupAtFocus(bool aInsert);
  TqtnWorkoutTreeNodeForm* CreateEditor(std::uint8_t aKind);
  // The node before aItem in tree order (previous sibling's last
  // descendant, else the parent); null at the first workout.
  TqtnWorkoutTreeItem* PreviousNode(TqtnWorkoutTreeItem* aItem) const;
  TqtnWorkoutTreeItem* NextNode(TqtnWorkoutTreeItem* aItem) const;
  // Runs a button's or a request's work; an exception is shown through the
  // message sink, never passed into Qt's event loop.
  void Guarded(const std::function<void()>& aWork);

  std::filesystem::path fFile;
  TqtnWorkoutFlat* fPageWorkout;
  TChangeCallback fOnChange;
  TqtnWorkoutTree fTree;
  TqtnWorkoutTreeModel* fModel = nullptr;
  QTreeView* vst = nullptr;
  TqtnWorkoutTreeDelegate* fDelegate = nullptr;
  TfrmWorkoutName* fNameTemplate = nullptr;
  TfrmWorkoutGroup* fGroupTemplate = nullptr;
  TfrmWorkoutInterval* fIntervalTemplate = nullptr;
  TqtnWorkoutTreeNodeForm* fEditor = nullptr;
  QPersistentModelIndex fEditedIndex;
  bool fDeleting = false;
  bool fRestoringFocus = false;
  bool fRemoving = false;
  TqtnUnsavedAsker fAsker;
  bool fAsking = false;
};

}  // namespace qtn

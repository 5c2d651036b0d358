/*
 * Drives the workout library page: a QTreeView over the tree model, a toolbar of add, revert and
 * save buttons, and at most one live node editor placed over the focused row. Rows are drawn by
 * painting hidden view-only template forms, one per kind, each attached to an item only for the
 * time of its paint. A focus change ends the open edit, storing its values into the node, and then
 * queues opening an editor for the new current row. Requests from editors (delete, refresh, moves)
 * are queued as well, so they run after the editor's own handler returns, and each button update
 * flattens the focused workout into the page's timeline.
 */
#include "pages/workouts/workout_tree_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "pages/workouts/workout_form_style.h"
#include "pages/workouts/workout_group_form.h"
#include "pages/workouts/workout_interval_form.h"
#include "pages/workouts/workout_name_form.h"
#include "pages/widgets/widget_picture.h"

namespace qtn {

namespace {

// Numbers the names of new workouts; starts at 0 in each run of the
// program.
int gUntitledCounter = 0;

// Spacing of a row around its picture.
constexpr int cRowMargin = 2;

}  // namespace

// ---------------------------------------------------------------------------
// TqtnWorkoutTreeDelegate

TqtnWorkoutTreeDelegate::TqtnWorkoutTreeDelegate(TfrmWorkoutTree& aForm) : QStyledItemDelegate(&aForm), fForm(aForm) {}

void TqtnWorkoutTreeDelegate::paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
                                    const QModelIndex& aIndex) const {
  // An index with no tree item paints nothing.
  TqtnWorkoutTreeItem* item = fForm.Model().Item(aIndex);
  if (item == nullptr) return;
  aPainter->save();
  const bool selected = aOption.state & QStyle::State_Selected;
  aPainter->fillRect(aOption.rect, selected ? QColor(70, 90, 130) : qtnWorkoutTreeBackground);
  // The open editor stands in for its row's picture.
  if (fForm.Editor() == nullptr || QModelIndex(fForm.EditedIndex()) != aIndex) {
    // The shared template is attached, loaded and detached again for each row painted, so it holds
    // no item between paints; its delete button shows only on rows CanEdit allows.
    TqtnWorkoutTreeNodeForm* form = fForm.TemplateFor(item->Data.Kind);
    form->Attach(&fForm, item);
    form->LoadNode(fForm.CanEdit(item));
    qtnPaintWidgetPicture(*aPainter, *form, aOption.rect.topLeft() + QPoint(cRowMargin, cRowMargin), fPicture);
    form->Attach(nullptr, nullptr);
  }
  aPainter->restore();
}

QSize TqtnWorkoutTreeDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& aIndex) const {
  const TqtnWorkoutTreeItem* item = fForm.Model().Item(aIndex);
  if (item == nullptr) return {};
  // The row is the template of its kind plus cRowMargin on each side, i.e. 4 pixels more in width
  // and height.
  return fForm.TemplateFor(item->Data.Kind)->size() + QSize(2 * cRowMargin, 2 * cRowMargin);
}

void TqtnWorkoutTreeDelegate::updateEditorGeometry(QWidget* aEditor, const QStyleOptionViewItem& aOption,
                                                   const QModelIndex&) const {
  // The editor is moved by the same margin the delegate paints with, so it lies where the row's
  // picture would be.
  aEditor->move(aOption.rect.topLeft() + QPoint(cRowMargin, cRowMargin));
}

// ---------------------------------------------------------------------------
// TfrmWorkoutTree

TfrmWorkoutTree::TfrmWorkoutTree(std::filesystem::path aFile, TqtnWorkoutFlat* aPageWorkout,
                                 TChangeCallback aOnChange, QWidget* aParent)
    : QWidget(aParent),
      fFile(std::move(aFile)),
      fPageWorkout(aPageWorkout),
      fOnChange(std::move(aOnChange)) {
  setObjectName(QStringLiteral("frmWorkoutTree"));
  resize(cWidth, cHeight);
  fModel = new TqtnWorkoutTreeModel(fTree, this);

  vst = new QTreeView(this);
  vst->setObjectName(QStringLiteral("vst"));
  vst->setModel(fModel);
  fDelegate = new TqtnWorkoutTreeDelegate(*this);
  vst->setItemDelegate(fDelegate);
  vst->setHeaderHidden(true);
  vst->setSelectionMode(QAbstractItemView::SingleSelection);
  vst->setSelectionBehavior(QAbstractItemView::SelectRows);
  // No built-in edit triggers: editors are opened by this form when the current row changes.
  vst->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vst->setTabKeyNavigation(false);
  vst->setUniformRowHeights(false);
  vst->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  vst->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  vst->setAutoFillBackground(true);
  QPalette palette = vst->palette();
  palette.setColor(QPalette::Base, qtnWorkoutTreeBackground);
  palette.setColor(QPalette::Window, qtnWorkoutTreeBackground);
  palette.setColor(QPalette::Text, QColor(200, 200, 210));  // the expand arrows
  palette.setColor(QPalette::WindowText, QColor(200, 200, 210));
  vst->setPalette(palette);
  // Each current-row change ends the old edit and queues opening a new one.
  connect(vst->selectionModel(), &QItemSelectionModel::currentChanged, this, &TfrmWorkoutTree::CurrentChanged);

  auto* toolbar = new QWidget(this);
  toolbar->setObjectName(QStringLiteral("pnlWorkoutTreeToolbar"));
  toolbar->setFixedHeight(cToolbarHeight);
  auto* buttons = new QHBoxLayout(toolbar);
  buttons->setContentsMargins(2, 2, 2, 2);
  auto makeButton = [&](QToolButton*& aButton, const char* aName, const char* aText, const char* aHint,
                        void (TfrmWorkoutTree::*aAction)()) {
    aButton = new QToolButton(toolbar);
    aButton->setObjectName(QString::fromLatin1(aName));
    aButton->setText(QString::fromUtf8(aText));
    aButton->setToolTip(QString::fromUtf8(aHint));
    // Every action runs through Guarded, so an exception from it goes to qtnGuardedCall instead of
    // leaving the slot.
    connect(aButton, &QToolButton::clicked, this, [this, aAction] { Guarded([this, aAction] { (this->*aAction)(); }); });
    buttons->addWidget(aButton);
  };
  makeButton(spbNewWorkout, "spbNewWorkout", "+Workout", "Add Workout", &TfrmWorkoutTree::NewWorkout);
  makeButton(spbNewInterval, "spbNewInterval", "+Interval", "Add interval", &TfrmWorkoutTree::NewInterval);
  makeButton(spbInsInterval, "spbInsInterval", "<|>Interval", "Insert Interval", &TfrmWorkoutTree::InsertInterval);
  makeButton(spbNewGroup, "spbNewGroup", "+Group", "Add group", &TfrmWorkoutTree::NewGroup);
  makeButton(spbInsGroup, "spbInsGroup", "<|>Group", "Insert Group", &TfrmWorkoutTree::InsertGroup);
  buttons->addStretch(1);
  // Revert reads the file from disk again through LoadWorkouts, so a damaged file is reported
  // again too.
  makeButton(spbCancel, "spbCancel", "Revert", "", &TfrmWorkoutTree::LoadWorkouts);
  // Save is wired on its own because SaveWorkouts returns bool and does not match makeButton's
  // member pointer type.
  spbSave = new QToolButton(toolbar);
  spbSave->setObjectName(QStringLiteral("spbSave"));
  spbSave->setText(QStringLiteral("Save"));
  connect(spbSave, &QToolButton::clicked, this, [this] { Guarded([this] { SaveWorkouts(); }); });
  buttons->addWidget(spbSave);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(vst, 1);
  layout->addWidget(toolbar);

  // The templates: hidden, view-only, one of each kind.
  fNameTemplate = new TfrmWorkoutName(this);
  fGroupTemplate = new TfrmWorkoutGroup(this);
  fIntervalTemplate = new TfrmWorkoutInterval(this);
  for (TqtnWorkoutTreeNodeForm* form :
       std::initializer_list<TqtnWorkoutTreeNodeForm*>{fNameTemplate, fGroupTemplate, fIntervalTemplate}) {
    form->hide();
    // View-only templates show labels only and stay hidden; they are only painted by the delegate.
    form->SetViewOnly();
    form->ensurePolished();
  }

  spbSave->setEnabled(true);
  spbCancel->setEnabled(true);
  UpdateButtons();
  // Loading comes after the buttons and templates exist, since focusing the first workout runs
  // CurrentChanged, which updates the buttons and paints through the templates.
  LoadWorkouts();
  fAsker = [this](TqtnUnsavedOffer aOffer) { return qtnAskUnsavedWorkouts(this, aOffer); };
}

TfrmWorkoutTree::~TfrmWorkoutTree() {
  // The editor is detached so any event it still gets while being torn down writes nothing into
  // the tree.
  if (fEditor != nullptr) fEditor->Attach(nullptr, nullptr);
  fEditor = nullptr;
}

TqtnWorkoutTreeNodeForm* TfrmWorkoutTree::TemplateFor(std::uint8_t aKind) const {
  switch (aKind) {
    case qtnWorkoutKindWorkout: return fNameTemplate;
    case qtnWorkoutKindGroup: return fGroupTemplate;
    // Any kind other than 0 or 1 is drawn with the interval template.
    default: return fIntervalTemplate;
  }
}

void TfrmWorkoutTree::Guarded(const std::function<void()>& aWork) { qtnGuardedCall("TfrmWorkoutTree", aWork); }

// --- loading, saving, flattening -------------------------------------------

void TfrmWorkoutTree::ResetTree(const std::function<void()>& aReset) {
  // The editor is closed without saving before the model resets, since its item is about to be
  // freed.
  CancelEdit();
  // A stale delete flag would swallow the editor opening queued by the focus change below.
  fDeleting = false;
  fModel->Reset(aReset);
  // The first workout is selected: the page's workout (its chart) is always
  // the selected node's, never what the page held before.
  if (fTree.WorkoutCount() > 0) FocusIndex(fModel->index(0, 0));
  UpdateButtons();
}

void TfrmWorkoutTree::LoadWorkouts() {
  TqtnWorkoutLoadReport report;
  // The report is filled inside the reset callback, so the model already shows the new tree when
  // the error is shown.
  ResetTree([&] { report = fTree.LoadWorkouts(fFile); });
  if (report.Damaged) qtnMessageSink().ShowError(report.Message(fFile));
}

bool TfrmWorkoutTree::SaveWorkouts() {
  // The edited row is kept before EndEdit closes its editor, so the same row gets an editor again
  // after the save.
  const QPersistentModelIndex reopen = fEditedIndex;
  // A value that cannot be taken stops the save before anything is written, and the editor stays
  // open.
  if (!EndEdit()) {
    qtnMessageSink().ShowError("The workouts were not saved: the open entry holds a value that is not a number.");
    return false;
  }
  bool saved = true;
  try {
    fTree.SaveWorkouts(fFile);
  } catch (const std::exception& e) {
    saved = false;
    qtnMessageSink().ShowError(std::string("The workouts could not be saved; the file keeps its previous content.\n") +
                               e.what());
  }
  // The focused node is still focused: its editor comes back.
  if (reopen.isValid()) OpenEditorQueued(reopen);
  return saved;
}

bool TfrmWorkoutTree::HasUnsavedEdits() {
  // The open editor's values are stored into its node first, so Modified compares them too; the
  // editor stays open.
  if (fEditor != nullptr && fEditor->Node() != nullptr) {
    try {
      fEditor->SaveNode();
    } catch (const std::exception&) {
      return true;  // a value that is not a number yet: still an edit
    }
    fModel->NodeChanged(fEditor->Node());
  }
  return fTree.Modified();
}

bool TfrmWorkoutTree::ResolveUnsavedEdits(TqtnUnsavedOffer aOffer) {
  // While the question is open, a second request answers false, so a close or page change during
  // it is refused.
  if (fAsking) return false;
  if (!HasUnsavedEdits()) return true;
  TqtnUnsavedChoice choice = TqtnUnsavedChoice::Cancel;
  {
    // fAsking is set only while the asker runs and is restored even when it throws.
    const QScopedValueRollback asking(fAsking, true);
    choice = fAsker ? fAsker(aOffer) : TqtnUnsavedChoice::Cancel;
  }
  switch (choice) {
    case TqtnUnsavedChoice::Save:
      // Save answers whether the file was written; after a failed save the caller stays where it
      // is.
      return SaveWorkouts();
    case TqtnUnsavedChoice::Discard:
      DiscardEdits();
      return true;
    case TqtnUnsavedChoice::Cancel:
      break;
  }
  // Also when closing: a question that got no answer keeps the edits.
  return false;
}

void TfrmWorkoutTree::DiscardEdits() {
  ResetTree([&] { fTree.RevertToSaved(); });
}

void TfrmWorkoutTree::FlattenWorkout(const TqtnWorkoutTreeItem& aNode, TqtnWorkoutFlat* aTarget) {
  // A given target is only filled: the page's workout and the change callback are left alone.
  if (aTarget != nullptr) {
    TqtnWorkoutTree::FlattenWorkout(aNode, *aTarget);
    return;
  }
  if (fPageWorkout != nullptr) TqtnWorkoutTree::FlattenWorkout(aNode, *fPageWorkout);
  if (fOnChange) fOnChange();
}

// --- focus and buttons -------------------------------------------------------

bool TfrmWorkoutTree::CanEdit(const TqtnWorkoutTreeItem* aItem) const {
  if (aItem == nullptr) return false;
  const TqtnWorkoutTreeItem* workout = aItem->TopLevel();
  // Only nodes of a workout other than row 0 are editable; row 0 is FREE_RIDE after each load, and
  // the root, whose TopLevel is null, is not editable.
  return workout != nullptr && workout->Row() != 0;
}

QModelIndex TfrmWorkoutTree::FocusedIndex() const { return vst->currentIndex(); }

TqtnWorkoutTreeItem* TfrmWorkoutTree::FocusedItem() const { return fModel->Item(vst->currentIndex()); }

void TfrmWorkoutTree::FocusIndex(const QModelIndex& aIndex) {
  if (!aIndex.isValid()) return;
  // Every ancestor is expanded first so the row is visible before it becomes current.
  for (QModelIndex parent = aIndex.parent(); parent.isValid(); parent = parent.parent()) vst->expand(parent);
  vst->selectionModel()->setCurrentIndex(aIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  vst->scrollTo(aIndex);
}

void TfrmWorkoutTree::CurrentChanged(const QModelIndex& aCurrent, const QModelIndex&) {
  // Both flags mark focus changes the form makes itself: during a removal the current index is
  // cleared on purpose, and during a restore the edited row is put back.
  if (fRemoving || fRestoringFocus) return;
  Guarded([&] {
    if (fEditor != nullptr && QModelIndex(fEditedIndex) != aCurrent && !EndEdit()) {
      // The open editor cannot take its values: it keeps the focus.
      fRestoringFocus = true;
      vst->selectionModel()->setCurrentIndex(fEditedIndex, QItemSelectionModel::ClearAndSelect);
      fRestoringFocus = false;
      fEditor->setFocus();
      return;
    }
    UpdateButtons();
    const QPersistentModelIndex index(aCurrent);
    // The editor opens on a later pass of the event loop, after the view has finished its own
    // current-row handling; the persistent index follows the row if rows move meanwhile.
    QMetaObject::invokeMethod(this, [this, index] { Guarded([&] { OpenEditorQueued(index); }); },
                              Qt::QueuedConnection);
  });
}

void TfrmWorkoutTree::OpenEditorQueued(const QPersistentModelIndex& aIndex) {
  // After a delete, the first queued open is dropped and the flag cleared, so the row focused
  // after the deletion gets no editor until focus moves again.
  if (fDeleting) {
    fDeleting = false;
    return;
  }
  // Also dropped when the row is no longer current, e.g. focus moved again before the queued call
  // ran.
  if (fTree.WorkoutCount() == 0 || !aIndex.isValid() || QModelIndex(aIndex) != FocusedIndex()) return;
  EditNode(aIndex);
}

void TfrmWorkoutTree::UpdateButtons() {
  TqtnWorkoutTreeItem* item = FocusedItem();
  const int level = item != nullptr ? item->Level() : -1;
  const bool focused = item != nullptr && fTree.WorkoutCount() > 0;
  // Nothing is added under FREE_RIDE: it is never saved, so what was added
  // there would be lost without a word.
  const bool addable = focused && CanEdit(item);
  spbNewWorkout->setEnabled(true);
  // A group can be added from a workout, as its last child, or beside a level-1 child; never from
  // a level-2 interval, since groups do not nest.
  spbNewGroup->setEnabled(addable && (level == 0 || level == 1));
  spbInsGroup->setEnabled(addable && (level == 0 || level == 1));
  spbNewInterval->setEnabled(addable);
  spbInsInterval->setEnabled(addable);
  if (focused) {
    const QModelIndex index = fModel->IndexOf(item);
    if (!vst->selectionModel()->isSelected(index))
      vst->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Every button update also flattens the focused workout, which fills the page's workout and
    // calls fOnChange.
    FlattenWorkout(*item);
  }
  // Focusing a workout collapses every row of the tree, the workout's own included.
  if (level == 0) vst->collapseAll();
}

// --- the edit link -------------------------------------------------------------

TqtnWorkoutTreeNodeForm* TfrmWorkoutTree::CreateEditor(std::uint8_t aKind) {
  switch (aKind) {
    // Created on the viewport, where setIndexWidget shows index widgets.
    case qtnWorkoutKindWorkout: return new TfrmWorkoutName(vst->viewport());
    case qtnWorkoutKindGroup: return new TfrmWorkoutGroup(vst->viewport());
    default: return new TfrmWorkoutInterval(vst->viewport());
  }
}

bool TfrmWorkoutTree::EditNode(const QModelIndex& aIndex) {
  TqtnWorkoutTreeItem* item = fModel->Item(aIndex);
  if (!CanEdit(item)) return false;
  // Reopening the row already being edited keeps the current editor and its text.
  if (fEditor != nullptr && QModelIndex(fEditedIndex) == aIndex) return true;
  // The old editor must store its values first; when it cannot, no new editor opens.
  if (!EndEdit()) return false;
  TqtnWorkoutTreeNodeForm* editor = CreateEditor(item->Data.Kind);
  editor->setObjectName(QStringLiteral("workoutNodeEditor"));
  editor->Attach(this, item);
  editor->LoadNode(true);
  fEditor = editor;
  fEditedIndex = aIndex;
  // The view now shows the editor in place of the row; CancelEdit removes it through the same
  // call.
  vst->setIndexWidget(aIndex, editor);
  vst->scrollTo(aIndex);
  editor->setFocus();
  return true;
}

bool TfrmWorkoutTree::EndEdit() {
  if (fEditor == nullptr) return true;
  try {
    fEditor->SaveNode();
  } catch (const std::exception&) {
    return false;
  }
  // The item is taken before CancelEdit detaches the editor, after which Node() is null.
  const TqtnWorkoutTreeItem* item = fEditor->Node();
  CancelEdit();
  // The model is told after fEditor is cleared, so the delegate paints the row from its template
  // again with the stored values.
  fModel->NodeChanged(item);
  return true;
}

void TfrmWorkoutTree::CancelEdit() {
  if (fEditor == nullptr) return;
  TqtnWorkoutTreeNodeForm* editor = fEditor;
  // Copied before fEditedIndex is reset, since the removal below needs the row.
  const QModelIndex index = fEditedIndex;
  fEditor = nullptr;
  fEditedIndex = QPersistentModelIndex();
  // Detached first: the focus leaving its edits must not write any more.
  editor->Attach(nullptr, nullptr);
  if (editor->isAncestorOf(QApplication::focusWidget())) vst->setFocus();
  editor->hide();
  // When the view still shows this editor, clearing the index widget disposes of it; otherwise
  // deleteLater does, so it is freed once either way.
  if (index.isValid() && vst->indexWidget(index) == editor)
    vst->setIndexWidget(index, nullptr);  // deletes the editor once control is back in the event loop
  else
    editor->deleteLater();
}

// --- adding --------------------------------------------------------------------

void TfrmWorkoutTree::AddNode(TqtnWorkoutTreeItem* aParent, int aRow, TqtnWorkoutNode aNode) {
  // A null parent adds a workout; the parent is expanded so the new row is visible, and focusing
  // it opens its editor through CurrentChanged.
  const QModelIndex index = fModel->InsertNode(aParent, aRow, std::move(aNode));
  if (aParent != nullptr) vst->expand(fModel->IndexOf(aParent));
  FocusIndex(index);
}

void TfrmWorkoutTree::NewWorkout() {
  // Names run Untitled_0, Untitled_1, ...; the counter restarts at 0 in each run and no existing
  // name is checked.
  const std::u16string name = u"Untitled_" + QString::number(gUntitledCounter++).toStdU16String();
  // Appended after every workout, so FREE_RIDE stays at row 0.
  AddNode(nullptr, fTree.WorkoutCount(), TqtnWorkoutNode::Workout(name));
}

void TfrmWorkoutTree::AddGroupAtFocus(bool aInsert) {
  TqtnWorkoutTreeItem* item = FocusedItem();
  if (!CanEdit(item)) return;
  const TqtnWorkoutNode group = TqtnWorkoutNode::Group(1);
  switch (item->Level()) {
    case 0: AddNode(item, item->ChildCount(), group); break;
    // From a level-1 child, insert places the group before it and new after it: for a child at row
    // 2, insert uses row 2, new uses row 3.
    case 1: AddNode(item->Parent(), item->Row() + (aInsert ? 0 : 1), group); break;
    default: break;  // no group inside a group
  }
}

void TfrmWorkoutTree::AddIntervalAtFocus(bool aInsert) {
  TqtnWorkoutTreeItem* item = FocusedItem();
  if (!CanEdit(item)) return;
  // A new interval lasts 1 minute 0 seconds at 50 % to 50 %.
  const TqtnWorkoutNode interval = TqtnWorkoutNode::Interval(1, 0, 50, 50);
  // A workout gets it as its last child; a focused group, when not inserting, as its last
  // interval; otherwise it goes beside the focused node, e.g. for an interval at row 1 of a group,
  // insert gives row 1 and new gives row 2 of that group.
  if (item->Level() == 0)
    AddNode(item, item->ChildCount(), interval);
  else if (!aInsert && item->Data.Kind == qtnWorkoutKindGroup)
    AddNode(item, item->ChildCount(), interval);
  else
    AddNode(item->Parent(), item->Row() + (aInsert ? 0 : 1), interval);
}

void TfrmWorkoutTree::NewGroup() { AddGroupAtFocus(false); }
void TfrmWorkoutTree::InsertGroup() { AddGroupAtFocus(true); }
void TfrmWorkoutTree::NewInterval() { AddIntervalAtFocus(false); }
void TfrmWorkoutTree::InsertInterval() { AddIntervalAtFocus(true); }

// --- requests of the editors ------------------------------------------------------

void TfrmWorkoutTree::PostDeleteNode(TqtnWorkoutTreeItem* aNode) {
  // A persistent index is taken because the delete runs later, after the editor's click handler
  // has returned, and rows may shift before then.
  const QPersistentModelIndex index(fModel->IndexOf(aNode));
  QMetaObject::invokeMethod(this, [this, index] { Guarded([&] { DeleteNode(index); }); }, Qt::QueuedConnection);
}

void TfrmWorkoutTree::PostFlattenFocused() {
  // Queued so the flattening happens after the editor's own handler has ended.
  QMetaObject::invokeMethod(this, [this] { Guarded([&] { FlattenFocused(); }); }, Qt::QueuedConnection);
}

void TfrmWorkoutTree::PostMoveFromInterval(TqtnWorkoutTreeItem* aNode, int aCode) {
  const QPersistentModelIndex index(fModel->IndexOf(aNode));
  QMetaObject::invokeMethod(this, [this, index, aCode] { Guarded([&] { MoveFromInterval(index, aCode); }); },
                            Qt::QueuedConnection);
}

TqtnWorkoutTreeItem* TfrmWorkoutTree::PreviousNode(TqtnWorkoutTreeItem* aItem) const {
  TqtnWorkoutTreeItem* parent = aItem->Parent();
  if (parent == nullptr) return nullptr;
  const int row = aItem->Row();
  // For a first child the node above is its parent, except for the first workout, which has none
  // above it.
  if (row == 0) return parent == &fTree.Root() ? nullptr : parent;
  // Otherwise the last descendant of the previous sibling, i.e. the row just above in a fully
  // expanded tree.
  TqtnWorkoutTreeItem* node = parent->Child(row - 1);
  while (node->ChildCount() > 0) node = node->Child(node->ChildCount() - 1);
  return node;
}

TqtnWorkoutTreeItem* TfrmWorkoutTree::NextNode(TqtnWorkoutTreeItem* aItem) const {
  // Climbs while no following sibling exists: the last interval of a workout's last group leads to
  // the next workout.
  for (TqtnWorkoutTreeItem* node = aItem; node != nullptr && node->Parent() != nullptr; node = node->Parent()) {
    if (TqtnWorkoutTreeItem* next = node->Parent()->Child(node->Row() + 1)) return next;
  }
  return nullptr;
}

void TfrmWorkoutTree::DeleteNode(const QModelIndex& aIndex) {
  TqtnWorkoutTreeItem* item = fModel->Item(aIndex);
  if (!CanEdit(item)) return;
  // Set before the focus change below, whose queued editor opening it cancels, so the row focused
  // after a delete is not opened for editing.
  fDeleting = true;
  CancelEdit();
  TqtnWorkoutTreeItem* parent = item->Parent();
  // The next focus is chosen while the item still exists: next sibling, previous sibling, the node
  // above, then the node below.
  TqtnWorkoutTreeItem* next = parent->Child(item->Row() + 1);
  if (next == nullptr) next = parent->Child(item->Row() - 1);
  if (next == nullptr) next = PreviousNode(item);
  if (next == nullptr) next = NextNode(item);
  fRemoving = true;
  // The current index is cleared under fRemoving so CurrentChanged ignores it and does not try to
  // end an edit on the row being removed.
  vst->selectionModel()->clearCurrentIndex();
  fModel->RemoveNode(aIndex);
  fRemoving = false;
  if (next != nullptr) {
    FocusIndex(fModel->IndexOf(next));
  } else {
    // With nothing left to focus no queued open comes to clear fDeleting, so it is cleared here.
    fDeleting = false;
    UpdateButtons();
  }
}

void TfrmWorkoutTree::FlattenFocused() {
  if (TqtnWorkoutTreeItem* item = FocusedItem()) FlattenWorkout(*item);
  // The whole viewport repaints so every row is drawn from its node's values.
  vst->viewport()->update();
}

void TfrmWorkoutTree::MoveFromInterval(const QModelIndex& aIndex, int aCode) {
  TqtnWorkoutTreeItem* item = fModel->Item(aIndex);
  if (item == nullptr) return;
  TqtnWorkoutTreeItem* parent = item->Parent();
  // aCode picks the move an interval editor asks for: 1 goes to the node above, 2 adds a new
  // interval, 3 goes to the next sibling when it is an interval and otherwise adds one after the
  // focused node.
  switch (aCode) {
    case 1:
      if (TqtnWorkoutTreeItem* previous = PreviousNode(item)) FocusIndex(fModel->IndexOf(previous));
      break;
    case 2:
      // Inside a group at level 1 the group is focused so the new interval goes at its end; for an
      // interval directly under a workout the new one goes right after it.
      if (parent->Data.Kind == qtnWorkoutKindGroup && parent->Level() == 1) FocusIndex(fModel->IndexOf(parent));
      AddIntervalAtFocus(false);
      break;
    case 3: {
      TqtnWorkoutTreeItem* next = parent->Child(item->Row() + 1);
      if (next != nullptr && next->Data.Kind != qtnWorkoutKindGroup)
        FocusIndex(fModel->IndexOf(next));
      else
        AddIntervalAtFocus(false);
      break;
    }
    default:
      break;
  }
  // The page is notified whatever the code, even when nothing moved.
  if (fOnChange) fOnChange();
}

}  // namespace qtn

/*
 * Provides the shared machinery of the ride and video lists. A QTreeView shows a TqtnRideTreeModel
 * whose rows are drawn, not hosted, by three hidden template frames, one per node kind. A single
 * live editor frame is placed as the index widget of the row being edited. Selection changes go
 * through CurrentChanged, which ends the open edit, records the focus and opens an editor on the
 * new row; subclasses react through FocusChanged, UpdateToolbar and the Editor hooks. Refresh
 * clears the tree and the editor, then lets the subclass fill it between BeginFill and EndFill
 * with repaints off. Expand and collapse follow-ups are deferred and checked again when they
 * arrive, because the row may be gone by then.
 */
#include "pages/ridebrowser/ride_list_base.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "pages/widgets/widget_picture.h"
#include "support/events/event_server.h"

namespace qtn {

// ---------------------------------------------------------------------------
// Delegate

TqtnRideTreeDelegate::TqtnRideTreeDelegate(TfrmRideListBase& aList) : QStyledItemDelegate(&aList), fList(aList) {}

void TqtnRideTreeDelegate::paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
  const TqtnRideTreeNode* node = fList.Model().Node(aIndex);
  if (node == nullptr) return;
  // One template per kind is reused for every row: it is bound to the node, sized, laid out and
  // painted as a picture, so rows carry no widgets of their own. Kinds without a template draw
  // nothing.
  TfrmRideNodeProto* frame = fList.TemplateFor(node->Data.Kind);
  if (frame == nullptr) return;
  aPainter->save();
  // The selection highlight is filled before the frame is drawn over it.
  if (aOption.state & QStyle::State_Selected) aPainter->fillRect(aOption.rect, aOption.palette.highlight());
  frame->resize(fList.RowWidth(node->Data.Kind), TfrmRideNodeProto::cHeight);
  frame->AttachNode(node, &fList);
  // Editing is switched off so the template draws as a read-only row, even for the row whose live
  // editor sits on top.
  frame->SetEditing(false);
  frame->ensurePolished();
  qtnActivateLayouts(frame);
  // Offset by cRowInset on both axes, which matches the 2 × cRowInset that sizeHint adds to the
  // height.
  qtnPaintWidgetPicture(*aPainter, *frame,
                        aOption.rect.topLeft() + QPoint(TfrmRideListBase::cRowInset, TfrmRideListBase::cRowInset),
                        fImage);
  aPainter->restore();
}

QSize TqtnRideTreeDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& aIndex) const {
  const TqtnRideTreeNode* node = fList.Model().Node(aIndex);
  if (node == nullptr) return {};
  // Every kind gets the same height, which is what setUniformRowHeights relies on.
  return {fList.RowWidth(node->Data.Kind), TfrmRideNodeProto::cHeight + 2 * TfrmRideListBase::cRowInset};
}

// ---------------------------------------------------------------------------
// List

namespace {

QToolButton* Button(QWidget* aParent, const char* aName, const QString& aCaption) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(QLatin1String(aName));
  b->setText(aCaption);
  return b;
}

}  // namespace

TfrmRideListBase::TfrmRideListBase(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : QWidget(aParent), fContext(aContext) {
  setObjectName(QStringLiteral("frmRideListBase"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(16);
  setFont(font);
  resize(452, 573);
  // From top to bottom: caption, filter bar, tree and toolbar, with only the tree stretching.
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  pnlCaption = qtnNewLabel(QString(), this);
  pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
  pnlCaption->hide();
  pnlFilter = new QWidget(this);
  pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
  auto* filter = new QHBoxLayout(pnlFilter);
  filter->setContentsMargins(2, 2, 2, 2);
  edFilter = new QLineEdit(pnlFilter);
  edFilter->setObjectName(QStringLiteral("edFilter"));
  spbShowFilter = Button(pnlFilter, "spbShowFilter", QStringLiteral("SEARCH / FILTER"));
  spbShowFilter->hide();
  shpFilterAdvanced = new QFrame(pnlFilter);
  shpFilterAdvanced->setObjectName(QStringLiteral("shpFilterAdvanced"));
  shpFilterAdvanced->setFixedSize(10, 10);
  shpFilterAdvanced->setAutoFillBackground(true);
  shpFilterAdvanced->hide();
  filter->addWidget(edFilter, 1);
  filter->addWidget(spbShowFilter);
  filter->addWidget(shpFilterAdvanced);
  pnlFilter->hide();

  fModelOwner = std::make_unique<TqtnRideTreeModel>();
  // The model is owned by fModelOwner; everything else reaches it through the fModel pointer.
  fModel = fModelOwner.get();
  // Whether a row may open is decided by the subclass's CanExpandNode.
  fModel->MayOpen = [this](const TqtnRideTreeNode& aNode) { return MayExpand(aNode); };
  vrt = new QTreeView(this);
  vrt->setObjectName(QStringLiteral("vrt"));
  vrt->setHeaderHidden(true);
  vrt->setIndentation(cIndent);
  vrt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  vrt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vrt->setSelectionBehavior(QAbstractItemView::SelectRows);
  vrt->setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own editing is off; rows are edited only through EditNode's editor frames.
  vrt->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vrt->setUniformRowHeights(true);
  vrt->setAutoScroll(true);
  vrt->setModel(fModel);
  fDelegate = new TqtnRideTreeDelegate(*this);
  vrt->setItemDelegate(fDelegate);
  connect(vrt->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& aCurrent, const QModelIndex& aPrevious) {
            // Every change of the current row goes through CurrentChanged, inside qtnGuardedCall.
            qtnGuardedCall("TfrmRideListBase.FocusChanged", [&] { CurrentChanged(aCurrent, aPrevious); });
          });
  connect(vrt, &QTreeView::expanded, this, [this](const QModelIndex& aIndex) { NodeToggled(aIndex); });
  connect(vrt, &QTreeView::collapsed, this, [this](const QModelIndex& aIndex) { NodeToggled(aIndex); });

  pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName(QStringLiteral("pnlToolbar"));
  auto* bars = new QVBoxLayout(pnlToolbar);
  bars->setContentsMargins(0, 0, 0, 0);
  pnlToolbarSelectVideo = new QWidget(pnlToolbar);
  pnlToolbarSelectVideo->setObjectName(QStringLiteral("pnlToolbarSelectVideo"));
  auto* sel = new QHBoxLayout(pnlToolbarSelectVideo);
  sel->setContentsMargins(2, 0, 2, 0);
  spbOk = Button(pnlToolbarSelectVideo, "spbOk", QStringLiteral("Ok"));
  spbCancel = Button(pnlToolbarSelectVideo, "spbCancel", QStringLiteral("Cancel"));
  sel->addWidget(spbOk);
  sel->addWidget(spbCancel);
  sel->addStretch(1);
  pnlToolbarEditRides = new QWidget(pnlToolbar);
  pnlToolbarEditRides->setObjectName(QStringLiteral("pnlToolbarEditRides"));
  auto* ed = new QHBoxLayout(pnlToolbarEditRides);
  ed->setContentsMargins(2, 0, 2, 0);
  spbRevert = Button(pnlToolbarEditRides, "spbRevert", QStringLiteral("Revert"));
  spbSave = Button(pnlToolbarEditRides, "spbSave", QStringLiteral("Save"));
  spbAdd = Button(pnlToolbarEditRides, "spbAdd", QStringLiteral("Add"));
  spbInsert = Button(pnlToolbarEditRides, "spbInsert", QStringLiteral("Insert"));
  spbDelete = Button(pnlToolbarEditRides, "spbDelete", QStringLiteral("Delete"));
  spbEditCustomRides = Button(pnlToolbarEditRides, "spbEditCustomRides", QStringLiteral("CREATE / EDIT CUSTOM RIDES"));
  spbEditCustomRides->setEnabled(false);
  spbEditCustomRides->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Revert, Save, Add and Insert sit on the left, the custom-rides button takes the spare width,
  // and Delete sits on the right.
  for (QToolButton* b : {spbRevert, spbSave, spbAdd, spbInsert}) {
    b->hide();
    ed->addWidget(b);
  }
  ed->addWidget(spbEditCustomRides, 1);
  ed->addStretch(0);
  spbDelete->hide();
  ed->addWidget(spbDelete);
  bars->addWidget(pnlToolbarSelectVideo);
  bars->addWidget(pnlToolbarEditRides);

  main->addWidget(pnlCaption);
  main->addWidget(pnlFilter);
  main->addWidget(vrt, 1);
  main->addWidget(pnlToolbar);

  auto guard = [this](const char* aWhere, void (TfrmRideListBase::*aMethod)()) {
    // The member-function pointer is called virtually, so each button reaches the subclass's
    // override.
    return qtnGuarded(aWhere, [this, aMethod] { (this->*aMethod)(); });
  };
  connect(spbOk, &QToolButton::clicked, this, guard("TfrmRideListBase.spbOk", &TfrmRideListBase::OkClicked));
  connect(spbCancel, &QToolButton::clicked, this, guard("TfrmRideListBase.spbCancel", &TfrmRideListBase::CancelClicked));
  connect(spbRevert, &QToolButton::clicked, this, guard("TfrmRideListBase.spbRevert", &TfrmRideListBase::RevertClicked));
  connect(spbSave, &QToolButton::clicked, this, guard("TfrmRideListBase.spbSave", &TfrmRideListBase::SaveClicked));
  connect(spbAdd, &QToolButton::clicked, this, guard("TfrmRideListBase.spbAdd", &TfrmRideListBase::AddClicked));
  connect(spbInsert, &QToolButton::clicked, this, guard("TfrmRideListBase.spbInsert", &TfrmRideListBase::InsertClicked));
  connect(spbDelete, &QToolButton::clicked, this, guard("TfrmRideListBase.spbDelete", &TfrmRideListBase::DeleteClicked));
  connect(spbShowFilter, &QToolButton::clicked, this,
          guard("TfrmRideListBase.spbShowFilter", &TfrmRideListBase::SearchBoxEntered));
  connect(edFilter, &QLineEdit::textChanged, this,
          qtnGuarded("TfrmRideListBase.edFilter", [this](const QString&) { SearchTextChanged(); }));
  // Lets eventFilter see focus-in and mouse presses on the search box.
  edFilter->installEventFilter(this);
}

TfrmRideListBase::~TfrmRideListBase() {
  // Unsubscribes only if InitList subscribed, so the event server stops calling this list once it
  // is gone.
  if (fSubscribed && fContext.Events != nullptr) fContext.Events->Unsubscribe(this);
  // The view goes with this widget; rows go before the model.
  vrt->setModel(nullptr);
}

void TfrmRideListBase::InitList() {
  // The templates are children of the tree view and hidden with WA_DontShowOnScreen, so they can
  // be laid out and painted into rows without ever appearing.
  fRideTemplate = new TfrmRideNodeRide(fContext, vrt);
  fPartTemplate = new TfrmRideNodeRidePart(fContext, vrt);
  fEntryTemplate = new TfrmRideNodeDirEntry(fContext, vrt);
  for (QWidget* t : std::initializer_list<QWidget*>{fRideTemplate, fPartTemplate, fEntryTemplate}) {
    t->hide();
    t->setAttribute(Qt::WA_DontShowOnScreen);
  }
  spbOk->setText(QStringLiteral("Ok"));
  spbCancel->setText(QStringLiteral("Cancel"));
  spbDelete->setText(QStringLiteral("Delete"));
  spbSave->setText(QStringLiteral("Save"));
  spbAdd->setText(QStringLiteral("Add"));
  spbInsert->setText(QStringLiteral("Insert"));
  spbRevert->setText(QStringLiteral("Revert"));
  pnlToolbarSelectVideo->hide();
  pnlToolbarEditRides->hide();
  pnlToolbar->setFixedHeight(32);
  pnlCaption->hide();
  pnlFilter->show();
  // fSubscribed makes the subscription happen only once, and only when an event server exists.
  if (fContext.Events != nullptr && !fSubscribed) {
    fContext.Events->Subscribe<TqtnEventRideTreeCollapseExpand>(
        this, [this](const TqtnEventRideTreeCollapseExpand& aEvent) { HandleTreeToggleEvent(aEvent); });
    fSubscribed = true;
  }
}

TfrmRideNodeProto* TfrmRideListBase::TemplateFor(std::uint8_t aKind) const {
  switch (aKind) {
    case qtnRideNodeRide: return fRideTemplate;
    case qtnRideNodePart: return fPartTemplate;
    case qtnRideNodeEntry: return fEntryTemplate;
    default: return nullptr;
  }
}

int TfrmRideListBase::RowWidth(std::uint8_t aKind) const {
  const int b = aKind == qtnRideNodePart ? -2 : -1;
  // Rides and entries lose one indentation and parts two, matching their depth in the tree, then
  // the margin is taken off, with a floor of 50. Example: with a 400 px viewport a part row is 400
  // − 2·cIndent − cMargin wide.
  return std::max(50, vrt->viewport()->width() + cIndent * b - cMargin);
}

void TfrmRideListBase::WithUpdate(const std::function<void()>& aWork) {
  // Calls can nest. Only the outermost one turns repaints off and back on: depth 0→1 disables, 1→2
  // and 2→1 do nothing, 1→0 re-enables.
  if (fUpdateDepth++ == 0) vrt->setUpdatesEnabled(false);
  try {
    aWork();
  } catch (...) {
    // On an exception the depth is still restored, and the exception is rethrown.
    if (--fUpdateDepth == 0) vrt->setUpdatesEnabled(true);
    throw;
  }
  if (--fUpdateDepth == 0) vrt->setUpdatesEnabled(true);
}

bool TfrmRideListBase::HasNode(const TqtnRideTreeNode* aNode) const {
  if (aNode == nullptr) return false;
  // Checks only the top rows and their direct children, the two levels these lists build. Pointers
  // are compared, never dereferenced, so a stale pointer is safe to pass in.
  for (const auto& r : fModel->Root().Children) {
    if (r.get() == aNode) return true;
    for (const auto& c : r->Children)
      if (c.get() == aNode) return true;
  }
  return false;
}

bool TfrmRideListBase::MayExpand(const TqtnRideTreeNode& aNode) {
  bool allowed = true;
  CanExpandNode(aNode, allowed);
  return allowed;
}

void TfrmRideListBase::Expand(const TqtnRideTreeNode* aNode, bool aExpand) {
  const QModelIndex index = fModel->IndexOf(aNode);
  // A node not in the model is ignored.
  if (index.isValid()) vrt->setExpanded(index, aExpand);
}

// --- editing ---------------------------------------------------------------

void TfrmRideListBase::ReleaseEditor() {
  // The fields are cleared before any work, so calls made from Unbind or hide find no editor.
  TfrmRideNodeProto* editor = fEditor;
  fEditor = nullptr;
  const TqtnRideTreeNode* node = fEditNode;
  fEditNode = nullptr;
  if (editor == nullptr) return;
  editor->Unbind();
  editor->hide();
  // IndexOf is only asked about a node still in the tree. An editor placed in a row is handed back
  // to the view, which deletes it; any other editor is deleted later.
  const QModelIndex index = HasNode(node) ? fModel->IndexOf(node) : QModelIndex();
  if (index.isValid() && vrt->indexWidget(index) == editor)
    vrt->setIndexWidget(index, nullptr);  // the view deletes it later
  else
    editor->deleteLater();
}

void TfrmRideListBase::UnbindTemplates() {
  for (std::uint8_t k = 0; k <= qtnRideNodeEntry; ++k)
    if (TfrmRideNodeProto* t = TemplateFor(k)) t->Unbind();
}

bool TfrmRideListBase::PrepareEdit(const TqtnRideTreeNode* aNode) {
  // Always drops the current editor, even when the new node cannot be edited, so focusing a stock
  // ride closes any open editor.
  ReleaseEditor();
  if (aNode == nullptr) return false;
  const TqtnRideTreeNodeData& data = aNode->Data;
  if (data.Kind == qtnRideNodeEntry) return false;  // videos are only drawn (checked before reading a ride)
  const TqtnRlvRide* ride = data.RideOf();
  // Single-video and catalogue rides, and their parts, are never edited.
  if (ride == nullptr || ride->SingleVideo() || ride->CatalogueRide()) return false;
  TfrmRideNodeProto* editor = nullptr;
  // The editor is created without a parent; BeginEdit hands it to the view as the row's index
  // widget.
  if (data.Kind == qtnRideNodeRide)
    editor = new TfrmRideNodeRide(fContext, nullptr);
  else if (data.Kind == qtnRideNodePart)
    editor = new TfrmRideNodeRidePart(fContext, nullptr);
  else
    return false;
  fEditor = editor;
  fEditNode = aNode;
  editor->resize(RowWidth(data.Kind), TfrmRideNodeProto::cHeight);
  editor->AttachNode(aNode, this);
  return true;
}

bool TfrmRideListBase::BeginEdit() {
  // With no editor prepared there is nothing to show, and that counts as success.
  if (fEditor == nullptr) return true;
  const QModelIndex index = fModel->IndexOf(fEditNode);
  // If the edited row has left the model, the editor is dropped and false is returned.
  if (!index.isValid()) {
    ReleaseEditor();
    return false;
  }
  fEditor->SetEditing(true);
  auto* holder = fEditor.data();
  holder->setContentsMargins(0, 0, 0, 0);
  vrt->setIndexWidget(index, holder);
  holder->show();
  holder->setFocus();
  EditorShown();
  return true;
}

bool TfrmRideListBase::EditNode(const TqtnRideTreeNode* aNode) {
  if (!PrepareEdit(aNode)) return false;
  return BeginEdit();
}

bool TfrmRideListBase::EndEdit() {
  if (fEditor == nullptr) return true;
  try {
    // Any exception from ApplyEdits counts as a refusal: the editor stays open, false is returned
    // and EditorEnded does not run.
    fEditor->ApplyEdits();
  } catch (...) {
    return false;
  }
  ReleaseEditor();
  EditorEnded();
  return true;
}

void TfrmRideListBase::CancelEdit() {
  // Drops the editor without applying its values.
  ReleaseEditor();
  EditorCancelled();
}

// --- focus -----------------------------------------------------------------

void TfrmRideListBase::CurrentChanged(const QModelIndex& aCurrent, const QModelIndex& aPrevious) {
  // Set during fills, clears and focus restores, so row changes made by the code itself are
  // ignored.
  if (fRestoringFocus) return;
  const TqtnRideTreeNode* node = fModel->Node(aCurrent);
  // Read by HandleTreeToggleEvent to tell whether the rider moved on after a toggle.
  fFocusedSinceToggle = true;
  // The edit ends only when focus moves to another row; reselecting the edited row keeps its
  // editor open.
  if (fEditor != nullptr && fEditNode != node && !EndEdit()) {
    // The editor cannot take its values: it stays, and so does the focus.
    fRestoringFocus = true;
    vrt->selectionModel()->setCurrentIndex(aPrevious, QItemSelectionModel::ClearAndSelect);
    fRestoringFocus = false;
    return;
  }
  SetFocusData(node);
  // Every newly focused row that can be edited gets its editor straight away.
  if (node != nullptr) EditNode(node);
}

void TfrmRideListBase::SetFocusData(const TqtnRideTreeNode* aNode) {
  fFocusedNode = aNode;
  // The level is -1 whenever no node is focused.
  fFocusedLevel = -1;
  if (aNode != nullptr) {
    const QModelIndex index = fModel->IndexOf(aNode);
    if (index.isValid())
      vrt->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fFocusedLevel = aNode->Level();
  }
  FocusChanged();
  UpdateToolbar();
}

void TfrmRideListBase::ClearFocus() {
  // Keeps the edit node while an editor is open, so ReleaseEditor can still find the editor's row.
  // Touches neither the selection nor any hook.
  fEditNode = fEditor != nullptr ? fEditNode : nullptr;
  fFocusedNode = nullptr;
  fFocusedLevel = -1;
}

void TfrmRideListBase::FocusNode(const TqtnRideTreeNode* aNode) {
  const QModelIndex index = fModel->IndexOf(aNode);
  if (!index.isValid()) return;
  // Making an already current index current emits no signal, so CurrentChanged is called directly,
  // with the same index as both current and previous.
  if (vrt->currentIndex() == index) {
    CurrentChanged(index, index);
    return;
  }
  vrt->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  vrt->scrollTo(index);
}

// --- refresh ---------------------------------------------------------------

void TfrmRideListBase::ClearTree() {
  // The editor is released while its node still exists. Focus and template bindings are dropped so
  // nothing points into the rows the clear frees. fRestoringFocus keeps selection changes during
  // the clear away from CurrentChanged.
  ReleaseEditor();
  ClearFocus();
  UnbindTemplates();
  fRestoringFocus = true;
  fModel->Clear();
  fRestoringFocus = false;
}

void TfrmRideListBase::Refresh(bool aRescan) {
  ClearTree();
  // The tree is cleared before Reload, so no row or editor refers to the catalogue's rides while
  // it runs.
  if (aRescan) Dir().Reload();
  std::exception_ptr error;
  WithUpdate([&] {
    fRestoringFocus = true;
    fModel->BeginFill();
    // A fill error is captured so that EndFill, the focus guard, repaints, the toolbar and
    // Refreshed all still run before the error is rethrown.
    try {
      FillTree();
    } catch (...) {
      error = std::current_exception();
    }
    fModel->EndFill();
    fRestoringFocus = false;
  });
  // Only a successful rescan focuses the first row, which also opens its editor when the row is
  // editable.
  if (aRescan && !error && !fModel->Root().Children.empty()) FocusNode(fModel->Root().Children.front().get());
  UpdateToolbar();
  Refreshed();
  if (error) std::rethrow_exception(error);
}

void TfrmRideListBase::SetVideoFolder(const std::filesystem::path& aFolder) {
  ClearTree();
  // The folder in use chosen again (a drive plugged in again): its rides
  // stay, unsaved edits and all, and show the videos it holds now.
  if (aFolder == Dir().VideoFolder())
    Dir().RescanLocalVideos();
  else
    Dir().SetVideoFolder(aFolder);
  Refresh(false);
}

// --- hidden rows -----------------------------------------------------------

void TfrmRideListBase::SetChainHidden(const TqtnRideTreeNode* aFirst, bool aHidden, bool aWithUpdate) {
  if (aFirst == nullptr || aFirst->Parent == nullptr) return;
  auto work = [&] {
    // Hides or shows aFirst and every later sibling, so passing a first child covers its whole
    // level. A node without a parent (the root) is ignored.
    const auto& siblings = aFirst->Parent->Children;
    for (int i = aFirst->Row(); i < static_cast<int>(siblings.size()); ++i) SetNodeHidden(siblings[i].get(), aHidden);
  };
  if (aWithUpdate)
    WithUpdate(work);
  else
    work();
}

void TfrmRideListBase::SetNodeHidden(const TqtnRideTreeNode* aNode, bool aHidden, bool aWithUpdate) {
  if (aNode == nullptr) return;
  auto work = [&] {
    // Children are only touched when the node may expand, so the parts of stock rides keep their
    // own hidden state.
    if (!aNode->Children.empty() && MayExpand(*aNode)) SetChainHidden(aNode->Children.front().get(), aHidden);
    const QModelIndex index = fModel->IndexOf(aNode);
    if (index.isValid()) vrt->setRowHidden(index.row(), index.parent(), aHidden);
  };
  if (aWithUpdate)
    WithUpdate(work);
  else
    work();
}

bool TfrmRideListBase::IsNodeHidden(const TqtnRideTreeNode* aNode) const {
  const QModelIndex index = fModel->IndexOf(aNode);
  // A node missing from the model counts as not hidden.
  return index.isValid() && vrt->isRowHidden(index.row(), index.parent());
}

void TfrmRideListBase::IsolateFocusedRide() {
  if (fFocusedNode == nullptr) return;
  WithUpdate([&] {
    // Every top row is hidden, then the focused ride is shown again: for a part (level 1) that is
    // its parent ride, otherwise the node itself. Example: focusing part 2 of ride B leaves only
    // ride B and its parts visible.
    if (!fModel->Root().Children.empty()) SetChainHidden(fModel->Root().Children.front().get(), true);
    SetNodeHidden(fFocusedNode->Parent != nullptr && fFocusedNode->Level() == 1 ? fFocusedNode->Parent : fFocusedNode, false);
  });
}

// --- expand / collapse -----------------------------------------------------

void TfrmRideListBase::NodeToggled(const QModelIndex& aIndex) {
  const TqtnRideTreeNode* node = fModel->Node(aIndex);
  // Cleared here and set again by any later focus change. The follow-up runs later rather than
  // inside Qt's expanded or collapsed signal.
  fFocusedSinceToggle = false;
  if (fContext.Events != nullptr) {
    fContext.Events->Post(std::make_shared<TqtnEventRideTreeCollapseExpand>(this, node));
  } else {
    // The node pointer is captured as it is; HandleTreeToggleEvent checks it against the tree when
    // the call arrives.
    QTimer::singleShot(0, this, [this, node] {
      qtnGuardedCall("TfrmRideListBase.TreeNodeToggled", [&] {
        HandleTreeToggleEvent(TqtnEventRideTreeCollapseExpand(this, node));
      });
    });
  }
}

void TfrmRideListBase::HandleTreeToggleEvent(const TqtnEventRideTreeCollapseExpand& aEvent) {
  if (aEvent.List() != this || !HasNode(aEvent.Node())) return;  // another list's, or a row gone since
  // Another row focused since the toggle (a part of the ride just expanded)
  // has its own editor open by now: the follow-up would take it away.
  if (fFocusedSinceToggle && fFocusedNode != aEvent.Node()) return;
  // In the ride list this opens the toggled row's editor.
  TreeNodeToggled(aEvent.Node());
}

// --- host ------------------------------------------------------------------

void TfrmRideListBase::PartRangeChanged(TfrmRideNodeProto&, TqtnRlvRidePart_1& aPart, bool aByDrag, bool aAtStart) {
  // Editor frames report through these host methods; the sending frame is not used.
  DoPartRangeChanged(aPart, aByDrag, aAtStart);
}

void TfrmRideListBase::RideChanged(TfrmRideNodeProto&, TqtnRlvRide& aRide) { DoRideChanged(aRide); }

// The base accepts every name; the ride list overrides this to refuse names already in use.
std::string TfrmRideListBase::RideNameRefusal(const TqtnRlvRide&, const std::string&) { return {}; }

void TfrmRideListBase::RepaintNode(const TqtnRideTreeNode* aNode) {
  const QModelIndex index = fModel->IndexOf(aNode);
  if (index.isValid()) vrt->update(index);
}

void TfrmRideListBase::FilterAdvanced() {
  // Does nothing when OnFilterAdvanced is unset.
  if (OnFilterAdvanced) OnFilterAdvanced(edFilter);
}

bool TfrmRideListBase::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == edFilter && (aEvent->type() == QEvent::FocusIn || aEvent->type() == QEvent::MouseButtonPress))
    qtnGuardedCall("TfrmRideListBase.SearchBoxEntered", [this] { SearchBoxEntered(); });
  // The event is never consumed, so the search box still gets its focus and presses.
  return QWidget::eventFilter(aWatched, aEvent);
}

void TfrmRideListBase::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  // Only the live editor needs resizing; templates are resized on every paint. It takes the
  // focused node's kind, which is the kind of the row edited when the editor was opened through
  // focus.
  if (fEditor != nullptr && fEditNode != nullptr && fFocusedNode != nullptr)
    fEditor->resize(RowWidth(fFocusedNode->Data.Kind), TfrmRideNodeProto::cHeight);
}

}  // namespace qtn

// The ride browser's tree: a QTreeView over TqtnRideTreeModel whose
// delegate paints every row by binding the hidden template frame of the
// row's kind and rendering it (rows 154 pixels high). The focused row of an
// editable kind gets a live frame of its kind as its editor (an index
// widget), closed only when the frame's ApplyEdits succeeds.
//
// Rows point at rides the catalogue owns: every call that frees or rebuilds
// rides first clears the rows, the templates' bindings and the editor
// (ClearTree), with no paint in between.
//
// The follow-up of an expand or collapse (TreeNodeToggled) is posted as a
// TqtnEventRideTreeCollapseExpand on the event server, so it runs after the
// tree has finished; it is dropped when another row was focused in between
// (that row's editor stays). UI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>

#include "pages/ridebrowser/ride_browser_context.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "pages/ridebrowser/ride_tree_model.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QTreeView;

namespace qtn {

class TfrmRideListBase;

class TqtnRideTreeDelegate final : public QStyledItemDelegate {
 public:
  explicit TqtnRideTreeDelegate(TfrmRideListBase& aList);
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;

 private:
  TfrmRideListBase& fList;
  mutable QImage fImage;
};

class TfrmRideListBase : public QWidget, public IqtnRideTreeHost {
  Q_OBJECT

 public:
  static constexpr int cIndent = 36;
  static constexpr int cMargin = 4;
  static constexpr int cRowInset = 2;

  // aContext outlives the list.
  TfrmRideListBase(const TqtnRideBrowserContext& aContext, QWidget* aParent);
  ~TfrmRideListBase() override;

  // Clears the rows, rescans the catalogue when asked and fills the rows
  // anew; the toolbar is refreshed and Refreshed runs also when filling
  // raises.
  void Refresh(bool aRescan);
  // Cancels editing, drops focus, rows and the templates' bindings.
  void ClearTree();
  // A new video folder for the catalogue, with the rows cleared first; the
  // folder in use again keeps its rides and looks again at its videos.
  void SetVideoFolder(const std::filesystem::path& aFolder);

  // The edit link.
  bool EditNode(const TqtnRideTreeNode* aNode);
  bool PrepareEdit(const TqtnRideTreeNode* aNode);
  bool BeginEdit();
  // False (the editor stays) when the frame cannot take its values.
  bool EndEdit();
  void CancelEdit();

  void SetNodeHidden(const TqtnRideTreeNode* aNode, bool aHidden, bool aWithUpdate = false);
  void SetChainHidden(const TqtnRideTreeNode* aFirst, bool aHidden, bool aWithUpdate = false);
  bool IsNodeHidden(const TqtnRideTreeNode* aNode) const;
  void IsolateFocusedRide();
  void ClearFocus();
  void SetFocusData(const TqtnRideTreeNode* aNode);
  // Makes aNode the tree's current row (the focus handler then opens its editor).
  void FocusNode(const TqtnRideTreeNode* aNode);
  const TqtnRideTreeNode* FocusedNode() const { return fFocusedNode; }
  std::int32_t FocusedLevel() const { return fFocusedLevel; }
  const TqtnRideTreeNodeData* FocusedData() const { return fFocusedNode ? &fFocusedNode->Data : nullptr; }
  // Whether the tree may show aNode's children.
  bool MayExpand(const TqtnRideTreeNode& aNode);
  void Expand(const TqtnRideTreeNode* aNode, bool aExpand);
  bool HasNode(const TqtnRideTreeNode* aNode) const;

  // Row width of a kind: the client width + indent x b - margin (b -1 for
  // rides and videos, -2 for parts).
  int RowWidth(std::uint8_t aKind) const;
  TfrmRideNodeProto* TemplateFor(std::uint8_t aKind) const;
  TfrmRideNodeProto* Editor() const { return fEditor; }
  const TqtnRideTreeNode* EditNodeOf() const { return fEditNode; }
  TqtnRideTreeModel& Model() const { return *fModel; }
  QTreeView* View() const { return vrt; }
  const TqtnRideBrowserContext& Context() const { return fContext; }
  TqtnRlvDir& Dir() const { return *fContext.Dir; }

  // IqtnRideTreeHost
  void PartRangeChanged(TfrmRideNodeProto& aFrame, TqtnRlvRidePart_1& aPart, bool aByDrag, bool aAtStart) override;
  void RideChanged(TfrmRideNodeProto& aFrame, TqtnRlvRide& aRide) override;
  std::string RideNameRefusal(const TqtnRlvRide& aRide, const std::string& aName) override;
  void RepaintNode(const TqtnRideTreeNode* aNode) override;

  // Fired by FilterAdvanced with the search box as sender.
  std::function<void(QWidget* aSender)> OnFilterAdvanced;

  QLabel* pnlCaption = nullptr;
  QWidget* pnlFilter = nullptr;
  QLineEdit* edFilter = nullptr;
  QToolButton* spbShowFilter = nullptr;
  QFrame* shpFilterAdvanced = nullptr;
  QTreeView* vrt = nullptr;
  QWidget* pnlToolbar = nullptr;
  QWidget* pnlToolbarSelectVideo = nullptr;
  QToolButton* spbOk = nullptr;
  QToolButton* spbCancel = nullptr;
  QWidget* pnlToolbarEditRides = nullptr;
  QToolButton* spbRevert = nullptr;
  QToolButton* spbSave = nullptr;
  QToolButton* spbAdd = nullptr;
  QToolButton* spbInsert = nullptr;
  QToolButton* spbDelete = nullptr;
  QToolButton* spbEditCustomRides = nullptr;

 protected:
  virtual void InitList();
  virtual void EditorShown() {}
  virtual void EditorEnded() {}
  virtual void EditorCancelled() {}
  virtual void FillTree() {}
  virtual void DoPartRangeChanged(TqtnRlvRidePart_1&, bool, bool) {}
  virtual void DoRideChanged(TqtnRlvRide&) {}
  virtual void OkClicked() {}
  virtual void CancelClicked() {}
  virtual void RevertClicked() {}
  virtual void SaveClicked() {}
  virtual void AddClicked() {}
  virtual void InsertClicked() {}
  virtual void DeleteClicked() {}
  virtual void SearchBoxEntered() {}
  virtual void FilterAdvanced();
  virtual void SearchTextChanged() {}
  virtual void FocusChanged() {}
  virtual void UpdateToolbar() {}
  virtual void ModifyTreeView() {}
  virtual void TreeNodeToggled(const TqtnRideTreeNode*) {}
  virtual void CanExpandNode(const TqtnRideTreeNode&, bool&) {}
  // After every Refresh, with the rows filled and the tree painting again.
  virtual void Refreshed() {}

  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

  // Runs aWork inside one paint-free update of the tree.
  void WithUpdate(const std::function<void()>& aWork);

  const TqtnRideBrowserContext& fContext;
  std::unique_ptr<TqtnRideTreeModel> fModelOwner;
  TqtnRideTreeModel* fModel = nullptr;

 private:
  void CurrentChanged(const QModelIndex& aCurrent, const QModelIndex& aPrevious);
  void NodeToggled(const QModelIndex& aIndex);
  void HandleTreeToggleEvent(const TqtnEventRideTreeCollapseExpand& aEvent);
  void ReleaseEditor();
  void UnbindTemplates();

  TqtnRideTreeDelegate* fDelegate = nullptr;
  TfrmRideNodeRide* fRideTemplate = nullptr;
  TfrmRideNodeRidePart* fPartTemplate = nullptr;
  TfrmRideNodeDirEntry* fEntryTemplate = nullptr;
  QPointer<TfrmRideNodeProto> fEditor;
  const TqtnRideTreeNode* fEditNode = nullptr;
  const TqtnRideTreeNode* fFocusedNode = nullptr;
  std::int32_t fFocusedLevel = -1;
  bool fRestoringFocus = false;
  // A row focused since the last expand or collapse.
  bool fFocusedSinceToggle = false;
  int fUpdateDepth = 0;
  bool fSubscribed = false;
};

}  // namespace qtn

/*
 * Implements the ride list, which shows the catalogue's filtered rides with their parts and edits
 * user rides, and the video list that serves as a picker of one local video. The base class drives
 * both through InitList, FillTree, FocusChanged and UpdateToolbar. The ride list rebuilds its rows
 * from Dir().FilteredRides(), recomputes five allowed flags in UpdateButtonStates and copies them
 * onto the buttons. Each edit changes the catalogue and the model rows together, and hides the
 * other ride rows while a ride's parts are added, inserted or removed. Add and Insert get their
 * video from an IqtnVideoPicker, which by default is a modal dialog holding a TfrmVideoList built
 * on this list's context.
 */
#include "pages/ridebrowser/ride_list.h"

#include <QApplication>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "ridedata/ridelog/ride_log.h"
#include "support/text/message_excerpt.h"
#include "support/text/units.h"

namespace qtn {

// A function-local static: it is created on first use and lives for the rest of the program. The
// video list loads it into its search box on init and overwrites it on every fill.
std::string& qtnSavedVideoSearchText() {
  static std::string text;
  return text;
}

namespace {

// A stock ride is a single-video ride or a catalogue ride. Null counts as not stock, so callers
// can pass the ride of any row without checking it first.
bool IsStock(const TqtnRlvRide* aRide) { return aRide != nullptr && (aRide->SingleVideo() || aRide->CatalogueRide()); }

}  // namespace

// ---------------------------------------------------------------------------
// TfrmRideList

TfrmRideList::TfrmRideList(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : TfrmRideListBase(aContext, aParent) {
  setObjectName(QStringLiteral("frmRideList"));
  // The base constructor hides the SEARCH / FILTER button; this list shows it again, and the video
  // list leaves it hidden.
  spbShowFilter->show();
  InitList();
  connect(spbEditCustomRides, &QToolButton::clicked, this,
          qtnGuarded("TfrmRideList.spbEditCustomRides", [this] { EditCustomRidesClicked(); }));
}

TfrmRideList::~TfrmRideList() = default;

void TfrmRideList::InitList() {
  TfrmRideListBase::InitList();
  pnlToolbarEditRides->show();
  pnlFilter->show();
  pnlCaption->hide();
  edFilter->clear();
  edFilter->show();
  edFilter->setEnabled(true);
  // ClickFocus stops Tab from reaching the box. The base runs SearchBoxEntered on any focus-in or
  // press, and here that opens the advanced filter through OnFilterAdvanced, so the panel opens
  // only when the rider clicks.
  edFilter->setFocusPolicy(Qt::ClickFocus);
  // The lamp starts grey; FillTree sets its real colour from the filter state.
  qtnSetLampColor(shpFilterAdvanced, QColor(192, 192, 192));
  shpFilterAdvanced->show();
}

void TfrmRideList::FillTree() {
  // Grey while the catalogue filter is at its defaults, green as soon as any criterion is set; it
  // is recomputed on every fill.
  qtnSetLampColor(shpFilterAdvanced, Dir().Filter().IsDefault() ? QColor(192, 192, 192) : QColor(Qt::green));
  // Each ride that passes the filter becomes a top-level row, and each of its parts a child row in
  // part order. Rides filtered out get no row at all.
  for (TqtnRlvRide* ride : Dir().FilteredRides()) {
    TqtnRideTreeNode* row = fModel->Add(nullptr, TqtnRideTreeNodeData::OfRide(*ride));
    for (std::int32_t i = 0; i < ride->PartCount(); ++i) fModel->Add(row, TqtnRideTreeNodeData::OfPart(ride->GetPart(i)));
  }
  // Clearing the focus runs FocusChanged, which tells OnRideSelected there is no ride, and then
  // UpdateToolbar.
  SetFocusData(nullptr);
  // Every fill returns the list to browsing: the edit buttons stay hidden until CREATE / EDIT
  // CUSTOM RIDES is pressed again.
  for (QToolButton* b : {spbInsert, spbSave, spbAdd, spbDelete}) b->hide();
  // Enabled only when the fill produced at least one row.
  spbEditCustomRides->setEnabled(!fModel->Root().Children.empty());
  spbEditCustomRides->show();
  spbRevert->hide();
}

void TfrmRideList::EditCustomRidesClicked() {
  // This only shows the buttons; whether each one is enabled is still decided by the flags in
  // UpdateButtonStates.
  for (QToolButton* b : {spbInsert, spbSave, spbAdd, spbDelete}) b->show();
  spbEditCustomRides->hide();
}

void TfrmRideList::UpdateButtonStates() {
  // The focused pointer can be stale after a refill. With no focused row, ClearFocus also drops
  // the edit node, unless an editor is still open.
  if (FocusedNode() == nullptr) ClearFocus();
  const TqtnRideTreeNodeData* focused = FocusedData();
  // Add and Insert need at least one local video to pick from.
  const bool localVideos = Dir().LocalEntryCount() > 0;
  // Add also needs at least one ride that passes the filter. Example: with 3 local videos and a
  // filter that hides every ride, Add is disabled.
  fAddAllowed = localVideos && !Dir().FilteredRides().empty();
  if (fAddAllowed) {
    if (focused != nullptr) {
      // A part of a stock ride cannot take more videos. A focused ride row, even a stock one,
      // keeps Add enabled, and Add then creates a new ride.
      if (focused->Kind == qtnRideNodePart && IsStock(focused->RideOf()))
        fAddAllowed = false;
      else
        spbAdd->setText(focused->Kind == qtnRideNodePart ? QStringLiteral("Add video") : QStringLiteral("New ride"));
    } else {
      spbAdd->setText(QStringLiteral("New ride"));
    }
  }
  // Insert works only before a part of a non-stock ride.
  fInsertAllowed = focused != nullptr && focused->Kind == qtnRideNodePart && !IsStock(focused->RideOf()) && localVideos;
  // Delete works on any part, or on a ride row that is not single-video.
  fDeleteAllowed = focused != nullptr && (focused->Kind == qtnRideNodePart ||
                                          (focused->Kind == qtnRideNodeRide && focused->Ride && !focused->Ride->SingleVideo()));
  // Save and Revert both follow the catalogue's modified flag for the user rides.
  fRevertAllowed = fSaveAllowed = Dir().UserRidesModified();
}

void TfrmRideList::UpdateToolbar() {
  UpdateButtonStates();
  pnlToolbarEditRides->show();
  pnlToolbarSelectVideo->hide();
  spbAdd->setEnabled(fAddAllowed);
  spbInsert->setEnabled(fInsertAllowed);
  spbDelete->setEnabled(fDeleteAllowed);
  spbRevert->setEnabled(fRevertAllowed);
  spbSave->setEnabled(fSaveAllowed);
}

void TfrmRideList::FocusChanged() {
  if (OnRideSelected) {
    const TqtnRideTreeNodeData* focused = FocusedData();
    if (focused == nullptr) {
      OnRideSelected(*this, nullptr, -1, false, false);
    } else if (focused->Kind == qtnRideNodeRide && focused->Ride != nullptr) {
      // Selecting a ride row moves that ride's position to 0.1 before the owner is told, with no
      // part index (-1).
      focused->Ride->SetPosition(0.1f);
      OnRideSelected(*this, focused->Ride, -1, false, false);
    } else if (focused->Kind == qtnRideNodePart && focused->Part != nullptr) {
      TqtnRlvRide* ride = focused->Part->Ride();
      // A part row moves its ride to the part's start distance, and reports the part's index with
      // aAtStart set.
      ride->SetPosition(focused->Part->GetRideStartDistance());
      OnRideSelected(*this, ride, ride->IndexOfPart(focused->Part), false, true);
    }
  }
  // Runs even when nobody listens to OnRideSelected, so the buttons always match the new focus.
  UpdateToolbar();
}

void TfrmRideList::DoPartRangeChanged(TqtnRlvRidePart_1& aPart, bool aByDrag, bool aAtStart) {
  TqtnRlvRide* ride = aPart.Ride();
  // A trim in a part's editor is reported like a selection, carrying the drag and start-or-end
  // flags from the editor.
  if (OnRideSelected) OnRideSelected(*this, ride, ride->IndexOfPart(&aPart), aByDrag, aAtStart);
  // Marked before UpdateToolbar so that Save and Revert see the change.
  ride->MarkModified();
  UpdateToolbar();
}

void TfrmRideList::DoRideChanged(TqtnRlvRide& aRide) {
  UpdateToolbar();
  if (OnRideChanged) OnRideChanged(aRide);
}

void TfrmRideList::EditorCancelled() {
  // A cancelled edit also drops the focus, so Add falls back to creating a new ride.
  ClearFocus();
  UpdateToolbar();
}

void TfrmRideList::CanExpandNode(const TqtnRideTreeNode& aNode, bool& aAllowed) {
  // The base starts aAllowed as true. Only ride rows can be refused here; parts and entries are
  // left as they are.
  if (aNode.Data.Kind != qtnRideNodeRide || aNode.Data.Ride == nullptr) return;
  const TqtnRlvRide* ride = aNode.Data.Ride;
  // Single-video, grand-tour and catalogue rides never open to show their parts.
  if (ride->SingleVideo() || ride->GrandTour() || ride->CatalogueRide()) aAllowed = false;
}

void TfrmRideList::Refreshed() {
  // An empty message shows nothing; otherwise the text is shown in an error box after the refresh.
  const std::string damage = Dir().TakeUserRidesMessage();
  if (!damage.empty()) qtnMessageSink().ShowError(damage);
}

void TfrmRideList::RefreshRiderCounts() {
  // Skipped while a WithUpdate batch has repaints switched off.
  if (!vrt->updatesEnabled()) return;
  bool any = false;
  for (const auto& row : fModel->Root().Children) {
    if (IsNodeHidden(row.get())) continue;
    // Only visible stock ride rows trigger the repaint. Hidden rows and user rides alone cause
    // none.
    if (row->Data.Kind == qtnRideNodeRide && IsStock(row->Data.Ride)) {
      any = true;
      break;
    }
  }
  // A single viewport update covers every row, however many stock rides are shown.
  if (any) vrt->viewport()->update();
}

// --- names -----------------------------------------------------------------

bool TfrmRideList::RideStateNameTaken(const std::string& aName, const TqtnRlvRide* aExcept) const {
  // Walks every ride in the catalogue, including those the filter hides. Skipping aExcept lets a
  // ride keep its own name.
  for (std::int32_t i = 0; i < Dir().RideCount(); ++i) {
    const TqtnRlvRide& ride = Dir().GetRide(i);
    if (&ride == aExcept) continue;
    if (TqtnRideLog::ShareLiveFile(ride.LiveStateKey(), aName)) return true;
  }
  return false;
}

std::string TfrmRideList::NextNewRideName() {
  for (;;) {
    // The counter advances even for names that get skipped, so one list never offers the same
    // number twice. Example: counter 0, Ride_0000 taken by a ride and Ride_0001 already present as
    // a file gives Ride_0002, with the counter left at 3.
    const std::string name = "Ride_" + yrn::yrnIntToStrZeroPad(fNewRideCounter, 4);
    ++fNewRideCounter;
    if (RideStateNameTaken(name, nullptr)) continue;
    // With no ride-state folder, only the catalogue's rides are checked.
    if (!fContext.RideStateFolder.empty()) {
      std::error_code ec;
      // The error_code overload returns false instead of throwing, so a path that cannot be
      // checked counts as free.
      if (std::filesystem::exists(TqtnRideLog::LiveFilePath(fContext.RideStateFolder, name), ec)) continue;
    }
    return name;
  }
}

std::string TfrmRideList::RideNameRefusal(const TqtnRlvRide& aRide, const std::string& aName) {
  // An empty result accepts the name; otherwise the refusal quotes an excerpt of the name.
  if (RideStateNameTaken(aName, &aRide))
    return "\"" + yrn::yrnMessageExcerpt(aName) + "\" is taken: another ride would share its ride-state file";
  return {};
}

// --- editing ---------------------------------------------------------------

TqtnRlvDirEntryPtr TfrmRideList::PickVideo() {
  // Created lazily, so SetVideoPicker(nullptr) brings back the modal picker on the next pick.
  if (!fPicker) fPicker = std::make_shared<TqtnModalVideoPicker>();
  return fPicker->PickVideo(*this);
}

void TfrmRideList::ShowAllRows() {
  // Starting from the first top row unhides every ride row, plus the parts of each ride that may
  // expand, as one batched update.
  if (!fModel->Root().Children.empty()) SetChainHidden(fModel->Root().Children.front().get(), false, true);
}

void TfrmRideList::RemoveRow(const TqtnRideTreeNode* aNode) {
  // Cancelling the edit, clearing the focus and unbinding the templates first ensures that no
  // editor, focus or template still points at the node once it is freed.
  CancelEdit();
  SetFocusData(nullptr);
  for (std::uint8_t k = 0; k <= qtnRideNodeEntry; ++k)
    if (TfrmRideNodeProto* t = TemplateFor(k)) t->Unbind();
  WithUpdate([&] {
    // Selection signals are blocked so that removing the row does not make a neighbour current,
    // which would run CurrentChanged and open an editor halfway through the removal.
    vrt->selectionModel()->blockSignals(true);
    vrt->selectionModel()->clear();
    fModel->Remove(const_cast<TqtnRideTreeNode*>(aNode));
    vrt->selectionModel()->clear();
    vrt->selectionModel()->blockSignals(false);
  });
}

void TfrmRideList::NewRideWithVideo(const TqtnRlvDirEntryPtr& aEntry) {
  if (!aEntry) return;
  // The ride goes into the catalogue first and gets a free name. Reapplying the filter then puts
  // it into FilteredRides only if it passes.
  TqtnRlvRide& ride = Dir().AddRide(nullptr);
  ride.AddPart(aEntry);
  ride.SetName(NextNewRideName());
  Dir().ApplyFilter(Dir().Filter());
  TqtnRideTreeNode* part = nullptr;
  TqtnRideTreeNode* row = nullptr;
  WithUpdate([&] {
    // Every existing ride row is hidden so that only the new ride shows while it is edited.
    // ShowAllRows or the next fill brings the others back.
    if (!fModel->Root().Children.empty()) SetChainHidden(fModel->Root().Children.front().get(), true);
    row = fModel->Add(nullptr, TqtnRideTreeNodeData::OfRide(ride));
    part = fModel->Add(row, TqtnRideTreeNodeData::OfPart(ride.GetPart(0)));
  });
  Expand(row, true);
  // Focusing the part row makes it current, which opens its editor through CurrentChanged.
  FocusNode(part);
}

void TfrmRideList::AddVideoToRide(const TqtnRlvDirEntryPtr& aEntry) {
  const TqtnRideTreeNode* focused = FocusedNode();
  if (!aEntry || focused == nullptr || focused->Data.Kind != qtnRideNodePart) return;
  // The focused ride is isolated before the row is added, so that only this ride's rows stay
  // visible.
  IsolateFocusedRide();
  TqtnRlvRide* ride = focused->Data.Part->Ride();
  // The new part goes to the end of the ride, and its row is added last under the same ride row.
  TqtnRlvRidePart_1& part = ride->AddPart(aEntry);
  TqtnRideTreeNode* row = fModel->Add(focused->Parent, TqtnRideTreeNodeData::OfPart(part));
  FocusNode(row);
}

void TfrmRideList::InsertVideoBefore(const TqtnRlvDirEntryPtr& aEntry) {
  const TqtnRideTreeNode* focused = FocusedNode();
  if (!aEntry || focused == nullptr || focused->Data.Kind != qtnRideNodePart) return;
  // The focused part's edits are applied first: its row moves down.
  if (!EndEdit()) return;
  IsolateFocusedRide();
  TqtnRlvRide* ride = focused->Data.Part->Ride();
  // The new part takes the focused part's index, and its row goes just before the focused row.
  // Example: inserting at part 1 of 3 makes the new part index 1 and pushes the old part to 2.
  TqtnRlvRidePart_1& part = ride->InsertPart(ride->IndexOfPart(focused->Data.Part), aEntry);
  TqtnRideTreeNode* row = fModel->Add(focused->Parent, TqtnRideTreeNodeData::OfPart(part), focused);
  FocusNode(row);
}

void TfrmRideList::DeleteFocused() {
  const TqtnRideTreeNode* focused = FocusedNode();
  if (focused == nullptr) return;
  if (focused->Data.Kind == qtnRideNodePart && focused->Data.Part != nullptr) {
    TqtnRlvRidePart_1* part = focused->Data.Part;
    TqtnRlvRide* ride = part->Ride();
    // Removing a ride's only part deletes the whole ride. The ride row goes first, taking its
    // child row with it, so that no row is left pointing at the deleted ride.
    if (ride->PartCount() < 2) {
      // Read before DeleteRide, which leaves the ride pointer unusable.
      const bool user = ride->IsUserRide();
      RemoveRow(focused->Parent);
      Dir().DeleteRide(ride);
      if (user) Dir().SetUserRidesModified(true);
      // Deleting ends the isolated view, so every ride row shows again.
      ShowAllRows();
    } else {
      IsolateFocusedRide();
      // The row goes before RemovePart, so no row points at the removed part.
      RemoveRow(focused);
      ride->RemovePart(part);
      ride->MarkModified();
    }
  } else if (focused->Data.Kind == qtnRideNodeRide && focused->Data.Ride != nullptr && !focused->Data.Ride->SingleVideo()) {
    TqtnRlvRide* ride = focused->Data.Ride;
    const bool user = ride->IsUserRide();
    RemoveRow(focused);
    Dir().DeleteRide(ride);
    if (user) Dir().SetUserRidesModified(true);
    ShowAllRows();
  }
}

void TfrmRideList::AddClicked() {
  const TqtnRlvDirEntryPtr entry = PickVideo();
  // A cancelled pick changes nothing.
  if (!entry) return;
  const TqtnRideTreeNodeData* focused = FocusedData();
  // With no focus, or a ride row focused, a new ride is created. A focused part instead gets the
  // video appended to its ride.
  if (focused == nullptr || focused->Kind == qtnRideNodeRide)
    NewRideWithVideo(entry);
  else if (focused->Kind == qtnRideNodePart)
    AddVideoToRide(entry);
}

void TfrmRideList::InsertClicked() {
  const TqtnRlvDirEntryPtr entry = PickVideo();
  // The video is picked even when no part is focused; in that case nothing is inserted.
  const TqtnRideTreeNodeData* focused = FocusedData();
  if (entry && focused != nullptr && focused->Kind == qtnRideNodePart) InsertVideoBefore(entry);
}

void TfrmRideList::DeleteClicked() {
  DeleteFocused();
  UpdateToolbar();
}

void TfrmRideList::SaveClicked() {
  // Pending edits are applied first so that they are part of what gets saved.
  if (!EndEdit()) return;  // the editor says why
  // Filtering and refreshing run both after a full save and after EqtnRidesSavedMovesPending. Any
  // other exception skips them and propagates. The refresh rebuilds the rows and hides the edit
  // buttons again.
  const auto saved = [this] {
    Dir().ApplyFilter(Dir().Filter());  // a ride renamed or added since the last filtering
    Refresh(false);
  };
  try {
    Dir().SaveUserRides();
  } catch (const EqtnRidesSavedMovesPending&) {
    saved();
    throw;  // saved: the rider learns which unfinished ride is kept aside for now
  }
  saved();
}

void TfrmRideList::RevertClicked() {
  ClearTree();  // no row may point at a ride the rebuild frees
  // Refresh(false) rebuilds the rows from the rebuilt rides without rescanning the videos.
  Dir().RebuildRides();
  Refresh(false);
}

// ---------------------------------------------------------------------------
// TfrmVideoList

TfrmVideoList::TfrmVideoList(const TqtnRideBrowserContext& aContext, QWidget* aParent)
    : TfrmRideListBase(aContext, aParent) {
  setObjectName(QStringLiteral("frmVideoList"));
  InitList();
}

void TfrmVideoList::InitList() {
  TfrmRideListBase::InitList();
  pnlFilter->show();
  pnlCaption->show();
  pnlToolbarSelectVideo->show();
  {
    // Blocks textChanged so that loading the saved text does not run SearchTextChanged, and with
    // it a refresh, during init.
    const QSignalBlocker block(edFilter);
    edFilter->setText(QString::fromStdString(qtnSavedVideoSearchText()));
  }
  edFilter->show();
  edFilter->setEnabled(true);
  // StrongFocus and setFocus let the rider type a search as soon as the picker opens.
  edFilter->setFocusPolicy(Qt::StrongFocus);
  edFilter->setFocus();
  // Nothing is chosen until a row gets focus, so Ok starts disabled.
  fSelectedEntry = nullptr;
  spbOk->setEnabled(false);
  spbCancel->setEnabled(true);
  pnlCaption->setText(QStringLiteral("SELECT VIDEO TO ADD TO RIDE"));
}

void TfrmVideoList::FillTree() {
  // The trimmed text is saved for the next picker, even when nothing matches.
  const std::string t = edFilter->text().trimmed().toStdString();
  qtnSavedVideoSearchText() = t;
  const std::string upper = qtnUpperText(t);
  for (std::int32_t i = 0; i < Dir().LocalEntryCount(); ++i) {
    TqtnRlvDirEntryPtr entry = Dir().GetLocalEntry(i);
    // The match ignores case because both sides go through qtnUpperText, and it checks the name,
    // friendly name and description. An empty search shows every local video. Example: "alp"
    // matches a friendly name "Alpine Pass".
    const bool taken = t.empty() || qtnUpperText(entry->Name()).find(upper) != std::string::npos ||
                       qtnUpperText(entry->FriendlyName()).find(upper) != std::string::npos ||
                       qtnUpperText(entry->Description()).find(upper) != std::string::npos;
    if (taken) fModel->Add(nullptr, TqtnRideTreeNodeData::OfEntry(std::move(entry)));
  }
}

void TfrmVideoList::FocusChanged() {
  const TqtnRideTreeNodeData* focused = FocusedData();
  spbOk->setEnabled(focused != nullptr);
  // Losing the focus disables Ok but keeps the last chosen entry.
  if (focused != nullptr) fSelectedEntry = focused->Entry;
}

void TfrmVideoList::OkClicked() {
  if (OnClose) OnClose(true);
}

void TfrmVideoList::CancelClicked() {
  if (OnClose) OnClose(false);
}

TqtnRlvDirEntryPtr TqtnModalVideoPicker::PickVideo(TfrmRideList& aList) {
  // The dialog lives on the stack and is parented to the list's window; the video list is parented
  // to the dialog and is destroyed with it.
  QDialog dialog(aList.window());
  dialog.setWindowTitle(QStringLiteral("SELECT VIDEO TO ADD TO RIDE"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* videos = new TfrmVideoList(aList.Context(), &dialog);
  layout->addWidget(videos);
  // The dialog covers the ride list's own on-screen rectangle, and the ride list is hidden while
  // the dialog runs.
  dialog.setGeometry(QRect(aList.mapToGlobal(QPoint(0, 0)), aList.size()));
  // Ok accepts and Cancel rejects. Any other close, such as Escape, also rejects.
  videos->OnClose = [&dialog](bool aOk) { aOk ? dialog.accept() : dialog.reject(); };
  videos->Refresh(false);
  aList.hide();
  const int result = dialog.exec();
  aList.show();
  // The entry is copied into the return value while the dialog, and the video list inside it,
  // still exist.
  return result == QDialog::Accepted ? videos->SelectedEntry() : nullptr;
}

}  // namespace qtn

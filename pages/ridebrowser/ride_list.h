// The ride list of the ride screen and the video picker it opens.
//
// TfrmRideList shows the rides that pass the catalogue's filter, each user
// ride with its parts as child rows, tells its owner the selected ride or
// part (OnRideSelected) and edits user rides: new rides from a video,
// videos added and inserted, parts trimmed, rides and parts deleted, the
// rider's rides saved or reverted.
//
// New rides are named "Ride_NNNN", skipping every name whose ride-state
// file another ride of the catalogue (filtered out or not) would use, or
// that exists in the rider's ride_state folder already; a rename to a name
// whose ride-state file another ride uses is refused in the name box.
//
// After every refresh that follows a build of the catalogue's rides (the
// first fill, a rescan, a new video folder, Revert) a damaged rides file of
// the rider is told once in an error box: which rides are missing, where
// the file was kept, what to do.
//
// A ride added or saved is put through the catalogue's filter again, so
// that the list shows it when (and only when) the filter passes it.
//
// TfrmVideoList is the picker of one local catalogue video, narrowed by a
// search text that is remembered for the program's lifetime. The ride list
// asks an IqtnVideoPicker (by default a modal dialog with a TfrmVideoList)
// so that tests can answer without a modal loop. UI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "pages/ridebrowser/ride_list_base.h"

namespace qtn {

class TfrmRideList;

// The process-wide saved search of the video picker.
std::string& qtnSavedVideoSearchText();

class IqtnVideoPicker {
 public:
  virtual ~IqtnVideoPicker() = default;
  // The chosen local video, or null when the rider cancelled.
  virtual TqtnRlvDirEntryPtr PickVideo(TfrmRideList& aList) = 0;
};

class TfrmRideList final : public TfrmRideListBase {
  Q_OBJECT

 public:
  using TRideSelected = std::function<void(TfrmRideList& aSender, TqtnRlvRide* aRide, std::int32_t aPartIndex,
                                           bool aByDrag, bool aAtStart)>;

  // Fills nothing yet: the owner calls Refresh.
  TfrmRideList(const TqtnRideBrowserContext& aContext, QWidget* aParent = nullptr);
  ~TfrmRideList() override;

  TRideSelected OnRideSelected;
  // A ride's own fields were edited in its row (its name, its GPS flag).
  std::function<void(TqtnRlvRide& aRide)> OnRideChanged;
  // Null: the modal picker.
  void SetVideoPicker(std::shared_ptr<IqtnVideoPicker> aPicker) { fPicker = std::move(aPicker); }

  // Repaints the rows once when a visible ride row shows a rider count.
  void RefreshRiderCounts();
  // Shows Add, Insert, Save and Delete (the "CREATE / EDIT CUSTOM RIDES" button).
  void EditCustomRidesClicked();

  // The operations behind the buttons (tests call them directly).
  TqtnRlvDirEntryPtr PickVideo();
  void NewRideWithVideo(const TqtnRlvDirEntryPtr& aEntry);
  void AddVideoToRide(const TqtnRlvDirEntryPtr& aEntry);
  void InsertVideoBefore(const TqtnRlvDirEntryPtr& aEntry);
  void DeleteFocused();
  void UpdateButtonStates();
  // The name the next new ride gets (advances the counter).
  std::string NextNewRideName();
  std::int32_t NewRideCounter() const { return fNewRideCounter; }

  bool AddAllowed() const { return fAddAllowed; }
  bool InsertAllowed() const { return fInsertAllowed; }
  bool DeleteAllowed() const { return fDeleteAllowed; }
  bool RevertAllowed() const { return fRevertAllowed; }
  bool SaveAllowed() const { return fSaveAllowed; }

  std::string RideNameRefusal(const TqtnRlvRide& aRide, const std::string& aName) override;

  // Button handlers, public for the ride screen and tests.
  void AddClicked() override;
  void InsertClicked() override;
  void DeleteClicked() override;
  void SaveClicked() override;
  void RevertClicked() override;

 protected:
  void InitList() override;
  void FillTree() override;
  void UpdateToolbar() override;
  void FocusChanged() override;
  void DoPartRangeChanged(TqtnRlvRidePart_1& aPart, bool aByDrag, bool aAtStart) override;
  void DoRideChanged(TqtnRlvRide& aRide) override;
  void EditorShown() override { UpdateToolbar(); }
  void EditorEnded() override { UpdateToolbar(); }
  void EditorCancelled() override;
  void OkClicked() override { EndEdit(); }
  void CancelClicked() override { CancelEdit(); }
  void ModifyTreeView() override { Refresh(false); }
  void SearchBoxEntered() override { FilterAdvanced(); }
  void TreeNodeToggled(const TqtnRideTreeNode* aNode) override { EditNode(aNode); }
  void CanExpandNode(const TqtnRideTreeNode& aNode, bool& aAllowed) override;
  void Refreshed() override;

 private:
  // True when another ride than aExcept has the ride-state file aName would
  // have (a row of that name, or whose live-state key's file it is).
  bool RideStateNameTaken(const std::string& aName, const TqtnRlvRide* aExcept) const;
  // Removes a row after dropping the editor and the templates' bindings.
  void RemoveRow(const TqtnRideTreeNode* aNode);
  void ShowAllRows();

  std::int32_t fNewRideCounter = 0;
  bool fAddAllowed = false;
  bool fInsertAllowed = false;
  bool fDeleteAllowed = false;
  bool fRevertAllowed = false;
  bool fSaveAllowed = false;
  std::shared_ptr<IqtnVideoPicker> fPicker;
};

class TfrmVideoList final : public TfrmRideListBase {
  Q_OBJECT

 public:
  TfrmVideoList(const TqtnRideBrowserContext& aContext, QWidget* aParent = nullptr);

  const TqtnRlvDirEntryPtr& SelectedEntry() const { return fSelectedEntry; }
  // Told Ok (true) or Cancel (false).
  std::function<void(bool aOk)> OnClose;

  void OkClicked() override;
  void CancelClicked() override;

 protected:
  void InitList() override;
  void FillTree() override;
  void SearchTextChanged() override { Refresh(false); }
  void FocusChanged() override;

 private:
  TqtnRlvDirEntryPtr fSelectedEntry;
};

// The default picker: a modal dialog holding a TfrmVideoList over the ride
// list's bounds.
class TqtnModalVideoPicker final : public IqtnVideoPicker {
 public:
  TqtnRlvDirEntryPtr PickVideo(TfrmRideList& aList) override;
};

}  // namespace qtn

// The node frames of the ride browser: one small form per row kind (a
// ride, one part of a ride, a catalogue video). The list keeps one hidden
// frame of each kind as the template it paints every row with, and opens a
// live frame of the row's kind as the editor of the focused row.
//
// A frame refers to the ride, part or entry of its row, which the catalogue
// owns; Unbind drops that reference. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pages/ridebrowser/ride_tree_model.h"
#include "pages/widgets/elided_label.h"
#include "support/events/event.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace yrn {
class TvpRangeSlider;
}

namespace qtn {

using yrn::TvpRangeSlider;
class TfrmRideNodeProto;
class TRideProfilePb;
struct TqtnRideBrowserContext;

// A rename the list refuses; the name box shows the text.
class EqtnRideNameRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a live frame calls back into its list.
class IqtnRideTreeHost {
 public:
  virtual ~IqtnRideTreeHost() = default;
  virtual void PartRangeChanged(TfrmRideNodeProto& aFrame, TqtnRlvRidePart_1& aPart, bool aByDrag, bool aAtStart) = 0;
  virtual void RideChanged(TfrmRideNodeProto& aFrame, TqtnRlvRide& aRide) = 0;
  // Why aRide may not be named aName; empty when it may.
  virtual std::string RideNameRefusal(const TqtnRlvRide& aRide, const std::string& aName) = 0;
  // Repaint a row (the part frame repaints its ride's row).
  virtual void RepaintNode(const TqtnRideTreeNode* aNode) = 0;
};

// Posted after the tree expanded or collapsed a row; handled on the UI thread
// once the tree has finished.
class TqtnEventRideTreeCollapseExpand final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventRideTreeCollapseExpand(const void* aList, const TqtnRideTreeNode* aNode) : fList(aList), fNode(aNode) {}
  const void* List() const { return fList; }
  const TqtnRideTreeNode* Node() const { return fNode; }

 private:
  const void* fList;
  const TqtnRideTreeNode* fNode;
};

// Lays out aWidget and every widget under it now (hidden templates get no
// layout requests of their own before they are painted).
void qtnActivateLayouts(QWidget* aWidget);

// Colours of the lamps.
QColor qtnLampColor(const QFrame* aLamp);
void qtnSetLampColor(QFrame* aLamp, const QColor& aColor);

class TfrmRideNodeProto : public QWidget {
  Q_OBJECT

 public:
  static constexpr int cHeight = 150;

  TfrmRideNodeProto(const TqtnRideBrowserContext& aContext, QWidget* aParent);
  ~TfrmRideNodeProto() override = default;

  void AttachNode(const TqtnRideTreeNode* aNode, IqtnRideTreeHost* aHost);
  void Unbind();
  void SetEditing(bool aEditing);
  bool Editing() const { return fEditing; }
  const TqtnRideTreeNodeData& NodeData() const { return fNodeData; }
  const TqtnRideTreeNode* Node() const { return fNode; }
  bool Bound() const { return fNode != nullptr; }

  virtual void UpdateEditState() = 0;
  virtual void UpdateProfile() {}
  virtual void ApplyEdits() = 0;
  virtual void ShowData() = 0;

  QFrame* pnlControls = nullptr;
  QWidget* pnlProfile = nullptr;
  TRideProfilePb* fProfile = nullptr;

 protected:
  // Creates the frame's profile strip in pnlProfile, client-aligned.
  void CreateProfile(std::uint8_t aKind);

  const TqtnRideBrowserContext& fContext;
  TqtnRideTreeNodeData fNodeData;
  const TqtnRideTreeNode* fNode = nullptr;
  IqtnRideTreeHost* fHost = nullptr;
  bool fEditing = false;
};

class TfrmRideNodeRide final : public TfrmRideNodeProto {
  Q_OBJECT

 public:
  TfrmRideNodeRide(const TqtnRideBrowserContext& aContext, QWidget* aParent);

  void UpdateEditState() override;
  void UpdateProfile() override;
  void ApplyEdits() override;
  void ShowData() override;

  // The frame's buttons.
  void ChangeClicked();
  void CancelClicked();
  // False when the rename was refused (the editor stays in the rename line).
  bool OkClicked();
  void GpsOffToggled(bool aChecked);

  QWidget* pnlTop = nullptr;
  QToolButton* spbChange = nullptr;
  QFrame* shpRideType = nullptr;
  TqtnElidedLabel* pnlVideoCaption = nullptr;
  QFrame* shpPlayState = nullptr;
  QLabel* pnlTopControls = nullptr;
  QWidget* pnlTopEdit = nullptr;
  QToolButton* spbCancel = nullptr;
  QToolButton* spbOk = nullptr;
  QLineEdit* edName = nullptr;
  TqtnElidedLabel* lblNameRefused = nullptr;
  QLabel* pnlRiderCount = nullptr;
  TqtnElidedLabel* pnlDistance = nullptr;
  QCheckBox* cbAsWorkout = nullptr;

 private:
  std::int32_t RiderCount(const TqtnRlvRide& aRide) const;
  // The ride's whole name into the name box (as the box holds it).
  void FillNameBox();
  bool fShowing = false;
  QString fNameInBox;  // the name box's text as the program last put it
};

class TfrmRideNodeRidePart final : public TfrmRideNodeProto {
  Q_OBJECT

 public:
  static constexpr std::int32_t cSliderMax = 10000;

  TfrmRideNodeRidePart(const TqtnRideBrowserContext& aContext, QWidget* aParent);

  void UpdateEditState() override {}
  void UpdateProfile() override;
  void ApplyEdits() override;
  void ShowData() override;

  // Spin steps: 0 start up, 1 start down, 2 stop up, 3 stop down.
  void StepRange(std::int32_t aKind);
  void FocusRangeEnd(bool aAtStart);
  // The slider's position of a distance of the part's video (halves to even).
  static std::int32_t SliderPosition(float aDistance, float aLength);
  // The slider's events.
  void SliderMinChanged();
  void SliderMaxChanged();
  void SliderMoving() { fDragging = true; }

  bool FocusStart() const { return fFocusStart; }
  bool Dragging() const { return fDragging; }
  float RangeStart() const { return fStart; }
  float RangeStop() const { return fStop; }

  TqtnElidedLabel* pnlVideoCaption = nullptr;
  QFrame* shpPlayState = nullptr;
  QLabel* pnlTopControls = nullptr;
  QWidget* pnlStatus = nullptr;
  QToolButton* spbStart = nullptr;
  QToolButton* spnLeftUp = nullptr;
  QToolButton* spnLeftDown = nullptr;
  QFrame* shpLeft = nullptr;
  TvpRangeSlider* vpRangeSlider1 = nullptr;
  QFrame* shpRight = nullptr;
  QToolButton* spnRightUp = nullptr;
  QToolButton* spnRightDown = nullptr;
  QToolButton* spbStop = nullptr;
  TqtnElidedLabel* pnlStats = nullptr;

 private:
  float VideoLength() const;
  void AfterRangeChange(bool aByDrag, bool aAtStart);
  bool fFocusStart = true;
  bool fDragging = false;
  float fStart = 0;
  float fStop = 0;
};

class TfrmRideNodeDirEntry final : public TfrmRideNodeProto {
  Q_OBJECT

 public:
  TfrmRideNodeDirEntry(const TqtnRideBrowserContext& aContext, QWidget* aParent);

  void UpdateEditState() override {}
  void ApplyEdits() override {}
  void ShowData() override;

  TqtnElidedLabel* pnlCaption = nullptr;
  QFrame* shpVideoStatus = nullptr;
  QLabel* pnlVideoStatus = nullptr;
  TqtnElidedLabel* pnlDistance = nullptr;
};

}  // namespace qtn

// TqtnG3dPresenter: decides what a render context shows. It builds a tree of
// canvas controls (topped by a TqtnG3dRoot) and is itself the canvas the
// tree draws on: the IqtnRlvCanvas facade, which forwards every drawing
// call to its context and answers the size and the four video operations.
//
// Lifecycle (render thread): made by the set-presenter handler from the
// presenter data; built lazily at the first frame (BuildResources: root,
// CreateResources, CreateControls, layout, the tree's resources, then the
// behind layer painted once); rebuilt on every resize; dropped when
// replaced or when the render thread stops.
#pragma once

#include <cstdint>
#include <memory>

#include "render/engine/forwarding_canvas.h"
#include "render/engine/rlv_canvas.h"
#include "ridedata/model/data_types.h"
#include "ridedata/ridelog/ride_stats.h"

namespace qtn {

class TqtnG3dContext;
class TqtnRlvRide;
class TqtnEventRlvSetRide_01;
struct TqtnTrainerRequestRec;
struct TqtnTrainerStateRec;

class TqtnG3dRoot;
class TqtnG3dControl;

class TqtnG3dPresenter : public TqtnForwardingCanvas<IqtnRlvCanvas> {
 public:
  explicit TqtnG3dPresenter(const TqtnOverlayLayoutRec& aData);
  ~TqtnG3dPresenter() override;
  TqtnG3dPresenter(const TqtnG3dPresenter&) = delete;
  TqtnG3dPresenter& operator=(const TqtnG3dPresenter&) = delete;

  // When not built: the root, the presenter's resources and controls, the
  // layout, the tree's resources, and the behind layer painted once.
  void BuildResources();
  // When built: the tree's resources, the root, then the presenter's own
  // resources (ReleaseResources).
  void DropResources();
  // A ride was set: the control tree hears of it.
  void RideChanged(const TqtnEventRlvSetRide_01& aEvent);
  // The second paint pass of the control tree (each frame).
  void PaintTree();

  // A control of class TControl (a TqtnG3dControl) under aParent, painting
  // in the behind pass, tied to this presenter.
  // (Defined in g3d_root.h.)
  template <class TControl, class TParent>
  TControl& CreateG3dControl(TParent* aParent);

  // What the presenter shows: the engine's values, through its context.
  const TqtnRlvRide* Ride() const;
  const TqtnTrainerRequestRec& Request() const;
  const TqtnTrainerStateRec& TrainerState() const;
  const TqtnDataUser& User() const;

  TqtnG3dContext* Context() const { return fContext; }
  bool Built() const { return fBuilt; }
  TqtnG3dRoot* Root() const { return fRoot.get(); }
  std::int32_t FrameCount() const { return fFrameCount; }
  const TqtnRideStatsRec* RideStats() const { return fRideStats; }
  const TqtnOverlayLayoutRec& Data() const { return fData; }

  // The facade's own answers.
  std::int32_t GetWidth() override;
  std::int32_t GetHeight() override;
  bool IsVideoReady() override;
  yrn::TyrnRectF GetVideoRect() override;
  yrn::TyrnRectF GetBounds() override;
  void DrawVideo(const yrn::TyrnRectF& aRect, bool aFit) override;

  // Hooks, in the order of the original's slots.
  virtual void CreateControls() {}
  virtual void CreateResources() = 0;
  virtual void ReleaseResources() = 0;
  virtual void PaintBehind() = 0;
  virtual void PaintFrame() = 0;
  virtual void RideNotify(std::int32_t /*aPhase*/, const TqtnEventRlvSetRide_01& /*aEvent*/) {}

 protected:
  yrn::IyrnCanvas* ForwardTarget() override;

 private:
  friend class TqtnG3dContext;

  TqtnG3dContext* fContext = nullptr;
  bool fBuilt = false;
  std::unique_ptr<TqtnG3dRoot> fRoot;
  std::int32_t fFrameCount = 0;
  TqtnRideStatsRec* fRideStats = nullptr;
  TqtnOverlayLayoutRec fData;
};

}  // namespace qtn

// Interim: the presenter without its control tree, until the toolkit is in.
#include "render/engine/g3d_presenter.h"

namespace qtn {
// An empty complete type, so the presenter's unique_ptr member to the root can be destroyed here;
// nothing in this file makes a root, so Root() stays null.
class TqtnG3dRoot {};
}  // namespace qtn

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_manager.h"

namespace qtn {

TqtnG3dPresenter::TqtnG3dPresenter(const TqtnOverlayLayoutRec& aData) : fData(aData) {}

// No root is ever made here, so nothing is left to free.
TqtnG3dPresenter::~TqtnG3dPresenter() {
  // The context released the presenter's own resources before it let go;
  // what is left is the tree, which its root frees.
}

yrn::IyrnCanvas* TqtnG3dPresenter::ForwardTarget() { return fContext; }

// The same guard as a full build, but with no root and no layout: the presenter's own resources
// and controls, then its behind layer painted once.
void TqtnG3dPresenter::BuildResources() {
  if (fBuilt || !fContext) return;
  fBuilt = true;
  CreateResources();
  CreateControls();
  BeginDrawBehind();
  PaintBehind();
  EndDrawBehind();
}

void TqtnG3dPresenter::DropResources() {
  if (!fBuilt) return;
  fBuilt = false;
  ReleaseResources();
}

void TqtnG3dPresenter::RideChanged(const TqtnEventRlvSetRide_01& aEvent) {
  // With no tree between them, RideNotify sees phase 0 and phase 1 back to back.
  RideNotify(0, aEvent);
  RideNotify(1, aEvent);
}

// There is no tree, so the per-frame second paint pass draws nothing.
void TqtnG3dPresenter::PaintTree() {
}

const TqtnRlvRide* TqtnG3dPresenter::Ride() const { return fContext ? fContext->Manager().Ride() : nullptr; }
// These dereference the context unchecked, so a context must be set first.
const TqtnTrainerRequestRec& TqtnG3dPresenter::Request() const { return fContext->Request(); }
const TqtnTrainerStateRec& TqtnG3dPresenter::TrainerState() const { return fContext->TrainerState(); }
const TqtnDataUser& TqtnG3dPresenter::User() const { return fContext->User(); }

std::int32_t TqtnG3dPresenter::GetWidth() { return fContext ? fContext->Width() : 0; }
std::int32_t TqtnG3dPresenter::GetHeight() { return fContext ? fContext->Height() : 0; }

bool TqtnG3dPresenter::IsVideoReady() { return fContext && fContext->TexturesReady(); }

yrn::TyrnRectF TqtnG3dPresenter::GetVideoRect() {
  // An empty rect until the context's textures are ready.
  if (!IsVideoReady()) return yrn::TyrnRectF{};
  return yrn::TyrnRectF{0, 0, static_cast<float>(fContext->FrameWidth()), static_cast<float>(fContext->FrameHeight())};
}

yrn::TyrnRectF TqtnG3dPresenter::GetBounds() {
  return yrn::TyrnRectF{0, 0, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
}

void TqtnG3dPresenter::DrawVideo(const yrn::TyrnRectF& aRect, bool aFit) {
  if (fContext) fContext->DrawVideo(aRect, aFit);
}

}  // namespace qtn

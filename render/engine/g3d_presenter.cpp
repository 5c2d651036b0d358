/*
 * Runs a presenter with its control tree: BuildResources sizes a TqtnG3dRoot to the context, fills
 * it through the hooks, lays it out and paints its behind layer once, and teardown frees the tree
 * before the root. Drawing and video calls go to the context and yield zero, an empty rect or
 * nothing while no context is set.
 */
#include "render/engine/g3d_presenter.h"

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_manager.h"
#include "render/engine/g3d_root.h"

namespace qtn {

TqtnG3dPresenter::TqtnG3dPresenter(const TqtnOverlayLayoutRec& aData) : fData(aData) {}

TqtnG3dPresenter::~TqtnG3dPresenter() {
  // The context released the presenter's own resources before it let go;
  // what is left is the tree, which its root frees.
  if (fRoot) fRoot->ReleaseResourcesTree();
  fRoot.reset();
}

yrn::IyrnCanvas* TqtnG3dPresenter::ForwardTarget() { return fContext; }

void TqtnG3dPresenter::BuildResources() {
  // fBuilt is set before anything is built, so a call made from inside the hooks returns at once;
  // without a context fBuilt stays false and a later call builds.
  if (fBuilt || !fContext) return;
  fBuilt = true;
  fRoot = std::make_unique<TqtnG3dRoot>();
  // The root holds the presenter as its canvas without owning it (the
  // presenter owns the root).
  fRoot->SetCanvas(std::shared_ptr<yrn::IyrnCanvas>(std::shared_ptr<void>(), this));
  // The rect is the context's size at build time; a new size takes a drop and a rebuild.
  fRoot->SetRect(yrn::TyrnRectF{0, 0, static_cast<float>(fContext->Width()), static_cast<float>(fContext->Height())});
  CreateResources();
  CreateControls();
  fRoot->AlignControls();
  fRoot->CreateResourcesTree();
  BeginDrawBehind();
  PaintBehind();
  fRoot->PaintBehindTree();
  EndDrawBehind();
}

void TqtnG3dPresenter::DropResources() {
  if (!fBuilt) return;
  fBuilt = false;
  if (fRoot) fRoot->ReleaseResourcesTree();
  fRoot.reset();
  ReleaseResources();
}

void TqtnG3dPresenter::RideChanged(const TqtnEventRlvSetRide_01& aEvent) {
  RideNotify(0, aEvent);
  // The tree passes the event on untouched.
  if (fRoot) fRoot->NotifyTree(const_cast<TqtnEventRlvSetRide_01*>(&aEvent));
  RideNotify(1, aEvent);
}

void TqtnG3dPresenter::PaintTree() {
  if (fRoot) fRoot->PaintTree();
}

const TqtnRlvRide* TqtnG3dPresenter::Ride() const { return fContext ? fContext->Manager().Ride() : nullptr; }
// Unlike Ride, these read the context without a check, so a context must be set before they are
// called.
const TqtnTrainerRequestRec& TqtnG3dPresenter::Request() const { return fContext->Request(); }
const TqtnTrainerStateRec& TqtnG3dPresenter::TrainerState() const { return fContext->TrainerState(); }
const TqtnDataUser& TqtnG3dPresenter::User() const { return fContext->User(); }

std::int32_t TqtnG3dPresenter::GetWidth() { return fContext ? fContext->Width() : 0; }
std::int32_t TqtnG3dPresenter::GetHeight() { return fContext ? fContext->Height() : 0; }

bool TqtnG3dPresenter::IsVideoReady() { return fContext && fContext->TexturesReady(); }

yrn::TyrnRectF TqtnG3dPresenter::GetVideoRect() {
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

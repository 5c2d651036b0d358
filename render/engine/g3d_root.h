// The control-tree side of a presenter: its root and the controls that
// reach the presenter's video operations (the video box, the big dial).
#pragma once

#include <type_traits>

#include "render/engine/g3d_presenter.h"
#include "render/toolkit/control.h"

namespace qtn {

// The root of a presenter's control tree.
class TqtnG3dRoot : public yrn::TyrnRoot {
 public:
  TqtnG3dRoot() = default;
};

class TqtnG3dControl : public yrn::TyrnControl {
 public:
  using yrn::TyrnControl::TyrnControl;
  TqtnG3dPresenter* Presenter() const { return fPresenter; }
  void SetPresenter(TqtnG3dPresenter* aPresenter) { fPresenter = aPresenter; }

 private:
  TqtnG3dPresenter* fPresenter = nullptr;
};

template <class TControl, class TParent>
TControl& TqtnG3dPresenter::CreateG3dControl(TParent* aParent) {
  static_assert(std::is_base_of_v<TqtnG3dControl, TControl>, "a presenter's control is a TqtnG3dControl");
  auto* lControl = new TControl(aParent, true);
  lControl->SetPresenter(this);
  return *lControl;
}

}  // namespace qtn

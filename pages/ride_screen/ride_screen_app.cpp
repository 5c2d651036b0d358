/*
 * Registers the ride screen class under qtnPageRideScreen, with a screen-state callback that gives
 * -1 for a page of another class.
 */
#include "pages/ride_screen/ride_screen_app.h"

#include "app/framework/main_pages.h"
#include "pages/ride_screen/ride_screen_page.h"

namespace qtn {

void qtnRegisterRideScreenPage() {
  TqtnMainPage lPage;
  lPage.Class = TqtnPageClass::Of<TfrmVideo_01>();
  lPage.ScreenState = [](TfrmProto* aPage) -> int {
    auto* lPage = dynamic_cast<TfrmVideo_01*>(aPage);
    return lPage ? lPage->ScreenState() : -1;
  };
  qtnRegisterMainPage(qtnPageRideScreen, std::move(lPage));
}

}  // namespace qtn

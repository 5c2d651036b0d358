// The main window's pages as the page areas see them: the page indicators
// and the table (page indicator -> page class) that the page areas fill
// with qtnRegisterMainPage and the main window opens its pages from. A page
// not registered yet is a plain placeholder that shows its name.
//
// UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

#include "app/framework/page_proto.h"

namespace qtn {

// Page indicators.
enum TqtnPageIndicator : std::uint8_t {
  qtnPageNone = 0,
  qtnPageAbout = 1,
  qtnPageFirstRun = 2,
  qtnPageDorv = 3,
  qtnPageRideScreen = 4,
  qtnPageSettings = 5,
  qtnPageWorkout = 6,
  qtnPageTools = 7,
};

// One page of the main window.
struct TqtnMainPage {
  TqtnPageClass Class;
  // The ride screen: its screen state (1 riding hides the bars).
  std::function<int(TfrmProto*)> ScreenState;
  // The settings page: closes its riders map before a page switch.
  std::function<void(TfrmProto*)> DeactivateMapPage;
};

// Registers the page class of an indicator (replacing the placeholder).
void qtnRegisterMainPage(std::uint8_t aIndicator, TqtnMainPage aPage);
// The page of an indicator: the registered one or its placeholder.
TqtnMainPage qtnMainPage(std::uint8_t aIndicator);
// The name a placeholder page shows.
QString qtnMainPageName(std::uint8_t aIndicator);
// The lowest indicator whose page class is aPage's exact class;
// qtnPageNone for none (or no page).
std::uint8_t qtnMainPageIndicator(TfrmProto* aPage);

}  // namespace qtn

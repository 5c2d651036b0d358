// The ride screen inside the main window, as the program runs it: the page
// registered for indicator 4, made by the main window's page switch with
// the active trainer's session, on the process-wide application object
// the main window made; the window's bars hide while the rider rides, and
// at the window's smallest size the list gives way to the ride buttons and
// readouts (the page at 710 x 610 and 960 x 610 kept as screenshots).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>

#include "app/core/testing/recording_context.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "program/window/main_window.h"
#include "render/engine/g3d_manager.h"
#include "render/testing/screenshot.h"
#include "ridedata/model/data_model.h"

namespace qtn::test {
namespace {

class RideScreenInMainWindow : public RideScreenFixture {
 protected:
  ~RideScreenInMainWindow() override {
    fWindow.reset();
    qtnFreeApplication();
  }
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_F(RideScreenInMainWindow, OpensAsTheRideScreenAndHidesTheBarsWhileRiding) {
  qtnRegisterRideScreenPage();
  WriteCatalogue(fProgram.parent_path() / "data" / "videodef");
  fWindow = std::make_unique<TfrmZelvo>(Context(true));
  fWindow->resize(1600, 1000);
  fWindow->show();
  ASSERT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  fWindow->HeartbeatTimer().stop();  // the test beats

  auto* lPage = dynamic_cast<TfrmVideo_01*>(fWindow->OpenPage(qtnPageRideScreen));
  ASSERT_NE(lPage, nullptr);
  ASSERT_TRUE(qtnServeUntil([&] { return lPage->FirstShown(); }));
  EXPECT_EQ(fWindow->PageIndicator(), qtnPageRideScreen);
  EXPECT_EQ(&lPage->App(), qtnApplication());
  EXPECT_EQ(lPage->CurrentSession(), fWindow->ActiveSession());
  EXPECT_NE(lPage->ContextHandle(), 0u);

  // The first start has no video folder of the rider's: the page opens its
  // folder panel; choosing the folder fills the list.
  lPage->SetRouteFolder(QString::fromStdString(fVideoFolder.string()));
  EXPECT_GT(lPage->RideList()->View()->model()->rowCount(), 0);
  lPage->SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  lPage->StartRide(false, false);
  // The bars go with the riding state, not at the next heartbeat, and the
  // render context has the riding layout's size at once.
  EXPECT_FALSE(fWindow->StatusBar()->isVisible());
  EXPECT_FALSE(fWindow->MenuBar()->isVisible());
  EXPECT_EQ(lPage->ContextSize(), lPage->pnlVideo->size());
  EXPECT_EQ(lPage->pnlVideo->height(), fWindow->height());
  fWindow->Heartbeat();
  EXPECT_FALSE(fWindow->StatusBar()->isVisible());
  int lEsc = Qt::Key_Escape;
  EXPECT_TRUE(fWindow->RouteKeyDown(lEsc, Qt::NoModifier));
  EXPECT_EQ(lPage->ScreenState(), qtnScreenChoosing);
  fWindow->Heartbeat();
  EXPECT_TRUE(fWindow->StatusBar()->isVisible());

  // A double click on the video asks the main window, queued, for the
  // other screen mode.
  const bool lFrameless = fWindow->windowFlags().testFlag(Qt::FramelessWindowHint);
  QMouseEvent lDouble(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(lPage->VideoWindow(), &lDouble);
  EXPECT_EQ(fWindow->windowFlags().testFlag(Qt::FramelessWindowHint), lFrameless);
  qtnServeUntil([&] { return fWindow->windowFlags().testFlag(Qt::FramelessWindowHint) != lFrameless; }, 2000);
  EXPECT_NE(fWindow->windowFlags().testFlag(Qt::FramelessWindowHint), lFrameless);
  // The window's new size reaches the render context without heartbeats.
  qtnServeUntil([&] { return lPage->ContextSize() == lPage->pnlVideo->size(); }, 2000);
  EXPECT_EQ(lPage->ContextSize(), lPage->pnlVideo->size());
  EXPECT_FALSE(lPage->ResizePending());

  // Another page replaces it: the renderer stops with it.
  TqtnG3dManager* lEngine = lPage->Engine();
  fWindow->OpenPage(qtnPageAbout);
  EXPECT_NE(fWindow->PageIndicator(), qtnPageRideScreen);
  EXPECT_EQ(lEngine->State(), qtnG3dStateIdle);
}

// Where aWidget lies in aWindow's coordinates.
QRect InWindow(const QWidget& aWidget, const QWidget& aWindow) {
  return QRect(aWidget.mapTo(&aWindow, QPoint(0, 0)), aWidget.size());
}

// Each ride button (Start ride, Reset ride, Group ride, Test mode) shown
// at least at its size hint and inside the window.
void ExpectRideButtonsUsable(const TfrmVideo_01& aPage, const QWidget& aWindow, const char* aWhen) {
  SCOPED_TRACE(aWhen);
  for (const QToolButton* lButton :
       {aPage.spbRideRecall, aPage.SpeedButton2, aPage.spbGroupRide, aPage.btnacRideStartSim}) {
    SCOPED_TRACE(lButton->text().toStdString());
    EXPECT_TRUE(lButton->isVisible());
    EXPECT_GE(lButton->width(), lButton->sizeHint().width());
    EXPECT_GE(lButton->height(), lButton->sizeHint().height());
    EXPECT_TRUE(aWindow.rect().contains(InWindow(*lButton, aWindow)))
        << "at x " << InWindow(*lButton, aWindow).x() << ", width " << lButton->width();
  }
}

// The readouts (captions, values, the spin buttons) shown whole, inside the
// window, none over another.
void ExpectReadoutsApart(const TfrmVideo_01& aPage, const QWidget& aWindow, const char* aWhen) {
  SCOPED_TRACE(aWhen);
  std::vector<const QWidget*> lReadouts;
  for (const QWidget* lWidget : std::initializer_list<const QWidget*>{
           aPage.pnlRideInfoDistCap, aPage.pnlRideInfoDist, aPage.spbPositionDown, aPage.spbPositionUp,
           aPage.pnlRideInfoPosCap, aPage.pnlRideInfoPos, aPage.pnlTimeCode, aPage.pnlRideInfoAltCap,
           aPage.pnlRideInfoAlt, aPage.pnlRideInfoGradeCap, aPage.pnlRideInfoGrade})
    if (lWidget->isVisible()) lReadouts.push_back(lWidget);
  ASSERT_EQ(lReadouts.size(), 10u);
  for (std::size_t i = 0; i < lReadouts.size(); ++i) {
    const QRect lAt = InWindow(*lReadouts[i], aWindow);
    EXPECT_TRUE(aWindow.rect().contains(lAt)) << lReadouts[i]->objectName().toStdString();
    if (const auto* lLabel = qobject_cast<const QLabel*>(lReadouts[i])) {
      EXPECT_GE(lLabel->width(), lLabel->sizeHint().width()) << lLabel->objectName().toStdString();
    }
    for (std::size_t j = i + 1; j < lReadouts.size(); ++j)
      EXPECT_FALSE(lAt.intersects(InWindow(*lReadouts[j], aWindow)))
          << lReadouts[i]->objectName().toStdString() << " over " << lReadouts[j]->objectName().toStdString();
  }
}

TEST_F(RideScreenInMainWindow, AtTheWindowsSmallestSizeTheListGivesWayToTheRideButtonsAndReadouts) {
  qtnRegisterRideScreenPage();
  WriteCatalogue(fProgram.parent_path() / "data" / "videodef");
  // A larger window left a 640 pixel list.
  TfrmVideo_01::RememberedLeftWidth() = 640;
  fWindow = std::make_unique<TfrmZelvo>(Context(true));
  fWindow->show();
  ASSERT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  fWindow->HeartbeatTimer().stop();
  // Out of the start's full screen, the window as small as it goes.
  if (fWindow->windowFlags().testFlag(Qt::FramelessWindowHint)) fWindow->ToggleFullScreen();
  fWindow->showNormal();
  fWindow->resize(100, 100);
  ASSERT_TRUE(qtnServeUntil([this] { return fWindow->size() == QSize(710, 610); }));

  const auto lOpen = [&] {
    auto* lPage = dynamic_cast<TfrmVideo_01*>(fWindow->OpenPage(qtnPageRideScreen));
    EXPECT_NE(lPage, nullptr);
    if (lPage == nullptr) return lPage;
    EXPECT_TRUE(qtnServeUntil([&] { return lPage->FirstShown(); }));
    lPage->SetRouteFolder(QString::fromStdString(fVideoFolder.string()));
    lPage->SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return lPage;
  };
  TfrmVideo_01* lPage = lOpen();
  ASSERT_NE(lPage, nullptr);
  ExpectRideButtonsUsable(*lPage, *fWindow, "710 x 610");
  qtnKeepScreenshot(fWindow->grab().toImage(), "video_page_710x610.png");
  EXPECT_LT(lPage->pnlLeft->width(), 640);
  EXPECT_EQ(TfrmVideo_01::RememberedLeftWidth(), 640) << "the rider's width is kept for a larger window";

  fWindow->resize(960, 610);
  ASSERT_TRUE(qtnServeUntil([&] { return lPage->width() > 900; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ExpectRideButtonsUsable(*lPage, *fWindow, "960 x 610");
  ExpectReadoutsApart(*lPage, *fWindow, "960 x 610");
  qtnKeepScreenshot(fWindow->grab().toImage(), "video_page_960x610.png");

  // Opened again, at the smallest size and larger.
  fWindow->OpenPage(qtnPageAbout);
  fWindow->resize(710, 610);
  ASSERT_TRUE(qtnServeUntil([&] { return fWindow->ChildPage() != nullptr && fWindow->ChildPage()->width() < 720; }));
  lPage = lOpen();
  ASSERT_NE(lPage, nullptr);
  ExpectRideButtonsUsable(*lPage, *fWindow, "710 x 610, opened again");
  ExpectReadoutsApart(*lPage, *fWindow, "710 x 610, opened again");
  fWindow->resize(960, 610);
  ASSERT_TRUE(qtnServeUntil([&] { return lPage->width() > 900; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ExpectRideButtonsUsable(*lPage, *fWindow, "960 x 610, opened again");
  ExpectReadoutsApart(*lPage, *fWindow, "960 x 610, opened again");
}

}  // namespace
}  // namespace qtn::test

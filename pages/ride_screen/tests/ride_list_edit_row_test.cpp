// The edit row of a rider's ride in the ride screen's list at its
// narrowest: the list narrowed with the splitter as far as it goes (a
// 1920 x 1080 page) and the page at the window's smallest size (710 x 610)
// with the default split. Every text of the ride's and the part's editor
// shows whole or ends in "…" within its control (a cut distance whole in
// its tool tip); the profile and the lamps are drawn as outside edit mode.
// The list is kept as screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>

#include <cstdlib>
#include <string>

#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "pages/ridebrowser/ride_profile_strip.h"
#include "pages/widgets/elided_label.h"
#include "render/overlays/road_profile.h"
#include "render/testing/screenshot.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

const QChar cEllipsis(0x2026);

// Every text of aFrame's shown controls: a label's within its width, whole
// or (a fitted label's) the start of its whole text ending in "…"; a
// button or check box at least as wide as its text needs.
void ExpectTextsWholeOrElided(const QWidget& aFrame) {
  for (const QWidget* lWidget : aFrame.findChildren<QWidget*>()) {
    if (!lWidget->isVisibleTo(&aFrame)) continue;
    const std::string lName = lWidget->objectName().toStdString();
    if (const auto* lLabel = qobject_cast<const QLabel*>(lWidget)) {
      const QString lShown = lLabel->text();
      if (lShown.isEmpty()) continue;
      EXPECT_LE(lLabel->fontMetrics().horizontalAdvance(lShown), lLabel->contentsRect().width())
          << lName << ": \"" << lShown.toStdString() << "\" in " << lLabel->contentsRect().width() << " px";
      const auto* lFitted = qobject_cast<const TqtnElidedLabel*>(lLabel);
      if (lFitted != nullptr && lShown != lFitted->FullText()) {
        EXPECT_TRUE(lShown.endsWith(cEllipsis)) << lName << ": " << lShown.toStdString();
        EXPECT_TRUE(lFitted->FullText().startsWith(lShown.chopped(1))) << lName << ": " << lShown.toStdString();
      }
    } else if (const auto* lButton = qobject_cast<const QAbstractButton*>(lWidget)) {
      if (lButton->text().isEmpty()) continue;
      EXPECT_GE(lButton->width(), lButton->sizeHint().width())
          << lName << ": \"" << lButton->text().toStdString() << "\" in " << lButton->width() << " px";
    }
  }
}

// The grab's pixel at the centre of aLamp is the lamp's colour.
void ExpectLampDrawn(const QImage& aGrab, const QWidget& aFrame, const QFrame& aLamp, const QColor& aColour) {
  EXPECT_TRUE(aLamp.isVisibleTo(&aFrame)) << aLamp.objectName().toStdString();
  EXPECT_EQ(qtnLampColor(&aLamp).name(), aColour.name()) << aLamp.objectName().toStdString();
  EXPECT_EQ(aGrab.pixelColor(aLamp.mapTo(&aFrame, aLamp.rect().center())).name(), aColour.name())
      << aLamp.objectName().toStdString();
}

// Pixels of the flat road's bars (a grade of 0 %) in the frame's profile
// area of aGrab.
int ProfilePixels(const QImage& aGrab, const TfrmRideNodeProto& aFrame) {
  const yrn::TyrnColorF c = TqtnRoadGradeBrushes::GradeColour(0);
  const QColor lFlat = QColor::fromRgbF(c.R, c.G, c.B);
  const QRect lArea(aFrame.fProfile->mapTo(&aFrame, QPoint(0, 0)), aFrame.fProfile->size());
  int lCount = 0;
  for (int y = lArea.top(); y <= lArea.bottom(); ++y)
    for (int x = lArea.left(); x <= lArea.right(); ++x) {
      const QColor p = aGrab.pixelColor(x, y);
      if (std::abs(p.red() - lFlat.red()) <= 2 && std::abs(p.green() - lFlat.green()) <= 2 &&
          std::abs(p.blue() - lFlat.blue()) <= 2)
        ++lCount;
    }
  return lCount;
}

class RideListEditRow : public RideScreenFixture {
 protected:
  void SetUp() override {
    MakeApp();
    // A ride of the rider's whose name is longer than a narrow row, with
    // one part on the flat route that stops at 1,380 m.
    WriteMyRides(fVideoFolder, "Walker Hill Loop", 1380);
  }

  const TqtnRideTreeNode* WalkerRow(TfrmRideList& aList) const {
    for (const auto& lNode : aList.Model().Root().Children)
      if (lNode->Data.Ride != nullptr && lNode->Data.Ride->Name() == "Walker Hill Loop") return lNode.get();
    return nullptr;
  }

  // Focuses aRow: its editor, inside the list, with the list kept as the
  // screenshot aShot.
  TfrmRideNodeProto* OpenEditor(TfrmVideo_01& aPage, const TqtnRideTreeNode* aRow, const std::string& aShot) {
    TfrmRideList& lList = *aPage.RideList();
    lList.FocusNode(aRow);
    // The focus handler opens the row's editor at once; it stays the row's
    // while the page lays out (an expand's follow-up coming late included).
    TfrmRideNodeProto* lEditor = lList.Editor();
    if (lEditor == nullptr || lEditor->Node() != aRow) {
      ADD_FAILURE() << "no editor on the focused row";
      return nullptr;
    }
    Pump();
    if (lList.Editor() != lEditor) {
      ADD_FAILURE() << "the focused row's editor went away";
      return nullptr;
    }
    EXPECT_LE(lEditor->geometry().right(), lList.View()->viewport()->width() - 1) << "the row inside the list";
    qtnKeepScreenshot(aPage.pnlLeft->grab().toImage(), aShot);
    return lEditor;
  }

  // The ride's and the part's editor checked in the page's list; the list
  // kept as aShot + "_ride.png" and "_part.png", the ride's rename line as
  // aShot + "_rename.png".
  void CheckEditRows(TfrmVideo_01& aPage, const std::string& aShot) {
    TfrmRideList& lList = *aPage.RideList();
    lList.Refresh(true);
    lList.EditCustomRidesClicked();
    const TqtnRideTreeNode* lRow = WalkerRow(lList);
    ASSERT_NE(lRow, nullptr);

    auto* lRide = dynamic_cast<TfrmRideNodeRide*>(OpenEditor(aPage, lRow, aShot + "_ride.png"));
    ASSERT_NE(lRide, nullptr);
    {
      SCOPED_TRACE("the ride's editor");
      ExpectTextsWholeOrElided(*lRide);
      const QImage lGrab = lRide->grab().toImage();
      ExpectLampDrawn(lGrab, *lRide, *lRide->shpRideType, QColor(Qt::cyan));
      ExpectLampDrawn(lGrab, *lRide, *lRide->shpPlayState, QColor(Qt::green));
      EXPECT_EQ(lRide->pnlTopControls->text(), "Video Ok");
      EXPECT_GT(ProfilePixels(lGrab, *lRide), 2 * lRide->fProfile->width());
      // The distance cut in the row reads whole in its tool tip.
      EXPECT_TRUE(lRide->pnlDistance->text().endsWith(cEllipsis)) << lRide->pnlDistance->text().toStdString();
      EXPECT_TRUE(lRide->pnlDistance->toolTip().contains("Dist:   1.38km | Alt.Gain:"))
          << lRide->pnlDistance->toolTip().toStdString();
    }
    {
      SCOPED_TRACE("the ride's rename line");
      lRide->spbChange->click();
      Pump();
      ASSERT_TRUE(lRide->edName->isVisible());
      EXPECT_GE(lRide->edName->width(), 40);
      ExpectTextsWholeOrElided(*lRide);
      qtnKeepScreenshot(lRide->grab().toImage(), aShot + "_rename.png");
      lRide->spbCancel->click();
    }

    lList.Expand(lRow, true);
    Pump();
    ASSERT_FALSE(lRow->Children.empty());
    auto* lPart = dynamic_cast<TfrmRideNodeRidePart*>(OpenEditor(aPage, lRow->Children[0].get(), aShot + "_part.png"));
    ASSERT_NE(lPart, nullptr);
    SCOPED_TRACE("the part's editor");
    EXPECT_EQ(lPart->spbStop->text(), "1380m");
    ExpectTextsWholeOrElided(*lPart);
    const QImage lGrab = lPart->grab().toImage();
    ExpectLampDrawn(lGrab, *lPart, *lPart->shpPlayState, QColor(Qt::green));
    EXPECT_GT(ProfilePixels(lGrab, *lPart), 2 * lPart->fProfile->width());
    EXPECT_TRUE(lPart->pnlStats->toolTip().contains("1.38 km | Alt.Gain:")) << lPart->pnlStats->toolTip().toStdString();
  }
};

TEST_F(RideListEditRow, TheListNarrowedWithTheSplitter) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1920, 1080);
  // As far left as the splitter goes.
  lPage.splMain->setSizes({1, 1920});
  Pump();
  EXPECT_LE(lPage.pnlLeft->width(), 300);
  CheckEditRows(lPage, "ride_list_edit_row_narrowed");
}

TEST_F(RideListEditRow, ThePageAtTheWindowsSmallestSizeWithTheDefaultSplit) {
  TfrmVideo_01::RememberedLeftWidth() = 0;
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 710, 610);
  Pump();
  EXPECT_LT(lPage.pnlLeft->width(), 400);
  CheckEditRows(lPage, "ride_list_edit_row_710x610");
}

}  // namespace
}  // namespace qtn::test

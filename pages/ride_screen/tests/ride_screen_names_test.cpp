// Names from outside on the Video page: rides named with markup are listed,
// chosen and quoted as they stand (nothing the markup names is read), and a
// list of rides of 1 MB names paints in about the time of plain names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/testing/plain_text_check.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

std::string Attribute(const std::string& aText) {
  return QString::fromStdString(aText).toHtmlEscaped().toStdString();
}

// The rider's rides file: a ride of each name on the flat route, and rides
// left out (no parts) of aLeftOut's names.
std::string RidesFile(const std::vector<std::string>& aNames, const std::vector<std::string>& aLeftOut = {}) {
  std::string lText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES_DATABASE><VER>1</VER><RIDES_LIST>\n";
  for (const std::string& lName : aNames)
    lText += "<RIDE RIDE_NAME=\"" + Attribute(lName) +
             "\" RIDE_GPS_OFF=\"false\"><PARTS_LIST><PART PART_NAME=\"0101_Flat\" PART_START=\"0\" "
             "PART_STOP=\"1000\" /></PARTS_LIST></RIDE>\n";
  for (const std::string& lName : aLeftOut) lText += "<RIDE RIDE_NAME=\"" + Attribute(lName) + "\"/>\n";
  return lText + "</RIDES_LIST></RIDES_DATABASE>\n";
}

class RideScreenNames : public RideScreenFixture {
 protected:

  const TqtnRideTreeNode* RowOf(const std::string& aName) const {
    for (const auto& lRow : fPage->RideList()->Model().Root().Children)
      if (lRow->Data.Ride != nullptr && lRow->Data.Ride->Name() == aName) return lRow.get();
    return nullptr;
  }

  // Paints the list's visible rows, as a repaint of the window does.
  void PaintList() {
    QWidget* lViewport = fPage->RideList()->View()->viewport();
    QImage lImage(lViewport->size(), QImage::Format_ARGB32_Premultiplied);
    lViewport->render(&lImage);
  }
};

TEST_F(RideScreenNames, RidesNamedWithMarkupAreListedChosenAndQuotedAsTheyStand) {
  // (A short folder: a message quotes a name's first 80 characters.)
  QTemporaryDir lDir(QStringLiteral("/tmp/z-XXXXXX"));
  const std::string lPicture = qtnPictureMarkup(lDir.path()).toStdString();
  const std::string lBold = "<b>x</b>";
  MakeApp();
  WriteText(fVideoFolder / qtnRlvUserRidesName, RidesFile({lPicture, lBold}, {lPicture + " left out"}));
  // The boxes as the program shows them, closed as soon as they show.
  TqtnScopedMessageSink lSink(std::make_shared<TqtnQtMessageSink>());
  TqtnShownBoxes lShown;
  const std::vector<TqtnBoxSeen>& lBoxes = lShown.Seen();

  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  // The ride left out is named in a box.
  ASSERT_EQ(lBoxes.size(), 1u);
  EXPECT_EQ(lBoxes[0].fFormat, Qt::PlainText);
  EXPECT_TRUE(lBoxes[0].fText.contains(QString::fromStdString("\"" + lPicture + " left out\"")))
      << lBoxes[0].fText.toStdString();
  EXPECT_TRUE(lBoxes[0].fNoPicture);

  // Listed: each row as the list paints it.
  PaintList();
  TfrmRideListBase& lList = *lPage.RideList();
  auto* lTemplate = dynamic_cast<TfrmRideNodeRide*>(lList.TemplateFor(qtnRideNodeRide));
  ASSERT_NE(lTemplate, nullptr);
  for (const std::string& lName : {lPicture, lBold}) {
    SCOPED_TRACE(lName);
    const TqtnRideTreeNode* lRow = RowOf(lName);
    ASSERT_NE(lRow, nullptr);
    lTemplate->AttachNode(lRow, &lList);
    EXPECT_TRUE(lTemplate->pnlVideoCaption->FullText().contains(QString::fromStdString(lName)));
    EXPECT_TRUE(qtnShowsNoPicture(*lTemplate->pnlVideoCaption));
  }

  // Chosen: its row's live frame and the description.
  lList.FocusNode(RowOf(lPicture));
  auto* lEditor = dynamic_cast<TfrmRideNodeRide*>(lList.Editor());
  ASSERT_NE(lEditor, nullptr);
  ASSERT_NE(lPage.Ride(), nullptr);
  EXPECT_EQ(lPage.Ride()->Name(), lPicture);
  EXPECT_TRUE(lEditor->pnlVideoCaption->FullText().contains(QString::fromStdString(lPicture)));
  EXPECT_TRUE(qtnShowsNoPicture(*lEditor->pnlVideoCaption));
  EXPECT_EQ(lPage.mmRideDescription->toPlainText().toStdString(), lPicture);

  // Quoted: renamed to the other one's name, the refusal quotes it.
  lEditor->spbChange->click();
  lEditor->edName->setText(QString::fromStdString(lBold));
  lEditor->spbOk->click();
  ASSERT_TRUE(lEditor->lblNameRefused->isVisibleTo(lEditor));
  EXPECT_TRUE(lEditor->lblNameRefused->FullText().startsWith(QString::fromStdString("\"" + lBold + "\" is taken")))
      << lEditor->lblNameRefused->FullText().toStdString();
  QTextDocument lTip;
  lTip.setHtml(lEditor->edName->toolTip());
  EXPECT_EQ(lTip.toPlainText(), lEditor->lblNameRefused->FullText());
  EXPECT_EQ(lPage.Ride()->Name(), lPicture);

  // And every widget of the page shows its text as text.
  EXPECT_EQ(qtnMarkupShown(lPage), std::vector<std::string>{});
}

// Rides of the rider's file whose names once made one ride-state file, each
// chosen in the list: "Col du Galibier." has nothing to continue, and its
// fresh start leaves the unfinished ride of "Col du Galibier" (40 points, in
// the file it always had) to be continued.
TEST_F(RideScreenNames, ARideNamedWithADotMoreLeavesTheUnfinishedRideOfTheOtherName) {
  const std::string lPlain = "Col du Galibier";
  const std::string lDotted = "Col du Galibier.";
  MakeApp();
  WriteText(fVideoFolder / qtnRlvUserRidesName, RidesFile({lPlain, lDotted}));
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  TfrmRideListBase& lList = *lPage.RideList();
  ASSERT_NE(RowOf(lPlain), nullptr);
  ASSERT_NE(RowOf(lDotted), nullptr);

  lList.FocusNode(RowOf(lPlain));
  ASSERT_NE(lPage.Ride(), nullptr);
  ASSERT_EQ(lPage.Ride()->Name(), lPlain);
  const fs::path lState = UserFolder("state") / (lPlain + ".ride_state");
  WriteSavedState(lState, *lPage.Ride(), 40);

  lList.FocusNode(RowOf(lDotted));
  ASSERT_EQ(lPage.Ride()->Name(), lDotted);
  EXPECT_FALSE(lPage.ResumeFlag());
  EXPECT_EQ(lPage.SessionLog().PointCount(), 0);
  lPage.StartRide(false, false);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenRiding);
  Summaries(fTrainerSession, 3, true);
  lPage.FinishRide(false, false);
  ASSERT_EQ(lPage.ScreenState(), qtnScreenChoosing);
  EXPECT_TRUE(fs::exists(lState));

  lList.FocusNode(RowOf(lPlain));
  ASSERT_EQ(lPage.Ride()->Name(), lPlain);
  EXPECT_TRUE(lPage.ResumeFlag());
  EXPECT_EQ(lPage.SessionLog().PointCount(), 40);
  EXPECT_NEAR(lPage.Ride()->Position(), 1.0f + 40 * 8.0f, 1.0f);
}

// A list of rides of 1 MB names (the rider's own file) paints, and such a
// ride is chosen, in about the time of rides of plain names: both are timed
// in this run, by turns, the least of a few tries each. The time is the
// process's CPU time, every thread's: the work a name costs wherever it is
// done, not what the machine's other load or a thread of the program
// waiting for a lock adds (on two busy cores a choice of 3 ms of work took
// tens of milliseconds by the wall clock, and the ratio passed 8).
// (Without a graphics device: a choice would wait for the render thread to
// take the ride, up to a frame's time whatever the name.)
TEST_F(RideScreenNames, RidesOfOneMegabyteNamesPaintInAboutTheTimeOfPlainOnes) {
  MakeApp(false);
  std::vector<std::string> lNames;
  for (char c = 'A'; c < 'A' + 8; ++c) lNames.push_back(std::string("Plain ") + c);
  for (char c = 'A'; c < 'A' + 8; ++c) lNames.push_back(std::string(1 << 20, c));
  WriteText(fVideoFolder / qtnRlvUserRidesName, RidesFile(lNames));
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1600, 700);
  Pump();
  TfrmRideListBase& lList = *lPage.RideList();
  QTreeView* lView = lList.View();
  for (const std::string& lName : lNames) ASSERT_NE(RowOf(lName), nullptr) << lName.substr(0, 10);

  // The rows from aFirst down fill the list: all plain or all long.
  const auto lShow = [&](const std::string& aFirst) {
    lView->scrollTo(lList.Model().IndexOf(RowOf(aFirst)), QAbstractItemView::PositionAtTop);
  };
  const auto lCpuMs = [] {
    timespec lNow{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &lNow);
    return static_cast<double>(lNow.tv_sec) * 1e3 + static_cast<double>(lNow.tv_nsec) / 1e6;
  };
  const auto lMs = [&](const std::function<void()>& aWork) {
    const double lStart = lCpuMs();
    aWork();
    return lCpuMs() - lStart;
  };
  double lPlainPaint = 1e9, lLongPaint = 1e9, lPlainChoose = 1e9, lLongChoose = 1e9;
  for (int i = 0; i < 4; ++i) {
    lShow(lNames[0]);
    lPlainPaint = std::min(lPlainPaint, lMs([&] { PaintList(); }));
    lPlainChoose = std::min(lPlainChoose, lMs([&] {
                              lList.FocusNode(RowOf(lNames[i]));
                              PaintList();
                            }));
    lShow(lNames[8]);
    lLongPaint = std::min(lLongPaint, lMs([&] { PaintList(); }));
    lLongChoose = std::min(lLongChoose, lMs([&] {
                             lList.FocusNode(RowOf(lNames[8 + i]));
                             PaintList();
                           }));
    ASSERT_EQ(lPage.Ride() != nullptr ? lPage.Ride()->Name() : std::string(), lNames[8 + i]);
    // (Before the names were cut, one paint took seconds: no more tries.)
    if (lLongPaint > 50 * lPlainPaint) break;
  }
  std::printf("CPU: plain paint %.2f ms, choose %.2f ms; 1 MB names paint %.2f ms, choose %.2f ms\n", lPlainPaint,
              lPlainChoose, lLongPaint, lLongChoose);
  EXPECT_LT(lLongPaint, 4 * lPlainPaint);
  // A choice copies the ride twice (each copy holds the name three times)
  // and names its ride-state file from the whole name: a few milliseconds a
  // megabyte. (Before the names were cut, it took 49 s.)
  EXPECT_LT(lLongChoose, 8 * lPlainChoose);
}

}  // namespace
}  // namespace qtn::test

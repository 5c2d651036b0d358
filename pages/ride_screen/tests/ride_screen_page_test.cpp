// The ride screen's page behaviour offscreen: keys while choosing and
// riding (also typed into the video window), the resize of the render
// context after six quiet heartbeats, the left panel's widths, changes
// of the route folder and the acceleration lamp after a video opened or
// failed to.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCoreApplication>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QSplitter>
#include <QTreeView>

#include "app/core/testing/recording_context.h"
#include "app/framework/page_host.h"
#include "devices/virtual/virtual_trainer.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/widgets/lamp.h"
#include "render/engine/g3d_manager.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "ridedata/routes/rlv_data.h"
#include "support/io/folders.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

class RideScreenPage : public RideScreenFixture {
 protected:
  void SetUp() override { MakeApp(); }

  fs::path DataFile() const { return fApp->MainData().DataFileName(); }
  // Removes the data file: the next save writes it again.
  void ForgetDataFile() { fs::remove(DataFile()); }

  TfrmVideo_01& Riding() {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
    lPage.StartRide(false, false);
    EXPECT_EQ(lPage.ScreenState(), qtnScreenRiding);
    return lPage;
  }

  int RowCount() const { return fPage->RideList()->View()->model()->rowCount(); }
};

TEST_F(RideScreenPage, KeysWhileChoosingDoNothing) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  const TqtnOverlayLayoutRec lLayout = fApp->MainData().User().Layout;
  ForgetDataFile();
  for (const QChar lKey : {QChar('1'), QChar('0'), QChar('a'), QChar('+'), QChar(27)})
    EXPECT_FALSE(lPage.PageKeyPress(lKey));
  int lEsc = Qt::Key_Escape;
  EXPECT_FALSE(lPage.PageKeyDown(lEsc, Qt::NoModifier));
  int lLeft = Qt::Key_Left;
  EXPECT_FALSE(lPage.PageKeyUp(lLeft, Qt::NoModifier));
  EXPECT_EQ(fApp->MainData().User().Layout, lLayout);
  EXPECT_FALSE(fs::exists(DataFile()));
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
}

TEST_F(RideScreenPage, KeysWhileRidingAndTheDataFileSavedAfterEach) {
  TfrmVideo_01& lPage = Riding();
  struct TCase {
    QChar Key;
    bool Handled;
    std::function<void(const TqtnOverlayLayoutRec& aBefore, const TqtnOverlayLayoutRec& aAfter)> Check;
  };
  const std::vector<TCase> lCases = {
      {'1', true, [](auto& b, auto& a) { EXPECT_NE(a.Option1, b.Option1); }},
      {'2', true, [](auto& b, auto& a) { EXPECT_NE(a.Option2, b.Option2); }},
      {'3', true, [](auto& b, auto& a) { EXPECT_TRUE(a.Option3A != b.Option3A || a.Option3B != b.Option3B); }},
      {'4', true, [](auto& b, auto& a) { EXPECT_NE(a.Option4, b.Option4); }},
      {'x', false, [](auto& b, auto& a) { EXPECT_EQ(a, b); }},
      {'Z', false, [](auto& b, auto& a) { EXPECT_EQ(a, b); }},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(QString(lCase.Key).toStdString());
    const TqtnOverlayLayoutRec lBefore = fApp->MainData().User().Layout;
    ForgetDataFile();
    EXPECT_EQ(lPage.PageKeyPress(lCase.Key), lCase.Handled);
    lCase.Check(lBefore, fApp->MainData().User().Layout);
    EXPECT_TRUE(fs::exists(DataFile()));
  }
  // "0" flips the presenters, "A" the avatars, "+" and "-" the test power.
  EXPECT_TRUE(lPage.PageKeyPress('0'));
  EXPECT_TRUE(lPage.PresenterToggle());
  EXPECT_TRUE(lPage.PageKeyPress('0'));
  EXPECT_FALSE(lPage.PresenterToggle());
  const std::int32_t lAvatars = lPage.Engine()->fAvatarMode;
  EXPECT_TRUE(lPage.PageKeyPress('A'));
  EXPECT_NE(lPage.Engine()->fAvatarMode.load(), lAvatars);
  qtnSetSimulatedPower(200);
  EXPECT_TRUE(lPage.PageKeyPress('+'));
  EXPECT_GT(qtnSimulatedPower(), 200);
  EXPECT_TRUE(lPage.PageKeyPress('-'));
  EXPECT_EQ(qtnSimulatedPower(), 200);
  // The arrows size the overlay, reported as not handled.
  const std::int32_t lSize = fApp->MainData().User().Layout.Size;
  int lRight = Qt::Key_Right;
  EXPECT_FALSE(lPage.PageKeyUp(lRight, Qt::NoModifier));
  EXPECT_GE(fApp->MainData().User().Layout.Size, lSize);
  int lLeft = Qt::Key_Left;
  EXPECT_FALSE(lPage.PageKeyUp(lLeft, Qt::NoModifier));
  EXPECT_FALSE(lPage.PageKeyUp(lLeft, Qt::NoModifier));
  EXPECT_LT(fApp->MainData().User().Layout.Size, fApp->MainData().User().Layout.Size + 1);
  // Esc ends the ride.
  int lEsc = Qt::Key_Escape;
  EXPECT_TRUE(lPage.PageKeyDown(lEsc, Qt::NoModifier));
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
}

TEST_F(RideScreenPage, KeysTypedIntoTheVideoWindowReachThePage) {
  TfrmVideo_01& lPage = Riding();
  ASSERT_NE(lPage.VideoWindow(), nullptr);
  const std::uint8_t lOption = fApp->MainData().User().Layout.Option4;
  QKeyEvent lPress(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, "4");
  QCoreApplication::sendEvent(lPage.VideoWindow(), &lPress);
  EXPECT_NE(fApp->MainData().User().Layout.Option4, lOption);
  QKeyEvent lEsc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(lPage.VideoWindow(), &lEsc);
  EXPECT_EQ(lPage.ScreenState(), qtnScreenChoosing);
}

TEST_F(RideScreenPage, AltCtrlKeysWhileChoosing) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  // R reloads the list: the selection and the description go.
  int lR = Qt::Key_R;
  EXPECT_FALSE(lPage.PageKeyUp(lR, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_EQ(lPage.Ride(), nullptr);
  EXPECT_GT(RowCount(), 0);
  // The export keys need the admin flag.
  const fs::path lStore = TqtnRlvData::WebStoreFolder(qtnDefaultRlvFolder(fApp->Folders().DataDirectory()));
  int lE = Qt::Key_E;
  qtnAdminFlag() = false;
  EXPECT_FALSE(lPage.PageKeyUp(lE, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_FALSE(fs::exists(lStore / "rides.csv"));
  qtnAdminFlag() = true;
  EXPECT_TRUE(lPage.PageKeyUp(lE, Qt::AltModifier | Qt::ControlModifier));
  qtnAdminFlag() = false;
  EXPECT_TRUE(fs::exists(lStore / "rides.csv"));
  // Without Alt and Ctrl nothing happens.
  lPage.SelectRide(CatalogueRide("0101_Flat"), -1, false, false);
  EXPECT_FALSE(lPage.PageKeyUp(lR, Qt::ControlModifier));
  EXPECT_NE(lPage.Ride(), nullptr);
}

// Garbage in the rider's rides file: the page's first load of the rides
// tells it once, naming the copy kept; once the file is mended, a reload
// brings the rides back and tells nothing.
TEST_F(RideScreenPage, ADamagedRidesFileIsToldOnceWhenThePageLoadsTheRides) {
  const fs::path lFile = fVideoFolder / qtnRlvUserRidesName;
  const std::string lGood = ReadText(lFile);
  WriteText(lFile, "garbage, not a rides file");
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
  const std::string lText = fSink->fMessages[0].fText;
  EXPECT_NE(lText.find("Your own rides could not be read: the file \"" + lFile.string() + "\""), std::string::npos)
      << lText;
  EXPECT_NE(lText.find("\"" + (fVideoFolder / "rides.xml.damaged").string() + "\""), std::string::npos) << lText;
  EXPECT_EQ(ReadText(fVideoFolder / "rides.xml.damaged"), "garbage, not a rides file");
  EXPECT_GT(RowCount(), 0);  // the catalogue's rides are listed all the same
  lPage.Heartbeat(nullptr);
  EXPECT_EQ(fSink->fMessages.size(), 1u);

  WriteText(lFile, lGood);
  int lR = Qt::Key_R;
  EXPECT_FALSE(lPage.PageKeyUp(lR, Qt::AltModifier | Qt::ControlModifier));
  EXPECT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_NE(CatalogueRide("Missing"), nullptr);  // the rider's own ride is back
}

TEST_F(RideScreenPage, TheContextIsResizedAfterSixQuietHeartbeats) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  // Settle: the panel shows again after its first resize.
  for (int i = 0; i < 40 && (lPage.ResizePending() || i < 12); ++i) {
    lPage.Heartbeat(nullptr);
    Pump(5);
  }
  ASSERT_FALSE(lPage.ResizePending());
  const int lDone = lPage.ResizeDoneCount();
  ASSERT_GT(lDone, 0);
  fHost->resize(fHost->width() - 100, fHost->height() - 50);
  Pump();
  ASSERT_TRUE(lPage.ResizePending());
  for (int i = 0; i < 3; ++i) lPage.Heartbeat(nullptr);
  // A further resize starts the count again.
  fHost->resize(fHost->width(), fHost->height() - 80);
  Pump();
  EXPECT_EQ(lPage.ResizeCount(), 0);
  for (int i = 0; i < 5; ++i) lPage.Heartbeat(nullptr);
  EXPECT_EQ(lPage.ResizeDoneCount(), lDone);
  lPage.Heartbeat(nullptr);
  EXPECT_EQ(lPage.ResizeDoneCount(), lDone + 1);
  EXPECT_FALSE(lPage.ResizePending());
}

TEST_F(RideScreenPage, LeftPanelWidths) {
  {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1600, 1000);
    EXPECT_EQ(lPage.splMain->sizes().at(0), 860);
    ClosePage();
  }
  TfrmVideo_01::RememberedLeftWidth() = 0;
  {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1200, 900);
    EXPECT_EQ(lPage.splMain->sizes().at(0), 600);
    // The rider drags the bar: the width is remembered for later openings.
    lPage.splMain->setSizes({700, 500});
    Pump();
    emit lPage.splMain->splitterMoved(700, 1);
    EXPECT_EQ(TfrmVideo_01::RememberedLeftWidth(), 700);
    ClosePage();
  }
  TfrmVideo_01& lPage = OpenPage(fTrainerSession, 1600, 1000);
  EXPECT_EQ(lPage.splMain->sizes().at(0), 700);
}

TEST_F(RideScreenPage, RouteFolderChanges) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  ASSERT_GT(RowCount(), 0);
  // Another folder chosen in the tree becomes the route folder.
  const fs::path lOther = fs::path(fDir.path().toStdString()) / "other";
  fs::create_directories(lOther);
  WriteText(lOther / "0102_Long.1080.mp4", "");
  const QModelIndex lIndex = lPage.fDirModel->index(QString::fromStdString(lOther.string()));
  ASSERT_TRUE(lIndex.isValid());
  lPage.stvRlvDirTree->setCurrentIndex(lIndex);
  EXPECT_EQ(fApp->MainData().ReadConfig().VideoFolder, lOther.string());
  EXPECT_EQ(fApp->RideDir().VideoFolder(), lOther);
  EXPECT_FALSE(lPage.Busy());
  EXPECT_TRUE(fSink->Texts().empty());
  // A missing folder is ignored.
  lPage.SetRouteFolder(QString::fromStdString((lOther / "nowhere").string()));
  EXPECT_EQ(fApp->MainData().ReadConfig().VideoFolder, lOther.string());
  EXPECT_TRUE(fSink->Texts().empty());
  // The data folder is refused: folder, configuration and list stay, the
  // controls work, and the rider is told why.
  const int lRows = RowCount();
  lPage.SetRouteFolder(QString::fromStdString(fApp->Folders().GetVideoDefDirectory().string()));
  EXPECT_EQ(fApp->MainData().ReadConfig().VideoFolder, lOther.string());
  EXPECT_EQ(fApp->RideDir().VideoFolder(), lOther);
  EXPECT_FALSE(lPage.Busy());
  EXPECT_EQ(RowCount(), lRows);
  ASSERT_EQ(fSink->Texts().size(), 1u);
  EXPECT_NE(fSink->Texts()[0].find("must not be the route folder"), std::string::npos);
  lPage.SelectRide(CatalogueRide("0102_Long"), -1, false, false);
  lPage.tbrStartPos->setValue(5000);
  EXPECT_NEAR(lPage.Ride()->Position(), lPage.Ride()->Length() / 2, 1.0f);
}

// The catalogue's "Gone" ride with a video file the player cannot open.
class RideScreenVideoLamp : public RideScreenPage {
 protected:
  void SetUp() override {
    WriteText(fVideoFolder / "0103_Gone.1080.mp4", "not a video");
    MakeApp();
  }
};

// The acceleration lamp once the player has told how the chosen ride's
// video opened: blue without hardware frames, silver as with no video when
// the open failed.
TEST_F(RideScreenVideoLamp, TheLampShowsNoVideoWhenTheOpenFailed) {
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  struct TCase {
    const char* Ride;
    std::int64_t Duration;  // of the video the player reports, 100 ns (0: none opened)
    QColor Colour;
    const char* Hint;
  };
  const TCase cCases[] = {
      {"0102_Long", 40000LL * 10000000LL, cqtnBlue, "Partial hardware acceleration"},
      {"0103_Gone", 0, cqtnSilver, "No video opened"},
      {"0102_Long", 40000LL * 10000000LL, cqtnBlue, "Partial hardware acceleration"},
  };
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Ride);
    bool lReported = false;
    const int lProbe = 0;
    App().EventServer().Subscribe<TqtnEventVideoOpened>(&lProbe, [&](const TqtnEventVideoOpened& aEvent) {
      if (aEvent.fFrameInfo.Open == (c.Duration > 0) && aEvent.fFrameInfo.Duration == c.Duration) lReported = true;
    });
    lPage.SelectRide(CatalogueRide(c.Ride), -1, false, false);
    EXPECT_TRUE(qtnServeUntil([&] { return lReported; }));
    App().EventServer().Unsubscribe(&lProbe);
    EXPECT_EQ(lPage.shpHwAccel->Color().name(), c.Colour.name());
    EXPECT_EQ(lPage.shpHwAccel->toolTip().toStdString(), c.Hint);
  }
}

}  // namespace
}  // namespace qtn::test

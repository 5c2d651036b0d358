// No ride edit lost without a word when the Video page reads the rides
// again: the rider's own ride renamed in its row (Edit, a new name, Ok),
// then the catalogue read again (Ctrl+Alt+R) or another route folder chosen.
// Each asks Save, Discard or Cancel first: Save writes the rides file and
// goes on, Discard goes on leaving the file as it was, Cancel keeps the
// edit, the folder and the list as they were.
#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/unsaved_rides.h"
#include "app/framework/testing/box_answers.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

enum class TAction { Reload, OtherFolder };

struct TCase {
  const char* Name;
  TAction Action;
  const char* Answer;
};

const TCase cCases[] = {
    {"ReloadSave", TAction::Reload, "btnSave"},
    {"ReloadDiscard", TAction::Reload, "btnDiscard"},
    {"ReloadCancel", TAction::Reload, "btnCancel"},
    {"OtherFolderSave", TAction::OtherFolder, "btnSave"},
    {"OtherFolderDiscard", TAction::OtherFolder, "btnDiscard"},
    {"OtherFolderCancel", TAction::OtherFolder, "btnCancel"},
};
void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class RideScreenUnsavedRides : public RideScreenFixture, public ::testing::WithParamInterface<TCase> {
 protected:
  // The names of the list's ride rows.
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> lNames;
    for (const auto& lRow : fPage->RideList()->Model().Root().Children)
      if (lRow->Data.Ride != nullptr) lNames.push_back(lRow->Data.Ride->Name());
    return lNames;
  }
  bool Listed(const std::string& aName) const {
    const std::vector<std::string> lNames = ListedNames();
    return std::find(lNames.begin(), lNames.end(), aName) != lNames.end();
  }
};

TEST_P(RideScreenUnsavedRides, AskedBeforeTheRidesAreReadAgainAndTheAnswerHolds) {
  const TCase& lCase = GetParam();
  const bool lSave = lCase.Answer == std::string("btnSave");
  const bool lCancel = lCase.Answer == std::string("btnCancel");
  const bool lReload = lCase.Action == TAction::Reload;
  MakeApp();
  WriteMyRides(fVideoFolder);
  // Another route folder with the flat route's video and no rides of the rider's.
  const fs::path lOther = fs::path(fDir.path().toStdString()) / "videos2";
  fs::create_directories(lOther);
  WriteText(lOther / "0101_Flat.1080.mp4", "");
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  const fs::path lFile = fVideoFolder / qtnRlvUserRidesName;
  const std::string lBefore = ReadText(lFile);
  RenameRide(lPage, "Morning loop", "Evening loop");
  TqtnRlvDir& lDir = App().RideDir();
  ASSERT_TRUE(lDir.UserRidesModified());

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QString::fromLatin1(lCase.Answer));
  if (lReload) {
    int lKey = Qt::Key_R;
    lPage.PageKeyUp(lKey, Qt::ControlModifier | Qt::AltModifier);
  } else {
    // As a click in the folder tree chooses it: the folder becomes the
    // current one (which asks), then the click selects it.
    const QModelIndex lIndex = lPage.fDirModel->index(QString::fromStdString(lOther.string()));
    ASSERT_TRUE(lIndex.isValid());
    lPage.stvRlvDirTree->selectionModel()->setCurrentIndex(lIndex, QItemSelectionModel::NoUpdate);
    lPage.stvRlvDirTree->selectionModel()->select(lIndex, QItemSelectionModel::ClearAndSelect);
    Pump();
  }

  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  const TqtnBoxAsked& lAsked = lBoxes.Asked().front();
  EXPECT_EQ(lAsked.fName, "boxUnsavedRides");
  EXPECT_EQ(lAsked.fText, qtnUnsavedRidesText);
  EXPECT_EQ(lAsked.fQuestion, lReload ? qtnUnsavedRidesReloadingText : qtnUnsavedRidesFolderText);
  EXPECT_EQ(lAsked.fButtons, (QStringList{"btnCancel", "btnDiscard", "btnSave"}));

  // The rides file: the new name on Save, else as it was, byte for byte.
  if (lSave)
    EXPECT_NE(ReadText(lFile).find("RIDE_NAME=\"Evening loop\""), std::string::npos);
  else
    EXPECT_EQ(ReadText(lFile), lBefore);
  // The folder in use.
  const fs::path lInUse = lCancel || lReload ? fVideoFolder : lOther;
  EXPECT_EQ(lDir.VideoFolder(), lInUse);
  EXPECT_EQ(fs::path(App().MainData().ReadConfig().VideoFolder), lInUse);
  if (!lReload) {
    // The tree shows the folder in use, current and selected.
    const QModelIndex lShown = lPage.fDirModel->index(QString::fromStdString(lInUse.string()));
    EXPECT_EQ(lPage.stvRlvDirTree->currentIndex(), lShown);
    EXPECT_TRUE(lPage.stvRlvDirTree->selectionModel()->isSelected(lShown));
    if (lCancel) {
      EXPECT_FALSE(lPage.stvRlvDirTree->selectionModel()->isSelected(
          lPage.fDirModel->index(QString::fromStdString(lOther.string()))));
    }
  }
  // The list: Cancel keeps the edit, still to be saved; after a reload the
  // list shows what the file holds; the other folder has none of them.
  EXPECT_EQ(lDir.UserRidesModified(), lCancel);
  EXPECT_EQ(Listed("Evening loop"), lCancel || (lReload && lSave));
  EXPECT_EQ(Listed("Morning loop"), lReload && !lSave && !lCancel);
  EXPECT_TRUE(fSink->fMessages.empty()) << fSink->fMessages.front().fText;

  // Nothing left to save: the next reading asks nothing.
  if (!lCancel) {
    lBoxes.Clear();
    int lKey = Qt::Key_R;
    lPage.PageKeyUp(lKey, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(lBoxes.Asked().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, RideScreenUnsavedRides, ::testing::ValuesIn(cCases),
                         [](const ::testing::TestParamInfo<TCase>& aInfo) { return aInfo.param.Name; });

// The route folder gone (a drive unplugged) with a ride renamed and not
// saved: the page asks when it opens, and Cancel keeps the rides for this
// run. Their videos show missing as any ride's whose video file is missing
// (the catalogue's "Gone" route has none): the lamp and " STREAM MEDIA" in
// the row, and the preview, a ride and a test ride play the streaming
// address. The folder used again, back when the page opens or chosen in
// the folder tree, shows them present, the edit kept.
enum class TUsedAgain { PageOpened, ChosenInTree };

class RideScreenFolderGone : public RideScreenFixture, public ::testing::WithParamInterface<TUsedAgain> {
 protected:
  struct TRowShown {
    QString Lamp;     // the ride-type lamp's colour
    QString Caption;  // name and media
    QString PlayState;
  };
  // What the list's row of aName shows, bound as the list's delegate binds it.
  TRowShown Shown(const std::string& aName) const {
    TfrmRideList& lList = *fPage->RideList();
    for (const auto& lRow : lList.Model().Root().Children) {
      if (lRow->Data.Ride == nullptr || lRow->Data.Ride->Name() != aName) continue;
      auto* lFrame = dynamic_cast<TfrmRideNodeRide*>(lList.TemplateFor(lRow->Data.Kind));
      if (lFrame == nullptr) break;
      lFrame->AttachNode(lRow.get(), &lList);
      lFrame->SetEditing(false);
      return {qtnLampColor(lFrame->shpRideType).name(), lFrame->pnlVideoCaption->FullText(),
              lFrame->pnlTopControls->text()};
    }
    ADD_FAILURE() << "no row " << aName;
    return {};
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lFiles;
    for (const auto& lCommand : fPlayer->Commands())
      if (lCommand.Kind == "open") lFiles.push_back(lCommand.FileName);
    return lFiles;
  }
  // What the engine opened last after the first aBefore opens, once that
  // is aWanted (it opens on its own thread, after what an earlier step
  // asked for); what it opened last when that never comes.
  std::string OpenedAfter(std::size_t aBefore, const std::string& aWanted) {
    const QDeadlineTimer lWatchdog(5000);
    for (;;) {
      const std::vector<std::string> lFiles = Opened();
      const std::string lLast = lFiles.size() > aBefore ? lFiles.back() : std::string("(nothing opened)");
      if (lLast == aWanted || lWatchdog.hasExpired()) return lLast;
      Pump(5);
    }
  }
  // The video the engine has open for aRide: chosen (the preview), then
  // started as a ride and in test mode.
  std::vector<std::string> Played(TfrmVideo_01& aPage, TqtnRlvRide* aRide, const std::string& aWanted) {
    std::vector<std::string> lPlayed;
    if (aRide == nullptr) {
      ADD_FAILURE() << "no ride";
      return lPlayed;
    }
    const std::size_t lBefore = Opened().size();
    aPage.SelectRide(aRide, -1, false, false);
    lPlayed.push_back(OpenedAfter(lBefore, aWanted));
    for (const bool lTest : {false, true}) {
      aPage.StartRide(false, lTest);
      EXPECT_EQ(aPage.ScreenState(), qtnScreenRiding);
      lPlayed.push_back(OpenedAfter(lBefore, aWanted));
      aPage.FinishRide(false, false);
    }
    return lPlayed;
  }
};

TEST_P(RideScreenFolderGone, CancelKeepsTheRidesWithTheirVideosMissingUntilTheFolderIsUsedAgain) {
  MakeApp();
  WriteMyRides(fVideoFolder);
  {
    TfrmVideo_01& lPage = OpenPage(fTrainerSession);
    Pump();
    RenameRide(lPage, "Morning loop", "Evening loop");
    ClosePage();
  }
  const fs::path lUnplugged = fs::path(fDir.path().toStdString()) / "unplugged";
  fs::rename(fVideoFolder, lUnplugged);
  TqtnRlvDir& lDir = App().RideDir();
  const std::string lStreamed = lDir.StreamingBase() + "0101_Flat.720.mp4";
  const std::string lLocal = (fVideoFolder / "0101_Flat.1080.mp4").string();
  const TRowShown lCatalogueStreamed{QColor(Qt::yellow).name(), " 0101-Flat Lands STREAM MEDIA", "Video Ok"};
  const TRowShown lMineStreamed{QColor(128, 128, 0).name(), " XXXX-Evening loop STREAM MEDIA", "Video Ok"};
  const auto lExpectShown = [&](const std::string& aName, const TRowShown& aShown) {
    const TRowShown lShown = Shown(aName);
    EXPECT_EQ(lShown.Lamp.toStdString(), aShown.Lamp.toStdString()) << aName;
    EXPECT_EQ(lShown.Caption.toStdString(), aShown.Caption.toStdString()) << aName;
    EXPECT_EQ(lShown.PlayState.toStdString(), aShown.PlayState.toStdString()) << aName;
  };

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnCancel"));
  TfrmVideo_01& lPage = OpenPage(fTrainerSession);
  Pump();
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesFolderText);
  EXPECT_EQ(fSink->Texts(), std::vector<std::string>{"Video directory not found. Please choose new one"});
  EXPECT_EQ(lDir.VideoFolder(), fVideoFolder);
  EXPECT_TRUE(lDir.UserRidesModified());
  // As a ride whose video file is missing shows and plays.
  lExpectShown("0103_Gone", {QColor(Qt::yellow).name(), " 0103-Gone STREAM MEDIA", "Video Ok"});
  const std::string lGone = lDir.StreamingBase() + "0103_Gone.720.mp4";
  EXPECT_EQ(Played(lPage, CatalogueRide("0103_Gone"), lGone), std::vector<std::string>(3, lGone));
  // The kept rides.
  lExpectShown("0101_Flat", lCatalogueStreamed);
  lExpectShown("Evening loop", lMineStreamed);
  EXPECT_EQ(Played(lPage, CatalogueRide("0101_Flat"), lStreamed), std::vector<std::string>(3, lStreamed));
  EXPECT_EQ(Played(lPage, CatalogueRide("Evening loop"), lStreamed), std::vector<std::string>(3, lStreamed));

  fs::rename(lUnplugged, fVideoFolder);  // plugged in again
  lBoxes.Clear();
  if (GetParam() == TUsedAgain::PageOpened) {
    ClosePage();
    OpenPage(fTrainerSession);
    Pump();
  } else {
    const QModelIndex lIndex = lPage.fDirModel->index(QString::fromStdString(fVideoFolder.string()));
    ASSERT_TRUE(lIndex.isValid());
    lPage.stvRlvDirTree->selectionModel()->setCurrentIndex(lIndex, QItemSelectionModel::NoUpdate);
    lPage.stvRlvDirTree->selectionModel()->select(lIndex, QItemSelectionModel::ClearAndSelect);
    Pump();
  }
  EXPECT_TRUE(lBoxes.Asked().empty());
  EXPECT_EQ(lDir.VideoFolder(), fVideoFolder);
  EXPECT_TRUE(lDir.UserRidesModified());
  lExpectShown("0101_Flat", {QColor(Qt::green).name(), " 0101-Flat Lands LOCAL MEDIA", "Video Ok"});
  lExpectShown("Evening loop", {QColor(Qt::cyan).name(), " XXXX-Evening loop LOCAL MEDIA ", "Video Ok"});
  EXPECT_EQ(Played(*fPage, CatalogueRide("Evening loop"), lLocal), std::vector<std::string>(3, lLocal));
}

INSTANTIATE_TEST_SUITE_P(UsedAgain, RideScreenFolderGone,
                         ::testing::Values(TUsedAgain::PageOpened, TUsedAgain::ChosenInTree),
                         [](const ::testing::TestParamInfo<TUsedAgain>& aInfo) {
                           return aInfo.param == TUsedAgain::PageOpened ? "PageOpened" : "ChosenInTree";
                         });

}  // namespace
}  // namespace qtn::test

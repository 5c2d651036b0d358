// No ride edit lost without a word when the Video page reads the rides
// again: the rider's own ride renamed in its row (Edit, a new name, Ok),
// then the catalogue read again (Ctrl+Alt+R) or another route folder chosen.
// Each asks Save, Discard or Cancel first: Save writes the rides file and
// goes on, Discard goes on leaving the file as it was, Cancel keeps the
// edit, the folder and the list as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/unsaved_rides.h"
#include "app/framework/testing/box_answers.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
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

}  // namespace
}  // namespace qtn::test

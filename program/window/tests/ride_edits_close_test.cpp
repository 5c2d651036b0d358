// No ride edit lost without a word when the window closes: the ride screen
// inside the main window on the process-wide application, the rider's own
// ride renamed in its row (Edit, a new name, Ok). Closing the window asks
// Save, Discard or Cancel; the rides file then holds what the rider chose,
// and Cancel (or the box closed without a choice) keeps the window and the
// edit. A save that fails keeps the window open and says why. The reload
// of the catalogue after an update and the Video page's fallback to the
// personal folder ask the same way.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/testing/recording_context.h"
#include "app/core/testing/scoped_home.h"
#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/framework/testing/box_answers.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "program/window/main_window.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// The names of a catalogue's rides.
std::vector<std::string> RideNames(const TqtnRlvDir& aDir) {
  std::vector<std::string> lNames;
  for (std::int32_t i = 0; i < aDir.RideCount(); ++i) lNames.push_back(aDir.GetRide(i).Name());
  return lNames;
}

bool Lists(const std::vector<std::string>& aNames, const std::string& aName) {
  return std::find(aNames.begin(), aNames.end(), aName) != aNames.end();
}

class RideEditsAtClose : public RideScreenFixture {
 protected:
  ~RideEditsAtClose() override {
    fWindow.reset();
    qtnFreeApplication();
  }

  fs::path DefFolder() const { return fProgram.parent_path() / "data" / "videodef"; }
  fs::path RidesFile() const { return fVideoFolder / qtnRlvUserRidesName; }

  // The window on the ride screen, the list on the rider's route folder
  // whose rides file is cMyRides.
  TfrmVideo_01* Open() {
    qtnRegisterRideScreenPage();
    WriteCatalogue(DefFolder());
    WriteMyRides(fVideoFolder);
    fWindow = std::make_unique<TfrmZelvo>(Context(true));
    fWindow->resize(1600, 1000);
    fWindow->show();
    EXPECT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
    fWindow->HeartbeatTimer().stop();  // the test beats
    auto* lPage = dynamic_cast<TfrmVideo_01*>(fWindow->OpenPage(qtnPageRideScreen));
    if (lPage == nullptr) return nullptr;
    EXPECT_TRUE(qtnServeUntil([&] { return lPage->FirstShown(); }));
    lPage->SetRouteFolder(QString::fromStdString(fVideoFolder.string()));
    return lPage;
  }

  // The personal folder the Video page falls back to lies below it; set
  // before the window starts its threads and set back after they end.
  TqtnScopedHome fHome{fVideoFolder.parent_path() / "home"};
  std::unique_ptr<TfrmZelvo> fWindow;
};

// One rule: the close asks exactly when the rides changed, and each answer
// does what it says.
struct TCloseCase {
  const char* Name;
  bool Rename;
  const char* Answer;  // the button clicked; empty: the box closed without a choice
  bool Asked;
  bool Closes;
  bool Saved;  // the file holds the new name (else it is as it was, byte for byte)
};

const TCloseCase cCloseCases[] = {
    {"Save", true, "btnSave", true, true, true},
    {"Discard", true, "btnDiscard", true, true, false},
    {"Cancel", true, "btnCancel", true, false, false},
    {"BoxClosed", true, "", true, false, false},
    {"NothingChanged", false, "btnCancel", false, true, false},
};
void PrintTo(const TCloseCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class RideEditsAtCloseAnswers : public RideEditsAtClose, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(RideEditsAtCloseAnswers, TheCloseAsksAndTheRidesFileHoldsWhatTheRiderChose) {
  const TCloseCase& lCase = GetParam();
  TfrmVideo_01* lPage = Open();
  ASSERT_NE(lPage, nullptr);
  const std::string lBefore = ReadText(RidesFile());
  if (lCase.Rename) RenameRide(*lPage, "Morning loop", "Evening loop");
  TqtnRlvDir& lDir = qtnApplication()->RideDir();
  EXPECT_EQ(lDir.UserRidesModified(), lCase.Rename);

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QString::fromLatin1(lCase.Answer));
  const bool lClosed = fWindow->close();
  EXPECT_EQ(lClosed, lCase.Closes);
  EXPECT_EQ(fWindow->isVisible(), !lCase.Closes);

  if (lCase.Asked) {
    ASSERT_EQ(lBoxes.Asked().size(), 1u);
    const TqtnBoxAsked& lAsked = lBoxes.Asked().front();
    EXPECT_EQ(lAsked.fName, "boxUnsavedRides");
    EXPECT_EQ(lAsked.fText, qtnUnsavedRidesText);
    EXPECT_EQ(lAsked.fQuestion, qtnUnsavedRidesClosingText);
    EXPECT_EQ(lAsked.fButtons, (QStringList{"btnCancel", "btnDiscard", "btnSave"}));
  } else {
    EXPECT_TRUE(lBoxes.Asked().empty());
  }

  if (lCase.Saved) {
    EXPECT_NE(ReadText(RidesFile()).find("RIDE_NAME=\"Evening loop\""), std::string::npos);
    // The next start lists it.
    TqtnRlvDir lNext;
    lNext.SetDataFolder(DefFolder());
    lNext.SetVideoFolder(fVideoFolder);
    EXPECT_TRUE(Lists(RideNames(lNext), "Evening loop"));
    EXPECT_FALSE(Lists(RideNames(lNext), "Morning loop"));
  } else {
    EXPECT_EQ(ReadText(RidesFile()), lBefore);
  }

  if (!lCase.Closes) {
    // Everything as it was: the page ready, the edit still there and still
    // to be saved; the next close asks again.
    EXPECT_EQ(fWindow->ChildPage(), lPage);
    EXPECT_TRUE(lPage->IsReady());
    EXPECT_TRUE(fWindow->HeartbeatTimer().isActive());
    fWindow->HeartbeatTimer().stop();
    EXPECT_TRUE(Lists(RideNames(lDir), "Evening loop"));
    EXPECT_TRUE(lDir.UserRidesModified());
    lBoxes.Clear();
    lBoxes.Answer(QStringLiteral("btnDiscard"));
    EXPECT_TRUE(fWindow->close());
    EXPECT_EQ(lBoxes.Asked().size(), 1u);
    EXPECT_EQ(ReadText(RidesFile()), lBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, RideEditsAtCloseAnswers, ::testing::ValuesIn(cCloseCases),
                         [](const ::testing::TestParamInfo<TCloseCase>& aInfo) { return aInfo.param.Name; });

// A Save that cannot write the rides file keeps the window open and says
// why; the edit stays, to be saved once the file can be written.
TEST_F(RideEditsAtClose, ASaveThatFailsKeepsTheWindowOpenAndSaysWhy) {
  TfrmVideo_01* lPage = Open();
  ASSERT_NE(lPage, nullptr);
  RenameRide(*lPage, "Morning loop", "Evening loop");
  // A folder where the rides file was: it cannot be replaced.
  fs::remove(RidesFile());
  fs::create_directories(RidesFile() / "kept");
  fSink->fMessages.clear();

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnSave"));
  EXPECT_FALSE(fWindow->close());
  EXPECT_TRUE(fWindow->isVisible());
  EXPECT_EQ(lBoxes.Asked().size(), 1u);
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  const std::string& lText = fSink->fMessages.front().fText;
  EXPECT_NE(lText.find("The custom rides could not be saved"), std::string::npos) << lText;
  EXPECT_NE(lText.find("The program stays open"), std::string::npos) << lText;
  EXPECT_TRUE(lPage->IsReady());
  EXPECT_TRUE(qtnApplication()->RideDir().UserRidesModified());
  EXPECT_TRUE(fs::is_directory(RidesFile() / "kept"));

  // Once it can be written, Save saves and the window closes.
  fs::remove_all(RidesFile());
  lBoxes.Clear();
  EXPECT_TRUE(fWindow->close());
  EXPECT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_NE(ReadText(RidesFile()).find("RIDE_NAME=\"Evening loop\""), std::string::npos);
}

// The catalogue read again after an update brought rides: asked first
// (here on another page, the ride screen closed); Cancel keeps the edit and
// reads nothing, Save writes it and reads the catalogue again.
TEST_F(RideEditsAtClose, TheReloadAfterAnUpdateAsksFirst) {
  TfrmVideo_01* lPage = Open();
  ASSERT_NE(lPage, nullptr);
  RenameRide(*lPage, "Morning loop", "Evening loop");
  const std::string lBefore = ReadText(RidesFile());
  fWindow->OpenPage(qtnPageAbout);
  TqtnRlvDir& lDir = qtnApplication()->RideDir();
  // A ride the update brought to the catalogue.
  std::string lCatalogue = ReadText(DefFolder() / qtnRlvLocalCatalogueName);
  const std::size_t lEnd = lCatalogue.find("</RIDES_LIST>");
  ASSERT_NE(lEnd, std::string::npos);
  lCatalogue.insert(lEnd, R"(<RIDE RIDE_NAME="GT02_New" IS_GRAND_TOUR="true"><FRIENDLY_NAME>New Tour</FRIENDLY_NAME>
      <PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="2000"/></PARTS_LIST></RIDE>
)");
  WriteText(DefFolder() / qtnRlvLocalCatalogueName, lCatalogue);

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnCancel"));
  qtnReloadCatalogueAfterUpdate();
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesReloadingText);
  EXPECT_TRUE(Lists(RideNames(lDir), "Evening loop"));
  EXPECT_TRUE(lDir.UserRidesModified());
  EXPECT_EQ(ReadText(RidesFile()), lBefore);
  EXPECT_FALSE(Lists(RideNames(lDir), "GT02_New")) << "nothing was read again";

  lBoxes.Answer(QStringLiteral("btnSave"));
  qtnReloadCatalogueAfterUpdate();
  EXPECT_EQ(lBoxes.Asked().size(), 2u);
  EXPECT_FALSE(lDir.UserRidesModified());
  EXPECT_TRUE(Lists(RideNames(lDir), "Evening loop"));
  EXPECT_FALSE(Lists(RideNames(lDir), "Morning loop"));
  EXPECT_NE(ReadText(RidesFile()).find("RIDE_NAME=\"Evening loop\""), std::string::npos);
  EXPECT_TRUE(Lists(RideNames(lDir), "GT02_New")) << "the catalogue was read again";

  // Nothing left to save: read again without a word.
  lBoxes.Clear();
  qtnReloadCatalogueAfterUpdate();
  EXPECT_TRUE(lBoxes.Asked().empty());
}

// The Video page opened again after its route folder went (a drive
// unplugged) falls back to the personal folder, whose rides would replace
// the rider's renamed ride: asked first. Cancel keeps the rides for this
// run, still telling that the folder is missing; Discard reads the personal
// folder.
TEST_F(RideEditsAtClose, TheFallbackFolderAsksFirst) {
  TfrmVideo_01* lPage = Open();
  ASSERT_NE(lPage, nullptr);
  RenameRide(*lPage, "Morning loop", "Evening loop");
  const std::string lBefore = ReadText(RidesFile());
  fWindow->OpenPage(qtnPageAbout);
  const fs::path lUnplugged = fVideoFolder.parent_path() / "unplugged";
  fs::rename(fVideoFolder, lUnplugged);
  TqtnRlvDir& lDir = qtnApplication()->RideDir();
  const auto lOpenAgain = [this] {
    auto* lAgain = dynamic_cast<TfrmVideo_01*>(fWindow->OpenPage(qtnPageRideScreen));
    EXPECT_NE(lAgain, nullptr);
    EXPECT_TRUE(lAgain != nullptr && qtnServeUntil([&] { return lAgain->FirstShown(); }));
  };
  const std::vector<std::string> lMissing{"Video directory not found. Please choose new one"};

  fSink->fMessages.clear();
  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnCancel"));
  lOpenAgain();
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fName, "boxUnsavedRides");
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesFolderText);
  EXPECT_EQ(lDir.VideoFolder(), fVideoFolder);
  EXPECT_TRUE(Lists(RideNames(lDir), "Evening loop"));
  EXPECT_TRUE(lDir.UserRidesModified());
  EXPECT_EQ(fSink->Texts(), lMissing);

  fWindow->OpenPage(qtnPageAbout);
  fSink->fMessages.clear();
  lBoxes.Clear();
  lBoxes.Answer(QStringLiteral("btnDiscard"));
  lOpenAgain();
  EXPECT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lDir.VideoFolder(), qtnApplication()->Folders().SysPersonalFolder());
  EXPECT_FALSE(Lists(RideNames(lDir), "Evening loop"));
  EXPECT_EQ(fSink->Texts(), lMissing);
  EXPECT_EQ(ReadText(lUnplugged / qtnRlvUserRidesName), lBefore);
}

}  // namespace
}  // namespace qtn::test

// Rows of one name keep their own unfinished rides through a save at the
// end of the program: the program started as `main` starts it (the ride
// screen as the program registers it) on recording services. Each row of a
// name has an unfinished ride of its own; the rider chooses one row, renames
// it (Edit, a new name, Ok) and leaves it chosen, then ends the program:
// the close button or SIGTERM (Save at the close's question), the install
// of a program update (Save at the update's question), or the list's Save
// followed by the close button. Whatever the ride screen's close does then
// works on the rows as saved: no other row's ride is made a finished ride,
// and after a restart every row resumes its own unfinished ride or none.
#include <gtest/gtest.h>

#include <QAction>
#include <QToolButton>
#include <QWindow>

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/framework/testing/box_answers.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_tree_model.h"
#include "program/window/main_window.h"
#include "program/window/tests/driven_program.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/platform/service_settings.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// How the program ends after the rename.
enum class TEnd { CloseButton, Sigterm, Update, ListSaveThenClose };

// Rows of one name, each with an unfinished ride of its own.
struct TRows {
  const char* Title;
  const char* Rides;        // the rider's rides file's rides
  const char* Name;         // the name the rows share
  std::vector<int> Points;  // each row's unfinished ride (points), in list order
  std::size_t Chosen;       // the row chosen and renamed
};

const TRows cIdentical{"IdenticalRows",
                       R"(<RIDE RIDE_NAME="Same"><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="1000"/></PARTS_LIST></RIDE>
<RIDE RIDE_NAME="Same"><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="1000"/></PARTS_LIST></RIDE>
<RIDE RIDE_NAME="Same"><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="1000"/></PARTS_LIST></RIDE>
)",
                       "Same",
                       {14, 29, 22},
                       0};
// The rider's ride named like a ride of the catalogue, with the same parts
// (that row comes first).
const TRows cCatalogueNamed{"CatalogueNamed",
                            R"(<RIDE RIDE_NAME="GT01_Tour"><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="3000"/><PART PART_NAME="0102_Long" PART_START="0" PART_STOP="5000"/></PARTS_LIST></RIDE>
)",
                            "GT01_Tour",
                            {41, 20},
                            1};

void PrintTo(const TRows& aRows, std::ostream* aOut) { *aOut << aRows.Title; }

using TCase = std::tuple<TRows, TEnd>;

std::string NameOf(TEnd aEnd) {
  switch (aEnd) {
    case TEnd::CloseButton: return "CloseButton";
    case TEnd::Sigterm: return "Sigterm";
    case TEnd::Update: return "Update";
    case TEnd::ListSaveThenClose: return "ListSaveThenClose";
  }
  return {};
}
void PrintTo(TEnd aEnd, std::ostream* aOut) { *aOut << NameOf(aEnd); }

constexpr const char* cRenamed = "Renamed ride";

// The point count in a saved ride's header.
std::int32_t SavedPoints(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  unsigned char lBytes[6] = {};
  lIn.read(reinterpret_cast<char*>(lBytes), sizeof lBytes);
  return static_cast<std::int32_t>(lBytes[2] | lBytes[3] << 8 | lBytes[4] << 16 | static_cast<unsigned>(lBytes[5]) << 24);
}

class RowsKeptAtTheEnd : public RideScreenFixture, public ::testing::WithParamInterface<TCase> {
 protected:
  RowsKeptAtTheEnd() {
    const fs::path lRoot = fs::path(fDir.path().toStdString());
    fs::create_directories(lRoot / "run");
    // No update service: nothing is fetched.
    yrn::yrnSafeReplaceFile(lRoot / "service.ini", std::vector<std::uint8_t>{});
    yrn::yrnSetServiceSettingsFile(lRoot / "service.ini");
    qtnRegisterRideScreenPage();
    WriteCatalogue(fProgram.parent_path() / "data" / "videodef");
  }
  ~RowsKeptAtTheEnd() override { yrn::yrnSetServiceSettingsFile({}); }

  // Runs the program until its window closes; aDrive is called with the
  // window and the ride screen (on the rider's route folder) once it is
  // shown, until it returns true. With aUpdateWaits a program update waits
  // to be installed (its package is not there: the install ends the program
  // as a missing program package does).
  int Run(const std::function<bool(TfrmZelvo&, TfrmVideo_01&)>& aDrive, bool aUpdateWaits = false) {
    const auto lAdjust = [&](TqtnAppContext& aContext) {
      if (!aUpdateWaits) return;
      aContext.NewUpdateSession = [this](TqtnFolders& aFolders) {
        TqtnUpdateOperations::TContext lOps;
        lOps.ProgramFile = fProgram;
        lOps.EndProcessAtOnce = [] { ADD_FAILURE() << "no new program starts here"; };
        TqtnNetworkUpdateSession::TOptions lOptions;
        lOptions.fStartWorker = false;
        auto lSession = std::make_unique<TqtnAppUpdateSession>(aFolders, std::move(lOps), lOptions);
        lSession->Session().fSoftware = true;
        lSession->Session().fResultsReady = true;
        return lSession;
      };
    };
    return qtnRunDrivenProgram(
        fProgram, fs::path(fDir.path().toStdString()) / "run", fCalls, fSessions,
        [&](TfrmZelvo& aWindow) {
          auto* lPage = dynamic_cast<TfrmVideo_01*>(aWindow.ChildPage());
          if (lPage == nullptr) {
            aWindow.OpenPage(qtnPageRideScreen);
            return false;
          }
          if (!lPage->FirstShown() || !lPage->IsReady()) return false;
          if (lPage->RideList()->Model().Root().Children.empty() ||
              App().RideDir().VideoFolder() != fVideoFolder) {
            lPage->SetRouteFolder(QString::fromStdString(fVideoFolder.string()));
            return false;
          }
          return aDrive(aWindow, *lPage);
        },
        lAdjust);
  }

  // What the row offers to continue: its unfinished ride's points, or 0.
  static int Offered(TfrmVideo_01& aPage, const TqtnRideTreeNode& aRow) {
    aPage.RideList()->FocusNode(&aRow);
    EXPECT_EQ(aPage.SourceRide(), aRow.Data.Ride);
    return aPage.ResumeFlag() ? aPage.SessionLog().PointCount() : 0;
  }

  fs::path fStateFolder;
  fs::path fRidesFolder;
  fs::path fExportFolder;
};

TEST_P(RowsKeptAtTheEnd, EachRowResumesItsOwnRideAfterTheRenamedChosenRowIsSaved) {
  const TRows& lRows = std::get<0>(GetParam());
  const TEnd lEnd = std::get<1>(GetParam());
  WriteText(fVideoFolder / qtnRlvUserRidesName,
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RIDES_DATABASE><VER>1</VER><RIDES_LIST>\n") +
                lRows.Rides + "</RIDES_LIST></RIDES_DATABASE>\n");

  TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnSave"));
  const int lStatus = Run(
      [&](TfrmZelvo& aWindow, TfrmVideo_01& aPage) {
        // The updates button is there once the heartbeat has seen the update.
        if (lEnd == TEnd::Update && !aWindow.InstallUpdatesAction()->isEnabled()) return false;
        TqtnApplication& lApp = App();
        const std::string lUser = lApp.MainData().User().NetIdText();
        fStateFolder = lApp.Folders().GetUserRideStateDirectory(lUser);
        fRidesFolder = lApp.Folders().GetUserRidesDirectory(lUser);
        fExportFolder = lApp.Folders().GetUserRidesExportDirectory(lUser);
        const std::vector<const TqtnRideTreeNode*> lOfName = RowsNamed(aPage, lRows.Name);
        EXPECT_EQ(lOfName.size(), lRows.Points.size());
        if (lOfName.size() != lRows.Points.size()) {
          aWindow.close();
          return true;
        }
        // Each row's unfinished ride, as a ride left unfinished leaves it,
        // each begun on a day of its own (a saved copy is named by that).
        for (std::size_t i = 0; i < lOfName.size(); ++i)
          WriteSavedState(lOfName[i]->Data.Ride->LiveStateFile(fStateFolder), *lOfName[i]->Data.Ride,
                          lRows.Points[i], 46000.5 + static_cast<double>(i));
        const TqtnRideTreeNode& lChosen = *lOfName[lRows.Chosen];
        EXPECT_EQ(Offered(aPage, lChosen), lRows.Points[lRows.Chosen]);
        RenameRow(aPage, lChosen, cRenamed);
        EXPECT_EQ(aPage.SourceRide(), lChosen.Data.Ride);
        switch (lEnd) {
          case TEnd::CloseButton:
            aWindow.windowHandle()->close();
            break;
          case TEnd::Sigterm:
            ::raise(SIGTERM);
            break;
          case TEnd::Update:
            aWindow.InstallUpdatesAction()->trigger();
            break;
          case TEnd::ListSaveThenClose:
            aPage.RideList()->spbSave->click();
            aWindow.windowHandle()->close();
            break;
        }
        return true;
      },
      lEnd == TEnd::Update);
  EXPECT_EQ(lStatus, 0);
  if (lEnd == TEnd::ListSaveThenClose) {
    EXPECT_TRUE(lBoxes.Asked().empty());
  } else {
    ASSERT_EQ(lBoxes.Asked().size(), 1u);
    EXPECT_EQ(lBoxes.Asked().front().fQuestion.toStdString(),
              lEnd == TEnd::Update ? qtnUnsavedRidesRestartingText : qtnUnsavedRidesClosingText);
  }
  EXPECT_NE(ReadText(fVideoFolder / qtnRlvUserRidesName).find(cRenamed), std::string::npos);
  // No other row's unfinished ride was made a finished ride (the chosen
  // row's own may be, as the close saves the ride it has taken up).
  for (const fs::path& lSaved : FilesIn(fRidesFolder, ".ride"))
    EXPECT_EQ(SavedPoints(lSaved), lRows.Points[lRows.Chosen]) << lSaved;
  EXPECT_EQ(FilesIn(fRidesFolder, ".ride").size(), FilesIn(fExportFolder, ".tcx").size());

  // The next start: every other row of the name offers its own.
  std::vector<int> lKept = lRows.Points;
  lKept.erase(lKept.begin() + static_cast<std::ptrdiff_t>(lRows.Chosen));
  std::vector<int> lOffered;
  int lRenamedOffers = -1;
  lBoxes.Clear();
  EXPECT_EQ(Run([&](TfrmZelvo& aWindow, TfrmVideo_01& aPage) {
              for (const TqtnRideTreeNode* lRow : RowsNamed(aPage, lRows.Name))
                lOffered.push_back(Offered(aPage, *lRow));
              const std::vector<const TqtnRideTreeNode*> lRenamed = RowsNamed(aPage, cRenamed);
              EXPECT_EQ(lRenamed.size(), 1u);
              if (!lRenamed.empty()) lRenamedOffers = Offered(aPage, *lRenamed.front());
              aWindow.close();
              return true;
            }),
            0);
  EXPECT_TRUE(lBoxes.Asked().empty());
  EXPECT_EQ(lOffered, lKept);
  // The renamed row: none (its ride is kept aside), or its own, never another's.
  EXPECT_TRUE(lRenamedOffers == 0 || lRenamedOffers == lRows.Points[lRows.Chosen]) << lRenamedOffers;
}

INSTANTIATE_TEST_SUITE_P(Ends, RowsKeptAtTheEnd,
                         ::testing::Combine(::testing::Values(cIdentical, cCatalogueNamed),
                                            ::testing::Values(TEnd::CloseButton, TEnd::Sigterm, TEnd::Update,
                                                              TEnd::ListSaveThenClose)),
                         [](const ::testing::TestParamInfo<TCase>& aInfo) {
                           return std::string(std::get<0>(aInfo.param).Title) + NameOf(std::get<1>(aInfo.param));
                         });

}  // namespace
}  // namespace qtn::test

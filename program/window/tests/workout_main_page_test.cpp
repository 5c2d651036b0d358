// No workout edit lost without a word: the program started as `main` starts
// it (the start-up, the main window, the workout page as the program
// registers it) on recording services. The rider renames a workout on the
// workout page; another page's button asks (Save, Discard or Cancel) and
// Cancel keeps the page; closing the program asks (Save or Discard) on
// every way of closing, and the file holds what the rider chose.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/testing/recording_context.h"
#include "pages/workout_ride/workout_app_host.h"
#include "pages/workout_ride/workout_page.h"
#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_name_form.h"
#include "pages/workouts/workout_tree_form.h"
#include "program/window/main_window.h"
#include "program/window/tests/driven_program.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// Ways of closing the program.
enum class TClose { CloseButton, ExitAction, Sigterm };

struct TCase {
  TClose Close;
  TqtnUnsavedChoice Answer;
};

std::string NameOf(const TCase& aCase) {
  std::string lName;
  switch (aCase.Close) {
    case TClose::CloseButton: lName = "CloseButton"; break;
    case TClose::ExitAction: lName = "ExitAction"; break;
    case TClose::Sigterm: lName = "Sigterm"; break;
  }
  return lName + (aCase.Answer == TqtnUnsavedChoice::Save ? "Save" : "Discard");
}
void PrintTo(const TCase& aCase, std::ostream* aOut) { *aOut << NameOf(aCase); }

class WorkoutsKept : public ::testing::TestWithParam<TCase> {
 protected:
  WorkoutsKept() {
    fRoot = fs::path(fDir.path().toStdString());
    fProgram = fRoot / "prog" / "zelvo";
    fs::create_directories(fProgram.parent_path());
    fs::create_directories(fRoot / "run");
    // No update service.
    yrn::yrnSafeReplaceFile(fRoot / "service.ini", std::vector<std::uint8_t>{});
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
    qtnRegisterWorkoutPage();
    TqtnFolders lFolders;
    lFolders.Initialize(true, fProgram, fProgram.parent_path() / "tmp");
    fWorkouts = lFolders.GetWorkoutsFileName();
    fs::create_directories(fWorkouts.parent_path());
    yrn::yrnSafeReplaceFile(fWorkouts, ExampleFile());
  }
  ~WorkoutsKept() override { yrn::yrnSetServiceSettingsFile({}); }

  // Runs the program until its window closes; aDrive is called every 50 ms
  // with the window and the workout page once that is shown and ready,
  // until it returns true. The workout page opens by its button.
  int Run(const std::function<bool(TfrmZelvo&, TfrmWorkout&)>& aDrive) {
    return test::qtnRunDrivenProgram(fProgram, fRoot / "run", fLog, fSessions, [&](TfrmZelvo& aWindow) {
      if (aWindow.ChildPage() == nullptr) return false;
      auto* lPage = qobject_cast<TfrmWorkout*>(aWindow.ChildPage());
      if (lPage == nullptr) {
        Button(aWindow, "spbWorkout")->click();
        return false;
      }
      return lPage->IsReady() && aDrive(aWindow, *lPage);
    });
  }

  static QToolButton* Button(TfrmZelvo& aWindow, const char* aName) {
    for (QToolButton* lButton : aWindow.PageButtons())
      if (lButton->objectName() == aName) return lButton;
    ADD_FAILURE() << "no button " << aName;
    return nullptr;
  }

  // Renames workout "A" to "B" in its open editor (the edit not left).
  static void Rename(TfrmWorkout& aPage) {
    TfrmWorkoutTree& lTree = *aPage.Tree();
    lTree.FocusIndex(lTree.Model().index(1, 0));
    ASSERT_TRUE(test::qtnServeUntil([&] { return qobject_cast<TfrmWorkoutName*>(lTree.Editor()) != nullptr; }));
    QLineEdit* lEdit = qobject_cast<TfrmWorkoutName*>(lTree.Editor())->edWorkoutName;
    lEdit->selectAll();
    QTest::keyClicks(lEdit, "B");
  }

  std::u16string NameInFile() const {
    TqtnWorkoutTree lTree;
    EXPECT_FALSE(lTree.LoadWorkouts(fWorkouts).Damaged);
    return lTree.WorkoutCount() > 1 ? lTree.Workout(1)->Data.Name : u"";
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  fs::path fProgram;
  fs::path fWorkouts;
  test::TqtnCallLog fLog;
  TqtnSharedSession fSessions;
};

TEST_P(WorkoutsKept, ARenamedWorkoutIsAskedForAndTheChoiceHolds) {
  const TCase lCase = GetParam();
  std::vector<TqtnUnsavedOffer> lAsked;
  TqtnUnsavedChoice lAnswer = TqtnUnsavedChoice::Cancel;
  const int lStatus = Run([&](TfrmZelvo& aWindow, TfrmWorkout& aPage) {
    aPage.Tree()->SetUnsavedAsker([&](TqtnUnsavedOffer aOffer) {
      lAsked.push_back(aOffer);
      return lAnswer;
    });
    Rename(aPage);
    // Another page: asked, and Cancel stays on the workout page.
    Button(aWindow, "spbUser")->click();
    EXPECT_EQ(aWindow.ChildPage(), &aPage);
    EXPECT_EQ(aWindow.PageIndicator(), qtnPageWorkout);
    EXPECT_TRUE(Button(aWindow, "spbWorkout")->isChecked());
    EXPECT_FALSE(Button(aWindow, "spbUser")->isChecked());
    EXPECT_EQ(lAsked, std::vector<TqtnUnsavedOffer>{TqtnUnsavedOffer::SaveDiscardCancel});
    lAsked.clear();
    // Closing the program: Save or Discard.
    lAnswer = lCase.Answer;
    switch (lCase.Close) {
      case TClose::CloseButton:
        // What the window manager does for the close button and Alt+F4.
        aWindow.windowHandle()->close();
        break;
      case TClose::ExitAction:
        aWindow.close();
        break;
      case TClose::Sigterm:
        ::raise(SIGTERM);
        break;
    }
    return true;
  });
  EXPECT_EQ(lStatus, 0);
  EXPECT_EQ(lAsked, std::vector<TqtnUnsavedOffer>{TqtnUnsavedOffer::SaveDiscard});
  EXPECT_EQ(NameInFile(), lCase.Answer == TqtnUnsavedChoice::Save ? u"B" : u"A");
}

INSTANTIATE_TEST_SUITE_P(Ways, WorkoutsKept,
                         ::testing::Values(TCase{TClose::CloseButton, TqtnUnsavedChoice::Save},
                                           TCase{TClose::ExitAction, TqtnUnsavedChoice::Discard},
                                           TCase{TClose::Sigterm, TqtnUnsavedChoice::Save}),
                         [](const ::testing::TestParamInfo<TCase>& aInfo) { return NameOf(aInfo.param); });

}  // namespace
}  // namespace qtn

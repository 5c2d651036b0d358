// Workout edits that were not saved are never lost without a word: the
// page asks before they go, when the rider leaves it (Save, Discard or
// Cancel) and when the window closes (Save or Discard), and each answer
// does what it says to the workout file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "app/framework/testing/recording_message_sink.h"
#include "pages/workout_ride/testing/workout_test_host.h"
#include "pages/workout_ride/workout_page.h"
#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_interval_form.h"
#include "pages/workouts/workout_name_form.h"
#include "pages/workouts/workout_tree_form.h"
#include "support/io/safe_file.h"

namespace qtn {
namespace {

using test::TqtnWorkoutTestHost;

void Pump() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// How the page is left.
enum class TWay { Leave, CloseWindow };

class WorkoutUnsavedEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    yrn::yrnSafeReplaceFile(fHost.WorkoutsFile(), ExampleFile());
    // The window: a root page that shows the workout page, as the main
    // window does.
    fWindow = new TfrmProto();
    fWindow->SetRoot(true);
    fWindow->resize(1200, 700);
    const TqtnPageClass page{&typeid(TfrmWorkout), [this] { return new TfrmWorkout(fHost); }};
    fPage = static_cast<TfrmWorkout*>(fWindow->ShowChild(page, fWindow, {}, QVariantList{fHost.fSession}));
    ASSERT_NE(fPage, nullptr);
    fWindow->show();
    Pump();
    fPage->Tree()->SetUnsavedAsker([this](TqtnUnsavedOffer aOffer) {
      fAsked.push_back(aOffer);
      return fAnswer;
    });
  }
  void TearDown() override {
    delete fWindow.data();
    Pump();
  }

  // Renames workout "A" to "B" as the rider does: typed into its open
  // editor (the edit is not left).
  void Rename() {
    TfrmWorkoutTree& tree = *fPage->Tree();
    tree.FocusIndex(tree.Model().index(1, 0));
    Pump();
    auto* editor = qobject_cast<TfrmWorkoutName*>(tree.Editor());
    ASSERT_NE(editor, nullptr);
    editor->edWorkoutName->selectAll();
    QTest::keyClicks(editor->edWorkoutName, "B");
  }

  // Leaves the page or closes the window; true when the page went.
  bool Go(TWay aWay) {
    const QPointer<TfrmWorkout> page = fPage;
    if (aWay == TWay::Leave) {
      fWindow->ShowChild(TqtnPageClass{}, fWindow, {}, {});
    } else {
      fWindow->close();
    }
    Pump();
    return page.isNull() || fWindow.isNull();
  }

  // The first workout's name in the file.
  std::u16string NameInFile() {
    TqtnWorkoutTree tree;
    EXPECT_FALSE(tree.LoadWorkouts(fHost.WorkoutsFile()).Damaged);
    return tree.WorkoutCount() > 1 ? tree.Workout(1)->Data.Name : u"";
  }

  TqtnWorkoutTestHost fHost;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  QPointer<TfrmProto> fWindow;
  TfrmWorkout* fPage = nullptr;
  TqtnUnsavedChoice fAnswer = TqtnUnsavedChoice::Cancel;
  std::vector<TqtnUnsavedOffer> fAsked;
};

TEST_F(WorkoutUnsavedEdits, EachAnswerDoesWhatItSays) {
  struct TCase {
    const char* Name;
    TWay Way;
    TqtnUnsavedChoice Answer;
    TqtnUnsavedOffer Offered;
    bool Gone;                   // the page (or the window) went
    std::u16string File;         // the name in the file afterwards
  };
  const TCase cases[] = {
      {"leave, save", TWay::Leave, TqtnUnsavedChoice::Save, TqtnUnsavedOffer::SaveDiscardCancel, true, u"B"},
      {"leave, discard", TWay::Leave, TqtnUnsavedChoice::Discard, TqtnUnsavedOffer::SaveDiscardCancel, true, u"A"},
      {"leave, cancel", TWay::Leave, TqtnUnsavedChoice::Cancel, TqtnUnsavedOffer::SaveDiscardCancel, false, u"A"},
      {"close, save", TWay::CloseWindow, TqtnUnsavedChoice::Save, TqtnUnsavedOffer::SaveDiscard, true, u"B"},
      {"close, discard", TWay::CloseWindow, TqtnUnsavedChoice::Discard, TqtnUnsavedOffer::SaveDiscard, true, u"A"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    fAsked.clear();
    SetUp();
    Rename();
    fAnswer = c.Answer;
    EXPECT_EQ(Go(c.Way), c.Gone);
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0], c.Offered);
    EXPECT_EQ(NameInFile(), c.File);
    if (!c.Gone) {
      // Cancel: the page stays with the edit in place.
      ASSERT_EQ(fWindow->ChildPage(), fPage);
      EXPECT_EQ(fPage->Tree()->Tree().Workout(1)->Data.Name, u"B");
      EXPECT_TRUE(fPage->isVisible());
    }
  }
  EXPECT_TRUE(fSink->fMessages.empty()) << fSink->Texts().front();
}

TEST_F(WorkoutUnsavedEdits, DiscardPutsBackWhatTheFileHolds) {
  Rename();
  fAnswer = TqtnUnsavedChoice::Discard;
  ASSERT_TRUE(fPage->Tree()->ResolveUnsavedEdits(TqtnUnsavedOffer::SaveDiscardCancel));
  EXPECT_EQ(fPage->Tree()->Tree().Workout(1)->Data.Name, u"A");
  EXPECT_FALSE(fPage->Tree()->HasUnsavedEdits());
  // A deleted workout comes back the same way.
  fPage->Tree()->DeleteNode(fPage->Tree()->Model().index(1, 0));
  Pump();
  ASSERT_EQ(fPage->Tree()->Tree().WorkoutCount(), 1);
  ASSERT_TRUE(fPage->Tree()->ResolveUnsavedEdits(TqtnUnsavedOffer::SaveDiscardCancel));
  ASSERT_EQ(fPage->Tree()->Tree().WorkoutCount(), 2);
  EXPECT_EQ(fPage->Tree()->Tree().Workout(1)->Data.Name, u"A");
  EXPECT_EQ(fAsked.size(), 2u);
}

TEST_F(WorkoutUnsavedEdits, WithoutEditsNothingIsAsked) {
  // An editor opened and left as it was, and an edit undone by hand, are
  // no edits.
  Rename();
  auto* editor = qobject_cast<TfrmWorkoutName*>(fPage->Tree()->Editor());
  ASSERT_NE(editor, nullptr);
  editor->edWorkoutName->selectAll();
  QTest::keyClicks(editor->edWorkoutName, "A");
  EXPECT_TRUE(Go(TWay::Leave));
  TearDown();
  SetUp();
  EXPECT_TRUE(Go(TWay::CloseWindow));
  EXPECT_TRUE(fAsked.empty());
  EXPECT_EQ(NameInFile(), u"A");
}

// A Save that fails keeps the page, also when the window closes: the rider
// was told why, and nothing is lost. Here the open interval editor holds a
// value that is not a number.
TEST_F(WorkoutUnsavedEdits, AFailedSaveKeepsThePage) {
  TfrmWorkoutTree& tree = *fPage->Tree();
  tree.FocusIndex(tree.Model().index(1, 0, tree.Model().index(1, 0)));
  Pump();
  auto* editor = qobject_cast<TfrmWorkoutInterval*>(tree.Editor());
  ASSERT_NE(editor, nullptr);
  editor->edMin->setText(QStringLiteral("abc"));  // the edit not left
  fAnswer = TqtnUnsavedChoice::Save;
  EXPECT_FALSE(Go(TWay::CloseWindow));
  ASSERT_EQ(fAsked.size(), 1u);
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_TRUE(fSink->fMessages[0].fText.starts_with("The workouts were not saved")) << fSink->fMessages[0].fText;
  EXPECT_EQ(yrn::yrnReadWholeFile(fHost.WorkoutsFile()), ExampleFile());
  EXPECT_EQ(fWindow->ChildPage(), fPage);
  EXPECT_EQ(tree.Editor(), editor);
}

}  // namespace
}  // namespace qtn

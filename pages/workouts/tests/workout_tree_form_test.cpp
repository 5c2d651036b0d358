/*
 * Tests the workout tree form over a library file in a fresh temporary folder. Each test writes
 * bytes built with TFileBuilder, makes the form, then drives it through focus changes, toolbar
 * buttons, key clicks and synthetic focus-out events. It checks the tree, the open editor, the
 * page workout fPage, the change counter and the bytes on disk. Pump follows actions whose effects
 * arrive through queued events, such as an editor opening after a focus change or a released one
 * being deleted. Message boxes go to a recording sink, so failures and damage reports are counted
 * rather than shown.
 */
#include "pages/workouts/workout_tree_form.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app/framework/testing/recording_message_sink.h"
#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_form_style.h"
#include "pages/workouts/workout_group_form.h"
#include "pages/workouts/workout_interval_form.h"
#include "pages/workouts/workout_name_form.h"
#include "support/io/safe_file.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder and file path from SetUp; the form itself is only built by Make,
// so a test can first choose what the file holds.
class WorkoutTreeForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so after the call the array holds the created folder's
    // name; a failed ASSERT here ends the test before any path is used.
    char pattern[] = "/tmp/zelvo-workout-tree-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
    fFile = fDir / "workouts.vst";
  }
  void TearDown() override {
    // The form goes first, then Pump, so whatever it released through deferred deletion is deleted
    // inside this test and not while the next one runs; only then is the folder removed.
    fForm.reset();
    Pump();
    fs::remove_all(fDir);
  }

  // Makes the form over aFile's bytes (no file when null), shown and active.
  TfrmWorkoutTree& Make(const TBytes* aFile = nullptr) {
    // Writing before constructing matters: the form reads the file in its constructor. With no
    // file, the tree starts with FREE_RIDE alone, which is why two new workouts give a count of 3
    // in the first test.
    if (aFile != nullptr) yrn::yrnSafeReplaceFile(fFile, *aFile);
    // The callback only counts notifications; tests compare fChanges before and after an action
    // and never its absolute value.
    fForm = std::make_unique<TfrmWorkoutTree>(fFile, &fPage, [this] { ++fChanges; });
    // In Fatal mode any inconsistency the model shows during the tests' inserts and deletes aborts
    // at once.
    fTester = std::make_unique<QAbstractItemModelTester>(&fForm->Model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    fForm->show();
    // The window must be active for the focus-dependent checks, such as Tab handling in the
    // editors and the focusWidget comparison.
    QApplication::setActiveWindow(fForm.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(fForm.get()));
    Pump();
    return *fForm;
  }

  // Serves the queued requests and deletes what was released.
  static void Pump() {
    // Several rounds, because handling one event can post further ones, and deferred deletes are
    // only run when sent explicitly like this.
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Walks a row path from the top. For example, {1, 0, 1} is workout 1, its child 0, then that
  // child's child 1; an empty path leaves the invalid root index.
  QModelIndex Index(std::initializer_list<int> aPath) const {
    QModelIndex index;
    for (int row : aPath) index = fForm->Model().index(row, 0, index);
    return index;
  }
  TqtnWorkoutTreeItem* Item(std::initializer_list<int> aPath) const { return fForm->Model().Item(Index(aPath)); }

  // Focuses a node and lets its editor open.
  void Focus(std::initializer_list<int> aPath) {
    fForm->FocusIndex(Index(aPath));
    Pump();
  }
  TfrmWorkoutInterval* IntervalEditor() const { return qobject_cast<TfrmWorkoutInterval*>(fForm->Editor()); }
  TfrmWorkoutGroup* GroupEditor() const { return qobject_cast<TfrmWorkoutGroup*>(fForm->Editor()); }

  // Sends the focus-out synchronously instead of moving focus, so the editor takes the field's
  // text before the call returns and results can be checked without Pump.
  static void Leave(QLineEdit* aEdit) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(aEdit, &out);
  }

  // The buttons' enabled states in toolbar order (+Workout, +Interval,
  // <|>Interval, +Group, <|>Group).
  std::vector<bool> Buttons() const {
    return {fForm->spbNewWorkout->isEnabled(), fForm->spbNewInterval->isEnabled(),
            fForm->spbInsInterval->isEnabled(), fForm->spbNewGroup->isEnabled(), fForm->spbInsGroup->isEnabled()};
  }

  fs::path fDir;
  fs::path fFile;
  // Receives the flattened focused workout; tests read its item count, total minutes and targets.
  TqtnWorkoutFlat fPage;
  int fChanges = 0;
  // Boxes are recorded, never shown (a modal box would block the test).
  std::shared_ptr<test::TqtnRecordingMessageSink> fMessages = std::make_shared<test::TqtnRecordingMessageSink>();
  // Declared after fMessages so the sink it installs is already built; it stays installed for the
  // fixture's whole life.
  TqtnScopedMessageSink fSink{fMessages};
  std::unique_ptr<TfrmWorkoutTree> fForm;
  std::unique_ptr<QAbstractItemModelTester> fTester;
};

// First in this program: the counter of new names starts at 0 in each run.
TEST_F(WorkoutTreeForm, NewWorkoutsAreUntitled0ThenUntitled1) {
  TfrmWorkoutTree& form = Make();
  QTest::mouseClick(form.spbNewWorkout, Qt::LeftButton);
  Pump();
  QTest::mouseClick(form.spbNewWorkout, Qt::LeftButton);
  Pump();
  // Row 0 is FREE_RIDE, so the two new workouts are rows 1 and 2, and the newer one takes the
  // focus.
  ASSERT_EQ(form.Tree().WorkoutCount(), 3);
  EXPECT_EQ(form.Tree().Workout(1)->Data.Name, u"Untitled_0");
  EXPECT_EQ(form.Tree().Workout(2)->Data.Name, u"Untitled_1");
  EXPECT_EQ(form.FocusedItem(), form.Tree().Workout(2));
  ASSERT_NE(qobject_cast<TfrmWorkoutName*>(form.Editor()), nullptr);
  EXPECT_EQ(qobject_cast<TfrmWorkoutName*>(form.Editor())->edWorkoutName->text(), QStringLiteral("Untitled_1"));
}

// ExampleFile holds only workout "A"; FREE_RIDE comes from the form, not the file.
TEST_F(WorkoutTreeForm, FreeRideIsFirstNotEditableAndSurvivesSaveAndRevert) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  EXPECT_TRUE(fMessages->fMessages.empty());
  // FREE_RIDE, its group and its interval: focusing each opens no editor.
  for (auto path : {std::initializer_list<int>{0}, {0, 0}, {0, 0, 0}}) {
    Focus(path);
    EXPECT_EQ(form.Editor(), nullptr);
    EXPECT_FALSE(form.CanEdit(Item(path)));
  }
  EXPECT_TRUE(form.CanEdit(Item({1})));
  // Path {1, 0, 1} is the second interval inside A's group.
  EXPECT_TRUE(form.CanEdit(Item({1, 0, 1})));
  // FREE_RIDE cannot be deleted, even when asked.
  form.DeleteNode(Index({0}));
  EXPECT_EQ(form.Tree().WorkoutCount(), 2);

  QTest::mouseClick(form.spbSave, Qt::LeftButton);
  Pump();
  // The saved bytes equal ExampleFile exactly, so FREE_RIDE is not written and the file's workout
  // count stays 1.
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), ExampleFile());
  // Cancel reads the file again; FREE_RIDE is rebuilt with its fixed content: one group of 3
  // repeats of a 60-minute interval at 50 -> 50.
  QTest::mouseClick(form.spbCancel, Qt::LeftButton);
  Pump();
  ASSERT_EQ(form.Tree().WorkoutCount(), 2);
  const TqtnWorkoutTreeItem& freeRide = *form.Tree().Workout(0);
  EXPECT_EQ(freeRide.Data, TqtnWorkoutNode::Workout(u"FREE_RIDE"));
  ASSERT_EQ(freeRide.ChildCount(), 1);
  EXPECT_EQ(freeRide.Child(0)->Data, TqtnWorkoutNode::Group(3));
  ASSERT_EQ(freeRide.Child(0)->ChildCount(), 1);
  EXPECT_EQ(freeRide.Child(0)->Child(0)->Data, TqtnWorkoutNode::Interval(60, 0, 50, 50));
  EXPECT_TRUE(fMessages->fMessages.empty());
}

TEST_F(WorkoutTreeForm, RowsArePicturesOfTheirEditorsWithoutXOnFreeRide) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  form.View()->expandAll();
  Pump();
  // One grab of the viewport; every row is then checked on this image at its own rectangle.
  const QImage image = form.View()->viewport()->grab().toImage();
  struct TRow {
    std::initializer_list<int> Path;
    QColor Colour;
    QPoint XCentre;  // where "X" sits in the template
    bool HasX;
  } rows[] = {
      {{0}, qtnWorkoutNavy, {336, 14}, false},        {{0, 0}, qtnWorkoutMaroon, {153, 14}, false},
      {{0, 0, 0}, qtnWorkoutPurple, {304, 11}, false}, {{1}, qtnWorkoutNavy, {336, 14}, true},
      {{1, 0}, qtnWorkoutMaroon, {153, 14}, true},     {{1, 0, 0}, qtnWorkoutPurple, {304, 11}, true},
      {{1, 1}, qtnWorkoutPurple, {304, 11}, true},
  };
  for (const TRow& row : rows) {
    const QRect rect = form.View()->visualRect(Index(row.Path));
    ASSERT_TRUE(rect.isValid());
    // Each row's picture is drawn 2 pixels in from its row rectangle.
    const QPoint origin = rect.topLeft() + QPoint(2, 2);
    SCOPED_TRACE(QString::number(rect.y()).toStdString());
    // A bare corner of the template carries its colour.
    EXPECT_EQ(image.pixelColor(origin + QPoint(1, 1)), row.Colour);
    // An "X" counts as drawn when either its centre or the point 7 pixels up and to the left
    // differs from the template's colour.
    const bool xDrawn = image.pixelColor(origin + row.XCentre) != row.Colour ||
                        image.pixelColor(origin + row.XCentre + QPoint(-7, -7)) != row.Colour;
    EXPECT_EQ(xDrawn, row.HasX);
  }
  // The profile of a workout: blue steps over the navy box.
  const QPoint profile = form.View()->visualRect(Index({1})).topLeft() + QPoint(2, 2 + 67 - 2);
  EXPECT_EQ(image.pixelColor(profile + QPoint(3, 0)), qtnWorkoutBlue);
  // Each row is its template's height + 4.
  EXPECT_EQ(form.View()->visualRect(Index({1})).height(), TfrmWorkoutName::cHeight + 4);
  EXPECT_EQ(form.View()->visualRect(Index({1, 0})).height(), TfrmWorkoutGroup::cHeight + 4);
  EXPECT_EQ(form.View()->visualRect(Index({1, 1})).height(), TfrmWorkoutInterval::cHeight + 4);
}

TEST_F(WorkoutTreeForm, ButtonsFollowTheFocusedLevel) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  // A reload focuses FREE_RIDE (the page's workout is the focused one's),
  // under which nothing may be added: it is never saved.
  Focus({1, 0});
  // Reloading drops the focus on {1, 0} and falls back to FREE_RIDE.
  form.LoadWorkouts();
  EXPECT_EQ(form.FocusedItem(), form.Tree().Workout(0));
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false, false}));
  // 180 minutes = 3 repeats x 60 minutes, FREE_RIDE's single interval.
  EXPECT_DOUBLE_EQ(fPage.TotalMinutes, 180);
  // Both calls are refused under FREE_RIDE, so its child count stays 1.
  form.NewInterval();
  form.NewGroup();
  EXPECT_EQ(form.Tree().Workout(0)->ChildCount(), 1);
  Focus({0, 0, 0});
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, false, false, false, false}));
  Focus({1});
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, true, true}));
  Focus({1, 0});
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, true, true}));
  Focus({1, 1});
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, true, true}));
  Focus({1, 0, 0});
  // At level 2, inside a group, the group buttons turn off; the interval buttons stay on.
  EXPECT_EQ(Buttons(), (std::vector<bool>{true, true, true, false, false}));
  EXPECT_TRUE(form.spbSave->isEnabled());
  EXPECT_TRUE(form.spbCancel->isEnabled());
  // Focusing a workout collapses the tree.
  Focus({1});
  EXPECT_FALSE(form.View()->isExpanded(Index({1})));
}

// Checks where new nodes land for each focused level, and which node the focus takes afterwards.
TEST_F(WorkoutTreeForm, AddingAndInsertingByLevel) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  TqtnWorkoutTreeItem* workout = form.Tree().Workout(1);
  TqtnWorkoutTreeItem* group = workout->Child(0);
  // "+Interval" with the group focused appends to the group.
  Focus({1, 0});
  form.NewInterval();
  Pump();
  ASSERT_EQ(group->ChildCount(), 3);
  // A new interval defaults to 1 min 0 s at 50 -> 50.
  EXPECT_EQ(group->Child(2)->Data, TqtnWorkoutNode::Interval(1, 0, 50, 50));
  EXPECT_EQ(form.FocusedItem(), group->Child(2));
  EXPECT_TRUE(form.View()->isExpanded(Index({1, 0})));
  ASSERT_NE(IntervalEditor(), nullptr);
  EXPECT_EQ(IntervalEditor()->Node(), group->Child(2));
  // With an interval inside the group focused it goes right after it.
  Focus({1, 0, 0});
  form.NewInterval();
  Pump();
  ASSERT_EQ(group->ChildCount(), 4);
  // The new interval takes index 1 and the focus, pushing the former second interval to index 2.
  EXPECT_EQ(form.FocusedItem(), group->Child(1));
  EXPECT_EQ(group->Child(2)->Data, TqtnWorkoutNode::Interval(0, 45, 100, 100));
  // "<|>Interval" goes before the focused node.
  form.InsertInterval();
  Pump();
  EXPECT_EQ(form.FocusedItem(), group->Child(1));
  EXPECT_EQ(group->ChildCount(), 5);
  // Groups: at the workout as its last child, at level 1 after or before.
  Focus({1});
  form.NewGroup();
  Pump();
  ASSERT_EQ(workout->ChildCount(), 3);
  // A new group starts with a repeat of 1.
  EXPECT_EQ(workout->Child(2)->Data, TqtnWorkoutNode::Group(1));
  Focus({1, 1});
  form.InsertGroup();
  Pump();
  ASSERT_EQ(workout->ChildCount(), 4);
  // The group is inserted before the focused {1, 1}, which moves the 5-minute interval to index 2.
  EXPECT_EQ(workout->Child(1)->Data, TqtnWorkoutNode::Group(1));
  EXPECT_EQ(workout->Child(2)->Data, TqtnWorkoutNode::Interval(5, 0, 50, 50));
  // Level 2: no group.
  Focus({1, 0, 0});
  form.NewGroup();
  Pump();
  // A group cannot be added at level 2, so the workout still has 4 children.
  EXPECT_EQ(workout->ChildCount(), 4);
  // "+Interval" at the workout: its last child.
  Focus({1});
  form.NewInterval();
  Pump();
  ASSERT_EQ(workout->ChildCount(), 5);
  EXPECT_EQ(workout->Child(4)->Data.Kind, qtnWorkoutKindInterval);
}

TEST_F(WorkoutTreeForm, TabFromTheLastFieldOfAGroupsLastIntervalAppendsOne) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  TqtnWorkoutTreeItem* group = form.Tree().Workout(1)->Child(0);
  Focus({1, 0, 1});
  ASSERT_NE(IntervalEditor(), nullptr);
  IntervalEditor()->edSec->setFocus();
  // Tab from the seconds field of the group's last interval appends a default interval and puts
  // the focus in the new editor's start field.
  QTest::keyClick(IntervalEditor()->edSec, Qt::Key_Tab);
  Pump();
  ASSERT_EQ(group->ChildCount(), 3);
  EXPECT_EQ(group->Child(2)->Data, TqtnWorkoutNode::Interval(1, 0, 50, 50));
  EXPECT_EQ(form.FocusedItem(), group->Child(2));
  ASSERT_NE(IntervalEditor(), nullptr);
  EXPECT_EQ(IntervalEditor()->Node(), group->Child(2));
  EXPECT_EQ(QApplication::focusWidget(), IntervalEditor()->edFrom);
  // Tab in the seconds of an interval followed by another moves to it.
  Focus({1, 0, 0});
  // Interval 0 has a next sibling, so Tab only moves there and the count stays 3.
  QTest::keyClick(IntervalEditor()->edSec, Qt::Key_Tab);
  Pump();
  EXPECT_EQ(form.FocusedItem(), group->Child(1));
  EXPECT_EQ(group->ChildCount(), 3);
  // Shift+Tab in the start goes to the previous node.
  QTest::keyClick(IntervalEditor()->edFrom, Qt::Key_Backtab, Qt::ShiftModifier);
  Pump();
  EXPECT_EQ(form.FocusedItem(), group->Child(0));
  // Ctrl+Tab in the seconds adds an interval at the end of the group.
  QTest::keyClick(IntervalEditor()->edSec, Qt::Key_Tab, Qt::ControlModifier);
  Pump();
  ASSERT_EQ(group->ChildCount(), 4);
  EXPECT_EQ(form.FocusedItem(), group->Child(3));
  // With Alt the keys are left alone.
  const int changes = fChanges;
  QTest::keyClick(IntervalEditor()->edSec, Qt::Key_Tab, Qt::AltModifier);
  Pump();
  EXPECT_EQ(group->ChildCount(), 4);
  EXPECT_EQ(fChanges, changes);
}

// Interval {1, 1} starts as 5 min 0 s. A zero duration left from the minutes field becomes 0:10,
// and left from the seconds field becomes 1:00.
TEST_F(WorkoutTreeForm, ZeroMinutesAndSecondsBecome10SecondsOr1Minute) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  Focus({1, 1});
  TfrmWorkoutInterval* editor = IntervalEditor();
  ASSERT_NE(editor, nullptr);
  editor->edMin->setText(QStringLiteral("0"));
  editor->edSec->setText(QStringLiteral("0"));
  Leave(editor->edMin);
  EXPECT_EQ(editor->edMin->text(), QStringLiteral("0"));
  EXPECT_EQ(editor->edSec->text(), QStringLiteral("10"));
  EXPECT_EQ(form.Tree().Workout(1)->Child(1)->Data, TqtnWorkoutNode::Interval(0, 10, 50, 50));
  editor->edMin->setText(QStringLiteral("0"));
  editor->edSec->setText(QStringLiteral("0"));
  Leave(editor->edSec);
  EXPECT_EQ(editor->edMin->text(), QStringLiteral("1"));
  EXPECT_EQ(editor->edSec->text(), QStringLiteral("0"));
  EXPECT_EQ(form.Tree().Workout(1)->Child(1)->Data, TqtnWorkoutNode::Interval(1, 0, 50, 50));
}

// Interval {1, 1} starts at 5:00, 50 -> 50. Starts and ends are clamped to 25..1000, spaces are
// trimmed, and non-numbers come back as 50 here. Non-number minutes give 1, and minutes and
// seconds are clamped to 0..60.
TEST_F(WorkoutTreeForm, ValueEntryTable) {
  const TBytes file = ExampleFile();
  Make(&file);
  Focus({1, 1});
  TfrmWorkoutInterval* editor = IntervalEditor();
  ASSERT_NE(editor, nullptr);
  struct TCase {
    QLineEdit* Edit;
    const char* Text;
    const char* Shown;
  } cases[] = {
      {editor->edFrom, "abc", "50"},  {editor->edFrom, "", "50"},      {editor->edFrom, "24", "25"},
      {editor->edFrom, "25", "25"},   {editor->edFrom, "1000", "1000"}, {editor->edFrom, "1001", "1000"},
      {editor->edFrom, "333", "333"}, {editor->edTo, "x1", "50"},       {editor->edTo, "-4", "25"},
      {editor->edTo, "99999", "1000"}, {editor->edTo, " 120 ", "120"},  {editor->edMin, "abc", "1"},
      {editor->edMin, "-1", "0"},     {editor->edMin, "61", "60"},      {editor->edMin, "60", "60"},
      {editor->edSec, "zz", "0"},     {editor->edSec, "-3", "0"},       {editor->edSec, "75", "60"},
      {editor->edSec, "59", "59"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Edit->objectName().toStdString() + " '" + c.Text + "'");
    c.Edit->setText(QString::fromLatin1(c.Text));
    Leave(c.Edit);
    EXPECT_EQ(c.Edit->text(), QString::fromLatin1(c.Shown));
  }
  Pump();
  // The node keeps each field's last accepted value: minutes 60, seconds 59, start 333, end 120.
  EXPECT_EQ(fForm->Tree().Workout(1)->Child(1)->Data, TqtnWorkoutNode::Interval(60, 59, 333, 120));
}

TEST_F(WorkoutTreeForm, CopyButtonAndThePageWorkoutFollowEveryEntryAndFocusChange) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  int changes = fChanges;
  Focus({1, 1});
  EXPECT_GT(fChanges, changes);
  // Count 5 = 2 repeats x 2 intervals + the last interval; 9.5 minutes = 2 x (1.5 + 0.75) + 5.
  EXPECT_EQ(fPage.Count(), 5);
  EXPECT_DOUBLE_EQ(fPage.TotalMinutes, 9.5);
  TfrmWorkoutInterval* editor = IntervalEditor();
  ASSERT_NE(editor, nullptr);
  changes = fChanges;
  editor->edFrom->setText(QStringLiteral("200"));
  Leave(editor->edFrom);
  Pump();
  EXPECT_GT(fChanges, changes);
  // Page item 4 is the final 5-minute interval, the one being edited; its end is still 50.
  EXPECT_FLOAT_EQ(fPage.GetItem(4).Start, 200);
  EXPECT_FLOAT_EQ(fPage.GetItem(4).End, 50);
  EXPECT_FLOAT_EQ(fPage.MaxTarget, 200);
  changes = fChanges;
  // The copy button moves the start into the end, both in the edit and in the page workout.
  QTest::mouseClick(editor->btnCopyStart, Qt::LeftButton);
  Pump();
  EXPECT_EQ(editor->edTo->text(), QStringLiteral("200"));
  EXPECT_FLOAT_EQ(fPage.GetItem(4).End, 200);
  EXPECT_GT(fChanges, changes);
  // The FREE_RIDE workout when it is focused.
  changes = fChanges;
  Focus({0});
  EXPECT_GT(fChanges, changes);
  EXPECT_DOUBLE_EQ(fPage.TotalMinutes, 180);
  // A group's repeat change.
  Focus({1, 0});
  ASSERT_NE(GroupEditor(), nullptr);
  changes = fChanges;
  // Combo index 2 means a repeat of 3, so the page grows to 3 x 2 + 1 = 7 items.
  GroupEditor()->cbRepeatGroup->setCurrentIndex(2);
  Pump();
  EXPECT_GT(fChanges, changes);
  EXPECT_EQ(form.Tree().Workout(1)->Child(0)->Data.RepeatCount(), 3);
  EXPECT_EQ(fPage.Count(), 7);
}

TEST_F(WorkoutTreeForm, AGroupRepeatOutsideTheListIsKeptUntilTheRiderPicksOne) {
  const TBytes file = TFileBuilder().I32(1).Workout(u"R").I32(1).Group(25).I32(1).Interval(1, 0, 50, 50).Bytes;
  TfrmWorkoutTree& form = Make(&file);
  Focus({1, 0});
  ASSERT_NE(GroupEditor(), nullptr);
  // A repeat of 25 matches no entry in the list, so the combo shows no selection.
  EXPECT_EQ(GroupEditor()->cbRepeatGroup->currentIndex(), -1);
  Focus({1});
  // Closing the editor with nothing picked keeps 25, and saving writes the same bytes back.
  EXPECT_EQ(form.Tree().Workout(1)->Child(0)->Data.RepeatCount(), 25);
  ASSERT_TRUE(form.SaveWorkouts());
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), file);
  Focus({1, 0});
  // Index 19 picks a repeat of 20, the same index + 1 mapping as index 2 -> 3.
  GroupEditor()->cbRepeatGroup->setCurrentIndex(19);
  Pump();
  EXPECT_EQ(form.Tree().Workout(1)->Child(0)->Data.RepeatCount(), 20);
}

TEST_F(WorkoutTreeForm, DeletingTheOnlyOtherWorkoutFocusesFreeRide) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  Focus({1});
  ASSERT_NE(form.Editor(), nullptr);
  // Deletes through the open editor's own button rather than DeleteNode.
  QTest::mouseClick(form.Editor()->DeleteButton(), Qt::LeftButton);
  Pump();
  EXPECT_EQ(form.Tree().WorkoutCount(), 1);
  EXPECT_EQ(form.FocusedItem(), form.Tree().Workout(0));
  EXPECT_EQ(form.Editor(), nullptr);
  EXPECT_TRUE(form.View()->selectionModel()->isSelected(Index({0})));
}

TEST_F(WorkoutTreeForm, DeletingChoosesNextThenPreviousSiblingThenThePreviousNode) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  TqtnWorkoutTreeItem* group = form.Tree().Workout(1)->Child(0);
  TqtnWorkoutTreeItem* second = group->Child(1);
  // The first interval goes, and the focus takes its next sibling, the former second interval.
  form.DeleteNode(Index({1, 0, 0}));
  Pump();
  EXPECT_EQ(form.FocusedItem(), second);  // the next sibling
  EXPECT_EQ(form.Editor(), nullptr);      // a deletion opens no editor
  // The last interval of the group goes; with no sibling left, the focus falls to the group, the
  // previous node.
  form.DeleteNode(Index({1, 0, 0}));
  Pump();
  EXPECT_EQ(form.FocusedItem(), group);  // no sibling left: the previous node
  // The next focus change opens editors again.
  Focus({1, 1});
  EXPECT_NE(IntervalEditor(), nullptr);
  // The trailing 5-minute interval goes; its previous sibling is the group.
  form.DeleteNode(Index({1, 1}));
  Pump();
  EXPECT_EQ(form.FocusedItem(), group);  // the previous sibling
}

TEST_F(WorkoutTreeForm, AnEditorThatCannotTakeItsValuesStaysOpen) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  Focus({1, 1});
  TfrmWorkoutInterval* editor = IntervalEditor();
  ASSERT_NE(editor, nullptr);
  // Unparsable minutes that are not yet committed: EndEdit fails, the editor stays, and the focus
  // change is refused.
  editor->edMin->setText(QStringLiteral("abc"));  // not left yet
  EXPECT_FALSE(form.EndEdit());
  EXPECT_EQ(form.Editor(), editor);
  form.FocusIndex(Index({1}));
  Pump();
  EXPECT_EQ(form.Editor(), editor);
  EXPECT_EQ(form.FocusedIndex(), Index({1, 1}));
  // A save is refused too, with one reported message and the file left as it was.
  EXPECT_FALSE(form.SaveWorkouts());
  EXPECT_EQ(fMessages->fMessages.size(), 1u);
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), ExampleFile());
  // Once the text is valid, EndEdit commits 7 minutes and closes the editor.
  editor->edMin->setText(QStringLiteral("7"));
  EXPECT_TRUE(form.EndEdit());
  EXPECT_EQ(form.Editor(), nullptr);
  EXPECT_EQ(form.Tree().Workout(1)->Child(1)->Data.Minutes(), 7);
}

TEST_F(WorkoutTreeForm, SaveCommitsTheOpenEditorAndAFailedSaveIsShown) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  Focus({1});
  auto* name = qobject_cast<TfrmWorkoutName*>(form.Editor());
  ASSERT_NE(name, nullptr);
  // Typed at the end of "A", giving "AB"; moving the focus to {1, 1} then commits it.
  QTest::keyClicks(name->edWorkoutName, QStringLiteral("B"));  // typed, the edit not left
  Focus({1, 1});
  // Set without leaving the field, so only the save's commit can carry 77 into the file.
  IntervalEditor()->edFrom->setText(QStringLiteral("77"));
  QTest::mouseClick(form.spbSave, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(fMessages->fMessages.empty());
  TqtnWorkoutTree saved;
  ASSERT_FALSE(saved.LoadWorkouts(fFile).Damaged);
  EXPECT_EQ(saved.Workout(1)->Data.Name, u"AB");
  EXPECT_EQ(saved.Workout(1)->Child(1)->Data, TqtnWorkoutNode::Interval(5, 0, 77, 50));
  EXPECT_NE(IntervalEditor(), nullptr);  // the focused node's editor is back

  const TBytes before = yrn::yrnReadWholeFile(fFile);
  // A read-only folder makes the write fail; a process running as root ignores that, so the folder
  // is renamed away instead.
  fs::permissions(fDir, fs::perms::owner_read | fs::perms::owner_exec);
  const bool readOnlyHolds = ::geteuid() != 0;
  if (!readOnlyHolds) {
    // Root writes anyway: a folder that is gone fails for everyone.
    fs::permissions(fDir, fs::perms::owner_all);
    fs::rename(fDir, fDir.string() + "-gone");
  }
  EXPECT_FALSE(form.SaveWorkouts());
  ASSERT_EQ(fMessages->fMessages.size(), 1u);
  EXPECT_EQ(fMessages->fMessages[0].fKind, test::TqtnRecordingMessageSink::TMessage::TKind::Error);
  EXPECT_TRUE(fMessages->fMessages[0].fText.starts_with("The workouts could not be saved"));
  if (!readOnlyHolds) fs::rename(fDir.string() + "-gone", fDir);
  fs::permissions(fDir, fs::perms::owner_all);
  // After the failed save the file keeps the bytes it had before.
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), before);
}

TEST_F(WorkoutTreeForm, ADamagedFileIsReportedNamingItsCopy) {
  TBytes file = ExampleFile();
  // ExampleFile is 91 bytes: a 4-byte count, the 7-byte workout, 4 + 9 for the group header and 21
  // per interval. Cut to 60, it ends 11 bytes into the second interval.
  file.resize(60);
  TfrmWorkoutTree& form = Make(&file);
  ASSERT_EQ(fMessages->fMessages.size(), 1u);
  // The report names the copy's path followed by a closing quote.
  EXPECT_NE(fMessages->fMessages[0].fText.find(fFile.string() + ".damaged\""), std::string::npos);
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile.string() + ".damaged"), file);
  ASSERT_EQ(form.Tree().WorkoutCount(), 2);
  EXPECT_EQ(form.Tree().Workout(1)->Child(0)->ChildCount(), 1);  // the intervals read whole
  // Revert reads the damaged file again: reported again, naming the copy
  // already kept (no second copy of the same bytes).
  QTest::mouseClick(form.spbCancel, Qt::LeftButton);
  Pump();
  ASSERT_EQ(fMessages->fMessages.size(), 2u);
  EXPECT_NE(fMessages->fMessages[1].fText.find(fFile.string() + ".damaged\""), std::string::npos);
  // The bytes equal the kept copy, so no numbered second copy is made.
  EXPECT_FALSE(fs::exists(fFile.string() + ".damaged.1"));
}

TEST_F(WorkoutTreeForm, AnEditedNameIsSavedWhenTheEditEnds) {
  // The name holds a lone UTF-16 surrogate; an editor closed without a change leaves it untouched.
  const TBytes file = TFileBuilder().I32(1).Workout(u"x\xD800y").I32(0).Bytes;
  TfrmWorkoutTree& form = Make(&file);
  Focus({1});
  Focus({0});  // the editor closes without a change: the odd name stays
  EXPECT_EQ(form.Tree().Workout(1)->Data.Name, u"x\xD800y");
  Focus({1});
  auto* name = qobject_cast<TfrmWorkoutName*>(form.Editor());
  ASSERT_NE(name, nullptr);
  name->edWorkoutName->selectAll();
  QTest::keyClicks(name->edWorkoutName, QStringLiteral("Hills"));
  Focus({0});
  EXPECT_EQ(form.Tree().Workout(1)->Data.Name, u"Hills");
}

}  // namespace
}  // namespace qtn

namespace qtn {
namespace {

// Paints a workout form's profile straight into an image, outside any tree form.
TEST(WorkoutProfile, NoTargetAboveZeroDrawsOnlyTheNavyBox) {
  TqtnWorkoutTree tree;
  TqtnWorkoutTreeItem* workout = tree.Root().AppendChild(TqtnWorkoutNode::Workout(u"Z"));
  // A 2-minute interval with start and end targets of 0.
  workout->AppendChild(TqtnWorkoutNode::Interval(2, 0, 0, 0));
  TfrmWorkoutName form;
  form.Attach(nullptr, workout);
  QImage image(100, 36, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The painter is scoped so painting ends before any pixel is read.
    QPainter painter(&image);
    form.PaintProfile(painter, image.rect());
  }
  // With no target above zero, every pixel of the 100 x 36 image is the navy box.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixelColor(x, y), qtnWorkoutNavy) << x << "," << y;
  // With a target the steps are drawn in blue from the bottom up.
  workout->Child(0)->Data = TqtnWorkoutNode::Interval(2, 0, 50, 100);
  {
    QPainter painter(&image);
    form.PaintProfile(painter, image.rect());
  }
  // From 50 to 100 the step rises from half height at the left edge to full height at the right.
  EXPECT_EQ(image.pixelColor(2, 35), qtnWorkoutBlue);
  EXPECT_EQ(image.pixelColor(2, 2), qtnWorkoutNavy);    // half height at the start
  EXPECT_EQ(image.pixelColor(98, 2), qtnWorkoutBlue);   // full height at the end
}

}  // namespace
}  // namespace qtn

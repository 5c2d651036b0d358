// The workout tree on a real X display: a screenshot of the window with one
// workout expanded, checked at the rows' places and saved beside the test
// (workout_tree_window.png).
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/framework/testing/recording_message_sink.h"
#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_form_style.h"
#include "pages/workouts/workout_group_form.h"
#include "pages/workouts/workout_interval_form.h"
#include "pages/workouts/workout_name_form.h"
#include "pages/workouts/workout_tree_form.h"
#include "support/io/safe_file.h"
#include "render/testing/screenshot.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

TEST(WorkoutTreeWindow, ScreenshotShowsTheRowsInTheirTemplatesColours) {
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0')
    GTEST_SKIP() << "no X display: DISPLAY is not set (.ci/run starts Xvfb for window tests)";
  char pattern[] = "/tmp/zelvo-workout-window-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  yrn::yrnSafeReplaceFile(dir / "workouts.vst", ExampleFile());
  TqtnWorkoutFlat page;
  auto messages = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink sink(messages);
  {
    TfrmWorkoutTree form(dir / "workouts.vst", &page, {});
    form.move(40, 40);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTreeView* view = form.View();
    const QModelIndex freeRide = form.Model().index(0, 0);
    const QModelIndex workout = form.Model().index(1, 0);
    const QModelIndex group = form.Model().index(0, 0, workout);
    view->expand(workout);
    view->expand(group);
    view->clearSelection();
    QTest::qWait(50);
    QCoreApplication::processEvents();

    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    qtnKeepScreenshot(shot, "workout_tree_window.png");
    const QPoint viewOrigin = view->viewport()->mapTo(&form, QPoint(0, 0));
    auto colourAt = [&](const QModelIndex& aIndex, QPoint aInTemplate) {
      const QRect rect = view->visualRect(aIndex);
      return shot.pixelColor(viewOrigin + rect.topLeft() + QPoint(2, 2) + aInTemplate);
    };
    struct TRow {
      QModelIndex Index;
      QColor Colour;
      QPoint X;  // the centre of "X" in the template
      bool HasX;
    } rows[] = {
        {freeRide, qtnWorkoutNavy, {336, 14}, false},
        {workout, qtnWorkoutNavy, {336, 14}, true},
        {group, qtnWorkoutMaroon, {153, 14}, true},
        {form.Model().index(0, 0, group), qtnWorkoutPurple, {304, 11}, true},
        {form.Model().index(1, 0, group), qtnWorkoutPurple, {304, 11}, true},
        {form.Model().index(1, 0, workout), qtnWorkoutPurple, {304, 11}, true},
    };
    int lastTop = -1;
    for (const TRow& row : rows) {
      const QRect rect = view->visualRect(row.Index);
      SCOPED_TRACE("row at " + std::to_string(rect.y()));
      EXPECT_GT(rect.y(), lastTop);  // in tree order, top to bottom
      lastTop = rect.y();
      EXPECT_EQ(colourAt(row.Index, {1, 1}), row.Colour);
      const bool xDrawn = colourAt(row.Index, row.X) != row.Colour || colourAt(row.Index, row.X - QPoint(7, 7)) != row.Colour;
      EXPECT_EQ(xDrawn, row.HasX);
    }
    // The workout's blue profile in its navy box, on both workout rows.
    EXPECT_EQ(colourAt(workout, {3, TfrmWorkoutName::cHeight - 2}), qtnWorkoutBlue);
    EXPECT_EQ(colourAt(freeRide, {3, TfrmWorkoutName::cHeight - 2}), qtnWorkoutBlue);
    EXPECT_EQ(colourAt(workout, {3, TfrmWorkoutName::cHeight - TfrmWorkoutName::cProfileHeight + 1}), qtnWorkoutNavy);
    // FREE_RIDE's group and interval, expanded in a second picture.
    view->collapseAll();
    view->expand(freeRide);
    view->expand(form.Model().index(0, 0, freeRide));
    QTest::qWait(50);
    QCoreApplication::processEvents();
    const QImage second = form.screen()->grabWindow(form.winId()).toImage();
    qtnKeepScreenshot(second, "workout_tree_window_free_ride.png");
    const QModelIndex frGroup = form.Model().index(0, 0, freeRide);
    const QModelIndex frInterval = form.Model().index(0, 0, frGroup);
    for (auto [index, colour, x] : {std::tuple{frGroup, qtnWorkoutMaroon, QPoint(153, 14)},
                                    std::tuple{frInterval, qtnWorkoutPurple, QPoint(304, 11)}}) {
      const QPoint at = viewOrigin + view->visualRect(index).topLeft() + QPoint(2, 2);
      EXPECT_EQ(second.pixelColor(at + QPoint(1, 1)), colour);
      EXPECT_EQ(second.pixelColor(at + x), colour);
      EXPECT_EQ(second.pixelColor(at + x - QPoint(7, 7)), colour);
    }
  }
  EXPECT_TRUE(messages->fMessages.empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qtn

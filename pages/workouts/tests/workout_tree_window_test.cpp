// The workout tree on a real X display: a screenshot of the window with one
// workout expanded, checked at the rows' places and saved beside the test
// (workout_tree_window.png).
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/framework/testing/plain_text_check.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_form_style.h"
#include "pages/workouts/workout_group_form.h"
#include "pages/workouts/workout_interval_form.h"
#include "pages/workouts/workout_name_form.h"
#include "pages/workouts/workout_tree_form.h"
#include "pages/workouts/workout_unsaved_question.h"
#include "support/io/safe_file.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

TEST(WorkoutTreeWindow, ScreenshotShowsTheRowsInTheirTemplatesColours) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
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

// The tree as the workout page holds it: not at the top-left of its window
// (the main window's menu bar above it, a margin to its left).
class WorkoutTreeInAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
    char pattern[] = "/tmp/zelvo-workout-rows-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  void TearDown() override {
    fForm = nullptr;
    fHost.reset();
    std::error_code error;
    fs::remove_all(fDir, error);
  }

  TfrmWorkoutTree& Make(const TBytes* aFile) {
    if (aFile != nullptr) yrn::yrnSafeReplaceFile(fDir / "workouts.vst", *aFile);
    fHost = std::make_unique<QWidget>();
    fHost->setObjectName("host");
    fHost->resize(TfrmWorkoutTree::cWidth + 40, TfrmWorkoutTree::cHeight + 80);
    fForm = new TfrmWorkoutTree(fDir / "workouts.vst", &fPage, {}, fHost.get());
    fForm->move(12, 41);
    fHost->move(40, 40);
    fHost->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(fHost.get()));
    Pump();
    return *fForm;
  }

  static void Pump() {
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QTest::qWait(50);
  }

  QModelIndex Index(std::initializer_list<int> aPath) const {
    QModelIndex index;
    for (int row : aPath) index = fForm->Model().index(row, 0, index);
    return index;
  }

  // The window as the X server shows it, in device pixels.
  QImage Shot(const char* aName) {
    Pump();
    QImage shot = fHost->screen()->grabWindow(fHost->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    qtnKeepScreenshot(shot, aName);
    return shot;
  }

  // Where a row's picture (or its open editor) stands: its row's rectangle
  // less 2 pixels on each side, in the window's device pixels.
  QRect PictureRect(const QModelIndex& aIndex) const {
    const QRect row = fForm->View()->visualRect(aIndex);
    const QSize size = fForm->TemplateFor(fForm->Model().Item(aIndex)->Data.Kind)->size();
    const QPoint at = fForm->View()->viewport()->mapTo(fHost.get(), row.topLeft() + QPoint(2, 2));
    return QRect(at * fRatio, size * fRatio);
  }

  // The picture a row should show: its template bound to its node.
  QImage Expected(const QModelIndex& aIndex) const {
    TqtnWorkoutTreeItem* item = fForm->Model().Item(aIndex);
    TqtnWorkoutTreeNodeForm* form = fForm->TemplateFor(item->Data.Kind);
    form->Attach(fForm, item);
    form->LoadNode(fForm->CanEdit(item));
    QImage image(form->size() * fRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(fRatio);
    image.fill(Qt::transparent);
    form->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    form->Attach(nullptr, nullptr);
    return image.convertToFormat(QImage::Format_RGB32);
  }

  // The share of pixels of aRect in aShot that differ from aExpected.
  static double Differs(const QImage& aShot, const QRect& aRect, const QImage& aExpected) {
    int differ = 0;
    for (int y = 0; y < aRect.height(); ++y)
      for (int x = 0; x < aRect.width(); ++x)
        if (aShot.pixel(aRect.x() + x, aRect.y() + y) != aExpected.pixel(x, y)) ++differ;
    return double(differ) / (aRect.width() * aRect.height());
  }

  // Every visible row shows its own picture inside its own rectangle (the
  // row's 2-pixel margin keeps the row's own colour), except the row of the
  // open editor, which shows the editor there instead.
  void CheckRows(const QImage& aShot) {
    QTreeView* view = fForm->View();
    for (QModelIndex index = view->indexAt(QPoint(4, 4)); index.isValid(); index = view->indexBelow(index)) {
      const QRect row = view->visualRect(index);
      if (row.bottom() >= view->viewport()->height()) break;
      const QRect picture = PictureRect(index);
      SCOPED_TRACE("row of " + QString::fromStdU16String(fForm->Model().Item(index)->Data.Name).toStdString() +
                   " at " + std::to_string(row.y()));
      if (QModelIndex(fForm->EditedIndex()) == index && fForm->Editor() != nullptr) {
        const QRect editor(fForm->Editor()->mapTo(fHost.get(), QPoint(0, 0)) * fRatio, fForm->Editor()->size() * fRatio);
        EXPECT_EQ(editor, picture) << "the editor is not where its row's picture would be";
        const QImage shown = fForm->Editor()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_LT(Differs(aShot, picture, shown), 0.05) << "the editor is not what the row shows";
        EXPECT_GT(Differs(aShot, picture, Expected(index)), 0.01) << "the row's picture shows beside its editor";
        continue;
      }
      EXPECT_LT(Differs(aShot, picture, Expected(index)), 0.01) << "the row does not show its own picture";
      // Above and below the picture: the row's own margin.
      const QColor margin = aShot.pixelColor(picture.left() + 5, picture.top() - 1);
      EXPECT_EQ(aShot.pixelColor(picture.left() + 5, picture.bottom() + 1), margin);
      const bool selected = view->selectionModel()->isSelected(index);
      EXPECT_EQ(margin, selected ? QColor(70, 90, 130) : qtnWorkoutTreeBackground);
    }
  }

  fs::path fDir;
  std::unique_ptr<QWidget> fHost;
  TfrmWorkoutTree* fForm = nullptr;
  TqtnWorkoutFlat fPage;
  qreal fRatio = 1;
  std::shared_ptr<test::TqtnRecordingMessageSink> fMessages = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSink{fMessages};
};

TEST_F(WorkoutTreeInAWindow, OnlyFreeRide) {
  TfrmWorkoutTree& form = Make(nullptr);
  fRatio = fHost->devicePixelRatioF();
  ASSERT_EQ(form.Tree().WorkoutCount(), 1);
  // FREE_RIDE is selected, and the page's workout is its.
  EXPECT_EQ(form.FocusedItem(), form.Tree().Workout(0));
  EXPECT_DOUBLE_EQ(fPage.TotalMinutes, 180);
  CheckRows(Shot("workout_tree_only_free_ride.png"));
}

TEST_F(WorkoutTreeInAWindow, AWorkoutWithIntervalsOneSelectedOneRenamed) {
  const TBytes file = ExampleFile();
  TfrmWorkoutTree& form = Make(&file);
  fRatio = fHost->devicePixelRatioF();
  QTreeView* view = form.View();
  view->expandAll();
  Pump();
  CheckRows(Shot("workout_tree_intervals.png"));

  // One interval selected: its editor stands in for its picture.
  form.FocusIndex(Index({1, 0, 1}));
  Pump();
  ASSERT_NE(form.Editor(), nullptr);
  CheckRows(Shot("workout_tree_selected.png"));

  // The workout renamed, the focus moved on: its picture has the new name
  // at once (before any save).
  form.FocusIndex(Index({1}));
  Pump();
  auto* name = qobject_cast<TfrmWorkoutName*>(form.Editor());
  ASSERT_NE(name, nullptr);
  name->edWorkoutName->selectAll();
  QTest::keyClicks(name->edWorkoutName, "Hill repeats");
  Pump();
  view->expandAll();
  form.FocusIndex(Index({1, 1}));
  Pump();
  EXPECT_EQ(form.Tree().Workout(1)->Data.Name, u"Hill repeats");
  const QImage renamed = Shot("workout_tree_renamed.png");
  CheckRows(renamed);
  // The name's row against a picture with the old name: not that one.
  form.Tree().Workout(1)->Data.Name = u"A";
  EXPECT_GT(Differs(renamed, PictureRect(Index({1})), Expected(Index({1}))), 0.001);
  form.Tree().Workout(1)->Data.Name = u"Hill repeats";
  EXPECT_TRUE(fMessages->fMessages.empty());
}


// The question on screen: leaving the page offers Save, Discard and Cancel
// (Escape is Cancel); closing the program offers Save and Discard only, and
// Escape does not close that box. Screenshots: workout_unsaved_leaving.png
// and workout_unsaved_closing.png.
TEST(WorkoutUnsavedQuestion, OffersWhatTheRiderMayAnswer) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  QWidget window;
  window.resize(800, 500);
  window.move(20, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct TCase {
    TqtnUnsavedOffer Offer;
    const char* Shot;
    QStringList Buttons;
    bool Escape;        // Escape is pressed first
    bool EscapeCloses;  // and closes the box
    const char* Click;  // the button then clicked (when the box is still open)
    TqtnUnsavedChoice Expected;
  };
  const TCase cases[] = {
      {TqtnUnsavedOffer::SaveDiscardCancel, "workout_unsaved_leaving.png", {"Save", "Discard", "Cancel"}, true,
       true, nullptr, TqtnUnsavedChoice::Cancel},
      {TqtnUnsavedOffer::SaveDiscardCancel, "workout_unsaved_leaving.png", {"Save", "Discard", "Cancel"}, false,
       false, "btnDiscard", TqtnUnsavedChoice::Discard},
      {TqtnUnsavedOffer::SaveDiscard, "workout_unsaved_closing.png", {"Save", "Discard"}, true, false,
       "btnSave", TqtnUnsavedChoice::Save},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shot);
    bool checked = false;
    // Runs inside the box's own loop.
    QTimer::singleShot(0, &window, [&] {
      QWidget* box = nullptr;
      for (int i = 0; i < 1000 && box == nullptr; ++i) {
        box = QApplication::activeModalWidget();
        if (box == nullptr) QTest::qWait(10);
      }
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
      QTest::qWait(50);
      QStringList buttons;
      for (QPushButton* button : box->findChildren<QPushButton*>()) buttons.append(button->text());
      EXPECT_EQ(QSet<QString>(buttons.begin(), buttons.end()), QSet<QString>(c.Buttons.begin(), c.Buttons.end()));
      const QString text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text() + " " +
                           box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->text();
      EXPECT_TRUE(text.contains(qtnUnsavedWorkoutsText));
      EXPECT_EQ(test::qtnMarkupShown(*box), std::vector<std::string>{});
      EXPECT_TRUE(text.contains(c.Offer == TqtnUnsavedOffer::SaveDiscard ? qtnUnsavedClosingText
                                                                          : qtnUnsavedLeavingText));
      qtnKeepScreenshot(box->screen()->grabWindow(box->winId()).toImage(), c.Shot);
      if (c.Escape) {
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::qWait(50);
        EXPECT_EQ(QApplication::activeModalWidget() != box, c.EscapeCloses);
      }
      if (c.Click != nullptr && QApplication::activeModalWidget() == box)
        box->findChild<QPushButton*>(QString::fromLatin1(c.Click))->click();
      checked = true;
    });
    EXPECT_EQ(qtnAskUnsavedWorkouts(&window, c.Offer), c.Expected);
    EXPECT_TRUE(checked);
  }
}

}  // namespace
}  // namespace qtn

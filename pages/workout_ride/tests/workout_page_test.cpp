// The workout page's form: the workout keys (only while riding, once per
// press, keypad or not), the labels and the close of a page whose export
// failed.
#include "pages/workout_ride/workout_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVariantList>

#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/workout_ride/testing/workout_test_host.h"
#include "pages/workout_ride/workout_display.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/session/trainer_events.h"

namespace qtn {
namespace {

using test::TqtnRecordingMessageSink;
using test::TqtnWorkoutTestHost;

class WorkoutPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rider's FTP is set on the host before the page is built, so every later watt figure in
    // this file comes from 215: half of it, rounded down to tens, is the 100 W that free ride
    // starts at.
    fHost.fUser.Ftp = 215;
    fPage = std::make_unique<TfrmWorkout>(fHost);
    fPage->InitPage(QVariantList{fHost.fSession});
  }
  // Returns true when the page handled the key. Only the digit keys reach PageKeyPress, because
  // Qt::Key_0 to Qt::Key_9 share their codes with the characters '0' to '9'. That lets QChar(aKey)
  // give the typed digit.
  bool KeyDown(int aKey, Qt::KeyboardModifiers aShift = Qt::NoModifier) {
    int key = aKey;
    // As the root routes a key event: the key-down hook first, the
    // character only when it was not handled.
    if (fPage->PageKeyDown(key, aShift)) return true;
    if (aKey >= Qt::Key_0 && aKey <= Qt::Key_9) return fPage->PageKeyPress(QChar(aKey));
    return false;
  }
  // Sends one trainer event for the fixture's own session, with the rider pedalling and trainer
  // kind 4. Every other state field keeps its default.
  void Event(double aRidingTime) {
    TqtnTrainerStateRec state;
    state.RidingTime = aRidingTime;
    state.Riding = 1;
    state.TrainerKind = 4;
    fPage->OnTrainer(TqtnEventTrainer(fHost.fSession, 0, 0, state, {}, 0, 0, 0));
  }

  TqtnWorkoutTestHost fHost;
  // fSink and fScopedSink are declared before fPage, so the page is destroyed first. Anything it
  // reports while being torn down still lands in the recording sink.
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
  std::unique_ptr<TfrmWorkout> fPage;
};

// The scale bar sits at 500 of 1000. The ride tests map a bar position to a scale of 0.002 per
// step, so 500 is scale 1 and shows as "100%".
TEST_F(WorkoutPageTest, FormAfterCreation) {
  EXPECT_EQ(fPage->spbRide->text(), "Ride");
  EXPECT_EQ(fPage->pnlScaleCap->text(), "Scale");
  EXPECT_EQ(fPage->pnlGradeControlCap->text(), "Grade");
  EXPECT_EQ(fPage->pnlGradeValue->text(), "0%");
  EXPECT_EQ(fPage->spbLinkToPower->text(), "Ergo mode");
  EXPECT_EQ(fPage->spbLinkToPower->toolTip(), "Maintain target power automatically");
  EXPECT_EQ(fPage->spbResetScale->toolTip(), "Click to reset scale");
  EXPECT_EQ(fPage->spbResetScale->text(), "100%");
  EXPECT_TRUE(fPage->spbLinkToPower->isChecked());
  EXPECT_FALSE(fPage->tbGrade->isEnabled());
  EXPECT_EQ(fPage->tbScaleWorkout->maximum(), 1000);
  EXPECT_EQ(fPage->tbScaleWorkout->value(), 500);
  EXPECT_TRUE(fPage->pnlTargetWatts->isHidden());
  EXPECT_EQ(fPage->pnlLeft->width(), 513);
}

// The same keys are tried twice: first before the ride starts, then after a one-minute workout at
// 50 % has run to its end. In neither state may a key be handled or change the fixed watts or the
// scale.
TEST_F(WorkoutPageTest, KeysDoNothingWhileIdleOrDone) {
  const int keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_1, Qt::Key_2,
                      Qt::Key_4,    Qt::Key_5,     Qt::Key_7,  Qt::Key_8};
  for (int key : keys) {
    EXPECT_FALSE(KeyDown(key)) << key;
    EXPECT_FALSE(KeyDown(key, Qt::KeypadModifier)) << key;
  }
  fPage->Ride().BaseWorkout().Clear();
  fPage->Ride().BaseWorkout().Add(2, 50, 50, 1);
  // SetScale follows the change to the base workout so that the ridden workout is rebuilt from the
  // one-minute step.
  fPage->Ride().SetScale(1);
  fPage->spbRide->click();
  Event(61);  // the end of the workout
  ASSERT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Done);
  EXPECT_EQ(fPage->spbRide->text(), "Done");
  for (int key : keys) EXPECT_FALSE(KeyDown(key)) << key;
  EXPECT_EQ(fPage->Ride().FixedWatts(), 0);
  EXPECT_FLOAT_EQ(fPage->Ride().Scale(), 1.0f);
}

// Starting the ride hides the left panel. Each key must then be handled and move the fixed watts
// exactly once: Left or 1 by −10, Right or 2 by +10, Ctrl+Left or 4 by −50, Ctrl+Right or 5 by
// +50. The digits behave the same with or without the keypad modifier.
TEST_F(WorkoutPageTest, KeysWhileRiding) {
  fPage->spbRide->click();
  ASSERT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Riding);
  EXPECT_TRUE(fPage->pnlLeft->isHidden());
  struct TCase {
    int Key;
    Qt::KeyboardModifiers Shift;
    std::int32_t Watts;  // from 200 W
  };
  const TCase cases[] = {
      {Qt::Key_Left, Qt::NoModifier, 190},       {Qt::Key_Left, Qt::ControlModifier, 150},
      {Qt::Key_Right, Qt::NoModifier, 210},      {Qt::Key_Right, Qt::ControlModifier, 250},
      {Qt::Key_1, Qt::NoModifier, 190},          {Qt::Key_1, Qt::KeypadModifier, 190},
      {Qt::Key_2, Qt::NoModifier, 210},          {Qt::Key_2, Qt::KeypadModifier, 210},
      {Qt::Key_4, Qt::NoModifier, 150},          {Qt::Key_4, Qt::KeypadModifier, 150},
      {Qt::Key_5, Qt::NoModifier, 250},          {Qt::Key_5, Qt::KeypadModifier, 250},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    // Resetting to 200 before each key means that a key acting twice would show up as 180, 220,
    // 100 or 300.
    fPage->Ride().SetFixedWatts(200);
    EXPECT_TRUE(KeyDown(c.Key, c.Shift));
    EXPECT_EQ(fPage->Ride().FixedWatts(), c.Watts);  // acted once
    EXPECT_FALSE(fPage->pnlTargetWatts->isHidden());
    EXPECT_EQ(fPage->pnlTargetWatts->text().toStdString(),
              "FREE RIDE MODE. TARGET WATTS: " + std::to_string(c.Watts));
  }
  // Scale keys leave free ride mode at scale 1, then step by 0.025.
  for (auto [key, shift, scale] : {std::tuple{Qt::Key_Up, Qt::NoModifier, 1.0f},
                                   std::tuple{Qt::Key_8, Qt::NoModifier, 1.025f},
                                   std::tuple{Qt::Key_8, Qt::KeypadModifier, 1.05f},
                                   std::tuple{Qt::Key_Down, Qt::NoModifier, 1.025f},
                                   std::tuple{Qt::Key_7, Qt::KeypadModifier, 1.0f},
                                   std::tuple{Qt::Key_7, Qt::NoModifier, 0.975f}}) {
    // The last watts case left free ride on at 250 W. So the first Up only returns to scale 1, and
    // each later Up or 8 adds 0.025 while each Down or 7 takes 0.025 away.
    SCOPED_TRACE(key);
    EXPECT_TRUE(KeyDown(key, shift));
    EXPECT_FLOAT_EQ(fPage->Ride().Scale(), scale);
  }
  EXPECT_TRUE(fPage->pnlTargetWatts->isHidden());
  // A scale of 0.975 is shown rounded as "98%". Its bar position of 0.975 / 0.002 = 487.5 is
  // rounded to 488.
  EXPECT_EQ(fPage->spbResetScale->text(), "98%");
  EXPECT_EQ(fPage->tbScaleWorkout->value(), 488);
  fPage->spbResetScale->click();
  EXPECT_FLOAT_EQ(fPage->Ride().Scale(), 1.0f);
  EXPECT_EQ(fPage->spbResetScale->text(), "100%");
}

// Turning ERG off enables the grade bar and lets its value become the ride's grade. Turning ERG
// back on disables the bar and sets both the bar and the grade to 0.
TEST_F(WorkoutPageTest, ErgToggleAndGradeBar) {
  fPage->spbLinkToPower->click();
  EXPECT_FALSE(fPage->Ride().ErgMode());
  EXPECT_TRUE(fPage->tbGrade->isEnabled());
  fPage->tbGrade->setValue(5);
  EXPECT_EQ(fPage->pnlGradeValue->text(), "5%");
  EXPECT_FLOAT_EQ(fPage->Ride().Grade(), 5.0f);
  fPage->spbLinkToPower->click();
  EXPECT_TRUE(fPage->Ride().ErgMode());
  EXPECT_FALSE(fPage->tbGrade->isEnabled());
  EXPECT_EQ(fPage->tbGrade->value(), 0);
  EXPECT_FLOAT_EQ(fPage->Ride().Grade(), 0.0f);
}

// Half-second events from 0 to 5 s leave points in the session's log. ClosePage must then write
// exactly one file without showing any message.
TEST_F(WorkoutPageTest, ClosingWhileRidingExports) {
  fPage->spbRide->click();
  for (double t = 0; t <= 5; t += 0.5) Event(t);
  ASSERT_GT(fHost.fSessions.GetRideLog(fHost.fSession).PointCount(), 0);
  TqtnCloseAction action = TqtnCloseAction::Free;
  fPage->ClosePage(nullptr, action);
  EXPECT_EQ(fHost.ExportedFiles().size(), 1u);
  EXPECT_TRUE(fSink->fMessages.empty());
}

// A riding time of 10000 s lies far past the end of the default workout. The ride stays Riding
// only because the event carries another session's index.
TEST_F(WorkoutPageTest, EventsOfAnotherSessionAreIgnored) {
  const std::int32_t other = fHost.fSessions.NewSession();
  fPage->spbRide->click();
  TqtnTrainerStateRec state;
  state.RidingTime = 10000;
  fPage->OnTrainer(TqtnEventTrainer(other, 0, 0, state, {}, 0, 0, 0));
  EXPECT_EQ(fPage->Ride().State(), TqtnWorkoutRideState::Riding);
}

}  // namespace
}  // namespace qtn

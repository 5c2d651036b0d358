// On a real X display (the Xvfb that .ci/run starts): the Dorv page in the
// offset calibration (step 3) with its value-box lamps, and the FE-C page
// at "SUCCESS", checked in screenshots taken from the X server and kept
// in the screenshot folder. Skips without a
// display.
#include <gtest/gtest.h>

#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <memory>

#include "devices/ant/ant_events.h"
#include "devices/dorv/dorv_safety_check.h"
#include "pages/calibration/dorv_page.h"
#include "pages/calibration/testing/calibration_test_host.h"
#include "pages/calibration/trsetup_fec.h"
#include "pages/calibration/value_box.h"
#include "support/events/event_server.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"

namespace qtn {
namespace {

// Dispatches only when a test calls Dispatch; EventPosted does nothing. The destructor destroys
// the server before its members go.
class TTestBus final : public yrn::TyrnEventServerMainThreadBase {
 public:
  ~TTestBus() override { Destroy(); }

 protected:
  void EventPosted(const yrn::TyrnEventRef&, bool) override {}
};

// Grabs the screen at the window's global origin, so it shows what the X server shows, overlaps
// included. RGB32 makes each pixel comparable with a QColor.
QImage ScreenShot(const QWidget& aWindow) {
  QScreen* lScreen = aWindow.screen();
  const QPoint lOrigin = aWindow.mapToGlobal(QPoint(0, 0));
  return lScreen->grabWindow(0, lOrigin.x(), lOrigin.y(), aWindow.width(), aWindow.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void Keep(const QImage& aImage, const char* aName) { qtnKeepScreenshot(aImage, aName); }

class CalibrationOnX : public ::testing::Test {
 protected:
  // The bus is installed before any page is made. The frameless root at a fixed place keeps every
  // shot the same size.
  void SetUp() override {
    yrn::yrnSetEventServer(&fBus);
    fRoot = std::make_unique<TfrmProto>();
    fRoot->SetRoot(true);
    fRoot->setWindowFlag(Qt::FramelessWindowHint);
    fRoot->setGeometry(20, 20, 1200, 700);
    fRoot->show();
  }
  // The safety check is turned back on here, because a test that stops during the offset
  // calibration leaves it off.
  void TearDown() override {
    if (fRoot) qtnFreePage(fRoot.release());
    yrn::yrnSetEventServer(nullptr);
    qtnSetDorvSafetyCheckEnabled(true);
  }
  // The centre of aWidget in the root's coordinates.
  QPoint Centre(const QWidget* aWidget) const { return aWidget->mapTo(fRoot.get(), aWidget->rect().center()); }
  // Each beat moves the host's manual clock by 100 ms before the heartbeat, so the page's phase
  // timing follows the beat count.
  void Beat(int aCount = 1) {
    for (int i = 0; i < aCount; ++i) {
      fHost.fClock.AdvanceMilliseconds(100);
      fRoot->Heartbeat(fRoot.get());
    }
  }

  test::TqtnCalibrationTestHost fHost;
  TTestBus fBus;
  std::unique_ptr<TfrmProto> fRoot;
};

TEST_F(CalibrationOnX, DorvPageInTheOffsetCalibration) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  const std::int32_t session = fHost.fSessions.NewSession();
  fHost.fData->SelectDevice(1, 2, 345);
  TqtnTrainerStateRec state;
  state.DeviceStatus = 2;
  state.TrainerKind = 5;
  state.Dorv.DcBusLowPassed = 450;    // 360 V: lime
  state.Dorv.DcMotorLowPassed = 600;  // 480 V: yellow
  state.Dorv.VoltsPerCount = 0.8f;
  state.Dorv.TorqueLowPassed = 150;   // forced fine while the stage runs
  state.Dorv.TorqueReading = 151;
  state.Dorv.TorqueMean10s = 150;
  state.Dorv.BrakeAverage1s = 0;      // below 1: blinking red
  state.Dorv.MotorTemp = 41;
  state.Dorv.CircuitTempTable = 35;
  state.Dorv.BallastTemp = 33;
  fHost.fSessions.SetTrainerState(session, state);
  auto* page = fRoot->ShowChild<TfrmDorv123>(fRoot.get(), {}, {session});
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fRoot.get()));
  // Polls for up to about 500 ms until the page reports that it is ready.
  for (int i = 0; i < 50 && !page->IsReady(); ++i) QTest::qWait(10);
  Beat(2);
  // Key "1" starts the offset calibration. A roller speed of 2 then moves it to step 3, which is
  // asserted below.
  ASSERT_TRUE(page->PageKeyPress(QChar('1')));
  Beat();
  state.MeasuredSpeed = 2.0f;  // the rider spins the roller
  fHost.fSessions.SetTrainerState(session, state);
  Beat(2);
  ASSERT_EQ(page->OffsetStep(), 3);
  Beat(80);  // 8 s into the first phase
  // An odd number of beats more, so the brake lamp shows red, not black.
  if (!page->frBrake->BlinkOn()) Beat();
  // Gives the X server time to paint the last heartbeat before the grab.
  QTest::qWait(300);
  const QImage shot = ScreenShot(*fRoot);
  Keep(shot, "dorv_offset_calibration.png");
  EXPECT_EQ(QColor(shot.pixel(Centre(page->frDcBus->shpValue))), cValueLime);
  EXPECT_EQ(QColor(shot.pixel(Centre(page->frDcMotor->shpValue))), cValueYellow);
  EXPECT_EQ(QColor(shot.pixel(Centre(page->frBrake->shpValue))), cValueRed);
  EXPECT_EQ(QColor(shot.pixel(Centre(page->frTorque->shpValue))), cValueLime);
  EXPECT_EQ(QColor(shot.pixel(Centre(page->frTempMotor->shpValue))), cValueLime);
  // The memo texts are stored with CRLF, and the memo shows LF.
  EXPECT_EQ(page->MemoText(), QString(cDorvInProgressText).replace("\r\n", "\n"));
}

TEST_F(CalibrationOnX, FecPageAtSuccess) {
  ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
  auto* page = fRoot->ShowChild<TfrmTrSetupFEC>(fRoot.get());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fRoot.get()));
  for (int i = 0; i < 50 && !page->IsReady(); ++i) QTest::qWait(10);
  // Posts one sensors event, dispatches it by hand and beats once, so the page reads it on the
  // next heartbeat.
  const auto post = [&](std::uint8_t aRunning, std::uint8_t aSpeed, std::uint8_t aResult) {
    yrn::TyrnAntSensorsState s;
    s.fFecCalibrationRunning = aRunning;
    s.fFecSpeedCondition = aSpeed;
    s.fFecCalibrationResult = aResult;
    fBus.Post(std::make_shared<yrn::TyrnEventAntSensors>(s));
    fBus.Dispatch();
    Beat();
  };
  // Following the rules table: running moves 0 to 1, speed condition 2 moves 1 to 2, and result 1
  // moves 2 to 3 (success).
  post(1, 2, 0);
  post(1, 2, 0);
  post(1, 0, 1);
  ASSERT_EQ(page->State(), 3);
  QTest::qWait(300);
  const QImage shot = ScreenShot(*fRoot);
  Keep(shot, "fec_success.png");
  EXPECT_EQ(page->pnlMain->text(), "SUCCESS");
  EXPECT_EQ(QColor(shot.pixel(Centre(page->shpTop))), QColor(0, 255, 0));
  EXPECT_EQ(QColor(shot.pixel(Centre(page->shpBottom))), QColor(0, 255, 0));
}

}  // namespace
}  // namespace qtn

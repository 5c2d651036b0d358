// The main window's start-up placement against a window manager whose
// answers to the first show come late and out of order. A hook plays that
// window manager on the window's native window: it holds the first
// geometry and state events (the widget hears of them late), puts the
// window back where the first show left it some time after the program
// placed it (or takes back the full-screen state), then hands the held
// events over in reverse order. Every time, the window ends at the first
// show's step 9: 1920 x 1080 at the top against the right edge of a
// 2560 x 1440 screen (on the X display), or full screen on a screen of
// 1920 pixels or less (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/testing/recording_context.h"
#include "app/core/testing/recording_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "program/window/main_window.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// What the late window manager does after the program placed the window.
struct TLateAnswer {
  const char* Name;
  int Delay;               // ms after the program's placement
  bool TakesItBack;        // the first show's geometry (or the normal state) again
  int Again;               // ms later, the same once more (0: no)
  int ReleaseAfter;        // ms after the placement, the held events are handed over
};

// The late window manager on a window's native window.
class TLateWindowManager final : public QObject {
 public:
  TLateWindowManager(QWidget& aWindow, const TLateAnswer& aAnswer) : fWindow(aWindow), fAnswer(aAnswer) {
    fWindow.winId();
    fHandle = fWindow.windowHandle();
    fHandle->installEventFilter(this);
  }
  // Where the first show puts the window (before the program places it).
  void Shown() {
    fFirstSeen = true;
    fFirstGeometry = fHandle->geometry();
    fFirstStates = fHandle->windowStates();
  }
  ~TLateWindowManager() override {
    if (fHandle) fHandle->removeEventFilter(this);
  }
  // Every planned answer was given.
  bool Done() const { return fReleased && fTakeBacks == 0; }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aWatched != fHandle || fReleased) return false;
    const QEvent::Type lType = aEvent->type();
    if (lType != QEvent::Move && lType != QEvent::Resize && lType != QEvent::WindowStateChange) return false;
    // The program's own placement: the answers are planned from here.
    if (fFirstSeen && !fPlaced &&
        (fHandle->geometry() != fFirstGeometry || fHandle->windowStates() != fFirstStates)) {
      fPlaced = true;
      fTakeBacks = fAnswer.Again > 0 ? 2 : 1;
      QTimer::singleShot(fAnswer.Delay, this, [this] { TakeBack(); });
      if (fAnswer.Again > 0) QTimer::singleShot(fAnswer.Delay + fAnswer.Again, this, [this] { TakeBack(); });
      QTimer::singleShot(fAnswer.ReleaseAfter, this, [this] { Release(); });
    }
    Hold(aEvent);
    return true;
  }

 private:
  void TakeBack() {
    --fTakeBacks;
    if (!fAnswer.TakesItBack || !fHandle) return;
    if (fFirstStates != fHandle->windowStates()) fHandle->setWindowStates(fFirstStates);
    fHandle->setGeometry(fFirstGeometry);
  }
  void Hold(QEvent* aEvent) {
    switch (aEvent->type()) {
      case QEvent::Move: {
        auto* e = static_cast<QMoveEvent*>(aEvent);
        fHeld.push_back(std::make_unique<QMoveEvent>(e->pos(), e->oldPos()));
        break;
      }
      case QEvent::Resize: {
        auto* e = static_cast<QResizeEvent*>(aEvent);
        fHeld.push_back(std::make_unique<QResizeEvent>(e->size(), e->oldSize()));
        break;
      }
      default:
        fHeld.push_back(std::make_unique<QWindowStateChangeEvent>(fFirstStates));
        break;
    }
  }
  void Release() {
    fReleased = true;
    if (!fHandle) return;
    for (auto it = fHeld.rbegin(); it != fHeld.rend(); ++it) QCoreApplication::sendEvent(fHandle, it->get());
    fHeld.clear();
  }

  QWidget& fWindow;
  const TLateAnswer fAnswer;
  QPointer<QWindow> fHandle;
  bool fFirstSeen = false;
  bool fPlaced = false;
  bool fReleased = false;
  int fTakeBacks = 0;
  QRect fFirstGeometry;
  Qt::WindowStates fFirstStates;
  std::vector<std::unique_ptr<QEvent>> fHeld;
};

class StartPlacement : public ::testing::TestWithParam<TLateAnswer> {
 protected:
  StartPlacement() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    fs::create_directories(fProgram.parent_path() / "data");
    fs::create_directories(fProgram.parent_path() / "tmp");
    qtnSetRiderId(0);
  }
  ~StartPlacement() override {
    fWindow.reset();
    qtnFreeApplication();
  }

  TqtnAppContext Context() {
    TqtnAppContext lContext = test::qtnRecordingAppContext(fLog, fSessions, fProgram);
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    return lContext;
  }

  // Shows the window under the late window manager and serves the loop
  // (the heartbeat runs on its timer) until the placement has settled;
  // true when it did.
  bool StartAndSettle() {
    fWindow = std::make_unique<TfrmZelvo>(Context());
    TLateWindowManager lManager(*fWindow, GetParam());
    fWindow->show();
    lManager.Shown();
    const bool lSettled = test::qtnServeUntil(
        [&] { return fWindow->Ready() && lManager.Done() && !fWindow->KeepingStartPlacement(); }, 20000);
    // A second more: nothing moves it any more.
    test::qtnServeUntil([] { return false; }, 1000);
    return lSettled;
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fLog;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_P(StartPlacement, TheWindowEndsAtTheFirstShowsPlace) {
  ASSERT_TRUE(StartAndSettle()) << "the window was never left at its place";
  QWindow* lHandle = fWindow->windowHandle();
  ASSERT_NE(lHandle, nullptr);
  const QRect lScreen = fWindow->screen()->geometry();
  if (lScreen.width() > 1920) {
    const QRect lPlace(lScreen.right() + 1 - 1920, lScreen.top(), 1920, 1080);
    EXPECT_EQ(lHandle->geometry(), lPlace);
    EXPECT_EQ(fWindow->geometry(), lPlace);
    EXPECT_FALSE(fWindow->isMaximized());
  } else {
    EXPECT_TRUE(lHandle->windowStates() & Qt::WindowMaximized);
    EXPECT_TRUE(fWindow->isMaximized());
    EXPECT_EQ(fWindow->size(), fWindow->screen()->availableGeometry().size());
  }
}

const TLateAnswer cAnswers[] = {
    {"EventsLateOnly", 0, false, 0, 400},
    {"PlacedBackAtOnce", 0, true, 0, 300},
    {"PlacedBackLate", 700, true, 0, 300},
    {"PlacedBackTwice", 100, true, 900, 1500},
    {"PlacedBackAfterTheEvents", 1200, true, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(LateWindowManager, StartPlacement, ::testing::ValuesIn(cAnswers),
                         [](const ::testing::TestParamInfo<TLateAnswer>& aInfo) { return aInfo.param.Name; });

}  // namespace
}  // namespace qtn

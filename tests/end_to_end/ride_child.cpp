// The child of the end-to-end ride test: the program as `main` runs it
// (the start-up function, the GL device, the FFmpeg player, the real race
// client and packet servers), but on simulated devices: the simulated ANT
// stick, in wall-clock time, with one FE-C trainer; no HID device, no
// serial port, no udev. A driver steps through one scenario with QTest and
// writes what it sees to the trace file (ride_trace.h).
//
//   ride_e2e_child <program folder> <scenario> <trace file> <index top> [screenshot folder]
//
// Scenarios:
//   idle    the main window until the stick tracks the trainer and for 3 s
//           at least, then closed;
//   routes  the ride screen: the route list (recorded: rows, the first
//           route's name, its play state and whether "Test mode" can
//           start), the window kept as routes_list.png, closed;
//   test    the ride screen: the route, "Test mode" for 12 s and at least
//           16 grabs while riding (up to 120 s on a busy machine), Esc,
//           closed;
//   ride    the ride screen: the route, "Start ride", riding until the
//           parent kills the process;
//   ride-to-<m>  the ride screen: the route, "Start ride", riding until the
//           engine's distance reaches <m> metres, Esc, closed;
//   resume-<m>-<n>  the ride screen: "Continue ride" offered (recorded),
//           then taken; riding until the engine's distance reaches <m>
//           metres and the ride log holds <n> points, Esc, "Reset ride",
//           closed;
//   switch-<n>  the ride screen: the route, then n times "Test mode"
//           for 3 s and Esc, each click announced by a "click" record;
//   startup the main window's first paint and the Video page's ride list
//           showing every ride of the catalogue with its distance, timed
//           for the start-up benchmark, then closed.
// Twice a second while the ride screen is open: a grab of the video window
// (its frame index when the video has an index band, index top >= 0; how
// much of the picture changed since the last grab; the mean colour of the
// band where the demo video shows its sky), the engine's ride
// distance and the log's point count; the first grab of each step is saved
// as <scenario>_step<n>.png, the whole window beside it as
// <scenario>_step<n>_window.png, and the window 8 s into riding as
// <scenario>_riding.png, in the screenshot folder when one is given (a
// continued ride's as resume_..., whatever its targets). When
// a click starts the riding state: the size of the first frame the render
// thread drew after it ("firstframe", device pixels, read from the render
// context) and, a second or more later while riding, the riding video
// panel's size in device pixels. The program folder's keys.ini and
// service.ini are read beside the program (an installed folder) or in its
// "config" folder.
// Each step waits for what it needs (a page, a button, a distance) and
// gives up with an "error" record only after cPatience, many times what the
// step takes on a quiet machine, so that load slows the scenario but never
// fails it.
#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <QtTest/QTest>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/app_services.h"
#include "devices/ant/ant_network_key.h"
#include "devices/ant/testing/real_time_ant_stick.h"
#include "devices/ant/testing/sim_ant_devices.h"
#include "devices/ant/testing/sim_ant_stick.h"
#include "devices/computrainer/serial_port.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "pages/settings/settings_app_host.h"
#include "pages/workout_ride/workout_app_host.h"
#include "program/window/main_window.h"
#include "program/window/startup.h"
#include "render/engine/g3d_manager.h"
#include "render/gl/graphics_gl.h"
#include "render/gl/qt_gl_platform.h"
#include "render/video/rlv_play.h"
#include "render/video/video_frame_extractor.h"
#include "support/crypto/program_keys.h"
#include "support/platform/service_settings.h"
#include "support/platform/sys_events_notifier.h"
#include "tests/end_to_end/frame_index_grab.h"
#include "tests/end_to_end/ride_trace.h"
#include "pages/ride_screen/ride_screen_app.h"
#include "pages/ride_screen/ride_screen_page.h"
#include "pages/ridebrowser/ride_list.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_ride.h"

namespace {

namespace fs = std::filesystem;
using namespace qtn;

constexpr std::uint16_t cFecDevice = 4242;
constexpr std::int32_t cVideoWidth = 640;
constexpr std::int32_t cVideoHeight = 360;
constexpr std::uint8_t cRideScreen = 4;
// Seconds a step may wait before the child reports that it never came: on
// a quiet machine no step waits more than a few seconds.
constexpr double cPatience = 120;

// Mesa's GL drivers are unloaded when the display closes at exit; their
// one-time allocations (suppressed by name in .ci/lsan.supp) would then be
// reported from an unknown module. Keeping the loaded drivers resident lets
// the leak checker name them.
void KeepGlDriversLoaded() {
  for (const char* lName : {"libGLX_mesa.so.0", "swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lName, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

// A udev notifier that never notices anything.
class TQuietNotifier final : public yrn::TyrnSysEventsNotifier {
 public:
  void Start() override {}
  void Stop() override {}
};

// Seconds on the steady clock (CLOCK_MONOTONIC, shared by every process):
// the start-up benchmark subtracts the time it started the child.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Calls aDone once, when a paint event of aWidget has been handled.
class TPaintWatch final : public QObject {
 public:
  TPaintWatch(QWidget& aWidget, std::function<void()> aDone) : QObject(&aWidget), fDone(std::move(aDone)) {
    aWidget.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::Paint || !fDone) return false;
    aObject->removeEventFilter(this);
    aObject->event(aEvent);
    const auto lDone = std::move(fDone);
    fDone = nullptr;
    lDone();
    return true;
  }

 private:
  std::function<void()> fDone;
};

class TDriver final : public QObject {
 public:
  TDriver(TfrmZelvo& aWindow, std::string aScenario, test::TE2eTraceWriter& aTrace,
          std::shared_ptr<yrn::TyrnSimAntStick> aStick, std::int32_t aIndexTop, fs::path aScreens)
      : QObject(&aWindow),
        fScreens(std::move(aScreens)),
        fWindow(aWindow),
        fScenario(std::move(aScenario)),
        fShots(fScenario.rfind("resume-", 0) == 0 ? "resume" : fScenario),
        fTrace(aTrace),
        fStick(std::move(aStick)),
        fIndexTop(aIndexTop) {
    connect(&fTimer, &QTimer::timeout, this, [this] { Tick(); });
    // Start-up is timed to the paint, in short ticks.
    if (fScenario == "startup") new TPaintWatch(fWindow, [this] { fTrace.Write("painted", SteadySeconds()); });
    fTimer.start(fScenario == "startup" ? 5 : 100);
    fClock.start();
  }

 private:
  double Seconds() const { return fClock.elapsed() / 1000.0; }
  double InStep() const { return Seconds() - fStepStart; }
  void Next() {
    ++fStep;
    fStepStart = Seconds();
    fTrace.Write("step", fStep);
  }
  void Fail(const std::string& aWhy) {
    fTrace.Write("error", fStep, 0, 0, aWhy);
    Close();
  }
  void Close() {
    fTimer.stop();
    fTrace.Write("end");
    fWindow.close();
  }

  void RecordAnt() {
    std::uint16_t lTracked = 0;
    for (std::uint8_t c = 0; c < 8 && lTracked == 0; ++c) lTracked = fStick->TrackedDevice(c);
    fTracked = fTracked || lTracked != 0;
    fTrace.Write("ant", lTracked);
  }

  QWindow* VideoWindow() const {
    for (QWindow* lWindow : QGuiApplication::allWindows())
      if (lWindow->surfaceType() == QSurface::OpenGLSurface && lWindow->isExposed()) return lWindow;
    return nullptr;
  }

  QImage GrabWindow() const {
    const QRect lFrame = fWindow.frameGeometry();
    return fWindow.screen()->grabWindow(0, lFrame.x(), lFrame.y(), lFrame.width(), lFrame.height()).toImage();
  }

  // The share of the picture (sampled on a 160 x 90 grid) whose grey
  // changed by more than 12 since the last grab; -1 for the first.
  double PictureChange(const QImage& aGrab) {
    const QImage lSmall = aGrab.scaled(160, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    double lShare = -1;
    if (!fLastPicture.isNull() && fLastPicture.size() == lSmall.size()) {
      int lChanged = 0;
      for (int y = 0; y < lSmall.height(); ++y)
        for (int x = 0; x < lSmall.width(); ++x)
          lChanged += std::abs(qGray(lSmall.pixel(x, y)) - qGray(fLastPicture.pixel(x, y))) > 12;
      lShare = static_cast<double>(lChanged) / (lSmall.width() * lSmall.height());
    }
    fLastPicture = lSmall;
    return lShare;
  }

  // The mean colour of the band from 15 % to 25 % of the grab's height
  // (5 % to 95 % of its width): the sky of the demo video, below the riding
  // overlay's top band.
  static QColor SkyBand(const QImage& aGrab) {
    const QImage lImage = aGrab.convertToFormat(QImage::Format_RGB32);
    double lSum[3] = {0, 0, 0};
    int lCount = 0;
    for (int y = lImage.height() * 15 / 100; y < lImage.height() * 25 / 100; y += 2)
      for (int x = lImage.width() * 5 / 100; x < lImage.width() * 95 / 100; x += 2) {
        const QRgb c = lImage.pixel(x, y);
        lSum[0] += qRed(c);
        lSum[1] += qGreen(c);
        lSum[2] += qBlue(c);
        ++lCount;
      }
    if (lCount == 0) return QColor(0, 0, 0);
    return QColor(int(lSum[0] / lCount), int(lSum[1] / lCount), int(lSum[2] / lCount));
  }

  std::int32_t GrabIndex(double* aChange = nullptr, QColor* aSky = nullptr) {
    QWindow* lVideo = VideoWindow();
    if (!lVideo) return -1;
    const QImage lGrab = lVideo->screen()->grabWindow(lVideo->winId()).toImage();
    if (aSky) *aSky = SkyBand(lGrab);
    // The first grab of each step is kept (when a folder is given).
    if (!fScreens.empty() && fSavedStep != fStep) {
      fSavedStep = fStep;
      const std::string lName = fShots + "_step" + std::to_string(fStep);
      lGrab.save(QString::fromStdString((fScreens / (lName + ".png")).string()));
      GrabWindow().save(QString::fromStdString((fScreens / (lName + "_window.png")).string()));
    }
    if (aChange) *aChange = PictureChange(lGrab);
    if (fIndexTop < 0) return -1;
    return test::ReadGrabbedFrameIndex(lGrab, cVideoHeight, fIndexTop,
                                       test::FittedVideoRect(lGrab.size(), cVideoWidth, cVideoHeight));
  }

  QToolButton* Button(const QString& aCaption) const {
    QWidget* lPage = fWindow.ChildPage();
    if (!lPage) return nullptr;
    for (QToolButton* lButton : lPage->findChildren<QToolButton*>())
      if (lButton->text() == aCaption && lButton->isVisible()) return lButton;
    return nullptr;
  }
  std::string ButtonState(const QString& aCaption) const {
    QWidget* lPage = fWindow.ChildPage();
    std::string lAll;
    if (lPage)
      for (QToolButton* lButton : lPage->findChildren<QToolButton*>())
        lAll += "[" + lButton->text().toStdString() + (lButton->isVisible() ? "" : " hidden") +
                (lButton->isEnabled() ? "" : " disabled") + "]";
    return "no \"" + aCaption.toStdString() + "\" button to click; buttons: " + lAll;
  }
  bool Click(const QString& aCaption) {
    QToolButton* lButton = Button(aCaption);
    if (!lButton || !lButton->isEnabled()) return false;
    QTest::mouseClick(lButton, Qt::LeftButton);
    return true;
  }

  // The first frame drawn after a click that starts riding: the engine's
  // pass count read right after the click (whose layout change posted the
  // context's resize), then the first frame of a later pass.
  struct TFirstFrame {
    std::mutex Lock;
    std::uint64_t After = ~std::uint64_t{0};
    bool Seen = false;
    TqtnG3dFrameRecord Frame;
  };
  bool ClickToRide(const QString& aCaption) {
    TfrmVideo_01* lPage = Page();
    TqtnG3dManager* lEngine = lPage ? lPage->Engine() : nullptr;
    if (!lEngine) return Click(aCaption);
    auto lFirst = std::make_shared<TFirstFrame>();
    lEngine->SetFrameObserver([lFirst](const TqtnG3dFrameRecord& aFrame) {
      std::lock_guard lGuard(lFirst->Lock);
      if (lFirst->Seen || aFrame.Pass <= lFirst->After) return;
      lFirst->Seen = true;
      lFirst->Frame = aFrame;
    });
    if (!Click(aCaption)) {
      lEngine->SetFrameObserver({});
      return false;
    }
    {
      std::lock_guard lGuard(lFirst->Lock);
      lFirst->After = lEngine->PassesBegun();
    }
    fFirstFrame = lFirst;
    fRideClicked = Seconds();
    return true;
  }
  // A second or more after the click, once the riding layout has settled
  // (the window's bars gone too) and the rider rides (state 1, no large
  // button): that frame's size and the riding video panel's, in device
  // pixels.
  void RecordFirstFrame() {
    if (!fFirstFrame || Seconds() - fRideClicked < 1.0) return;
    TfrmVideo_01* lPage = Page();
    if (!lPage || (lPage->ScreenState() != 1 && Seconds() - fRideClicked < cPatience)) return;
    TqtnG3dFrameRecord lFrame;
    {
      std::lock_guard lGuard(fFirstFrame->Lock);
      if (!fFirstFrame->Seen) return;
      lFrame = fFirstFrame->Frame;
    }
    fFirstFrame.reset();
    if (TqtnG3dManager* lEngine = lPage->Engine()) lEngine->SetFrameObserver({});
    const double lRatio = lPage->pnlVideo->devicePixelRatioF();
    const QSize lPanel = (QSizeF(lPage->pnlVideo->size()) * lRatio).toSize();
    fTrace.Write("firstframe", lFrame.PixelWidth, lFrame.PixelHeight, lPage->ScreenState(),
                 std::to_string(lPanel.width()) + "x" + std::to_string(lPanel.height()));
  }

  TfrmVideo_01* Page() const { return qobject_cast<TfrmVideo_01*>(fWindow.ChildPage()); }

  void RecordGrab() {
    TfrmVideo_01* lPage = Page();
    if (!lPage) return;
    TqtnG3dManager* lEngine = lPage->Engine();
    const double lDistance = lEngine ? lEngine->GetRideDistance() : -1;
    double lChange = -1;
    QColor lSky;
    fTrace.Write("grab", GrabIndex(&lChange, &lSky), lDistance, lPage->SessionLog().PointCount(),
                 std::to_string(lPage->ScreenState()));
    fTrace.Write("picture", lChange, lDistance, 0, std::to_string(lPage->ScreenState()));
    fTrace.Write("sky", lSky.red(), lSky.green(), lSky.blue(), std::to_string(lPage->ScreenState()));
    if (lPage->ScreenState() == 1 || lPage->ScreenState() == 2) ++fRidingGrabs;
  }

  // The ride list: the visible list with rows (not the folder tree).
  QAbstractItemView* RouteList() const {
    TfrmVideo_01* lPage = Page();
    if (!lPage || !lPage->Ready()) return nullptr;
    for (QAbstractItemView* lView : lPage->findChildren<QAbstractItemView*>()) {
      if (!lView->isVisible() || !lView->model() || lView->model()->rowCount() < 1) continue;
      if (lView == lPage->stvRlvDirTree) continue;
      if (lView->visualRect(lView->model()->index(0, 0)).isValid()) return lView;
    }
    return nullptr;
  }

  // The first ride of the catalogue: its row in the ride list, clicked.
  bool ChooseRoute() {
    QAbstractItemView* lView = RouteList();
    if (!lView) return false;
    QTest::mouseClick(lView->viewport(), Qt::LeftButton, {}, lView->visualRect(lView->model()->index(0, 0)).center());
    return Page()->Ride() != nullptr;
  }

  void RideScreen() {
    // Step 1: the ride screen is open and shows its video window at its
    // full size (the page resizes it after a few quiet heartbeats).
    if (fStep == 1) {
      if (!Page() && InStep() < 0.2) fWindow.OpenPage(cRideScreen);
      if (Page() && Page()->Ready() && VideoWindow() && Page()->ResizeDoneCount() > 0 && !Page()->ResizePending()) {
        fTrace.Write("page", cRideScreen);
        Next();
      } else if (InStep() > cPatience) {
        Fail("the ride screen did not open");
      }
      return;
    }
    // Step 2: the route chosen (the preview shows its start).
    if (fStep == 2) {
      if (ChooseRoute()) {
        Next();
      } else if (InStep() > cPatience) {
        Fail("the route could not be chosen");
      }
      return;
    }
    RecordFirstFrame();
    // From here on, a record twice a second.
    if (Seconds() - fLastGrab >= 0.5) {
      fLastGrab = Seconds();
      RecordGrab();
    }
    TfrmVideo_01* lPage = Page();
    if (!lPage) return Fail("the ride screen closed");
    // Eight seconds into riding, the whole window once more.
    if (!fScreens.empty() && !fRidingSaved && lPage->ScreenState() == 1 && InStep() > 8) {
      fRidingSaved = true;
      GrabWindow().save(QString::fromStdString((fScreens / (fShots + "_riding.png")).string()));
    }
    if (fScenario == "routes") {
      // Step 3: the route chosen; its preview and profile drawn a moment later.
      if (fStep == 3 && InStep() > 2) {
        QAbstractItemView* lList = RouteList();
        QToolButton* lTest = Button("Test mode");
        const QString lName = lList && lList->model()->rowCount() > 0
                                  ? lList->model()->index(0, 0).data().toString()
                                  : QString();
        fTrace.Write("route", lList ? lList->model()->rowCount() : 0, lPage->Ride() ? lPage->Ride()->GetPlayState() : -1,
                     lTest && lTest->isEnabled() ? 1 : 0, lName.toStdString());
        if (!fScreens.empty()) GrabWindow().save(QString::fromStdString((fScreens / "routes_list.png").string()));
        Next();
      } else if (fStep == 4 && InStep() > 0.5) {
        Close();
      }
    } else if (fScenario.rfind("ride-to-", 0) == 0) {
      const double lTo = std::atof(fScenario.c_str() + 8);
      TqtnG3dManager* lEngine = lPage->Engine();
      const double lDistance = lEngine ? lEngine->GetRideDistance() : 0;
      if (fStep == 3 && InStep() > 2 && ClickToRide("Start ride")) Next();
      else if (fStep == 3 && InStep() > cPatience) Fail(ButtonState("Start ride"));
      else if (fStep == 4 && lDistance >= lTo) {
        QTest::keyClick(VideoWindow(), Qt::Key_Escape);
        Next();
      } else if (fStep == 4 && InStep() > 3 * cPatience) {
        Fail("the ride did not reach " + std::to_string(lTo) + " m");
      } else if (fStep == 5 && InStep() > 3) {
        Close();
      }
    } else if (fScenario == "test") {
      if (fStep == 3 && InStep() > 2 && ClickToRide("Test mode")) {
        fRidingGrabs = 0;
        Next();
      } else if (fStep == 3 && InStep() > cPatience) {
        Fail("no \"Test mode\" button");
      } else if (fStep == 4 && InStep() > 12 && (fRidingGrabs >= 16 || InStep() > cPatience)) {
        QTest::keyClick(VideoWindow(), Qt::Key_Escape);
        Next();
      } else if (fStep == 5 && InStep() > 2) {
        Close();
      }
    } else if (fScenario.rfind("switch-", 0) == 0) {
      SwitchStep(*lPage, std::atoi(fScenario.c_str() + 7));
    } else if (fScenario == "ride") {
      if (fStep == 3 && InStep() > 2 && ClickToRide("Start ride")) Next();
      else if (fStep == 3 && InStep() > cPatience) Fail(ButtonState("Start ride"));
      // Riding until the parent kills this process.
    } else if (fScenario.rfind("resume-", 0) == 0) {
      double lTo = 0;
      int lPoints = 0;
      if (std::sscanf(fScenario.c_str(), "resume-%lf-%d", &lTo, &lPoints) != 2) return Fail("no distance and points");
      const bool lOffered = Button("Continue ride") != nullptr && Button("Continue ride")->isEnabled();
      TqtnG3dManager* lEngine = lPage->Engine();
      const double lDistance = lEngine ? lEngine->GetRideDistance() : 0;
      if (fStep == 3 && InStep() > 2 && (lOffered || InStep() > cPatience)) {
        const double lStart = lPage->PositionRide() ? lPage->PositionRide()->Position() : -1;
        fTrace.Write("offer", lOffered ? 1 : 0, lStart, GrabIndex());
        ClickToRide("Continue ride") ? Next() : Fail(ButtonState("Continue ride"));
      } else if (fStep == 4 && lDistance >= lTo && lPage->SessionLog().PointCount() >= lPoints) {
        QTest::keyClick(VideoWindow(), Qt::Key_Escape);
        Next();
      } else if (fStep == 4 && InStep() > 3 * cPatience) {
        Fail("the continued ride did not reach " + std::to_string(lTo) + " m and " + std::to_string(lPoints) +
             " points");
      } else if (fStep == 5 && InStep() > 2 && Click("Reset ride")) {
        Next();
      } else if (fStep == 5 && InStep() > cPatience) {
        Fail(ButtonState("Reset ride"));
      } else if (fStep == 6 && InStep() > 3) {
        Close();
      }
    }
  }

  // switch-<n>: n times "Test mode" (the layout changes to the riding
  // screen; "click" records the switch's number and the window's place,
  // x, y and "<w>x<h>", right before the click), 3 s of riding, Esc (back
  // to choosing) and 1.5 s of the choosing screen. The parent grabs the
  // screen meanwhile (the child's own thread is busy with the switch).
  void SwitchStep(TfrmVideo_01& aPage, int aCount) {
    if (fStep == 3) {
      if (aPage.ScreenState() != qtnScreenChoosing || InStep() < 1.5) return;
      // The window's place on the screen, for the parent's grabs.
      const QPoint lAt = fWindow.mapToGlobal(QPoint(0, 0));
      fTrace.Write("click", fSwitches + 1, lAt.x(), lAt.y(),
                   std::to_string(fWindow.width()) + "x" + std::to_string(fWindow.height()));
      if (ClickToRide("Test mode")) {
        ++fSwitches;
        Next();
      } else if (InStep() > cPatience) {
        Fail(ButtonState("Test mode"));
      }
    } else if (fStep == 4) {
      if (InStep() < 3) return;
      QTest::keyClick(VideoWindow(), Qt::Key_Escape);
      Next();
    } else if (fStep == 5) {
      if (aPage.ScreenState() != qtnScreenChoosing) {
        if (InStep() > cPatience) Fail("not back to choosing");
        return;
      }
      if (fSwitches < aCount) {
        fStep = 3;
        fStepStart = Seconds();
      } else {
        Close();
      }
    }
  }

  // The Video page opened as soon as the window is ready, then its ride
  // list watched until it holds a row for every ride of the catalogue, each
  // with its distance; its next paint ends the start-up.
  void StartUp() {
    if (!fWindow.Ready()) return;
    TfrmVideo_01* lPage = Page();
    if (fStep == 1) {
      if (!lPage) fWindow.OpenPage(cRideScreen);
      Next();
      return;
    }
    if (fStep != 2 || !lPage || !lPage->Ready()) {
      if (Seconds() > cPatience) Fail("the ride list never filled");
      return;
    }
    TfrmRideList* lList = lPage->RideList();
    const std::size_t lRides = lPage->App().RideDir().FilteredRides().size();
    const auto& lRows = lList->Model().Root().Children;
    if (lRows.size() < lRides) return;
    for (const auto& lRow : lRows) {
      const TqtnRlvRide* lRide = lRow->Data.RideOf();
      if (lRide && !(lRide->Length() > 0)) return;
    }
    Next();
    const double lCount = static_cast<double>(lRows.size());
    new TPaintWatch(*lList->View()->viewport(), [this, lCount] {
      fTrace.Write("list", SteadySeconds(), lCount);
      Close();
    });
    lList->View()->viewport()->update();
  }

  void Tick() {
    if (fStep == 0) {
      fTrace.Write("window");
      Next();
    }
    if (fScenario == "startup") {
      StartUp();
      return;
    }
    if (Seconds() - fLastAnt >= 1) {
      fLastAnt = Seconds();
      RecordAnt();
    }
    if (fScenario == "idle") {
      if (Seconds() > 3 && (fTracked || Seconds() > cPatience)) Close();
      return;
    }
    if (fWindow.Ready()) RideScreen();
  }

  const fs::path fScreens;
  int fSavedStep = -1;
  TfrmZelvo& fWindow;
  const std::string fScenario;
  const std::string fShots;  // the screenshots' names begin with it
  test::TE2eTraceWriter& fTrace;
  std::shared_ptr<yrn::TyrnSimAntStick> fStick;
  const std::int32_t fIndexTop;
  QImage fLastPicture;
  bool fRidingSaved = false;
  QTimer fTimer;
  QElapsedTimer fClock;
  int fStep = 0;
  double fStepStart = 0;
  double fLastGrab = -1;
  int fRidingGrabs = 0;  // grabs while riding (screen state 1 or 2) since the ride began
  double fLastAnt = -1;
  bool fTracked = false;  // an "ant" record named a tracked device
  std::shared_ptr<TFirstFrame> fFirstFrame;
  double fRideClicked = 0;
  int fSwitches = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: ride_e2e_child <program folder> <scenario> <trace file> <index top> [screenshot folder]\n");
    return 2;
  }
  const fs::path lRoot = argv[1];
  const std::string lScenario = argv[2];
  const std::int32_t lIndexTop = std::atoi(argv[4]);
  const fs::path lScreens = argc == 6 ? fs::path(argv[5]) : fs::path();
  QApplication lApp(argc, argv);
  test::TE2eTraceWriter lTrace(argv[3]);
  try {
    // The program folder's own settings, as the program beside them reads
    // them: beside it, else in its "config" folder.
    const auto lBeside = [&lRoot](const char* aName) {
      return fs::exists(lRoot / aName) ? lRoot / aName : lRoot / "config" / aName;
    };
    yrn::yrnSetProgramKeyFile(lBeside("keys.ini"));
    yrn::yrnSetServiceSettingsFile(lBeside("service.ini"));
    qtnRegisterWorkoutPage();
    qtnRegisterSettingsMainPage();
    qtnRegisterRideScreenPage();

    // The ANT stick with the paired FE-C trainer, a rider pedalling.
    yrn::TyrnManualClock lStickClock;
    const std::array<std::uint8_t, 8> lKey = yrn::yrnAntNetworkKey();
    auto lStick = std::make_shared<yrn::TyrnSimAntStick>(lStickClock, lKey);
    auto lTrainer = std::make_shared<yrn::TyrnSimFecTrainer>(cFecDevice);
    lTrainer->SetPower(200);
    lTrainer->SetCadence(90);
    lStick->Attach(lTrainer);

    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<yrn::TyrnRealTimeAntStickProvider>(lStick);
    lContext.HidBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    lContext.NewNotifier = [] { return std::make_unique<TQuietNotifier>(); };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.ProgramFile = lRoot / "zelvo";
    // As `main`: the GL device and the FFmpeg player.
    lContext.NewG3dDevice = []() -> std::shared_ptr<IqtnG3dDevice> {
      TqtnGraphicsGl::TOptions lOptions;
      lOptions.fPlatform = std::make_shared<TqtnQtGlPlatform>(false);
      return std::make_shared<TqtnGraphicsGl>(std::move(lOptions));
    };
    lContext.NewRlvPlayer = []() -> IqtnRlvPlayRef {
      return std::make_shared<TqtnRlvPlay>(std::make_shared<yrn::TyrnVideoFrameExtractor>());
    };

    TqtnStartupOptions lOptions;
    lOptions.OnWindow = [&](TfrmZelvo& aWindow) { new TDriver(aWindow, lScenario, lTrace, lStick, lIndexTop, lScreens); };
    const int lStatus = qtnRunProgram(lRoot, {}, std::move(lContext), lOptions);
    KeepGlDriversLoaded();
    lTrace.Write("exit", lStatus);
    return lStatus;
  } catch (const std::exception& e) {
    lTrace.Write("error", 0, 0, 0, e.what());
    std::fprintf(stderr, "ride_e2e_child: %s\n", e.what());
    return 1;
  }
}

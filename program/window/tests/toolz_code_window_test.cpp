// The real main window on the X display (the Xvfb that .ci/run starts) on
// simulators and fakes: the staff's codes of the moment, formed from the
// placeholder "staff_code_key" of config/keys.ini, typed into the window.
// The admin code toggles the admin flag; the tools page's code closes the
// current page (its own close step run, once the key is handled) and opens
// the tools page after its 1000 ms wait, kept in a screenshot. A code is computed and typed within one minute and
// tried once more when a minute boundary came between. Skips without a
// display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/core/testing/recording_context.h"
#include "app/framework/page_host.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/map/map_widget.h"
#include "pages/tools/toolz_page.h"
#include "program/window/main_window.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/session/shared_session.h"
#include "render/testing/screenshot.h"
#include "render/testing/test_needs.h"
#include "support/crypto/program_keys.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// A page that counts its ClosePage runs, with a window of its own that
// hands its keys to the main window as the ride screen's video window does.
class TOwnWindowPage final : public TfrmProto {
 public:
  explicit TOwnWindowPage(QWidget* aParent = nullptr) : TfrmProto(aParent) {
    auto* lLayout = new QVBoxLayout(this);
    fOwnWindow = new QWindow;
    fOwnWindow->installEventFilter(this);
    lLayout->addWidget(QWidget::createWindowContainer(fOwnWindow, this));
  }
  static inline int sCloses = 0;
  QWindow* OwnWindow() const { return fOwnWindow; }
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override {
    ++sCloses;
    TfrmProto::ClosePage(aSender, aAction);
  }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aWatched == fOwnWindow && aEvent->type() == QEvent::KeyPress) {
      const QString lText = static_cast<QKeyEvent*>(aEvent)->text();
      if (!lText.isEmpty()) return GetRootForm()->RouteKeyPress(lText.at(0));
    }
    return TfrmProto::eventFilter(aWatched, aEvent);
  }

 private:
  QWindow* fOwnWindow;
};

class ToolsCodeOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELVO_NEED(::qtn::test::qtnNoXDisplayReason());
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    qtnSetRiderId(0);
    fSavedTools = qtnMainPage(qtnPageTools);
    qtnRegisterToolsPage();
  }
  void TearDown() override {
    fWindow.reset();
    qtnFreeApplication();
    if (!fSavedTools.Class.IsNull()) qtnRegisterMainPage(qtnPageTools, fSavedTools);
    if (!fSavedAbout.Class.IsNull()) qtnRegisterMainPage(qtnPageAbout, fSavedAbout);
    qtnAdminFlag() = false;
  }

  // The main window shown, on its ready start page.
  void OpenWindow() {
    fWindow = std::make_unique<TfrmZelvo>(test::qtnRecordingAppContext(fLog, fSessions, fProgram));
    fWindow->setWindowFlag(Qt::FramelessWindowHint);
    fWindow->setGeometry(20, 20, 1280, 800);
    fWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fWindow.get()));
    ASSERT_TRUE(test::qtnServeUntil(
        [this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr && fWindow->ChildPage()->IsReady(); }));
  }

  // A TOwnWindowPage opened in place of the about page (the program's pages
  // are registered once the window is ready), ready and its window shown.
  QPointer<TOwnWindowPage> OpenOwnWindowPage() {
    fSavedAbout = qtnMainPage(qtnPageAbout);
    qtnRegisterMainPage(qtnPageAbout, TqtnMainPage{TqtnPageClass::Of<TOwnWindowPage>(), {}, {}});
    TOwnWindowPage::sCloses = 0;
    QPointer<TOwnWindowPage> lPage = dynamic_cast<TOwnWindowPage*>(fWindow->OpenPage(qtnPageAbout));
    if (lPage) test::qtnServeUntil([&] { return lPage->IsReady() && lPage->OwnWindow()->isExposed(); });
    return lPage;
  }

  // Types the code of the moment (0 admin, 1 tools) into the window; true
  // when aTook says it was taken. A minute boundary between computing and
  // typing gives one more try.
  bool TypeCode(int aWhich, const std::function<bool()>& aTook, QWindow* aInto = nullptr) {
    const std::vector<std::uint8_t> lKeyBytes = yrn::yrnProgramKey("staff_code_key");
    const std::string lKey(lKeyBytes.begin(), lKeyBytes.end());
    for (int lTry = 0; lTry < 2; ++lTry) {
      const int lBefore = QTime::currentTime().msecsSinceStartOfDay() / 1000;
      const std::string lCode = qtnHiddenCodes(lBefore, lKey)[static_cast<std::size_t>(aWhich)];
      if (lCode.empty()) return false;
      fTypedAt = std::chrono::steady_clock::now();
      // Into the window as the window system hands keys in.
      for (const char lDigit : lCode) QTest::keyClick(aInto ? aInto : fWindow->windowHandle(), lDigit);
      QCoreApplication::processEvents();
      if (aTook()) return true;
      if (QTime::currentTime().msecsSinceStartOfDay() / 60000 == lBefore / 60) return false;
    }
    return false;
  }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fLog;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  TqtnMainPage fSavedTools;
  TqtnMainPage fSavedAbout;
  std::unique_ptr<TfrmZelvo> fWindow;
  std::chrono::steady_clock::time_point fTypedAt;
};

TEST_F(ToolsCodeOnX, TheCodesOfTheMomentToggleTheAdminFlagAndOpenTheToolsPage) {
  ASSERT_FALSE(yrn::yrnProgramKey("staff_code_key").empty()) << "config/keys.ini ships a placeholder key";
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  const std::uint8_t lStartPage = fWindow->PageIndicator();
  ASSERT_NE(lStartPage, qtnPageTools);

  // The admin code toggles the flag; the page stays.
  ASSERT_FALSE(qtnAdminFlag());
  ASSERT_TRUE(TypeCode(0, [] { return qtnAdminFlag(); })) << "the admin code was not taken";
  EXPECT_EQ(fWindow->PageIndicator(), lStartPage);

  // The tools page's code: the page closes at once, the tools page follows
  // after the wait (the heartbeat opens it).
  ASSERT_TRUE(TypeCode(1, [this] { return fWindow->ChildPage() == nullptr; })) << "the tools code was not taken";
  ASSERT_TRUE(test::qtnServeUntil([this] {
    return fWindow->PageIndicator() == qtnPageTools && fWindow->ChildPage() && fWindow->ChildPage()->IsReady();
  }));
  const auto lWaited = std::chrono::steady_clock::now() - fTypedAt;
  EXPECT_GE(lWaited, std::chrono::milliseconds(1000));
  auto* lTools = dynamic_cast<TfrmToolz*>(fWindow->ChildPage());
  ASSERT_NE(lTools, nullptr);
  EXPECT_TRUE(fSink->fMessages.empty());

  // On the screen: the tools page's map (light grey without tiles) in the
  // main window, once the X server shows it.
  const QPoint lMap = lTools->map->mapTo(fWindow.get(), lTools->map->rect().center());
  QImage lShot;
  test::qtnServeUntil(
      [&] {
        const QPoint lOrigin = fWindow->mapToGlobal(QPoint(0, 0));
        lShot = fWindow->screen()
                    ->grabWindow(0, lOrigin.x(), lOrigin.y(), fWindow->width(), fWindow->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
        return QColor(lShot.pixel(lMap)) == QColor(211, 211, 211);
      },
      30000);
  const fs::path lKept = qtnKeepScreenshot(lShot, "tools_page_by_code.png");
  EXPECT_EQ(QColor(lShot.pixel(lMap)), QColor(211, 211, 211)) << "screen kept in " << lKept.string();
  const QPoint lButton = lTools->spbSelectGpxFolder->mapTo(fWindow.get(), QPoint(4, 4));
  EXPECT_NE(QColor(lShot.pixel(lButton)), QColor(211, 211, 211)) << "screen kept in " << lKept.string();

  // The admin code again turns the flag off.
  ASSERT_TRUE(TypeCode(0, [] { return !qtnAdminFlag(); }));
}

// The page the tools code closes gets its own close step (the ride screen
// keeps its filter there, a workout exports its ride), once.
TEST_F(ToolsCodeOnX, ThePageTheToolsCodeClosesRunsItsClosePageOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_FALSE(OpenOwnWindowPage().isNull());

  EXPECT_TRUE(TypeCode(1, [this] { return fWindow->ChildPage() == nullptr; })) << "the tools code was not taken";
  EXPECT_EQ(TOwnWindowPage::sCloses, 1);
  EXPECT_TRUE(test::qtnServeUntil([this] { return fWindow->PageIndicator() == qtnPageTools; }));
  fWindow.reset();
  EXPECT_EQ(TOwnWindowPage::sCloses, 1);
}

// The code typed into a page's own window: the page closes after the key's
// delivery, not inside it (the window goes with the page).
TEST_F(ToolsCodeOnX, TheToolsCodeTypedIntoAPagesOwnWindowClosesThePageAfterTheKey) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  const QPointer<TOwnWindowPage> lPage = OpenOwnWindowPage();
  ASSERT_FALSE(lPage.isNull());
  ASSERT_TRUE(lPage->OwnWindow()->isExposed());

  EXPECT_TRUE(TypeCode(1, [this] { return fWindow->ChildPage() == nullptr; }, lPage->OwnWindow()))
      << "the tools code was not taken";
  EXPECT_TRUE(lPage.isNull());
  EXPECT_EQ(TOwnWindowPage::sCloses, 1);
  EXPECT_TRUE(test::qtnServeUntil([this] { return fWindow->PageIndicator() == qtnPageTools; }));
}

}  // namespace
}  // namespace qtn

// No setting lost on close: the program started as `main` starts it (the
// start-up, the main window, the settings page as its start page) on
// recording services; the rider changes FTP (Tab) and then the units, then
// leaves the page one way or another; a new start shows both changes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWindow>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "pages/settings/settings_app_host.h"
#include "pages/settings/user_page.h"
#include "program/window/main_window.h"
#include "program/window/tests/driven_program.h"
#include "ridedata/model/data_model.h"
#include "ridedata/session/shared_session.h"
#include "support/io/folders.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// Ways of leaving the settings page after the changes.
enum class TLeave { OtherPage, CloseButton, ExitAction, Sigterm, IdleRule };

std::string NameOf(TLeave aLeave) {
  switch (aLeave) {
    case TLeave::OtherPage: return "AnotherPage";
    case TLeave::CloseButton: return "CloseButton";
    case TLeave::ExitAction: return "ExitAction";
    case TLeave::Sigterm: return "Sigterm";
    case TLeave::IdleRule: return "IdleRule";
  }
  return {};
}
void PrintTo(TLeave aLeave, std::ostream* aOut) { *aOut << NameOf(aLeave); }

class UnitsKept : public ::testing::TestWithParam<TLeave> {
 protected:
  UnitsKept() {
    fRoot = fs::path(fDir.path().toStdString());
    fProgram = fRoot / "prog" / "zelvo";
    fs::create_directories(fProgram.parent_path());
    fs::create_directories(fRoot / "run");
    // No update service: the settings page is the start page.
    std::ofstream(fRoot / "service.ini") << "service_host =\n";
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
    qtnRegisterSettingsMainPage();
  }
  ~UnitsKept() override { yrn::yrnSetServiceSettingsFile({}); }

  // Runs the program until its window closes; aDrive is called every 50 ms
  // with the window and the settings page once it is shown and ready,
  // until it returns true.
  int Run(const std::function<bool(TfrmZelvo&, TfrmUser&)>& aDrive) {
    return test::qtnRunDrivenProgram(fProgram, fRoot / "run", fLog, fSessions, [&](TfrmZelvo& aWindow) {
      auto* lPage = qobject_cast<TfrmUser*>(aWindow.ChildPage());
      if (lPage == nullptr || !lPage->IsReady() || lPage->Initialising()) return false;
      return aDrive(aWindow, *lPage);
    });
  }

  // The rider as the data file on disk holds it.
  TqtnDataUser Stored() const {
    TqtnFolders lFolders;
    lFolders.Initialize(true, fProgram, fProgram.parent_path() / "tmp");
    TqtnMainData lData(lFolders);
    lData.Open(nullptr);
    return lData.User();
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  fs::path fProgram;
  test::TqtnCallLog fLog;
  TqtnSharedSession fSessions;
};

TEST_P(UnitsKept, AUnitsChangeSurvivesEveryWayOfLeavingThePage) {
  const TLeave lLeave = GetParam();
  ASSERT_TRUE(Stored().Metric);
  const int lStatus = Run([&](TfrmZelvo& aWindow, TfrmUser& aPage) {
    {
      // FTP, then Tab; then the units.
      aPage.edFTP->setText("271");
      emit aPage.edFTP->editingFinished();
      aPage.cbUnits->setCurrentIndex(1);
      // On disk at once: a crash now loses nothing.
      EXPECT_FALSE(Stored().Metric);
      EXPECT_EQ(Stored().Ftp, 271);
      switch (lLeave) {
        case TLeave::OtherPage:
          aWindow.OpenPage(qtnPageAbout);
          EXPECT_EQ(aWindow.PageIndicator(), qtnPageAbout);
          aWindow.close();
          break;
        case TLeave::CloseButton:
          // What the window manager does for the close button and Alt+F4.
          aWindow.windowHandle()->close();
          break;
        case TLeave::ExitAction:
          aWindow.close();
          break;
        case TLeave::Sigterm:
          ::raise(SIGTERM);
          break;
        case TLeave::IdleRule:
          // Twenty minutes without input or riding: the settings page stays.
          for (int i = 0; i < 12005; ++i) aWindow.Heartbeat();
          EXPECT_EQ(aWindow.PageIndicator(), qtnPageSettings);
          aWindow.close();
          break;
      }
    }
    return true;
  });
  EXPECT_EQ(lStatus, 0);
  EXPECT_FALSE(Stored().Metric);
  EXPECT_EQ(Stored().Ftp, 271);

  // A new start shows both.
  int lShownUnits = -1;
  QString lShownFtp;
  Run([&](TfrmZelvo& aWindow, TfrmUser& aPage) {
    lShownUnits = aPage.cbUnits->currentIndex();
    lShownFtp = aPage.edFTP->text();
    aWindow.close();
    return true;
  });
  EXPECT_EQ(lShownUnits, 1) << "Imperial";
  EXPECT_EQ(lShownFtp, "271");
}

INSTANTIATE_TEST_SUITE_P(Ways, UnitsKept,
                         ::testing::Values(TLeave::OtherPage, TLeave::CloseButton, TLeave::ExitAction, TLeave::Sigterm,
                                           TLeave::IdleRule),
                         [](const ::testing::TestParamInfo<TLeave>& aInfo) { return NameOf(aInfo.param); });

}  // namespace
}  // namespace qtn

// The start-up's checks before the main window, offscreen on recording
// services: the number format under a comma-decimal locale, a damaged key
// file (the rider is told the file, the line and what to do; the program
// ends before anything is built), a damaged service settings file (told the
// same way; the program runs with every outside service off) and a platform
// without a video decoder.
#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "app/core/testing/recording_context.h"
#include "app/framework/main_pages.h"
#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "pages/workout_ride/workout_display.h"
#include "program/window/main_window.h"
#include "program/window/startup.h"
#include "render/testing/test_needs.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/program_keys.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;
using test::TqtnRecordingMessageSink;

std::string ReadText(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(lIn), {});
}

// The shipped key file.
std::string ShippedKeys() {
  const char* lSource = std::getenv("ZELVO_SOURCE_DIR");
  return lSource ? ReadText(fs::path(lSource) / "config" / "keys.ini") : std::string();
}

// The number of aText's line that holds aPart (1-based; 0: none).
int LineOf(const std::string& aText, const std::string& aPart) {
  std::istringstream lIn(aText);
  std::string lLine;
  for (int lNumber = 1; std::getline(lIn, lLine); ++lNumber)
    if (lLine.find(aPart) != std::string::npos) return lNumber;
  return 0;
}

class TStartupChecks : public ::testing::Test {
 protected:
  TStartupChecks() {
    fRoot = fs::path(fDir.path().toStdString());
    fProgram = fRoot / "prog" / "zelvo";
    fs::create_directories(fProgram.parent_path());
    fs::create_directories(fRoot / "run");
  }
  ~TStartupChecks() override {
    yrn::yrnSetProgramKeyFile({});
    yrn::yrnSetServiceSettingsFile({});
  }

  // Writes aText as the key file the program reads.
  fs::path Keys(const std::string& aText) {
    const fs::path lFile = fRoot / "keys.ini";
    std::ofstream(lFile, std::ios::binary | std::ios::trunc) << aText;
    yrn::yrnSetProgramKeyFile(lFile);
    return lFile;
  }
  // Writes aText as the service settings file the program reads.
  fs::path Services(const std::string& aText) {
    const fs::path lFile = fRoot / "service.ini";
    std::ofstream(lFile, std::ios::binary | std::ios::trunc) << aText;
    yrn::yrnSetServiceSettingsFile(lFile);
    return lFile;
  }

  // Whether the rider can use the window: ready, a start page shown, every
  // page button that shows enabled.
  static bool Usable(const TfrmZelvo& aWindow) {
    if (!aWindow.Ready() || aWindow.ChildPage() == nullptr) return false;
    for (const QToolButton* lButton : aWindow.PageButtons())
      if (lButton->defaultAction()->isVisible() && !lButton->isEnabled()) return false;
    return true;
  }

  // Runs the start-up; once the window can be used, aSeen runs with it and
  // the window is closed. The status of the run.
  int Run(const std::function<void(TfrmZelvo&)>& aSeen = {}) {
    TqtnAppContext lContext = test::qtnRecordingAppContext(fLog, fSessions, fProgram);
    lContext.KillAgentProcesses = [] {};
    TqtnStartupOptions lOptions = fOptions;
    lOptions.InstanceFolder = fRoot / "run";
    lOptions.OnWindow = [this, aSeen](TfrmZelvo& aWindow) {
      fWindowMade = true;
      fMessagesBeforeWindow = fSink->fMessages.size();
      auto* lTimer = new QTimer(&aWindow);
      QObject::connect(lTimer, &QTimer::timeout, &aWindow, [&aWindow, aSeen, lTimer] {
        if (!Usable(aWindow)) return;
        lTimer->stop();
        if (aSeen) aSeen(aWindow);
        aWindow.close();
      });
      lTimer->start(20);
      // A run that hangs fails instead.
      QTimer::singleShot(60000, &aWindow, [&aWindow] {
        ADD_FAILURE() << "the window never became usable";
        aWindow.close();
      });
    };
    const int lStatus = qtnRunProgram(fProgram.parent_path(), {}, std::move(lContext), lOptions);
    fAppLeft = qtnApplication() != nullptr;
    return lStatus;
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  fs::path fProgram;
  test::TqtnCallLog fLog;
  TqtnSharedSession fSessions;
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  TqtnStartupOptions fOptions;
  bool fWindowMade = false;
  bool fAppLeft = false;
  std::size_t fMessagesBeforeWindow = 0;
};

// Under LANG=de_DE.UTF-8 QApplication sets the C library's locale from the
// environment, and printf writes a decimal comma; after the start-up the
// program's numbers have their point again.
TEST_F(TStartupChecks, NumbersKeepTheirPointUnderACommaDecimalLocale) {
  const std::string lSaved = std::setlocale(LC_ALL, nullptr);
  ZELVO_NEED(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr
                 ? std::string()
                 : "the locale de_DE.UTF-8 is missing (package locales-all, scripts/install-deps.sh)");
  char lBefore[16];
  std::snprintf(lBefore, sizeof lBefore, "%.1f", 1.5);
  std::string lGrade;
  const int lStatus = Run([&](TfrmZelvo&) { lGrade = qtnGradeBoxText(3.5f); });
  std::setlocale(LC_ALL, lSaved.c_str());
  ASSERT_STREQ(lBefore, "1,5") << "the locale did not take effect";
  EXPECT_EQ(lStatus, 0);
  EXPECT_EQ(lGrade, "3.50 %");
}

// One bad line in the key file: one message naming the file and the line
// with what to do, status 1, no window, nothing built in the program
// folder.
TEST_F(TStartupChecks, ADamagedKeyFileIsNamedWithItsLineAndEndsTheStart) {
  const std::string lShipped = ShippedKeys();
  ASSERT_FALSE(lShipped.empty()) << "ZELVO_SOURCE_DIR/config/keys.ini";
  const int lAntLine = LineOf(lShipped, "ant_network_key =");
  ASSERT_GT(lAntLine, 0);
  const auto lReplaced = [&](const std::string& aValue) {
    std::string lText = lShipped;
    const auto lAt = lText.find("ant_network_key = ");
    const auto lEnd = lText.find('\n', lAt);
    return lText.replace(lAt, lEnd - lAt, "ant_network_key = " + aValue);
  };
  // The line after the shipped file's last.
  const int lLastLine = static_cast<int>(std::count(lShipped.begin(), lShipped.end(), '\n')) + 1;
  const struct {
    const char* Name;
    std::string Text;
    int Line;
    std::string Reason;
  } lCases[] = {
      {"garbage", lShipped + "garbage the rider typed\n", lLastLine,
       "line " + std::to_string(lLastLine) + " is not of the form \"name = hexadecimal digits\""},
      {"odd digits", lReplaced("B9A521FBBD72C34"), lAntLine,
       "line " + std::to_string(lAntLine) + " has an odd number of hexadecimal digits"},
      {"short key", lReplaced("B9A521FBBD72C3"), lAntLine,
       "line " + std::to_string(lAntLine) + " gives the key \"ant_network_key\" 7 bytes where it needs 8"},
  };
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Name);
    fSink->fMessages.clear();
    fWindowMade = false;
    const fs::path lFile = Keys(c.Text);
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(fWindowMade);
    EXPECT_FALSE(fAppLeft);
    EXPECT_FALSE(fs::exists(fProgram.parent_path() / "data")) << "built before the keys were checked";
    ASSERT_EQ(fSink->fMessages.size(), 1u);
    EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
    EXPECT_EQ(fSink->fMessages[0].fText,
              "The program cannot start: its key file\n" + lFile.string() + "\n" + c.Reason +
                  ".\n\nMend that line, or remove the file:\nthe next start through scripts/run.sh puts the "
                  "shipped one back.");
  }
}

// One bad line in the service settings: the rider is told before the
// window, and the program runs with every outside service off (here: no
// update service, so the settings page is the start page, not the
// first-run notice that promises a download).
TEST_F(TStartupChecks, ADamagedServiceFileIsNamedAndTheProgramRunsWithServicesOff) {
  const fs::path lFile = Services(
      "service_host = 127.0.0.1:9\nservice_scheme = http\nrace_server_address = 127.0.0.1\n"
      "this line is garbage\nmap_tile_url = http://127.0.0.1:9/{z}/{x}/{y}.png\n");
  std::uint8_t lPage = 0;
  std::string lHost = "?", lRaceServer = "?", lTiles = "?";
  const int lStatus = Run([&](TfrmZelvo& aWindow) {
    lPage = aWindow.PageIndicator();
    lHost = yrn::yrnServiceSetting("service_host");
    lRaceServer = yrn::yrnServiceSetting("race_server_address");
    lTiles = yrn::yrnServiceSetting("map_tile_url");
  });
  EXPECT_EQ(lStatus, 0);
  EXPECT_TRUE(fWindowMade);
  EXPECT_EQ(fMessagesBeforeWindow, 1u) << "told before the window";
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Warning);
  EXPECT_EQ(fSink->fMessages[0].fText,
            "The service settings file\n" + lFile.string() +
                "\nline 4 is not of the form \"name = value\".\n\nThe program runs with every outside service off "
                "(updates, nicknames, the race server, map tiles) until the file is mended.\n\nMend that line, or "
                "remove the file:\nthe next start through scripts/run.sh puts the shipped one back.");
  EXPECT_EQ(lPage, qtnPageSettings);
  EXPECT_EQ(lHost, "");
  EXPECT_EQ(lRaceServer, "");
  EXPECT_EQ(lTiles, "");
}

// Without a video decoder the start ends before anything is built, with
// the package that brings one.
TEST_F(TStartupChecks, WithoutAVideoDecoderTheStartEndsNamingThePackage) {
  int lAsked = 0;
  fOptions.HasVideoDecoder = [&] {
    ++lAsked;
    return false;
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(lAsked, 1);
  EXPECT_FALSE(fWindowMade);
  EXPECT_FALSE(fAppLeft);
  EXPECT_FALSE(fs::exists(fProgram.parent_path() / "data")) << "built before the decoder was checked";
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
  EXPECT_EQ(fSink->fMessages[0].fText, qtnNoVideoDecoderText);
  EXPECT_NE(fSink->fMessages[0].fText.find("libavcodec59"), std::string::npos);
}

}  // namespace
}  // namespace qtn

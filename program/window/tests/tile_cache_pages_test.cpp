// The riders map and the tools page, as main registers them, in the real
// main window, when their tile cache cannot be used: a cache home that
// cannot be made, or a cache folder or link of another user's there. The
// pages open as usual with no box, their maps keep the tiles in memory (no
// disk cache folder), and the program's log says why, naming the path.
// Another user's names are made by chown to nobody, which needs root, as CI
// runs; without it those cases fail under CI=true and are skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/testing/recording_context.h"
#include "pages/map/map_widget.h"
#include "pages/ride_screen/tests/ride_screen_fixture.h"
#include "pages/ridersmap/riders_map_app_host.h"
#include "pages/settings/settings_app_host.h"
#include "pages/settings/user_page.h"
#include "pages/tools/toolz_page.h"
#include "program/window/main_window.h"
#include "support/platform/program_log.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t cNobody = 65534;

class TileCachePages : public RideScreenFixture {
 protected:
  ~TileCachePages() override {
    fWindow.reset();
    qtnFreeApplication();
    yrn::yrnSetLogSink({});
  }
  std::unique_ptr<TfrmZelvo> fWindow;
};

TEST_F(TileCachePages, WithoutAUsableCacheTheMapsOpenAndKeepTheirTilesInMemory) {
  qtnRegisterSettingsMainPage();
  qtnRegisterRidersMapMainPage();
  qtnRegisterToolsPage();
  std::vector<std::string> lLog;
  yrn::yrnSetLogSink([&lLog](yrn::TyrnLogLevel, std::string_view aText) { lLog.emplace_back(aText); });

  // The cache home of the application's temporary root (no rider's own).
  const fs::path lHome = fProgram.parent_path() / "tmp" / "cache";
  const fs::path lTheirs = fProgram.parent_path() / "theirs";
  struct TCase {
    const char* fWhat;
    bool fAsAnotherUser;
    std::function<void()> fPlant;
    fs::path fNamed;  // the path the log must name
  };
  const TCase lCases[] = {
      {"a cache home that cannot be made (a file in its place)", false,
       [&] { std::ofstream(lHome) << "not a folder"; }, lHome},
      {"another user's zelvo folder in the cache home", true,
       [&] {
         fs::create_directories(lHome / "zelvo");
         ASSERT_EQ(::chown((lHome / "zelvo").c_str(), cNobody, cNobody), 0);
       },
       lHome / "zelvo"},
      {"another user's link at zelvo to his open folder", true,
       [&] {
         fs::create_directories(lHome);
         fs::create_directories(lTheirs);
         fs::permissions(lTheirs, fs::perms::all);
         ASSERT_EQ(::chown(lTheirs.c_str(), cNobody, cNobody), 0);
         fs::create_directory_symlink(lTheirs, lHome / "zelvo");
         ASSERT_EQ(::lchown((lHome / "zelvo").c_str(), cNobody, cNobody), 0);
       },
       lHome / "zelvo"},
  };

  fWindow = std::make_unique<TfrmZelvo>(Context(true));
  fWindow->resize(1400, 900);
  fWindow->show();
  ASSERT_TRUE(qtnServeUntil([this] { return fWindow->Ready() && fWindow->ChildPage() != nullptr; }));
  fWindow->HeartbeatTimer().stop();
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    if (lCase.fAsAnotherUser && ::geteuid() != 0) {
      const char* lCi = std::getenv("CI");
      if (lCi != nullptr && std::string(lCi) == "true") {
        ADD_FAILURE() << "planting as another user needs root";
      } else {
        std::printf("skipped (needs root): %s\n", lCase.fWhat);
      }
      continue;
    }
    std::error_code lError;
    fs::remove_all(lHome, lError);
    fs::remove_all(lTheirs, lError);
    lCase.fPlant();
    if (HasFatalFailure()) return;
    lLog.clear();
    fSink->fMessages.clear();

    // The tools page.
    TfrmProto* lTools = fWindow->OpenPage(qtnPageTools);
    ASSERT_NE(lTools, nullptr);
    ASSERT_TRUE(qtnServeUntil([&] { return fWindow->ChildPage() == lTools && lTools->IsReady(); }));
    auto* lToolsMap = lTools->findChild<TqtnMapWidget*>();
    ASSERT_NE(lToolsMap, nullptr);
    EXPECT_TRUE(lToolsMap->DiskCacheFolder().empty()) << lToolsMap->DiskCacheFolder();

    // The riders map, from the settings page.
    auto* lSettings = dynamic_cast<TfrmUser*>(fWindow->OpenPage(qtnPageSettings));
    ASSERT_NE(lSettings, nullptr);
    ASSERT_TRUE(qtnServeUntil([&] { return fWindow->ChildPage() == lSettings && lSettings->IsReady(); }));
    lSettings->OpenRidersMap();
    ASSERT_TRUE(qtnServeUntil([&] { return lSettings->ChildPage() != nullptr && lSettings->ChildPage()->IsReady(); }));
    auto* lRidersMap = lSettings->ChildPage()->findChild<TqtnMapWidget*>();
    ASSERT_NE(lRidersMap, nullptr);
    // Its cache is looked for once the page was first shown.
    const auto lLines = [&] {
      std::vector<std::string> lFound;
      for (const std::string& lLine : lLog)
        if (lLine.find("The map keeps its tiles in memory only") != std::string::npos) lFound.push_back(lLine);
      return lFound;
    };
    EXPECT_TRUE(qtnServeUntil([&] { return lLines().size() >= 2 || !fSink->fMessages.empty(); }));
    qtnServeUntil([] { return false; }, 100);
    EXPECT_TRUE(lRidersMap->DiskCacheFolder().empty()) << lRidersMap->DiskCacheFolder();
    lSettings->ChildPage()->close();
    qtnServeUntil([&] { return lSettings->ChildPage() == nullptr; }, 2000);

    EXPECT_EQ(fSink->Texts(), std::vector<std::string>{}) << "no box";
    EXPECT_EQ(lLines().size(), 2u) << "one line for each map";
    for (const std::string& lLine : lLines()) EXPECT_NE(lLine.find(lCase.fNamed.string()), std::string::npos) << lLine;
    // Nothing went into another user's folder.
    if (fs::is_directory(lTheirs)) {
      EXPECT_TRUE(fs::is_empty(lTheirs));
    }
  }
}

}  // namespace
}  // namespace qtn::test

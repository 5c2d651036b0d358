// The update session's real worker: requests, cancels and flag reads from
// the test thread (playing the UI thread) while the worker transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "network/testing/hanging_name_lookup.h"
#include "network/update/tests/update_test_support.h"
#include "network/update/update_session.h"

namespace qtn {
namespace {

using test::TqtnHttpTestServer;
using TFault = TqtnHttpTestServer::TFault;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits in real time until aDone holds; the bound only guards against a hang.
bool WaitUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit = 10s) {
  const auto lDeadline = std::chrono::steady_clock::now() + aLimit;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > lDeadline) return aDone();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class UpdateSessionThreaded : public test::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // A long low-speed limit: only a cancel can end a stall quickly.
    WriteSettings("http", 5, 60);
    const std::string lVer = "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=5\nvideo=1\nvideo1=1\n"
                             "video2=1\nvideo3=1\nnetconfig=3\n";
    WriteFile(fDir / "srv" / "version.ini", lVer);
    WriteFile(fDir / "prog" / "data" / "updates" / "version.ini", lVer);
    WriteFile(fDir / "prog" / "zelvo_bridge", "bridge");
    for (const char* lName : {"video.txt", "video1.txt", "video2.txt", "video3.txt"}) {
      WriteFile(fDir / "prog" / "data" / "videodef" / lName, "x");
    }
    // rides.xml and netconfig.xml are missing: both are needed.
    WriteFile(fDir / "srv" / "rides.zip", std::string(200000, 'r'));
    WriteFile(fDir / "srv" / "netconfig.xml", std::string(200000, 'n'));
    SignServed();
  }
  TqtnNetworkUpdateSession::TOptions Options() {
    TqtnNetworkUpdateSession::TOptions lOptions;
    lOptions.fServer = &fBus;
    lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
    lOptions.fPublicKey = [this] { return fKey.PublicKeyDer(); };
    return lOptions;
  }
  test::TRecordingServer fBus;
};

TEST_F(UpdateSessionThreaded, CancelAbortsAHeldDownloadAndTheNextRequestKeepsPending) {
  fHttp->SetFault("//yrn_zelvo/rides.zip", TFault::Stall);
  fHttp->SetFault("//yrn_zelvo/netconfig.xml", TFault::Stall);
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  ASSERT_TRUE(WaitUntil([&] { return fHttp->StallsStarted() == 1; }));
  EXPECT_TRUE(lSession.IsBusy());
  EXPECT_TRUE(lSession.Pending());

  // A new request while the server holds the download open.
  const auto lCancelled = std::chrono::steady_clock::now();
  lSession.Request(cUpdateNetConfig);
  EXPECT_TRUE(lSession.Pending());
  ASSERT_TRUE(WaitUntil([&] { return fHttp->StallsStarted() == 2; }));
  // Well inside the 60 s limit: the cancel ended the first transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - lCancelled, 5s);
  EXPECT_FALSE(fs::exists(Temp() / "rides.zip.tmp"));
  // The interrupted request's finish left the new one's flags alone.
  EXPECT_TRUE(lSession.Pending());
  EXPECT_TRUE(lSession.IsBusy());

  fHttp->ReleaseStalls();  // the held netconfig.xml ends short: a failure
  ASSERT_TRUE(WaitUntil([&] { return !lSession.Pending(); }));
  EXPECT_FALSE(lSession.IsBusy());
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 4, 6, 0, 1, 2, 13, 15}));
  EXPECT_TRUE(lSession.fError);

  // And a clean request afterwards.
  fHttp->SetFault("//yrn_zelvo/netconfig.xml", TFault::None);
  lSession.Request(cUpdateNetConfig);
  ASSERT_TRUE(WaitUntil([&] { return !lSession.Pending(); }));
  EXPECT_TRUE(lSession.fNetConfig);
  EXPECT_FALSE(lSession.fError);
  EXPECT_EQ(ReadFile(Temp() / "netconfig.xml"), std::string(200000, 'n'));
}

TEST_F(UpdateSessionThreaded, UiThreadRequestsCancelsAndReadsFlagsWhileTheWorkerTransfers) {
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.SetApiUrl(ApiUrl());
  int lSeen = 0;
  for (int i = 0; i < 60; ++i) {
    switch (i % 5) {
      case 0: lSession.Request(cUpdateRides | cUpdateNetConfig); break;
      case 1: lSession.SetBaseUrl(BaseUrl()); break;
      case 2: lSession.ResetRequest(); break;
      case 3: lSession.Request(cUpdateNicknameList); break;
      case 4: lSession.SetBusy(false); break;
    }
    for (int k = 0; k < 20; ++k) {
      lSeen += lSession.IsBusy() + lSession.Pending() + lSession.fResultsReady + lSession.fRides + lSession.fError +
               lSession.fVideo[0] + static_cast<int>(lSession.GetBaseUrl().size() > 0);
      if (k % 7 == 0) lSession.ClearResults();
      std::this_thread::sleep_for(100us);
    }
  }
  (void)lSeen;
  // The last request runs to its end.
  lSession.Request(cUpdateRides);
  ASSERT_TRUE(WaitUntil([&] { return !lSession.Pending(); }));
  EXPECT_TRUE(lSession.fRides);
  EXPECT_FALSE(lSession.IsBusy());
}

// A package trickled just above the low-speed limit (1,100 bytes a second
// against 1,024; the window here is 60 s) would take hours; it ends at its
// overall limit, "package_timeout_seconds" (2 s here, a day by default):
// the request fails and nothing of it stays in temp. The wait only guards
// against a hang.
TEST_F(UpdateSessionThreaded, APackageTrickledAboveTheLowSpeedLimitEndsAtItsTimeLimit) {
  {
    std::ofstream lOut(fDir / "service.ini", std::ios::app);
    lOut << "package_timeout_seconds = 2\n";
  }
  yrn::yrnSetServiceSettingsFile(fDir / "service.ini");
  fHttp->SetTrickle("//yrn_zelvo/rides.zip", 1100);
  TqtnNetworkUpdateSession lSession(fFolders, Options());
  lSession.SetBaseUrl(BaseUrl());
  lSession.Request(cUpdateRides);
  EXPECT_TRUE(WaitUntil([&] { return !lSession.Pending(); }, 30s));
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 4, 6}));
  EXPECT_TRUE(lSession.fError);
  EXPECT_FALSE(fs::exists(Temp() / "rides.zip.tmp"));
  EXPECT_FALSE(fs::exists(Temp() / "rides.zip"));
}

TEST_F(UpdateSessionThreaded, DestroyingTheSessionEndsAHeldTransferPromptly) {
  fHttp->SetFault("//yrn_zelvo/rides.zip", TFault::Stall);
  auto lSession = std::make_unique<TqtnNetworkUpdateSession>(fFolders, Options());
  lSession->SetBaseUrl(BaseUrl());
  lSession->Request(cUpdateRides);
  ASSERT_TRUE(WaitUntil([&] { return fHttp->StallsStarted() == 1; }));
  const auto lStart = std::chrono::steady_clock::now();
  lSession.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - lStart, 5s);
}

// A session destroyed (as the window closes) while the name lookup of its
// transfer hangs (offline, a lookup takes ten seconds and more to fail)
// returns while it still hangs: libcurl's resolver thread is left to end by
// itself. A destructor that waits for it is let go by the watchdog.
TEST_F(UpdateSessionThreaded, DestroyingTheSessionWhileANameLookupHangsReturnsAtOnce) {
  test::TqtnHangingNameLookup lLookup("updates.lookup-hangs.test");
  auto lSession = std::make_unique<TqtnNetworkUpdateSession>(fFolders, Options());
  lSession->SetBaseUrl("updates.lookup-hangs.test" + std::string(qtnServiceDownloadPath));
  lSession->Request(cUpdateRides);
  ASSERT_TRUE(lLookup.WaitForLookups(1, 10s));
  const auto lStart = std::chrono::steady_clock::now();
  // Far above a destructor's usual milliseconds, far below a lookup's
  // ten seconds.
  const bool lReturned = lLookup.ReturnsWhileHanging([&] { lSession.reset(); }, 3s);
  const auto lTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lStart);
  EXPECT_TRUE(lReturned) << "the destructor waited for the name lookup";
  EXPECT_EQ(lLookup.Waiting(), 1) << "the lookup ended before the destructor returned";
  std::cout << "destroyed in " << lTook.count() << " ms while the lookup hung\n";
}

}  // namespace
}  // namespace qtn

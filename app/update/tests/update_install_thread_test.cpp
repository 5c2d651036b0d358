// The install procedure's thread: the installation, signature checks
// included, runs off the calling (UI) thread, which stays free and finishes
// it; while it runs nothing else of the updates starts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/update/update_operations.h"
#include "network/update/tests/update_test_support.h"
#include "support/io/testing/zip_builder.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeShell final : public IqtnUpdateShell {
 public:
  void ClosePage() override {}
  void OpenSettingsPage() override {}
  void Quit() override {}
};

// A gate the installation's thread waits at (a watchdog, not a timing).
class TGate {
 public:
  // On the installation's thread: says it arrived, then waits to be let on;
  // false when nobody did within 20 s.
  bool ArriveAndWait() {
    std::unique_lock lGuard(fLock);
    fArrived = true;
    fThread = std::this_thread::get_id();
    fChanged.notify_all();
    return fChanged.wait_for(lGuard, 20s, [this] { return fOpen; });
  }
  bool WaitArrived() {
    std::unique_lock lGuard(fLock);
    return fChanged.wait_for(lGuard, 20s, [this] { return fArrived; });
  }
  void Open() {
    std::lock_guard lGuard(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  std::thread::id Thread() {
    std::lock_guard lGuard(fLock);
    return fThread;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fArrived = false;
  bool fOpen = false;
  std::thread::id fThread;
};

class UpdateInstallThread : public test::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    WriteFile(fFolders.GetUpdatesDirectory() / "version.ini",
              "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
              "netconfig=1\n");
    WriteFile(fFolders.GetUpdatesDirectory() / "netconfig.xml", "<servers/>");
    for (const char* lName : {"rides.xml", "video.txt", "video1.txt", "video2.txt", "video3.txt"}) {
      WriteFile(fFolders.GetVideoDefDirectory() / lName, "old");
    }
    WriteFile(fDir / "prog" / "zelvo_bridge", "bridge");
    WriteFile(fDir / "srv" / "version.ini",
              "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=5\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
              "netconfig=1\n");
    yrn::test::yrnWriteTestZip(fDir / "srv" / "rides.zip", {{"rides.xml", "<rides v5/>"}});
    SignServed();

    TqtnNetworkUpdateSession::TOptions lOptions;
    lOptions.fServer = &fBus;
    lOptions.fStartWorker = false;
    lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
    lOptions.fPublicKey = [this] { return fKey.PublicKeyDer(); };
    fSession = std::make_unique<TqtnNetworkUpdateSession>(fFolders, lOptions);

    TqtnUpdateOperations::TContext lContext;
    lContext.Session = fSession.get();
    lContext.Folders = &fFolders;
    lContext.ProgramFile = fDir / "prog" / "zelvo";
    lContext.PublicKey = [this] { return fKey.PublicKeyDer(); };
    lContext.ProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
    lContext.DownloadBase = [this] { return BaseUrl(); };
    lContext.ApiUrl = [this] { return ApiUrl(); };
    lContext.ReloadCatalogue = [this] { fReloadThreads.push_back(std::this_thread::get_id()); };
    lContext.EndProcessAtOnce = [] { ADD_FAILURE() << "no new program starts here"; };
    lContext.AfterStep = [this](std::string_view aStep) {
      if (aStep == "checked") fReleased = fGate.ArriveAndWait();
    };
    fOps = std::make_unique<TqtnUpdateOperations>(lContext);
    ASSERT_TRUE(fOps->RequestNetworkUpdate(cUpdateRides));
    fSession->RunQueuedRequests();
    ASSERT_TRUE(fOps->UpdatesReady());
  }
  void TearDown() override {
    fGate.Open();
    fOps.reset();
    fSession.reset();
    UpdateFixture::TearDown();
  }

  test::TRecordingServer fBus;
  std::unique_ptr<TqtnNetworkUpdateSession> fSession;
  std::unique_ptr<TqtnUpdateOperations> fOps;
  TGate fGate;
  bool fReleased = false;  // written by the installation's thread before it ends
  std::vector<std::thread::id> fReloadThreads;
};

// The installation stops at its gate after the signature checks: the
// procedure has returned, and the calling thread finds the operations busy
// until it finishes the installation itself.
TEST_F(UpdateInstallThread, TheInstallationRunsOffTheCallingThreadWhichFinishesIt) {
  FakeShell lShell;
  ASSERT_TRUE(fOps->RunInstallProcedure(lShell));
  ASSERT_TRUE(fGate.WaitArrived());
  EXPECT_NE(fGate.Thread(), std::this_thread::get_id());
  // While it runs nothing else starts.
  EXPECT_TRUE(fOps->IsUpdateBusy());
  EXPECT_FALSE(fOps->UpdateCheckAllowed());
  EXPECT_FALSE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
  EXPECT_FALSE(fOps->Retry());
  EXPECT_FALSE(fOps->RunInstallProcedure(lShell));
  EXPECT_EQ(fOps->RegisterNickname({"rider@example.org", "secret", "Rider"}), TqtnRegistrationStart::NotQueued);
  EXPECT_FALSE(fOps->FinishInstall().has_value());
  EXPECT_FALSE(fSession->Pending());
  fGate.Open();

  ASSERT_TRUE(fOps->WaitInstallEnded(60s));
  EXPECT_TRUE(fReleased);
  EXPECT_TRUE(fReloadThreads.empty());  // not on the installation's thread
  const std::optional<TqtnUpdateOperations::TInstallOutcome> lOutcome = fOps->FinishInstall();
  ASSERT_TRUE(lOutcome.has_value());
  EXPECT_EQ(lOutcome->Error, "");
  EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "<rides v5/>");
  EXPECT_EQ(fReloadThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_FALSE(fOps->IsUpdateBusy());
  EXPECT_TRUE(fOps->UpdateCheckAllowed());
}

// Destroying the operations (the program closes) while the installation
// runs waits for it to end.
TEST_F(UpdateInstallThread, DestroyingTheOperationsWaitsForTheInstallation) {
  FakeShell lShell;
  ASSERT_TRUE(fOps->RunInstallProcedure(lShell));
  ASSERT_TRUE(fGate.WaitArrived());
  std::thread lOpener([this] {
    std::this_thread::sleep_for(20ms);
    fGate.Open();
  });
  fOps.reset();
  lOpener.join();
  EXPECT_TRUE(fReleased);
  EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "<rides v5/>");
}

}  // namespace
}  // namespace qtn

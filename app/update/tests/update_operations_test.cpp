#include "app/update/update_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "app/update/tests/update_test_helpers.h"
#include "network/update/tests/update_test_support.h"
#include "network/update/update_signature.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/testing/zip_builder.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

class FakeShell final : public IqtnUpdateShell {
 public:
  void ClosePage() override { fCalls.push_back("close page"); }
  void OpenSettingsPage() override { fCalls.push_back("settings"); }
  void Quit() override { fCalls.push_back("quit"); }
  std::vector<std::string> fCalls;
};

constexpr const char* kRemoteVersions =
    "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=5\nvideo=3\nvideo1=1\nvideo2=1\nvideo3=1\nnetconfig=1\n";

// The update session against the loopback HTTP server, with the
// application's operations over it.
class UpdateOperations : public test::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // Installed before: everything but a newer catalogue and video.
    WriteFile(fFolders.GetUpdatesDirectory() / "version.ini",
              "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\nnetconfig=1\n");
    WriteFile(fFolders.GetUpdatesDirectory() / "netconfig.xml", "<servers/>");
    for (const char* lName : {"rides.xml", "video.txt", "video1.txt", "video2.txt", "video3.txt"}) {
      WriteFile(fFolders.GetVideoDefDirectory() / lName, "old");
    }
    WriteFile(fDir / "prog" / "zelvo_bridge", "bridge");
    // Served: version.ini, rides.zip and video.zip with their signatures.
    WriteFile(fDir / "srv" / "version.ini", kRemoteVersions);
    yrn::test::yrnWriteTestZip(fDir / "srv" / "rides.zip", {{"rides.xml", "<rides v5/>"}});
    yrn::test::yrnWriteTestZip(fDir / "srv" / "video.zip", {{"video.txt", "video 3"}, {"clips/a.txt", "a"}});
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
    lContext.DownloadBase = [this] { return fHost.empty() ? std::string() : BaseUrl(); };
    lContext.ApiUrl = [this] { return fHost.empty() ? std::string() : ApiUrl(); };
    lContext.ReloadCatalogue = [this] { ++fReloads; };
    lContext.RestartRace = [this] { ++fRaceRestarts; };
    lContext.EndProcessAtOnce = [this] { ++fEnds; };
    fOps = std::make_unique<TqtnUpdateOperations>(lContext);
  }
  void TearDown() override {
    fOps.reset();
    fSession.reset();
    UpdateFixture::TearDown();
  }
  void Check() {
    ASSERT_TRUE(fOps->RequestNetworkUpdate(cUpdateRides | cUpdateVideos));
    EXPECT_TRUE(fOps->IsUpdateBusy());
    EXPECT_FALSE(fOps->UpdateCheckAllowed());
    fSession->RunQueuedRequests();
  }

  // The program folder but temp (the installation empties that of the
  // items it was asked for, whatever happens).
  std::map<std::string, std::string> Installed() {
    auto lFiles = test::Snapshot(fDir / "prog");
    std::erase_if(lFiles, [](const auto& aFile) { return aFile.first.starts_with("data/temp"); });
    return lFiles;
  }
  // The installation, with a walk of the program folder before and after:
  // the refusal's message, and whether nothing changed anywhere.
  std::pair<std::string, bool> InstallRefused(const TqtnUpdateItems& aItems) {
    const auto lBefore = Installed();
    std::string lMessage;
    try {
      fOps->InstallUpdates(aItems);
    } catch (const EqtnUpdateInstall& aError) {
      lMessage = aError.what();
    }
    return {lMessage, Installed() == lBefore};
  }

  // The install procedure to its end: started, its thread waited for
  // (a watchdog, not a timing), finished here.
  TqtnUpdateOperations::TInstallOutcome Install(FakeShell& aShell) {
    EXPECT_TRUE(fOps->RunInstallProcedure(aShell));
    EXPECT_TRUE(fOps->WaitInstallEnded(std::chrono::seconds(60)));
    std::optional<TqtnUpdateOperations::TInstallOutcome> lOutcome = fOps->FinishInstall();
    EXPECT_TRUE(lOutcome.has_value());
    EXPECT_FALSE(fOps->Installing());
    return lOutcome.value_or(TqtnUpdateOperations::TInstallOutcome{});
  }
  // The files left in temp but version.ini and its signature.
  std::vector<std::string> LeftInTemp() {
    std::vector<std::string> lLeft;
    for (const auto& lEntry : fs::directory_iterator(Temp())) {
      const std::string lName = lEntry.path().filename().string();
      if (!lName.starts_with("version.ini")) lLeft.push_back(lName);
    }
    std::sort(lLeft.begin(), lLeft.end());
    return lLeft;
  }

  test::TRecordingServer fBus;
  std::unique_ptr<TqtnNetworkUpdateSession> fSession;
  std::unique_ptr<TqtnUpdateOperations> fOps;
  std::string fHost = "loopback";
  int fReloads = 0;
  int fRaceRestarts = 0;
  int fEnds = 0;
};

TEST_F(UpdateOperations, FetchedRidesAndVideoAreInstalledEndToEnd) {
  EXPECT_TRUE(fOps->UpdateCheckAllowed());
  Check();
  ASSERT_TRUE(fOps->UpdatesReady()) << "codes " << ::testing::PrintToString(fBus.Codes());
  EXPECT_FALSE(fOps->SoftwareUpdateReady());
  EXPECT_FALSE(fOps->UpdateCheckAllowed());  // a result is pending
  FakeShell lShell;
  const TqtnUpdateOperations::TInstallOutcome lOutcome = Install(lShell);
  EXPECT_EQ(lOutcome.Error, "");
  const TqtnUpdateInstallResult& lResult = lOutcome.Result;
  EXPECT_EQ(lShell.fCalls, std::vector<std::string>{"settings"});
  const fs::path lVideoDef = fFolders.GetVideoDefDirectory();
  EXPECT_EQ(ReadFile(lVideoDef / "rides.xml"), "<rides v5/>");
  EXPECT_EQ(ReadFile(lVideoDef / "video.txt"), "video 3");
  EXPECT_EQ(ReadFile(lVideoDef / "clips" / "a.txt"), "a");
  EXPECT_EQ(ReadFile(lVideoDef / "video1.txt"), "old");
  EXPECT_EQ(fReloads, 1);
  EXPECT_EQ(fRaceRestarts, 0);
  EXPECT_EQ(fEnds, 0);
  EXPECT_TRUE(lResult.VersionsRecorded);
  EXPECT_EQ(ReadFile(fFolders.GetUpdatesDirectory() / "version.ini"), kRemoteVersions);
  EXPECT_TRUE(LeftInTemp().empty());
  // The results are cleared: a new check may start.
  EXPECT_FALSE(fOps->UpdatesReady());
  EXPECT_TRUE(fOps->UpdateCheckAllowed());
  fOps->UpdateCheckHold = true;
  EXPECT_FALSE(fOps->UpdateCheckAllowed());
}

// A package whose signature does not hold is refused as soon as it is
// fetched: the check fails (code 9), nothing is offered, nothing of the
// request stays in temp and nothing is installed.
TEST_F(UpdateOperations, ASignatureRefusedOnTheServerSideIsNotInstalled) {
  // The service's signature is another key's.
  yrn::test::TyrnTestSigningKey lOther;
  lOther.SignFile(fDir / "srv" / "video.zip");
  Check();
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 4, 5, 7, 9}));
  EXPECT_FALSE(fOps->UpdatesReady());
  EXPECT_TRUE(fOps->UpdateError());
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "old");
  EXPECT_NE(ReadFile(fFolders.GetUpdatesDirectory() / "version.ini"), kRemoteVersions);
}

TEST_F(UpdateOperations, RegisterNicknameInstallsAPendingResultFirst) {
  Check();
  ASSERT_TRUE(fOps->UpdatesReady());
  EXPECT_EQ(fOps->RegisterNickname({"rider@example.org", "secret", "Rider"}), TqtnRegistrationStart::Queued);
  // Installed on its own thread; the registration is queued once the
  // installation is finished.
  EXPECT_TRUE(fOps->IsUpdateBusy());
  EXPECT_FALSE(fSession->Pending());
  ASSERT_TRUE(fOps->WaitInstallEnded(std::chrono::seconds(60)));
  ASSERT_TRUE(fOps->FinishInstall().has_value());
  EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "<rides v5/>");
  EXPECT_EQ(ReadFile(fFolders.GetUpdatesDirectory() / "version.ini"), kRemoteVersions);
  EXPECT_EQ(fReloads, 1);
  EXPECT_TRUE(fSession->Pending());  // the registration is queued
}

// No check ran, so the session had no download base: every request starts
// with version.ini, and the registration must not end there unsent.
TEST_F(UpdateOperations, ARegistrationBeforeAnyCheckReachesTheService) {
  ASSERT_TRUE(fSession->GetBaseUrl().empty());
  fHttp->AddApiReply("response JSON: {\"result\":{\"error_code\":3,\"message\":\"\"}}");
  fHttp->AddApiReply(
      "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"nickname\":\"Rider\",\"customer_id\":12}}");
  fHttp->AddApiReply(
      "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":12,"
      "\"nickname\":\"Rider\"}]}}");
  EXPECT_EQ(fOps->RegisterNickname({"rider@example.org", "secret", "Rider"}), TqtnRegistrationStart::Queued);
  fSession->RunQueuedRequests();
  std::vector<std::string> lSent;
  for (const auto& lRequest : fHttp->Requests())
    lSent.push_back(lRequest.fMethod == "POST" ? "POST " + lRequest.Field("action") : lRequest.fTarget);
  EXPECT_EQ(lSent, (std::vector<std::string>{"//yrn_zelvo/version.ini", "//yrn_zelvo/version.ini.sig",
                                             "POST get_nickname", "POST register_nickname", "POST get_nickname_list"}));
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 29, 33}));
  EXPECT_FALSE(fOps->IsUpdateBusy());
}

TEST_F(UpdateOperations, TheNicknameListBeforeAnyCheckReachesTheService) {
  fHttp->AddApiReply(
      "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":12,"
      "\"nickname\":\"Rider\"}]}}");
  EXPECT_TRUE(fOps->RequestNicknameList());
  fSession->RunQueuedRequests();
  ASSERT_EQ(fBus.OfType<TqtnEventNetworGotNickTable>().size(), 1u);
  EXPECT_EQ(fHttp->RequestedTargets(), (std::vector<std::string>{"//yrn_zelvo/version.ini",
                                                                 "//yrn_zelvo/version.ini.sig", "/zelvo_api/index.php"}));
  fHost.clear();
  EXPECT_FALSE(fOps->RequestNicknameList());
}

TEST_F(UpdateOperations, RetryQueuesTheFullCheckAndReturns) {
  fs::remove(fDir / "srv" / "version.ini");
  Check();
  EXPECT_TRUE(fSession->fError);
  EXPECT_TRUE(fOps->UpdateError());
  EXPECT_FALSE(fOps->UpdatesReady());
  fHttp->ClearRequests();
  EXPECT_TRUE(fOps->Retry());
  // Queued, not run: the caller returns to its loop at once.
  EXPECT_TRUE(fOps->IsUpdateBusy());
  EXPECT_FALSE(fSession->fError);
  EXPECT_FALSE(fOps->UpdateError());
  EXPECT_TRUE(fHttp->RequestedTargets().empty());
  ServeVersions(kRemoteVersions);
  fSession->RunQueuedRequests();
  EXPECT_TRUE(fOps->UpdatesReady());
  EXPECT_FALSE(fOps->UpdateError());
}

TEST_F(UpdateOperations, NothingStartsWithoutAServiceHost) {
  fHost.clear();
  EXPECT_FALSE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
  EXPECT_FALSE(fOps->IsUpdateBusy());
  EXPECT_FALSE(fOps->Retry());
  EXPECT_EQ(fOps->RegisterNickname({"rider@example.org", "secret", "Rider"}), TqtnRegistrationStart::NotQueued);
  fSession->RunQueuedRequests();
  EXPECT_TRUE(fHttp->RequestedTargets().empty());
}

TEST_F(UpdateOperations, AProgramUpdateWhosePackageIsMissingQuits) {
  fSession->fResultsReady = true;
  fSession->fSoftware = true;
  FakeShell lShell;
  const TqtnUpdateInstallResult lResult = Install(lShell).Result;
  EXPECT_EQ(lShell.fCalls, (std::vector<std::string>{"close page", "quit"}));
  EXPECT_EQ(lResult.Missing, std::vector<std::string>{"software.zip"});
  EXPECT_FALSE(lResult.VersionsRecorded);
  EXPECT_EQ(fEnds, 0);
}

// A result waiting to be installed is kept: neither the nickname list nor a
// new check starts (each would clear it first).
TEST_F(UpdateOperations, APendingUpdateSurvivesANicknameRequestAndAPeriodicCheck) {
  Check();
  ASSERT_TRUE(fOps->UpdatesReady());
  fHttp->ClearRequests();
  EXPECT_FALSE(fOps->RequestNicknameList());
  EXPECT_FALSE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
  fSession->RunQueuedRequests();
  EXPECT_TRUE(fHttp->RequestedTargets().empty());
  EXPECT_TRUE(fOps->UpdatesReady());
  EXPECT_TRUE(fSession->fRides);
  FakeShell lShell;
  Install(lShell);
  EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "<rides v5/>");
  // Installed: requests start again.
  EXPECT_TRUE(fOps->RequestNicknameList());
}

// Packages whose signature is garbage, missing or another key's, through
// the real session and installation: refused as soon as they are fetched
// (never offered, nothing kept in temp), and nothing is written anywhere.
TEST_F(UpdateOperations, APackageWithABadSignatureWritesNothing) {
  yrn::test::TyrnTestSigningKey lOther;
  const fs::path lSig = fDir / "srv" / "rides.zip.sig";
  struct TCase {
    const char* fWhat;
    std::function<void()> fSpoil;
  };
  const TCase lCases[] = {
      {"garbage", [&] { WriteFile(lSig, "15 bytes of junk"); }},
      {"another key",
       [&] { lOther.SignFile(fDir / "srv" / "rides.zip", {}, qtnUpdateSignedPreamble("rides.zip", "5")); }},
      {"missing", [&] { fs::remove(lSig); }},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    SignServed();
    lCase.fSpoil();
    fs::remove_all(fFolders.GetTempDirectory());
    fOps->CancelUpdates();
    fBus.Clear();
    Check();
    EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 4, 6}));
    EXPECT_FALSE(fOps->UpdatesReady());
    EXPECT_FALSE(fSession->fRides);
    EXPECT_TRUE(LeftInTemp().empty());
    // The installation, asked all the same, finds nothing to install.
    TqtnUpdateItems lItems = fOps->DownloadedItems();
    lItems.Rides = true;
    const auto [lMessage, lUnchanged] = InstallRefused(lItems);
    EXPECT_EQ(lMessage, "");
    EXPECT_TRUE(lUnchanged);
    EXPECT_EQ(ReadFile(fFolders.GetVideoDefDirectory() / "rides.xml"), "old");
  }
}

// A validly signed package served under another package's name: the rides
// package as the bridge, which would unpack into the program folder. Its
// signature does not hold for that name: the bridge is not offered (a
// bridge failure is silent) and not kept; rides and video go on.
TEST_F(UpdateOperations, ASignedPackageUnderAnotherNameIsRefused) {
  fs::remove(fDir / "prog" / "zelvo_bridge");  // needed: the bridge is fetched
  fs::copy_file(fDir / "srv" / "rides.zip", fDir / "srv" / "zelvo_bridge.zip");
  fs::copy_file(fDir / "srv" / "rides.zip.sig", fDir / "srv" / "zelvo_bridge.zip.sig");
  Check();
  EXPECT_FALSE(fSession->fBridge);
  EXPECT_EQ(LeftInTemp(), (std::vector<std::string>{"rides.zip", "rides.zip.sig", "video.zip", "video.zip.sig"}));
  ASSERT_TRUE(fOps->UpdatesReady());
  FakeShell lShell;
  EXPECT_EQ(Install(lShell).Error, "");
  EXPECT_FALSE(fs::exists(fDir / "prog" / "rides.xml"));
  EXPECT_FALSE(fs::exists(fDir / "prog" / "zelvo_bridge"));
}

// An older program, validly signed for its own version, served again
// under a newer version.ini: refused as soon as it is fetched (code 12),
// never offered and not kept.
TEST_F(UpdateOperations, AnOlderSignedProgramServedAgainIsRefused) {
  ServeVersions("[VER]\nzelvo_bridge=1.0.0.0\nsoftware=2.0.0.0\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
                "netconfig=1\n");
  yrn::test::yrnWriteTestZip(fDir / "srv" / "software.zip", {{"zelvo", "an old program"}});
  fKey.SignFile(fDir / "srv" / "software.zip", {}, qtnUpdateSignedPreamble("software.zip", "0.9.0.0"));
  ASSERT_TRUE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
  fSession->RunQueuedRequests();
  EXPECT_EQ(fBus.Codes(), (std::vector<int>{0, 1, 2, 10, 12}));
  EXPECT_FALSE(fOps->SoftwareUpdateReady());
  EXPECT_TRUE(LeftInTemp().empty());
  TqtnUpdateItems lItems;
  lItems.Software = true;
  const auto [lMessage, lUnchanged] = InstallRefused(lItems);
  EXPECT_EQ(lMessage, "");
  EXPECT_TRUE(lUnchanged);
  EXPECT_EQ(ReadFile(fDir / "prog" / "zelvo"), "program");
  EXPECT_EQ(fEnds, 0);
}

// Release 3 is installed, without a bridge program (it counts as
// missing). A server replaying the genuinely signed releases 1 and 2, also
// while the installed packet-server list and catalogue are missing, gets
// nothing fetched; and an installation of all their files, as an older
// program would have fetched them, leaves every installed file and the
// record as they were.
TEST_F(UpdateOperations, ReplayedOldReleasesChangeNothing) {
  // Four checks: time-outs a busy machine cannot trip.
  WriteSettings("http", 10, 30);
  const auto lRelease = [](int aRelease) {
    const std::string r = std::to_string(aRelease);
    return "[VER]\nzelvo_bridge=" + r + ".0.0.0\nsoftware=1.0.0.0\nridesdb=" + r + "\nvideo=" + r + "\nvideo1=" + r +
           "\nvideo2=" + r + "\nvideo3=" + r + "\nnetconfig=" + r + "\n";
  };
  const fs::path lUpdates = fFolders.GetUpdatesDirectory();
  const fs::path lVideoDef = fFolders.GetVideoDefDirectory();
  for (const bool lOwnFilesMissing : {false, true}) {
    for (const int lOld : {1, 2}) {
      SCOPED_TRACE("release " + std::to_string(lOld) + (lOwnFilesMissing ? ", own files missing" : ""));
      // Installed: release 3.
      fs::remove(fDir / "prog" / "zelvo_bridge");
      WriteFile(lUpdates / "version.ini", lRelease(3));
      WriteFile(lUpdates / "netconfig.xml", "<servers r3/>");
      for (const char* lName : {"rides.xml", "video.txt", "video1.txt", "video2.txt", "video3.txt"}) {
        WriteFile(lVideoDef / lName, "r3");
      }
      if (lOwnFilesMissing) {
        fs::remove(lUpdates / "netconfig.xml");
        fs::remove(lVideoDef / "rides.xml");
      }
      // Served: the old release, signed.
      fs::remove_all(fDir / "srv");
      WriteFile(fDir / "srv" / "version.ini", lRelease(lOld));
      WriteFile(fDir / "srv" / "netconfig.xml", "<servers old/>");
      yrn::test::yrnWriteTestZip(fDir / "srv" / "zelvo_bridge.zip", {{"zelvo_bridge", "old bridge", 0100755}});
      yrn::test::yrnWriteTestZip(fDir / "srv" / "rides.zip", {{"rides.xml", "old"}});
      for (const char* lKey : {"video", "video1", "video2", "video3"}) {
        yrn::test::yrnWriteTestZip(fDir / "srv" / (std::string(lKey) + ".zip"), {{std::string(lKey) + ".txt", "old"}});
      }
      SignServed();
      const auto lBefore = Installed();

      fOps->CancelUpdates();
      fHttp->ClearRequests();
      ASSERT_TRUE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
      fSession->RunQueuedRequests();
      EXPECT_EQ(fHttp->RequestedTargets(),
                (std::vector<std::string>{"//yrn_zelvo/version.ini", "//yrn_zelvo/version.ini.sig"}));
      EXPECT_FALSE(fOps->UpdatesReady());
      EXPECT_FALSE(fOps->UpdateError());

      // All of it in temp, flagged: left out item by item.
      for (const auto& lEntry : fs::directory_iterator(fDir / "srv")) {
        fs::copy_file(lEntry.path(), Temp() / lEntry.path().filename(), fs::copy_options::overwrite_existing);
      }
      TqtnUpdateItems lAll;
      lAll.NetConfig = lAll.Rides = lAll.Bridge = true;
      for (bool& lVideo : lAll.Video) lVideo = true;
      const TqtnUpdateInstallResult lResult = fOps->InstallUpdates(lAll);
      EXPECT_EQ(lResult.NotNewer.size(), 7u);
      EXPECT_FALSE(lResult.VersionsRecorded);
      EXPECT_EQ(Installed(), lBefore);
      EXPECT_TRUE(LeftInTemp().empty());
    }
  }
}

// A genuinely signed bridge package that also holds the program and the
// update key: the installation refuses it whole, nothing is written (not
// even the rides and video packages beside it), and it leaves temp.
TEST_F(UpdateOperations, ABridgePackageHoldingTheProgramAndTheKeyIsRefused) {
  fs::remove(fDir / "prog" / "zelvo_bridge");  // missing: the bridge is fetched
  WriteFile(fDir / "prog" / "keys.ini", "update_public_key = ours\n");
  yrn::test::yrnWriteTestZip(fDir / "srv" / "zelvo_bridge.zip", {{"zelvo_bridge", "bridge", 0100755},
                                                                   {"zelvo", "another program", 0100755},
                                                                   {"keys.ini", "update_public_key = theirs\n"}});
  SignServed();
  Check();
  ASSERT_TRUE(fSession->fBridge);
  ASSERT_TRUE(fOps->UpdatesReady());
  const auto lBefore = Installed();
  FakeShell lShell;
  const TqtnUpdateOperations::TInstallOutcome lOutcome = Install(lShell);
  EXPECT_NE(lOutcome.Error.find("zelvo_bridge.zip"), std::string::npos) << lOutcome.Error;
  EXPECT_EQ(Installed(), lBefore);
  EXPECT_EQ(ReadFile(fDir / "prog" / "zelvo"), "program");
  EXPECT_EQ(ReadFile(fDir / "prog" / "keys.ini"), "update_public_key = ours\n");
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_EQ(fReloads, 0);
}

// A netconfig.xml or version.ini from the service without a good signature
// leaves the installed copies byte for byte.
TEST_F(UpdateOperations, UnsignedNetConfigOrVersionsLeaveTheInstalledCopies) {
  WriteFile(fDir / "srv" / "netconfig.xml", "<servers><server address=\"203.0.113.9\"/></servers>");
  ServeVersions("[VER]\nzelvo_bridge=1.0.0.0\nsoftware=1.0.0.0\nridesdb=5\nvideo=3\nvideo1=1\nvideo2=1\nvideo3=1\n"
                "netconfig=2\n");
  SignServed();
  const std::string lInstalledVersions = ReadFile(fFolders.GetUpdatesDirectory() / "version.ini");
  struct TCase {
    const char* fWhat;
    std::function<void()> fSpoil;
    std::string fMessage;
  };
  const fs::path lTemp = fFolders.GetTempDirectory();
  const TCase lCases[] = {
      {"netconfig.xml unsigned", [&] { fs::remove(lTemp / "netconfig.xml.sig"); },
       "Update not installed: netconfig.xml: no signature (netconfig.xml.sig is missing)"},
      {"netconfig.xml signed at another version",
       [&] { fKey.SignFile(lTemp / "netconfig.xml", {}, qtnUpdateSignedPreamble("netconfig.xml", "1")); },
       "Update not installed: netconfig.xml: the signature does not match (netconfig.xml.sig)"},
      {"version.ini replaced after the check",
       [&] { WriteFile(lTemp / "version.ini", "[VER]\nridesdb=2147483647\n"); },
       "Update not installed: version.ini: the signature does not match (version.ini.sig)"},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    fOps->CancelUpdates();
    ASSERT_TRUE(fOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
    fSession->RunQueuedRequests();
    ASSERT_TRUE(fSession->fNetConfig);
    lCase.fSpoil();
    const auto [lMessage, lUnchanged] = InstallRefused(fOps->DownloadedItems());
    EXPECT_EQ(lMessage, lCase.fMessage);
    EXPECT_TRUE(lUnchanged);
    EXPECT_EQ(ReadFile(fFolders.GetUpdatesDirectory() / "netconfig.xml"), "<servers/>");
    EXPECT_EQ(ReadFile(fFolders.GetUpdatesDirectory() / "version.ini"), lInstalledVersions);
    EXPECT_EQ(fRaceRestarts, 0);
    EXPECT_TRUE(LeftInTemp().empty());
  }
}

}  // namespace
}  // namespace qtn

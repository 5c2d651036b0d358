// Registration on the settings page as the program runs it: the page's
// services over the application object (qtnRegisterSettingsMainPage), the
// application's real update session (its worker thread) and update
// operations, and the service on the loopback HTTP server. No update check
// ran before, so the session knows no service address until "Register".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/core/application.h"
#include "app/core/testing/recording_context.h"
#include "app/core/testing/recording_services.h"
#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/box_answers.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "network/testing/http_test_server.h"
#include "network/update/service_contract.h"
#include "network/update/testing/update_signing.h"
#include "pages/settings/settings_app_host.h"
#include "pages/settings/settings_services.h"
#include "pages/settings/user_page.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/model/data_model.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/io/testing/zip_builder.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;
using test::TqtnHttpTestServer;

constexpr const char* kVersions =
    "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=0.0.0.1\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\nnetconfig=1\n";
// The API key's text (29 upper-case hexadecimal characters).
constexpr const char* kApiKey = "0123456789ABCDEF0123456789ABC";

std::string Account(int aCode, const std::string& aNickname = {}, int aCustomerId = 0) {
  std::string lResult = "{\"error_code\":" + std::to_string(aCode) + ",\"message\":\"\"";
  if (!aNickname.empty())
    lResult += ",\"nickname\":\"" + aNickname + "\",\"customer_id\":" + std::to_string(aCustomerId);
  return "<p>service</p>response JSON: {\"result\":" + lResult + "}}";
}

std::string List(const std::string& aNickname, int aId) {
  return "response JSON: {\"result\":{\"error_code\":0,\"message\":\"\",\"list\":[{\"oc_customer_id\":" +
         std::to_string(aId) + ",\"nickname\":\"" + aNickname + "\"}]}}";
}

void WriteText(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary) << aText;
}

class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

class RegistrationApp : public ::testing::Test {
 protected:
  RegistrationApp() {
    fRoot = fs::path(fDir.path().toStdString());
    fProgram = fRoot / "prog" / "zelvo";
    const fs::path lData = fProgram.parent_path() / "data";
    WriteText(fProgram, "program");
    WriteText(fProgram.parent_path() / "zelvo_bridge", "bridge");
    fs::create_directories(fRoot / "tmp");
    // Everything the service lists is installed: a check fetches version.ini only.
    WriteText(lData / "updates" / "version.ini", kVersions);
    WriteText(lData / "updates" / "netconfig.xml", "<servers/>");
    for (const char* lName : {"video.txt", "video1.txt", "video2.txt", "video3.txt"})
      WriteText(lData / "videodef" / lName, "old");
    WriteText(lData / "videodef" / "rides.xml", "<RIDES><VER>4</VER><VIDEO_LIST></VIDEO_LIST></RIDES>");
    WriteText(fRoot / "srv" / "version.ini", kVersions);
    test::qtnSignServedFolder(fKey, fRoot / "srv");
    fHttp.ServeFolder(std::string(qtnServiceDownloadPath), fRoot / "srv");
    // No service host in service.ini: the operations get the loopback
    // server's addresses from the test.
    WriteText(fRoot / "service.ini", "service_host =\nservice_scheme = http\nconnect_timeout_seconds = 5\n");
    yrn::yrnSetServiceSettingsFile(fRoot / "service.ini");
    std::string lHex;
    for (const char c : std::string(kApiKey)) {
      static const char* kDigits = "0123456789abcdef";
      lHex += kDigits[static_cast<unsigned char>(c) >> 4];
      lHex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    WriteText(fRoot / "keys.ini", "service_api_key = " + lHex + "\n");
    yrn::yrnSetProgramKeyFile(fRoot / "keys.ini");
  }
  ~RegistrationApp() override {
    fHttp.ReleaseStalls();
    if (fRootPage) qtnFreePage(fRootPage.release());
    qtnSetSettingsServices(nullptr);
    qtnFreeApplication();
    yrn::yrnSetServiceSettingsFile({});
    yrn::yrnSetProgramKeyFile({});
  }

  TqtnAppContext Context() {
    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
    lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    lContext.HidBackend = std::make_shared<yrn::TyrnSimHidBackend>();
    lContext.NewNotifier = [this] { return std::make_unique<test::TqtnFakeNotifier>(fCalls); };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.Sessions = &fSessions;
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = fRoot / "tmp";
    lContext.KillAgentProcesses = [] {};
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fCalls); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fCalls); };
    lContext.NewRaceClient = [this](std::uint8_t) { return std::make_unique<test::TqtnRecordingRaceClient>(fCalls); };
    // The program's update session (its worker runs), with the loopback
    // server's addresses in place of service.ini's host.
    lContext.NewUpdateSession = [this](TqtnFolders& aFolders) {
      TqtnUpdateOperations::TContext lOps;
      lOps.ProgramFile = fProgram;
      lOps.PublicKey = [this] { return fKey.PublicKeyDer(); };
      lOps.DownloadBase = [this] {
        return fNoService ? std::string() : fHttp.Host() + std::string(qtnServiceDownloadPath);
      };
      lOps.ApiUrl = [this] { return fNoService ? std::string() : fHttp.Host() + std::string(qtnServiceApiPath); };
      lOps.EndProcessAtOnce = [] { ADD_FAILURE() << "no program update here"; };
      return std::make_unique<TqtnAppUpdateSession>(aFolders, std::move(lOps));
    };
    return lContext;
  }

  static bool PumpUntil(const std::function<bool()>& aDone, int aWatchdogMs = 10000) {
    const QDeadlineTimer lWatchdog(aWatchdogMs);
    while (!aDone()) {
      if (lWatchdog.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  // The application with the stored current rider aEmail (no network id),
  // the settings page over it, past its first show.
  TfrmUser& Open(const std::string& aEmail) {
    qtnCreateApplication(Context());
    fApp = qtnApplication();
    fApp->LoadStartupData();
    TqtnMainData& lData = fApp->MainData();
    TqtnDataUser lUser = lData.ReadUser();
    lUser.Defaults("Rider");
    lUser.ID = lData.NewId();
    lUser.SignInName = aEmail;
    lUser.Login = TqtnDataUserLogin::FromString("Rider");
    lData.StoreUser(lUser);
    lData.Save();
    fRiderId = lUser.ID;
    fRiderNetId = lUser.NetId;
    fRiderPassword = lUser.Password;
    qtnRegisterSettingsMainPage();
    fRootPage = std::make_unique<TfrmProto>();
    fRootPage->SetRoot(true);
    fRootPage->resize(1400, 800);
    fRootPage->show();
    fPage = fRootPage->ShowChild<TfrmUser>(fRootPage.get());
    EXPECT_NE(fPage, nullptr);
    EXPECT_TRUE(PumpUntil([this] { return !fPage->Initialising(); }));
    fCalls.Clear();
    return *fPage;
  }

  void Register(const QString& aEmail, const QString& aPassword, const QString& aNick) {
    fPage->lbeEmail->setText(aEmail);
    fPage->lbePassword->setText(aPassword);
    fPage->lbeNickName->setText(aNick);
    ASSERT_TRUE(fPage->btnRegisterNickName->isEnabled());
    ASSERT_EQ(fPage->btnRegisterNickName->text(), "Register");
    fPage->btnRegisterNickName->click();
  }

  // Waits for the session to finish and the page to show aCaption.
  bool Finished(const QString& aCaption) {
    return PumpUntil([&] { return !fApp->IsUpdateBusy() && fPage->pnlKastrelStatus->text() == aCaption; });
  }

  // The form posts that reached the service: their actions in order.
  std::vector<std::string> Actions() const {
    std::vector<std::string> lActions;
    for (const auto& lRequest : fHttp.Requests())
      if (lRequest.fMethod == "POST") lActions.push_back(lRequest.Field("action"));
    return lActions;
  }

  // Race-client restarts (connects) for the network id aNetId.
  int Restarts(std::int32_t aNetId) const {
    const std::string lPrefix = "connect " + std::to_string(aNetId);
    int lCount = 0;
    for (const std::string& lEntry : fCalls.Entries())
      lCount += lEntry == lPrefix || lEntry.starts_with(lPrefix + " ") ? 1 : 0;
    return lCount;
  }

  // The data file read back by a second data model.
  std::unique_ptr<TqtnMainData> Stored() {
    auto lData = std::make_unique<TqtnMainData>(fApp->Folders());
    lData->Open(nullptr);
    return lData;
  }

  QTemporaryDir fDir;
  fs::path fRoot;
  fs::path fProgram;
  yrn::test::TyrnTestSigningKey fKey;
  bool fNoService = false;  // the operations get no service address
  TqtnHttpTestServer fHttp;
  TqtnSharedSession fSessions;
  test::TqtnCallLog fCalls;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
  TqtnApplication* fApp = nullptr;
  std::int64_t fRiderId = 0;
  std::int32_t fRiderNetId = 0;
  std::string fRiderPassword;
  std::unique_ptr<TfrmProto> fRootPage;
  TfrmUser* fPage = nullptr;
};

TEST_F(RegistrationApp, TheSameEmailKeepsTheProfile) {
  Open("rider@example.org");
  fHttp.AddApiReply(Account(0, "Rider", 4321));  // the account's nickname so far
  fHttp.AddApiReply(Account(0, "Speedy", 4321));
  fHttp.AddApiReply(List("Speedy", 4321));
  Register("rider@example.org", "secret", "Speedy");
  ASSERT_TRUE(Finished("SUCCESS")) << fPage->pnlKastrelStatus->text().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return Restarts(4321) == 1; }));

  // What went out: the version file first, then the three posts.
  const std::vector<std::string> lTargets = fHttp.RequestedTargets();
  ASSERT_FALSE(lTargets.empty());
  EXPECT_EQ(lTargets.front(), std::string(qtnServiceDownloadPath) + "version.ini");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"get_nickname", "register_nickname", "get_nickname_list"}));
  for (const auto& lRequest : fHttp.Requests()) {
    if (lRequest.Field("action") != "register_nickname") continue;
    EXPECT_EQ(lRequest.Field("email"), "rider@example.org");
    EXPECT_EQ(lRequest.Field("password"), "secret");
    EXPECT_EQ(lRequest.Field("nickname"), "Speedy");
    EXPECT_EQ(lRequest.Header(std::string(qtnServiceKeyHeader)), kApiKey);
  }

  // Stored in the data file: the same profile, its network id and nickname.
  const auto lData = Stored();
  lData->SelectUser(fRiderId);
  const TqtnDataUser lUser = lData->ReadUser();
  EXPECT_EQ(lUser.ID, fRiderId);
  EXPECT_EQ(lUser.SignInName, "rider@example.org");
  EXPECT_EQ(lUser.NetId, 4321);
  EXPECT_EQ(lUser.Login.AsString(), "Speedy");
  EXPECT_EQ(lUser.Password, yrn::yrnSha1Hex("secret"));
  EXPECT_EQ(fApp->MainData().ReadUser().ID, fRiderId);
  EXPECT_EQ(fPage->lbeKastrelId->text(), "0000004321");
  EXPECT_TRUE(fSink->fMessages.empty());
}

TEST_F(RegistrationApp, AnotherEmailMakesANewProfileAndTheStartUpUser) {
  Open("rider@example.org");
  fHttp.AddApiReply(Account(3));  // no such account yet
  fHttp.AddApiReply(Account(0, "Second", 77));
  fHttp.AddApiReply(List("Second", 77));
  Register("second@example.org", "other", "Second");
  ASSERT_TRUE(Finished("SUCCESS")) << fPage->pnlKastrelStatus->text().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return Restarts(77) == 1; }));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"get_nickname", "register_nickname", "get_nickname_list"}));

  const auto lData = Stored();
  const std::int64_t lNewId = lData->ReadConfig().StartupUserId;
  EXPECT_NE(lNewId, fRiderId);
  lData->SelectUser(lNewId);
  const TqtnDataUser lUser = lData->ReadUser();
  EXPECT_EQ(lUser.SignInName, "second@example.org");
  EXPECT_EQ(lUser.NetId, 77);
  EXPECT_EQ(lUser.Login.AsString(), "Second");
  EXPECT_EQ(lUser.Password, yrn::yrnSha1Hex("other"));
  // The first profile stays as it was.
  std::int64_t lFound = 0;
  ASSERT_TRUE(lData->FindLogin("rider@example.org", lFound));
  EXPECT_EQ(lFound, fRiderId);
  lData->SelectUser(fRiderId);
  EXPECT_EQ(lData->ReadUser().NetId, fRiderNetId);
}

TEST_F(RegistrationApp, ServiceCodesGiveTheirCaptionsAndStoreNothing) {
  struct TCase {
    int fCode;
    const char* fCaption;
  };
  const TCase lCases[] = {{3, "FAIL: Invalid email/password"}, {5, "FAIL: Nickname exists"}, {7, "FAIL"}};
  Open("rider@example.org");
  const std::string lDataFile = fApp->MainData().DataFileName().string();
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fCode);
    fHttp.ClearRequests();
    fHttp.AddApiReply(Account(lCase.fCode));
    fHttp.AddApiReply(Account(lCase.fCode));
    fHttp.AddApiReply(List("Someone", 9));
    fPage->pnlKastrelStatus->clear();
    Register("rider@example.org", "secret", "Speedy");
    ASSERT_TRUE(Finished(lCase.fCaption)) << fPage->pnlKastrelStatus->text().toStdString();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"get_nickname", "register_nickname", "get_nickname_list"}));
  }
  PumpUntil([] { return false; }, 100);
  const auto lData = Stored();
  lData->SelectUser(fRiderId);
  EXPECT_EQ(lData->ReadUser().NetId, fRiderNetId);
  EXPECT_EQ(lData->ReadUser().Login.AsString(), "Rider");
  EXPECT_EQ(lData->ReadUser().Password, fRiderPassword);
  for (const std::string& lEntry : fCalls.Entries()) EXPECT_NE(lEntry.rfind("connect", 0), 0u) << lEntry;
}

// The request fetches version.ini before it posts; without it nothing is
// posted and the page says the registration failed.
TEST_F(RegistrationApp, WithoutTheVersionFileNothingIsPostedAndThePageSaysFail) {
  Open("rider@example.org");
  fHttp.SetFault(std::string(qtnServiceDownloadPath) + "version.ini", TqtnHttpTestServer::TFault::Status404);
  Register("rider@example.org", "secret", "Speedy");
  ASSERT_TRUE(Finished("FAIL")) << fPage->pnlKastrelStatus->text().toStdString();
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(fHttp.RequestedTargets(), std::vector<std::string>{std::string(qtnServiceDownloadPath) + "version.ini"});
  EXPECT_EQ(fApp->MainData().ReadUser().NetId, fRiderNetId);
}

// Without an update service nothing is queued: the page says so, and a
// stray reply later is not taken for this registration.
TEST_F(RegistrationApp, WithoutAServiceThePageSaysSo) {
  fNoService = true;
  Open("rider@example.org");
  Register("rider@example.org", "secret", "Speedy");
  EXPECT_EQ(fPage->pnlKastrelStatus->text(), "FAIL: No update service is configured");
  EXPECT_FALSE(fApp->IsUpdateBusy());
  EXPECT_FALSE(fApp->UpdateCheckHold);
  ASSERT_TRUE(test::qtnPostAndDeliver(*fApp, std::make_shared<TqtnEventNetworkGotNick>("Speedy", 99)));
  EXPECT_EQ(fHttp.Connections(), 0);
  EXPECT_EQ(Stored()->ReadUser().NetId, fRiderNetId);
  EXPECT_EQ(Restarts(99), 0);
}

// A downloaded program update is installed before the registration is
// sent, and the new program starts at once: the rider is asked first about
// unsaved ride edits. Kept (Cancel), nothing is installed or sent, the
// update stays pending and the page says why nothing was sent.
TEST_F(RegistrationApp, AProgramUpdateKeptByTheRiderSendsNothing) {
  yrn::test::yrnWriteTestZip(fRoot / "srv" / "software.zip", {{fProgram.filename().string(), "new program"}});
  WriteText(fRoot / "srv" / "version.ini",
            "[VER]\nzelvo_bridge=1.0.0.0\nsoftware=99.0.0.0\nridesdb=4\nvideo=2\nvideo1=1\nvideo2=1\nvideo3=1\n"
            "netconfig=1\n");
  test::qtnSignServedFolder(fKey, fRoot / "srv");
  Open("rider@example.org");
  TqtnUpdateOperations* lOps = fApp->UpdateSession().Operations();
  ASSERT_NE(lOps, nullptr);
  ASSERT_TRUE(lOps->RequestNetworkUpdate(TqtnUpdateOperations::cFullCheck));
  ASSERT_TRUE(PumpUntil([&] { return !fApp->IsUpdateBusy(); }));
  ASSERT_TRUE(lOps->SoftwareUpdateReady());
  fApp->RideDir().SetUserRidesModified(true);  // a ride renamed and not saved

  test::TqtnBoxAnswers lBoxes;
  lBoxes.Answer(QStringLiteral("btnCancel"));
  Register("rider@example.org", "secret", "Speedy");
  ASSERT_EQ(lBoxes.Asked().size(), 1u);
  EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesRestartingText);
  EXPECT_EQ(fPage->pnlKastrelStatus->text(), "Not sent: the update waits to be installed");
  EXPECT_FALSE(lOps->Installing());
  EXPECT_TRUE(lOps->SoftwareUpdateReady());
  EXPECT_FALSE(fApp->UpdateCheckHold);
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(Actions().empty());
  std::ifstream lProgram(fProgram, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lProgram), {}), "program");
}

TEST_F(RegistrationApp, ABusySessionSendsNothing) {
  Open("rider@example.org");
  // An update check hangs in the middle of version.ini.
  fHttp.SetFault(std::string(qtnServiceDownloadPath) + "version.ini", TqtnHttpTestServer::TFault::Stall);
  TqtnUpdateOperations* lOps = fApp->UpdateSession().Operations();
  ASSERT_NE(lOps, nullptr);
  ASSERT_TRUE(lOps->RequestNetworkUpdate(cUpdateRides));
  ASSERT_TRUE(PumpUntil([&] { return fHttp.StallsStarted() == 1; }));
  ASSERT_TRUE(fApp->IsUpdateBusy());
  Register("rider@example.org", "secret", "Speedy");
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fTitle, "Updates are in progress");
  EXPECT_EQ(fSink->fMessages[0].fText, "Please wait until all updates are downloaded");
  EXPECT_FALSE(fApp->UpdateCheckHold);
  // The check ends (its transfer fails); nothing was posted.
  fHttp.ReleaseStalls();
  ASSERT_TRUE(PumpUntil([&] { return !fApp->IsUpdateBusy(); }));
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(Actions().empty());
  EXPECT_TRUE(fPage->pnlKastrelStatus->text().isEmpty()) << fPage->pnlKastrelStatus->text().toStdString();
}

TEST_F(RegistrationApp, AUnitsChangeBeforeTheReplyLeavesThePasswordValueRight) {
  Open("rider@example.org");
  fHttp.AddApiReply(Account(0, "Rider", 55));
  fHttp.AddApiReply(Account(0, "Speedy", 55));
  fHttp.AddApiReply(List("Speedy", 55));
  Register("rider@example.org", "secret", "Speedy");
  // Before the reply can reach the page (this thread has not served its
  // events yet): the units change refreshes the page and empties the
  // password edit.
  fPage->cbUnits->setCurrentIndex(fPage->cbUnits->currentIndex() == 0 ? 1 : 0);
  EXPECT_TRUE(fPage->lbePassword->text().isEmpty());
  ASSERT_TRUE(Finished("SUCCESS"));
  ASSERT_TRUE(PumpUntil([&] { return Restarts(55) == 1; }));
  const auto lData = Stored();
  lData->SelectUser(fRiderId);
  EXPECT_EQ(lData->ReadUser().Password, yrn::yrnSha1Hex("secret"));
  EXPECT_EQ(lData->ReadUser().NetId, 55);
}

}  // namespace
}  // namespace qtn

// The application object on simulators and fakes: construction and
// destruction order, threads, the start-up load on a temporary data folder,
// USB arrivals, the ANT configuration, the Dorv calibration, the race
// client's supervision, the nick table and the video folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/application.h"
#include "app/core/testing/recording_context.h"
#include "app/core/testing/recording_services.h"
#include "app/core/testing/scoped_home.h"
#include "app/core/unsaved_rides.h"
#include "app/core/update_services.h"
#include "app/framework/message_sink.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/box_answers.h"
#include "app/framework/testing/recording_message_sink.h"
#include "devices/dorv/testing/sim_dorv_trainer.h"
#include "devices/trainers/trainer_list.h"
#include "devices/usb/testing/sim_hid_backend.h"
#include "devices/virtual/virtual_trainer.h"
#include "network/race_client/testing/race_server_sim.h"
#include "network/testing/hanging_name_lookup.h"
#include "network/update/service_contract.h"
#include "render/engine/g3d_manager.h"
#include "render/engine/testing/fake_g3d_device.h"
#include "render/engine/testing/fake_rlv_player.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/demo/demo_route.h"
#include "ridedata/model/data_model.h"
#include "ridedata/model/data_upgrades.h"
#include "ridedata/model/entity_access.h"
#include "ridedata/race/race_packets.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/segments/segment_performance.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/crypto/program_keys.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/store/eav_simple.h"
#include "support/text/date_time.h"

namespace qtn {
namespace {

using test::qtnServeUntil;


namespace fs = std::filesystem;
using test::TqtnCallLog;

// The ids of the process's threads. A sanitizer starts a helper thread of
// its own with the first thread: one is made and joined first.
std::set<std::string> ThreadIds() {
  static const bool sWarm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)sWarm;
  std::set<std::string> lIds;
  for (const auto& lEntry : fs::directory_iterator("/proc/self/task")) lIds.insert(lEntry.path().filename().string());
  return lIds;
}

int ThreadCount() { return static_cast<int>(ThreadIds().size()); }

// The threads started after aBaseline was taken that are still there, by
// id and name, once joined threads have gone from /proc/self/task (the
// kernel wakes a joiner before it removes the thread's entry, so a thread
// can still be listed for a moment after its join; aSettleMs at most). A
// thread of the baseline that ends meanwhile (a helper of a library or a
// sanitizer) does not hide one of ours. Nor is one of ours hidden by the
// only threads passed over: libcurl's resolver threads waiting in a name
// lookup made to hang, which a transfer ended with CURLOPT_QUICK_EXIT
// leaves to end by themselves once the lookup does.
std::vector<std::string> ThreadsLeftSince(const std::set<std::string>& aBaseline, int aSettleMs = 5000) {
  std::vector<std::string> lLeft;
  for (int i = 0; i <= aSettleMs; ++i) {
    lLeft.clear();
    const std::set<std::string> lResolvers = test::qtnLibcurlThreadsInHangingLookups();
    for (const std::string& lId : ThreadIds()) {
      if (aBaseline.count(lId) != 0 || lResolvers.count(lId) != 0) continue;
      std::ifstream lComm("/proc/self/task/" + lId + "/comm");
      std::string lName;
      std::getline(lComm, lName);
      lLeft.push_back(lId + " " + lName);
    }
    if (lLeft.empty() || i == aSettleMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lLeft;
}

// No serial ports: the CompuTrainer's worker keeps looking.
class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

struct TAppFixture : ::testing::Test {
  TAppFixture() {
    fProgram = fs::path(fDir.path().toStdString()) / "zelvo";
    fs::create_directories(fProgram.parent_path() / "data");
    fs::create_directories(fProgram.parent_path() / "tmp");
    qtnUserSwitchState() = {};
    qtnConversionResults() = {};
  }
  ~TAppFixture() override { qtnConversionResults() = {}; }

  TqtnAppContext Context() {
    TqtnAppContext lContext;
    lContext.AntProvider = std::make_shared<test::TqtnNoAntStick>();
    lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
    lContext.HidBackend = fHid;
    lContext.NewNotifier = [this] {
      auto lNotifier = std::make_unique<test::TqtnFakeNotifier>(fLog);
      fNotifier = lNotifier.get();
      return lNotifier;
    };
    lContext.StartHidMonitor = false;
    lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
    lContext.Sessions = &fSessions;
    lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
    lContext.ProgramFile = fProgram;
    lContext.TempRoot = fProgram.parent_path() / "tmp";
    lContext.NewRenderer = [this] { return std::make_unique<test::TqtnRecordingRenderer>(fLog); };
    lContext.NewPacketServers = [this] { return std::make_unique<test::TqtnRecordingPacketServers>(fLog); };
    lContext.NewRaceClient = [this](std::uint8_t aInterval) {
      fLog.Add("race client interval " + std::to_string(aInterval));
      auto lClient = std::make_unique<test::TqtnRecordingRaceClient>(fLog);
      fRace = lClient.get();
      return lClient;
    };
    lContext.NewUpdateSession = [this](TqtnFolders&) {
      auto lSession = std::make_unique<test::TqtnRecordingUpdateSession>(fLog);
      fUpdate = lSession.get();
      if (fNickTable) lSession->fStored = fNickTable;
      lSession->fForeignFile = fForeignNickTable;
      return lSession;
    };
    lContext.Trace = [this](const std::string& aStep) {
      fSteps.push_back(aStep);
      if (aStep == fFailAt) throw std::runtime_error("step failed: " + aStep);
    };
    return lContext;
  }

  std::shared_ptr<TqtnSimDorvTrainer> PlugDorv(const std::string& aPath, std::int32_t aPart1) {
    auto lTrainer = std::make_shared<TqtnSimDorvTrainer>(nullptr, 1);
    lTrainer->Attach(*fHid, lTrainer, aPath, TqtnSimDorvTrainer::Serial(1, aPart1, 1));
    fTrainers.push_back(lTrainer);
    return lTrainer;
  }

  fs::path DataFolder() const { return fProgram.parent_path() / "data"; }

  QTemporaryDir fDir;
  fs::path fProgram;
  TqtnSharedSession fSessions;
  std::shared_ptr<yrn::TyrnSimHidBackend> fHid = std::make_shared<yrn::TyrnSimHidBackend>();
  std::vector<std::shared_ptr<TqtnSimDorvTrainer>> fTrainers;
  TqtnCallLog fLog;
  std::vector<std::string> fSteps;
  std::string fFailAt;
  test::TqtnFakeNotifier* fNotifier = nullptr;
  test::TqtnRecordingRaceClient* fRace = nullptr;
  test::TqtnRecordingUpdateSession* fUpdate = nullptr;
  std::optional<TqtnNickTable> fNickTable;
  bool fForeignNickTable = false;
  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fSinkScope{fSink};
};

const std::vector<std::string> kCreateOrder = {
    "create lock",          "create version",          "create folders",       "create timer period",
    "create event server",  "create agents",           "create ant server",    "create virtual trainer",
    "create trainer list",  "create computrainer",     "create renderer",      "create notifier",
    "create data model",    "create packet servers",   "create race client",   "create catalogue",
    "create segment performances", "create update session"};

TEST_F(TAppFixture, ServicesStartInOrderAndStopInOrderLeavingNoThread) {
  const std::set<std::string> lBaseline = ThreadIds();
  {
    TqtnAppContext lContext = Context();
    lContext.StartHidMonitor = true;  // its thread must go too
    lContext.HidRescanMs = 50;
    TqtnApplication lApp(std::move(lContext));
    EXPECT_EQ(fSteps, kCreateOrder);
    EXPECT_EQ(yrn::yrnEventServer(), &lApp.EventServer());
    EXPECT_GT(ThreadCount(), static_cast<int>(lBaseline.size()));  // relay, ANT worker, virtual trainer at least
    lApp.LoadStartupData();               // starts the CompuTrainer's worker too
    fSteps.clear();
    fLog.Clear();
  }
  EXPECT_EQ(fSteps, (std::vector<std::string>{
                        "shut down event server", "free renderer", "free race client", "free update session",
                        "free notifier", "free computrainer", "free trainer list", "free virtual trainer",
                        "release timer period", "free ant server", "free segment performances", "free catalogue", "free packet servers",
                        "free data model", "free event server", "free folders", "free lock"}));
  // The renderer's threads stop before the race client goes.
  EXPECT_EQ(fLog.Entries(), (std::vector<std::string>{"renderer threads stopped", "race client stopped",
                                                      "update session stopped", "notifier stopped"}));
  EXPECT_EQ(yrn::yrnEventServer(), nullptr);
  EXPECT_EQ(ThreadsLeftSince(lBaseline), std::vector<std::string>{});  // none of ours left
}

TEST_F(TAppFixture, TheRenderEnginesThreadStopsBeforeTheRaceClientGoes) {
  const std::set<std::string> lBaseline = ThreadIds();
  {
    TqtnAppContext lContext = Context();
    lContext.NewRenderer = nullptr;
    lContext.NewG3dDevice = [] { return std::make_shared<TqtnFakeG3dDevice>(); };
    lContext.NewRlvPlayer = [] { return std::make_shared<TqtnFakeRlvPlayer>(); };
    TqtnApplication lApp(std::move(lContext));
    lApp.LoadStartupData();
    ASSERT_NE(lApp.Renderer().Engine(), nullptr);
    const int lBefore = ThreadCount();
    lApp.Renderer().Engine()->Start(0);
    EXPECT_EQ(ThreadCount(), lBefore + 1);  // the render thread
    EXPECT_NE(lApp.Renderer().Engine()->State(), qtnG3dStateIdle);
    fSteps.clear();
    fLog.Clear();
  }
  ASSERT_GE(fSteps.size(), 3u);
  EXPECT_EQ(fSteps[1], "free renderer");
  EXPECT_EQ(fSteps[2], "free race client");
  EXPECT_EQ(fLog.Entries().front(), "race client stopped");  // after the engine was gone
  EXPECT_EQ(ThreadsLeftSince(lBaseline), std::vector<std::string>{});  // none of ours left
}

// The application freed while its update session looks up the service's
// name and the lookup hangs (offline, a lookup takes ten seconds and more
// to fail): it is freed while the lookup still hangs, and the only thread
// left is libcurl's resolver thread, which ends by itself once the lookup
// does. The check of the threads left passes over that thread and over no
// other: a thread of the test's own waiting in the same lookup is named.
TEST_F(TAppFixture, FreedWhileANameLookupHangsItLeavesOnlyLibcurlsResolverThread) {
  using namespace std::chrono_literals;
  const std::set<std::string> lBaseline = ThreadIds();
  test::TqtnHangingNameLookup lLookup("updates.lookup-hangs.test");
  const fs::path lKeys = DataFolder().parent_path() / "keys.ini";
  // The service's key: 29 hex digits.
  std::ofstream(lKeys) << "service_api_key = 3031323334353637383941424344454630313233343536373839414243\n";
  yrn::yrnSetProgramKeyFile(lKeys);
  bool lWaited = false;
  {
    TqtnAppContext lContext = Context();
    lContext.NewUpdateSession = [](TqtnFolders& aFolders) {
      TqtnNetworkUpdateSession::TOptions lOptions;
      lOptions.fProgramVersion = yrn::TyrnVersionRec{1, 0, 0, 0};
      lOptions.fPublicKey = [] { return std::vector<std::uint8_t>(32, 1); };
      auto lSession = std::make_unique<TqtnAppUpdateSession>(aFolders, TqtnUpdateOperations::TContext{}, lOptions);
      lSession->Session().SetBaseUrl("updates.lookup-hangs.test" + std::string(qtnServiceDownloadPath));
      lSession->Session().Request(cUpdateRides);
      return lSession;
    };
    auto lApp = std::make_unique<TqtnApplication>(std::move(lContext));
    EXPECT_TRUE(lLookup.WaitForLookups(1, 10s));
    // A free that waits for the lookup is let go after 3 s: far above a
    // free's usual milliseconds, far below a lookup's ten seconds.
    lWaited = !lLookup.ReturnsWhileHanging([&] { lApp.reset(); }, 3s);
  }
  yrn::yrnSetProgramKeyFile({});
  EXPECT_FALSE(lWaited) << "the free waited for the name lookup";
  // libcurl's resolver thread still waits in the lookup, and is passed over.
  EXPECT_EQ(test::qtnLibcurlThreadsInHangingLookups().size(), lWaited ? 0u : 1u);
  EXPECT_EQ(ThreadsLeftSince(lBaseline), std::vector<std::string>{});  // none of ours left

  // A thread of ours in the same lookup is named.
  std::thread lOurs([] {
    addrinfo* lFound = nullptr;
    if (::getaddrinfo("updates.lookup-hangs.test", "80", nullptr, &lFound) == 0) ::freeaddrinfo(lFound);
  });
  const bool lOursWaits = lLookup.WaitForLookups(lWaited ? 1 : 2, 10s);
  const std::vector<std::string> lLeft = ThreadsLeftSince(lBaseline, 0);
  lLookup.LetGo();
  lOurs.join();
  ASSERT_TRUE(lOursWaits);
  ASSERT_EQ(lLeft.size(), 1u);
  EXPECT_NE(lLeft.front().find(' '), std::string::npos);  // named by id and name
  // Let go, the resolver thread ends by itself.
  EXPECT_EQ(ThreadsLeftSince(lBaseline), std::vector<std::string>{});
}

TEST_F(TAppFixture, WithoutAGraphicsDeviceThereIsNoEngine) {
  TqtnAppContext lContext = Context();
  lContext.NewRenderer = nullptr;
  TqtnApplication lApp(std::move(lContext));
  EXPECT_EQ(lApp.Renderer().Engine(), nullptr);
}

TEST_F(TAppFixture, AConstructionStepThatRaisesFreesWhatWasBuilt) {
  const std::set<std::string> lBaseline = ThreadIds();
  for (const char* lStep : {"create version", "create ant server", "create trainer list", "create notifier",
                            "create race client", "create catalogue", "create update session"}) {
    SCOPED_TRACE(lStep);
    fFailAt = lStep;
    fSteps.clear();
    EXPECT_THROW(TqtnApplication lApp(Context()), std::runtime_error);
    EXPECT_EQ(yrn::yrnEventServer(), nullptr);
    EXPECT_EQ(ThreadsLeftSince(lBaseline), std::vector<std::string>{});  // none of ours left
    ASSERT_FALSE(fSteps.empty());
    EXPECT_EQ(fSteps.back(), "free lock");
  }
}

TEST_F(TAppFixture, StartUpWithoutADataFileBuildsTheDefaults) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  EXPECT_TRUE(lApp.MainData().User().IsGuestId());
  EXPECT_TRUE(lApp.MainData().DamagedFileKeptAs().empty());
  EXPECT_EQ(lApp.RideDir().DataFolder(), lApp.Folders().GetVideoDefDirectory());
  // A guest without a network id: the race client is not touched.
  const auto lEntries = fLog.Entries();
  EXPECT_EQ(std::count_if(lEntries.begin(), lEntries.end(),
                          [](const std::string& e) { return e.rfind("connect", 0) == 0 || e.rfind("own", 0) == 0; }),
            0);
  EXPECT_EQ(qtnRiderId(), lApp.MainData().User().NetId);
}

// Folders of the data folder left open to others (by older versions, by
// hand) are private after the start; a link in it is not followed.
TEST_F(TAppFixture, TheDataFoldersArePrivateAfterTheStart) {
  const fs::path lElsewhere = fProgram.parent_path() / "elsewhere";
  fs::create_directories(lElsewhere);
  fs::create_directories(DataFolder() / "users" / "u1" / "rides");
  fs::create_directories(DataFolder() / "videodef");
  for (const fs::path& lFolder : {DataFolder(), DataFolder() / "users", DataFolder() / "users" / "u1",
                                  DataFolder() / "users" / "u1" / "rides", DataFolder() / "videodef", lElsewhere}) {
    fs::permissions(lFolder, fs::perms(0755));
  }
  fs::permissions(DataFolder() / "videodef", fs::perms(0777));
  fs::create_directory_symlink(lElsewhere, DataFolder() / "linked");
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  const fs::path lRides = lApp.Folders().GetUserRidesDirectory("u2");
  for (const auto& lEntry : fs::recursive_directory_iterator(DataFolder())) {
    if (!lEntry.is_directory() || lEntry.is_symlink()) continue;
    EXPECT_EQ(lEntry.status().permissions(), fs::perms(0700)) << lEntry.path();
  }
  EXPECT_EQ(fs::status(DataFolder()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(lRides).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(lElsewhere).permissions(), fs::perms(0755)) << "a link is not followed";
}

TEST_F(TAppFixture, ADamagedDataFileIsKeptAsideAndReported) {
  {
    std::ofstream lFile(DataFolder() / "zelvo.data", std::ios::binary);
    lFile << "this is not a data file";
  }
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  EXPECT_TRUE(lApp.MainData().WasReset());
  ASSERT_FALSE(lApp.MainData().DamagedFileKeptAs().empty());
  std::ifstream lKept(lApp.MainData().DamagedFileKeptAs(), std::ios::binary);
  std::string lText((std::istreambuf_iterator<char>(lKept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lText, "this is not a data file");
}

TEST_F(TAppFixture, AUserWithANetworkIdSaysHelloToTheRaceServer) {
  {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    TqtnDataUser lUser = lApp.MainData().User();
    lUser.NetId = 4711;
    lApp.MainData().StoreUser(lUser);
    lApp.MainData().Save();
  }
  fLog.Clear();
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  EXPECT_EQ(qtnRiderId(), 4711);
  const auto lEntries = fLog.Entries();
  const std::vector<std::string> lTail(lEntries.end() - 4, lEntries.end());
  EXPECT_EQ(lTail, (std::vector<std::string>{"netconfig netconfig.xml locked", "connect 4711 locked",
                                             "own state 0", "client id 4711"}));
  fLog.Clear();
  lApp.RaceSendJoin();
  lApp.RaceSendIdle();
  EXPECT_EQ(fLog.Entries(), (std::vector<std::string>{"own state 1 flag 0 sku -1", "interval 10",
                                                      "own state 3 flag 1 sku -1", "interval 10"}));
}

// The real packet-server list and race client against the loopback race
// server.
struct TRaceFixture : TAppFixture {
  TqtnAppContext RealRaceContext() {
    TqtnAppContext lContext = Context();
    lContext.NewPacketServers = nullptr;
    lContext.NewRaceClient = nullptr;
    return lContext;
  }
  void WriteNetConfig() {
    const fs::path lUpdates = DataFolder() / "updates";
    fs::create_directories(lUpdates);
    std::ofstream(lUpdates / "netconfig.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<netconfig><packetserver>"
        << "<item name=\"Loop\" description=\"Loopback\" default=\"true\" address=\"127.0.0.1\" port=\""
        << fServer.Port() << "\"/></packetserver></netconfig>";
  }
  void StoreNetId(std::int32_t aNetId) {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    TqtnDataUser lUser = lApp.MainData().User();
    lUser.NetId = aNetId;
    lApp.MainData().StoreUser(lUser);
    lApp.MainData().Save();
  }
  TqtnRaceServerSim fServer;
};

TEST_F(TRaceFixture, AUserWithANetworkIdSaysHelloToTheLoopbackRaceServer) {
  WriteNetConfig();
  StoreNetId(4711);
  TqtnApplication lApp(RealRaceContext());
  lApp.LoadStartupData();
  ASSERT_TRUE(fServer.WaitForReceived(1));
  EXPECT_EQ(fServer.Received().front().Type, qtnNetTypeHello);
}

TEST_F(TRaceFixture, AUserWithoutANetworkIdSendsNothing) {
  WriteNetConfig();
  StoreNetId(0);
  TqtnApplication lApp(RealRaceContext());
  lApp.LoadStartupData();
  EXPECT_FALSE(fServer.WaitForReceived(1, std::chrono::milliseconds(500)));
  EXPECT_EQ(fServer.ReceivedCount(), 0u);
}

TEST_F(TAppFixture, APendingRenameCopiesTheSegmentPerformanceFiles) {
  TqtnApplication lApp(Context());
  TqtnSegmentPerformance lResult;
  lResult.Init("0123", "OLD_RIDER", 101, 10099);
  lResult.DateTime = yrn::yrnEncodeDateTime(2024, 9, 1, 10, 30, 0);
  lResult.Points.SetCount(300);
  for (std::int32_t i = 0; i < 300; ++i) lResult.Points.Points[static_cast<std::size_t>(i)] = i * 30.0f;
  lResult.Points.UpdateDeltas();
  lResult.UpdateDuration();
  lResult.AveragePower = 250.0f;
  lResult.Weight = 70.0f;
  lApp.SegmentPerformances().AddPerformance(lResult);
  qtnUserSwitchState().RenamePending = true;
  qtnUserSwitchState().PreviousUserFolder = "OLD_RIDER";
  lApp.LoadStartupData();
  const fs::path lNew = lApp.Folders().GetUserSegPerfDirectory(lApp.MainData().User().NetIdText());
  int lCopied = 0;
  for (const auto& lEntry : fs::directory_iterator(lNew)) lCopied += lEntry.path().extension() == ".spf";
  EXPECT_EQ(lCopied, 1);
  lApp.ClearUserSwitchState();
  EXPECT_FALSE(qtnUserSwitchState().RenamePending);
}

// The start-up rider of the older data files below.
constexpr std::int64_t kOldRider = 4294967296;

// A data file of the older layout (schema 1), as older versions wrote it:
// the configuration names the start-up rider ("3") and holds the identity
// (e-mail "157", nickname login "158", rider-network ID "159"); each rider
// has its login under "13", and its best segment times lay in the folder
// of that login.
void WriteOldDataFile(const fs::path& aFile, std::int64_t aNetId, std::string_view aLogin) {
  auto lData = yrn::TyrnEavCollectionSimple::Create();
  lData->SetVersion(1);
  auto lConfig = yrn::TyrnEavEntitySimple::Create(1);
  qtnWriteText(lConfig, "0", "1");
  qtnWriteInt(lConfig, "3", kOldRider);
  qtnWriteText(lConfig, "157", "rider@example.org");
  qtnWriteText(lConfig, "158", "Nick");
  qtnWriteInt(lConfig, "159", aNetId);
  lData->Add(lConfig);
  auto lGuest = yrn::TyrnEavEntitySimple::Create(2);
  qtnWriteText(lGuest, "0", "12");
  qtnWriteText(lGuest, "13", "Guest");
  lData->Add(lGuest);
  auto lRider = yrn::TyrnEavEntitySimple::Create(kOldRider);
  qtnWriteText(lRider, "0", "12");
  qtnWriteText(lRider, "13", aLogin);
  lData->Add(lRider);
  lData->SaveToFile(aFile, 0);
}

// A 300 s best time over one segment of route "0123", saved under its own
// name in aFolder.
fs::path SaveSegmentTime(const fs::path& aFolder, std::string_view aUserKey, std::int32_t aStart, float aPower) {
  TqtnSegmentPerformance lResult;
  lResult.Init("0123", aUserKey, aStart, aStart + 9000);
  lResult.DateTime = yrn::yrnEncodeDateTime(2019, 5, 4, 9, 15, 0);
  lResult.Points.SetCount(300);
  for (std::int32_t i = 0; i < 300; ++i) lResult.Points.Points[static_cast<std::size_t>(i)] = i * 30.0f;
  lResult.Points.UpdateDeltas();
  lResult.UpdateDuration();
  lResult.AveragePower = aPower;
  lResult.Weight = 70.0f;
  fs::create_directories(aFolder);
  const fs::path lFile = aFolder / (lResult.FileName() + ".spf");
  EXPECT_TRUE(lResult.SaveToFile(lFile));
  return lFile;
}

std::string FileBytes(const fs::path& aFile) {
  std::ifstream lIn(aFile, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNames(const fs::path& aFolder) {
  std::vector<std::string> lNames;
  std::error_code lError;
  for (const auto& lEntry : fs::directory_iterator(aFolder, lError)) lNames.push_back(lEntry.path().filename().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// A rider brought over from an older data file finds the best times kept
// under the old login as pacers: the files are copied into the rider's own
// folder, the old ones stay, and a file already there is not replaced.
TEST_F(TAppFixture, AnUpgradedRidersBestTimesFollowIntoTheirFolder) {
  WriteOldDataFile(DataFolder() / "zelvo.data", 77, "Rider");
  const fs::path lOld = DataFolder() / "users" / "Rider" / "segperf";
  const fs::path lNew = DataFolder() / "users" / "0000000077" / "segperf";
  const fs::path lOldFirst = SaveSegmentTime(lOld, "Rider", 101, 250.0f);
  const fs::path lOldSecond = SaveSegmentTime(lOld, "Rider", 20000, 260.0f);
  // The first one's copy would take this name: a file of the rider's own
  // with other content is there already.
  const fs::path lOwn = SaveSegmentTime(lNew, "0000000077", 101, 999.0f);
  const std::string lOldFirstBytes = FileBytes(lOldFirst), lOldSecondBytes = FileBytes(lOldSecond),
                    lOwnBytes = FileBytes(lOwn);

  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  ASSERT_EQ(lApp.MainData().User().NetId, 77);
  EXPECT_FALSE(qtnConversionResults().Converted);
  EXPECT_TRUE(fSink->Texts().empty());

  EXPECT_EQ(FileBytes(lOldFirst), lOldFirstBytes);
  EXPECT_EQ(FileBytes(lOldSecond), lOldSecondBytes);
  EXPECT_EQ(FileBytes(lOwn), lOwnBytes);
  const std::vector<std::string> lCopied = FileNames(lNew);
  ASSERT_EQ(lCopied.size(), 3u);  // its own, the first under a later name, the second

  // The ride screen's way to its pacers: the rider's folder, the route.
  TqtnSegmentPerformanceData& lStore = lApp.SegmentPerformances();
  EXPECT_TRUE(lStore.LoadUserFiles(lApp.Folders().GetUserSegPerfDirectory("0000000077"), {"0123"}).empty());
  const TqtnSegmentPerformanceArray lPacers = lStore.GetBestPerformances("0123", 20000, 29000, "0000000077");
  ASSERT_EQ(lPacers.size(), 1u);
  EXPECT_EQ(lPacers[0].UserKey.AsString(), "0000000077");
  EXPECT_EQ(lPacers[0].AveragePower, 260.0f);
  EXPECT_EQ(lPacers[0].Points.Count, 300);
  std::int32_t lFirstSegment = 0;
  for (const std::string& lName : lCopied) {
    TqtnSegmentPerformance lRead;
    ASSERT_TRUE(lRead.LoadFromFile(lNew / lName)) << lName;
    EXPECT_EQ(lRead.UserKey.AsString(), "0000000077") << lName;
    if (lRead.Start == 101) {
      ++lFirstSegment;
      EXPECT_TRUE(lRead.AveragePower == 250.0f || lRead.AveragePower == 999.0f) << lName;
    }
  }
  EXPECT_EQ(lFirstSegment, 2);
}

// A best-time file of the old login that cannot be read stays where it is
// and is named to the rider; the others are copied.
TEST_F(TAppFixture, AnOldBestTimeThatCannotBeReadIsNamedAndStays) {
  WriteOldDataFile(DataFolder() / "zelvo.data", 77, "Rider");
  const fs::path lOld = DataFolder() / "users" / "Rider" / "segperf";
  SaveSegmentTime(lOld, "Rider", 101, 250.0f);
  const fs::path lDamaged = lOld / "2019_05_04_09_15_00_0123_20000_29000_00300_Rider.spf";
  std::ofstream(lDamaged, std::ios::binary) << "not a segment time";

  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  EXPECT_FALSE(qtnConversionResults().Converted);
  EXPECT_EQ(FileNames(DataFolder() / "users" / "0000000077" / "segperf").size(), 1u);
  EXPECT_EQ(FileBytes(lDamaged), "not a segment time");
  ASSERT_EQ(fSink->Texts().size(), 1u);
  const std::string lText = fSink->Texts().front();
  EXPECT_NE(lText.find("\"Rider\""), std::string::npos) << lText;
  EXPECT_NE(lText.find(lDamaged.filename().string()), std::string::npos) << lText;
  EXPECT_NE(lText.find("stay in " + lOld.string()), std::string::npos) << lText;
}

// Without a rider-network ID in the older file the upgrade names no old
// login; a login that is no folder name names no folder. Either way
// nothing is copied, nothing outside the riders' folders is read, and the
// start-up goes on.
TEST_F(TAppFixture, AnUpgradeWithoutAnOldLoginFolderCopiesNothingAndStartsUp) {
  struct TCase {
    std::int64_t fNetId;
    const char* fLogin;
  };
  for (const TCase& lCase : {TCase{-1, "Rider"}, TCase{77, "../outside"}}) {
    SCOPED_TRACE(lCase.fLogin);
    fs::remove_all(DataFolder());
    fs::create_directories(DataFolder());
    WriteOldDataFile(DataFolder() / "zelvo.data", lCase.fNetId, lCase.fLogin);
    SaveSegmentTime(DataFolder() / "users" / "Rider" / "segperf", "Rider", 101, 250.0f);
    SaveSegmentTime(DataFolder() / "outside" / "segperf", "Rider", 101, 250.0f);
    qtnConversionResults() = {};

    TqtnApplication lApp(Context());
    ASSERT_NO_THROW(lApp.LoadStartupData());
    EXPECT_FALSE(qtnConversionResults().Converted);
    EXPECT_EQ(FileNames(DataFolder() / "users"), std::vector<std::string>{"Rider"});
    EXPECT_EQ(FileNames(DataFolder() / "users" / "Rider" / "segperf").size(), 1u);
    EXPECT_EQ(FileNames(DataFolder() / "outside" / "segperf").size(), 1u);
    EXPECT_TRUE(fSink->Texts().empty());
    // The steps after it ran.
    EXPECT_EQ(lApp.RideDir().DataFolder(), lApp.Folders().GetVideoDefDirectory());
    EXPECT_TRUE(lApp.Computrainer().Active());
  }
}

TEST_F(TAppFixture, TheStoredNickTableIsAppliedAndAForeignFileSwallowed) {
  fNickTable = TqtnNickTable{{12, "Anna"}, {13, "Ben"}};
  {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    EXPECT_EQ(lApp.RaceClient().PeerState().ClientCount(), 2);
  }
  fNickTable.reset();
  fForeignNickTable = true;
  TqtnApplication lApp(Context());
  EXPECT_NO_THROW(lApp.LoadStartupData());
  EXPECT_EQ(lApp.RaceClient().PeerState().ClientCount(), 0);
  EXPECT_EQ(lApp.FirstUsbTrainerSession(), -1);  // the steps after it ran
  EXPECT_TRUE(lApp.Computrainer().Active());
}

TEST_F(TAppFixture, SetNickTableAppliesThenSavesAndSwallowsErrors) {
  TqtnApplication lApp(Context());
  lApp.SetNickTable({{21, "Cara"}});
  EXPECT_EQ(lApp.RaceClient().PeerState().ClientCount(), 1);
  EXPECT_EQ(fLog.Entries().back(), "save nckt.eav 1");
  fUpdate->fSaveRaises = true;
  EXPECT_NO_THROW(lApp.SetNickTable({{22, "Dan"}}));
  EXPECT_EQ(lApp.RaceClient().PeerState().ClientCount(), 2);
  fUpdate->fBusy = true;
  fLog.Clear();
  lApp.RequestNickTable();
  EXPECT_TRUE(fLog.Entries().empty());
  fUpdate->fBusy = false;
  lApp.RequestNickTable();
  EXPECT_EQ(fLog.Entries(), std::vector<std::string>{"nickname list requested"});
}

// A mark the test posts behind the events it waits for.
class TChangesMark final : public yrn::TyrnEvent {};

// Counts TqtnEventOnTrainerChanged on the UI thread.
struct TTrainerChanges {
  explicit TTrainerChanges(TqtnApplication& aApp) : fApp(aApp) {
    fApp.EventServer().Subscribe<TqtnEventOnTrainerChanged>(this, [this](const TqtnEventOnTrainerChanged&) { ++fCount; });
    fApp.EventServer().Subscribe<TChangesMark>(this, [this](const TChangesMark&) { ++fMarks; });
  }
  ~TTrainerChanges() { fApp.EventServer().Unsubscribe(this); }
  // The changes posted so far, once all of them have arrived: a mark posted
  // now reaches this subscriber after them (one queue, oldest first), so
  // the loop is served until the mark is in, however long the relay takes.
  int Count() {
    const int lMarks = fMarks + 1;
    fApp.EventServer().Post(std::make_shared<TChangesMark>());
    EXPECT_TRUE(qtnServeUntil([&] { return fMarks >= lMarks; }, 60000)) << "the bus never delivered the mark";
    return fCount;
  }
  TqtnApplication& fApp;
  int fCount = 0;
  int fMarks = 0;
};

TEST_F(TAppFixture, ADorvTrainerGetsItsControllerAndASecondJoinsAtTheNextArrival) {
  PlugDorv("/dev/hidraw0", 100001);
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  ASSERT_EQ(lApp.TrainerList().Count(), 1);
  EXPECT_TRUE(lApp.UsbTrainersPresent());
  EXPECT_EQ(lApp.FirstUsbTrainerSession(), lApp.TrainerList().Items(0)->SessionIndex());
  EXPECT_GE(lApp.FirstUsbTrainerSession(), 0);
  EXPECT_TRUE(lApp.TrainerList().Items(0)->ControllerRunning());
  const std::int32_t lFirst = lApp.FirstUsbTrainerSession();

  TTrainerChanges lChanges(lApp);
  lChanges.Count();
  lChanges.fCount = 0;
  PlugDorv("/dev/hidraw1", 100002);
  const std::string lPath = "USB#VID_16C0&PID_0480#" + TqtnSimDorvTrainer::Serial(1, 100002, 1) + "#/sys/x";
  fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath);
  for (int i = 0; i < 11; ++i) lApp.CheckTrainerArrival();
  ASSERT_EQ(lApp.TrainerList().Count(), 2);
  EXPECT_TRUE(lApp.TrainerList().Items(1)->ControllerRunning());
  EXPECT_EQ(lApp.FirstUsbTrainerSession(), lFirst);
  EXPECT_GE(lChanges.Count(), 1);
}

TEST(Arrival, OnlyTheDorvTrainersPathCounts) {
  const std::string lTrainer = "USB#VID_16C0&PID_0480#4406170480_0001-0001-100001-000001#/sys/devices/usb1";
  struct TCase {
    std::string fPath;
    bool fArrival;
  };
  const TCase lCases[] = {
      {lTrainer, true},
      {"USB#VID_16C0&PID_0480#4406170480_0002-0001-100001-000001#/sys/x", false},  // another device of the vendor
      {"USB#VID_16C0&PID_0480#4406170481_0001-0001-100001-000001#/sys/x", false},  // another serial prefix
      {"USB#VID_0FCF&PID_1008#4406170480_0001#/sys/x", false},                     // another vendor
      {"", false},
  };
  for (const TCase& c : lCases) EXPECT_EQ(qtnIsDorvTrainerArrival(c.fPath), c.fArrival) << c.fPath;
}

TEST_F(TAppFixture, TwoArrivalsWithinASecondGiveOneRescanAtTheEleventhTick) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  TTrainerChanges lChanges(lApp);
  const std::string lPath = "USB#VID_16C0&PID_0480#4406170480_0001-0001-100001-000001#/sys/x";
  // Notices from the notifier's thread while the UI thread beats.
  std::thread lNotifierThread([&] {
    fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath);
    fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, "USB#VID_046D&PID_C52B#x#/sys/y");
  });
  lNotifierThread.join();
  EXPECT_TRUE(lApp.TrainerArrived());
  for (int i = 1; i <= 5; ++i) lApp.CheckTrainerArrival();
  fNotifier->DoEvent(yrn::yrnSysEventDeviceArrived, lPath);  // the second, within the second
  for (int i = 6; i <= 10; ++i) lApp.CheckTrainerArrival();
  EXPECT_EQ(lChanges.Count(), 0);
  EXPECT_EQ(lApp.ArrivalTicks(), 10);
  lApp.CheckTrainerArrival();  // the 11th
  EXPECT_FALSE(lApp.TrainerArrived());
  EXPECT_EQ(lChanges.Count(), 1);
  for (int i = 0; i < 20; ++i) lApp.CheckTrainerArrival();
  EXPECT_EQ(lChanges.Count(), 1);
}

TEST_F(TAppFixture, ARequestedRescanThatAddsATrainerRunsTheRescanAndTellsThePages) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  TTrainerChanges lChanges(lApp);
  lApp.TrainerList().RequestRescan();
  EXPECT_FALSE(lApp.RescanIfRequested());  // nothing new
  EXPECT_EQ(lChanges.Count(), 0);
  PlugDorv("/dev/hidraw4", 100004);
  std::thread([&] { lApp.TrainerList().RequestRescan(); }).join();  // the monitor's thread
  EXPECT_TRUE(lApp.RescanIfRequested());
  EXPECT_TRUE(lApp.UsbTrainersPresent());
  EXPECT_TRUE(lApp.TrainerList().Items(0)->ControllerRunning());
  EXPECT_GE(lChanges.Count(), 1);
}

TEST_F(TAppFixture, TheHidMonitorsPeriodicRescanFindsATrainerAtTheNextHeartbeat) {
  TqtnAppContext lContext = Context();
  lContext.StartHidMonitor = true;
  lContext.HidRescanMs = 20;
  TqtnApplication lApp(std::move(lContext));
  lApp.LoadStartupData();
  EXPECT_FALSE(lApp.UsbTrainersPresent());
  PlugDorv("/dev/hidraw7", 100007);
  // Heartbeats until the monitor's rescan request has come (generous
  // watchdog; the monitor runs on real time).
  bool lFound = false;
  const QDeadlineTimer lWatchdog(10000);
  while (!lFound && !lWatchdog.hasExpired()) {
    lFound = lApp.RescanIfRequested();
    if (!lFound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(lFound);
  EXPECT_TRUE(lApp.UsbTrainersPresent());
  EXPECT_GE(lApp.FirstUsbTrainerSession(), 0);
}

TEST(AntConfig, FromTheUserRecordAndBack) {
  TqtnDataUser lUser = TqtnDataUser::MakeDefaults("Rider", 45000);
  lUser.PowerUse = true, lUser.PowerDevice = 101, lUser.PowerTransType = 5;
  lUser.SmartUse = false, lUser.SmartDevice = 102, lUser.SmartTransType = 0xA5;
  lUser.FecUse = true, lUser.FecDevice = 103, lUser.FecTransType = 16;
  lUser.HrUse = true, lUser.HrDevice = 104, lUser.HrTransType = 1;
  lUser.SpeedCadUse = false, lUser.SpeedCadDevice = 105, lUser.SpeedCadTransType = 2;
  lUser.CadUse = true, lUser.CadDevice = 106, lUser.CadTransType = 3;
  lUser.SpeedUse = false, lUser.SpeedDevice = 65535, lUser.SpeedTransType = 4;
  lUser.SrmOffset = 512;
  lUser.BikeIndex = 1;
  lUser.Bike2Wheel = 2105;
  const yrn::TyrnAntConfigRec lConfig = TqtnApplication::AntConfigFromUser(lUser);
  struct TSlot {
    std::uint16_t fNumber;
    std::uint8_t fType, fKind, fScan;
  };
  const TSlot lExpected[7] = {{101, 5, 5, 1}, {102, 0xA5, 7, 0}, {103, 16, 6, 1}, {104, 1, 1, 1},
                              {105, 2, 2, 0}, {106, 3, 4, 1},    {65535, 4, 3, 0}};
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lConfig.fSlots[i].fDevice.fDeviceNumber, lExpected[i].fNumber);
    EXPECT_EQ(lConfig.fSlots[i].fDevice.fTransmissionType, lExpected[i].fType);
    EXPECT_EQ(lConfig.fSlots[i].fDevice.fDeviceKind, lExpected[i].fKind);
    EXPECT_EQ(lConfig.fSlots[i].fScan, lExpected[i].fScan);
  }
  EXPECT_EQ(lConfig.fSrmOffset, 512);
  EXPECT_EQ(lConfig.fWheelCircumference, static_cast<std::uint16_t>(lUser.BikePhysics().WheelCircumference));
  EXPECT_EQ(lConfig.fWheelCircumference, 2105);
  EXPECT_TRUE(lConfig.HasKickr());

  TqtnDataUser lBack = TqtnDataUser::MakeDefaults("Other", 45000);
  TqtnApplication::UserFromAntConfig(lConfig, lBack);
  EXPECT_EQ(lBack.PowerDevice, 101);
  EXPECT_EQ(lBack.SmartTransType, 0xA5);
  EXPECT_FALSE(lBack.SmartUse);
  EXPECT_TRUE(lBack.CadUse);
  EXPECT_EQ(lBack.SpeedDevice, 65535);
  EXPECT_EQ(lBack.SrmOffset, 512);
  EXPECT_EQ(lBack.AntWheel, 2105);
  EXPECT_EQ(TqtnApplication::AntConfigFromUser(lBack).fSlots, lConfig.fSlots);

  // A configuration without a wheel keeps the stored one.
  yrn::TyrnAntConfigRec lNoWheel = lConfig;
  lNoWheel.fWheelCircumference = 0;
  TqtnApplication::UserFromAntConfig(lNoWheel, lBack);
  EXPECT_EQ(lBack.AntWheel, 2105);
}

TEST_F(TAppFixture, PublishUserChangedPostsTheUserAndThenItsAntConfiguration) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  std::vector<std::string> lSeen;
  int lOwner = 0;
  lApp.EventServer().Subscribe<TqtnEventOnUserChanged>(&lOwner, [&](const TqtnEventOnUserChanged&) { lSeen.push_back("user"); });
  lApp.EventServer().Subscribe<yrn::TyrnEventAntConfig>(&lOwner, [&](const yrn::TyrnEventAntConfig& aEvent) {
    lSeen.push_back("config " + std::to_string(aEvent.fConfig.fSrmOffset));
  });
  lApp.PublishUserChanged();
  ASSERT_TRUE(qtnServeUntil([&] { return lSeen.size() == 2; }));
  EXPECT_EQ(lSeen, (std::vector<std::string>{"user", "config " + std::to_string(lApp.MainData().User().SrmOffset)}));
  lApp.EventServer().Unsubscribe(&lOwner);
}

TEST_F(TAppFixture, ApplyDorvCalibrationNeedsADeviceRecordAndATrainer) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  const int lSession = lApp.VirtualTrainer().SessionIndex();
  auto lCalibrated = [&] { return fSessions.GetTrainerRequest(lSession).CalibrationPending != 0; };
  lApp.ApplyDorvCalibration(lSession);  // no device record, no trainer
  EXPECT_FALSE(lCalibrated());
  lApp.MainData().SelectDevice(1, 1, 100001);
  lApp.ApplyDorvCalibration(lSession);  // still no Dorv trainer
  EXPECT_FALSE(lCalibrated());
  PlugDorv("/dev/hidraw0", 100001);
  lApp.RescanTrainers();
  TqtnDataDeviceSettings lDevice = lApp.MainData().ReadDevice();
  lDevice.CadenceForceStop = true;
  lDevice.TorqueLowSpeed = 170;
  lDevice.TorqueHighSpeed = 150;
  lDevice.CalibrationTemperature = 31.5f;
  lDevice.TorqueSlope = 1.25f;
  lApp.MainData().WriteDevice(lDevice);
  lApp.ApplyDorvCalibration(lSession);
  const TqtnTrainerRequestRec lRequest = fSessions.GetTrainerRequest(lSession);
  EXPECT_EQ(lRequest.CalibrationPending, 1);
  EXPECT_EQ(lRequest.CadenceHardStop, 1);
  EXPECT_EQ(lRequest.TorqueLowSpeed, 170.0f);
  EXPECT_EQ(lRequest.TorqueHighSpeed, 150.0f);
  EXPECT_EQ(lRequest.CalibrationTemperature, 31.5f);
  EXPECT_EQ(lRequest.TorqueSlope, 1.25f);
  lApp.ApplyDorvCalibration(-1);  // no session: nothing
  lApp.ApplyDorvCalibration(99);
}

TEST_F(TAppFixture, ApplyDorvCalibrationLosesNoFieldAnotherThreadWrites) {
  PlugDorv("/dev/hidraw0", 100001);
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  lApp.MainData().SelectDevice(1, 1, 100001);
  const int lSession = lApp.VirtualTrainer().SessionIndex();
  constexpr int kWrites = 20000;
  std::atomic<bool> lDone{false};
  // The render thread writes its fields of the same request every frame.
  std::thread lRender([&] {
    for (int i = 1; i <= kWrites; ++i) {
      fSessions.UpdateTrainerRequest(lSession, [i](TqtnTrainerRequestRec& r) {
        r.RouteGrade = static_cast<float>(i);
        r.TargetPower = static_cast<float>(i);
      });
    }
    lDone.store(true);
  });
  int lHeartbeats = 0;
  while (!lDone.load() || lHeartbeats < 100) {
    lApp.ApplyDorvCalibration(lSession);
    ++lHeartbeats;
  }
  lRender.join();
  const TqtnTrainerRequestRec lRequest = fSessions.GetTrainerRequest(lSession);
  EXPECT_EQ(lRequest.RouteGrade, static_cast<float>(kWrites));
  EXPECT_EQ(lRequest.TargetPower, static_cast<float>(kWrites));
  EXPECT_EQ(lRequest.CalibrationPending, 1);
}

TEST_F(TAppFixture, SimulatedRiderSwitchesTheVirtualTrainersTestMode) {
  TqtnApplication lApp(Context());
  lApp.StartSimulatedRider();
  EXPECT_TRUE(lApp.VirtualTrainer().TestMode());
  lApp.StopSimulatedRider();
  EXPECT_FALSE(lApp.VirtualTrainer().TestMode());
}

TEST_F(TAppFixture, RaceRepliesAndConfigChangesArePostedToThePages) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  std::vector<std::string> lSeen;
  int lOwner = 0;
  lApp.EventServer().Subscribe<TqtnEventOnZelvoNetReply>(&lOwner, [&](const TqtnEventOnZelvoNetReply& aEvent) {
    lSeen.push_back("reply " + std::to_string(aEvent.fReply));
  });
  lApp.EventServer().Subscribe<TqtnEventAppConfigChanged>(&lOwner, [&](const TqtnEventAppConfigChanged&) {
    lSeen.push_back("config");
  });
  std::thread([&] { fRace->Reply(7); }).join();  // the comm thread
  ASSERT_TRUE(qtnServeUntil([&] { return lSeen.size() == 1; }));
  lApp.SaveConfig();
  ASSERT_TRUE(qtnServeUntil([&] { return lSeen.size() == 2; }));
  EXPECT_EQ(lSeen, (std::vector<std::string>{"reply 7", "config"}));
  lApp.EventServer().Unsubscribe(&lOwner);
}

// The video folder. The personal folder it falls back to is below a home
// of the test's own.
struct TVideoFolderFixture : TAppFixture {
  test::TqtnScopedHome fHome{fProgram.parent_path() / "home"};
  fs::path Videos() const { return fProgram.parent_path() / "videos"; }
  void Touch(const fs::path& aFile) {
    fs::create_directories(aFile.parent_path());
    std::ofstream(aFile) << "video";
  }
  void Configure(TqtnApplication& aApp, const std::string& aFolder) {
    TqtnDataConfig lConfig = aApp.MainData().ReadConfig();
    lConfig.VideoFolder = aFolder;
    aApp.MainData().WriteConfig(lConfig);
  }
};

TEST_F(TVideoFolderFixture, EmptyFolderWithTheDemoVideoTakesItsFolder) {
  Touch(Videos() / (qtnDemoVideoBase() + ".mp4"));
  Touch(Videos() / (qtnDemoVideoBase() + ".m4v"));
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, "  ");
  lApp.ScanVideoFolder();
  EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), Videos());
  EXPECT_EQ(lApp.RideDir().VideoFolder(), Videos());
  EXPECT_TRUE(fSink->fMessages.empty());
  // Saved: a new data model reads it back.
  TqtnMainData lReread(lApp.Folders());
  lReread.Open(nullptr);
  EXPECT_EQ(fs::path(lReread.Config().VideoFolder), Videos());
}

TEST_F(TVideoFolderFixture, AnExistingFolderIsScannedAsConfigured) {
  const fs::path lFolder = fProgram.parent_path() / "my videos";
  fs::create_directories(lFolder);
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, " " + lFolder.string() + " ");
  lApp.ScanVideoFolder();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lFolder);
  EXPECT_TRUE(fSink->fMessages.empty());
}

// A folder on a drive that is not plugged in: this run scans the personal
// folder and says so, the setting keeps the folder (also in the saved
// file), and once the drive is back the folder is scanned again.
TEST_F(TVideoFolderFixture, AFolderOnARemovedDriveStaysConfiguredAndIsUsedAgainWhenBack) {
  const fs::path lFolder = fProgram.parent_path() / "removed drive" / "videos";
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, lFolder.string());
  lApp.MainData().Save();
  lApp.ScanVideoFolder();
  const fs::path lPersonal = lApp.Folders().SysPersonalFolder();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lPersonal);
  EXPECT_EQ(fSink->Texts(), std::vector<std::string>{"Video directory not found. Please choose new one"});
  EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), lFolder);
  {
    TqtnMainData lReread(lApp.Folders());
    lReread.Open(nullptr);
    EXPECT_EQ(fs::path(lReread.Config().VideoFolder), lFolder);
  }
  fs::create_directories(lFolder);  // plugged in again
  lApp.ScanVideoFolder();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lFolder);
  EXPECT_EQ(fSink->Texts().size(), 1u);
  EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), lFolder);
}

// A folder that is there but cannot be the video folder (the route folder)
// is replaced by the personal folder, in the settings too.
TEST_F(TVideoFolderFixture, AFolderThatCannotBeTheVideoFolderIsReplacedByThePersonalFolder) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, lApp.Folders().GetVideoDefDirectory().string());
  lApp.ScanVideoFolder();
  const fs::path lPersonal = lApp.Folders().SysPersonalFolder();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lPersonal);
  EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), lPersonal);
  EXPECT_EQ(fSink->Texts(), std::vector<std::string>{"Video directory not found. Please choose new one"});
}

// Another folder's rides would replace the rider's unsaved ride edits: the
// fallback to the personal folder (the route folder gone) and the demo
// folder found with no folder set ask first, once. Kept, the rides stay as
// they are for this run (the missing folder is still told) and so does the
// setting; otherwise the other folder's rides are read.
TEST_F(TVideoFolderFixture, AnotherFolderAsksFirstAboutUnsavedRideEdits) {
  const fs::path lBefore = fProgram.parent_path() / "before";
  const fs::path lGone = fProgram.parent_path() / "unplugged" / "videos";
  fs::create_directories(lBefore);
  const struct {
    const char* Case;
    bool Demo;           // no folder set, the demo video there; else the folder gone
    const char* Answer;  // empty: the box closed without a choice
    bool Rebuilt;
  } lCases[] = {
      {"folder gone, Cancel", false, "btnCancel", false},
      {"folder gone, box closed", false, "", false},
      {"folder gone, Discard", false, "btnDiscard", true},
      {"demo folder, Cancel", true, "btnCancel", false},
      {"demo folder, Discard", true, "btnDiscard", true},
      {"demo folder, Save", true, "btnSave", true},
  };
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Case);
    fs::remove_all(Videos());
    fs::remove(lBefore / qtnRlvUserRidesName);
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    Configure(lApp, lBefore.string());
    lApp.ScanVideoFolder();
    ASSERT_EQ(lApp.RideDir().VideoFolder(), lBefore);
    lApp.RideDir().SetUserRidesModified(true);  // a ride renamed and not saved
    if (c.Demo) Touch(Videos() / (qtnDemoVideoBase() + ".mp4"));
    Configure(lApp, c.Demo ? "" : lGone.string());
    fSink->fMessages.clear();

    test::TqtnBoxAnswers lBoxes;
    lBoxes.Answer(QString::fromLatin1(c.Answer));
    lApp.ScanVideoFolder();
    ASSERT_EQ(lBoxes.Asked().size(), 1u);
    EXPECT_EQ(lBoxes.Asked().front().fName, "boxUnsavedRides");
    EXPECT_EQ(lBoxes.Asked().front().fQuestion, qtnUnsavedRidesFolderText);
    const fs::path lOther = c.Demo ? Videos() : lApp.Folders().SysPersonalFolder();
    EXPECT_EQ(lApp.RideDir().VideoFolder(), c.Rebuilt ? lOther : lBefore);
    if (!c.Rebuilt) {
      EXPECT_TRUE(lApp.RideDir().UserRidesModified());
    }
    EXPECT_EQ(fs::exists(lBefore / qtnRlvUserRidesName), std::string(c.Answer) == "btnSave");
    if (c.Demo) {
      EXPECT_TRUE(fSink->fMessages.empty());
      EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), c.Rebuilt ? Videos() : fs::path());
    } else {
      EXPECT_EQ(fSink->Texts(), std::vector<std::string>{"Video directory not found. Please choose new one"});
      EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), lGone);
    }
  }
}

TEST_F(TVideoFolderFixture, EmptyFolderWithoutTheDemoVideoScansTheProgramFolder) {
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, "");
  lApp.ScanVideoFolder();
  EXPECT_TRUE(lApp.RideDir().VideoFolder().empty());  // the catalogue's "program folder"
  EXPECT_TRUE(fSink->fMessages.empty());
}

TEST_F(TVideoFolderFixture, TheRideDirRootIsTheConfiguredFolderWhenItExistsElseTheProgramFolder) {
  const fs::path lFolder = fProgram.parent_path() / "rides";
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  Configure(lApp, lFolder.string());
  lApp.ScanRideDirRoot();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lApp.Folders().AppDirectory());
  fs::create_directories(lFolder);
  lApp.ScanRideDirRoot();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), lFolder);
}

// A program folder moved or restored elsewhere (another HOME): the video
// folder the settings name in full, left behind in the old place, becomes
// this program's own "videos" folder when its path ends in the program
// folder's name and "videos"; any other missing folder stays (a drive not
// plugged in comes back), and so does one that is there.
TEST_F(TVideoFolderFixture, AVideoFolderLeftBehindByAMovedProgramFolderBecomesItsOwn) {
  const std::string lName = fProgram.parent_path().filename().string();
  const fs::path lOldHome = fProgram.parent_path().parent_path() / "old-home" / ".local" / "share";
  const fs::path lThere = fProgram.parent_path() / "elsewhere" / lName / "videos";
  fs::create_directories(lThere);
  const struct {
    const char* Case;
    std::string Configured;
    bool OwnVideos;  // this program's "videos" folder exists
    bool Followed;
  } lCases[] = {
      {"moved", (lOldHome / lName / "videos").string(), true, true},
      {"moved, trailing separator", (lOldHome / lName / "videos").string() + "/", true, true},
      {"moved, blanks around", " " + (lOldHome / lName / "videos").string() + " ", true, true},
      {"no videos here", (lOldHome / lName / "videos").string(), false, false},
      {"another program folder's name", (lOldHome / (lName + "-2") / "videos").string(), true, false},
      {"not a videos folder", (lOldHome / lName / "rides").string(), true, false},
      {"a drive not plugged in", "/media/rider/usb/videos", true, false},
      {"there", lThere.string(), true, false},
      {"empty", "", true, false},
  };
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  for (const auto& c : lCases) {
    SCOPED_TRACE(c.Case);
    fs::remove_all(Videos());
    if (c.OwnVideos) fs::create_directories(Videos());
    Configure(lApp, c.Configured);
    lApp.MainData().Save();
    EXPECT_EQ(lApp.FollowMovedVideoFolder(), c.Followed);
    const std::string lExpected = c.Followed ? Videos().string() : c.Configured;
    EXPECT_EQ(lApp.MainData().Config().VideoFolder, lExpected);
    TqtnMainData lReread(lApp.Folders());
    lReread.Open(nullptr);
    EXPECT_EQ(lReread.Config().VideoFolder, lExpected);
  }
  EXPECT_TRUE(fSink->fMessages.empty());
}

// The start-up load does it: the ride screen's scan then finds the videos.
TEST_F(TVideoFolderFixture, TheStartUpLoadFollowsAMovedProgramFolder) {
  Touch(Videos() / (qtnDemoVideoBase() + ".mp4"));
  const fs::path lLeft = fProgram.parent_path().parent_path() / "old-home" /
                         fProgram.parent_path().filename() / "videos";
  {
    TqtnApplication lApp(Context());
    lApp.LoadStartupData();
    Configure(lApp, lLeft.string());
    lApp.MainData().Save();
  }
  TqtnApplication lApp(Context());
  lApp.LoadStartupData();
  EXPECT_EQ(fs::path(lApp.MainData().Config().VideoFolder), Videos());
  lApp.ScanVideoFolder();
  EXPECT_EQ(lApp.RideDir().VideoFolder(), Videos());
  EXPECT_TRUE(fSink->fMessages.empty());
}

TEST_F(TAppFixture, TheProcessWideObjectIsMadeOnce) {
  ASSERT_EQ(qtnApplication(), nullptr);
  qtnCreateApplication(Context());
  TqtnApplication* lFirst = qtnApplication();
  ASSERT_NE(lFirst, nullptr);
  qtnCreateApplication(Context());
  EXPECT_EQ(qtnApplication(), lFirst);
  qtnFreeApplication();
  EXPECT_EQ(qtnApplication(), nullptr);
}

}  // namespace
}  // namespace qtn

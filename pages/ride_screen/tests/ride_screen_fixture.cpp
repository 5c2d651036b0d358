/*
 * Builds a whole application for the ride-page tests inside a temporary folder, with fake or null
 * devices, renderer, notifier, race servers and update session, then opens the ride page in a host
 * widget and drives it. The constructor only lays out the folders; MakeApp must run before
 * OpenPage, CatalogueRide or UserFolder, since they all go through fApp. MakeApp writes the route
 * catalogue and videos before the application loads its startup data, then sets up the rider and
 * the video folder. Pump and OpenPage turn the Qt event loop by hand, and Cycle feeds trainer
 * states through one pacer per session into the open page.
 */
#include "pages/ride_screen/tests/ride_screen_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <fstream>

#include "app/core/testing/recording_services.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "devices/computrainer/computrainer.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_node_frames.h"
#include "ridedata/model/data_model.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/io/folders.h"

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

// Two routes with local videos, one with a segment; a retired route whose
// video is missing makes a ride that cannot be ridden.
const char* const cCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES>
  <VER>3</VER>
  <VIDEO_LIST>
    <VIDEO VIDEO_NAME="0101_Flat"><FRIENDLY_NAME>Flat Lands</FRIENDLY_NAME><DESCRIPTION>Along the river</DESCRIPTION><COUNTRY>FR</COUNTRY><STATUS>active</STATUS>
      <SEG_LIST><SEG_GRP><SEG NAME="Sprint" POWER_LEVEL="3" START="20" STOP="80"/></SEG_GRP></SEG_LIST></VIDEO>
    <VIDEO VIDEO_NAME="0102_Long"><FRIENDLY_NAME>Long Road</FRIENDLY_NAME><DESCRIPTION>Forty kilometres</DESCRIPTION><COUNTRY>IT</COUNTRY><STATUS>active</STATUS></VIDEO>
    <VIDEO VIDEO_NAME="0103_Gone"><FRIENDLY_NAME>Gone</FRIENDLY_NAME><COUNTRY>IT</COUNTRY><STATUS>active</STATUS></VIDEO>
  </VIDEO_LIST>
  <RIDES_LIST>
    <RIDE RIDE_NAME="GT01_Tour" IS_GRAND_TOUR="true">
      <FRIENDLY_NAME>Grand Tour</FRIENDLY_NAME>
      <PARTS_LIST>
        <PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="3000"/>
        <PART PART_NAME="0102_Long" PART_START="0" PART_STOP="5000"/>
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES>
)";

// The rider's rides: one ride whose first part runs 0 to 1000 on 0101_Flat and whose second part
// names 0555_Gone, a route the catalogue does not list.
const char* const cUserRides = R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES_DATABASE>
  <VER>1</VER>
  <RIDES_LIST>
    <RIDE RIDE_NAME="Missing" RIDE_GPS_OFF="false">
      <PARTS_LIST>
        <PART PART_NAME="0101_Flat" PART_START="0" PART_STOP="1000" />
        <PART PART_NAME="0555_Gone" PART_START="0" PART_STOP="700" />
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES_DATABASE>
)";

// Hands the context a serial port lister that returns an empty list of ports.
class TNoPorts final : public IqtnSerialPortLister {
 public:
  TComNamesArray Ports() override { return {}; }
};

}  // namespace

// The data and tmp folders sit beside the program file's path, and the context later points
// TempRoot at tmp. The user switch state and the remembered left width are reset here, so a width
// or switch set by an earlier test does not carry over.
RideScreenFixture::RideScreenFixture() {
  fProgram = fs::path(fDir.path().toStdString()) / "program" / "zelvo";
  fs::create_directories(fProgram.parent_path() / "data");
  fs::create_directories(fProgram.parent_path() / "tmp");
  fVideoFolder = fs::path(fDir.path().toStdString()) / "videos";
  fs::create_directories(fVideoFolder);
  qtnUserSwitchState() = {};
  TfrmVideo_01::RememberedLeftWidth() = 0;
}

// Order matters here. The page is closed while the application still exists. The pacers go next,
// because their callbacks capture this and call into fPage. The application goes last.
RideScreenFixture::~RideScreenFixture() {
  ClosePage();
  fPacers.clear();
  fApp.reset();
}

// aWithEngine picks the rendering path. With it, the fixture keeps the fake device and player in
// fDevice and fPlayer, so tests can reach them. Without it, a null renderer is used and fPlayer
// stays empty.
TqtnAppContext RideScreenFixture::Context(bool aWithEngine) {
  TqtnAppContext lContext;
  lContext.AntProvider = std::make_shared<TqtnNoAntStick>();
  lContext.AntNetworkKey = [] { return std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}; };
  lContext.StartHidMonitor = false;
  lContext.NewNotifier = [this] { return std::make_unique<TqtnFakeNotifier>(fCalls); };
  lContext.Computrainer.Ports = std::make_shared<TNoPorts>();
  lContext.Sessions = &fSessions;
  lContext.UiSync = std::make_shared<TqtnQtUiThreadSync>();
  lContext.ProgramFile = fProgram;
  lContext.TempRoot = fProgram.parent_path() / "tmp";
  if (aWithEngine) {
    fDevice = std::make_shared<TqtnFakeG3dDevice>();
    fPlayer = std::make_shared<TqtnFakeRlvPlayer>();
    lContext.NewG3dDevice = [this] { return fDevice; };
    lContext.NewRlvPlayer = [this] { return fPlayer; };
  } else {
    lContext.NewRenderer = [] { return std::make_unique<TqtnNullRenderer>(); };
  }
  // A race client that never connects (no packet-server list).
  lContext.NewPacketServers = [] { return std::make_unique<TqtnNullPacketServers>(); };
  // fRace keeps a raw pointer to the client. The unique_ptr is handed to the application, so fRace
  // is only valid while the application holds that client.
  lContext.NewRaceClient = [this](std::uint8_t aInterval) {
    auto lClient = std::make_unique<TqtnRaceClientService>(aInterval);
    fRace = lClient.get();
    return lClient;
  };
  lContext.NewUpdateSession = [](TqtnFolders&) { return std::make_unique<TqtnNullUpdateSession>(); };
  // The test's own hook runs last, so it can override any factory set above.
  if (fAdjustContext) fAdjustContext(lContext);
  return lContext;
}

// The catalogue is written into the application's video definition folder before LoadStartupData,
// so the load finds it. NetId 4321 is the key that UserFolder later uses for the rider's folders.
void RideScreenFixture::MakeApp(bool aWithEngine) {
  fApp = std::make_unique<TqtnApplication>(Context(aWithEngine));
  WriteCatalogue(fApp->Folders().GetVideoDefDirectory());
  fApp->LoadStartupData();
  TqtnMainData& lData = fApp->MainData();
  TqtnDataUser lUser = lData.User();
  lUser.NetId = 4321;
  lUser.Ftp = 250;
  lUser.Weight = 72;
  lUser.Metric = true;
  lData.StoreUser(lUser);
  TqtnDataConfig lConfig = lData.ReadConfig();
  lConfig.VideoFolder = fVideoFolder.string();
  lData.WriteConfig(lConfig);
  lData.Save();
  // The session comes from fSessions, the same object the context was given.
  fTrainerSession = fSessions.NewSession();
}

// Only 0101_Flat and 0102_Long get video files; 0103_Gone gets none. The long route's lambda gives
// 200 at 0 and 200 + 0.01 × 40020 = 600.2 at its end.
void RideScreenFixture::WriteCatalogue(const fs::path& aDefFolder) {
  const fs::path lDef = aDefFolder;
  fs::create_directories(lDef);
  WriteFlatRoute(lDef / "0101_Flat.qtnd", fFlatLength, 100);
  WriteRoute(lDef / "0102_Long.qtnd", 40020, [](double d) { return 200 + 0.01 * d; });
  WriteFlatRoute(lDef / "0103_Gone.qtnd", 2000, 50);
  WriteText(lDef / qtnRlvLocalCatalogueName, cCatalogue);
  WriteText(fVideoFolder / "0102_Long.1080.mp4", "");
  // A test can supply its own flat video through fWriteFlatVideo; otherwise an empty file stands
  // in its place.
  if (fWriteFlatVideo)
    fWriteFlatVideo(fVideoFolder / "0101_Flat.1080.mp4");
  else
    WriteText(fVideoFolder / "0101_Flat.1080.mp4", "");
  // Written into the video folder. WriteMyRides with fVideoFolder later replaces this file.
  WriteText(fVideoFolder / qtnRlvUserRidesName, cUserRides);
  // fPlayer only exists when MakeApp ran with the engine, so these registrations are skipped
  // otherwise.
  if (fPlayer) {
    fPlayer->AddVideo((fVideoFolder / "0101_Flat.1080.mp4").string(), 640, 360, 5000LL * 10000000LL);
    fPlayer->AddVideo((fVideoFolder / "0102_Long.1080.mp4").string(), 640, 360, 40000LL * 10000000LL);
  }
}

// The layout has zero margins, so the page fills the host at exactly aWidth × aHeight. The loop
// waits up to 10 s for the page's first showing, in 5 ms event slices. It uses EXPECT rather than
// ASSERT, so the page is returned even after a timeout.
TfrmVideo_01& RideScreenFixture::OpenPage(std::int32_t aSession, int aWidth, int aHeight) {
  fHost = std::make_unique<QWidget>();
  fHost->resize(aWidth, aHeight);
  auto* lLayout = new QVBoxLayout(fHost.get());
  lLayout->setContentsMargins(0, 0, 0, 0);
  fPage = new TfrmVideo_01(*fApp, fHost.get());
  lLayout->addWidget(fPage);
  fPage->InitPage(QVariantList{aSession});
  fHost->show();
  const QDeadlineTimer lWatchdog(10000);
  while (!fPage->FirstShown() && !lWatchdog.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(fPage->FirstShown());
  return *fPage;
}

// Returns at once when no page is open, so the destructor can call it in every case. The page gets
// QueryClose and is freed before its host is destroyed.
void RideScreenFixture::ClosePage() {
  if (!fPage) return;
  fPage->QueryClose(nullptr);
  qtnFreePage(fPage);
  fPage = nullptr;
  fHost.reset();
}

// Runs the event loop for the whole aMs, even when no events are waiting.
void RideScreenFixture::Pump(int aMs) {
  const QDeadlineTimer lUntil(aMs);
  while (!lUntil.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Matches on either the ride's name or its SKU text and returns the first match, or nullptr. The
// pointer refers into the application's ride directory.
TqtnRlvRide* RideScreenFixture::CatalogueRide(const std::string& aName) const {
  TqtnRlvDir& lDir = App().RideDir();
  for (std::int32_t i = 0; i < lDir.RideCount(); ++i)
    if (lDir.GetRide(i).Name() == aName || lDir.GetRide(i).SkuText() == aName) return &lDir.GetRide(i);
  return nullptr;
}

// Replaces aFolder's user rides file with one ride made of a single 0101_Flat part from 0 to
// aStop. For example, ("Walker Hill Loop", 1380) gives a part that stops at 1,380.
void RideScreenFixture::WriteMyRides(const fs::path& aFolder, const std::string& aName, int aStop) {
  WriteText(aFolder / qtnRlvUserRidesName, R"(<?xml version="1.0" encoding="UTF-8"?>
<RIDES_DATABASE>
  <VER>1</VER>
  <RIDES_LIST>
    <RIDE RIDE_NAME=")" + aName + R"(" RIDE_GPS_OFF="false">
      <PARTS_LIST>
        <PART PART_NAME="0101_Flat" PART_START="0" PART_STOP=")" + std::to_string(aStop) + R"(" />
      </PARTS_LIST>
    </RIDE>
  </RIDES_LIST>
</RIDES_DATABASE>
)");
}

// Searches only the root's direct children, so part rows are never returned. Every ride with that
// name is included, in model order.
std::vector<const TqtnRideTreeNode*> RideScreenFixture::RowsNamed(const TfrmVideo_01& aPage, const std::string& aName) {
  std::vector<const TqtnRideTreeNode*> lRows;
  for (const auto& lNode : aPage.RideList()->Model().Root().Children)
    if (lNode->Data.Ride != nullptr && lNode->Data.Ride->Name() == aName) lRows.push_back(lNode.get());
  return lRows;
}

// Renames the first matching row. The ASSERT only returns from this helper, so the caller keeps
// running after it fails.
void RideScreenFixture::RenameRide(TfrmVideo_01& aPage, const std::string& aFrom, const std::string& aTo) {
  const std::vector<const TqtnRideTreeNode*> lRows = RowsNamed(aPage, aFrom);
  ASSERT_FALSE(lRows.empty()) << aFrom;
  RenameRow(aPage, *lRows.front(), aTo);
}

// Focusing the row opens its editor. The change button shows the name line, and OK applies it; the
// final check reads the name back from the row's ride.
void RideScreenFixture::RenameRow(TfrmVideo_01& aPage, const TqtnRideTreeNode& aRow, const std::string& aTo) {
  TfrmRideList& lList = *aPage.RideList();
  lList.FocusNode(&aRow);
  auto* lEditor = dynamic_cast<TfrmRideNodeRide*>(lList.Editor());
  ASSERT_NE(lEditor, nullptr);
  lEditor->spbChange->click();
  lEditor->edName->setText(QString::fromStdString(aTo));
  lEditor->spbOk->click();
  ASSERT_EQ(aRow.Data.Ride->Name(), aTo);
}

// Each point's timestamp advances by 1/86400, which is one second when aStart is counted in days.
// An energy of 0.18 matches 180 W over 1 s divided by 1000, the same scale Cycle uses.
void RideScreenFixture::WriteSavedState(const fs::path& aFile, const TqtnRlvRide& aRide, int aPoints, double aStart) {
  fs::create_directories(aFile.parent_path());
  TqtnRideLog lLog;
  TqtnRideLogDef lDefinition;
  lDefinition.SetParts(aRide.GetLogDefParts());
  lLog.CreateFile(aFile, 1.0f, lDefinition);
  for (int i = 0; i < aPoints; ++i) {
    TqtnRideLogPoint& lPoint = lLog.AddPoint();
    lPoint.TimeStamp = aStart + i / 86400.0;
    lPoint.Elapsed = 1;
    lPoint.Distance = 8;
    lPoint.Speed = 8;
    lPoint.Power = 180;
    lPoint.Energy = 0.18f;
    lLog.CommitPoint();
  }
  lLog.CloseFile();
}

void RideScreenFixture::Cycle(std::int32_t aSession, bool aRiding, float aSpeed, float aPower) {
  // A session's pacer is made on its first cycle and then reused. It counts the events that carry
  // a summary and forwards each event to the page while one is open.
  auto& lPacer = fPacers[aSession];
  if (!lPacer) {
    lPacer = std::make_unique<TqtnTrainerEventPacer>(aSession, fClock, [this](std::shared_ptr<const TqtnEventTrainer> aEvent) {
      if (aEvent->fSummary != 0) ++fSummaryCount;
      if (fPage) fPage->OnTrainer(*aEvent);
    });
  }
  // Each call is one 100 ms step of the fake clock. For example, a speed of 8 adds 0.8 to the
  // distance.
  fClock.AdvanceMilliseconds(100);
  TqtnTrainerStateRec& lState = fStates[aSession];
  // Worked out before Riding is overwritten, so it is true only on the cycle where riding starts
  // or stops.
  const bool lChanged = (lState.Riding != 0) != aRiding;
  lState.Riding = aRiding ? 1 : 0;
  // When stopped, speed, power and cadence drop to zero, while distance, riding time and energy
  // keep their totals.
  lState.RideSpeed = aRiding ? aSpeed : 0.0f;
  lState.CurrentPower = aRiding ? aPower : 0.0f;
  lState.Cadence = aRiding ? 90.0f : 0.0f;
  lState.HeartRate = 130;
  if (aRiding) {
    lState.Distance += aSpeed * 0.1f;
    lState.RidingTime += 0.1;
    lState.Energy += aPower * 0.1f / 1000.0f;
  }
  TqtnTrainerRequestRec lRequest;
  lPacer->Cycle(lState, lRequest, lChanged);
}

// The loop stops at 1000 cycles, which is 100 s of fake clock. The EXPECT fails if the cap is
// reached first, and also if a cycle overshoots the target count.
void RideScreenFixture::Summaries(std::int32_t aSession, int aCount, bool aRiding, float aSpeed) {
  const int lTarget = fSummaryCount + aCount;
  for (int i = 0; i < 1000 && fSummaryCount < lTarget; ++i) Cycle(aSession, aRiding, aSpeed);
  EXPECT_EQ(fSummaryCount, lTarget);
}

// Any kind other than rides, export or segperf, including "state", gives the ride state folder.
fs::path RideScreenFixture::UserFolder(const std::string& aKind) const {
  const std::string lUser = App().MainData().User().NetIdText();
  if (aKind == "rides") return App().Folders().GetUserRidesDirectory(lUser);
  if (aKind == "export") return App().Folders().GetUserRidesExportDirectory(lUser);
  if (aKind == "segperf") return App().Folders().GetUserSegPerfDirectory(lUser);
  return App().Folders().GetUserRideStateDirectory(lUser);
}

// A missing folder gives an empty list instead of an exception. aExtension must include its dot,
// such as ".x", because that is the form path::extension returns. Files come in the directory
// iterator's order.
std::vector<fs::path> RideScreenFixture::FilesIn(const fs::path& aFolder, const std::string& aExtension) const {
  std::vector<fs::path> lFiles;
  std::error_code lError;
  if (!fs::is_directory(aFolder, lError)) return lFiles;
  for (const auto& lEntry : fs::recursive_directory_iterator(aFolder))
    if (lEntry.is_regular_file() && lEntry.path().extension() == aExtension) lFiles.push_back(lEntry.path());
  return lFiles;
}

fs::path RideScreenFixture::RideStateFile(const std::string& aRideName) const {
  return TqtnRideLog::LiveFilePath(UserFolder("state"), aRideName);
}

}  // namespace qtn::test

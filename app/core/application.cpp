/*
 * Builds and runs the application object. Build makes the services in a fixed order and announces
 * each step through the context's trace; Teardown frees them, both on destruction and when
 * construction fails part way. Most services can be supplied by TqtnAppContext; otherwise the real
 * or null service is made here. After construction, LoadStartupData opens the data file, loads the
 * server list and nick table, starts the trainers and connects the race client. The race client's
 * replies, which come from its own thread, reach the UI only as event-server posts, and a USB
 * arrival notice only sets an atomic flag that CheckTrainerArrival polls.
 */
#include "app/core/application.h"

#include "app/update/bridge_ini.h"
#include "app/update/bridge_program.h"
#include "app/core/race_services.h"
#include "app/core/render_services.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "app/core/unsaved_rides.h"
#include "app/framework/message_sink.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "devices/ant/ant_events.h"
#include "devices/ant/ant_network_key.h"
#include "devices/ant/ant_server.h"
#include "devices/ant/libusb_transport.h"
#include "devices/trainers/trainer_list.h"
#include "devices/usb/hid_arrival.h"
#include "devices/usb/raw_hid.h"
#include "devices/virtual/virtual_trainer.h"
#include "ridedata/events/renderer_events.h"
#include "ridedata/demo/demo_route.h"
#include "ridedata/model/data_model.h"
#include "ridedata/model/data_upgrades.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/io/folders.h"
#include "support/platform/clock.h"
#include "support/platform/sys_events_notifier.h"
#include "support/platform/timer_resolution.h"
#include "support/text/ascii_text.h"
#include "support/text/message_excerpt.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// The data folder's files the application reads and writes.
constexpr const char* kNetConfigFile = "netconfig.xml";
// Both files are named relative to folders: netconfig.xml below the updates folder, nckt.eav below
// the data folder.
constexpr const char* kNickTableFile = "nckt.eav";

// Largest rider ID in a nick table, starting from 0, so an empty table, or one holding only IDs of
// 0 or below, gives 0. Example: IDs 7, 42 and 3 give 42.
std::int32_t qtnLargestRiderId(const TqtnNickTable& aTable) {
  std::int32_t lLargest = 0;
  for (const TqtnNickTableRec& lRow : aTable) lLargest = std::max(lLargest, lRow.RiderId);
  return lLargest;
}
// The demo ride's video below the program folder: "videos/<demo>.1080<ext>"
// (ridedata/demo/demo_route.h).
constexpr const char* kDemoVideoExtensions[] = {".wmv", ".mp4", ".m4v"};
// Shown by ScanVideoFolder whenever it falls back to the personal folder.
constexpr const char* kVideoFolderMissing = "Video directory not found. Please choose new one";
// Heartbeats after a trainer's arrival before the rescan (about 1.1 s).
constexpr std::int32_t kArrivalTicks = 11;
// Race client: send interval in tenths of a second; own states.
constexpr std::uint8_t kSendInterval = 10;
// Own-state codes sent by RaceRestart (hello), RaceSendJoin (join) and RaceSendIdle (idle); code 2
// is the ride-data state of SetRideData.
constexpr std::uint8_t kOwnStateHello = 0;
constexpr std::uint8_t kOwnStateJoin = 1;
constexpr std::uint8_t kOwnStateIdle = 3;
// The range the user record keeps its ANT wheel circumference in (mm).
constexpr std::uint16_t kMinAntWheel = 1000;
// UserFromAntConfig writes a wheel into the user record only inside 1000..3000 mm, both ends
// included.
constexpr std::uint16_t kMaxAntWheel = 3000;

// The process's one application, owned here; qtnApplication hands out a raw pointer to it.
std::unique_ptr<TqtnApplication> gApplication;

// One row linking the user record to the ANT configuration: the slot index, the device kind
// written into that slot, and member pointers to the record's use flag, device number and
// transmission type. With these rows, AntConfigFromUser and UserFromAntConfig each walk all
// pairings in one loop.
struct TSlotMap {
  std::size_t fSlot;
  std::uint8_t fKind;
  bool TqtnDataUser::*fUse;
  std::int32_t TqtnDataUser::*fDevice;
  std::int32_t TqtnDataUser::*fTransType;
};

// The seven pairings of the user record in slot order.
constexpr TSlotMap kSlots[] = {
    {yrn::yrnAntSlotPowerMeter, 5, &TqtnDataUser::PowerUse, &TqtnDataUser::PowerDevice, &TqtnDataUser::PowerTransType},
    {yrn::yrnAntSlotSmartTrainer, 7, &TqtnDataUser::SmartUse, &TqtnDataUser::SmartDevice, &TqtnDataUser::SmartTransType},
    {yrn::yrnAntSlotFecTrainer, 6, &TqtnDataUser::FecUse, &TqtnDataUser::FecDevice, &TqtnDataUser::FecTransType},
    {yrn::yrnAntSlotHeartRate, 1, &TqtnDataUser::HrUse, &TqtnDataUser::HrDevice, &TqtnDataUser::HrTransType},
    {yrn::yrnAntSlotSpeedCadence, 2, &TqtnDataUser::SpeedCadUse, &TqtnDataUser::SpeedCadDevice,
     &TqtnDataUser::SpeedCadTransType},
    {yrn::yrnAntSlotCadence, 4, &TqtnDataUser::CadUse, &TqtnDataUser::CadDevice, &TqtnDataUser::CadTransType},
    {yrn::yrnAntSlotSpeed, 3, &TqtnDataUser::SpeedUse, &TqtnDataUser::SpeedDevice, &TqtnDataUser::SpeedTransType},
};

// Frees one service for the noexcept Teardown: an exception thrown while freeing is reported as an
// event error instead of escaping, so the remaining services are still freed.
template <class T>
void FreeQuietly(std::unique_ptr<T>& aObject) noexcept {
  try {
    aObject.reset();
  } catch (...) {
    yrn::yrnReportEventError("TqtnApplication.Destroy", std::current_exception());
  }
}

}  // namespace

// Made on first use and kept for the whole process, apart from gApplication;
// ApplyPendingUserRename reads it and ClearUserSwitchState resets its flags.
TqtnUserSwitchState& qtnUserSwitchState() {
  static TqtnUserSwitchState sState;
  return sState;
}

// True when the device path contains the token built from the fixed USB prefix, the serial marker
// and "_0001" anywhere in it; the match is case sensitive.
bool qtnIsDorvTrainerArrival(std::string_view aPath) {
  const std::string lToken = "USB#VID_16C0&PID_0480#" + std::string(yrn::yrnKestovarSerialMarker) + "_0001";
  return aPath.find(lToken) != std::string_view::npos;
}

// ---- construction and destruction -----------------------------------------

TqtnApplication::TqtnApplication(TqtnAppContext aContext) : fContext(std::move(aContext)) {
  // Without a session table in the context, the process-wide shared session is used, and every
  // service below gets this same pointer.
  fSessions = fContext.Sessions != nullptr ? fContext.Sessions : &TqtnSharedSession::Process();
  // A constructor that throws never runs the destructor, so Teardown is called here to free
  // whatever Build made before the failing step, and the exception is then passed on.
  try {
    Build();
  } catch (...) {
    Teardown();
    throw;
  }
}

// Teardown skips every service that was never made, so it serves both the destructor and the
// failed constructor.
TqtnApplication::~TqtnApplication() { Teardown(); }

// Unlike Trace, this lets the trace callback's exception through, which stops Build at that step.
void TqtnApplication::Step(const std::string& aName) {
  if (fContext.Trace) fContext.Trace("create " + aName);
}

// Teardown's trace: any exception from the callback is swallowed, since this runs in noexcept
// code.
void TqtnApplication::Trace(const std::string& aStep) noexcept {
  if (!fContext.Trace) return;
  try {
    fContext.Trace(aStep);
  } catch (...) {  // only construction steps may be made to fail
  }
}

// Later steps take pointers to services made earlier (clock, sessions, event server, ANT server,
// folders, race client), so the steps cannot be reordered freely.
void TqtnApplication::Build() {
  // Without a clock in the context the system clock is used; the ANT server, virtual trainer,
  // trainer list, CompuTrainer, engine renderer and default race client are all given it.
  const yrn::IyrnClock* lClock = fContext.Clock != nullptr ? fContext.Clock : &yrn::yrnSystemClock();

  Step("lock");
  fLock = std::make_unique<std::recursive_mutex>();

  Step("version");
  fOwnVersion = yrn::yrnGetProgramVersion();
  fOwnVersionText = fOwnVersion.ToString();

  Step("folders");
  fFolders = std::make_unique<TqtnFolders>();
  if (fContext.ProgramFile.empty()) {
    fFolders->Initialize(/*aPortable=*/true);
  } else {
    fFolders->Initialize(/*aPortable=*/true, fContext.ProgramFile, fContext.TempRoot);
  }
  // The rider's data is no other user's to read: folders made by older
  // versions or by hand are tightened.
  yrn::yrnMakeFolderTreePrivate(fFolders->DataDirectory());

  Step("timer period");
  fTimerPeriod = yrn::yrnTimerMinPeriod();
  // fTimerRequested records whether a period was actually begun, so ReleaseTimerPeriod ends only
  // that period; a minimum period of 0 skips the request.
  fTimerRequested = fTimerPeriod > 0 && yrn::yrnTimerBeginPeriod(fTimerPeriod);

  Step("event server");
  std::shared_ptr<yrn::IyrnUiThreadSync> lUiSync = fContext.UiSync;
  if (!lUiSync) lUiSync = std::make_shared<TqtnQtUiThreadSync>();
  fEventServer = std::make_unique<yrn::TyrnEventServerMainThread>(std::move(lUiSync));
  // Installed as the process-wide event server before the later steps, which post through it or
  // keep its pointer.
  yrn::yrnSetEventServer(fEventServer.get());

  Step("agents");
  if (fContext.KillAgentProcesses) {
    fContext.KillAgentProcesses();
  } else {
    // BridgePlaces reads fFolders, so this step must follow the folders step.
    qtnKillAgentProcesses(BridgePlaces());
  }

  Step("ant server");
  {
    std::shared_ptr<yrn::IyrnAntStickProvider> lProvider = fContext.AntProvider;
    if (!lProvider) lProvider = std::make_shared<yrn::TyrnLibUsbStickProvider>();
    const std::array<std::uint8_t, 8> lKey =
        fContext.AntNetworkKey ? fContext.AntNetworkKey() : yrn::yrnAntNetworkKey();
    yrn::TyrnAntServer::TOptions lOptions;
    lOptions.fClock = lClock;
    fAntServer = std::make_unique<yrn::TyrnAntServer>(std::move(lProvider), lKey, std::move(lOptions));
  }

  Step("virtual trainer");
  {
    TqtnBikeVirtualBikeTrainer::TOptions lOptions;
    lOptions.fClock = lClock;
    lOptions.fSessions = fSessions;
    lOptions.fAntServer = fAntServer.get();
    fVirtualTrainer = std::make_unique<TqtnBikeVirtualBikeTrainer>(std::move(lOptions));
  }

  Step("trainer list");
  {
    TqtnDorvControllerContext lDorv;
    lDorv.Sessions = fSessions;
    lDorv.Clock = lClock;
    lDorv.EventServer = fEventServer.get();
    fTrainerList = std::make_unique<TQtnBikeTrainers>(fContext.HidBackend, std::move(lDorv));
    // The callback captures this and posts through the event server; Teardown frees the list
    // before the event server.
    fTrainerList->SetOnChanged([this](yrn::TyrnDeviceHandle&) { OnTrainerListChanged(); });
  }

  Step("computrainer");
  {
    // The context's CompuTrainer settings are copied, then their session, clock and event server
    // are overwritten with the application's own.
    TqtnComputrainerContext lSerial = fContext.Computrainer;
    lSerial.Sessions = fSessions;
    lSerial.Clock = lClock;
    lSerial.EventServer = fEventServer.get();
    fComputrainer = std::make_unique<TqtnComputrainer>(std::move(lSerial));
  }

  Step("renderer");
  // Three choices in order: the context's factory, then the engine adapter when the context can
  // make both a graphics device and an RLV player, else the null renderer.
  if (fContext.NewRenderer) {
    fRenderer = fContext.NewRenderer();
  } else if (fContext.NewG3dDevice && fContext.NewRlvPlayer) {
    fRenderer = std::make_unique<TqtnEngineRenderer>(fContext.NewG3dDevice(), fContext.NewRlvPlayer(), fSessions,
                                                     fEventServer.get(), lClock);
  } else {
    fRenderer = std::make_unique<TqtnNullRenderer>();
  }

  Step("notifier");
  fNotifier = fContext.NewNotifier ? fContext.NewNotifier() : yrn::yrnCreateSysEventsNotifier();
  // Only device arrivals are acted on, and OnUsbDeviceArrival only sets a flag; the rescan waits
  // for CheckTrainerArrival.
  fNotifier->SetOnEvent([this](std::uint8_t aKind, const std::string& aPath) {
    if (aKind == yrn::yrnSysEventDeviceArrived) OnUsbDeviceArrival(aPath);
  });
  fNotifier->Start();
  if (fContext.StartHidMonitor) {
    // Beside the notifier: a hidraw device of the maker, or the periodic
    // rescan where udev gives no notices, asks the trainer list to rescan.
    TQtnBikeTrainers* lTrainers = fTrainerList.get();
    // The callback captures the raw trainer-list pointer; Teardown frees the monitor before the
    // trainer list.
    fHidMonitor = std::make_unique<yrn::TyrnHidArrivalMonitor>(
        [lTrainers](yrn::TyrnHidArrivalKind, const std::string&) { lTrainers->RequestRescan(); },
        fContext.HidRescanMs);
    fHidMonitor->Start();
  }

  Step("data model");
  fMainData = std::make_unique<TqtnMainData>(*fFolders);
  // Each configuration change in the data model becomes a TqtnEventAppConfigChanged post.
  fMainData->SetOnConfigChanged([this] { OnMainDataChanged(); });

  Step("packet servers");
  fPacketServers =
      fContext.NewPacketServers ? fContext.NewPacketServers() : std::make_unique<TqtnRacePacketServers>();

  Step("race client");
  // A factory receives the send interval; the default client also gets the shared clock.
  fRaceClient = fContext.NewRaceClient ? fContext.NewRaceClient(kSendInterval)
                                       : std::make_unique<TqtnRaceClientService>(kSendInterval, *lClock);
  fRaceClient->SetOnReply([this](std::uint8_t aCode) { OnRaceReply(aCode); });

  Step("catalogue");
  fRideDir = std::make_unique<TqtnRlvDir>(fFolders.get());
  // The catalogue keeps a raw pointer to the race client's peer state; Teardown clears it before
  // the race client is freed.
  fRideDir->SetPeerState(&fRaceClient->PeerState());

  Step("segment performances");
  fSegPerf = std::make_unique<TqtnSegmentPerformanceData>(fFolders.get());

  Step("update session");
  // Made last, from the folders; without a factory the null session loads no nick table and saves
  // nothing.
  fUpdateSession = fContext.NewUpdateSession ? fContext.NewUpdateSession(*fFolders)
                                             : std::make_unique<TqtnNullUpdateSession>();
}

// The event server is shut down first; the renderer is freed before the race client, whose peer
// state its threads read; the timer period ends after the trainer services; the data model, event
// server, folders and lock are freed last.
void TqtnApplication::Teardown() noexcept {
  if (fEventServer) {
    Trace("shut down event server");
    fEventServer->Shutdown();
  }
  // The renderer's threads read the race client's peer state.
  if (fRenderer) Trace("free renderer");
  FreeQuietly(fRenderer);
  // Cleared before the race client is freed, so the catalogue holds no pointer into a freed peer
  // state.
  if (fRideDir) fRideDir->SetPeerState(nullptr);
  if (fRaceClient) Trace("free race client");
  FreeQuietly(fRaceClient);
  if (fUpdateSession) Trace("free update session");
  FreeQuietly(fUpdateSession);
  if (fNotifier || fHidMonitor) Trace("free notifier");
  FreeQuietly(fNotifier);
  FreeQuietly(fHidMonitor);
  if (fComputrainer) Trace("free computrainer");
  FreeQuietly(fComputrainer);
  if (fTrainerList) Trace("free trainer list");
  FreeQuietly(fTrainerList);
  if (fVirtualTrainer) Trace("free virtual trainer");
  FreeQuietly(fVirtualTrainer);
  ReleaseTimerPeriod();
  if (fAntServer) Trace("free ant server");
  FreeQuietly(fAntServer);
  if (fSegPerf) Trace("free segment performances");
  FreeQuietly(fSegPerf);
  if (fRideDir) Trace("free catalogue");
  FreeQuietly(fRideDir);
  if (fPacketServers) Trace("free packet servers");
  FreeQuietly(fPacketServers);
  if (fMainData) Trace("free data model");
  FreeQuietly(fMainData);
  if (fEventServer) {
    Trace("free event server");
    // The global pointer is cleared only while it still names this server, so a server installed
    // by other code stays in place.
    if (yrn::yrnEventServer() == fEventServer.get()) yrn::yrnSetEventServer(nullptr);
  }
  FreeQuietly(fEventServer);
  if (fFolders) Trace("free folders");
  FreeQuietly(fFolders);
  if (fLock) Trace("free lock");
  FreeQuietly(fLock);
}

// A second call does nothing, since the flag is cleared once the period is ended.
void TqtnApplication::ReleaseTimerPeriod() noexcept {
  if (!fTimerRequested) return;
  Trace("release timer period");
  yrn::yrnTimerEndPeriod(fTimerPeriod);
  fTimerRequested = false;
}

// ---- loading and configuration ---------------------------------------------

void TqtnApplication::LoadStartupData() {
  // 1. The data file (EqtnDataFileTooNew passes on).
  TqtnDatabaseUpgrader lUpgrader;
  // The steps run in order, and any that throws ends the load: an exception from Open, such as
  // EqtnDataFileTooNew, skips everything below.
  fMainData->Open(&lUpgrader);
  // The best segment times of a rider converted by that upgrade.
  CarryOverConvertedPerformances();
  // A video folder left behind by a move of the program folder.
  FollowMovedVideoFolder();
  // 2.
  qtnSetRiderId(fMainData->User().NetId);
  // 3.
  {
    // The lock is held only for this load; RaceRestart loads the same file again under the lock
    // before it connects.
    TqtnPacketServersGuard lGuard(*fPacketServers);
    fPacketServers->LoadFromFile(fFolders->GetUpdatesDirectory() / kNetConfigFile);
  }
  // 4.
  ApplyPendingUserRename();
  // 5.
  fRideDir->SetDataFolder(fFolders->GetVideoDefDirectory());
  // 6. A missing or foreign nick table leaves the peers without nicknames.
  try {
    TqtnNickTable lTable;
    // False for a missing file changes nothing. Any exception from loading or applying is
    // swallowed, and fLargestRiderId then keeps its earlier value.
    if (fUpdateSession->LoadNickTable(lTable, fFolders->DataDirectory() / kNickTableFile)) {
      // Held only while the table is applied, since the race client's thread reads the same peer
      // state.
      auto lGuard = fRaceClient->PeerState().Guard();
      fRaceClient->PeerState().ApplyNickTable(lTable);
      fLargestRiderId = qtnLargestRiderId(lTable);
    }
  } catch (...) {
  }
  // 7., 8.
  RescanTrainers();
  // RaceRestart does nothing while the rider has no positive NetId.
  RaceRestart();
}

void TqtnApplication::SaveConfig() {
  // Under the application lock the config is read and written back, then the data file is saved;
  // the recursive mutex lets a caller already holding fLock call this.
  std::lock_guard lGuard(*fLock);
  fMainData->WriteConfig(fMainData->ReadConfig());
  fMainData->Save();
}

void TqtnApplication::PublishUserChanged() {
  // The user record is copied once, so both events describe the same state.
  const TqtnDataUser lUser = fMainData->User();
  const yrn::TyrnAntConfigRec lConfig = AntConfigFromUser(lUser);
  fEventServer->Post(std::make_shared<TqtnEventOnUserChanged>(lUser));
  fEventServer->Post(std::make_shared<yrn::TyrnEventAntConfig>(lConfig));
}

// Each mapped slot gets the record's device number and transmission type, narrowed to 16 and 8
// bits, plus the row's device kind and a scan flag of 1 for a used pairing; slots outside kSlots
// keep their default values.
yrn::TyrnAntConfigRec TqtnApplication::AntConfigFromUser(const TqtnDataUser& aUser) {
  yrn::TyrnAntConfigRec lConfig;
  for (const TSlotMap& lMap : kSlots) {
    yrn::TyrnAntConfigSlot& lSlot = lConfig.fSlots[lMap.fSlot];
    lSlot.fDevice.fDeviceNumber = static_cast<std::uint16_t>(aUser.*lMap.fDevice);
    lSlot.fDevice.fTransmissionType = static_cast<std::uint8_t>(aUser.*lMap.fTransType);
    lSlot.fDevice.fDeviceKind = lMap.fKind;
    lSlot.fScan = (aUser.*lMap.fUse) ? 1 : 0;
  }
  lConfig.fSrmOffset = aUser.SrmOffset;
  // Truncated and clamped to 0..65535, with NaN or infinity becoming 0. Example: 2105.7 gives
  // 2105, 70000 gives 65535 and -5 gives 0.
  const double lWheel = std::trunc(static_cast<double>(aUser.BikePhysics().WheelCircumference));
  lConfig.fWheelCircumference = static_cast<std::uint16_t>(
      std::isfinite(lWheel) ? std::clamp(lWheel, 0.0, double(std::numeric_limits<std::uint16_t>::max())) : 0.0);
  return lConfig;
}

// Reverses AntConfigFromUser for the mapped slots, except that the device kind is not read back
// and the wheel goes to AntWheel, not to the bike physics value AntConfigFromUser reads.
void TqtnApplication::UserFromAntConfig(const yrn::TyrnAntConfigRec& aConfig, TqtnDataUser& aUser) {
  for (const TSlotMap& lMap : kSlots) {
    const yrn::TyrnAntConfigSlot& lSlot = aConfig.fSlots[lMap.fSlot];
    aUser.*lMap.fDevice = lSlot.fDevice.fDeviceNumber;
    aUser.*lMap.fTransType = lSlot.fDevice.fTransmissionType;
    aUser.*lMap.fUse = lSlot.fScan != 0;
  }
  aUser.SrmOffset = aConfig.fSrmOffset;
  // A configuration that carries no wheel (0, as a stick's own default
  // reports it) leaves the rider's stored circumference alone.
  if (aConfig.fWheelCircumference >= kMinAntWheel && aConfig.fWheelCircumference <= kMaxAntWheel)
    aUser.AntWheel = aConfig.fWheelCircumference;
}

// Sets only the catalogue's root: the configured folder when it is an existing directory,
// otherwise the program folder. A check that fails with an error counts as not a directory.
void TqtnApplication::ScanRideDirRoot() {
  const fs::path lConfigured = fMainData->Config().VideoFolder;
  std::error_code lError;
  if (!lConfigured.empty() && fs::is_directory(lConfigured, lError)) {
    fRideDir->SetVideoFolder(lConfigured);
  } else {
    fRideDir->SetVideoFolder(fFolders->AppDirectory());
  }
}

void TqtnApplication::ScanVideoFolder() {
  TqtnDataConfig lConfig = fMainData->ReadConfig();
  // Another folder's rides replace the rider's unsaved ride edits: asked
  // once, as for a folder the rider chose; kept, the rides stay as they are
  // for this run. Whenever the rides stay (the folder in use, or the edits
  // kept), the catalogue looks again at which of their videos the folder
  // in use holds: where it is gone they show missing, as any ride whose
  // video file is missing, until it is back.
  std::optional<bool> lEditsResolved;
  // Decides whether the catalogue may switch to aFolder. The folder already in use is only
  // rescanned and counts as allowed. For another folder the rider is asked once about unsaved
  // edits, and the answer is cached in lEditsResolved, so the catch path never asks again.
  const auto lMayRebuild = [&](const fs::path& aFolder) {
    if (aFolder == fRideDir->VideoFolder()) {
      fRideDir->RescanLocalVideos();
      return true;  // nothing is rebuilt
    }
    if (!lEditsResolved) {
      lEditsResolved =
          qtnResolveUnsavedRides(*fRideDir, TqtnUnsavedRidesMoment::FolderChange, QApplication::activeWindow());
      // Edits kept: the catalogue stays on its old folder but rescans which of its videos are
      // still found.
      if (!*lEditsResolved) fRideDir->RescanLocalVideos();
    }
    return *lEditsResolved;
  };
  // A configured folder that is not there now (a USB disk unplugged) stays
  // in the settings, so that it is used again once it is back; only this
  // run scans the personal folder.
  bool lMissing = false;
  try {
    // Trimmed before any test, so a setting of only blanks counts as none.
    lConfig.VideoFolder = std::string(yrn::yrnTrimBlanks(lConfig.VideoFolder));
    if (lConfig.VideoFolder.empty()) {
      fs::path lDemoFolder;
      // Every extension is tried; all candidates share one parent, so any match gives the same
      // folder.
      for (const char* lExtension : kDemoVideoExtensions) {
        const fs::path lVideo = fFolders->AppDirectory() / qtnDemoVideoFolder / (qtnDemoVideoBase() + lExtension);
        std::error_code lError;
        if (fs::is_regular_file(lVideo, lError)) lDemoFolder = lVideo.parent_path();
      }
      if (!lDemoFolder.empty()) {
        // Kept edits keep the setting too: the demo folder is taken the
        // next time the page opens.
        if (!lMayRebuild(lDemoFolder)) return;
        lConfig.VideoFolder = lDemoFolder.string();
        fMainData->WriteConfig(lConfig);
        fMainData->Save();
      }
    }
    std::error_code lError;
    // A configured folder that is not a directory goes to the catch with lMissing set; an empty
    // setting skips this check.
    if (!lConfig.VideoFolder.empty() && !fs::is_directory(lConfig.VideoFolder, lError)) {
      lMissing = true;
      throw std::runtime_error("TqtnApplication.ScanVideoFolder: the video folder cannot be scanned: " +
                               lConfig.VideoFolder);
    }
    if (lMayRebuild(lConfig.VideoFolder)) fRideDir->SetVideoFolder(lConfig.VideoFolder);
  } catch (...) {
    // Any exception in the try lands here, not only a missing folder. In that case the personal
    // folder is also saved as the setting, while a missing folder keeps its setting. Either way
    // the catalogue moves to the personal folder if allowed, and the message is shown.
    const fs::path lPersonal = fFolders->SysPersonalFolder();
    if (!lMissing) {
      lConfig.VideoFolder = lPersonal.string();
      fMainData->WriteConfig(lConfig);
      fMainData->Save();
    }
    if (lMayRebuild(lPersonal)) fRideDir->SetVideoFolder(lPersonal);
    qtnMessageSink().ShowInformation(kVideoFolderMissing);
  }
}

// Returns true and saves the config only when the configured folder is gone and has the
// demo-folder name under a parent named like the program folder. Example: setting /old/P/D,
// program folder /new/P and D the demo folder name, so /new/P/D is taken if it is a directory.
bool TqtnApplication::FollowMovedVideoFolder() {
  TqtnDataConfig lConfig = fMainData->ReadConfig();
  const std::string lConfigured(yrn::yrnTrimBlanks(lConfig.VideoFolder));
  if (lConfigured.empty()) return false;
  std::error_code lError;
  // "/a/zelvo/videos/" and "/a/zelvo/videos" alike.
  fs::path lFolder = fs::path(lConfigured).lexically_normal();
  if (lFolder.filename().empty()) lFolder = lFolder.parent_path();
  // An error during the check counts as not known to be missing, and the setting is kept.
  if (fs::exists(lFolder, lError) || lError) return false;  // there, or not known to be missing
  fs::path lProgram = fFolders->AppDirectory().lexically_normal();
  if (lProgram.filename().empty()) lProgram = lProgram.parent_path();
  const fs::path lOwn = lProgram / qtnDemoVideoFolder;
  // Also false when the setting already names this program's own demo folder.
  if (lFolder.filename() != qtnDemoVideoFolder || lFolder.parent_path().filename() != lProgram.filename() ||
      lFolder == lOwn)
    return false;
  if (!fs::is_directory(lOwn, lError)) return false;
  lConfig.VideoFolder = lOwn.string();
  fMainData->WriteConfig(lConfig);
  fMainData->Save();
  return true;
}

// The pending flag is only read here, not cleared; ClearUserSwitchState resets it together with
// the two other flags.
void TqtnApplication::ApplyPendingUserRename() {
  const TqtnUserSwitchState& lState = qtnUserSwitchState();
  if (!lState.RenamePending) return;
  RenameSegmentPerformance(lState.PreviousUserFolder, fMainData->User().NetIdText());
}

// Converted is cleared when there is nothing to copy or the copy ran, even with skipped files;
// after a copy that throws it stays set, so the next call tries again.
void TqtnApplication::CarryOverConvertedPerformances() {
  TqtnConversionResults& lResults = qtnConversionResults();
  if (!lResults.Converted) return;
  const TqtnDataUser lUser = fMainData->User();
  fs::path lOldFolder;
  // An old folder is looked for only when there is an old login and the rider has a positive
  // NetId.
  if (!lResults.OldLogin.empty() && lUser.NetId > 0) {
    try {
      lOldFolder = fFolders->UserSegPerfDirectoryOf(lResults.OldLogin);
    } catch (const std::invalid_argument&) {
      // Not one folder name: the old program kept no folder under it.
    }
  }
  std::error_code lError;
  if (!lOldFolder.empty() && fs::is_directory(lOldFolder, lError)) {
    const std::string lWhose = "The best segment times of \"" + yrn::yrnMessageExcerpt(lResults.OldLogin) + "\"";
    try {
      // Files that could not be read come back in lSkipped; the message names their count and only
      // the first one.
      const auto lSkipped = fSegPerf->CopyUserFiles(lResults.OldLogin, lUser.NetIdText());
      if (!lSkipped.empty()) {
        qtnMessageSink().ShowInformation(
            lWhose + " were copied to the current rider, except " + std::to_string(lSkipped.size()) +
            " file(s) that could not be read (the first, " + lSkipped.front().FileName.filename().string() +
            ": " + lSkipped.front().Reason + ").\nThose stay in " +
            lOldFolder.string() + ".");
      }
    } catch (const std::exception& e) {
      qtnMessageSink().ShowInformation(lWhose + " could not be copied to the current rider (" + e.what() +
                                       ").\nThey stay in " + lOldFolder.string() + ".");
      return;
    }
  }
  lResults.Converted = false;
}

// The list of skipped files that CopyUserFiles returns is dropped here.
void TqtnApplication::RenameSegmentPerformance(const std::string& aOldName, const std::string& aNewName) {
  fSegPerf->CopyUserFiles(aOldName, aNewName);
}

void TqtnApplication::ClearUserSwitchState() {
  TqtnUserSwitchState& lState = qtnUserSwitchState();
  lState.RenamePending = false;
  lState.Flag2 = false;
  lState.Flag3 = false;
}

// ---- trainers --------------------------------------------------------------

void TqtnApplication::RescanTrainers() {
  // Reset first, so a failed or empty rescan reports no USB trainers. Every listed trainer's
  // controller is then started, including trainers found by an earlier scan.
  fUsbTrainersPresent = false;
  try {
    fTrainerList->Rescan();
  } catch (...) {
    // No HID access: the trainers found before still serve, and the
    // CompuTrainer is still activated below.
    yrn::yrnReportEventError("TqtnApplication.RescanTrainers", std::current_exception());
  }
  for (std::int32_t i = 0; i < fTrainerList->Count(); ++i) {
    fTrainerList->Items(i)->StartController();
    fUsbTrainersPresent = true;
  }
  // The session of the first listed trainer, or -1 when none is listed.
  fFirstUsbTrainerSession = fUsbTrainersPresent ? fTrainerList->Items(0)->SessionIndex() : -1;
  // Activated after every rescan, with or without USB trainers.
  fComputrainer->SetActive(true);
}

void TqtnApplication::OnUsbDeviceArrival(const std::string& aPath) {
  if (qtnIsDorvTrainerArrival(aPath)) fTrainerArrived.store(true);
}

// Called once per heartbeat. With fArrivalTicks at 0, calls 1 to 10 after an arrival return early;
// call 11 resets the flag and counter, rescans and posts a change. A new arrival during the wait
// does not restart the count.
void TqtnApplication::CheckTrainerArrival() {
  if (!fTrainerArrived.load()) return;
  if (++fArrivalTicks < kArrivalTicks) return;
  fTrainerArrived.store(false);
  fArrivalTicks = 0;
  RescanTrainers();
  fEventServer->Post(std::make_shared<TqtnEventOnTrainerChanged>());
}

// True only when the list rescanned and grew. Example: 1 trainer before and 2 after restarts the
// controllers and posts a change; the same count or fewer, or a rescan that threw, returns false
// with nothing started.
bool TqtnApplication::RescanIfRequested() {
  const std::int32_t lBefore = fTrainerList->Count();
  bool lScanned = false;
  try {
    lScanned = fTrainerList->RescanIfRequested();
  } catch (...) {
    yrn::yrnReportEventError("TqtnApplication.RescanIfRequested", std::current_exception());
  }
  if (!lScanned || fTrainerList->Count() <= lBefore) return false;
  RescanTrainers();
  fEventServer->Post(std::make_shared<TqtnEventOnTrainerChanged>());
  return true;
}

void TqtnApplication::OnTrainerListChanged() {
  fEventServer->Post(std::make_shared<TqtnEventOnTrainerChanged>());
}

void TqtnApplication::ApplyDorvCalibration(std::int32_t aSession) {
  // Nothing happens without a selected device, a session and a listed trainer, or for a session
  // index outside 0..Count-1.
  if (!fMainData->DeviceSelected() || fSessions->Count() < 1 || fTrainerList->Count() < 1) return;
  if (aSession < 0 || aSession >= fSessions->Count()) return;
  const TqtnDataDeviceSettings lDevice = fMainData->Device();
  // One locked step: the render thread writes the other fields of the same
  // request every frame.
  fSessions->UpdateTrainerRequest(aSession, [&](TqtnTrainerRequestRec& aRequest) {
    aRequest.CalibrationPending = 1;
    aRequest.CadenceHardStop = lDevice.CadenceForceStop ? 1 : 0;
    aRequest.TorqueLowSpeed = static_cast<float>(lDevice.TorqueLowSpeed);
    aRequest.TorqueHighSpeed = static_cast<float>(lDevice.TorqueHighSpeed);
    aRequest.CalibrationTemperature = lDevice.CalibrationTemperature;
    aRequest.TorqueSlope = lDevice.TorqueSlope;
  });
}

// ---- FE-C bridge -----------------------------------------------------------

TqtnBridgePlaces TqtnApplication::BridgePlaces() const {
  TqtnBridgePlaces lPlaces;
  lPlaces.ProgramFolder = fFolders->AppDirectory();
  lPlaces.RuntimeFolder = fFolders->GetSysPersonalTempFolder();
  return lPlaces;
}

bool TqtnApplication::BridgeExists() const { return qtnBridgeExists(BridgePlaces()); }

void TqtnApplication::StartBridge() {
  // The calibration goes along only for a Dorv trainer with a stored record.
  const bool lDorv = fMainData->DeviceSelected() && fSessions->Count() >= 1 && fTrainerList->Count() >= 1;
  const TqtnDataDeviceSettings lDevice = fMainData->Device();
  qtnStartBridge(fFolders->DataDirectory() / std::string(qtnBridgeIniName), fMainData->User(),
                 lDorv ? &lDevice : nullptr, BridgePlaces());
}

// Both only switch the virtual trainer's test mode.
void TqtnApplication::StartSimulatedRider() { fVirtualTrainer->SetTestMode(true); }

void TqtnApplication::StopSimulatedRider() { fVirtualTrainer->SetTestMode(false); }

// ---- race client -----------------------------------------------------------

void TqtnApplication::RaceRestart() {
  // The race ID is read under fLock, and the lock is released before the network work below.
  std::int32_t lRaceId;
  {
    std::lock_guard lGuard(*fLock);
    lRaceId = fMainData->User().NetId;
  }
  if (lRaceId <= 0) return;
  {
    TqtnPacketServersGuard lGuard(*fPacketServers);
    fPacketServers->LoadFromFile(fFolders->GetUpdatesDirectory() / kNetConfigFile);
    // Connect runs with the list's lock held, right after the list is reloaded from netconfig.xml.
    fRaceClient->Connect(*fPacketServers, lRaceId);
  }
  fRaceClient->SetOwnStateCode(kOwnStateHello);
  // The client ID sent is the same value as the race ID.
  fRaceClient->SetClientId(lRaceId);
}

void TqtnApplication::RaceSendJoin() {
  // Join sends flag 0 and idle sends flag 1, both with SKU index -1, and each resets the send
  // interval to 10 tenths, one second.
  fRaceClient->SetOwnState(kOwnStateJoin, 0, -1);
  fRaceClient->SetSendInterval(kSendInterval);
}

void TqtnApplication::RaceSendIdle() {
  fRaceClient->SetOwnState(kOwnStateIdle, 1, -1);
  fRaceClient->SetSendInterval(kSendInterval);
}

void TqtnApplication::OnRaceReply(std::uint8_t aCode) {
  // From the race client's thread; the server may be shut down already.
  if (auto* lServer = fEventServer.get()) lServer->Post(std::make_shared<TqtnEventOnZelvoNetReply>(aCode));
}

// ---- update state and nicknames -------------------------------------------

bool TqtnApplication::IsUpdateBusy() const { return fUpdateSession->IsBusy(); }

// Needs both the hold flag UpdateCheckHold clear and the session's own rule met.
bool TqtnApplication::UpdateCheckAllowed() const { return !UpdateCheckHold && fUpdateSession->UpdateCheckAllowed(); }

void TqtnApplication::RequestNickTable() {
  // When not allowed, the request is dropped, not queued.
  if (UpdateCheckAllowed()) fUpdateSession->RequestNicknameList();
}

void TqtnApplication::SetNickTable(const TqtnNickTable& aTable) {
  // Every exception is swallowed: one from applying skips the ID update and the save, while one
  // from saving leaves the applied table in place.
  try {
    {
      // The race thread waits on this lock: apply only, save after.
      auto lGuard = fRaceClient->PeerState().Guard();
      fRaceClient->PeerState().ApplyNickTable(aTable);
    }
    fLargestRiderId = qtnLargestRiderId(aTable);
    fUpdateSession->SaveNickTable(aTable, fFolders->DataDirectory() / kNickTableFile);
  } catch (...) {
  }
}

void TqtnApplication::OnMainDataChanged() {
  // Posts only while the event server exists.
  if (fEventServer) fEventServer->Post(std::make_shared<TqtnEventAppConfigChanged>());
}

// ---- process-wide ----------------------------------------------------------

TqtnApplication* qtnApplication() { return gApplication.get(); }

void qtnCreateApplication(TqtnAppContext aContext) {
  // A second call while an application exists is ignored and its context dropped; a throwing
  // constructor leaves gApplication null and passes the exception to the caller.
  if (gApplication) return;
  gApplication = std::make_unique<TqtnApplication>(std::move(aContext));
}

// Destroys the application, which runs Teardown; qtnApplication returns null afterwards.
void qtnFreeApplication() { gApplication.reset(); }

}  // namespace qtn

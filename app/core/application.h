// The application object: creates, owns and frees every long-lived service
// (event server, ANT server, trainers, renderer, arrival notices, data
// model, packet servers, race client, catalogue, segment performances,
// update session) and carries the operations that tie them together:
// the start-up load, the ANT configuration of the current user, trainer
// rescans after a USB arrival, the race client's supervision, the nick
// table and the video folder.
//
// The devices and services come from a context: the program passes the
// real ones (libusb ANT stick, hidapi, udev, the Qt UI-thread sync), tests
// pass simulators, loopback peers and fakes. Services whose code is not part
// of the program yet sit behind the interfaces of app_services.h with null
// implementations.
//
// Construction order: lock, version, folders, timer period, event server,
// stray ANT agents, ANT server, virtual trainer, trainer list, CompuTrainer,
// renderer, arrival notices (udev notifier and HID arrival monitor), data
// model, packet servers, race client, catalogue, segment performances,
// update session. A step that raises frees what was built and passes the
// exception on.
//
// Destruction: event server shut down; renderer (its threads read the race
// client's peer state); race client; update session; notices; CompuTrainer;
// trainer list; virtual trainer; timer period; ANT server; segment
// performances; catalogue; packet servers; data model; event server; then
// the folders and the lock, which outlive everything built on them.
//
// Threads: every operation runs on the UI thread. The arrival handlers run
// on the notifier's and the monitor's threads and only set atomics; the
// main window's heartbeat calls CheckTrainerArrival and RescanIfRequested.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/core/app_services.h"
#include "app/update/bridge_program.h"
#include "devices/ant/ant_config.h"
#include "devices/computrainer/computrainer.h"
#include "render/engine/g3d_device.h"
#include "render/video/rlv_play_interface.h"
#include "ridedata/model/data_types.h"
#include "ridedata/race/nick_table.h"
#include "support/platform/version_rec.h"

namespace yrn {
class IyrnAntStickProvider;
class IyrnHidBackend;
class IyrnUiThreadSync;
class IyrnClock;
class TyrnAntServer;
class TyrnEventServerMainThread;
class TyrnHidArrivalMonitor;
class TyrnSysEventsNotifier;
}  // namespace yrn

namespace qtn {

class TQtnBikeTrainers;
class TqtnBikeVirtualBikeTrainer;
class TqtnComputrainer;
class TqtnFolders;
class TqtnMainData;
class TqtnRlvDir;
class TqtnSegmentPerformanceData;
class TqtnSharedSession;

// What the application object is built on. Every empty field takes the
// program's own choice.
struct TqtnAppContext {
  // Devices.
  std::shared_ptr<yrn::IyrnAntStickProvider> AntProvider;         // libusb
  std::function<std::array<std::uint8_t, 8>()> AntNetworkKey;     // keys.ini
  std::shared_ptr<yrn::IyrnHidBackend> HidBackend;                // hidapi
  std::function<std::unique_ptr<yrn::TyrnSysEventsNotifier>()> NewNotifier;  // udev
  // The HID arrival monitor's periodic rescan (the fallback without udev);
  // 0: no periodic rescan. StartHidMonitor false: no monitor at all.
  std::uint32_t HidRescanMs = 2000;
  bool StartHidMonitor = true;
  // The CompuTrainer's ports and waits (its Sessions and Clock are this
  // context's).
  TqtnComputrainerContext Computrainer;
  TqtnSharedSession* Sessions = nullptr;  // the process's session table
  const yrn::IyrnClock* Clock = nullptr;  // the system clock
  // The UI thread's synchronisation of the event server; null: the Qt one
  // (made on the calling thread, which must be the Qt thread).
  std::shared_ptr<yrn::IyrnUiThreadSync> UiSync;
  // The program file whose folder holds the data folder; empty: the running
  // program. TempRoot replaces the per-user temporary folder (tests).
  std::filesystem::path ProgramFile;
  std::filesystem::path TempRoot;
  // Services that are not part of the program yet (null implementations
  // when empty).
  // The renderer: NewRenderer when given; else the render engine when a
  // graphics device is given (with NewRlvPlayer's player); else none.
  std::function<std::unique_ptr<IqtnRenderer>()> NewRenderer;
  std::function<std::shared_ptr<IqtnG3dDevice>()> NewG3dDevice;
  std::function<IqtnRlvPlayRef()> NewRlvPlayer;
  std::function<std::unique_ptr<IqtnPacketServers>()> NewPacketServers;
  std::function<std::unique_ptr<IqtnRaceClient>(std::uint8_t aSendInterval)> NewRaceClient;
  std::function<std::unique_ptr<IqtnUpdateSession>(TqtnFolders& aFolders)> NewUpdateSession;
  // Ends stray programs that hold the ANT stick; empty: qtnKillAgentProcesses
  // (the bridge we started, or one started by hand from the program folder).
  std::function<void()> KillAgentProcesses;
  // Told "create <step>" before each construction step and "free <step>"
  // before each object is freed; may raise (tests).
  std::function<void(const std::string& aStep)> Trace;
};

// The user switch of the settings page's login and identity dialogs.
struct TqtnUserSwitchState {
  bool RenamePending = false;
  bool Flag2 = false;
  bool Flag3 = false;
  std::string PreviousUserFolder;
};
TqtnUserSwitchState& qtnUserSwitchState();

// The Dorv trainer's arrival path: "USB#VID_16C0&PID_0480#" + the fixed
// serial prefix + "_0001".
bool qtnIsDorvTrainerArrival(std::string_view aPath);

class TqtnApplication {
 public:
  explicit TqtnApplication(TqtnAppContext aContext = {});
  ~TqtnApplication();
  TqtnApplication(const TqtnApplication&) = delete;
  TqtnApplication& operator=(const TqtnApplication&) = delete;

  void Lock() { fLock->lock(); }
  void Unlock() { fLock->unlock(); }

  // Loading and configuration.
  // The start-up load; lets EqtnDataFileTooNew (and other data-file errors)
  // pass; swallows every error of the nick-table step.
  void LoadStartupData();
  void SaveConfig();
  void PublishUserChanged();
  static yrn::TyrnAntConfigRec AntConfigFromUser(const TqtnDataUser& aUser);
  static void UserFromAntConfig(const yrn::TyrnAntConfigRec& aConfig, TqtnDataUser& aUser);
  bool UninstallerExists() const { return false; }
  void ScanRideDirRoot();
  void ScanVideoFolder();
  // Start-up: a program folder moved or restored elsewhere finds its own
  // videos. The configured video folder stays a whole path; when it is
  // missing, ends in "<program folder's name>/videos" and this program's
  // own "videos" folder exists, it is pointed there and saved. Any other
  // missing folder (a drive not plugged in) stays as it is. Returns
  // whether it changed the setting.
  bool FollowMovedVideoFolder();
  void ApplyPendingUserRename();
  // Start-up, after a data file of the older layout was upgraded
  // (qtnConversionResults()): the converted rider's best segment times
  // still lie in the folder of the old login; they are copied into the
  // rider's own folder as RenameSegmentPerformance copies (the old files
  // stay, no file already there is replaced), then Converted is cleared.
  // Without an old login (the old file held no rider-network ID), or with
  // one that names no folder, nothing is copied and Converted is cleared
  // too. A copy that fails, or files it could not read, are named to the
  // rider with where the old files stay; a failed copy leaves Converted
  // set. Never raises.
  void CarryOverConvertedPerformances();
  void RenameSegmentPerformance(const std::string& aOldName, const std::string& aNewName);
  void ClearUserSwitchState();

  // Trainers.
  void RescanTrainers();
  // Heartbeat: on the 11th tick after a Dorv trainer's arrival, rescans and
  // posts TqtnEventOnTrainerChanged.
  void CheckTrainerArrival();
  // Heartbeat: a rescan the HID monitor asked for; one that adds a trainer
  // runs RescanTrainers and posts TqtnEventOnTrainerChanged. True when a
  // trainer was added.
  bool RescanIfRequested();
  void OnUsbDeviceArrival(const std::string& aPath);
  void OnTrainerListChanged();
  // Copies the stored Dorv calibration into the session's request, in one
  // locked step.
  void ApplyDorvCalibration(std::int32_t aSession);
  void StartSimulatedRider();

  // FE-C bridge (app/update/bridge_program.h): the program folder and the
  // per-user runtime folder; the bridge lies there and can run; writes
  // zelvo_bridge.ini in the data folder (with the Dorv calibration when a
  // device record is selected and a Dorv trainer is trainer 0) and starts
  // it. A write error is raised and the bridge is then not started.
  TqtnBridgePlaces BridgePlaces() const;
  bool BridgeExists() const;
  void StartBridge();
  void StopSimulatedRider();

  // Race client.
  void RaceRestart();
  void RaceSendJoin();
  void RaceSendIdle();
  void OnRaceReply(std::uint8_t aCode);

  // Update state and nicknames.
  bool IsUpdateBusy() const;
  // False while the hold flag is set, a request is pending or a result
  // waits to be installed: no update check or nickname request starts then
  // (each would clear the waiting result).
  bool UpdateCheckAllowed() const;
  // The nickname list, when UpdateCheckAllowed.
  void RequestNickTable();
  // Applies the table under the peer state's lock and saves nckt.eav after
  // releasing it; errors are swallowed.
  void SetNickTable(const TqtnNickTable& aTable);
  // The largest rider id of the nick table last loaded or applied (0 before
  // any).
  std::int32_t LargestRiderId() const { return fLargestRiderId; }

  // Callbacks given to services.
  void OnMainDataChanged();

  // The objects it owns.
  const yrn::TyrnVersionRec& OwnVersion() const { return fOwnVersion; }
  const std::string& OwnVersionText() const { return fOwnVersionText; }
  TqtnFolders& Folders() { return *fFolders; }
  yrn::TyrnEventServerMainThread& EventServer() { return *fEventServer; }
  yrn::TyrnAntServer& AntServer() { return *fAntServer; }
  TqtnBikeVirtualBikeTrainer& VirtualTrainer() { return *fVirtualTrainer; }
  TQtnBikeTrainers& TrainerList() { return *fTrainerList; }
  TqtnComputrainer& Computrainer() { return *fComputrainer; }
  TqtnMainData& MainData() { return *fMainData; }
  TqtnRlvDir& RideDir() { return *fRideDir; }
  TqtnSegmentPerformanceData& SegmentPerformances() { return *fSegPerf; }
  IqtnRaceClient& RaceClient() { return *fRaceClient; }
  IqtnPacketServers& PacketServers() { return *fPacketServers; }
  IqtnUpdateSession& UpdateSession() { return *fUpdateSession; }
  IqtnRenderer& Renderer() { return *fRenderer; }
  TqtnSharedSession& Sessions() { return *fSessions; }

  // State.
  bool UsbTrainersPresent() const { return fUsbTrainersPresent; }
  std::int32_t FirstUsbTrainerSession() const { return fFirstUsbTrainerSession; }
  bool TrainerArrived() const { return fTrainerArrived.load(); }
  std::int32_t ArrivalTicks() const { return fArrivalTicks; }
  bool NoTrainer = false;       // written by the main window's heartbeat
  bool Riding = false;          // a route ride is in progress
  bool SubPage = false;         // the settings page shows a child page
  bool UpdateCheckHold = false; // no update check starts while set

 private:
  void Build();
  void Teardown() noexcept;
  void Step(const std::string& aName);
  void Trace(const std::string& aStep) noexcept;
  void ReleaseTimerPeriod() noexcept;

  TqtnAppContext fContext;
  std::unique_ptr<std::recursive_mutex> fLock;
  yrn::TyrnVersionRec fOwnVersion{};
  std::string fOwnVersionText;
  std::unique_ptr<TqtnFolders> fFolders;
  std::uint32_t fTimerPeriod = 0;
  bool fTimerRequested = false;
  std::unique_ptr<yrn::TyrnEventServerMainThread> fEventServer;
  std::unique_ptr<yrn::TyrnAntServer> fAntServer;
  std::unique_ptr<TqtnBikeVirtualBikeTrainer> fVirtualTrainer;
  std::unique_ptr<TQtnBikeTrainers> fTrainerList;
  std::unique_ptr<TqtnComputrainer> fComputrainer;
  std::unique_ptr<IqtnRenderer> fRenderer;
  std::unique_ptr<yrn::TyrnSysEventsNotifier> fNotifier;
  std::unique_ptr<yrn::TyrnHidArrivalMonitor> fHidMonitor;
  std::unique_ptr<TqtnMainData> fMainData;
  std::unique_ptr<IqtnPacketServers> fPacketServers;
  std::unique_ptr<IqtnRaceClient> fRaceClient;
  std::unique_ptr<TqtnRlvDir> fRideDir;
  std::unique_ptr<TqtnSegmentPerformanceData> fSegPerf;
  std::unique_ptr<IqtnUpdateSession> fUpdateSession;
  TqtnSharedSession* fSessions = nullptr;

  bool fUsbTrainersPresent = false;
  std::int32_t fFirstUsbTrainerSession = -1;
  std::atomic<bool> fTrainerArrived{false};
  std::int32_t fArrivalTicks = 0;
  std::int32_t fLargestRiderId = 0;
};

// The process-wide application object.
TqtnApplication* qtnApplication();
// Creates it into the process-wide reference unless one exists.
void qtnCreateApplication(TqtnAppContext aContext = {});
// Frees it and clears the reference.
void qtnFreeApplication();

}  // namespace qtn

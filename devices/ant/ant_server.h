// The program's one ANT+ station. Its worker finds the USB driver, opens the
// stick, sets up the network and one channel per configured sensor, reads
// and decodes the sensors' pages, and publishes copies of the sensor state.
//
// Threads: the worker runs everything that touches the stick. Other threads
// only hand work over (configuration, search start and stop, trainer
// parameters) through a locked mailbox that the worker drains at the top of
// each cycle, and read the published state. Only the worker publishes.
//
// Tests construct the server without its thread and call RunCycle() to drive
// the worker cycle by cycle in virtual time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/ant/ant_config.h"
#include "devices/ant/ant_decoders.h"
#include "devices/ant/ant_low.h"
#include "devices/ant/ant_sensors_state.h"
#include "devices/ant/ant_trainer_params.h"
#include "devices/ant/ant_transport.h"
#include "devices/ant/fec_control.h"
#include "devices/ant/kickr_control.h"
#include "support/platform/clock.h"

namespace yrn {

// Channel states.
inline constexpr std::uint8_t yrnAntChannelStateClosed = 0;
inline constexpr std::uint8_t yrnAntChannelStateSetUp = 1;
inline constexpr std::uint8_t yrnAntChannelStateOpen = 2;
inline constexpr std::uint8_t yrnAntChannelStateFailed = 3;

// Settings shared by every channel.
inline constexpr std::uint8_t yrnAntSearchTimeout = 30;
inline constexpr std::uint16_t yrnAntSearchWaveform = 83;
inline constexpr std::uint8_t yrnAntChannelTypeSlave = 0;

struct TyrnAntChannelProfile {
  std::uint8_t fDeviceType;
  std::uint16_t fPeriod;
  std::uint8_t fRfChannel;
};

// Indexed by channel kind (TyrnAntChannelKind).
extern const std::array<TyrnAntChannelProfile, yrnAntChannelKindCount> yrnAntChannelProfiles;

// One ANT channel of the stick.
struct TyrnAntChannel {
  std::uint16_t fDeviceNumber = 0;  // 0 = any device
  std::uint8_t fKind = 0;
  std::uint8_t fSearchTimeout = yrnAntSearchTimeout;
  std::uint8_t fDeviceType = 0;
  std::uint8_t fRfChannel = 57;
  std::uint16_t fPeriod = 0;
  std::uint16_t fSearchWaveform = yrnAntSearchWaveform;
  std::uint8_t fChannelNumber = 0;
  std::uint8_t fTransmissionType = 0;
  std::uint8_t fStatus = 0;  // last status byte the stick reported
  std::uint8_t fState = yrnAntChannelStateClosed;
  double fTime = 0;      // creation or (re)opening, then the last pass before its latest data
  double fLastData = 0;  // latest data message, 0 = none
  // The device a wildcard channel (or any channel during a search) is
  // tracking, learnt from a channel-id reply handled as normal traffic.
  bool fIdentityKnown = false;
  bool fIdentityPending = false;
  double fIdentityRequestTime = 0;
  std::uint16_t fFoundDeviceNumber = 0;
  std::uint8_t fFoundTransmissionType = 0;
};

// What the server tells the rest of the program (each becomes an event).
enum class TyrnAntServerNotice : std::uint8_t {
  NoUsbLib,
  UsbLibLoaded,
  StickNotFound,
  StickFound,
  Sensors,
  SearchStopReceipt,
};

class TyrnAntServer {
 public:
  using TNotify = std::function<void(TyrnAntServerNotice, const TyrnAntSensorsState&)>;
  using TSleep = std::function<void(unsigned aMilliseconds)>;

  struct TOptions {
    const IyrnClock* fClock = nullptr;  // the system clock when null
    bool fStartWorker = true;           // false: tests call RunCycle()
    TSleep fSleep;                      // waits of the worker; default: real, woken at shut-down
    TNotify fNotify;                    // called on the worker for every notice
    bool fUseEventBus = true;           // subscribe and post on the process's event server
    // Called on the worker for every KICKR status event (besides the bus).
    std::function<void(const std::shared_ptr<const TyrnEvent>&)> fKickrEvents;
  };

  TyrnAntServer(std::shared_ptr<IyrnAntStickProvider> aProvider, std::array<std::uint8_t, 8> aNetworkKey,
                TOptions aOptions);
  TyrnAntServer(std::shared_ptr<IyrnAntStickProvider> aProvider, std::array<std::uint8_t, 8> aNetworkKey)
      : TyrnAntServer(std::move(aProvider), aNetworkKey, TOptions{}) {}
  ~TyrnAntServer();
  TyrnAntServer(const TyrnAntServer&) = delete;
  TyrnAntServer& operator=(const TyrnAntServer&) = delete;

  // Any thread: hand-over to the worker.
  void ApplyConfig(const TyrnAntConfigRec& aConfig);
  void StartSearch();
  void StopSearch();
  void SetTrainerParams(const TyrnAntTrainerParams& aParams);
  void SetTargetPower(float aWatts);
  void SetSimulation(float aWheelCircumference, float aTotalWeight, float aRollingResistance,
                     float aWindCoefficient, float aGrade, float aWind);
  void RequestCalibration();
  // A copy of the published state.
  TyrnAntSensorsState GetSensorsState() const;

  // Worker side. One cycle of the worker loop (driver, library, stick,
  // service pass); tests call it directly.
  void RunCycle();
  // Worker or test only: the channel list and the working state.
  const std::vector<TyrnAntChannel>& Channels() const { return fChannels; }
  const TyrnAntSensorsState& WorkingState() const { return fState; }
  const TyrnAntConfigRec& Config() const { return fConfig; }
  const TyrnAntTrainerParams& WorkingTrainerParams() const { return fWorkingParams; }
  bool Searching() const { return fSearching; }
  std::int32_t ChannelCapacity() const { return fChannelCapacity; }
  // The trainer controllers (worker or test only).
  const TyrnFecController& Fec() const { return fFec; }
  const TyrnKickrController& Kickr() const { return fKickr; }
  // The open stick, shared with the trainer controllers.
  const std::shared_ptr<TyrnAntStick>& Stick() const { return fStick; }

 private:
  struct TCommand {
    enum class Kind : std::uint8_t { Config, SearchStart, SearchStop } fKind;
    TyrnAntConfigRec fConfig;
  };

  void WorkerLoop();
  void WorkerEnd();
  void Sleep(unsigned aMilliseconds);
  void Notify(TyrnAntServerNotice aNotice, const TyrnAntSensorsState& aState);
  double Now() const;
  std::uint64_t NowMs() const;

  void DrainMailbox();
  void OnConfig(const TyrnAntConfigRec& aConfig);
  void OnSearchStart();
  void OnSearchStop();

  void ResetState();
  void Publish();
  void CloseStick();

  std::int32_t ServicePass();
  std::int32_t InitStick();
  void CreateChannels();
  void SetUpChannels();
  bool RunSetUpStep(TyrnAntChannel& aChannel, int aStep, bool& aAbort);
  bool WaitConfigReply(std::uint8_t aChannel, std::uint8_t aMessageId, unsigned aTimeoutMs = 500);
  void CheckLostChannels();
  void ReopenChannel(std::size_t aIndex);
  void ForgetSensorOfChannel(const TyrnAntChannel& aChannel);
  bool Scans(std::uint8_t aKind) const;

  bool OnMessage(const TyrnAntMessage& aMessage);
  void OnChannelData(const TyrnAntMessage& aMessage);
  void OnChannelIdReply(const TyrnAntMessage& aMessage);
  void OnChannelEvent(const TyrnAntMessage& aMessage);
  void RequestIdentity(TyrnAntChannel& aChannel);

  // Trainer controllers (FE-C and KICKR) plug in here.
  void PrepareTrainerController(const TyrnAntChannel& aChannel);
  void SendFecControl(bool aForceUserConfiguration, bool aRequestIdentity);
  void SendKickrControl();
  void OnKickrStatus(const TyrnAntPage& aPage);

  void SubscribeEvents();
  void UnsubscribeEvents();

  const IyrnClock& fClock;
  std::shared_ptr<IyrnAntStickProvider> fProvider;
  const std::array<std::uint8_t, 8> fNetworkKey;
  TOptions fOptions;

  // Shared with other threads.
  mutable std::mutex fLock;  // mailbox, pending parameters, published state
  std::deque<TCommand> fMailbox;
  TyrnAntTrainerParams fPendingParams;
  // Calibration requests so far (under fLock) and those the worker has seen:
  // each new request starts a new calibration, also in calibration mode.
  std::uint32_t fCalibrationRequests = 0;
  std::uint32_t fWorkingCalibrationRequests = 0;
  TyrnAntSensorsState fPublished;
  std::atomic<bool> fTerminated{false};
  std::mutex fWakeLock;
  std::condition_variable fWake;
  std::thread fWorker;
  bool fSubscribed = false;

  // Worker only.
  std::shared_ptr<TyrnAntStick> fStick;
  bool fDriverSeen = false;
  bool fLibraryLoaded = false;
  bool fStickOpen = false;
  bool fStickInitialised = false;
  bool fChannelsChanged = false;
  std::int32_t fNetworksInUse = 0;
  std::int32_t fNetworkCount = 0;
  std::int32_t fChannelCapacity = 0;
  std::vector<TyrnAntChannel> fChannels;
  TyrnAntDecoders fDecoders;
  TyrnAntSensorsState fState;
  TyrnAntConfigRec fConfig;
  TyrnAntTrainerParams fWorkingParams;
  std::uint64_t fClockStart = 0;
  double fLastPublication = 0;
  double fLastPass = 0;
  bool fSearching = false;
  std::uint64_t fSearchStart = 0;
  // Trainer control.
  TyrnFecController fFec;
  std::uint64_t fFecLastSend = 0;  // ms of the tick count
  std::uint8_t fFecMessageCounter = 0;
  TyrnKickrController fKickr;
  std::uint64_t fKickrLastSend = 0;  // ms of the tick count
};

}  // namespace yrn

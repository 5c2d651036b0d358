/*
 * Drives an ANT USB stick on one worker thread. Other threads only queue commands in a locked
 * mailbox, set pending trainer parameters, or read the last published copy of the sensor state.
 * Each worker cycle drains the mailbox, then checks the driver, marks the library loaded and opens
 * the stick. A service pass then initialises the stick, builds and sets up channels, reopens lost
 * ones and reads messages. Incoming messages reach OnMessage, which decodes pages into fState,
 * learns the identities of wildcard channels and, through decoder hooks, sends FE-C or KICKR
 * control. A configuration change or search start sets fChannelsChanged, and the stick is then
 * closed so the next cycle rebuilds everything.
 */
#include "devices/ant/ant_server.h"

#include <algorithm>
#include <cmath>

#include "devices/ant/ant_events.h"
#include "support/events/event_server.h"

namespace yrn {

namespace {

// Pause after a failed attempt: no driver, no stick, or a cycle that threw.
constexpr unsigned kRetryMs = 510;
constexpr unsigned kReadTimeoutMs = 2000;
constexpr unsigned kReplyTimeoutMs = 500;
// A channel-id request still pending is resent only after this many seconds.
constexpr double kIdentityRetrySeconds = 0.05;
// A scanned channel counts as lost once both its slot's last decoded page and its own channel time
// are older than this.
constexpr double kLostSeconds = 10.0;
// Steps 1 to 7 configure and open a channel. Step 8, the default case of RunSetUpStep, checks its
// status.
constexpr int kSetUpSteps = 8;

// The order in which channels are created.
constexpr std::array<std::uint8_t, yrnAntChannelKindCount> kChannelOrder = {
    yrnAntChannelHeartRate, yrnAntChannelSpeedCadence, yrnAntChannelCadence,     yrnAntChannelSpeed,
    yrnAntChannelPowerMeter, yrnAntChannelSmartTrainer, yrnAntChannelFecTrainer};

// The device kind of a device found on a channel of aDeviceType.
std::uint8_t DeviceKindOf(std::uint8_t aDeviceType, std::uint8_t aTransmissionType) {
  // Device type 11 is shared by power meters and smart trainers, and only the transmission type
  // tells them apart. Unknown types give yrnAntKindNone.
  switch (aDeviceType) {
    case 120:
      return yrnAntKindHeartRate;
    case 121:
      return yrnAntKindSpeedCadence;
    case 122:
      return yrnAntKindCadence;
    case 123:
      return yrnAntKindSpeed;
    case 17:
      return yrnAntKindFecTrainer;
    case 11:
      return aTransmissionType == yrnAntKickrTransmissionType ? yrnAntKindSmartTrainer
                                                               : yrnAntKindPowerMeter;
    default:
      return yrnAntKindNone;
  }
}

// Kinds without their own case, yrnAntKindNone among them, land in the power meter slot.
TyrnAntSlot SlotOfDeviceKind(std::uint8_t aKind) {
  switch (aKind) {
    case yrnAntKindHeartRate:
      return yrnAntSlotHeartRate;
    case yrnAntKindSpeedCadence:
      return yrnAntSlotSpeedCadence;
    case yrnAntKindSpeed:
      return yrnAntSlotSpeed;
    case yrnAntKindCadence:
      return yrnAntSlotCadence;
    case yrnAntKindFecTrainer:
      return yrnAntSlotFecTrainer;
    case yrnAntKindSmartTrainer:
      return yrnAntSlotSmartTrainer;
    default:
      return yrnAntSlotPowerMeter;
  }
}

}  // namespace

// Entries are looked up by channel kind value in CreateChannels, so their order has to follow that
// numbering. The power meter and smart trainer entries are identical.
const std::array<TyrnAntChannelProfile, yrnAntChannelKindCount> yrnAntChannelProfiles = {{
    {120, 8070, 57},  // heart rate
    {11, 8182, 57},   // power meter
    {121, 8086, 57},  // combined speed and cadence
    {122, 8102, 57},  // cadence
    {123, 8118, 57},  // speed
    {17, 8192, 57},   // FE-C trainer
    {11, 8182, 57},   // smart trainer (KICKR)
}};

// A clock passed in the options is used when given, otherwise the system clock; the stick is built
// with the same clock.
TyrnAntServer::TyrnAntServer(std::shared_ptr<IyrnAntStickProvider> aProvider,
                             std::array<std::uint8_t, 8> aNetworkKey, TOptions aOptions)
    : fClock(aOptions.fClock != nullptr ? *aOptions.fClock : yrnSystemClock()),
      fProvider(std::move(aProvider)),
      fNetworkKey(aNetworkKey),
      fOptions(std::move(aOptions)),
      fStick(std::make_shared<TyrnAntStick>(fClock)) {
  fWorkingParams.SetDefaults();
  fConfig = TyrnAntConfigRec::Init(yrnAntDefaultWheelCircumference);
  // These hooks let the decoders trigger trainer sends and hand KICKR status pages back while a
  // page is being decoded.
  fDecoders.fHooks.fFecSender = [this](bool aForce, bool aIdentity) { SendFecControl(aForce, aIdentity); };
  fDecoders.fHooks.fKickrSender = [this] { SendKickrControl(); };
  fDecoders.fHooks.fKickrStatus = [this](const TyrnAntPage& aPage) { OnKickrStatus(aPage); };
  // KICKR events go to the options callback and, when the event bus is in use, also onto the bus.
  fKickr.fPost = [this](const std::shared_ptr<const TyrnEvent>& aEvent) {
    if (fOptions.fKickrEvents) fOptions.fKickrEvents(aEvent);
    if (fOptions.fUseEventBus) yrnPostEvent(aEvent);
  };
  // The worker's start: clock, publication time, a clean state.
  fClockStart = NowMs();
  // Now() counts from fClockStart, which is set just above, so this starts at about 0.
  fLastPublication = Now();
  fStickInitialised = false;
  // ResetState also publishes and notifies, so callbacks fire once here, before any worker exists.
  ResetState();
  if (fOptions.fUseEventBus) SubscribeEvents();
  // Without fStartWorker no thread runs, and the destructor then calls WorkerEnd itself.
  if (fOptions.fStartWorker) fWorker = std::thread([this] { WorkerLoop(); });
}

// Unsubscribing first stops new events from queueing commands. Taking and releasing fWakeLock
// before notifying ensures a worker between its predicate check and its wait cannot miss the
// wake-up.
TyrnAntServer::~TyrnAntServer() {
  UnsubscribeEvents();
  fTerminated.store(true);
  {
    std::lock_guard lGuard(fWakeLock);
  }
  fWake.notify_all();
  // The joined worker runs WorkerEnd on its way out; with no thread it runs here, so the stick is
  // closed and a final state is published exactly once.
  if (fWorker.joinable()) {
    fWorker.join();
  } else {
    WorkerEnd();
  }
}

// ---- hand-over from other threads ----

void TyrnAntServer::ApplyConfig(const TyrnAntConfigRec& aConfig) {
  std::lock_guard lGuard(fLock);
  // Commands are applied in arrival order by the worker at the start of its next cycle.
  fMailbox.push_back({TCommand::Kind::Config, aConfig});
}

void TyrnAntServer::StartSearch() {
  std::lock_guard lGuard(fLock);
  fMailbox.push_back({TCommand::Kind::SearchStart, {}});
}

void TyrnAntServer::StopSearch() {
  std::lock_guard lGuard(fLock);
  fMailbox.push_back({TCommand::Kind::SearchStop, {}});
}

void TyrnAntServer::SetTrainerParams(const TyrnAntTrainerParams& aParams) {
  std::lock_guard lGuard(fLock);
  // Only the latest parameters are kept; the worker copies them in on each received data page.
  fPendingParams = aParams;
}

void TyrnAntServer::SetTargetPower(float aWatts) {
  SetTrainerParams(TyrnAntTrainerParams::TargetPower(aWatts));
}

void TyrnAntServer::SetSimulation(float aWheelCircumference, float aTotalWeight, float aRollingResistance,
                                  float aWindCoefficient, float aGrade, float aWind) {
  SetTrainerParams(TyrnAntTrainerParams::Simulation(aWheelCircumference, aTotalWeight, aRollingResistance,
                                                    aWindCoefficient, aGrade, aWind));
}

void TyrnAntServer::RequestCalibration() {
  std::lock_guard lGuard(fLock);
  fPendingParams = TyrnAntTrainerParams::Calibration();
  // The counter lets the worker notice a repeated calibration request even when the parameters are
  // unchanged.
  ++fCalibrationRequests;
}

TyrnAntSensorsState TyrnAntServer::GetSensorsState() const {
  std::lock_guard lGuard(fLock);
  return fPublished;
}

void TyrnAntServer::SubscribeEvents() {
  // Without an event server nothing is subscribed and fSubscribed stays false, so
  // UnsubscribeEvents does nothing.
  TyrnEventServerMainThreadBase* lServer = yrnEventServer();
  if (lServer == nullptr) return;
  lServer->Subscribe<TyrnEventAntConfig>(this, [this](const TyrnEventAntConfig& aEvent) {
    ApplyConfig(aEvent.fConfig);
  });
  lServer->Subscribe<TyrnEventAntTrainerControl>(this, [this](const TyrnEventAntTrainerControl& aEvent) {
    SetTrainerParams(aEvent.fParams);
  });
  lServer->Subscribe<TyrnEventAntSearchStart>(this, [this](const TyrnEventAntSearchStart&) { StartSearch(); });
  lServer->Subscribe<TyrnEventAntSearchStop>(this, [this](const TyrnEventAntSearchStop&) { StopSearch(); });
  fSubscribed = true;
}

void TyrnAntServer::UnsubscribeEvents() {
  if (!fSubscribed) return;
  if (TyrnEventServerMainThreadBase* lServer = yrnEventServer()) lServer->Unsubscribe(this);
  fSubscribed = false;
}

// ---- worker ----

double TyrnAntServer::Now() const { return static_cast<double>(NowMs() - fClockStart) / 1000.0; }

std::uint64_t TyrnAntServer::NowMs() const { return yrnAntNowMs(fClock); }

void TyrnAntServer::Sleep(unsigned aMilliseconds) {
  // An injected sleep replaces the wait. Otherwise the wait ends early once fTerminated is set,
  // which the destructor signals.
  if (fOptions.fSleep) {
    fOptions.fSleep(aMilliseconds);
    return;
  }
  std::unique_lock lGuard(fWakeLock);
  fWake.wait_for(lGuard, std::chrono::milliseconds(aMilliseconds), [this] { return fTerminated.load(); });
}

// The callback always runs first. Bus events are posted only with the event bus enabled, and only
// Sensors and SearchStopReceipt carry the state.
void TyrnAntServer::Notify(TyrnAntServerNotice aNotice, const TyrnAntSensorsState& aState) {
  if (fOptions.fNotify) fOptions.fNotify(aNotice, aState);
  if (!fOptions.fUseEventBus) return;
  switch (aNotice) {
    case TyrnAntServerNotice::NoUsbLib:
      yrnPostEvent(std::make_shared<TyrnEventNoUsbLib>());
      break;
    case TyrnAntServerNotice::UsbLibLoaded:
      yrnPostEvent(std::make_shared<TyrnEventUsbLibLoaded>());
      break;
    case TyrnAntServerNotice::StickNotFound:
      yrnPostEvent(std::make_shared<TyrnEventGarminStickNotFound>());
      break;
    case TyrnAntServerNotice::StickFound:
      yrnPostEvent(std::make_shared<TyrnEventGarminStickFound>());
      break;
    case TyrnAntServerNotice::Sensors:
      yrnPostEvent(std::make_shared<TyrnEventAntSensors>(aState));
      break;
    case TyrnAntServerNotice::SearchStopReceipt:
      yrnPostEvent(std::make_shared<TyrnEventAntSearchStopReceipt>(aState));
      break;
  }
}

void TyrnAntServer::WorkerLoop() {
  while (!fTerminated.load()) {
    try {
      RunCycle();
    } catch (...) {
      // A failing cycle is retried after a pause; the stick is set up anew.
      yrnReportEventError("TyrnAntServer.WorkerLoop", std::current_exception());
      // Errors while closing are swallowed. With fStickOpen false, the next cycle opens the stick
      // again.
      try {
        CloseStick();
        fStickOpen = false;
      } catch (...) {
      }
      Sleep(kRetryMs);
    }
  }
  WorkerEnd();
}

// Closes the stick and publishes a last state, at worker exit or in the destructor.
void TyrnAntServer::WorkerEnd() {
  CloseStick();
  fStickOpen = false;
  Publish();
}

void TyrnAntServer::CloseStick() {
  if (fStick->IsOpen()) yrnAntCloseStick(*fStick);
  // This makes the next InitStick wait for the startup message and set the network key again.
  fStickInitialised = false;
}

void TyrnAntServer::RunCycle() {
  DrainMailbox();
  // Driver.
  if (!fDriverSeen) {
    // The driver is checked only until it is seen once; after that the check is skipped for good.
    if (!fProvider->DriverAvailable()) {
      ResetState();
      fState.fStatusText = "NO ANT DRIVER";
      Publish();
      Notify(TyrnAntServerNotice::NoUsbLib, fState);
      Sleep(kRetryMs);
      return;
    }
    fDriverSeen = true;
  }
  // Library.
  if (!fLibraryLoaded) {
    // The first cycle after the driver appears only marks the library loaded and returns. The
    // stick is first tried on the next cycle.
    ResetState();
    fState.fStatusText = "NO ANT DRIVER";
    fLibraryLoaded = true;
    fStickOpen = false;
    Notify(TyrnAntServerNotice::UsbLibLoaded, fState);
    Publish();
    return;
  }
  // Stick.
  if (!fStickOpen) {
    // The handler is installed on every open attempt, so messages read during set-up and service
    // reach OnMessage.
    yrnAntInitHandle(*fStick, [this](const TyrnAntMessage& aMessage) { return OnMessage(aMessage); });
    if (!yrnAntOpenStick(*fStick, *fProvider)) {
      fStickOpen = false;
      ResetState();
      fState.fStatusText = "NO ANT STICK";
      Publish();
      Notify(TyrnAntServerNotice::StickNotFound, fState);
      Sleep(kRetryMs);
      return;
    }
    fStickOpen = true;
    fLastPass = Now();
    fState.fStatusText = fStick->fManufacturer + ": " + fStick->fProduct;
    Publish();
    Notify(TyrnAntServerNotice::StickFound, fState);
  }
  // Service. A change that arrived in the mailbox skips the read: the stick
  // is set up anew right away.
  const std::int32_t lResult = fChannelsChanged ? 1 : ServicePass();
  // A gone stick is closed and the state reset; the next cycle tries to open it again.
  if (lResult == yrnAntErrorGone) {
    CloseStick();
    ResetState();
    fStickOpen = false;
  } else {
    fState.fStickPresent = 1;
    // Besides page-driven publishes, the state is republished at most about once a second, keeping
    // expiry and fSearchElapsed current.
    if (Now() - fLastPublication > 1.0) {
      fLastPublication = Now();
      Publish();
    }
    // The next cycle reopens the stick. InitStick then runs in full and CreateChannels builds
    // channels from the new configuration.
    if (fChannelsChanged) {
      fChannelsChanged = false;
      CloseStick();
      fStickOpen = false;
    }
  }
  fLastPass = Now();
}

// The queue is swapped out under the lock and the commands run without it. Callers never wait on
// stick work, and the handlers can take fLock again, as Publish does.
void TyrnAntServer::DrainMailbox() {
  std::deque<TCommand> lCommands;
  {
    std::lock_guard lGuard(fLock);
    lCommands.swap(fMailbox);
  }
  for (const TCommand& lCommand : lCommands) {
    switch (lCommand.fKind) {
      case TCommand::Kind::Config:
        OnConfig(lCommand.fConfig);
        break;
      case TCommand::Kind::SearchStart:
        OnSearchStart();
        break;
      case TCommand::Kind::SearchStop:
        OnSearchStop();
        break;
    }
  }
}

void TyrnAntServer::OnConfig(const TyrnAntConfigRec& aConfig) {
  // The reset still uses the old fConfig. The new paired devices are copied into the slots right
  // after.
  ResetState();
  fConfig = aConfig;
  for (std::size_t i = 0; i < yrnAntSlotCount; ++i) fState.fSlots[i].fDevice = aConfig.fSlots[i].fDevice;
  fState.fConfig = fConfig;
  fChannelsChanged = true;
}

void TyrnAntServer::OnSearchStart() {
  // Only the first start resets the state and records the start time; a repeated start just
  // rebuilds the channels. While searching, CreateChannels makes channels for every kind, whatever
  // the scan flags say.
  if (!fSearching) {
    fConfig = TyrnAntConfigRec::Default();
    fState.fConfig = fConfig;
    ResetState();
    fSearching = true;
    fSearchStart = NowMs();
    Publish();
  }
  fChannelsChanged = true;
}

void TyrnAntServer::OnSearchStop() {
  fSearching = false;
  auto& lSlots = fState.fSlots;
  const auto lNumber = [&lSlots](TyrnAntSlot aSlot) { return lSlots[aSlot].fDevice.fDeviceNumber; };
  // A trainer found both ways: the FE-C trainer stays.
  if (lNumber(yrnAntSlotSmartTrainer) != 0 && lNumber(yrnAntSlotFecTrainer) != 0) {
    lSlots[yrnAntSlotSmartTrainer] = TyrnAntSensorSlotState{};
  }
  // A trainer also broadcasts power, speed and cadence under its own number.
  for (const TyrnAntSlot lSlot :
       {yrnAntSlotPowerMeter, yrnAntSlotSpeedCadence, yrnAntSlotCadence, yrnAntSlotSpeed}) {
    const std::uint16_t lDevice = lNumber(lSlot);
    if (lDevice != 0 &&
        (lDevice == lNumber(yrnAntSlotSmartTrainer) || lDevice == lNumber(yrnAntSlotFecTrainer))) {
      lSlots[lSlot] = TyrnAntSensorSlotState{};
    }
  }
  // The found devices become the new configuration, with scanning on only for slots that got a
  // device.
  for (std::size_t i = 0; i < yrnAntSlotCount; ++i) {
    fState.fConfig.fSlots[i].fDevice = lSlots[i].fDevice;
    fState.fConfig.fSlots[i].fScan = lSlots[i].fDevice.fDeviceNumber != 0 ? 1 : 0;
  }
  fConfig = fState.fConfig;
  Publish();
  // GetSensorsState returns the copy Publish has just stored.
  Notify(TyrnAntServerNotice::SearchStopReceipt, GetSensorsState());
}

void TyrnAntServer::ResetState() {
  fSearchStart = 0;
  // Clear keeps the found devices, FE-C calibration fields and configuration copy; the decoders
  // lose their history.
  fDecoders.Reset();
  fState.Clear();
  // The paired identities belong to the configuration, not to the readings:
  // a reset (library loaded, stick lost) must not unpair the sensors, or
  // their pages would be ignored until the next configuration arrives.
  for (std::size_t i = 0; i < yrnAntSlotCount; ++i) fState.fSlots[i].fDevice = fConfig.fSlots[i].fDevice;
  Publish();
}

void TyrnAntServer::Publish() {
  // Stale readings expire before the copy is made.
  fDecoders.Expire(fState, Now());
  fState.fSearching = fSearching ? 1 : 0;
  fState.fSearchElapsed = fSearching ? static_cast<std::int64_t>(NowMs() - fSearchStart) : 0;
  fState.fConfig = fConfig;
  TyrnAntSensorsState lCopy;
  {
    // Notification happens outside the lock, so a callback may call GetSensorsState without
    // deadlock.
    std::lock_guard lGuard(fLock);
    fPublished = fState;
    lCopy = fPublished;
  }
  Notify(TyrnAntServerNotice::Sensors, lCopy);
}

// ---- stick set-up ----

std::int32_t TyrnAntServer::ServicePass() {
  // Any non-gone failure from InitStick still goes on to set-up and reading. fStickInitialised
  // stays false, so the next pass retries.
  if (fTerminated.load()) return 0;
  const std::int32_t lInit = InitStick();
  if (lInit == yrnAntErrorGone) return yrnAntErrorGone;
  SetUpChannels();
  CheckLostChannels();
  return yrnAntReadAndDispatch(*fStick, kReadTimeoutMs);
}

std::int32_t TyrnAntServer::InitStick() {
  if (fStickInitialised) return 1;
  // Runs once per opened stick: wait for startup, ask for capabilities, set the network key, then
  // build channel records.
  std::int32_t lResult = yrnAntWaitReplyId(*fStick, yrnAntIdStartup, kReplyTimeoutMs);
  if (lResult <= 0) return lResult;
  if (!yrnAntRequestMessage(*fStick, 0, yrnAntIdCapabilities)) return yrnAntErrorGone;
  TyrnAntMessage lCapabilities;
  lResult = yrnAntWaitReply(*fStick, yrnAntIdCapabilities, lCapabilities, kReplyTimeoutMs);
  if (lResult <= 0) return lResult;
  // A refused request is no answer; the next pass asks again.
  if (lCapabilities.fId != yrnAntIdCapabilities) return 0;
  // At most 32 channels, matching the five-bit channel index read from replies; the network count
  // is at least 1.
  fChannelCapacity = std::min<std::int32_t>(lCapabilities.Payload(0), 32);
  fNetworkCount = std::max<std::int32_t>(lCapabilities.Payload(1), 1);
  // Only network 0 is used, so the key is set once.
  fNetworksInUse = 1;
  for (std::int32_t lNetwork = 0; lNetwork < fNetworksInUse; ++lNetwork) {
    if (!yrnAntSetNetworkKey(*fStick, static_cast<std::uint8_t>(lNetwork), fNetworkKey)) {
      return yrnAntErrorGone;
    }
  }
  fStickInitialised = true;
  // This only builds records; the stick is configured channel by channel in SetUpChannels.
  CreateChannels();
  return lResult;
}

bool TyrnAntServer::Scans(std::uint8_t aKind) const {
  return fConfig.fSlots[yrnAntSlotOfChannelKind(aKind)].fScan != 0;
}

// Channel numbers follow list position. Example: capacity 4 with every kind scanned gives heart
// rate 0, speed/cadence 1, cadence 2 and speed 3, and no power or trainer channel.
void TyrnAntServer::CreateChannels() {
  if (fConfig.fWheelCircumference == 0) fConfig.fWheelCircumference = yrnAntDefaultWheelCircumference;
  fChannels.clear();
  // The trainer controllers are prepared anew with their channels.
  fFec.Clear();
  fKickr.Clear();
  const double lNow = Now();
  for (const std::uint8_t lKind : kChannelOrder) {
    if (static_cast<std::int32_t>(fChannels.size()) >= fChannelCapacity) break;
    if (!Scans(lKind) && !fSearching) continue;
    const TyrnAntChannelProfile& lProfile = yrnAntChannelProfiles[lKind];
    const TyrnAntConfigSlot& lSlot = fConfig.fSlots[yrnAntSlotOfChannelKind(lKind)];
    TyrnAntChannel lChannel;
    lChannel.fKind = lKind;
    lChannel.fDeviceType = lProfile.fDeviceType;
    lChannel.fPeriod = lProfile.fPeriod;
    lChannel.fRfChannel = lProfile.fRfChannel;
    lChannel.fDeviceNumber = lSlot.fDevice.fDeviceNumber;
    lChannel.fTransmissionType = lSlot.fDevice.fTransmissionType;
    lChannel.fChannelNumber = static_cast<std::uint8_t>(fChannels.size());
    lChannel.fState = yrnAntChannelStateSetUp;
    lChannel.fTime = lNow;
    fChannels.push_back(lChannel);
  }
}

bool TyrnAntServer::WaitConfigReply(std::uint8_t aChannel, std::uint8_t aMessageId, unsigned aTimeoutMs) {
  TyrnAntMessage lReply;
  // The wait ends on any channel event answering aMessageId. If that reply is for another channel
  // or carries a nonzero code, it counts as a failure.
  const std::int32_t lResult = yrnAntWaitFor(
      *fStick,
      [aMessageId](const TyrnAntMessage& aMessage) {
        return aMessage.fId == yrnAntIdChannelEvent && aMessage.Payload(1) == aMessageId;
      },
      lReply, aTimeoutMs);
  // Only an accepted reply for this very channel counts.
  return lResult > 0 && (lReply.Payload(0) & 0x1F) == aChannel && lReply.Payload(2) == 0;
}

void TyrnAntServer::SetUpChannels() {
  bool lAbort = false;
  // Steps run step-major: each step goes to every pending channel before the next step. A failed
  // channel is marked failed and skipped afterwards, and only an abort stops all of them.
  for (int lStep = 1; lStep <= kSetUpSteps && !lAbort; ++lStep) {
    for (std::size_t i = 0; i < fChannels.size() && !lAbort; ++i) {
      TyrnAntChannel& lChannel = fChannels[i];
      if (lChannel.fState != yrnAntChannelStateSetUp || !Scans(lChannel.fKind)) continue;
      if (!RunSetUpStep(lChannel, lStep, lAbort)) lChannel.fState = yrnAntChannelStateFailed;
    }
  }
}

bool TyrnAntServer::RunSetUpStep(TyrnAntChannel& aChannel, int aStep, bool& aAbort) {
  TyrnAntStick& lStick = *fStick;
  const std::uint8_t lNumber = aChannel.fChannelNumber;
  switch (aStep) {
    case 1:
      if (!yrnAntAssignChannel(lStick, lNumber, yrnAntChannelTypeSlave, 0)) return false;
      // The trainer controller is bound as soon as the channel is assigned, using the channel
      // number it will send on.
      PrepareTrainerController(aChannel);
      return WaitConfigReply(lNumber, yrnAntIdAssignChannel);
    case 2:
      return yrnAntSetChannelPeriod(lStick, lNumber, aChannel.fPeriod) &&
             WaitConfigReply(lNumber, yrnAntIdChannelPeriod);
    case 3:
      return yrnAntSetSearchTimeout(lStick, lNumber, aChannel.fSearchTimeout) &&
             WaitConfigReply(lNumber, yrnAntIdSearchTimeout);
    case 4:
      return yrnAntSetRfFrequency(lStick, lNumber, aChannel.fRfChannel) &&
             WaitConfigReply(lNumber, yrnAntIdRfFrequency);
    case 5:
      return yrnAntSetSearchWaveform(lStick, lNumber, aChannel.fSearchWaveform) &&
             WaitConfigReply(lNumber, yrnAntIdSearchWaveform);
    case 6:
      return yrnAntSetChannelId(lStick, lNumber, aChannel.fDeviceNumber, aChannel.fDeviceType,
                                aChannel.fTransmissionType) &&
             WaitConfigReply(lNumber, yrnAntIdChannelId);
    case 7:
      if (!yrnAntOpenChannel(lStick, lNumber)) {
        // Later steps are not attempted for any channel in this pass.
        aAbort = true;  // the stick takes no more messages
        return false;
      }
      return WaitConfigReply(lNumber, yrnAntIdOpenChannel);
    default: {
      if (!yrnAntRequestMessage(lStick, lNumber, yrnAntIdChannelStatus)) return false;
      TyrnAntMessage lReply;
      // A refused status request also ends the wait, and the checks below reject it.
      const std::int32_t lResult = yrnAntWaitFor(
          lStick,
          [](const TyrnAntMessage& aMessage) {
            return aMessage.fId == yrnAntIdChannelStatus ||
                   (aMessage.fId == yrnAntIdChannelEvent &&
                    (aMessage.Payload(1) == yrnAntIdRequestMessage || aMessage.Payload(1) == yrnAntIdChannelStatus));
          },
          lReply, kReplyTimeoutMs);
      if (lResult <= 0 || lReply.fId != yrnAntIdChannelStatus || (lReply.Payload(0) & 0x1F) != lNumber) {
        return false;
      }
      aChannel.fStatus = lReply.Payload(1);
      const std::uint8_t lState = aChannel.fStatus & 0x03;  // 2 searching, 3 tracking
      if (lState != 2 && lState != 3) return false;
      aChannel.fState = yrnAntChannelStateOpen;
      aChannel.fTime = Now();
      return true;
    }
  }
}

// Nothing is checked while searching. fTime is refreshed by data and by set-up, so a freshly
// opened channel gets the full 10 s.
void TyrnAntServer::CheckLostChannels() {
  if (fSearching) return;
  const double lNow = Now();
  std::vector<std::size_t> lLost;
  bool lAnyReceiving = false;
  for (std::size_t i = 0; i < fChannels.size(); ++i) {
    const TyrnAntChannel& lChannel = fChannels[i];
    if (!Scans(lChannel.fKind)) continue;
    const TyrnAntSlot lSlot = yrnAntSlotOfChannelKind(lChannel.fKind);
    // Example: last page 12 s ago and channel time 11 s ago means lost. A channel whose slot
    // decoded a page 3 s ago is not lost.
    if (lNow - fDecoders.LastPageTime(lSlot) > kLostSeconds && lNow - lChannel.fTime > kLostSeconds) {
      lLost.push_back(i);
    } else if (lChannel.fLastData > 0 && lNow - lChannel.fLastData <= kLostSeconds) {
      lAnyReceiving = true;
    }
  }
  if (lLost.empty()) return;
  // If no other channel had data within 10 s, the stick is rebuilt instead of reopening channels
  // one by one.
  if (!lAnyReceiving) {
    // Every channel went quiet: the stick itself is suspect, set it up anew.
    fChannelsChanged = true;
    return;
  }
  // Other sensors still come in: reopen only the lost channels.
  for (const std::size_t lIndex : lLost) ReopenChannel(lIndex);
}

void TyrnAntServer::ReopenChannel(std::size_t aIndex) {
  TyrnAntChannel& lChannel = fChannels[aIndex];
  const std::uint8_t lNumber = lChannel.fChannelNumber;
  // An open channel is closed and its channel-closed event is awaited before unassigning it.
  if (lChannel.fState == yrnAntChannelStateOpen && yrnAntCloseChannel(*fStick, lNumber) &&
      WaitConfigReply(lNumber, yrnAntIdCloseChannel)) {
    TyrnAntMessage lEvent;
    yrnAntWaitFor(
        *fStick,
        [lNumber](const TyrnAntMessage& aMessage) {
          return aMessage.fId == yrnAntIdChannelEvent && (aMessage.Payload(0) & 0x1F) == lNumber &&
                 aMessage.Payload(1) == 0x01 && aMessage.Payload(2) == yrnAntEventChannelClosed;
        },
        lEvent, kReplyTimeoutMs);
  }
  // Unassigning a channel that is not assigned is refused; that is fine.
  if (yrnAntUnassignChannel(*fStick, lNumber)) WaitConfigReply(lNumber, yrnAntIdUnassignChannel);
  ForgetSensorOfChannel(lChannel);
  // The next SetUpChannels pass runs all eight steps again on the same channel number.
  lChannel.fState = yrnAntChannelStateSetUp;
  lChannel.fTime = Now();
  lChannel.fIdentityKnown = false;
  lChannel.fIdentityPending = false;
}

// The speed/cadence channel clears only the combined cadence flag. FE-C loses its identity, since
// a model of 0 makes HasTrainerIdentity false. Other kinds mark their slot not live.
void TyrnAntServer::ForgetSensorOfChannel(const TyrnAntChannel& aChannel) {
  auto& lSlots = fState.fSlots;
  switch (aChannel.fKind) {
    case yrnAntChannelSpeedCadence:
      fState.fCombinedCadenceValid = 0;
      break;
    case yrnAntChannelFecTrainer:
      fState.fFecManufacturerId = yrnAntUnknownManufacturer;
      fState.fFecModelNumber = 0;
      fState.fFecHardwareRevision = 0;
      break;
    default:
      lSlots[yrnAntSlotOfChannelKind(aChannel.fKind)].fLive = 0;
      break;
  }
}

// ---- received messages (never waits) ----

bool TyrnAntServer::OnMessage(const TyrnAntMessage& aMessage) {
  // Called from inside the stick's read and wait functions; it always returns true.
  switch (aMessage.fId) {
    case yrnAntIdBroadcastData:
    case yrnAntIdAcknowledgedData:
    case yrnAntIdBurstData:
      OnChannelData(aMessage);
      break;
    case yrnAntIdChannelId:
      OnChannelIdReply(aMessage);
      break;
    case yrnAntIdChannelEvent:
      OnChannelEvent(aMessage);
      break;
    default:
      break;
  }
  return true;
}

void TyrnAntServer::RequestIdentity(TyrnAntChannel& aChannel) {
  const double lNow = Now();
  // Example: a request sent at 1.00 s is still pending, so data at 1.03 s sends nothing and data
  // at 1.06 s asks again.
  if (aChannel.fIdentityPending && lNow - aChannel.fIdentityRequestTime <= kIdentityRetrySeconds) return;
  if (yrnAntRequestMessage(*fStick, aChannel.fChannelNumber, yrnAntIdChannelId)) {
    aChannel.fIdentityPending = true;
    aChannel.fIdentityRequestTime = lNow;
  }
}

void TyrnAntServer::OnChannelData(const TyrnAntMessage& aMessage) {
  // Shorter messages cannot hold a channel byte and a full page.
  if (aMessage.fLength < 9) return;
  const std::size_t lIndex = aMessage.Payload(0) & 0x1F;
  if (lIndex >= fChannels.size()) return;
  TyrnAntChannel& lChannel = fChannels[lIndex];
  std::uint16_t lDeviceNumber = lChannel.fDeviceNumber;
  std::uint8_t lTransmissionType = lChannel.fTransmissionType;
  // Wildcard channels, and every channel during a search, use the identity the stick reported.
  if (lChannel.fDeviceNumber == 0 || fSearching) {
    if (!lChannel.fIdentityKnown) {
      // Until the stick tells us whom the channel tracks, its data waits.
      RequestIdentity(lChannel);
      return;
    }
    lDeviceNumber = lChannel.fFoundDeviceNumber;
    lTransmissionType = lChannel.fFoundTransmissionType;
  }
  if (lDeviceNumber == 0) return;
  bool lNewCalibration = false;
  {
    std::lock_guard lGuard(fLock);
    // Trainer parameters are taken over on each data page, so sends triggered while decoding use
    // the latest values.
    fWorkingParams = fPendingParams;
    lNewCalibration = fCalibrationRequests != fWorkingCalibrationRequests;
    fWorkingCalibrationRequests = fCalibrationRequests;
  }
  if (lNewCalibration) {
    // A new request while a calibration ran or finished asks again.
    fKickr.RestartSpindown();
    fState.fFecCalibrationRunning = 0;
  }
  lChannel.fLastData = Now();
  if (fSearching) {
    // The found device is published before the slot is filled, and SetIfEmpty keeps the first
    // device found for that slot.
    const std::uint8_t lKind = DeviceKindOf(lChannel.fDeviceType, lTransmissionType);
    const TyrnAntSearchRec lFound = TyrnAntSearchRec::Create(lDeviceNumber, lTransmissionType, lKind);
    fState.fFoundDevices.Add(lFound);
    Publish();
    fState.fSlots[SlotOfDeviceKind(lKind)].fDevice.SetIfEmpty(lFound);
    lChannel.fTime = fLastPass;
    return;
  }
  if (Scans(lChannel.fKind)) {
    TyrnAntPage lPage;
    for (std::size_t i = 0; i < lPage.size(); ++i) lPage[i] = aMessage.PageByte(i);
    // Decode gets the configured device number, 0 on wildcard channels, not the found one.
    if (fDecoders.Decode(lChannel.fKind, lPage, lChannel.fDeviceNumber, fConfig, Now(), fState)) Publish();
  }
  lChannel.fTime = fLastPass;
}

void TyrnAntServer::OnChannelIdReply(const TyrnAntMessage& aMessage) {
  const std::size_t lIndex = aMessage.Payload(0) & 0x1F;
  if (lIndex >= fChannels.size()) return;
  TyrnAntChannel& lChannel = fChannels[lIndex];
  // Paired channels ignore identity replies except while searching.
  if (lChannel.fDeviceNumber != 0 && !fSearching) return;
  lChannel.fIdentityPending = false;
  if (aMessage.Payload(3) != lChannel.fDeviceType) {
    // A wildcard channel locked onto another kind of device: close it until
    // the stick is set up anew. The stick's answers arrive as normal traffic.
    yrnAntCloseChannel(*fStick, lChannel.fChannelNumber);
    ForgetSensorOfChannel(lChannel);
    lChannel.fState = yrnAntChannelStateClosed;
    lChannel.fIdentityKnown = false;
    return;
  }
  // Payload 1 is the low byte and payload 2 the high byte: 0x34 and 0x12 give 0x1234. A result of
  // 0 keeps the identity unknown, so data keeps waiting.
  lChannel.fFoundDeviceNumber = static_cast<std::uint16_t>(aMessage.Payload(1) | (aMessage.Payload(2) << 8));
  lChannel.fFoundTransmissionType = aMessage.Payload(4);
  lChannel.fIdentityKnown = lChannel.fFoundDeviceNumber != 0;
}

void TyrnAntServer::OnChannelEvent(const TyrnAntMessage& aMessage) {
  // Only the three listed events reset the identity; other codes leave the channel as it is.
  if (aMessage.Payload(1) != 0x01) return;  // a response, not an event
  const std::uint8_t lCode = aMessage.Payload(2);
  if (lCode != yrnAntEventRxFailGoToSearch && lCode != yrnAntEventChannelClosed &&
      lCode != yrnAntEventRxSearchTimeout) {
    return;
  }
  const std::size_t lIndex = aMessage.Payload(0) & 0x1F;
  if (lIndex >= fChannels.size()) return;
  // The channel lost its device: ask again whom it tracks next time.
  fChannels[lIndex].fIdentityKnown = false;
  fChannels[lIndex].fIdentityPending = false;
}

// ---- trainer controllers ----

void TyrnAntServer::PrepareTrainerController(const TyrnAntChannel& aChannel) {
  // Only a trainer paired by its device number is controlled.
  if (aChannel.fDeviceNumber == 0) return;
  // Resetting the counter makes the first FE-C send ask for the trainer's identity when that is
  // requested.
  if (aChannel.fKind == yrnAntChannelFecTrainer) {
    fFec.Init(fStick, aChannel.fChannelNumber);
    fFecMessageCounter = 0;
  } else if (aChannel.fKind == yrnAntChannelSmartTrainer) {
    fKickr.Init(fStick, aChannel.fChannelNumber);
  }
}

void TyrnAntServer::SendFecControl(bool aForceUserConfiguration, bool aRequestIdentity) {
  const std::uint64_t lNow = NowMs();
  // Sends at most one page per 250 ms, and only to a prepared controller.
  if (fFec.Prepared() && lNow - fFecLastSend > 250) {
    fFecLastSend = lNow;
    if (aRequestIdentity && fFecMessageCounter == 0) {
      fFec.RequestIdentity();
    } else {
      switch (fWorkingParams.fMode) {
        case yrnAntTrainerModeErg:
          fState.fFecCalibrationRunning = 0;
          fState.fFecCalibrationResult = 0;
          // The page clamps to 0..4000 W; NaN and negative targets are 0 W.
          fFec.SendTargetPower(fWorkingParams.fTargetOrWheel > 0
                                   ? static_cast<std::int32_t>(std::min<float>(
                                         std::trunc(fWorkingParams.fTargetOrWheel), yrnFecMaxTargetPower))
                                   : 0);
          break;
        case yrnAntTrainerModeSimulation: {
          fState.fFecCalibrationRunning = 0;
          fState.fFecCalibrationResult = 0;
          // A weight below 1 or NaN resets every parameter to its defaults, not just the weight.
          if (!(fWorkingParams.fTotalWeight >= 1.0f)) fWorkingParams.SetDefaults();
          const TyrnAntTrainerParams& lParams = fWorkingParams;
          // In simulation mode fTargetOrWheel carries the wheel circumference. Dividing by π gives
          // a diameter: 2105 becomes about 670.
          fFec.SendSimulation(lParams.fWind, 1.0f, lParams.fWindCoefficient, lParams.fGrade,
                              lParams.fRollingResistance, lParams.fTotalWeight,
                              static_cast<float>(lParams.fTargetOrWheel / 3.14159265358979323846),
                              aForceUserConfiguration);
          break;
        }
        case yrnAntTrainerModeCalibration:
          fState.fFecCalibrationResult = 0;
          // Calibration is requested again only while no calibration is reported running.
          if (fState.fFecCalibrationRunning == 0) fFec.RequestCalibration();
          break;
        default:
          break;
      }
    }
  }
  // The counter advances on every call, sent or not, cycling 0 to 22. Identity is asked only when
  // it is at 0.
  fFecMessageCounter = static_cast<std::uint8_t>((fFecMessageCounter + 1) % 23);
}

void TyrnAntServer::SendKickrControl() {
  const std::uint64_t lNow = NowMs();
  // At most one command a second, whatever the mode.
  if (!fKickr.Prepared() || lNow - fKickrLastSend <= 1000) return;
  fKickrLastSend = lNow;
  switch (fWorkingParams.fMode) {
    case yrnAntTrainerModeErg:
      // Unlike FE-C, the KICKR target is passed on unchanged, with no truncation or clamp here.
      fKickr.SetErgTarget(fWorkingParams.fTargetOrWheel);
      break;
    case yrnAntTrainerModeSimulation: {
      if (!(fWorkingParams.fTotalWeight >= 1.0f)) fWorkingParams.SetDefaults();
      const TyrnAntTrainerParams& lParams = fWorkingParams;
      fKickr.SetSimulation(lParams.fTargetOrWheel, lParams.fTotalWeight, lParams.fRollingResistance,
                           lParams.fWindCoefficient, lParams.fGrade, lParams.fWind);
      break;
    }
    case yrnAntTrainerModeCalibration:
      // Sent once a second while calibration mode lasts; a new request restarts it through
      // RestartSpindown in OnChannelData.
      fKickr.StartSpindown();
      break;
    default:
      break;
  }
}

// Called through the decoder hook when a KICKR status page arrives.
void TyrnAntServer::OnKickrStatus(const TyrnAntPage& aPage) { fKickr.OnStatus(aPage); }

}  // namespace yrn

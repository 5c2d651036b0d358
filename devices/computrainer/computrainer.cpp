/*
 * A worker thread finds a serial port that answers the handshake, then reads one frame at a time
 * and sends either an ERG or a slope command. A state byte drives it: 0 searches the ports, 1
 * sends a zero-slope command, 2 reads frames until the rate monitor's window is full, and 3 runs.
 * In state 3 each frame is merged with ANT sensor data and the session's trainer request into
 * fState. The loop then publishes fState to the session store and posts periodic and summary
 * events. Any failed read or write drops back to search, which closes the port and starts over.
 */
#include "devices/computrainer/computrainer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/events/event_server.h"

namespace qtn {

// The window must fill completely on the first read. After that, realignment reads one byte at a
// time. A short read, a single-byte read that fails, or aStop returning true all give false.
bool qtnComputrainerReceiveFrame(IqtnSerialPort& aPort, TqtnComputrainerFrameBytes& aWindow, std::int32_t aTimeoutMs,
                                 const std::function<bool()>& aStop) {
  if (aPort.Read(aWindow, aTimeoutMs) != static_cast<std::int32_t>(qtnComputrainerFrameSize)) {
    return false;
  }
  // A stream that starts inside a frame: slide the window byte by byte
  // until it holds exactly one frame (only its last byte with bit 7).
  while (!qtnComputrainerFrameAligned(aWindow)) {
    if (aStop && aStop()) {
      return false;
    }
    // The oldest byte is dropped and the new byte goes into the last slot. A stream that starts
    // three bytes into a frame aligns after three slides.
    std::rotate(aWindow.begin(), aWindow.begin() + 1, aWindow.end());
    if (aPort.Read(std::span<std::uint8_t>(&aWindow[qtnComputrainerFrameSize - 1], 1), aTimeoutMs) != 1) {
      return false;
    }
  }
  return true;
}

TqtnComputrainer::TqtnComputrainer(TqtnComputrainerContext aContext)
    : yrn::TyrnThreadWithEvents(aContext.EventServer,
                                aContext.Clock != nullptr ? *aContext.Clock : yrn::yrnSystemClock()),
      fContext(std::move(aContext)),
      fSessions(fContext.Sessions != nullptr ? *fContext.Sessions : TqtnSharedSession::Process()),
      fClock(fContext.Clock != nullptr ? *fContext.Clock : yrn::yrnSystemClock()),
      fPorts(fContext.Ports ? fContext.Ports : std::make_shared<TqtnSerialPortList>(fContext.ConfiguredPort)) {
  // This one session index serves every request read and every state publish of this trainer.
  fSessionIndex = fSessions.NewSession();
  fState.TrainerKind = 2;
  fState.Live = 1;
  fState.Extrapolate = 1;
  // The cycle values start at 1.0 until the rate monitor has measured real frame intervals.
  fState.LastCycleTime = 1.0;
  fState.CycleTime = 1.0;
  fState.CycleRate = 1.0;
  fState.Riding = 0;
  fEventWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  fSummaryWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  // Starting both watches now makes the first periodic and summary events wait their full periods.
  fEventWatch.Start();
  fSummaryWatch.Start();
  fRateMonitor = yrn::TyrnRequestRateMonitor::Create(yrn::yrnDefaultStopwatchMode, kRateWindow, 0.01, 0.1, fClock);
  // The initial state is published before any port is found.
  Publish();
}

TqtnComputrainer::~TqtnComputrainer() {
  // The worker is deactivated before the port is closed.
  SetActive(false);
  ClosePort();
}

// ---------------------------------------------------------------------------
// Hooks

void TqtnComputrainer::DoSubscribe() { Subscribe(this, &TqtnComputrainer::OnAntSensors); }

void TqtnComputrainer::DoStart() { SetState(0); }

void TqtnComputrainer::DoStop() {
  ClosePort();
  // Stopped: no longer the running trainer.
  SetState(0);
}

void TqtnComputrainer::DoLoop() {
  switch (fControllerState) {
    case 0:
      Search();
      break;
    case 1:
      // The first command after the handshake is a zero slope. If the write fails, the worker goes
      // back to search.
      SetState(SendCommand(qtnComputrainerSlopeCommand(0.0f)) ? 2 : 0);
      break;
    case 2:
      if (!ReceiveAndCommand()) {
        SetState(0);
        break;
      }
      fRateMonitor.Tick();
      // Values are only computed once the averaging window is full, so the first rate is based on
      // a whole window.
      if (fRateMonitor.Average.Full) {
        SetState(3);
      }
      break;
    default:
      if (!ReceiveAndCommand()) {
        SetState(0);
        break;
      }
      fRateMonitor.Tick();
      // fPrevState is 3 only after a cycle already spent in state 3. So the averages are rebuilt
      // once per connection, sized by the rate measured during warm-up.
      if (fPrevState != 3) {
        RebuildAverages();
      }
      UpdateValues();
      Publish();
      // Re-entering state 3 sets fPrevState to 3, which prevents another rebuild.
      SetState(3);
      break;
  }
}

// Only the latest ANT state is kept; UpdateValues reads it each cycle.
void TqtnComputrainer::OnAntSensors(const yrn::TyrnEventAntSensors& aEvent) { fAnt = aEvent.fState; }

void TqtnComputrainer::SetState(std::uint8_t aState) {
  fPrevState = fControllerState;
  fControllerState = aState;
  // Other threads read these atomics. fRunning is 1 only in state 3.
  fStateByte.store(aState, std::memory_order_release);
  fRunning.store(aState == 3 ? 1 : 0, std::memory_order_release);
}

void TqtnComputrainer::Pause(std::uint32_t aMilliseconds) {
  // A context hook can replace the sleep, which otherwise processes events while waiting.
  if (fContext.Pause) {
    fContext.Pause(aMilliseconds);
  } else {
    SleepWithEvents(aMilliseconds);
  }
}

// ---------------------------------------------------------------------------
// Search and handshake

void TqtnComputrainer::ClosePort() {
  if (fPort) {
    fPort->Close();
    fPort.reset();
  }
  // The name is cleared even when no port was open.
  fPortName.clear();
}

// A port is kept only after a full matching handshake answer. Every later failure closes it.
bool TqtnComputrainer::Probe(const std::string& aPortName) {
  std::unique_ptr<IqtnSerialPort> port = fContext.NewPort ? fContext.NewPort() : qtnNewSerialPort();
  if (!port) {
    return false;
  }
  // Stopping the worker ends the port's waits (the handshake's answer, a
  // frame) at once.
  port->WakeOnStop(StopToken());
  // Connect refuses ports that are missing or held by another program:
  // nothing is written to them.
  if (!port->Connect(aPortName)) {
    return false;
  }
  // Purge drops stale input so that old bytes are not read as the handshake answer.
  port->Purge();
  if (!port->Configure()) {
    port->Close();
    return false;
  }
  // The length leaves out the final byte of the qtnCtHandshake array, and the same is done for the
  // answer buffer.
  const auto* hello = reinterpret_cast<const std::uint8_t*>(qtnCtHandshake);
  if (port->Write(std::span<const std::uint8_t>(hello, sizeof(qtnCtHandshake) - 1), kWriteTimeoutMs) !=
      static_cast<std::int32_t>(sizeof(qtnCtHandshake) - 1)) {
    port->Close();
    return false;
  }
  port->Flush();
  std::array<std::uint8_t, sizeof(qtnCtHandshakeAnswer) - 1> answer{};
  // The answer must arrive whole within kHandshakeTimeoutMs and match byte for byte.
  if (port->Read(answer, kHandshakeTimeoutMs) != static_cast<std::int32_t>(answer.size()) ||
      std::memcmp(answer.data(), qtnCtHandshakeAnswer, answer.size()) != 0) {
    port->Close();
    return false;
  }
  fPort = std::move(port);
  fPortName = aPortName;
  return true;
}

// Each pass starts from a closed port and probes the listed names in order. The first one that
// answers wins.
void TqtnComputrainer::Search() {
  ClosePort();
  const TComNamesArray ports = fPorts->Ports();
  if (ports.empty()) {
    Pause(kSearchPauseMs);
    return;
  }
  for (const std::string& name : ports) {
    if (Terminated()) {
      return;
    }
    if (Probe(name)) {
      // A new connection waits for a steady frame rate of its own.
      fRateMonitor = yrn::TyrnRequestRateMonitor::Create(yrn::yrnDefaultStopwatchMode, kRateWindow, 0.01, 0.1, fClock);
      fFrameCounter = 0;
      SetState(1);
      return;
    }
  }
  // No port answered, so the worker pauses before the next pass.
  Pause(kSearchPauseMs);
}

// ---------------------------------------------------------------------------
// Frames and commands

bool TqtnComputrainer::SendCommand(const TqtnComputrainerCommand& aCommand) {
  // Resetting the counter on every send spaces the commands. After a send, frames 1 to 10 pass,
  // and the 11th triggers the next command.
  fFrameCounter = 0;
  if (!fPort) {
    return false;
  }
  // Success needs the full byte count and an Ok status.
  return fPort->Write(aCommand, kWriteTimeoutMs) == static_cast<std::int32_t>(aCommand.size()) &&
         fPort->LastStatus() == TqtnSerialStatus::Ok;
}

bool TqtnComputrainer::ReceiveFrame() {
  // The stop lambda lets the realignment loop end as soon as the worker is terminated.
  if (!fPort || !qtnComputrainerReceiveFrame(*fPort, fWindow, kFrameTimeoutMs, [this] { return Terminated(); })) {
    return false;
  }
  const TqtnComputrainerFrame frame = TqtnComputrainerFrame::Decode(fWindow);
  // The hook sees each decoded frame before it changes any state.
  if (fOnFrame) {
    fOnFrame(frame);
  }
  DecodeFrame(frame);
  return true;
}

// Each frame type updates only its own value. Every frame, whatever its type, rewrites the
// SerialParts.
void TqtnComputrainer::DecodeFrame(const TqtnComputrainerFrame& aFrame) {
  switch (aFrame.Type) {
    case qtnCtFrameSpeed:
      fFrameSpeed = static_cast<float>(aFrame.Value * qtnCtSpeedPerCount);
      break;
    case qtnCtFramePower:
      fState.CurrentPower = aFrame.Value;
      fState.SmoothedPower = aFrame.Value;
      break;
    case qtnCtFrameHeartRate:
      fTrainerHeartRate = aFrame.Low;
      fState.HeartRate = aFrame.Low;
      break;
    case qtnCtFrameCadence:
      fTrainerCadence = aFrame.Low;
      fState.Cadence = aFrame.Low;
      break;
    case qtnCtFrameType9:
      // The low 11 bits are divided by 256, so 0x0200 gives 2.0.
      fType9Value = static_cast<float>(aFrame.Value & 0x07FFu) / 256.0f;
      break;
    case qtnCtFrameCadenceFlag:
      // Bit 11 of the value is the cadence flag. UpdateValues uses ANT cadence while it is 0.
      fCadenceFlag = static_cast<std::uint8_t>((aFrame.Value >> 11) & 1u);
      break;
    default:
      break;
  }
  // The raw values in the serial-number space: k, type, low byte and value
  // as 16-bit values, then the type-9 value and the cadence flag.
  fState.SerialParts[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(aFrame.K) |
                                                    (static_cast<std::uint32_t>(aFrame.Type) << 16));
  fState.SerialParts[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(aFrame.Low) |
                                                    (static_cast<std::uint32_t>(aFrame.Value) << 16));
  // This slot holds the float's bit pattern, not a converted integer.
  fState.SerialParts[2] = std::bit_cast<std::int32_t>(fType9Value);
  fState.SerialParts[3] = fCadenceFlag;
}

bool TqtnComputrainer::ReceiveAndCommand() {
  if (!ReceiveFrame()) {
    return false;
  }
  ++fFrameCounter;
  // Commands go out only after more than 10 frames since the last send.
  if (fFrameCounter > 10) {
    // The latest request decides the command.
    fRequest = fSessions.GetTrainerRequest(fSessionIndex);
    // A target above 1 W selects ERG. Otherwise the trainer grade is sent as a slope.
    if (fRequest.TargetPower > 1.0f) {
      SendCommand(qtnComputrainerErgCommand(fRequest.TargetPower));
    } else {
      SendCommand(qtnComputrainerSlopeCommand(fRequest.TrainerGrade));
    }
    // A failed send is noticed by the next read.
  }
  return true;
}

// ---------------------------------------------------------------------------
// Values

void TqtnComputrainer::RebuildAverages() {
  const double rate = fRateMonitor.SmoothedRate;
  // The base is the truncated frames per second, at least 1, and 1 when the rate is not finite. A
  // rate of 7.8 gives windows of 21, 35, 70 and 210 samples for 3, 5, 10 and 30 seconds.
  fAverageBase = std::max<std::int32_t>(1, std::isfinite(rate) ? static_cast<std::int32_t>(std::trunc(rate)) : 1);
  const std::array<std::int32_t, 4> seconds = {3, 5, 10, 30};
  for (std::size_t i = 0; i < fPowerAverages.size(); ++i) {
    fPowerAverages[i] = yrn::TyrnRollingAverage::Create(seconds[i] * fAverageBase, 1);
  }
}

void TqtnComputrainer::UpdateValues() {
  // 1
  fRequest = fSessions.GetTrainerRequest(fSessionIndex);
  // 2
  float a = 1.0f;
  if (fRequest.TargetPower < 10.0f) {
    // Outside ERG, speeds are divided by the video lag, clamped to 1 to 1000. A lag of 2 halves
    // them.
    a = 1.0f / std::clamp(fRequest.VideoLag, 1.0f, 1000.0f);
  }
  // 3
  const bool riding = fFrameSpeed > 0.1f;
  // changed is true only when riding started or stopped in this cycle. It forces both events out
  // immediately.
  const bool changed = riding != (fState.Riding != 0);
  fState.Riding = riding ? 1 : 0;
  // 4
  if (fRequest.Reset != 0) {
    // The reset happens before this cycle's interval is added, so riding time restarts from this
    // frame.
    fRidingTime = 0;
    ResetTotals();
  }
  const double interval = fRateMonitor.LastClampedInterval;
  // 5
  if (riding) {
    fRidingTime += interval;
  }
  // 6
  fState.TimeStamp = fRateMonitor.LastClockSeconds;
  fState.Live = fRateMonitor.RawInRange ? 1 : 0;
  fState.Extrapolate = fRateMonitor.SmoothedInRange ? 1 : 0;
  fState.LastCycleTime = interval;
  fState.CycleTime = interval;
  fState.CycleRate = fRateMonitor.SmoothedRate;
  // 7
  fState.HeartRate = fTrainerHeartRate;
  fState.Cadence = fTrainerCadence;
  // ANT data takes over for heart rate when the trainer reports under 10 and the ANT heart rate is
  // live. It also replaces cadence while the cadence flag is 0, and power whenever a power meter
  // is live, scaled by the clamped factor.
  if (fAnt.fStickPresent != 0) {
    if (fTrainerHeartRate < 10 && fAnt.Live(yrn::yrnAntSlotHeartRate)) {
      fState.HeartRate = fAnt.fHeartRate;
    }
    if (fCadenceFlag == 0) {
      fState.Cadence = fAnt.Cadence();
    }
    if (fAnt.Live(yrn::yrnAntSlotPowerMeter)) {
      fRequest.PowerFactor = std::clamp(fRequest.PowerFactor, 0.1f, 10.0f);
      const float power = static_cast<float>(fAnt.fPowerMeterPower) * fRequest.PowerFactor;
      fState.CurrentPower = power;
      fState.SmoothedPower = power;
    }
  }
  // 8
  fState.RideSpeed = fState.MeasuredSpeed * a;
  // 9
  if (riding) {
    UpdateTotals();
    fDistance += static_cast<double>(fState.RideSpeed) * interval;
    // Simulation runs when it is requested or when the route grade differs from the grade sent to
    // the trainer. The virtual speed starts from the measured speed once per run.
    if (fRequest.Simulate != 0 || std::fabs(fRequest.RouteGrade - fRequest.TrainerGrade) > 0.0001f) {
      if (!fSimulationRunning) {
        fVirtualSpeed.Init(fState.MeasuredSpeed);
        fSimulationRunning = true;
      }
      fRequest.PowerFactor = std::clamp(fRequest.PowerFactor, 0.1f, 10.0f);
      // The request's physics kept inside sane ranges, so that an unset
      // request cannot divide by a zero mass.
      fVirtualSpeed.Step(static_cast<float>(fState.CycleTime), fState.SmoothedPower * fRequest.PowerFactor,
                         fRequest.RouteGrade, std::clamp(fRequest.Wind, -99.0f, 99.0f),
                         std::clamp(fRequest.TotalMass, 30.0f, 300.0f),
                         std::clamp(fRequest.RollingResistance, 0.001f, 0.01f), std::clamp(fRequest.CdA, 0.25f, 1.0f));
      // The lag factor is applied to the simulated speed here.
      fState.MeasuredSpeed = fVirtualSpeed.Speed * a;
      fState.RideSpeed = fState.MeasuredSpeed;
    } else {
      fSimulationRunning = false;
      fState.MeasuredSpeed = fFrameSpeed;
      fState.RideSpeed = fState.MeasuredSpeed * a;
    }
  } else {
    fSimulationRunning = false;
    // Stopping resets the virtual speed, so the next ride starts its simulation afresh.
    fVirtualSpeed.Init(0);
  }
  // 10
  for (std::size_t i = 0; i < fPowerAverages.size(); ++i) {
    // Each rolling average takes one sample per frame, matching the sizes set in RebuildAverages.
    fPowerAverages[i].Push(fState.SmoothedPower, false);
    fState.PowerAverages[i] = fPowerAverages[i].Mean;
  }
  fState.DisplayPower = fState.SmoothedPower;
  // 11, 12
  PostEvents(changed);
}

// The average is a running mean over all samples. Energy is average power × riding time × 0.001,
// so 200 W over 60 s gives 12.
void TqtnComputrainer::UpdateTotals() {
  const float smoothed = fState.SmoothedPower;
  fPowerSum += smoothed;
  ++fSampleCount;
  fState.AveragePower = static_cast<float>(fPowerSum / fSampleCount);
  fState.Energy = static_cast<float>(fState.AveragePower * fRidingTime * 0.001);
  fPowerMeanRec.Add(smoothed);
  // Power below 10 W is shown as 0.
  if (smoothed < 10.0f) {
    fState.CurrentPower = 0;
  }
  fMaximumPower = std::max(fMaximumPower, smoothed);
  fState.MaximumPower = fMaximumPower;
}

void TqtnComputrainer::ResetTotals() {
  fRidingTime = 0;
  fPowerSum = 0;
  fMaximumPower = 0;
  fDistance = 0;
  fSummaryDistance = 0;
  fSummaryRidingTime = 0;
  fSummaryEnergy = 0;
  // The count starts at 1, and the UpdateTotals call that follows adds the current power as the
  // next sample.
  fSampleCount = 1;
  UpdateTotals();
}

void TqtnComputrainer::Post(std::shared_ptr<const TqtnEventTrainer> aEvent) {
  // A context hook can capture events; otherwise they go to the global event server.
  if (fContext.Post) {
    fContext.Post(std::move(aEvent));
  } else {
    yrn::yrnPostEvent(std::move(aEvent));
  }
}

void TqtnComputrainer::PostEvents(bool aChanged) {
  fState.Distance = static_cast<float>(fDistance);
  fState.RidingTime = fRidingTime;
  // A periodic event goes out at least 0.1 s after the previous one, or immediately when riding
  // changes.
  if (fEventWatch.ElapsedSeconds() >= 0.1 || aChanged) {
    fEventWatch.Start();
    Post(std::make_shared<TqtnEventTrainer>(fSessionIndex, aChanged ? 1 : 0, 0.0f, fState, fRequest, 0, 0.0f, 0.0f));
  }
  if (fSummaryWatch.ElapsedSeconds() >= 1.0 || aChanged) {
    // The summary's current power is the mean of the samples since the last summary. This mean
    // stays in fState afterwards.
    fState.CurrentPower = fPowerMeanRec.Mean;
    fPowerMeanRec.Reset();
    fSummaryWatch.Start();
    // The summary carries distance, riding time and energy as deltas since the last summary. The
    // fields after this call record the new baseline.
    Post(std::make_shared<TqtnEventTrainer>(fSessionIndex, aChanged ? 1 : 0,
                                            static_cast<float>(fDistance - fSummaryDistance), fState, fRequest, 1,
                                            static_cast<float>(fRidingTime - fSummaryRidingTime),
                                            fState.Energy - fSummaryEnergy));
    fSummaryDistance = fDistance;
    fSummaryRidingTime = fRidingTime;
    fSummaryEnergy = fState.Energy;
  }
}

void TqtnComputrainer::Publish() {
  fState.Distance = static_cast<float>(fDistance);
  fState.RidingTime = fRidingTime;
  // Distance and riding time are copied into fState first, so the session sees the current totals.
  fSessions.SetTrainerState(fSessionIndex, fState);
}

}  // namespace qtn

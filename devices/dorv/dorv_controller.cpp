/*
 * Runs the USB roller trainer on its controller thread: Execute retries connections through
 * RunConnect and, for each connection, calls RunCycle and so Cycle until one fails or the thread
 * stops. Each Cycle reads the session request and one input report, lets HandleSubState advance
 * the sub-state machine, and writes one output report whose flags and speed the handler and
 * CommandSpeed have set. FullMeasurement chains DecodeInput, UpdateTiming and Measure, which turn
 * the report into torque, power, simulated speed and totals inside fState; PostEvents and Publish
 * pass that state on. The ANT+ handler runs inside DispatchEvents on this same thread, and its
 * sensor fields feed Measure and IsPedalling.
 */
#include "devices/dorv/dorv_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "devices/dorv/dorv_safety_check.h"
#include "devices/usb/raw_hid.h"

namespace qtn {

namespace {

// Mask of all three power stages, so the handlers can set, clear or test them together.
constexpr std::uint8_t kStages = qtnDorvStage1 | qtnDorvStage2 | qtnDorvStage3;
constexpr double kStallHoldSeconds = 5.0;
constexpr double kRunDownSeconds = 5.0;

// Little-endian: bytes 0x34 then 0x12 at aAt give 0x1234.
std::uint16_t U16(const std::array<std::uint8_t, qtnDorvReportSize>& aReport, std::size_t aAt) {
  return static_cast<std::uint16_t>(aReport[aAt] | (aReport[aAt + 1] << 8));
}

std::uint32_t U32(const std::array<std::uint8_t, qtnDorvReportSize>& aReport, std::size_t aAt) {
  return static_cast<std::uint32_t>(aReport[aAt]) | (static_cast<std::uint32_t>(aReport[aAt + 1]) << 8) |
         (static_cast<std::uint32_t>(aReport[aAt + 2]) << 16) | (static_cast<std::uint32_t>(aReport[aAt + 3]) << 24);
}

// Keeps negative averages out of the published power values.
float AtLeastZero(float aValue) { return aValue < 0 ? 0.0f : aValue; }

}  // namespace

TqtnDorvControllerUSB::TqtnDorvControllerUSB(yrn::TyrnDeviceHandle& aHandle, TqtnDorvControllerContext aContext)
    : TqtnBikeControllerUSB(aHandle),
      fContext(std::move(aContext)),
      fSessions(fContext.Sessions != nullptr ? *fContext.Sessions : TqtnSharedSession::Process()),
      fClock(fContext.Clock != nullptr ? *fContext.Clock : yrn::yrnSystemClock()),
      fConfig(TqtnDorvConfig::CreateV1()) {
  fCorrection = 0;
  fPrevCorrection = 0;
  // The stamp watch runs from construction, so every published TimeStamp counts from here.
  fStampWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fStampWatch.Start();
  fCycleWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fRideWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fRunDownWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fStallStopWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fDriveOnWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
  fEventWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  fQuarterWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  fSummaryWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnModeTickCount, fClock);
  fOutput = TqtnDorvOutputRec::Create(fConfig);
  fCycleWindow = yrn::TyrnFloatArray::Create(150, 1);
  // Working filters exist from the start; the settle phase sizes them.
  fState.CycleRate = 100;
  BuildFilters();
  fState.CycleRate = 0;
}

TqtnDorvControllerUSB::~TqtnDorvControllerUSB() { StopThread(); }

void TqtnDorvControllerUSB::ApplyConfig(const TqtnDorvConfig& aConfig, std::uint8_t aTrainerKind) {
  // Recreating the output from the new configuration drops every flag and speed set before.
  fConfig = aConfig;
  fOutput = TqtnDorvOutputRec::Create(fConfig);
  fTrainerKind = aTrainerKind;
  fState.TrainerKind = aTrainerKind;
  // The volt scale is seeded only on the first call, so a later ApplyConfig keeps the value
  // UpdateVoltScale has learned.
  if (!fModelApplied) {
    fModelApplied = true;
    fVoltsPerCount = fConfig.DefaultVoltsPerCount;
    fVoltSum = 0;
    fVoltCount = 0;
  }
}

void TqtnDorvControllerUSB_V1::ApplyModel() { ApplyConfig(TqtnDorvConfig::CreateV1(), 5); }
void TqtnDorvControllerUSB_V2::ApplyModel() { ApplyConfig(TqtnDorvConfig::CreateV2(), 6); }

void TqtnDorvControllerUSB::SetSerialNumber(const std::string& aSerial) {
  // Cleared first, so a string that fails to parse leaves all serial parts at zero.
  fState.SerialParts = {};
  yrn::TyrnKestovarSerial serial;
  if (yrn::yrnParseKestovarSerial(aSerial, serial)) {
    fState.SerialParts = {serial.fDeviceClass, serial.fModel, serial.fSerialPart1, serial.fSerialPart2};
  }
}

void TqtnDorvControllerUSB::Reset() {
  fEventWatch.Start();
  fQuarterWatch.Start();
  fSummaryWatch.Start();
  ApplyModel();
  fTorqueLowSpeed = fConfig.TorqueOffsetLowSpeed;
  fTorqueHighSpeed = fConfig.TorqueOffsetHighSpeed;
  UpdateTorqueOffset();
  fTorqueConstant = fConfig.TorqueConstant;
  fTorqueSlope = 1.0f;
  fPeakHold = yrn::TyrnPeakHoldRec::Create(fConfig.TorquePeakDecay);
  fMass = 100;
  fWind = 0;
  fSpeedDivisor = 1;
  fGrade = 0;
  fErgGradeStep = 0;
  fCrr = 0.004f;
  fCdA = 0.45f;
}

void TqtnDorvControllerUSB::UpdateTorqueOffset() {
  // Interpolates linearly between the two offsets over the clamped speed range, whose width is
  // 11.111111. With the field defaults 174 and 150 and a speed of 8.3333333: (8.3333333 −
  // 2.7777778) / 11.111111 = 0.5, and 174 + 0.5 × (150 − 174) = 162. Speeds outside the range use
  // the nearer end offset.
  const float v = std::clamp(fPrevRollerSpeed, 2.7777778f, 13.888889f);
  fTorqueOffset = fTorqueLowSpeed + (v - 2.7777778f) * (fTorqueHighSpeed - fTorqueLowSpeed) / 11.111111f;
}

// ---------------------------------------------------------------------------
// The connection loop

void TqtnDorvControllerUSB::Execute() {
  // The outer loop keeps trying to reconnect until a stop. The inner loop ends when a cycle fails,
  // and the next pass then closes and reopens the device.
  RunBegin();
  while (!Stopping()) {
    if (RunConnect()) {
      while (!Stopping() && RunCycle()) {
      }
    }
  }
  RunEnd();
}

void TqtnDorvControllerUSB::RunBegin() {
  Reset();
  yrn::TyrnEventServerMainThreadBase* server =
      fContext.EventServer != nullptr ? fContext.EventServer : yrn::yrnEventServer();
  if (server != nullptr) {
    // The subscriber queues ANT+ events; they reach OnAntSensors only when DispatchEvents runs on
    // this thread.
    fPump = server->CreateSubscriber();
    fPump->Subscribe(this, &TqtnDorvControllerUSB::OnAntSensors);
  }
}

bool TqtnDorvControllerUSB::RunConnect() {
  fState.DeviceStatus = 1;
  Publish();
  try {
    // Twenty 5 ms pauses, about 100 ms in all, with any queued ANT+ events dispatched between
    // them.
    for (int i = 0; i < 20 && !Stopping(); ++i) {
      DispatchEvents();
      if (fContext.Pause) {
        fContext.Pause(5);
      } else {
        PauseOrStop(5);
      }
    }
    CloseDevice();
    if (Stopping() || !OpenDevice()) {
      return false;
    }
    fState.DeviceStatus = 2;
    // Both states at zero make the next Cycle take its initial branch, which enters sub-state 3
    // without any report exchange.
    fControllerState = 0;
    fPrevControllerState = 0;
    return true;
  } catch (...) {
    // A failed open is retried at the same pace.
    return false;
  }
}

bool TqtnDorvControllerUSB::RunCycle() {
  // A failed or throwing cycle still dispatches and publishes, so the state shown to the session
  // is current before the reconnect.
  bool ok = false;
  try {
    ok = Cycle();
  } catch (...) {
    ok = false;  // the loop reconnects
  }
  DispatchEvents();
  Publish();
  return ok;
}

void TqtnDorvControllerUSB::RunEnd() {
  fState.DeviceStatus = 0;
  Publish();
  if (fPump) {
    // Pending events are discarded before the subscriber is removed, so none of them reach this
    // object after it has left the server.
    fPump->DiscardPending();
    yrn::TyrnEventServerMainThreadBase* server =
        fContext.EventServer != nullptr ? fContext.EventServer : yrn::yrnEventServer();
    if (server != nullptr) {
      server->RemoveSubscriber(fPump);
    }
    fPump.reset();
  }
}

void TqtnDorvControllerUSB::Publish() {
  fState.TimeStamp = fStampWatch.NowSeconds();
  fState.Distance = static_cast<float>(fDistance);
  fState.RidingTime = fRidingTime;
  try {
    // out_of_range means SessionIndex names no session in the table yet, which is not treated as
    // an error.
    fSessions.SetTrainerState(SessionIndex(), fState);
  } catch (const std::out_of_range&) {
    // No session of ours (yet): nothing to publish into.
  }
}

void TqtnDorvControllerUSB::DispatchEvents() {
  if (fPump) {
    fPump->Dispatch();
  }
}

void TqtnDorvControllerUSB::OnAntSensors(const yrn::TyrnEventAntSensors& aEvent) {
  const yrn::TyrnAntSensorsState& s = aEvent.fState;
  // A power meter or heart-rate slot that is not live publishes 0 rather than its last reading.
  fMeterLive = s.Live(yrn::yrnAntSlotPowerMeter) ? 1 : 0;
  fMeterPower = fMeterLive != 0 ? static_cast<float>(s.fPowerMeterPower) : 0.0f;
  fHeartRateLive = s.Live(yrn::yrnAntSlotHeartRate) ? 1 : 0;
  fHeartRate = fHeartRateLive != 0 ? static_cast<float>(s.fHeartRate) : 0.0f;
  fCadence = static_cast<float>(s.Cadence());
  // Once set, the latch stays set until Cycle clears it outside riding, so a single event with
  // cadence is enough.
  if (!fCadenceLatch) {
    fCadenceLatch = s.HasCadence(false);
  }
  fState.Dorv.PowerMeterLive = fMeterLive;
}

// ---------------------------------------------------------------------------
// One cycle

void TqtnDorvControllerUSB::SetSubState(std::uint8_t aSubState) {
  // Keeping the previous value makes OnEntry true for exactly one handler call after each change,
  // because handlers call SetSubState with the same value again to end that entry.
  fPrevSubState = fSubState;
  fSubState = aSubState;
  fState.Dorv.ControllerSubState = aSubState;
}

bool TqtnDorvControllerUSB::WriteOutput() {
  // Only a write of the full report counts as success.
  return WriteDevice(fOutput.ReportBytes(), kReportTimeoutMs) == static_cast<std::int32_t>(qtnDorvReportSize);
}

bool TqtnDorvControllerUSB::Cycle() {
  // First cycle after a connect: it performs no read or write and only moves to sub-state 3, which
  // then sends the reset report.
  if (fControllerState == 0 && fPrevControllerState == 0) {
    fControllerState = 2;
    fState.Dorv.ControllerState = 2;
    fPrevSubState = 0;
    fSubState = 3;
    fState.Dorv.ControllerSubState = 3;
    return true;
  }
  fRequest = fSessions.GetTrainerRequest(SessionIndex());
  // Sub-state 3 sends before it reads, so no input report is awaited then.
  if (fSubState != 3) {
    if (ReadDevice(fInput, kReportTimeoutMs) != static_cast<std::int32_t>(qtnDorvReportSize)) {
      return false;
    }
  }
  // The watch is stopped before the handler and started after it, so the cycle time UpdateTiming
  // reads spans the write, the wait and the read between two handler calls.
  fCycleWatch.Stop();
  // Outside riding, and unless the request forces a cadence stop, the cadence flags are cleared
  // every cycle, so riding starts only with cadence from fresh ANT+ events.
  if (fSubState != 7 && fCadenceForceStop == 0) {
    fCadenceSeen = false;
    fCadenceLatch = false;
  }
  const bool ok = HandleSubState();
  fCycleWatch.Start();
  if (!ok) {
    return false;
  }
  // The reset flag follows the request on every written report. In sub-state 3 this means a second
  // write, which clears the flag again unless the request asks for a reset.
  if (fRequest.Reset != 0) {
    ResetTotals();
    fOutput.SetFlags(qtnDorvReset);
  } else {
    fOutput.ClearFlags(qtnDorvReset);
  }
  return WriteOutput();
}

bool TqtnDorvControllerUSB::HandleSubState() {
  switch (fSubState) {
    case 3: {
      // Start: fresh watches, cycle window and output report, then the reset report is written at
      // once. A failed write ends the connection.
      fCycleWatch.Start();
      fRideWatch.Start();
      fCycleWindow = yrn::TyrnFloatArray::Create(150, 1);
      fOutput = TqtnDorvOutputRec::Create(fConfig);
      fOutput.AssignFlags(0);
      fDriveOnWatch = yrn::TyrnStopwatchRec::Create(yrn::yrnDefaultStopwatchMode, fClock);
      fOutput.SetFlags(qtnDorvReset);
      if (!WriteOutput()) {
        return false;
      }
      SetSubState(4);
      return true;
    }
    case 4:
      // Settle: only decoding and timing run until the cycle window is full and the last cycle
      // time lies strictly inside the configured bounds; the filters are then rebuilt at the
      // measured rate.
      DecodeInput();
      UpdateTiming();
      if (fState.Extrapolate != 0) {
        BuildFilters();
        SetSubState(5);
      } else {
        SetSubState(4);
      }
      return true;
    case 5:
      // Idle: power stages off and the lowest speed with the drive off, until the rider spins the
      // roller past StartSpeed.
      fOutput.ClearFlags(kStages);
      CommandSpeed(fConfig.LowestRollerSpeed, false);
      FullMeasurement();
      SetSubState(fRollerSpeed > fConfig.StartSpeed ? 6 : 5);
      return true;
    case 6: {
      FullMeasurement();
      if (CheckStall()) {
        return true;
      }
      if (OnEntry()) {
        // On entry to power-up the four start-up timeouts restart together, and each stage flag
        // below is set once its own delay has expired.
        for (std::size_t i = 0; i < fStartSteps.size(); ++i) {
          fStartSteps[i] = yrn::TyrnTimeoutRec::Create(fConfig.StartUpSteps[i], true, fClock);
          fStartSteps[i].Restart();
        }
        SetSubState(6);
      }
      if (fStartSteps[0].Expired()) fOutput.SetFlags(qtnDorvStage1);
      if (fStartSteps[1].Expired()) fOutput.SetFlags(qtnDorvStage2);
      if (fStartSteps[2].Expired()) fOutput.SetFlags(qtnDorvStage3);
      // When the fourth delay expires the drive switches on at StartSpeed, and the ride starts, or
      // the calibration spin when the request asks for it. Restarting the pedal timeout on every
      // power-up cycle gives the ride the full timeout.
      const bool done = fStartSteps[3].Expired();
      if (done) {
        CommandSpeed(fConfig.StartSpeed, true);
      }
      fPedalTimeout.Restart();
      SetSubState(done ? (fRequest.DorvCalibrationCommand == 1 ? 8 : 7) : 6);
      return true;
    }
    case 7: {
      // Cadence counts only while latched and positive; IsPedalling prefers it to torque when it
      // does.
      fCadenceSeen = fCadenceLatch && fCadence > 0;
      FullMeasurement();
      if (CheckStall()) {
        return true;
      }
      fOutput.SetFlags(kStages);
      SetDrive(true);
      if (fRequest.DorvCalibrationCommand == 1) {
        SetSubState(8);
        return true;
      }
      UpdateTotals();
      // Integrates the simulated acceleration over the last cycle time: commanded 8, acceleration
      // 0.5 and 0.01 s give 8 + 0.5 × 0.01 × 0.999 = 8.004995. CommandSpeed then clamps the result
      // again, with StartSpeed as the floor while riding.
      float speed = fCommandedSpeed + fAcceleration * static_cast<float>(fLastCycleTime) * 0.999f;
      if (fRequest.TargetPower > 0.1f) {
        speed = std::clamp(speed, 2.7778f, 100.0f);
      }
      CommandSpeed(speed, true);
      // The run-down starts once the pedal timeout expires without a pedal sign.
      SetSubState(fPedalTimeout.Expired() ? 9 : 7);
      return true;
    }
    case 8:
      FullMeasurement();
      if (CheckStall()) {
        return true;
      }
      fOutput.SetFlags(kStages);
      // Calibration spin at the requested speed, kept until the request's calibration command
      // changes.
      CommandSpeed(fRequest.CommandArgument, true);
      SetSubState(fRequest.DorvCalibrationCommand == 1 ? 8 : 9);
      return true;
    case 9:
      FullMeasurement();
      UpdateVoltScale();
      if (OnEntry()) {
        // The run-down timer starts on entry only, so the drive stays on at the lowest speed for
        // kRunDownSeconds before the trainer goes back to idle.
        fRunDownWatch.Start();
      }
      fOutput.SetFlags(kStages);
      CommandSpeed(fConfig.LowestRollerSpeed, true);
      SetSubState(fRunDownWatch.ElapsedSeconds() > kRunDownSeconds ? 5 : 9);
      return true;
    case 10:
      if (OnEntry()) {
        // Stall stop: no measurement runs in this sub-state; the drive is off and only stage 1
        // stays on for kStallHoldSeconds, then idle.
        fStallStopWatch.Start();
      }
      CommandSpeed(fConfig.LowestRollerSpeed, false);
      fOutput.SetFlags(qtnDorvStage1);
      fOutput.ClearFlags(qtnDorvStage2 | qtnDorvStage3);
      SetSubState(fStallStopWatch.ElapsedSeconds() > kStallHoldSeconds ? 5 : 10);
      return true;
    default:
      // Any unknown sub-state restarts from 3.
      SetSubState(3);
      return true;
  }
}

void TqtnDorvControllerUSB::FullMeasurement() {
  // Published before decoding, so the state always carries the scale in use for this cycle.
  fState.Dorv.VoltsPerCount = fVoltsPerCount;
  DecodeInput();
  UpdateTiming();
  Measure();
}

void TqtnDorvControllerUSB::DecodeInput() {
  TqtnDorvStateBlock& d = fState.Dorv;
  d.ValueA = U16(fInput, 0);
  d.ValueB = fInput[2];
  fDcBus = U16(fInput, 3);
  fDcMotor = U16(fInput, 5);
  d.DcBus = fDcBus;
  d.DcMotor = fDcMotor;
  const std::uint16_t torqueSum = U16(fInput, 7);
  // A zero sample count is read as 1 to avoid dividing by zero.
  std::uint16_t samples = U16(fInput, 9);
  if (samples == 0) {
    samples = 1;
  }
  // The division is done on integers before the conversion, so a sum of 1000 over 3 samples gives
  // 333, not 333.33.
  fTorqueReading = static_cast<float>(torqueSum / samples);
  d.TorqueReading = fTorqueReading;
  d.CircuitTempReading = U16(fInput, 11);
  d.MotorTempReading = U16(fInput, 13);
  d.BallastTempReading = U16(fInput, 15);
  d.CircuitTempReading2 = d.CircuitTempReading;
  d.BrakeLevel = fInput[22];
  fRollerPeriod = U32(fInput, 23);
  d.RollerPeriod = static_cast<float>(fRollerPeriod);
  d.ValueF = fInput[27];
  d.ValueG = static_cast<float>(U32(fInput, 28));
  d.ValueH = static_cast<float>(U32(fInput, 32));
  // Reflects the stage flags of the output report most recently set, not any state reported by the
  // trainer.
  d.PowerStageOff = fOutput.TestFlags(kStages) ? 0 : 1;
}

void TqtnDorvControllerUSB::UpdateTiming() {
  const double shortest = fConfig.ShortestCycleTime;
  const double longest = fConfig.LongestCycleTime;
  // The raw time is clamped to at least ShortestCycleTime and at most 0.1 s; only a time within
  // both configured bounds counts as live.
  fLastCycleTime = std::clamp(fCycleWatch.ElapsedSeconds(), shortest, 0.1);
  fState.LastCycleTime = fLastCycleTime;
  const bool live = shortest <= fLastCycleTime && fLastCycleTime <= longest;
  fState.Live = live ? 1 : 0;
  fState.Extrapolate = 0;
  if (live) {
    const double mean = fCycleWindow.Mean;
    // With a full window and a steady mean between 1 and 20 ms, an outlier moves the window by
    // only 5 % of its distance from the mean: mean 0.01 and last 0.02 push 0.0105.
    if (fCycleWindow.Full && mean > 0.001 && mean < 0.02 && std::fabs(fLastCycleTime - mean) > 0.05 * mean) {
      fCycleWindow.Push(static_cast<float>(mean + 0.05 * (fLastCycleTime - mean)));
    } else {
      fCycleWindow.Push(static_cast<float>(fLastCycleTime));
    }
  }
  if (fCycleWindow.Full) {
    fState.CycleTime = fCycleWindow.Mean;
    fState.CycleRate = fState.CycleTime > 0 ? 1.0 / fState.CycleTime : 0.0;
    // Extrapolate is set only with a full window; it lets sub-state 4 leave the settle phase.
    fState.Extrapolate = (shortest < fLastCycleTime && fLastCycleTime < longest) ? 1 : 0;
  }
}

void TqtnDorvControllerUSB::BuildFilters() {
  const auto rate = static_cast<float>(fState.CycleRate);
  // Samples per second, rounded: the single-precision mean of a steady
  // 1 ms cycle reads 999.9999 per second, which is meant as 1000.
  const std::int32_t t = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(fState.CycleRate)));
  fSamplesPerSecond = t;
  // Every window length is a multiple of t, so at 1000 samples per second the 30 s averages are
  // created with 30000 and the 10 s torque history with 10000.
  const std::int32_t tenth = t / 10;
  fDcBusFilter = yrn::TyrnLowPassRec::Create(rate, 0.4f);
  fDcMotorFilter = yrn::TyrnLowPassRec::Create(rate, 0.4f);
  for (auto& average : fTemperatureAverages) {
    average = yrn::TyrnRollingAverage::Create(5 * t, tenth);
  }
  fBrake1s = yrn::TyrnRollingAverage::Create(t, 1);
  fBrake2s = yrn::TyrnRollingAverage::Create(2 * t, tenth);
  // The pedal timeout is recreated here too, so IsPedalling counts 5 s without a pedal sign.
  fPedalTimeout = yrn::TyrnTimeoutRec::Create(5.0, true, fClock);
  fPower1s = yrn::TyrnRollingAverage::Create(t, 1);
  fPower3s = yrn::TyrnRollingAverage::Create(3 * t, 1);
  fPower5s = yrn::TyrnRollingAverage::Create(5 * t, 1);
  fPower10s = yrn::TyrnRollingAverage::Create(10 * t, 1);
  fPower30s = yrn::TyrnRollingAverage::Create(30 * t, 1);
  fUncorrected30s = yrn::TyrnRollingAverage::Create(30 * t, 1);
  fErg10s = yrn::TyrnRollingAverage::Create(10 * t, 1);
  fMeter1s = yrn::TyrnRollingAverage::Create(t, 1);
  fMeter10s = yrn::TyrnRollingAverage::Create(10 * t, 1);
  fMeter30s = yrn::TyrnRollingAverage::Create(30 * t, 1);
  fDisplayAverage = yrn::TyrnRollingAverage::Create(t, t / 2 + 1);
  fBiasCalculator = TqtnFTorqueBiasCalculator::Create();
  fTorqueLowPass = yrn::TyrnRbjFilter::Create(rate);
  fTorqueLowPass.Setup(0, 3.0f, 0.9f, 0.0f, false);
  fTorqueBandPass = yrn::TyrnRbjFilter::Create(rate);
  fTorqueBandPass.Setup(3, 1.0f, 0.6f, 0.0f, false);
  fTorqueHistory = yrn::TyrnFloatArray::Create(10 * t, 10);
}

bool TqtnDorvControllerUSB::IsPedalling() {
  // Without latched cadence, band-passed torque above 5 counts as a pedal stroke. The value comes
  // from the previous Measure, since Measure calls this before step 13 updates it.
  bool sign = !fCadenceLatch && fState.Dorv.TorqueBandPassed > 5.0f;
  if (fCadenceSeen && fCadenceLatch) {
    sign = fCadence > 0;
  }
  if (sign) {
    fPedalTimeout.Restart();
  }
  return !fPedalTimeout.Expired();
}

void TqtnDorvControllerUSB::UpdateCooling() {
  TqtnDorvStateBlock& d = fState.Dorv;
  // Hysteresis: the flag rises above 60 and falls below 50 on motor temperature. Kind 6 also
  // latches on circuit temperature (above 45, cleared below 40), and either latch turns cooling
  // on. The temperatures are those of the previous Measure, since step 8 updates them later.
  if (fTrainerKind != 6) {
    if (d.CoolingFlag != 0 && fMotorTemp < 50.0f) {
      d.CoolingFlag = 0;
    } else if (d.CoolingFlag == 0 && fMotorTemp > 60.0f) {
      d.CoolingFlag = 1;
    }
  } else {
    if (d.CoolingLatch1 != 0 && fMotorTemp < 50.0f) {
      d.CoolingLatch1 = 0;
    } else if (d.CoolingLatch1 == 0 && fMotorTemp > 60.0f) {
      d.CoolingLatch1 = 1;
    }
    if (d.CoolingLatch2 != 0 && fCircuitTempTable < 40.0f) {
      d.CoolingLatch2 = 0;
    } else if (d.CoolingLatch2 == 0 && fCircuitTempTable > 45.0f) {
      d.CoolingLatch2 = 1;
    }
    d.CoolingFlag = (d.CoolingLatch1 != 0 || d.CoolingLatch2 != 0) ? 1 : 0;
  }
  if (d.CoolingFlag != 0) {
    fOutput.SetFlags(qtnDorvCooling | qtnDorvStage1);
  } else {
    fOutput.ClearFlags(qtnDorvCooling | qtnDorvStage1);
  }
}

void TqtnDorvControllerUSB::Measure() {
  TqtnDorvStateBlock& d = fState.Dorv;
  const auto ct = static_cast<float>(fLastCycleTime);
  // 1
  float lowCadenceOffset = 0;
  fErgActive = false;
  // 2
  UpdateCooling();
  // 3
  if (fRequest.CalibrationPending != 0) {
    // A pending calibration from the request replaces the cadence stop, torque offsets and slope
    // on every cycle while it stays pending.
    fCadenceForceStop = fRequest.CadenceHardStop;
    fTorqueLowSpeed = fRequest.TorqueLowSpeed;
    fTorqueHighSpeed = fRequest.TorqueHighSpeed;
    fTorqueSlope = fRequest.TorqueSlope;
  }
  UpdateTorqueOffset();
  // 4
  fRiding = fSubState == 7;
  fState.Riding = fRiding ? 1 : 0;
  fPedalling = fRiding && IsPedalling();
  // 5
  if (!fRiding) {
    // Outside riding the ride watch restarts and every power average empties, so neither time nor
    // power from idle or run-down carries into the next ride.
    fRideWatch.Start();
    for (auto* average : {&fPower1s, &fPower3s, &fPower5s, &fPower10s, &fPower30s, &fUncorrected30s, &fErg10s,
                          &fMeter1s, &fMeter10s, &fMeter30s}) {
      average->Reset();
    }
  }
  // 6
  fState.HeartRate = static_cast<std::uint8_t>(std::clamp(std::trunc(fHeartRate), 0.0f, 255.0f));
  // 7
  const bool meterReady = fMeterLive != 0 && fPower1s.Full && fMeter30s.Full;
  // A downhill grade down to −3 is allowed only while riding with a live meter whose averages are
  // full; otherwise the floor is 0.
  const float lowestGrade = (fRiding && meterReady) ? -3.0f : 0.0f;
  fGrade = std::clamp(fRequest.TrainerGrade, lowestGrade, 30.0f);
  // 8
  d.DcBusLowPassed = fDcBusFilter.Filter(fDcBus);
  d.DcMotorLowPassed = fDcMotorFilter.Filter(fDcMotor);
  fTemperatureAverages[0].PushSubSampled(d.CircuitTempReading, false);
  fTemperatureAverages[1].PushSubSampled(d.MotorTempReading, false);
  fTemperatureAverages[2].PushSubSampled(d.BallastTempReading, false);
  fTemperatureAverages[3].PushSubSampled(d.CircuitTempReading2, false);
  d.CircuitTemp = fTemperatureAverages[0].Mean;
  fMotorTemp = fConfig.Temperature(fTemperatureAverages[1].Mean);
  d.MotorTemp = fMotorTemp;
  d.BallastTemp = fConfig.Temperature(fTemperatureAverages[2].Mean);
  fCircuitTempTable = fConfig.Temperature(fTemperatureAverages[3].Mean);
  d.CircuitTempTable = fCircuitTempTable;
  d.BrakeAverage1s = fBrake1s.Push(d.BrakeLevel, false);
  fBrake2s.PushSubSampled(d.BrakeAverage1s, false);
  d.BrakeAverage2s = fBrake2s.Mean;
  // 9
  fPrevRollerSpeed = fRollerSpeed;
  fRollerSpeed = fConfig.RollerSpeed(fRollerPeriod);
  fState.MeasuredSpeed = fRollerSpeed;
  // 10
  fDistance += static_cast<double>(fRideSpeed) * fLastCycleTime;
  // 11
  if (fRiding && fRequest.CalibrationView == 0 && meterReady && fPower30s.Mean > 10.0f && fMeter30s.Mean > 10.0f) {
    // The correction moves towards the meter by 0.1 × diff per second, with diff capped at 5 and
    // the total at ±30: meter 210 against trainer 200 at 0.01 s adds 0.01 × 0.1 × 5 = 0.005.
    const double diff = std::clamp(std::fabs(static_cast<double>(fMeter1s.Mean) - fPower1s.Mean), 0.0, 5.0);
    fPrevCorrection = fCorrection;
    if (fMeter1s.Mean > fPower1s.Mean) {
      fCorrection += fLastCycleTime * 0.1 * diff;
    } else {
      fCorrection -= fLastCycleTime * 0.1 * diff;
    }
    fCorrection = std::clamp(fCorrection, -30.0, 30.0);
    fPrevCorrection = std::clamp(fPrevCorrection, -30.0, 30.0);
  }
  d.Correction = static_cast<float>(fCorrection);
  d.PreviousCorrection = static_cast<float>(fPrevCorrection);
  // 12
  if (fCadenceLatch && fCadence >= 30 && fCadence <= 60 && fPower10s.Mean > 150.0f) {
    lowCadenceOffset = -7.0f;
  }
  d.LowCadenceOffset = lowCadenceOffset;
  // 13
  fTorqueHistory.PushSubSampled(d.TorqueLowPassed);
  d.TorqueMean10s = fTorqueHistory.Mean;
  d.TorqueLowPassed = fTorqueLowPass.Process(fTorqueReading);
  d.TorqueBandPassed = fTorqueBandPass.Process(fTorqueReading);
  d.TorqueBias = static_cast<float>(fBiasCalculator.Push(fTorqueReading));
  // 14
  const float r = fConfig.RollerDiameter / 2.0f;
  // Torque in sensor counts, less the speed-dependent offset; the calibration view leaves out both
  // slope and meter correction so the raw scale can be checked.
  const float base = fTorqueReading - fTorqueOffset + lowCadenceOffset;
  fPrevCorrectedTorque = fCorrectedTorque;
  if (fRequest.CalibrationView != 0) {
    fCorrectedTorque = fTorqueConstant * base;
    fUncorrectedTorque = fCorrectedTorque;
  } else {
    const float k = fTorqueConstant * fTorqueSlope;
    fCorrectedTorque = k * (base + static_cast<float>(fCorrection));
    fUncorrectedTorque = k * base;
  }
  fUncorrectedRollerForce = fUncorrectedTorque / r;
  // 15
  fDriveBiasInput = fPeakHold.Update(fPrevCorrectedTorque, ct) * 0.02f;
  // 16
  fRollerForce = fPedalling ? fCorrectedTorque / r : 0.0f;
  fState.Cadence = fCadenceLatch ? fCadence : 0.0f;
  // 17
  fPower = std::clamp(fRollerForce * fRollerSpeed, 0.0f, 3000.0f);
  fUncorrectedPower = std::clamp(fUncorrectedRollerForce * fRollerSpeed, 0.0f, 3000.0f);
  // 18
  float quarterSample = fSmoothedPower;
  if (fRequest.TargetPower > 10.0f) {
    // In target-power mode the quarter average takes the meter's power when live, else the
    // unsmoothed trainer power; otherwise it takes the smoothed power of the previous cycle.
    quarterSample = fMeterLive != 0 ? fMeterPower : fPower;
  }
  // 19
  if (fRequest.TargetPower > 49.0f && fRollerSpeed > 2.0f && fPower10s.Mean > 49.0f && fPedalling) {
    fErgActive = true;
    // ERG mode rewrites the request copy's mass to 90, which step 20 then uses. The step is ±15 by
    // whether more power is wanted, and the grade becomes the 10 s average of those steps.
    fRequest.TotalMass = 90.0f;
    fErgGradeStep = std::clamp(fRequest.TargetPower > fPower ? 15.0 : -15.0, -20.0, 20.0);
    fGrade = fErg10s.Mean;
    d.SimulatedGrade = static_cast<float>(fGrade);
  } else {
    d.SimulatedGrade = static_cast<float>(fGrade);
    fWind = std::clamp(fRequest.Wind, -99.0f, 99.0f);
    // Wind and the speed divisor follow the request only outside ERG mode; in ERG mode the values
    // from earlier cycles stay.
    fSpeedDivisor = std::clamp(fRequest.VideoLag, 1.0f, 1000.0f);
  }
  // 20
  fMass = std::clamp(fRequest.TotalMass, 30.0f, 300.0f);
  fCdA = std::clamp(fRequest.CdA, 0.25f, 1.0f);
  fCrr = std::clamp(fRequest.RollingResistance, 0.001f, 0.01f);
  const float air = qtnAeroDragForce(fCdA, fRollerSpeed + fWind);
  const float rolling = qtnRollingResistanceForce(fCrr, fMass);
  const float climbing = qtnGradeForce(static_cast<float>(fGrade), fMass);
  // 21
  if (fErgActive) {
    // ERG: target 200 against power 150 gives −15 × 50 × 0.001 = −0.75. Otherwise the force
    // balance over mass, doubled, with no drive force while corrected torque is not positive.
    fAcceleration = static_cast<float>(-fErgGradeStep * std::fabs(fRequest.TargetPower - fPower) * 0.001);
  } else {
    const float force = fCorrectedTorque <= 0 ? 0.0f : fRollerForce;
    fAcceleration = (force - air - rolling - climbing) / fMass * 2.0f;
  }
  fState.Physics = {fCorrectedTorque, air, rolling, climbing, fRollerForce, fAcceleration};
  // 22
  fPower1s.Push(fPower, false);
  // The 3 s average is fed by the 1 s mean, and the 5, 10 and 30 s averages by the 3 s mean, so
  // longer windows smooth already smoothed values.
  fPower3s.Push(fPower1s.Mean, false);
  fPower5s.Push(fPower3s.Mean, false);
  fPower10s.Push(fPower3s.Mean, false);
  fPower30s.Push(fPower3s.Mean, false);
  fUncorrected30s.Push(fUncorrectedPower, false);
  fErg10s.Push(fErgGradeStep, false);
  fMeter1s.Push(fMeterPower, false);
  fMeter10s.Push(fMeter1s.Mean, false);
  fMeter30s.Push(fMeter1s.Mean, false);
  fSmoothedPower = AtLeastZero(fPower1s.Mean);
  fState.SmoothedPower = fSmoothedPower;
  fState.PowerAverages = {AtLeastZero(fPower3s.Mean), AtLeastZero(fPower5s.Mean), AtLeastZero(fPower10s.Mean),
                          AtLeastZero(fPower30s.Mean)};
  fState.DorvPower = {fPower30s.Deviation, fMeter1s.Mean, fMeter10s.Mean, fMeter30s.Mean, fMeter30s.Deviation};
  d.UncorrectedPower30s = AtLeastZero(fUncorrected30s.Mean);
  if (!fPedalling) {
    fState.CurrentPower = 0;
    fState.SmoothedPower = 0;
    fState.PowerAverages = {};
  }
  // 23
  if (fRiding && (fRequest.Simulate != 0 || std::fabs(fRequest.RouteGrade - fRequest.TrainerGrade) > 0.0001f)) {
    if (!fVirtualRunning) {
      fVirtualSpeed.Init(fRollerSpeed);
      fVirtualRunning = true;
    }
    fRequest.PowerFactor = std::clamp(fRequest.PowerFactor, 0.1f, 10.0f);
    // The request's own physics values, kept inside the ranges above so
    // that an unset request cannot divide by a zero mass.
    fVirtualSpeed.Step(ct, fSmoothedPower * fRequest.PowerFactor, fRequest.RouteGrade,
                       std::clamp(fRequest.Wind, -99.0f, 99.0f), std::clamp(fRequest.TotalMass, 30.0f, 300.0f),
                       std::clamp(fRequest.RollingResistance, 0.001f, 0.01f), std::clamp(fRequest.CdA, 0.25f, 1.0f));
    fRideSpeed = fVirtualSpeed.Speed / fSpeedDivisor;
  } else if (fRiding) {
    fVirtualRunning = false;
    fRideSpeed = fRollerSpeed / fSpeedDivisor;
  } else {
    fVirtualRunning = false;
    fVirtualSpeed.Init(0);
    fRideSpeed = 0;
  }
  fState.RideSpeed = fRideSpeed;
  // 24
  fDisplayAverage.PushSubSampled(std::clamp(fRollerForce * fRollerSpeed, 0.0f, 3000.0f), false);
  fState.DisplayPower = fPedalling ? AtLeastZero(fDisplayAverage.Mean) : 0.0f;
  // 25
  fQuarterSum += quarterSample;
  ++fQuarterSamples;
  if (fQuarterWatch.ElapsedSeconds() >= 0.25) {
    // The sum and count wrap silently in 16 and 8 bits: each quarter second adds the rounded mean
    // of its samples, so samples 200, 210 and 220 add 210.
    d.QuarterPowerSum = static_cast<std::uint16_t>(
        d.QuarterPowerSum + static_cast<std::uint16_t>(std::lround(fQuarterSum / fQuarterSamples)));
    d.QuarterCount = static_cast<std::uint8_t>(d.QuarterCount + 1);
    fQuarterWatch.Start();
    fQuarterSum = 0;
    fQuarterSamples = 0;
  }
  // 26
  UpdateVoltScale();
  // The rest of the published block.
  d.CommandedSpeed = fCommandedSpeed;
  d.DriveBiasInput = fDriveBiasInput;
  d.CorrectedTorque = fCorrectedTorque;
  d.UncorrectedTorque = fUncorrectedTorque;
  d.UncorrectedRollerForce = fUncorrectedRollerForce;
  // 27, 28
  PostEvents();
}

void TqtnDorvControllerUSB::PostEvents() {
  // An event posts every 0.1 s or at once when riding starts or stops; the summary each second
  // carries the distance, riding time and energy gained since the previous summary.
  const bool changed = fRiding != fPrevRiding;
  fPrevRiding = fRiding;
  const auto post = [this](std::shared_ptr<const TqtnEventTrainer> aEvent) {
    if (fContext.Post) {
      fContext.Post(std::move(aEvent));
    } else {
      yrn::yrnPostEvent(std::move(aEvent));
    }
  };
  fState.Distance = static_cast<float>(fDistance);
  fState.RidingTime = fRidingTime;
  if (fEventWatch.ElapsedSeconds() >= 0.1 || changed) {
    fEventWatch.Start();
    post(std::make_shared<TqtnEventTrainer>(SessionIndex(), changed ? 1 : 0, 0.0f, fState, fRequest, 0, 0.0f, 0.0f));
  }
  if (fSummaryWatch.ElapsedSeconds() >= 1.0) {
    // The summary's current power is the mean of the UpdateTotals samples since the last summary;
    // the record is then emptied.
    fState.CurrentPower = fPowerMeanRec.Mean;
    fPowerMeanRec.Reset();
    fSummaryWatch.Start();
    fState.Dorv.CorrectionAtSummary = static_cast<float>(fCorrection);
    fState.Dorv.PreviousCorrectionAtSummary = static_cast<float>(fPrevCorrection);
    post(std::make_shared<TqtnEventTrainer>(SessionIndex(), changed ? 1 : 0,
                                            static_cast<float>(fDistance - fSummaryDistance), fState, fRequest, 1,
                                            static_cast<float>(fRidingTime - fSummaryRidingTime),
                                            fState.Energy - fSummaryEnergy));
    fSummaryDistance = fDistance;
    fSummaryRidingTime = fRidingTime;
    fSummaryEnergy = fState.Energy;
  }
}

void TqtnDorvControllerUSB::CommandSpeed(float aSpeed, bool aDrive) {
  // While riding the floor is StartSpeed, otherwise the lowest roller speed; the top is
  // HighestRollerSpeed in both cases.
  const float lowest = fRiding ? fConfig.StartSpeed : fConfig.LowestRollerSpeed;
  fCommandedSpeed = std::clamp(aSpeed, lowest, fConfig.HighestRollerSpeed);
  SetDrive(aDrive);
  fOutput.SetSpeed(fCommandedSpeed, fDriveBiasInput, static_cast<float>(fLastCycleTime));
  fState.Dorv.CommandedSpeed = fCommandedSpeed;
}

void TqtnDorvControllerUSB::SetDrive(bool aOn) {
  if (aOn) {
    // The drive-on watch restarts only when the drive goes from off to on, so repeated calls while
    // on keep counting.
    if (!fOutput.TestFlags(qtnDorvDriveOn)) {
      fDriveOnWatch.Start();  // the stall check counts from here
    }
    fOutput.SetFlags(qtnDorvDriveOn);
  } else {
    fOutput.ClearFlags(qtnDorvDriveOn);
  }
}

bool TqtnDorvControllerUSB::CheckStall() {
  if (!qtnDorvSafetyCheckEnabled()) return false;
  const float slewed = fOutput.CurrentSpeed();
  // A stall needs the drive on for more than kStallHoldSeconds, a slewed speed above twice
  // StartSpeed and a roller below 70 % of it: with a slewed speed of 6, any roller speed under 4.2
  // counts.
  if (fOutput.TestFlags(qtnDorvDriveOn) && slewed > 2.0f * fConfig.StartSpeed && fRollerSpeed < 0.7f * slewed &&
      fDriveOnWatch.ElapsedSeconds() > kStallHoldSeconds) {
    SetSubState(10);
    return true;
  }
  return false;
}

void TqtnDorvControllerUSB::UpdateTotals() {
  // Riding time grows in steps of at least one second of watch time, then the watch restarts.
  if (fRideWatch.ElapsedSeconds() >= 1.0) {
    fRidingTime += fRideWatch.ElapsedSeconds();
    fRideWatch.Start();
  }
  fPowerSum += fPower;
  ++fPowerCount;
  fPowerMeanRec.Add(fPower);
  if (fSmoothedPower < 10.0f) {
    fState.CurrentPower = 0;
  }
  fState.AveragePower = static_cast<float>(fPowerSum / fPowerCount);
  // Energy is the average power times riding time divided by 1000: 200 over 3600 s gives 720.
  fState.Energy = static_cast<float>(fState.AveragePower * fRidingTime * 0.001);
  fMaximumPower = std::max(fMaximumPower, fSmoothedPower);
  fState.MaximumPower = fMaximumPower;
}

void TqtnDorvControllerUSB::ResetTotals() {
  fPowerMeanRec.Reset();
  fSummaryDistance = 0;
  fSummaryRidingTime = 0;
  fSummaryEnergy = 0;
  fDistance = 0;
  fRidingTime = 0;
  fRideWatch.Start();
  fPowerSum = 0;
  fMaximumPower = 0;
  // The count starts at 1 so the average in the UpdateTotals call below never divides by zero.
  fPowerCount = 1;
  UpdateTotals();
  fState.Distance = 0;
  fState.RidingTime = 0;
}

void TqtnDorvControllerUSB::UpdateVoltScale() {
  // Learned only while riding with the stages on and a bus reading of at least 350; after 1000
  // samples the scale becomes 360 over their mean, so a mean of 400 gives 0.9, and the sums
  // restart.
  if (fOutput.TestFlags(kStages) && fDcBus >= 350.0f && fRiding) {
    fVoltSum = static_cast<std::int64_t>(std::trunc(static_cast<double>(fVoltSum) + fDcBus));
    ++fVoltCount;
    if (fVoltCount >= 1000) {
      fVoltsPerCount = static_cast<float>(360.0 / (static_cast<double>(fVoltSum) / static_cast<double>(fVoltCount)));
      fVoltSum = 0;
      fVoltCount = 0;
    }
  }
}

}  // namespace qtn

/*
 * Holds the ride of a structured workout. This covers the base workout the tree edits and a ridden
 * copy that is either scaled by the rider's factor and FTP or fixed to free-ride watts. It also
 * covers the Idle/Riding/Done state, the ERG and grade settings, and the export of the session's
 * ride log. OnTrainerEvent is the per-tick path: it ends the ride when the workout time runs out,
 * writes the session's trainer request and adds a log point about once a second. A failed export
 * is marked in a per-session table that outlives the page, so the next InitPage, ride button or
 * page close tries again or asks.
 */
#include "pages/workout_ride/workout_ride.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "app/framework/message_sink.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/session/shared_session.h"
#include "ridedata/session/trainer_events.h"
#include "support/text/date_time.h"

namespace qtn {

namespace {

// Installed by qtnSetWorkoutHost, which returns the host it replaces.
IqtnWorkoutHost* gHost = nullptr;
// Sessions whose workout log could not be exported (UI thread only).
std::array<bool, TqtnSharedSession::MaxSessions> gPending{};

bool ValidSession(std::int32_t aSession) {
  // Any negative or too-large index reads as not pending, and writes to it are dropped.
  return aSession >= 0 && aSession < static_cast<std::int32_t>(gPending.size());
}

double LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  // tm_sec can be 60 on a leap second, so it is capped at 59. Milliseconds come from the
  // nanosecond part.
  return yrn::yrnEncodeDateTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                parts.tm_min, std::min(parts.tm_sec, 59),
                                static_cast<int>(now.tv_nsec / 1000000));
}

}  // namespace

IqtnWorkoutHost* qtnWorkoutHost() { return gHost; }

IqtnWorkoutHost* qtnSetWorkoutHost(IqtnWorkoutHost* aHost) {
  IqtnWorkoutHost* previous = gHost;
  gHost = aHost;
  return previous;
}

bool qtnWorkoutExportPending(std::int32_t aSession) { return ValidSession(aSession) && gPending[aSession]; }

TqtnWorkoutRide::TqtnWorkoutRide(IqtnWorkoutHost& aHost, TNow aNow)
    : fHost(aHost), fNow(aNow ? std::move(aNow) : TNow(&LocalNow)), fBase(TqtnWorkoutFlat::CreateDefault()) {
  SetScale(1);
}

void TqtnWorkoutRide::Notify(const TNotify& aNotify) const {
  if (aNotify) aNotify();
}

bool TqtnWorkoutRide::ExportPending() const { return qtnWorkoutExportPending(fSession); }

void TqtnWorkoutRide::SetPending(bool aPending) {
  if (ValidSession(fSession)) gPending[fSession] = aPending;
  // Clearing the pending mark also forgets the last export error.
  if (!aPending) fExportError.clear();
}

void TqtnWorkoutRide::InitPage(std::int32_t aSession) {
  TqtnSharedSession& sessions = fHost.Sessions();
  fLog = &sessions.GetRideLog(aSession);  // raises for a session that does not exist
  fSession = aSession;
  sessions.SetUser(aSession, fHost.CurrentUser());
  // A log left pending by an earlier visit is exported again at once. If that fails, the rider is
  // asked until it is exported or discarded.
  if (ExportPending() && fLog->PointCount() > 0) ResolvePending(false);
  // A log that holds points is cleared only once it was exported or the
  // rider discarded it.
  if (!ExportPending() || fLog->PointCount() == 0) {
    SetPending(false);
    fLog->Clear();
  }
}

// --- scale and free ride -------------------------------------------------

void TqtnWorkoutRide::SetScale(float aScale) {
  // In free ride fScale is 1, so the requested scale is dropped. For example, Up after free ride
  // asks for 1.025 but only returns to 100 %.
  if (fFixedWatts > 0) aScale = fScale;
  fScale = std::clamp(aScale, 0.1f, 2.0f);
  fFixedWatts = 0;
  // ScaleBarMoved returns at once while this flag is set.
  fBusy = true;
  fRidden.Assign(fBase);
  fRidden.ScaleAll(fScale);
  // When any target exceeds 1, targets are further scaled by FTP / 100. With FTP 250, a target of
  // 80 becomes 200 W. Workouts with a maximum target of at most 1 are left as scaled.
  if (fRidden.MaxTarget > 1) fRidden.ScaleAll(static_cast<float>(fHost.CurrentUser().Ftp) * 0.01f);
  fBusy = false;
}

void TqtnWorkoutRide::SetFixedWatts(std::int32_t aWatts) {
  // Negative watts count as 0, which leaves free ride through SetScale(1).
  fFixedWatts = aWatts < 0 ? 0 : aWatts;
  fScale = 1;
  if (fFixedWatts == 0) {
    SetScale(1);
    return;
  }
  fBusy = true;
  fRidden.Assign(fBase);
  fRidden.SetAllTargets(static_cast<float>(fFixedWatts));
  fBusy = false;
}

void TqtnWorkoutRide::ChangeFixedWatts(bool aUp, bool aBig) {
  const std::int32_t step = (aBig ? 50 : 10) * (aUp ? 1 : -1);
  // Half the FTP rounded down to tens: FTP 255 gives 127, then 120 W. It is the first free-ride
  // value, and it is used again whenever a step would reach 0 or below.
  const std::int32_t half = fHost.CurrentUser().Ftp / 2 / 10 * 10;
  std::int32_t watts = fFixedWatts == 0 ? half : fFixedWatts + step;
  if (watts <= 0) watts = half;
  SetFixedWatts(watts);
  Notify(OnLabelsChanged);
}

void TqtnWorkoutRide::ScaleBarMoved(std::int32_t aPosition) {
  if (fBusy) return;
  // Position × 0.002, so position 500 gives scale 1.0. SetScale then narrows the upper clamp of 4
  // to 2.
  SetScale(std::clamp(static_cast<float>(aPosition) * 2.0f * 0.001f, 0.1f, 4.0f));
  Notify(OnLabelsChanged);
}

void TqtnWorkoutRide::ScaleStep(std::int32_t aSteps) {
  SetScale(fScale + 0.025f * static_cast<float>(aSteps));
  Notify(OnLabelsChanged);
}

std::int32_t TqtnWorkoutRide::ScaleBarPosition() const {
  // Scale × max / 2, rounded and held in the bar's range. For example, scale 1.5 sits at three
  // quarters of the bar.
  const long position = std::lround(static_cast<double>(fScale) * cScaleBarMax * 0.5);
  return static_cast<std::int32_t>(std::clamp<long>(position, 0, cScaleBarMax));
}

std::string TqtnWorkoutRide::ScaleText() const {
  // Rounded to a whole percent: 1.025 gives "103%", since lround rounds halves away from zero.
  return std::to_string(std::lround(static_cast<double>(fScale) * 100.0)) + "%";
}

std::string TqtnWorkoutRide::TargetWattsText() const {
  return "FREE RIDE MODE. TARGET WATTS: " + std::to_string(fFixedWatts);
}

// --- ERG mode and grade ----------------------------------------------------

void TqtnWorkoutRide::SetErgMode(bool aOn) {
  fErgMode = aOn;
  if (aOn) fGrade = 0;
}

void TqtnWorkoutRide::GradeBarMoved(std::int32_t aPosition, std::int32_t aMaximum) {
  // The bar's fraction of its maximum times 10 %. A zero maximum gives grade 0.
  fGrade = aMaximum > 0 ? static_cast<float>(aPosition) / static_cast<float>(aMaximum) * 10.0f : 0.0f;
}

// Rounded to a whole percent, so 2.5 shows as "3%".
std::string TqtnWorkoutRide::GradeText() const { return std::to_string(std::lround(fGrade)) + "%"; }

// --- ride ------------------------------------------------------------------

bool TqtnWorkoutRide::TryExport() {
  try {
    fHost.WorkoutSave(fSession);
    SetPending(false);
    return true;
  } catch (const std::exception& e) {
    fExportError = e.what();
  } catch (...) {
    fExportError = "TqtnApplication.WorkoutSave: unknown error";
  }
  const std::string error = fExportError;
  // The session is marked pending with the error kept for the question in ResolvePending, and the
  // rider is shown the error.
  SetPending(true);
  fExportError = error;
  qtnMessageSink().ShowError("The workout could not be exported: " + error);
  return false;
}

void TqtnWorkoutRide::ResolvePending(bool aAsk) {
  // Without asking, one export is tried first. The loop then asks until an export succeeds, the
  // rider answers No (the log is cleared), or nothing is left pending.
  if (!aAsk && TryExport()) return;
  while (ExportPending() && fLog != nullptr && fLog->PointCount() > 0) {
    if (!qtnMessageSink().AskQuestion("The workout has not been exported (" + fExportError +
                                      ").\nExport it again? No discards the workout.")) {
      fLog->Clear();
      SetPending(false);
      return;
    }
    if (TryExport()) return;
  }
}

bool TqtnWorkoutRide::RideButton() {
  // InitPage must run first to set the log.
  if (fLog == nullptr) throw std::runtime_error("TfrmWorkout.RideButton: no session");
  fHost.PublishUserChanged();
  // A log is exported before it is cleared when a ride with points is stopped or an earlier export
  // is pending. A failed export leaves state and log as they are and returns false, so the rider
  // can press again.
  const bool needExport =
      fLog->PointCount() > 0 && (fState == TqtnWorkoutRideState::Riding || ExportPending());
  if (needExport && !TryExport()) return false;
  SetPending(false);
  fLog->Clear();
  // Idle goes to Riding. Riding and Done both go back to Idle.
  fState = fState == TqtnWorkoutRideState::Idle ? TqtnWorkoutRideState::Riding : TqtnWorkoutRideState::Idle;
  Notify(OnRideStateChanged);
  return true;
}

void TqtnWorkoutRide::ClosePage() {
  if (fLog == nullptr || fLog->PointCount() == 0) return;
  // Only an unexported log from a ride or a pending export is saved on close. After a failure the
  // rider is asked until it is resolved.
  if (fState != TqtnWorkoutRideState::Riding && !ExportPending()) return;
  if (!TryExport()) ResolvePending(true);
}

void TqtnWorkoutRide::OnTrainerEvent(const TqtnEventTrainer& aEvent) {
  if (fLog == nullptr || aEvent.fSessionIndex != fSession) return;
  const TqtnTrainerStateRec& state = aEvent.fState;
  const double elapsed = state.RidingTime;

  // The ride ends when riding time reaches the workout length in seconds, so a 45-minute workout
  // ends at 2700. Its log is exported right away.
  if (fState == TqtnWorkoutRideState::Riding && elapsed >= fRidden.TotalMinutes * 60.0) {
    fState = TqtnWorkoutRideState::Done;
    if (fLog->PointCount() > 0) TryExport();
  }

  const TqtnDataUser user = fHost.CurrentUser();
  const TqtnBikePhysicsRec physics = user.BikePhysics();
  const bool riding = fState == TqtnWorkoutRideState::Riding;
  const float target = fRidden.TargetAt(elapsed);
  const float effectiveGrade = user.EffectiveGrade(fGrade, state.MinTrainerGrade());
  // Target power is sent only while riding, while the trainer reports riding and while ERG is on.
  // Otherwise 0 is sent.
  const float targetPower = riding && state.Riding != 0 && fErgMode ? target : 0.0f;
  fTargetWatts = riding ? static_cast<std::int32_t>(std::trunc(target)) : 0;
  fHost.Sessions().UpdateTrainerRequest(fSession, [&](TqtnTrainerRequestRec& aRequest) {
    aRequest.Simulate = 1;
    aRequest.CalibrationView = 0;
    aRequest.WheelCircumference = physics.WheelCircumference;
    aRequest.RollingResistance = physics.Crr;
    aRequest.CdA = physics.CdA;
    aRequest.TotalMass = physics.RiderMass;
    aRequest.RouteGrade = fGrade;
    aRequest.TrainerGrade = effectiveGrade;
    aRequest.PowerFactor = 1.0f;
    aRequest.DoNotCoast = user.DoNotCoastTrainer ? 1 : 0;
    aRequest.TargetPower = targetPower;
    aRequest.Wind = 0;
    aRequest.VideoLag = 0;
    // The trainer is asked to reset on every tick outside a ride.
    aRequest.Reset = riding ? 0 : 1;
  });

  fDorvTrainer = state.IsDorvTrainer();
  Notify(OnRideStateChanged);

  // Outside a ride the last log time tracks elapsed, so the first point comes more than a second
  // after the start. For example, ticks at 10.6 and 11.2 after a point at 10.0 log only at 11.2.
  if (!riding) {
    fLastLogTime = elapsed;
  } else if (elapsed - fLastLogTime > 1.0) {
    fLastLogTime = elapsed;
    TqtnRideLogPoint& point = fLog->AddPoint();
    point.TimeStamp = fNow();
    point.Elapsed = elapsed;
    point.Reserved = 0;
    point.Distance = state.Distance;
    // The grade logged is the one in the request the event carried, not this page's grade setting.
    point.Grade = aEvent.fRequest.TrainerGrade;
    point.Speed = state.RideSpeed;
    point.HeartRate = static_cast<float>(state.HeartRate);
    point.Cadence = state.Cadence;
    // Trainers of this kind log their first power average. Others log smoothed power.
    point.Power = fDorvTrainer ? state.PowerAverages[0] : state.SmoothedPower;
    point.Latitude = 0;
    point.Longitude = 0;
    point.Altitude = 0;
    point.Energy = state.Energy;
    fLog->CommitPointCumulative();
  }
}

}  // namespace qtn

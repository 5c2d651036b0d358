// The ride of a workout, without its form: the scale and free-ride mode,
// the ride state, the trainer request written on every trainer event, the
// one-point-a-second log and its TCX export. TfrmWorkout (workout_page.h)
// puts controls around it; tests drive it directly.
//
// Export safety: a log is cleared only after its export succeeded or when
// it holds no points. A failed export is remembered for the session (also
// across pages: qtnWorkoutExportPending) and its error goes to the message
// sink; the ride button then keeps its state and the log, and the next
// press (or closing the page, or the next page's InitPage) exports again
// first. Closing with a log that still cannot be exported asks the rider:
// export again, or discard.
//
// UI thread only (the session table's records are copied under their own
// locks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "pages/workouts/workout_flat.h"
#include "ridedata/model/data_types.h"

namespace qtn {

class TqtnEventTrainer;
class TqtnRideLog;
class TqtnSharedSession;

// What the workout page needs of the application: the session table, the
// current user, the user-changed notice, the workout save and the workout
// library file. The program's implementation sits over the application
// object; tests give their own.
class IqtnWorkoutHost {
 public:
  virtual ~IqtnWorkoutHost() = default;
  virtual TqtnSharedSession& Sessions() = 0;
  // A copy of the application's current user.
  virtual TqtnDataUser CurrentUser() = 0;
  virtual void PublishUserChanged() = 0;
  // Exports the session's log as "<first time stamp>_W01.tcx"; file errors
  // pass on.
  virtual void WorkoutSave(std::int32_t aSession) = 0;
  virtual std::filesystem::path WorkoutsFile() = 0;
};

// The host the workout page takes when it is made; the program installs
// its own at start-up. Returns the previous one.
IqtnWorkoutHost* qtnWorkoutHost();
IqtnWorkoutHost* qtnSetWorkoutHost(IqtnWorkoutHost* aHost);

// True while the session's log holds a workout whose export failed.
bool qtnWorkoutExportPending(std::int32_t aSession);

enum class TqtnWorkoutRideState : std::int32_t { Idle = 0, Riding = 1, Done = 2 };

class TqtnWorkoutRide {
 public:
  using TNow = std::function<double()>;  // local date-time (days)
  using TNotify = std::function<void()>;

  static constexpr std::int32_t cScaleBarMax = 1000;
  static constexpr const char* cSuffix = "_W01";

  // aNow gives the local time of log points (default: the system's).
  explicit TqtnWorkoutRide(IqtnWorkoutHost& aHost, TNow aNow = {});

  // InitPage: session index, the current user into the session, the log
  // cleared (a log whose export failed is first exported again or, when
  // that fails, kept or discarded as the rider says).
  void InitPage(std::int32_t aSession);

  // Scale and free-ride mode.
  void SetScale(float aScale);
  void SetFixedWatts(std::int32_t aWatts);
  void ChangeFixedWatts(bool aUp, bool aBig);
  // The scale bar moved to aPosition (0..cScaleBarMax); nothing while busy.
  void ScaleBarMoved(std::int32_t aPosition);
  void ResetScale() { ScaleBarMoved(cScaleBarMax / 2); }
  // A scale key: aSteps x 0.025 added to the scale (free ride ends).
  void ScaleStep(std::int32_t aSteps);
  // The label values of "refresh the labels".
  std::int32_t ScaleBarPosition() const;
  std::string ScaleText() const;
  bool TargetWattsVisible() const { return fFixedWatts > 0; }
  std::string TargetWattsText() const;

  // ERG mode and the grade bar (position of a bar with aMaximum).
  void SetErgMode(bool aOn);
  void GradeBarMoved(std::int32_t aPosition, std::int32_t aMaximum);
  std::string GradeText() const;

  // The ride button; true when the state changed (false: an export failed,
  // the state and the log stay).
  bool RideButton();
  // A trainer event; events of other sessions are ignored.
  void OnTrainerEvent(const TqtnEventTrainer& aEvent);
  // ClosePage: a log of a running ride, or one whose export failed, is
  // exported; while that fails the rider chooses: again, or discard.
  void ClosePage();

  // Tried the workout save; false and the error shown when it failed.
  bool TryExport();

  // Called after the labels' values changed (the page refreshes them and
  // repaints the display) and after the ride state or lamp may have
  // changed.
  TNotify OnLabelsChanged;
  TNotify OnRideStateChanged;

  std::int32_t Session() const { return fSession; }
  TqtnWorkoutRideState State() const { return fState; }
  TqtnWorkoutFlat& BaseWorkout() { return fBase; }
  const TqtnWorkoutFlat& RiddenWorkout() const { return fRidden; }
  float Scale() const { return fScale; }
  std::int32_t FixedWatts() const { return fFixedWatts; }
  std::int32_t TargetWatts() const { return fTargetWatts; }
  float Grade() const { return fGrade; }
  bool ErgMode() const { return fErgMode; }
  bool DorvTrainer() const { return fDorvTrainer; }
  bool Busy() const { return fBusy; }
  double LastLogTime() const { return fLastLogTime; }
  bool ExportPending() const;
  const std::string& ExportError() const { return fExportError; }
  TqtnRideLog* Log() const { return fLog; }

 private:
  void Notify(const TNotify& aNotify) const;
  void SetPending(bool aPending);
  // A log whose export failed: exported again, or discarded by the rider.
  void ResolvePending(bool aAsk);

  IqtnWorkoutHost& fHost;
  TNow fNow;
  std::int32_t fSession = 0;
  TqtnWorkoutFlat fBase;
  TqtnWorkoutFlat fRidden;
  TqtnWorkoutRideState fState = TqtnWorkoutRideState::Idle;
  double fLastLogTime = 0;
  TqtnRideLog* fLog = nullptr;
  std::int32_t fTargetWatts = 0;
  float fGrade = 0;
  bool fErgMode = true;
  bool fDorvTrainer = false;
  float fScale = 1;
  std::int32_t fFixedWatts = 0;
  bool fBusy = false;
  std::string fExportError;
};

}  // namespace qtn
